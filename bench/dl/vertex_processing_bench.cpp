// Vertex loads of 32 vertices (lit by two lights, fogged, textured; with one model matrix, and with
// a new one per load, as a game's meshes arrive) against a plain 4 x 4 transform of the same 32 positions by the same
// matrices, measured alternately in the same iterations, eight loads at a time. The counter "ratio" is the loads' time
// over the plain transform's (goal: 4 or less); "vertices_per_second" is the loads' throughput. Loads run the blocks of
// eight vertices where the CPU has AVX2, as the renderer does; the variants labelled "blocks of four" keep them to the
// SSE2 baseline.
//
// On a machine shared with other work the thread may be preempted while one side runs, and the time it waits lands on
// that side and scatters the ratio. The iterations are therefore taken in spans of SpanIterations, each checked with
// the thread's CPU time (clock_gettime(CLOCK_THREAD_CPUTIME_ID)) at its ends: a span in which the thread was not
// running for part of the time counts towards neither side. The sides themselves are timed with the steady clock,
// whose reading costs a few nanoseconds; reading the thread's CPU time costs about as much as a whole iteration here,
// too much to time each side with. The ratio is taken from the totals of the spans kept; "spans_kept" is their share.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "vexil/state.h"
#include "vexil/workload.h"

namespace {

using Clock = std::chrono::steady_clock;

// The CPU time the calling thread has used.
std::chrono::nanoseconds threadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Iterations checked together, and how much of a span's wall time may pass with the thread not running (the clock
// readings at the span's ends themselves) for the span to count.
constexpr uint32_t SpanIterations = 64;
constexpr std::chrono::nanoseconds SpanTolerance = std::chrono::microseconds(5);

constexpr uint32_t VertexCount = 32;
constexpr uint32_t VertexAddress = 0x10000;
constexpr uint32_t LightAddress = 0x11000;
constexpr uint32_t ViewportAddress = 0x12000;
constexpr uint32_t LoadsPerWorkload = 256; // a workload of 8,192 vertices, then a new one
constexpr uint32_t Batch = 8;              // loads timed together
constexpr uint32_t GeometryFog = 0x00010000;
constexpr uint32_t GeometryLighting = 0x00020000;

void writeBytes(uint8_t* rdram, uint32_t offset, const uint8_t* bytes, uint32_t count) {
    tavric::rdram::copy_to_rdram(rdram, tavric::rdram::base_address + offset, bytes, count);
}

void BM_VertexProcessing(benchmark::State& state) {
    const bool newMatrices = state.range(0) != 0;
    const bool baseline = state.range(1) == 0;
    uint8_t* rdram = tavric::allocate_rdram();
    if (rdram == nullptr) {
        state.SkipWithError("no game memory");
        return;
    }
    uint32_t miWord = 0;
    Vexil::State dl(rdram, &miWord, {});
    Vexil::Workload workload;
    workload.begin(1);
    dl.setCurrentWorkload(&workload);
    Vexil::RSP& rsp = *dl.rsp;
    const char* const blocks = baseline               ? "blocks of four"
                               : rsp.wideVertexBlocks ? "blocks of eight"
                                                      : "blocks of four (no AVX2)";
    rsp.wideVertexBlocks = rsp.wideVertexBlocks && !baseline;
    state.SetLabel(std::string(newMatrices ? "a new model matrix per load, " : "one model matrix, ") + blocks);

    // 16-byte vertices: a small grid with texture coordinates and normals.
    std::vector<float> positions;
    for (uint32_t i = 0; i < VertexCount; i++) {
        const int16_t x = int16_t(i * 37 - 500);
        const int16_t y = int16_t((i * 91) % 700 - 350);
        const int16_t z = int16_t(i * 13 - 200);
        const int16_t s = int16_t(i * 64);
        const int16_t t = int16_t(i * 32);
        const uint8_t bytes[16] = {uint8_t(x >> 8),
                                   uint8_t(x),
                                   uint8_t(y >> 8),
                                   uint8_t(y),
                                   uint8_t(z >> 8),
                                   uint8_t(z),
                                   0,
                                   0,
                                   uint8_t(s >> 8),
                                   uint8_t(s),
                                   uint8_t(t >> 8),
                                   uint8_t(t),
                                   uint8_t(i * 3),
                                   90,
                                   uint8_t(200 - i),
                                   255};
        writeBytes(rdram, VertexAddress + i * 16, bytes, 16);
        positions.insert(positions.end(), {float(x), float(y), float(z)});
    }
    const uint8_t lights[3][16] = {{200, 180, 160, 0, 200, 180, 160, 0, 0, 127, 0},
                                   {40, 60, 80, 0, 40, 60, 80, 0, 90, 0, 90},
                                   {30, 30, 30, 0, 30, 30, 30, 0}};
    const uint8_t viewport[16] = {0x02, 0x80, 0x01, 0xE0, 0x01, 0xFF, 0, 0, 0x02, 0x80, 0x01, 0xE0, 0x02, 0x00, 0, 0};
    writeBytes(rdram, LightAddress, &lights[0][0], sizeof(lights));
    writeBytes(rdram, ViewportAddress, viewport, sizeof(viewport));

    Vexil::GBI gbi;
    gbi.constants = {{uint32_t(Vexil::GBIConstant::G_MTX_PROJECTION), 0x04},
                     {uint32_t(Vexil::GBIConstant::G_MTX_LOAD), 0x02}};
    Vexil::Matrix4 projection = Vexil::IdentityMatrix;
    projection.m[2][3] = -1.0f;
    projection.m[3][2] = -2.0f;
    projection.m[3][3] = 0.0f;
    // The model matrices of a batch's loads, made before the loads as a game has its matrices in
    // memory long before its display list loads them: one per load, or the first for every load.
    // (An element written just before a load or a plain transform would have it read the matrix
    // while that write is still in flight, a stall the program does not have.)
    std::array<Vexil::Matrix4, Batch> models;
    for (uint32_t b = 0; b < Batch; b++) {
        models[b] = Vexil::IdentityMatrix;
        models[b].m[3][2] = -1000.0f;
        models[b].m[3][0] = newMatrices ? float(b) : 0.0f;
    }
    const auto setUpScene = [&] {
        rsp.adoptGBI(gbi);
        rsp.applyMatrix(projection, 0, 0x06);
        rsp.setViewport(ViewportAddress, 0x800, 0, 0);
        for (uint32_t i = 0; i < 3; i++) {
            rsp.setLight(i, LightAddress + i * 16);
        }
        rsp.setLightCount(2);
        rsp.setFog(0x1000, 0x0100);
        rsp.setTexture(0, 0, 1, 0x8000, 0x8000);
        rsp.setGeometryMode(GeometryLighting | GeometryFog);
    };
    setUpScene();
    dl.rdp->setColorImage(0, 2, 320, 0x100000);
    rsp.applyMatrix(models[0], 0x20000, 0x02);

    std::vector<float> transformed(VertexCount * 4 * Batch);
    Clock::duration loadTime{};
    Clock::duration transformTime{};
    uint64_t vertices = 0;
    uint32_t loads = 0;
    // The span under way: its sides' times, its iterations, and where it began on both clocks.
    Clock::duration spanLoadTime{};
    Clock::duration spanTransformTime{};
    uint32_t spanIterations = 0;
    uint64_t spans = 0;
    uint64_t spansKept = 0;
    Clock::time_point spanWallStart = Clock::now();
    std::chrono::nanoseconds spanCpuStart = threadCpuTime();
    const auto closeSpan = [&] {
        const std::chrono::nanoseconds cpuEnd = threadCpuTime();
        const Clock::time_point wallEnd = Clock::now();
        spans++;
        // With no span kept yet (the benchmark's first runs have one iteration), every span counts until one is.
        const bool kept = (wallEnd - spanWallStart) - (cpuEnd - spanCpuStart) <= SpanTolerance;
        if (kept && spansKept == 0) {
            loadTime = {};
            transformTime = {};
            vertices = 0;
        }
        if (kept || spansKept == 0) {
            loadTime += spanLoadTime;
            transformTime += spanTransformTime;
            vertices += uint64_t(VertexCount) * Batch * spanIterations;
        }
        spansKept += kept ? 1 : 0;
        spanLoadTime = {};
        spanTransformTime = {};
        spanIterations = 0;
        spanCpuStart = threadCpuTime();
        spanWallStart = Clock::now();
    };
    for (auto _ : state) {
        if (loads + Batch > LoadsPerWorkload) {
            workload.begin(1);
            rsp.reset();
            setUpScene();
            rsp.applyMatrix(models[0], 0x20000, 0x02);
            loads = 0;
        }
        // Each load with a model matrix of its own; the same matrices for the plain transform.
        const Clock::time_point start = Clock::now();
        for (uint32_t b = 0; b < Batch; b++) {
            if (newMatrices) {
                rsp.applyMatrix(models[b], 0x20000, 0x02);
            }
            rsp.setVertex(VertexAddress, VertexCount, 0);
        }
        const Clock::time_point loaded = Clock::now();
        for (uint32_t b = 0; b < Batch; b++) {
            const Vexil::Matrix4 m = Vexil::multiplyMatrix(models[b], projection);
            float* out = &transformed[b * VertexCount * 4];
            for (uint32_t v = 0; v < VertexCount; v++) {
                const float* p = &positions[v * 3];
                for (uint32_t c = 0; c < 4; c++) {
                    out[v * 4 + c] = p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c] + m.m[3][c];
                }
            }
        }
        benchmark::DoNotOptimize(transformed.data());
        benchmark::ClobberMemory();
        const Clock::time_point done = Clock::now();
        spanLoadTime += loaded - start;
        spanTransformTime += done - loaded;
        loads += Batch;
        if (++spanIterations == SpanIterations) {
            closeSpan();
        }
    }
    if (spanIterations > 0) {
        closeSpan();
    }
    if (workload.srcWorldIndices.empty() || workload.rspLights.empty() || workload.rspFogs.empty()) {
        state.SkipWithError("the loads recorded no vertices, lights or fog");
    }
    const double loadSeconds = std::chrono::duration<double>(loadTime).count();
    const double transformSeconds = std::chrono::duration<double>(transformTime).count();
    state.counters["vertices_per_second"] = double(vertices) / loadSeconds;
    state.counters["transform_vertices_per_second"] = double(vertices) / transformSeconds;
    state.counters["ratio"] = loadSeconds / transformSeconds;
    state.counters["spans_kept"] = spans > 0 ? double(spansKept) / double(spans) : 0.0;
    tavric::free_rdram(rdram);
}
BENCHMARK(BM_VertexProcessing)->Args({0, 1})->Args({1, 1})->Args({0, 0})->Args({1, 0})->Unit(benchmark::kMicrosecond);

} // namespace
