// Making a specialised raster shader for a new draw state: specialising the built-in SPIR-V module
// with our specialiser, against compiling the same HLSL with glslang at run time and running the
// build's optimiser passes over it. specializeVersusCompile measures both in the same iterations
// and prints how many times faster specialising is ("x_faster").
//
// Run by hand: build/bench/shaders/spirv_specializer_bench

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "raster_module.h"
#include "vexil/spirv_variant.h"

#if VEXIL_BENCH_GLSLANG
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <spirv-tools/optimizer.hpp>

#include "spirv_embed/rasterBenchSource.h"
#endif

namespace {

using Vexil::SpirvSpecializer;

const size_t ModuleBytes = rasterModuleSize;

// Draw states that differ in every word, as new draw states do.
std::vector<SpirvSpecializer::SpecConstant> drawState(uint32_t seed) {
    // Unsigned multiplication wraps modulo 2^32. The factor is odd, so different seeds give
    // different values of mix: seed 1 gives 0x9E3779B9, seed 2 gives 0x3C6EF372.
    const uint32_t mix = seed * 0x9E3779B9U;
    // Each entry pairs a constant id, 0 to 4, with its one-word value. The mask on id 1 keeps bits
    // 20 and 21 only, so that word takes one of four values: seed 3 has mix 0xDAA66D2B, which
    // shifted right by 3 is 0x1B54CDA5 and masked is 0x00100000.
    return {{0, {mix ^ 0x00004000U}},
            {1, {(mix >> 3) & 0x00300000U}},
            {2, {mix * 3U}},
            {3, {mix ^ 0xA5A5A5A5U}},
            {4, {seed & 0xFFU}}};
}

std::vector<std::vector<SpirvSpecializer::SpecConstant>> drawStates() {
    std::vector<std::vector<SpirvSpecializer::SpecConstant>> states;
    // Seeds start at 1 because seed 0 would make mix zero and leave only the fixed XOR patterns in
    // the words.
    for (uint32_t seed = 1; seed <= 64; seed++) {
        states.push_back(drawState(seed));
    }
    return states;
}

void specializeRaster(benchmark::State& state) {
    // Parsed once before the timed loop, so the loop measures specialize alone. parseRaster
    // measures the parsing.
    SpirvSpecializer specializer;
    if (!specializer.parse(rasterModule, ModuleBytes)) {
        state.SkipWithError("the module does not parse");
        return;
    }
    const auto states = drawStates();
    std::vector<uint8_t> output;
    size_t k = 0;
    for (auto _ : state) {
        // Walks the 64 states in order and wraps round: iteration 65 uses the first state again.
        // One iteration is therefore one specialisation, unlike specializeVersusCompile, where it
        // is a whole batch.
        const auto& constants = states[k++ % states.size()];
        if (!specializer.specialize(constants.data(), uint32_t(constants.size()), output, true)) {
            state.SkipWithError("specialisation failed");
            return;
        }
        benchmark::DoNotOptimize(output.data());
    }
    // Throughput is counted in bytes of the input module, not of the specialised output, so it can
    // be set beside the figure from parseRaster.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ModuleBytes));
    // The size of the last output made, so which draw state it belongs to depends on the number of
    // iterations run.
    state.counters["outputBytes"] = double(output.size());
}
BENCHMARK(specializeRaster)->Unit(benchmark::kMicrosecond);

void parseRaster(benchmark::State& state) {
    // The same object is parsed again in each iteration, so its construction is left out of the
    // time.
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
// The same HLSL compiled to SPIR-V at run time as the build does it: glslang without its own
// optimiser, then the build's spirv-opt passes. Returns false after reporting to `state`.
bool compileWithGlslang(benchmark::State& state, std::vector<uint32_t>& spirv) {
    // setStrings keeps the pointer it is given rather than copying the text, so this local has to
    // live until parse has run.
    const char* source = tavric_embedded::rasterBenchSource;
    glslang::TShader shader(EShLangFragment);
    shader.setStrings(&source, 1);
    shader.setEntryPoint("PSMain");
    // The first name is the entry point written to the SPIR-V, the second the function looked up
    // in the HLSL. Here they are the same.
    shader.setSourceEntryPoint("PSMain");
    shader.setEnvInput(glslang::EShSourceHlsl, EShLangFragment, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    // EShMsgReadHlsl selects the HLSL front end. The same message set has to go to both parse and
    // link.
    const EShMessages messages = EShMessages(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl);
    if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
        std::fprintf(stderr, "%s\n", shader.getInfoLog());
        state.SkipWithError("glslang could not compile the shader");
        return false;
    }
    // Declared after the shader so that it is destroyed first: glslang wants a linked program gone
    // before the shaders linked into it.
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages)) {
        state.SkipWithError("glslang could not link the shader");
        return false;
    }
    glslang::SpvOptions options;
    // Leaves the generated code as it is, so the passes registered below are the only optimisation
    // it gets.
    options.disableOptimizer = true;
    std::vector<uint32_t> raw;
    glslang::GlslangToSpv(*program.getIntermediate(EShLangFragment), raw, &options);

