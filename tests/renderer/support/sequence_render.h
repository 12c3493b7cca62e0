#pragma once
// The interpolation sequence (interpolation_sequence.h) drawn as the program draws it: each game
// frame handed over as the full sync hands a workload over (its texture queued in the texture
// cache, its draw buffers and transforms copied on a worker of their own with the display-list
// side's two uploaders), processed and matched with the batch before by the workload queue's own
// processors as the workload thread does it, and output frames drawn by WorkloadQueue::renderFrame
// and read back. Used by the end-to-end GPU test of interpolated frames and by the frame-png tool.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "manual_clock.h"
#include "trelm/render_interface.h"
#include "vexil/buffer_uploader.h"
#include "vexil/frame_parameters.h"
#include "vexil/shared_resources.h"
#include "vexil/workload_queue.h"

namespace Vexil {
class ShaderCache;
class ShaderLibrary;
class TextureCache;
struct RenderWorker;
} // namespace Vexil

namespace Vexil::test {

struct SequencePicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels; // RGBA8, rows packed

    const uint8_t* at(int32_t x, int32_t y) const { return &pixels[(size_t(y) * width + size_t(x)) * 4]; }
    // Red, green and blue each within `tolerance` of `color`'s.
    bool near(int32_t x, int32_t y, const std::array<uint8_t, 4>& color, int tolerance = 12) const;
};

class SequenceRenderer {
public:
    // Sets up the workers, the texture cache and the queue on `device` with the library (its
    // single-sampled pipelines set up) and the shader cache's ubershaders, which must outlive the
    // renderer; valid() tells whether all of it was made. Every wait is watchdogged.
    SequenceRenderer(trelm::RenderDevice* device, ShaderLibrary& library, ShaderCache& shaderCache);
    ~SequenceRenderer();
    SequenceRenderer(const SequenceRenderer&) = delete;
    SequenceRenderer& operator=(const SequenceRenderer&) = delete;

    bool valid() const { return valid_; }
    // Game frame `frame` into ring slot `frame`, handed over: workload id frame + 1, stamped with
    // present id `frame` (the screen update before it, as the full sync stamps it).
    void handOver(uint32_t frame);
    // The workload thread's batch of game frame `frame` alone: the processors swapped, the scene
    // processed and matched with the previous batch.
    void processBatch(uint32_t frame);
    // One output frame of the current batch at weight w1 (w0 0), drawn into the framebuffer's
    // target and read back.
    SequencePicture render(float w1);
    // Game frames 0 and 1 each a batch shown once at weight 1, then game frame 2's batch: ready to
    // render frames between game frames 1 and 2.
    void playToFrameTwo();

    WorkloadQueue& queue() { return queue_; }
    SharedResources& shared() { return shared_; }
    uint8_t uploadsSubmitted = 0;
    uint8_t tilesChanged = 0;
    uint8_t lookAtsChanged = 0;

private:
    trelm::RenderDevice* device_ = nullptr;
    ShaderLibrary* library_ = nullptr;
    ShaderCache* shaderCache_ = nullptr;
    std::unique_ptr<RenderWorker> workloadWorker_;
    std::unique_ptr<RenderWorker> syncWorker_;
    std::unique_ptr<RenderWorker> textureDirect_;
    std::unique_ptr<RenderWorker> textureCopy_;
    std::unique_ptr<TextureCache> textureCache_;
    BufferGenerationCounter generations_;
    // 0 and 1 the display-list side's (draw buffers, transforms), 2 to 4 the queue's.
    std::array<std::unique_ptr<BufferUploader>, 5> uploaders_;
    SharedResources shared_;
    test_support::ManualClock clock_;
    WorkloadQueue queue_{clock_};
    FrameParameters params_;
    bool valid_ = false;
};

} // namespace Vexil::test
