// Preparing and recording one framebuffer pair of 2,000 draws with the framebuffer renderer, on the
// recording device, against recording the same 2,000 draws as bare binds and draws (pipeline,
// scissor, push constants and draw for every one) on that device, measured alternately in the same
// iterations. The counter "ratio" is the renderer's time over the bare recording's (goal: 3 or less).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "recording_device.h"
#include "vexil/draw_buffers.h"
#include "vexil/framebuffer_renderer.h"
#include "vexil/raster_shader_uber.h"
#include "vexil/render_flags.h"
#include "vexil/render_worker.h"
#include "vexil/shader_cache.h"
#include "vexil/shader_library.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace Vexil;

constexpr uint32_t DrawCount = 2000;

// Holds what both recordings share, so that they differ only in how they issue the draws. Call
// setUp once, then prepareAndRecord before any recordBare, and tearDown last.
struct Scene {
    test::RecordingInterface renderInterface;
    test::RecordingDevice device;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<ShaderCache> shaderCache;
    std::unique_ptr<RenderWorker> worker;
    BufferGenerationCounter generations;
    std::unique_ptr<BufferUploader> uploader; // lent to the renderer
    std::unique_ptr<FramebufferRenderer> renderer;
    std::unique_ptr<Workload> workload = std::make_unique<Workload>();
    RenderTargetManager targets;
    std::unique_ptr<TargetFramebufferCache> framebuffers;
    FramebufferPairDrawParams params;

    bool setUp() {
        library = std::make_unique<ShaderLibrary>(false, false);
        if (!library->setupCommonShaders(&renderInterface, &device) ||
            !library->setupMultisamplingShaders(&renderInterface, &device, trelm::RenderMultisampling())) {
            return false;
        }
        shaderCache = std::make_unique<ShaderCache>(1, 2);
        shaderCache->setupUberShaders(&device, trelm::RenderShaderFormat::SPIRV, *library,
                                      trelm::RenderMultisampling());
        // Waits here so that pipeline creation neither runs on into the timed loop nor leaves a
        // draw without its pipeline.
        shaderCache->getUberShader()->waitForPipelineCreation();
        worker = std::make_unique<RenderWorker>(&device, "Bench Worker", trelm::RenderCommandListType::DIRECT);
        uploader = std::make_unique<BufferUploader>(&device, generations);
        renderer = std::make_unique<FramebufferRenderer>(&device, *library, *uploader);
        framebuffers = std::make_unique<TargetFramebufferCache>(&device);

        // One pair: 2,000 triangles of one projection in four draw states, the scissor changing
        // every tenth draw, each draw sampling one of four tiles.
        Workload& w = *workload;
        w.begin(1);
        w.rspViewports[0] = RSPViewport{{160.0f, 120.0f, 0.5f}, 0.0f, {160.0f, 120.0f, 0.5f}, 0.0f};
        w.viewportOrigins[0] = NoOrigin;
        w.addFramebufferPair(0x100000, 0, 2, 320, 0x180000);
        FramebufferPair& pair = w.fbPairs.current();
        pair.appendProjection(0, ProjectionType::Orthographic);
        // Neighbouring draws take different entries, so the state changes at every draw and the
        // renderer cannot gain from runs of equal draws.
        const uint32_t omLs[4] = {0, 1U << 4, (1U << 4) | (1U << 5), 1U << 14};
        for (uint32_t i = 0; i < DrawCount; i++) {
            DrawCall d;
            d.index = i;
            d.triangleCount = 1 + i % 3;
            d.faceIndicesStart = 3 * i;
            // In quarter pixels, the same for ten draws, and back to zero after 80. Draw 25 gets
            // (25 / 10) % 8 * 4 = 8, two pixels, so its rectangle runs from 8, 8 to 1272, 952.
            const int32_t inset = int32_t((i / 10) % 8) * 4;
            d.scissorRect = FixedRect(inset, inset, (320 << 2) - inset, (240 << 2) - inset);
            d.scissorLeftOrigin = NoOrigin;
            d.scissorRightOrigin = NoOrigin;
            d.tileIndex = i % 4;
            d.tileCount = 1;
            d.shaderDescription.omL = omLs[i % 4];
            d.shaderDescription.flags = RenderFlags::SmoothShade;
            d.otherMode = d.shaderDescription.omL;
            pair.appendDrawCall(d);
            pair.mergeScissor(d.scissorRect);
        }
        // One entry for each value of i % 4 used as a tileIndex above; more tiles in the draws
        // need more entries here.
        w.gpuTiles.assign(4, GPUTile());
        w.rdpTiles.assign(4, RDPTile());

        // The addresses, width and pixel size repeat those given to addFramebufferPair, so that
        // the targets are the ones the pair describes.
        const RenderTargetKey colorKey = {0x100000, 320, 2, uint32_t(RenderTargetUsage::Color)};
        const RenderTargetKey depthKey = {0x180000, 320, 2, uint32_t(RenderTargetUsage::Depth)};
        RenderTarget* color = targets.get(colorKey);
        RenderTarget* depth = targets.get(depthKey);
        color->resize(worker.get(), 320, 240);
        depth->resize(worker.get(), 320, 240);
        params.worker = worker.get();
        params.targets = &framebuffers->get({colorKey, depthKey, 0}, color, depth);
        params.workload = workload.get();
        params.fbWidth = 320;
        params.fbHeight = 240;
        // Target size and aspect equal the framebuffer's, so the scene asks for no upscaling or
        // widening.
        params.targetWidth = 320;
        params.targetHeight = 240;
        params.shaderCache = shaderCache.get();
        params.gameAspect = 4.0f / 3.0f;
        params.targetAspect = 4.0f / 3.0f;
        params.ubershadersOnly = true;

        // The workload's submission (tile sets and descriptor sets) once; each iteration then
        // prepares and records the pair again.
        worker->commandList->begin();
        renderer->beginWorkload(worker.get(), false, 1.0f, trelm::RenderMultisampling());
        renderer->prepareFramebufferPair(params);
        renderer->submitWorkload(worker.get(), w);
        renderer->recordSetup(worker.get(), {}, nullptr, w.outputBuffers);
        renderer->uploader->wait();
        // Discards the set-up's lines, so that the first count of draws sees only its own
        // recording. Refusals are read separately, and a single one fails the set-up.
        device.log.takeLines();
        return device.log.refusals().empty();
    }

