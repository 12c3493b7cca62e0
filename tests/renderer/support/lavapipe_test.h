#pragma once
// GPU tests of renderer code on the software Vulkan driver.
//
// LavapipeTest gives each test suite one validated Vulkan interface, device and direct queue (the
// render hardware interface tests' harness: the validation layer is on and a debug messenger
// records every message); a test fails when a validation message arrived during it, and every
// submission waits under a watchdog. Renderer code gets the API-neutral objects only.
//
// readRenderTarget reads a texture back through the interface's own texture-to-buffer copy, so a
// test sees what the GPU wrote. The texture must be single-sampled (resolve a multisampled one
// first) and not block-compressed; depth textures read back their depth aspect. uploadBuffer,
// uploadTexture and readBuffer move a test's own data in and out the same way, through copies from
// upload and into read-back buffers; each leaves its resource after a copy-stage barrier, so a pass
// names it in its own barrier before use.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "trelm/render_interface.h"

namespace Vexil::test {

// Reads every texel of mip 0, layer 0 of `texture` (described by `desc`) into memory, rows packed
// without padding (width x RenderFormatSize bytes each). Records a barrier into the copy state,
// submits on `queue` and waits under a watchdog; the texture is left in COPY_SOURCE.
std::vector<uint8_t> readRenderTarget(trelm::RenderDevice& device, trelm::RenderCommandQueue& queue,
                                      trelm::RenderTexture& texture, const trelm::RenderTextureDesc& desc);

class LavapipeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    // Fails the test at once when the driver or device is missing; drops messages from before it.
    void SetUp() override;
    // Fails the test for every validation message that arrived during it.
    void TearDown() override;

    static trelm::RenderInterface* renderInterface();
    static trelm::RenderDevice* device();
    static trelm::RenderCommandQueue* queue();

    // Records with `record` into a fresh list, submits it on the suite's queue and waits.
    void run(const std::function<void(trelm::RenderCommandList&)>& record);
    // readRenderTarget on the suite's device and queue.
    std::vector<uint8_t> readRenderTarget(trelm::RenderTexture& texture, const trelm::RenderTextureDesc& desc);
    // A default-heap buffer with `flags` holding `size` bytes from `data` (at least 4 bytes; `data`
    // may be null for zeros).
    std::unique_ptr<trelm::RenderBuffer> uploadBuffer(const void* data, size_t size, trelm::RenderBufferFlags flags);
    // The first `size` bytes of a default-heap buffer.
    std::vector<uint8_t> readBuffer(trelm::RenderBuffer& buffer, size_t size);
    // A single-sampled texture of `desc` whose mip 0 holds `texels` (rows packed, width x
    // RenderFormatSize bytes each; depth formats fill the depth aspect), in the copy-destination layout.
    std::unique_ptr<trelm::RenderTexture> uploadTexture(const trelm::RenderTextureDesc& desc, const void* texels);
};

} // namespace Vexil::test
