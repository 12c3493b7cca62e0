// The SPIR-V specialiser: a module parsed and its graph built, then specialised (with and without
// the clean-up) for up to three specialisation constants. The input is the constant count (one
// byte), each constant's id and value (two 32-bit words), then the module.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "vexil/spirv_variant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    std::vector<Vexil::SpirvSpecializer::SpecConstant> constants(input.byte() % 4);
    for (auto& constant : constants) {
        constant.specId = input.u32();
        constant.values = {input.u32()};
    }
    const std::span<const uint8_t> module = input.rest();
    // The specialiser reads 32-bit words: the bytes go into word storage.
    std::vector<uint32_t> words((module.size() + 3) / 4 + 1);
    if (!module.empty()) {
        std::memcpy(words.data(), module.data(), module.size());
    }
    Vexil::SpirvSpecializer specializer;
    if (!specializer.parse(words.data(), module.size())) {
        return 0;
    }
    std::vector<uint8_t> output;
    specializer.specialize(constants.data(), uint32_t(constants.size()), output, false);
    specializer.specialize(constants.data(), uint32_t(constants.size()), output, true);
    return 0;
}