    // Closes the list while its worker still exists, then releases users before what they were
    // given: the renderer before the workload, shader cache, worker and library, and the
    // framebuffers before their targets. The uploader is left to the Scene's destructor, where
    // reverse member order frees it before `generations` and `device`.
    void tearDown() {
        worker->commandList->end();
        renderer.reset();
        framebuffers.reset();
        targets.destroyAll();
        workload.reset();
        shaderCache.reset();
        worker.reset();
        library.reset();
    }

    // Repeats only the per-pair work. submitWorkload and recordSetup are left out, so their cost
    // is not in the ratio and the descriptor sets made in setUp are used again.
    void prepareAndRecord() {
        renderer->beginWorkload(worker.get(), false, 1.0f, trelm::RenderMultisampling());
        renderer->prepareFramebufferPair(params);
        renderer->recordFramebufferPair(worker.get(), 0);
    }

    // The same draws bound and drawn one by one, as a recorder without any bookkeeping would.
    void recordBare() {
        trelm::RenderCommandList* list = worker->commandList.get();
        // Reads the pair record, pipelines, rectangles and index ranges that the last
        // prepareAndRecord left in the renderer, so that must have run first. It also means the
        // bare side pays nothing for working out state, only for recording it.
        FramebufferPairRecord& record = *renderer->pairRecords[0];
        list->setFramebuffer(params.targets->framebuffer.get());
        list->setGraphicsPipelineLayout(renderer->pipelineLayout);
        list->setGraphicsDescriptorSet(renderer->rasterSet->descriptorSet.get(), 0);
        list->setGraphicsDescriptorSet(renderer->tileSets[0]->descriptorSet.get(), 1);
        list->setGraphicsDescriptorSet(renderer->tmemPoolSet->descriptorSet.get(), 2);
        list->setGraphicsDescriptorSet(record.setB->descriptorSet.get(), 3);
        list->setViewports(&record.viewport, 1);
        list->setVertexBuffers(0, renderer->projectedViews.data(), 3, renderer->inputSlots.data());
        list->setIndexBuffer(&renderer->faceIndexView);
        // Sets pipeline, scissor and constants even when unchanged. With the scissor the same for
        // ten draws in a row, this side still records 2,000 scissors, which makes it a fixed
        // yardstick.
        for (uint32_t i = 0; i < DrawCount; i++) {
            const RenderInstruction& instruction = renderer->instructions[i];
            list->setPipeline(instruction.pipeline);
            list->setScissors(&instruction.rect, 1);
            RasterParams constants;
            constants.renderIndex = i;
            list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
            list->drawIndexedInstanced(3 * instruction.count, 1, instruction.first, 0, 0);
        }
    }
};

void BM_PrepareAndRecordPair(benchmark::State& state) {
    Scene scene;
    if (!scene.setUp()) {
        state.SkipWithError("the renderer could not be set up on the recording device");
        return;
    }
    // Both record every draw.
    for (int part = 0; part < 2; part++) {
        // The order matters, as the bare recording uses what the renderer's has just prepared.
        // Counting the draws of each catches a side that skips or merges some, which would make
        // the ratio meaningless.
        part == 0 ? scene.prepareAndRecord() : scene.recordBare();
        if (scene.device.log.linesStartingWith("list#1 drawIndexedInstanced").size() != DrawCount) {
            state.SkipWithError("not every draw was recorded");
            scene.tearDown();
            return;
        }
        // Without this the second count would include the first part's 2,000 draws and fail.
        scene.device.log.takeLines();
    }
    Clock::duration rendererTime{};
    Clock::duration bareTime{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        scene.prepareAndRecord();
        const Clock::time_point middle = Clock::now();
        scene.recordBare();
        const Clock::time_point end = Clock::now();
        rendererTime += middle - start;
        bareTime += end - middle;
        state.PauseTiming();
        // Empties the log each iteration so that it does not grow with the run. This falls after
        // `end` was read, so it counts towards neither side, and the pause keeps it out of the
        // benchmark's own time too.
        scene.device.log.takeLines();
        state.ResumeTiming();
    }
    // Checked once after the loop, since looking inside it would add work to each iteration; a
    // refused command means that the times do not stand for a valid recording.
    if (!scene.device.log.refusals().empty()) {
        state.SkipWithError("the recording device refused a command");
    }
    const double iterations = double(state.iterations());
    state.counters["renderer_us"] = std::chrono::duration<double, std::micro>(rendererTime).count() / iterations;
    state.counters["bare_us"] = std::chrono::duration<double, std::micro>(bareTime).count() / iterations;
    // Taken from the totals, where the iteration count cancels out: 300 us against 100 us per
    // iteration gives 3, the limit of the goal.
    state.counters["ratio"] = double(rendererTime.count()) / double(bareTime.count());
    scene.tearDown();
}
BENCHMARK(BM_PrepareAndRecordPair)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace
