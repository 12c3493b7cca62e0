// Making a specialised raster shader for a new draw state: specialising the built-in SPIR-V module
// with our specialiser, against compiling the same HLSL with glslang at run time.
//
// Run by hand: build/bench/shaders/spirv_specializer_bench

#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "raster_module.h"
#include "vexil/spirv_variant.h"

#if VEXIL_BENCH_GLSLANG
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include "spirv_embed/rasterBenchSource.h"
#endif

namespace {

using Vexil::SpirvSpecializer;

const size_t ModuleBytes = rasterModuleSize;

// Draw states that differ in every word, as new draw states do.
std::vector<SpirvSpecializer::SpecConstant> drawState(uint32_t seed) {
    const uint32_t mix = seed * 0x9E3779B9U;
    return {{0, {mix ^ 0x00004000U}}, {1, {(mix >> 3) & 0x00300000U}}, {2, {mix * 3U}}, {3, {mix ^ 0xA5A5A5A5U}}, {4, {seed & 0xFFU}}};
}

void specializeRaster(benchmark::State &state) {
    SpirvSpecializer specializer;
    if (!specializer.parse(rasterModule, ModuleBytes)) {
        state.SkipWithError("the module does not parse");
        return;
    }
    std::vector<std::vector<SpirvSpecializer::SpecConstant>> states;
    for (uint32_t seed = 1; seed <= 64; seed++) {
        states.push_back(drawState(seed));
    }
    std::vector<uint8_t> output;
    size_t k = 0;
    for (auto _ : state) {
        const auto &constants = states[k++ % states.size()];
        if (!specializer.specialize(constants.data(), uint32_t(constants.size()), output, true)) {
            state.SkipWithError("specialisation failed");
            return;
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ModuleBytes));
    state.counters["outputBytes"] = double(output.size());
}
BENCHMARK(specializeRaster)->Unit(benchmark::kMicrosecond);

void parseRaster(benchmark::State &state) {
    SpirvSpecializer specializer;
    for (auto _ : state) {
        if (!specializer.parse(rasterModule, ModuleBytes)) {
            state.SkipWithError("the module does not parse");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ModuleBytes));
}
BENCHMARK(parseRaster)->Unit(benchmark::kMicrosecond);

#if VEXIL_BENCH_GLSLANG
// The same HLSL compiled to SPIR-V at run time, without optimisation, as the build does it.
void compileHlslWithGlslang(benchmark::State &state) {
    glslang::InitializeProcess();
    const char *source = tavric_embedded::rasterBenchSource;
    std::vector<unsigned int> spirv;
    for (auto _ : state) {
        glslang::TShader shader(EShLangFragment);
        shader.setStrings(&source, 1);
        shader.setEntryPoint("PSMain");
        shader.setSourceEntryPoint("PSMain");
        shader.setEnvInput(glslang::EShSourceHlsl, EShLangFragment, glslang::EShClientVulkan, 100);
        shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
        shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
        const EShMessages messages = EShMessages(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl);
        if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
            std::fprintf(stderr, "%s\n", shader.getInfoLog());
            state.SkipWithError("glslang could not compile the shader");
            break;
        }
        glslang::TProgram program;
        program.addShader(&shader);
        if (!program.link(messages)) {
            state.SkipWithError("glslang could not link the shader");
            break;
        }
        glslang::SpvOptions options;
        options.disableOptimizer = true;
        spirv.clear();
        glslang::GlslangToSpv(*program.getIntermediate(EShLangFragment), spirv, &options);
        benchmark::DoNotOptimize(spirv.data());
    }
    glslang::FinalizeProcess();
}
BENCHMARK(compileHlslWithGlslang)->Unit(benchmark::kMicrosecond);
#endif

} // namespace
