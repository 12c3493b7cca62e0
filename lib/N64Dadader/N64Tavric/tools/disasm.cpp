// Prints the decoded text of a code image, as the live translator decodes it (pseudo forms b and
// negu on, the others off), from an address on.
//
//   n64tavric_disasm <image> <load address> [<start address> [<count>]]
//
// The image is big-endian code whose first byte sits at the load address.

#include <cstdio>

#include <fmt/format.h>

#include "n64tavric/instruction.h"
#include "tool_io.h"

using namespace N64Tavric;

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: %s <image> <load address> [<start address> [<count>]]\n", argv[0]);
        return 2;
    }
    const auto image = tools::read_whole_file(argv[1]);
    if (!image) {
        std::fprintf(stderr, "Cannot read %s\n", argv[1]);
        return 1;
    }
    const auto load = tools::parse_u32(argv[2]);
    const auto start = argc > 3 ? tools::parse_u32(argv[3]) : load;
    const auto count = argc > 4 ? tools::parse_u32(argv[4]) : std::optional<uint32_t>(UINT32_MAX);
    if (!load || !start || !count) {
        std::fprintf(stderr, "Addresses and counts are decimal or 0x-prefixed hexadecimal 32-bit numbers\n");
        return 2;
    }
    if (*start < *load || (*start - *load) % 4 != 0) {
        std::fprintf(stderr, "The start address must be a word address at or above the load address\n");
        return 2;
    }
    const DecoderOptions options = DecoderOptions::none().with(PseudoForm::b, true).with(PseudoForm::negu, true);
    uint64_t offset = *start - *load;
    for (uint32_t i = 0; i < *count && offset + 4 <= image->size(); i++, offset += 4) {
        const uint8_t* p = image->data() + offset;
        const uint32_t word = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        const Instruction instr(word, static_cast<uint32_t>(*load + offset), options);
        fmt::print("0x{:08X}: {:08X}  {}\n", instr.address(), word, instr.text());
    }
    return 0;
}
