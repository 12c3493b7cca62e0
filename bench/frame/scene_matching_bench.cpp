// The matching of a batch with the previous one (WorkloadProcessor::matchPreviousFrame) on two
// workloads of 2,000 draw calls each: one orthographic scene, every draw covering a world matrix of
// the automatic group of its own (2,000 matrices), 500 of the draws tiled, combiners and triangle
// counts seeded, the second frame's matrices and tiles moved a little. Measured against XXH3-64 of
// the two frames' 4,000 draw-key records (28 bytes each, hashed one by one, as the keys are) in
// the same iterations. Counters: "matching_us" and "xxh3_us" per batch, and "ratio", the matching
// over the hashing (goals: ratio 2 or less, matching 1 ms or less). Times are the thread's CPU time.
//
// BM_MatchDrawsOfOneKey: the same seeded frames with 500, 2,000, 8,000 and 32,000 draws, as they
// are (distinct draws), with every draw of one combiner, mode and triangle count, so that all draws
// share one key (a frame of particles), and as an emitter of such particles that drops its 5 oldest
// and adds 5 new ones every game frame (the previous frame's draw i + 5 is the current draw i).
// Counters: "matching_us" per batch; "scratch_mb", what the thread's matching lists and the two
// processors' kept scene draws hold after a batch; and for one-key draws "wrong", the particles that
// existed in both frames but were not paired with their own previous matrix, and "unpaired", the
// draws left without a partner (draws in order that no emitter shifts, one key or not, must all be
// paired: the benchmark fails otherwise). Particles sit on whole units, so some stand where others
// stood: a particle's own previous place and a neighbour's a unit aside are equally near. Goal:
// identical draws and the emitter within twice the time of as many distinct ones, no wrong pair in
// order, and the lists under 64 MB. Beside them, 8,000 one-key
// particles spread in depth too (z from 0 to 320), drawn back to front under a view turning 2 degrees a frame (one_key
// 3), or in an order shuffled every frame (one_key 4), with their "wrong" count and the draws left "unpaired": goal
// within three times the time of distinct draws, and the wrong pairs a few of the particles that pass near one another.
#include <benchmark/benchmark.h>
#include <time.h>
#include <xxh_x86dispatch.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "vexil/frame_matching.h"
#include "vexil/workload.h"