    spvtools::Optimizer optimizer(SPV_ENV_VULKAN_1_0);
    // "--preserve-bindings" is an option of the optimiser, not a pass: it goes to its options.
    std::vector<std::string> flags;
    spvtools::OptimizerOptions optimizerOptions;
    // Splits the configured pass list at white space, keeping the order, since passes run in the
    // order they are registered.
    std::istringstream passes(VEXIL_BENCH_OPT_PASSES);
    for (std::string flag; passes >> flag;) {
        if (flag == "--preserve-bindings") {
            optimizerOptions.set_preserve_bindings(true);
        } else {
            flags.push_back(flag);
        }
    }
    if (!optimizer.RegisterPassesFromFlags(flags)) {
        state.SkipWithError("spirv-opt refused the build's passes");
        return false;
    }
    // A return before this point leaves the caller's vector as it was, which may still hold the
    // previous iteration's module.
    spirv.clear();
    if (!optimizer.Run(raw.data(), raw.size(), &spirv, optimizerOptions)) {
        state.SkipWithError("spirv-opt failed");
        return false;
    }
    return true;
}

void compileHlslWithGlslang(benchmark::State& state) {
    // glslang needs this process-wide set-up before the first TShader is made. The shader and
    // program are locals of compileWithGlslang, so they are gone before FinalizeProcess runs.
    glslang::InitializeProcess();
    std::vector<uint32_t> spirv;
    for (auto _ : state) {
        if (!compileWithGlslang(state, spirv)) {
            // Breaks instead of returning so that FinalizeProcess below still runs after a
            // failure.
            break;
        }
        benchmark::DoNotOptimize(spirv.data());
    }
    glslang::FinalizeProcess();
    // SPIR-V is held as 32-bit words, hence four bytes for each element.
    state.counters["outputBytes"] = double(spirv.size() * 4);
}
BENCHMARK(compileHlslWithGlslang)->Unit(benchmark::kMicrosecond);

// Each iteration compiles once and specialises every one of the 64 draw states.
void specializeVersusCompile(benchmark::State& state) {
    SpirvSpecializer specializer;
    if (!specializer.parse(rasterModule, ModuleBytes)) {
        state.SkipWithError("the module does not parse");
        return;
    }
    glslang::InitializeProcess();
    const auto states = drawStates();
    std::vector<uint8_t> output;
    std::vector<uint32_t> spirv;
    using Clock = std::chrono::steady_clock;
    // Two separate sums, because the time of the benchmark's own iteration covers both sides
    // together.
    Clock::duration specializeTime{}, compileTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const auto& constants : states) {
            if (!specializer.specialize(constants.data(), uint32_t(constants.size()), output, true)) {
                state.SkipWithError("specialisation failed");
                break;
            }
            benchmark::DoNotOptimize(output.data());
        }
        // One clock reading ends the specialising span and starts the compiling span, so no work
        // falls between them.
        const auto specialized = Clock::now();
        if (!compileWithGlslang(state, spirv)) {
            break;
        }
        // Both sums grow only after a successful compile, so a failed one adds to neither side.
        compileTime += Clock::now() - specialized;
        specializeTime += specialized - start;
    }
    glslang::FinalizeProcess();
    // Divides by the number of specialisations, not iterations: 5 iterations over 64 states make
    // 320. The compile side below divides by iterations alone, as each compiles once, so the ratio
    // compares one shader with one shader.
    const double perSpecialization =
        std::chrono::duration<double>(specializeTime).count() / double(state.iterations() * states.size());
    const double perCompile = std::chrono::duration<double>(compileTime).count() / double(state.iterations());
    state.counters["specialize_us"] = perSpecialization * 1e6;
    state.counters["compile_us"] = perCompile * 1e6;
    state.counters["x_faster"] = perCompile / perSpecialization;
}
BENCHMARK(specializeVersusCompile)->Unit(benchmark::kMillisecond);
#endif

} // namespace
