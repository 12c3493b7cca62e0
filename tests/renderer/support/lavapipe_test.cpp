/*
 * Keeps one render interface, device and queue alive for a whole gtest suite and moves test data
 * to and from the GPU with them. GPU work takes one path: a lambda records into a new command
 * list, which is submitted and waited for before the call returns. That wait lets the helpers hold
 * staging and read-back buffers as plain locals. Validation messages are dropped before a test
 * body and turned into failures after it, and again after the suite's objects are destroyed.
 */
#include "lavapipe_test.h"

#include <cstring>

#include "vulkan_test_harness.h"

namespace Vexil::test {

namespace {

// The suite's objects; one suite runs at a time in a test program.
struct Suite {
    std::unique_ptr<trelm::VulkanInterface> renderInterface;
    std::unique_ptr<trelm::RenderDevice> device;
    std::unique_ptr<trelm::RenderCommandQueue> queue;
};

// Made on first use and holding null pointers until SetUpTestSuite fills it, so the static
// accessors below can return null.
Suite& suite() {
    static Suite instance;
    return instance;
}

// Blocks until the GPU has finished, so whatever `record` captures by reference need only live
// until this call returns. The list and fence are destroyed after the wait, when the GPU no longer
// uses them. `record` must neither begin nor end the list, as that is done around it.
void submitAndWait(trelm::RenderDevice& device, trelm::RenderCommandQueue& queue,
                   const std::function<void(trelm::RenderCommandList&)>& record) {
    std::unique_ptr<trelm::RenderCommandList> list = queue.createCommandList();
    std::unique_ptr<trelm::RenderCommandFence> fence = device.createCommandFence();
    list->begin();
    record(*list);
    list->end();
    const trelm::RenderCommandList* lists[] = {list.get()};
    queue.executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    trelm::test::Watchdog watchdog("waiting for a renderer test submission");
    queue.waitForCommandFence(fence.get());
}

} // namespace

std::vector<uint8_t> readRenderTarget(trelm::RenderDevice& device, trelm::RenderCommandQueue& queue,
                                      trelm::RenderTexture& texture, const trelm::RenderTextureDesc& desc) {
    // Widened first so that the product is formed in 64 bits. A 320 x 240 target of a 4-byte
    // format needs 307200 bytes.
    const uint64_t size = uint64_t(desc.width) * desc.height * trelm::RenderFormatSize(desc.format);
    trelm::RenderBufferDesc bufferDesc;
    bufferDesc.size = size;
    bufferDesc.heapType = trelm::RenderHeapType::READBACK;
    std::unique_ptr<trelm::RenderBuffer> buffer = device.createBuffer(bufferDesc);
    submitAndWait(device, queue, [&](trelm::RenderCommandList& list) {
        const trelm::RenderTextureBarrier toCopy = {&texture, trelm::RenderTextureLayout::COPY_SOURCE};
        list.barriers(trelm::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        // The last argument is the row length; giving the width itself leaves no padding, so one
        // memcpy below takes the whole image.
        list.copyTextureRegion(trelm::RenderTextureCopyLocation::PlacedFootprint(buffer.get(), desc.format, desc.width,
                                                                                 desc.height, 1, desc.width),
                               trelm::RenderTextureCopyLocation::Subresource(&texture));
        const trelm::RenderBufferBarrier toRead = {buffer.get(), trelm::RenderBufferAccess::READ};
        list.barriers(trelm::RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
    });
    std::vector<uint8_t> texels(size);
    const void* mapped = buffer->map();
    if (mapped != nullptr) {
        std::memcpy(texels.data(), mapped, size);
        buffer->unmap();
    }
    return texels;
}

// A missing interface or device is not reported here: the pointers stay null and each test's SetUp
// fails on them.
void LavapipeTest::SetUpTestSuite() {
    Suite& objects = suite();
    objects.renderInterface = trelm::test::createValidatedInterface();
    if (!objects.renderInterface) {
        return;
    }
    objects.device = objects.renderInterface->createDevice("");
    if (objects.device) {
        objects.queue = objects.device->createCommandQueue(trelm::RenderCommandListType::DIRECT);
    }
}

// The queue goes before the device that made it, and the device before the interface. Messages are
// taken last so that those raised by the destruction itself are reported too, as no TearDown
// follows to collect them.
void LavapipeTest::TearDownTestSuite() {
    Suite& objects = suite();
    objects.queue.reset();
    objects.device.reset();
    trelm::test::destroyValidatedInterface(objects.renderInterface);
    for (const std::string& message : trelm::test::takeValidationMessages()) {
        ADD_FAILURE() << "Validation message during teardown: " << message;
    }
}

void LavapipeTest::SetUp() {
    // A failed ASSERT returns from SetUp and gtest then skips the test body, so the helpers can
    // dereference the device without a check.
    ASSERT_NE(suite().renderInterface, nullptr) << "the Vulkan interface with validation could not be made";
    ASSERT_NE(suite().device, nullptr) << "no Vulkan device";
    trelm::test::takeValidationMessages();
}

void LavapipeTest::TearDown() {
    // ADD_FAILURE does not end the function, so several messages give several failures.
    for (const std::string& message : trelm::test::takeValidationMessages()) {
        ADD_FAILURE() << "Validation message: " << message;
    }
}

trelm::RenderInterface* LavapipeTest::renderInterface() { return suite().renderInterface.get(); }

trelm::RenderDevice* LavapipeTest::device() { return suite().device.get(); }

trelm::RenderCommandQueue* LavapipeTest::queue() { return suite().queue.get(); }

void LavapipeTest::run(const std::function<void(trelm::RenderCommandList&)>& record) {
    submitAndWait(*device(), *queue(), record);
}

std::vector<uint8_t> LavapipeTest::readRenderTarget(trelm::RenderTexture& texture,
                                                    const trelm::RenderTextureDesc& desc) {
    // Qualified because the member of the same name hides the free function here.
    return Vexil::test::readRenderTarget(*device(), *queue(), texture, desc);
}

namespace {

// Null `data` needs the explicit clear, since fresh GPU memory has no defined contents. The caller
// must hold the result until the copy reading it has completed.
std::unique_ptr<trelm::RenderBuffer> createStagingBuffer(trelm::RenderDevice& device, const void* data, size_t size) {
    trelm::RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = trelm::RenderHeapType::UPLOAD;
    std::unique_ptr<trelm::RenderBuffer> staging = device.createBuffer(desc);
    void* mapped = staging->map();
    if (mapped != nullptr) {
        if (data != nullptr) {
            std::memcpy(mapped, data, size);
        } else {
            std::memset(mapped, 0, size);
        }
        staging->unmap();
    }
    return staging;
}

} // namespace

std::unique_ptr<trelm::RenderBuffer> LavapipeTest::uploadBuffer(const void* data, size_t size,
                                                                trelm::RenderBufferFlags flags) {
    const size_t allocated = size < 4 ? 4 : size;
    trelm::RenderBufferDesc desc;
    desc.size = allocated;
    desc.heapType = trelm::RenderHeapType::DEFAULT;
    desc.flags = flags;
    std::unique_ptr<trelm::RenderBuffer> buffer = device()->createBuffer(desc);
    // The whole rounded-up size is copied, so the data first goes into a zeroed vector: with
    // `size` 2, bytes 2 and 3 are zero and nothing is read past the end of `data`.
    std::vector<uint8_t> bytes(allocated, 0);
    if (data != nullptr) {
        std::memcpy(bytes.data(), data, size);
    }
    std::unique_ptr<trelm::RenderBuffer> staging = createStagingBuffer(*device(), bytes.data(), allocated);
    run([&](trelm::RenderCommandList& list) {
        const trelm::RenderBufferBarrier toCopy = {buffer.get(), trelm::RenderBufferAccess::WRITE};
        list.barriers(trelm::RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
        list.copyBufferRegion(trelm::RenderBufferReference(buffer.get()), trelm::RenderBufferReference(staging.get()),
                              allocated);
    });
    return buffer;
}

std::vector<uint8_t> LavapipeTest::readBuffer(trelm::RenderBuffer& buffer, size_t size) {
    trelm::RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = trelm::RenderHeapType::READBACK;
    std::unique_ptr<trelm::RenderBuffer> readback = device()->createBuffer(desc);
    // The source is made readable before the copy; the second barrier follows the copy because it
    // concerns the bytes just written.
    run([&](trelm::RenderCommandList& list) {
        const trelm::RenderBufferBarrier toCopy = {&buffer, trelm::RenderBufferAccess::READ};
        list.barriers(trelm::RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
        list.copyBufferRegion(trelm::RenderBufferReference(readback.get()), trelm::RenderBufferReference(&buffer),
                              size);
        const trelm::RenderBufferBarrier toRead = {readback.get(), trelm::RenderBufferAccess::READ};
        list.barriers(trelm::RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
    });
    std::vector<uint8_t> bytes(size);
    const void* mapped = readback->map();
    if (mapped != nullptr) {
        std::memcpy(bytes.data(), mapped, size);
        readback->unmap();
    }
    return bytes;
}

// `texels` must hold width x height x format size bytes, or be null for zeros, which
// createStagingBuffer supplies.
std::unique_ptr<trelm::RenderTexture> LavapipeTest::uploadTexture(const trelm::RenderTextureDesc& desc,
                                                                  const void* texels) {
    std::unique_ptr<trelm::RenderTexture> texture = device()->createTexture(desc);
    const size_t size = size_t(desc.width) * desc.height * trelm::RenderFormatSize(desc.format);
    std::unique_ptr<trelm::RenderBuffer> staging = createStagingBuffer(*device(), texels, size);
    run([&](trelm::RenderCommandList& list) {
        const trelm::RenderTextureBarrier toCopy = {texture.get(), trelm::RenderTextureLayout::COPY_DEST};
        list.barriers(trelm::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        list.copyTextureRegion(trelm::RenderTextureCopyLocation::Subresource(texture.get()),
                               trelm::RenderTextureCopyLocation::PlacedFootprint(staging.get(), desc.format, desc.width,
                                                                                 desc.height, 1, desc.width));
    });
    return texture;
}

} // namespace Vexil::test