namespace {

using namespace Vexil;

std::chrono::nanoseconds threadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

constexpr uint32_t DrawCount = 2000;
constexpr uint32_t TiledEvery = 4; // 500 tiled draws

Matrix4 screen() {
    Matrix4 m;
    m.m[0][0] = 2.0f / 320.0f;
    m.m[1][1] = -2.0f / 240.0f;
    m.m[2][2] = 1.0f;
    m.m[3][0] = -1.0f;
    m.m[3][1] = 1.0f;
    m.m[3][3] = 1.0f;
    return m;
}

// The order in which a frame draws its particles: by particle, back to front under a view that
// turns 2 degrees a frame about the y axis (a depth x sin a + z cos a), or shuffled anew every frame.
enum class DrawOrder { ByParticle, DepthSorted, Shuffled };

// Game frame `frame` of the seeded scene: the same draws in both frames, moved by `frame`. With
// `oneKey` every draw has the same combiner, mode and triangle count. Draw i is particle
// i + frame x `shift`: the frame drops the `shift` oldest particles of the one before and adds as
// many new ones at the end; or, in another `order`, draw i is particle order[i]. Returns the
// particle of each draw.
std::vector<uint32_t> buildFrame(Workload& w, uint32_t frame, uint32_t drawCount = DrawCount, bool oneKey = false,
                                 uint32_t shift = 0, DrawOrder drawOrder = DrawOrder::ByParticle) {
    struct Particle {
        float x, y, z, angle, uls;
        uint32_t triangles;
        uint64_t combiner, otherMode;
    };
    std::mt19937 random(2024);
    std::vector<Particle> particles(drawCount + frame * shift);
    for (uint32_t p = 0; p < particles.size(); p++) {
        Particle& particle = particles[p];
        particle.x = float(random() % 320);
        particle.y = float(random() % 240);
        particle.angle = float(random() % 628) * 0.01f;
        particle.triangles = 1 + random() % 8;
        particle.combiner = 0xFC00000000000000ull | (random() % 256);
        particle.otherMode = 0xEF00000000000000ull | (random() % 4);
        particle.uls = p % TiledEvery == 0 ? float(random() % 128) : 0.0f;
        particle.z = drawOrder == DrawOrder::ByParticle ? 0.0f : float(random() % 320);
    }
    std::vector<uint32_t> order(drawCount);
    for (uint32_t i = 0; i < drawCount; i++) {
        order[i] = i + frame * shift;
    }
    if (drawOrder == DrawOrder::DepthSorted) {
        const float turn = 2.0f * float(frame) * 3.14159265f / 180.0f;
        const auto depth = [&](uint32_t p) {
            return (particles[p].x - 160.0f) * std::sin(turn) + (particles[p].z - 160.0f) * std::cos(turn);
        };
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return depth(a) > depth(b); });
    } else if (drawOrder == DrawOrder::Shuffled) {
        std::mt19937 shuffle(7 + frame);
        std::shuffle(order.begin(), order.end(), shuffle);
    }
    w.begin(frame + 1);
    w.viewTransforms.push_back(IdentityMatrix);
    w.projTransforms.push_back(screen());
    w.viewProjTransforms.push_back(screen());
    w.projGroupIndices.push_back(0);
    TransformGroup tiled;
    tiled.tileInterpolation = 1;
    w.transformGroups.push_back(tiled);
    const uint32_t tiledGroup = uint32_t(w.transformGroups.size() - 1);
    w.addFramebufferPair(0x100000, 0, 2, 320, 0);
    FramebufferPair& pair = w.fbPairs.current();
    pair.appendProjection(1, ProjectionType::Orthographic);
    const float f = float(frame);
    const float zStep = drawOrder == DrawOrder::ByParticle ? 0.0f : 0.25f; // in depth only where spread in it
    for (uint32_t i = 0; i < drawCount; i++) {
        const uint32_t p = order[i];
        const Particle& particle = particles[p];
        const bool isTiled = p % TiledEvery == 0;
        const float angle = particle.angle + 0.02f * f;
        Matrix4 m =
            makeTranslationMatrix(Float4{particle.x + 0.5f * f, particle.y + 0.25f * f, particle.z + zStep * f, 1.0f});
        m.m[0][0] = std::cos(angle);
        m.m[0][1] = std::sin(angle);
        m.m[1][0] = -std::sin(angle);
        m.m[1][1] = std::cos(angle);
        const uint32_t matrix = uint32_t(w.worldTransforms.size());
        w.worldTransforms.push_back(m);
        w.modelGroupIndices.push_back(isTiled ? tiledGroup : 0);
        w.worldFirstVertices.push_back(0);
        DrawCall draw;
        draw.index = i;
        draw.minWorldMatrix = uint16_t(matrix);
        draw.maxWorldMatrix = uint16_t(matrix);
        draw.triangleCount = particle.triangles;
        draw.colorCombiner = particle.combiner;
        draw.otherMode = particle.otherMode;
        if (oneKey) {
            draw.triangleCount = 2;
            draw.colorCombiner = 0xFC00000000000000ull;
            draw.otherMode = 0xEF00000000000000ull;
        }
        if (isTiled) {
            draw.tileIndex = uint32_t(w.rdpTiles.size());
            draw.tileCount = 1;
            RDPTile tile;
            tile.masks = 32;
            tile.maskt = 32;
            tile.uls = particle.uls + 2.0f * f;
            tile.lrs = tile.uls + 124.0f;
            tile.lrt = 124.0f;
            w.rdpTiles.push_back(tile);
            w.textureTiles.emplace_back();
        }
        pair.appendDrawCall(draw);
    }
    pair.drawColorArea = FixedRect(0, 0, 320 << 2, 240 << 2);
    return order;
}

// The draw-key record of each draw of the frame.
void keyRecords(const Workload& w, std::vector<uint32_t>& records) {
    const Projection& projection = w.fbPairs.pairs[0].projections[0];
    for (uint32_t i = 0; i < projection.drawCallCount; i++) {
        const DrawCall& d = projection.drawCalls[i];
        records.insert(records.end(), {d.combinerL(), d.combinerH(), d.otherModeL(), d.otherModeH(), d.geometryMode,
                                       d.triangleCount, AutomaticMatrixGroup});
    }
}

