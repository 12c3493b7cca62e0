// The fixture game's scene through the renderer's CPU side, without a window.
//
// BM_FixtureSceneFrame: one game frame of the fixture scene (tests/fixture_program: the small view
// into the texture framebuffer, the clears, the lit and textured cube, the fogged ground, the panel,
// the half-transparent quad, the HUD) walked through the display-list interpreter with its microcode
// blob identified, and closed by the full sync with copy-to-RAM off and no device or shader cache;
// the game's own data preparation runs outside the measured part. In the same iterations the
// 20,000-command synthetic frame of BM_SyntheticFrame is walked. Both are measured in the thread's
// processor time, which a busy machine inflates less than the wall clock. "scene_ms_per_frame" is
// the scene's processor time per game frame, "walk_ms_per_frame" the synthetic walk's, "ratio" the
// first over the second.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>

#include "scene_walk.h"
#include "synthetic_frame.h"
#include "tavric/rdram_block.h"
#include "vexil/display_list_interpreter.h"
#include "vexil/state.h"
#include "vexil/workload.h"

namespace {

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void BM_FixtureSceneFrame(benchmark::State& state) {
    fixture::scene::SceneWalk scene;
    uint8_t* rdram = tavric::allocate_rdram();
    if (!scene.valid() || rdram == nullptr) {
        state.SkipWithError("no game memory");
        if (rdram != nullptr) {
            tavric::free_rdram(rdram);
        }
        return;
    }
    bench::writeFrame(rdram);
    uint32_t miWord = 0;
    Vexil::Workload workload;
    {
        Vexil::State dl(rdram, &miWord, {});
        dl.setCurrentWorkload(&workload);
        Vexil::DisplayListInterpreter interpreter;
        if (!bench::identifyPlantedMicrocode(rdram, interpreter, dl)) {
            state.SkipWithError("the planted microcode was not identified");
            tavric::free_rdram(rdram);
            return;
        }
        const auto* list = reinterpret_cast<const Vexil::DisplayList*>(rdram + bench::FrameAddress);

        double sceneSeconds = 0.0;
        double walkSeconds = 0.0;
        uint64_t frames = 0;
        uint64_t stamp = 1;
        for (auto _ : state) {
            scene.prepare_frame_data();
            const double start = threadSeconds();
            if (!scene.walk_prepared_frame(true)) {
                state.SkipWithError("the scene's microcode was not identified");
                break;
            }
            const double sceneDone = threadSeconds();
            workload.begin(stamp++);
            interpreter.processDisplayList(bench::FrameAddress, list);
            dl.flushDrawCall();
            const double walked = threadSeconds();
            sceneSeconds += sceneDone - start;
            walkSeconds += walked - sceneDone;
            frames++;
        }
        if (frames != 0) {
            state.counters["scene_draw_calls"] = double(scene.workload().dynamicRenderParams.size());
            state.counters["scene_ms_per_frame"] = sceneSeconds * 1000.0 / double(frames);
            state.counters["walk_ms_per_frame"] = walkSeconds * 1000.0 / double(frames);
            state.counters["ratio"] = sceneSeconds / walkSeconds;
        }
    }
    tavric::free_rdram(rdram);
}
BENCHMARK(BM_FixtureSceneFrame)->Unit(benchmark::kMicrosecond);

} // namespace
