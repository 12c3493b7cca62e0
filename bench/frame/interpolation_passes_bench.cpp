// One displayed frame's interpolation on the CPU: the transform pass over 2,000 world transforms
// and the projection pass over 16 projections (16 scenes), once with every transform and camera
// matched and decomposed (both weights blended through the decompositions, slerp on) and once with
// the same records unmatched (copies and the inverse transposes), measured alternately in the same
// iterations. Counters: "matched_us" and "unmatched_us" per displayed frame, and "ratio", the
// matched time over the unmatched (goals: ratio 8 or less, matched 500 us or less). Times are the
// thread's CPU time, so that a machine shared with other work does not count its waits.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "vexil/interpolation_passes.h"
#include "vexil/workload.h"

namespace {

using namespace Vexil;

// The calling thread's CPU time.
std::chrono::nanoseconds threadTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

constexpr uint32_t TransformCount = 2000;
constexpr uint32_t ProjectionCount = 16;

// A rotation about a unit axis by `angle`, scaled per axis and moved, as row vectors.
Matrix4 placed(float ax, float ay, float az, float angle, Float4 scale, Float4 translation) {
    const float length = std::sqrt(ax * ax + ay * ay + az * az);
    const float x = ax / length, y = ay / length, z = az / length;
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    const float m[3][3] = {
        {t * x * x + c, t * x * y + s * z, t * x * z - s * y},
        {t * x * y - s * z, t * y * y + c, t * y * z + s * x},
        {t * x * z + s * y, t * y * z - s * x, t * z * z + c},
    };
    Matrix4 r = makeTranslationMatrix(translation);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            r.m[i][j] = m[i][j] * scale[i];
        }
    }
    return r;
}

Matrix4 perspective(float xScale) {
    Matrix4 m;
    m.m[0][0] = xScale;
    m.m[1][1] = 1.6f;
    m.m[2][2] = -1.04f;
    m.m[2][3] = -1.0f;
    m.m[3][2] = -2.04f;
    return m;
}

struct Scene {
    std::unique_ptr<Workload> current = std::make_unique<Workload>();
    std::unique_ptr<Workload> previous = std::make_unique<Workload>();
    WorkloadRing ring{};
    WorkloadProcessor processor;
    WorkloadProcessor before;
    TransformInterpolationPass transforms;
    ProjectionInterpolationPass projections;
    InterpolationPassArgs args;

    void setUp() {
        ring[0] = current.get();
        ring[1] = previous.get();
        Workload& w = *current;
        Workload& p = *previous;
        w.begin(1);
        p.begin(1);
        w.worldTransforms.clear();
        p.worldTransforms.clear();
        // Moving, turning, growing objects: each step a little along the way.
        for (uint32_t i = 0; i < TransformCount; i++) {
            const float f = float(i);
            const Float4 scale{1.0f + 0.001f * f, 1.0f, 0.5f + 0.0005f * f, 0.0f};
            const Float4 at{f, 2.0f * std::sin(f), -f * 0.5f, 1.0f};
            const Float4 step{0.3f, 0.1f, -0.2f, 0.0f};
            p.worldTransforms.push_back(placed(1.0f, f, 2.0f, 0.01f * f, scale, at));
            w.worldTransforms.push_back(placed(1.0f, f, 2.0f, 0.01f * f + 0.05f, scale,
                                               Float4{at.x + step.x, at.y + step.y, at.z + step.z, 1.0f}));
        }
        // Sixteen cameras, one perspective projection each in a pair of its own.
        p.viewTransforms.assign(ProjectionCount + 1, IdentityMatrix);
        p.projTransforms.assign(ProjectionCount + 1, IdentityMatrix);
        for (uint32_t i = 0; i < ProjectionCount; i++) {
            const float f = float(i);
            p.viewTransforms[i + 1] = placed(0.0f, 1.0f, 0.0f, 0.1f * f, Float4{1, 1, 1, 0}, Float4{f, 0, -10, 1});
            p.projTransforms[i + 1] = perspective(1.2f);
            const Matrix4 view =
                placed(0.0f, 1.0f, 0.0f, 0.1f * f + 0.02f, Float4{1, 1, 1, 0}, Float4{f + 0.5f, 0, -10, 1});
            w.viewTransforms.push_back(view);
            w.projTransforms.push_back(perspective(1.2f));
            w.viewProjTransforms.push_back(IdentityMatrix);
            w.rspViewports.push_back(RSPViewport{{160.0f, 120.0f, 0.5f}, 0.0f, {160.0f, 120.0f, 0.5f}, 0.0f});
            w.viewportClipRatios.insert(w.viewportClipRatios.end(), {1, 1, -1, -1});
            w.viewportOrigins.push_back(2048);
            w.projGroupIndices.push_back(0);
            w.addFramebufferPair(0x100000 + 0x10000 * i, 0, 2, 320, 0);
            FramebufferPair& pair = w.fbPairs.current();
            pair.drawColorArea = FixedRect(0, 0, 320 << 2, 240 << 2);
            pair.drawCallCount = 1;
            const uint32_t index = pair.appendProjection(i + 1, ProjectionType::Perspective);
            pair.projections[index].area = FixedRect(0, 0, 320 << 2, 240 << 2);
        }

        processor.processScene(ring, std::vector<uint32_t>{0});
        WorkloadInterpolation& record = processor.interpolations[0];
        record.valid = 1;
        record.previousSlot = 1;
        record.transformStates.resize(TransformCount);
        for (uint32_t i = 0; i < TransformCount; i++) {
            match(record.transformStates[i], p.worldTransforms[i], w.worldTransforms[i], i);
        }
        record.projectionStates.resize(w.viewTransforms.size());
        for (uint32_t i = 1; i <= ProjectionCount; i++) {
            match(record.projectionStates[i], p.viewTransforms[i], w.viewTransforms[i], i);
        }

        args.ring = &ring;
        args.current = &processor;
        args.previous = &before;
        args.curFrameWeight = 0.5f;
        args.prevFrameWeight = 0.25f;
        args.aspectRatioScale = 16.0f / 9.0f / (4.0f / 3.0f);
    }

