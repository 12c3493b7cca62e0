// Making specialised raster shaders for new draw states, as the shader cache's workers do: specialising
// the built-in raster pixel module (the real one, no descriptor indexing, single-sample) for 64 draw
// states, against compiling the same 64 draw states from their generated pixel text followed by the
// raster source with the renderer's shader compiler (glslang). Both are measured in the same run, per
// draw state; the counters give each side's median in microseconds and how many times faster
// specialising is ("x_faster", of the medians). Goal: a median of at most 300 us and at least 50 times.
//
// Run by hand: build/bench/shaders/raster_shader_bench

#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "spirv_embed/rasterSource.h"
#include "vexil/raster_shader.h"
#include "vexil/render_flags.h"
#include "vexil/shader_compiler.h"

namespace {

using Vexil::RasterShader;
using Vexil::ShaderDescription;
using Vexil::SpirvSpecializer;
namespace RenderFlags = Vexil::RenderFlags;

struct Cycle {
    uint32_t a, b, c, d, alphaA, alphaB, alphaC, alphaD;
};

std::pair<uint32_t, uint32_t> combinerWords(const Cycle& c0, const Cycle& c1) {
    const uint32_t high = (c0.a << 20) | (c0.c << 15) | (c0.alphaA << 12) | (c0.alphaC << 9) | (c1.a << 5) | c1.c;
    const uint32_t low = (c0.b << 28) | (c1.b << 24) | (c1.alphaA << 21) | (c1.alphaC << 18) | (c0.d << 15) |
                         (c0.alphaB << 12) | (c0.alphaD << 9) | (c1.d << 6) | (c1.alphaB << 3) | c1.alphaD;
    return {low, high};
}

// 64 draw states a game draws with: eight combiners, four blender settings, two cycle types and
// filters, and the flags that go with them.
std::vector<ShaderDescription> drawStates() {
    const Cycle combiners[] = {
        {15, 15, 31, 4, 7, 7, 7, 4}, // shade
        {1, 15, 4, 7, 1, 7, 4, 7},   // texture x shade
        {15, 15, 31, 1, 7, 7, 7, 1}, // texture
        {3, 5, 11, 5, 3, 5, 4, 5},   // primitive over environment by shade alpha
        {1, 15, 3, 7, 1, 7, 3, 7},   // texture x primitive
        {2, 1, 13, 1, 2, 1, 0, 1},   // texture blend by LOD fraction
        {1, 5, 4, 5, 1, 7, 4, 7},    // decal with environment
        {6, 7, 15, 5, 6, 7, 7, 5},   // convert constants
    };
    const uint32_t blenders[] = {
        0x00500000U | (1U << 4) | (1U << 5),               // opaque, depth compare and update
        0x00500000U | (1U << 14) | (1U << 4),              // translucent
        0xC8110000U | (1U << 14) | (1U << 4) | (1U << 5),  // fog then translucent
        0x0C080000U | (1U << 14) | (3U << 10) | (1U << 4), // decal
    };
    std::vector<ShaderDescription> states;
    for (uint32_t i = 0; i < 64; i++) {
        const Cycle& first = combiners[i % 8];
        const Cycle& second = combiners[(i / 8) % 8];
        const bool twoCycle = (i & 4) != 0;
        const auto [low, high] = combinerWords(first, twoCycle ? second : first);
        const uint32_t omH =
            (twoCycle ? 1U << 20 : 0U) | ((i & 1) != 0 ? 2U << 12 : 0U) | ((i % 16) == 9 ? 0x8000U : 0U);
        uint32_t flags =
            RenderFlags::Upscale | RenderFlags::UsesTexel0 | ((i % 3) != 0 ? RenderFlags::SmoothShade : 0U);
        if ((i % 16) == 9) {
            flags |= RenderFlags::RawTMEM;
        }
        if ((i & 2) != 0) {
            flags |= RenderFlags::TrueBilinear | RenderFlags::tileAddressModes(RenderFlags::Tile0AddressShift, 1, 2);
        }
        states.push_back({low, high, blenders[(i / 2) % 4] | (i & 1), omH, flags});
    }
    return states;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// Each iteration specialises and compiles all 64 draw states.
void specializeVersusCompileRasterShaders(benchmark::State& state) {
    const Vexil::RasterModuleSet& modules = Vexil::rasterModules(false);
    SpirvSpecializer smooth;
    SpirvSpecializer flat;
    if (!smooth.parse(modules.pixelSmooth.data, modules.pixelSmooth.size) ||
        !flat.parse(modules.pixelFlat.data, modules.pixelFlat.size)) {
        state.SkipWithError("the raster pixel modules do not parse");
        return;
    }
    const Vexil::ShaderCompiler compiler;
    const std::string source = tavric_embedded::rasterSource;
    const std::vector<ShaderDescription> states = drawStates();
    std::vector<SpirvSpecializer::SpecConstant> constants = {{0, {0}}, {1, {0}}, {2, {0}}, {3, {0}}, {4, {0}}};
    std::vector<uint8_t> output;
    std::vector<double> specializeTimes;
    std::vector<double> compileTimes;
    size_t specializedBytes = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        for (const ShaderDescription& d : states) {
            const auto start = Clock::now();
            constants[0].values[0] = d.omL;
            constants[1].values[0] = d.omH;
            constants[2].values[0] = d.ccL;
            constants[3].values[0] = d.ccH;
            constants[4].values[0] = d.flags;
            const SpirvSpecializer& module = (d.flags & RenderFlags::SmoothShade) != 0 ? smooth : flat;
            if (!module.specialize(constants.data(), uint32_t(constants.size()), output, true)) {
                state.SkipWithError("specialisation failed");
                return;
            }
            benchmark::DoNotOptimize(output.data());
            specializeTimes.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            specializedBytes += output.size();
        }
        for (const ShaderDescription& d : states) {
            const auto start = Clock::now();
            std::shared_ptr<const Vexil::ShaderCompiler::Blob> blob;
            try {
                compiler.compile(RasterShader::generateShaderText(d).pixelText + source, L"PSMain", L"lib_6_3",
                                 trelm::RenderShaderFormat::SPIRV, blob);
            } catch (const std::exception& error) {
                state.SkipWithError(error.what());
                return;
            }
            benchmark::DoNotOptimize(blob.get());
            compileTimes.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    const double specializeMedian = median(specializeTimes);
    const double compileMedian = median(compileTimes);
    state.counters["specialize_median_us"] = specializeMedian;
    state.counters["compile_median_us"] = compileMedian;
    state.counters["x_faster"] = compileMedian / specializeMedian;
    state.counters["specialized_kb"] = double(specializedBytes) / double(specializeTimes.size()) / 1024.0;
    state.counters["module_kb"] = double(modules.pixelSmooth.size) / 1024.0;
}
BENCHMARK(specializeVersusCompileRasterShaders)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
