#pragma once
// The framebuffer renderer's tests on the recording device: a shader cache whose ubershaders exist
// (no specialised shader is built), a renderer, a workload with one open pair, render targets and
// their attachment sets, and helpers that build draw calls and find the objects of log lines.

#include <memory>
#include <string>
#include <vector>

#include "frame_recording_test.h"
#include "vexil/framebuffer_renderer.h"
#include "vexil/shader_cache.h"

namespace Vexil::test {

class FramebufferRendererTest : public FrameRecordingTest {
protected:
    static constexpr uint32_t ColorAddress = 0x100000;
    static constexpr uint32_t DepthAddress = 0x180000;
    static constexpr uint32_t DepthCompare = 1U << 4;
    static constexpr uint32_t DepthUpdate = 1U << 5;
    static constexpr uint32_t DecalMode = 3U << 10;
    static constexpr uint32_t FillCycle = 3U << 20;
    static constexpr uint32_t NoiseDither = 2U << 6;

    explicit FramebufferRendererTest(bool descriptorIndexing = false);
    void SetUp() override;
    void TearDown() override;

    // The attachment sets of a colour target (unless withColor is false) and a depth target of
    // width x height.
    TargetFramebufferCache::Entry& pairTargets(uint32_t width, uint32_t height, bool withColor = true,
                                               uint32_t sampleCount = 1);
    // Pair 0 of the workload: a 16-bit colour image `fbWidth` wide.
    FramebufferPair& openPair(uint32_t fbWidth = 320, uint8_t colorSiz = 2);
    // Scale 1, aspect 4:3 for game and target, everything else at its default.
    FramebufferPairDrawParams pairParams(TargetFramebufferCache::Entry& entry, uint32_t fbWidth = 320,
                                         uint32_t targetWidth = 320, uint32_t targetHeight = 240);
    // A draw of one triangle with the whole 320 x 240 image as its scissor, no origins.
    static DrawCall drawCall(uint32_t index, uint32_t omL = 0, uint32_t omH = 0);
    // Appends the draw to the pair's last projection and its scissor to the pair's area.
    static void append(FramebufferPair& pair, const DrawCall& draw);
    // beginWorkload with one sample and the default dither strength.
    void begin();

    bool descriptorIndexing;
    std::unique_ptr<ShaderCache> shaderCache;
    BufferGenerationCounter generations;
    std::unique_ptr<BufferUploader> uploader; // lent to the renderer
    std::unique_ptr<FramebufferRenderer> renderer;
    std::unique_ptr<Workload> workload = std::make_unique<Workload>();
    RenderTargetManager targets;
    std::unique_ptr<TargetFramebufferCache> framebuffers;
};

} // namespace Vexil::test
