// A mod's ROM patch applied to a source: the input is a 16-bit source length, the source's bytes,
// then the patch.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "tavric/mods/rom_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint32_t source_size = input.byte() | (uint32_t(input.byte()) << 8);
    const std::span<const uint8_t> source = input.take(source_size);
    const std::span<const uint8_t> patch = input.rest();
    std::vector<uint8_t> output;
    tavric::mods::apply_bps_patch(source, patch, output);
    return 0;
}
