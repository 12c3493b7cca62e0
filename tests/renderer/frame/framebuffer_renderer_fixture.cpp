/*
 * Builds the renderer and what it borrows on a recording device, so that tests can compare the log
 * lines its calls leave. A test opens a pair, appends draws to it, and gets attachment sets from
 * pairTargets and draw parameters from pairParams. The latter reads the workload's current pair
 * index, so openPair has to come first. TearDown releases the renderer before the objects lent to
 * it.
 */
#include "framebuffer_renderer_fixture.h"

#include "vexil/raster_shader_uber.h"

namespace Vexil::test {

FramebufferRendererTest::FramebufferRendererTest(bool withDescriptorIndexing)
    : descriptorIndexing(withDescriptorIndexing) {}

void FramebufferRendererTest::SetUp() {
    // Set before the base SetUp and the shader cache, so that what they make from the device sees
    // the chosen value.
    device.capabilities.descriptorIndexing = descriptorIndexing;
    FrameRecordingTest::SetUp();
    shaderCache = std::make_unique<ShaderCache>(1, 2);
    shaderCache->setupUberShaders(&device, trelm::RenderShaderFormat::SPIRV, *library, trelm::RenderMultisampling());
    // The pipelines' creation has to end before takeLines empties the log below, or its lines
    // could turn up in a test.
    shaderCache->getUberShader()->waitForPipelineCreation();
    uploader = std::make_unique<BufferUploader>(&device, generations);
    renderer = std::make_unique<FramebufferRenderer>(&device, *library, *uploader);
    framebuffers = std::make_unique<TargetFramebufferCache>(&device);
    workload->begin(3);
    takeLines();
}

void FramebufferRendererTest::TearDown() {
    // The renderer was built on a reference to the uploader, so it goes first.
    renderer.reset();
    uploader.reset();
    framebuffers.reset();
    targets.destroyAll();
    workload.reset();
    shaderCache.reset();
    FrameRecordingTest::TearDown();
}

TargetFramebufferCache::Entry& FramebufferRendererTest::pairTargets(uint32_t width, uint32_t height, bool withColor,
                                                                    uint32_t sampleCount) {
    trelm::RenderMultisampling multisampling;
    multisampling.sampleCount = sampleCount;
    targets.setMultisampling(multisampling);
    const RenderTargetKey colorKey = {ColorAddress, width, 2, uint32_t(RenderTargetUsage::Color)};
    const RenderTargetKey depthKey = {DepthAddress, width, 2, uint32_t(RenderTargetUsage::Depth)};
    RenderTarget* color = nullptr;
    if (withColor) {
        color = targets.get(colorKey);
        color->resize(worker.get(), width, height);
    }
    RenderTarget* depth = targets.get(depthKey);
    depth->resize(worker.get(), width, height);
    // Without a colour target the key holds a default RenderTargetKey and the colour pointer is
    // null, so the key of a depth-only set differs from that of a coloured one.
    return framebuffers->get({withColor ? colorKey : RenderTargetKey(), depthKey, 0}, color, depth);
}

FramebufferPair& FramebufferRendererTest::openPair(uint32_t fbWidth, uint8_t colorSiz) {
    workload->addFramebufferPair(ColorAddress, 0, colorSiz, uint16_t(fbWidth), DepthAddress);
    return workload->fbPairs.current();
}

FramebufferPairDrawParams FramebufferRendererTest::pairParams(TargetFramebufferCache::Entry& entry, uint32_t fbWidth,
                                                              uint32_t targetWidth, uint32_t targetHeight) {
    FramebufferPairDrawParams params;
    params.worker = worker.get();
    params.targets = &entry;
    params.workload = workload.get();
    params.pairIndex = workload->fbPairs.currentIndex();
    params.fbWidth = fbWidth;
    params.fbHeight = 240;
    params.targetWidth = targetWidth;
    params.targetHeight = targetHeight;
    params.shaderCache = shaderCache.get();
    params.gameAspect = 4.0f / 3.0f;
    params.targetAspect = 4.0f / 3.0f;
    return params;
}

DrawCall FramebufferRendererTest::drawCall(uint32_t index, uint32_t omL, uint32_t omH) {
    DrawCall d;
    d.index = index;
    d.triangleCount = 1;
    // Scissor edges carry two fraction bits: 320 << 2 is 1280 and 240 << 2 is 960.
    d.scissorRect = FixedRect(0, 0, 320 << 2, 240 << 2);
    d.scissorLeftOrigin = NoOrigin;
    d.scissorRightOrigin = NoOrigin;
    d.rectLeftOrigin = NoOrigin;
    d.rectRightOrigin = NoOrigin;
    // omL fills the low 32 bits and omH the high ones: FillCycle, 3 << 20 in omH, lands in bits 52
    // and 53. The cast to 64 bits has to come before the shift.
    d.otherMode = uint64_t(omL) | (uint64_t(omH) << 32);
    d.shaderDescription.omL = omL;
    d.shaderDescription.omH = omH;
    return d;
}

void FramebufferRendererTest::append(FramebufferPair& pair, const DrawCall& draw) {
    pair.appendDrawCall(draw);
    pair.mergeScissor(draw.scissorRect);
}

void FramebufferRendererTest::begin() {
    renderer->beginWorkload(worker.get(), false, 1.0f, trelm::RenderMultisampling());
}

} // namespace Vexil::test