void BM_MatchPreviousFrame(benchmark::State& state) {
    auto current = std::make_unique<Workload>();
    auto previous = std::make_unique<Workload>();
    buildFrame(*previous, 0);
    buildFrame(*current, 1);
    WorkloadRing ring{};
    ring[0] = current.get();
    ring[1] = previous.get();
    WorkloadProcessor processor;
    WorkloadProcessor before;
    WorkloadProcessor none;
    before.processScene(ring, std::vector<uint32_t>{1});
    uint8_t uploads = 0, tiles = 0, lookAts = 0;
    before.matchPreviousFrame(nullptr, ring, none, nullptr, uploads, tiles, lookAts);
    processor.processScene(ring, std::vector<uint32_t>{0});
    processor.matchPreviousFrame(nullptr, ring, before, nullptr, uploads, tiles, lookAts);
    uint32_t matched = 0;
    for (const TransformInterpolationState& s : processor.interpolations[0].transformStates) {
        matched += s.matched;
    }
    if (matched != DrawCount || tiles != 1) {
        state.SkipWithError("the matching did not pair what the benchmark measures");
        return;
    }
    std::vector<uint32_t> records;
    keyRecords(*current, records);
    keyRecords(*previous, records);

    std::chrono::nanoseconds matchingTime{};
    std::chrono::nanoseconds hashingTime{};
    for (auto _ : state) {
        const std::chrono::nanoseconds start = threadCpuTime();
        processor.matchPreviousFrame(nullptr, ring, before, nullptr, uploads, tiles, lookAts);
        const std::chrono::nanoseconds middle = threadCpuTime();
        uint64_t sum = 0;
        for (size_t i = 0; i < records.size(); i += 7) {
            sum += XXH3_64bits(&records[i], 28);
        }
        const std::chrono::nanoseconds end = threadCpuTime();
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(processor.interpolations[0].transformStates.data());
        matchingTime += middle - start;
        hashingTime += end - middle;
    }
    const double iterations = double(state.iterations());
    state.counters["matching_us"] = std::chrono::duration<double, std::micro>(matchingTime).count() / iterations;
    state.counters["xxh3_us"] = std::chrono::duration<double, std::micro>(hashingTime).count() / iterations;
    state.counters["ratio"] = double(matchingTime.count()) / double(hashingTime.count());
}
BENCHMARK(BM_MatchPreviousFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Arguments: the draw count, and 0 for distinct draws, 1 when all draws share one key, 2 for the
// emitter, 3 for one-key particles drawn back to front under a turning view, 4 for one-key
// particles drawn in an order shuffled every frame.
void BM_MatchDrawsOfOneKey(benchmark::State& state) {
    constexpr uint32_t EmitterShift = 5;
    const uint32_t drawCount = uint32_t(state.range(0));
    const bool oneKey = state.range(1) != 0;
    const uint32_t shift = state.range(1) == 2 ? EmitterShift : 0;
    const DrawOrder drawOrder = state.range(1) == 3   ? DrawOrder::DepthSorted
                                : state.range(1) == 4 ? DrawOrder::Shuffled
                                                      : DrawOrder::ByParticle;
    auto current = std::make_unique<Workload>();
    auto previous = std::make_unique<Workload>();
    const std::vector<uint32_t> previousOrder = buildFrame(*previous, 0, drawCount, oneKey, shift, drawOrder);
    const std::vector<uint32_t> currentOrder = buildFrame(*current, 1, drawCount, oneKey, shift, drawOrder);
    WorkloadRing ring{};
    ring[0] = current.get();
    ring[1] = previous.get();
    WorkloadProcessor processor;
    WorkloadProcessor before;
    WorkloadProcessor none;
    before.processScene(ring, std::vector<uint32_t>{1});
    uint8_t uploads = 0, tiles = 0, lookAts = 0;
    before.matchPreviousFrame(nullptr, ring, none, nullptr, uploads, tiles, lookAts);
    processor.processScene(ring, std::vector<uint32_t>{0});

    std::chrono::nanoseconds matchingTime{};
    for (auto _ : state) {
        const std::chrono::nanoseconds start = threadCpuTime();
        processor.matchPreviousFrame(nullptr, ring, before, nullptr, uploads, tiles, lookAts);
        matchingTime += threadCpuTime() - start;
        benchmark::DoNotOptimize(processor.interpolations[0].transformStates.data());
    }
    const std::vector<TransformInterpolationState>& states = processor.interpolations[0].transformStates;
    // Draw i covers matrix `first` + i in both frames.
    const uint32_t first = current->fbPairs.pairs[0].projections[0].drawCalls[0].minWorldMatrix;
    std::vector<uint32_t> previousDraw(drawCount + shift, ~0u); // of each particle
    for (uint32_t i = 0; i < drawCount; i++) {
        previousDraw[previousOrder[i]] = i;
    }
    uint32_t matched = 0;
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < drawCount; i++) {
        const TransformInterpolationState& s = states[first + i];
        matched += s.matched;
        const uint32_t partner = previousDraw[currentOrder[i]];
        if (partner != ~0u && (s.matched != 1 || s.previousIndex != first + partner)) {
            wrong++;
        }
    }
    if (shift == 0 && drawOrder == DrawOrder::ByParticle && matched != drawCount) {
        state.SkipWithError("not every draw's matrix was paired");
        return;
    }
    state.counters["matching_us"] =
        std::chrono::duration<double, std::micro>(matchingTime).count() / double(state.iterations());
    state.counters["scratch_mb"] = double(MatchingScratch::forThisThread().retainedBytes() +
                                          processor.sceneDrawsBytes() + before.sceneDrawsBytes()) /
                                   double(1 << 20);
    if (oneKey) {
        state.counters["wrong"] = double(wrong);
        state.counters["unpaired"] = double(drawCount - matched);
    }
}
BENCHMARK(BM_MatchDrawsOfOneKey)
    ->ArgNames({"draws", "one_key"})
    ->ArgsProduct({{500, 2000, 8000, 32000}, {0, 1, 2}})
    ->Args({8000, 3})
    ->Args({8000, 4})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5);

} // namespace