    static void match(TransformInterpolationState& state, const Matrix4& from, const Matrix4& to, uint32_t index) {
        state.setTranslationMode(from, to, 1);
        state.setRotationMode(from, to, 1, 1, 1);
        state.setPerspectiveMode(1);
        state.decompose(from, 1);
        state.decompose(to, 1);
        state.previousIndex = index;
        state.matched = 1;
    }

    void setMatched(uint8_t matched) {
        WorkloadInterpolation& record = processor.interpolations[0];
        for (TransformInterpolationState& state : record.transformStates) {
            state.matched = matched;
        }
        for (uint32_t i = 1; i <= ProjectionCount; i++) {
            record.projectionStates[i].matched = matched;
        }
    }

    void frame() {
        transforms.run(args);
        projections.run(args);
    }
};

void BM_InterpolationPassesPerDisplayedFrame(benchmark::State& state) {
    Scene scene;
    scene.setUp();
    // Both runs write every world transform; the matched one moves them.
    scene.setMatched(1);
    scene.frame();
    const bool moved = !(scene.current->curWorldTransforms[7] == scene.current->worldTransforms[7]);
    scene.setMatched(0);
    scene.frame();
    const bool kept = scene.current->curWorldTransforms[7] == scene.current->worldTransforms[7];
    if (scene.current->curWorldTransforms.size() != TransformCount || !moved || !kept) {
        state.SkipWithError("the passes did not write what the benchmark measures");
        return;
    }
    std::chrono::nanoseconds matchedTime{};
    std::chrono::nanoseconds unmatchedTime{};
    for (auto _ : state) {
        state.PauseTiming();
        scene.setMatched(1);
        state.ResumeTiming();
        const std::chrono::nanoseconds start = threadTime();
        scene.frame();
        const std::chrono::nanoseconds middle = threadTime();
        state.PauseTiming();
        scene.setMatched(0);
        state.ResumeTiming();
        const std::chrono::nanoseconds restart = threadTime();
        scene.frame();
        const std::chrono::nanoseconds end = threadTime();
        matchedTime += middle - start;
        unmatchedTime += end - restart;
        benchmark::DoNotOptimize(scene.current->invTWorldTransforms.data());
    }
    const double iterations = double(state.iterations());
    state.counters["matched_us"] = std::chrono::duration<double, std::micro>(matchedTime).count() / iterations;
    state.counters["unmatched_us"] = std::chrono::duration<double, std::micro>(unmatchedTime).count() / iterations;
    state.counters["ratio"] = double(matchedTime.count()) / double(unmatchedTime.count());
}
BENCHMARK(BM_InterpolationPassesPerDisplayedFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace
