// Uploads through a buffer uploader on the software Vulkan driver with validation: what arrives
// in the GPU buffer is read back and compared.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "vexil/buffer_uploader.h"
#include "vexil/render_worker.h"
#include "vulkan_test_harness.h"

namespace {

using test_support::Watchdog;
using trelm::test::VulkanTest;

// Sends real data through a buffer uploader and compares the GPU buffer's bytes with the source
// array. One helper runs a whole batch: submit, wait, then barriers, copies and barriers recorded
// in one execution of the worker's list. The other copies the GPU buffer into mappable memory in
// an execution of its own. Both rely on the execution finishing its work when it leaves scope.
class BufferUploaderGpuTest : public VulkanTest {
protected:
    // Copies the whole GPU buffer into a readback buffer on `worker` and returns its bytes.
    std::vector<uint8_t> readBack(Vexil::RenderWorker& worker, trelm::RenderBuffer* gpuBuffer, uint64_t size) {
        trelm::RenderBufferDesc desc;
        desc.size = size;
        desc.heapType = trelm::RenderHeapType::READBACK;
        std::unique_ptr<trelm::RenderBuffer> readback = device()->createBuffer(desc);
        {
            // Declared before the execution and so destroyed after it, the watchdog also covers
            // the submit and wait at the execution's end.
            Watchdog watchdog("reading a buffer back");
            Vexil::RenderWorkerExecution execution(&worker);
            const trelm::RenderBufferBarrier toCopy = {readback.get(), trelm::RenderBufferAccess::WRITE};
            worker.commandList->barriers(trelm::RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
            worker.commandList->copyBufferRegion({readback.get(), 0}, {gpuBuffer, 0}, size);
            const trelm::RenderBufferBarrier toRead = {readback.get(), trelm::RenderBufferAccess::READ};
            worker.commandList->barriers(trelm::RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
        }
        // The bytes start as zeros, so a map that returns null shows up as a mismatch in the
        // caller instead of a crash.
        std::vector<uint8_t> bytes(size);
        const void* mapped = readback->map();
        if (mapped != nullptr) {
            std::memcpy(bytes.data(), mapped, size);
            readback->unmap();
        }
        return bytes;
    }

    void upload(Vexil::BufferUploader& uploader, Vexil::RenderWorker& worker,
                const std::vector<Vexil::BufferUploader::Upload>& uploads) {
        Watchdog watchdog("an upload batch");
        uploader.submit(&worker, uploads);
        uploader.wait();
        Vexil::RenderWorkerExecution execution(&worker);
        uploader.barriersBeforeCopy(&worker);
        uploader.copyRanges(&worker);
        uploader.barriersAfterCopy(&worker);
    }
};

TEST_F(BufferUploaderGpuTest, OneMebibyteArrivesWhole) {
    Vexil::RenderWorker worker(device(), "Workload Graphics", trelm::RenderCommandListType::DIRECT);
    ASSERT_TRUE(worker.valid());
    Vexil::BufferGenerationCounter generations;
    Vexil::BufferUploader uploader(device(), generations);

    // Ranges count elements, not bytes: 1 MiB at a stride of 16 is 65536 elements.
    constexpr uint64_t count = (1 << 20) / 16;
    std::vector<uint8_t> data(count * 16);
    // The fixed seed gives the same bytes on each run, so a mismatch can be reproduced.
    std::mt19937 random(26);
    for (uint8_t& byte : data) {
        byte = static_cast<uint8_t>(random());
    }
    Vexil::BufferPair pair;
    Vexil::BufferUploader::Upload request;
    request.data = data.data();
    request.begin = 0;
    request.end = count;
    request.stride = 16;
    request.bufferFlags = trelm::RenderBufferFlag::STORAGE | trelm::RenderBufferFlag::FORMATTED;
    request.formats = {trelm::R32G32B32A32_UINT};
    request.target = &pair;
    upload(uploader, worker, {request});
    ASSERT_TRUE(uploader.valid());
    EXPECT_EQ(pair.formattedViews.size(), 1u);
    EXPECT_EQ(readBack(worker, pair.gpuBuffer.get(), data.size()), data);

    // A later batch copies a middle range only; the rest of the buffer keeps the first upload.
    for (uint64_t i = 1000 * 16; i < 2000 * 16; i++) {
        // XOR with a nonzero value changes each byte from 16000 up to 32000, so a skipped copy
        // cannot go unnoticed.
        data[i] ^= 0x5A;
    }
    // The request still points at the same array and pair; only the element range is narrowed.
    request.begin = 1000;
    request.end = 2000;
    upload(uploader, worker, {request});
    EXPECT_EQ(readBack(worker, pair.gpuBuffer.get(), data.size()), data);
}

} // namespace
