// A mod's symbol file read with its code image: the input is the image's length in 16-byte units
// (one byte), the image, then the symbol file. The game's section map holds two sections.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "n64tavric/code_context.h"
#include "n64tavric/mod_symbols.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const std::span<const uint8_t> image = input.take(size_t(input.byte()) * 16);
    const std::span<const uint8_t> symbols = input.rest();
    static const N64Tavric::SectionIndexByRom game_sections = {{0x00001000, 0}, {0x00B0C000, 1}};
    N64Tavric::CodeContext context;
    // The loader's limit on the words of one mod's code image.
    N64Tavric::parse_mod_symbols(symbols, image, game_sections, context, uint64_t(1) << 22);
    return 0;
}
