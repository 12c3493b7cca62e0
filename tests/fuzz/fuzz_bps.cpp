// A mod's ROM patch applied to a source: the input is a 16-bit word, the source's bytes, then the
// patch. The word's low 15 bits are the source's length; with its top bit set, the footer's source
// and patch checksums are written in before the patch is applied (the target's is left as it is),
// so that mutations of the header and the actions get past those checks and reach the actions.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <zlib.h>

#include "fuzz_support.h"
#include "tavric/mods/rom_patch.h"

namespace {

void put_crc(std::vector<uint8_t>& patch, size_t at, const uint8_t* bytes, size_t count) {
    const auto crc = uint32_t(crc32_z(0, bytes, count));
    for (size_t i = 0; i < 4; ++i) {
        patch[at + i] = uint8_t(crc >> (8 * i));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint32_t word = input.byte() | (uint32_t(input.byte()) << 8);
    const std::span<const uint8_t> source = input.take(word & 0x7FFF);
    const std::span<const uint8_t> rest = input.rest();
    std::vector<uint8_t> patch(rest.begin(), rest.end());
    // The footer: the source's, the target's and the patch's CRC-32, the last over all before it.
    if ((word & 0x8000) != 0 && patch.size() >= 12) {
        put_crc(patch, patch.size() - 12, source.data(), source.size());
        put_crc(patch, patch.size() - 4, patch.data(), patch.size() - 4);
    }
    std::vector<uint8_t> output;
    tavric::mods::apply_bps_patch(source, patch, output);
    return 0;
}
