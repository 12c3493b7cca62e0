#pragma once
// A recording-device test whose workload queue draws with the real passes: the shader library's
// multisampling shaders, an ubershader cache whose pipelines are made, a graphics worker, the
// queue's three uploaders and the shared resources.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

#include "recording_shader_library.h"
#include "vexil/buffer_uploader.h"
#include "vexil/raster_shader_uber.h"
#include "vexil/render_worker.h"
#include "vexil/shader_cache.h"
#include "vexil/shared_resources.h"
#include "vexil/workload_queue.h"

namespace Vexil::test {

class RecordingWorkloadQueueTest : public RecordingShaderLibraryTest {
protected:
    void SetUp() override {
        RecordingShaderLibraryTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(library->setupMultisamplingShaders(&renderInterface, &device, trelm::RenderMultisampling()));
        shaderCache = std::make_unique<ShaderCache>(1, 2);
        shaderCache->setupUberShaders(&device, trelm::RenderShaderFormat::SPIRV, *library,
                                      trelm::RenderMultisampling());
        shaderCache->getUberShader()->waitForPipelineCreation();
        worker = std::make_unique<RenderWorker>(&device, "Workload Graphics", trelm::RenderCommandListType::DIRECT);
    }

    // Call after the queue's own set-up was undone (`setup({})`).
    void TearDown() override {
        shared.renderTargetManager.destroyAll();
        shared.interpolationTargets.clear();
        shaderCache.reset();
        RecordingShaderLibraryTest::TearDown();
    }

    // What a queue needs to draw on the recording device with this test's resources.
    WorkloadQueueSetup queueSetup() {
        WorkloadQueueSetup setup;
        setup.device = &device;
        setup.worker = worker.get();
        setup.shaderCache = shaderCache.get();
        setup.shaderLibrary = library.get();
        setup.bufferUploaders = {&uploader, &deltaUploader, &tileUploader};
        setup.bufferGenerations = &generations;
        setup.sharedResources = &shared;
        return setup;
    }

    // A present thread that has shown every frame produced so far whenever a batch waits for it,
    // so that no batch is shortened to catch up with it: the queue's waitForPresent.
    std::function<void(uint64_t)> presentEveryFrame() {
        return [this](uint64_t) {
            std::lock_guard lock(shared.frameMutex);
            for (InterpolationProgress& progress : shared.interpolationProgress) {
                progress.presented = progress.produced;
            }
        };
    }

    std::unique_ptr<ShaderCache> shaderCache;
    std::unique_ptr<RenderWorker> worker;
    BufferGenerationCounter generations;
    BufferUploader uploader{&device, generations};      // the queue's first, which its renderer uses
    BufferUploader deltaUploader{&device, generations}; // the second, which the matching hands its deltas
    BufferUploader tileUploader{&device, generations};  // the third, which carries the GPU tiles
    SharedResources shared;
};

} // namespace Vexil::test
