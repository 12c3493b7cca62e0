// The workload's GPU half on the recording device: one draw buffer slot per array with a GPU copy,
// the upload requests of the draw buffers, ranges that grow and commit, the output buffers' sizes
// and the slot's construction in place.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <set>

#include "frame_recording_test.h"
#include "vexil/buffer_uploader.h"
#include "vexil/draw_buffers.h"
#include "watchdog.h"

namespace Vexil::test {
namespace {

TEST(DrawBufferSlots, EveryArrayWithAGPUCopyHasItsOwnSlotAndNoSlotIsLeftOver) {
    // Together the checks below prove a numbering without gaps: 27 distinct slots whose highest is
    // 26 must be exactly 0 to 26.
    std::set<uint32_t> slots;
    uint32_t copies = 0;
    for (uint32_t i = 0; i < RangedArrayCount; i++) {
        if (hasGPUCopy(DrawArray(i))) {
            copies++;
            slots.insert(drawBufferSlot(DrawArray(i)));
        }
    }
    EXPECT_EQ(copies, 27u);
    EXPECT_EQ(slots.size(), copies);
    EXPECT_EQ(*slots.rbegin(), copies - 1);
    // The workload's own array has to match the numbering, or a slot would index past its end or
    // leave an unused entry.
    EXPECT_EQ(Workload().drawBuffers.size(), copies);
    EXPECT_FALSE(hasGPUCopy(DrawArray::TextureTiles));
    EXPECT_FALSE(hasGPUCopy(DrawArray::LoadOperations));
}

class DrawBuffersTest : public FrameRecordingTest {
protected:
    // Queues the uploads and waits for them, so a test can inspect the buffers afterwards. Each
    // call makes its own DrawBuffers; capacities, ranges and buffers live in the workload and
    // carry over from one call to the next.
    void upload(Workload& workload) {
        DrawBuffers(workload).upload(worker.get(), uploader);
        test_support::Watchdog watchdog("waiting for the buffer uploader");
        uploader.wait();
    }

    // The uploader's constructor takes this counter, so it is declared first; destruction runs in
    // reverse and ends the uploader before it.
    BufferGenerationCounter generations;
    BufferUploader uploader{&device, generations};
};

TEST_F(DrawBuffersTest, UploadsAskForTheArraysFlagsAndViews) {
    auto workload = std::make_unique<Workload>();
    workload->reset();
    upload(*workload);
    // Expected flags and typed views by array. Colors has two views of the same bytes, unsigned
    // and then signed; an empty list means that no view is made.
    const struct {
        DrawArray array;
        trelm::RenderBufferFlags flags;
        std::vector<trelm::RenderFormat> formats;
    } expected[] = {
        {DrawArray::Positions, 0x10, {trelm::R32_FLOAT}},
        {DrawArray::Velocities, 0x10, {trelm::R32_FLOAT}},
        {DrawArray::Colors, 0x14, {trelm::R8_UINT, trelm::R8_SINT}},
        {DrawArray::WorldIndices, 0x14, {trelm::R16_UINT}},
        {DrawArray::LightCounts, 0x14, {trelm::R8_UINT}},
        {DrawArray::FaceIndices, 0x6, {}},
        {DrawArray::ModifyPositions, 0x10, {trelm::R32_UINT}},
        {DrawArray::RDPParams, 0x4, {}},
        {DrawArray::RSPLookAts, 0x4, {}},
        {DrawArray::RDPColors, 0x1, {}},
    };
    const std::vector<std::string> lines = takeLines();
    for (const auto& e : expected) {
        SCOPED_TRACE(uint32_t(e.array));
        const DrawBufferSlot& slot = workload->drawBuffers[drawBufferSlot(e.array)];
        ASSERT_NE(slot.gpuBuffer, nullptr);
        EXPECT_EQ(slot.capacity, 256u); // empty arrays still get their buffers
        const std::string gpu = nameOf(slot.gpuBuffer.get());
        EXPECT_EQ(countWith(lines, "createBuffer " + gpu + " size=256 heap=1 flags=0x" + fmt::format("{:X}", e.flags)),
                  1u);
        ASSERT_EQ(slot.formattedViews.size(), e.formats.size());
        std::vector<std::string> views;
        for (const std::string& line : lines) {
            // The prefix includes the space after the buffer's name, so a name that merely begins
            // with the same characters does not match.
            if (line.rfind(gpu + " createBufferFormattedView ", 0) == 0) {
                // Keeps only the part from the format on, which leaves the comparison free of
                // whatever stands before it, while the order of the views still counts.
                views.push_back(line.substr(line.find(" format=")));
            }
        }
        std::vector<std::string> expectedViews;
        for (trelm::RenderFormat format : e.formats) {
            expectedViews.push_back(" format=" + std::to_string(uint32_t(format)));
        }
        EXPECT_EQ(views, expectedViews);
    }
    uint32_t withBuffers = 0;
    for (const DrawBufferSlot& slot : workload->drawBuffers) {
        withBuffers += slot.gpuBuffer != nullptr ? 1 : 0;
    }
    // 27 slots less the four listed below.
    EXPECT_EQ(withBuffers, 23u); // the other four are uploaded by their own code
    for (DrawArray array :
         {DrawArray::Materials, DrawArray::ViewProjTransforms, DrawArray::WorldTransforms, DrawArray::GPUTiles}) {
        EXPECT_EQ(workload->drawBuffers[drawBufferSlot(array)].gpuBuffer, nullptr);
    }
}

TEST_F(DrawBuffersTest, RangesGrowIncrementallyAndEmptyRangesNeverRemake) {
    auto workload = std::make_unique<Workload>();
    workload->reset();
    DrawBuffers buffers(*workload);
    // Uploading the empty arrays creates the buffers at 256 bytes, the starting point for the
    // growth checks.
    upload(*workload);
    DrawBufferSlot& positions = workload->drawBuffers[drawBufferSlot(DrawArray::Positions)];
    trelm::RenderBuffer* first = positions.gpuBuffer.get();

    workload->srcPos.assign(1000, 1.0f);
    // Recording moves the end of each range to the current size of its array; committing later
    // moves the start up to the end. An upload copies what lies between them.
    buffers.recordCounts();
    EXPECT_EQ(workload->drawRanges[uint32_t(DrawArray::Positions)].end, 1000u);
    EXPECT_EQ(workload->drawRanges[uint32_t(DrawArray::RSPViewports)].end, 1u); // the reset's default viewport
    EXPECT_EQ(workload->drawRanges[uint32_t(DrawArray::LoadOperations)].end, 0u);
    // Committing before the upload empties the range on purpose, so the upload has nothing to do
    // even though the array has outgrown its buffer.
    buffers.commitRanges();
    upload(*workload);
    EXPECT_EQ(positions.gpuBuffer.get(), first); // 4000 bytes recorded, but nothing to copy
    EXPECT_EQ(positions.capacity, 256u);

    // The range is now 1000 to 1001, no longer empty, so the buffer must grow. The size needed is
    // that of the whole array, 1001 floats, not of the one new element.
    workload->srcPos.push_back(2.0f);
    buffers.recordCounts();
    upload(*workload);
    EXPECT_NE(positions.gpuBuffer.get(), first);
    // 1.5 x 4004 is 6006, and the next multiple of 256 is 24 x 256 = 6144.
    EXPECT_EQ(positions.capacity, 6144u); // 1.5 x 4004 rounded up to 256
    buffers.commitRanges();
    for (const DrawRange& range : workload->drawRanges) {
        EXPECT_EQ(range.start, range.end);
    }
}

TEST_F(DrawBuffersTest, OutputBuffersFollowTheVertexCount) {
    auto workload = std::make_unique<Workload>();
    workload->reset();
    workload->srcWorldIndices.assign(100, 0);
    workload->secondIndexCount = 10;
    DrawBuffers buffers(*workload);
    buffers.ensureCapacity(&device);
    // 100 vertices at 16 bytes need 1600; with half as much again that is 2400, rounded up to
    // 2560. Texture coordinates take 8 bytes: 800, 1200, then 1280. The last buffer stays at the
    // smallest size.
    const uint64_t capacities[OutputBufferCount] = {2560, 1280, 2560, 2560, 2560, 2560, 256};
    const uint32_t flags[OutputBufferCount] = {0x205, 0x205, 0x205, 0x204, 0x204, 0x204, 0x206};
    const std::vector<std::string> lines = takeLines();
    for (uint32_t i = 0; i < OutputBufferCount; i++) {
        SCOPED_TRACE(i);
        const OutputBuffer& output = workload->outputBuffers[i];
        EXPECT_EQ(output.capacity, capacities[i]);
        EXPECT_EQ(countWith(lines, "createBuffer " + nameOf(output.buffer.get()) +
                                       " size=" + std::to_string(capacities[i]) + " heap=1 flags=0x" +
                                       fmt::format("{:X}", flags[i])),
                  1u);
    }

    // Serves as a mark: the value survives while a buffer is kept and returns to 0 when it is made
    // anew.
    workload->outputBuffers[0].writtenBytes = 64;
    workload->outputBuffers[1].writtenBytes = 64;
    workload->srcWorldIndices.assign(150, 0); // positions need 2400 bytes, texture coordinates 1200
    buffers.ensureCapacity(&device);
    EXPECT_EQ(workload->outputBuffers[0].capacity, 2560u);
    EXPECT_EQ(workload->outputBuffers[0].writtenBytes, 64u);
    EXPECT_EQ(workload->outputBuffers[1].capacity, 1280u);
    // Now 200 x 16 = 3200 bytes exceed 2560, so the buffer is remade with 1.5 x 3200 = 4800,
    // rounded up to 4864.
    workload->srcWorldIndices.assign(200, 0);
    buffers.ensureCapacity(&device);
    EXPECT_EQ(workload->outputBuffers[0].capacity, 4864u);
    EXPECT_EQ(workload->outputBuffers[0].writtenBytes, 0u);
}

TEST_F(DrawBuffersTest, RayTracingAddsAccelerationStructureInput) {
    // Set before any buffer exists, because the flags are passed when a buffer is created.
    device.capabilities.raytracing = true;
    auto workload = std::make_unique<Workload>();
    workload->reset();
    workload->srcWorldIndices.assign(4, 0);
    DrawBuffers buffers(*workload);
    buffers.ensureCapacity(&device);
    upload(*workload);
    const std::vector<std::string> lines = takeLines();
    // Compared with the tests above, both buffers gain 0x40: 0x204 becomes 0x244 here, and 0x6
    // becomes 0x46 for the face indices.
    EXPECT_EQ(countWith(lines, nameOf(workload->outputBuffers[3].buffer.get()) + " size=256 heap=1 flags=0x244"), 1u);
    EXPECT_EQ(countWith(lines, nameOf(workload->drawBuffers[drawBufferSlot(DrawArray::FaceIndices)].gpuBuffer.get()) +
                                   " size=256 heap=1 flags=0x46"),
              1u);
}

TEST(WorkloadSlots, SlotsAreConstructedEmptyInPlace) {
    // Raw memory with the size and alignment of a Workload, so one can be constructed in it
    // without a further allocation for the object itself.
    struct alignas(Workload) Storage {
        unsigned char bytes[sizeof(Workload)];
    };
    auto storage = std::make_unique<Storage>();
    // make_unique zeroes the storage, which could hide a member that is never initialised. The
    // fill makes such a member show up as a wrong value below.
    std::memset(storage->bytes, 0xCD, sizeof(storage->bytes));
    Workload* slot = WorkloadSlot::init(storage.get());
    EXPECT_EQ(static_cast<void*>(slot), static_cast<void*>(storage.get()));
    EXPECT_EQ(slot->ditherNoiseStrength, 1.0f);
    EXPECT_EQ(slot->secondIndexCount, 0u);
    EXPECT_EQ(slot->fbPairs.count, 0u);
    EXPECT_TRUE(slot->srcPos.empty());
    EXPECT_EQ(slot->viRectangle[0], 0);
    // Gives the slot heap memory of its own, so that destroying it has something to release. The
    // storage itself still belongs to the unique_ptr.
    slot->srcPos.assign(100, 1.0f);
    WorkloadSlot::destroy(slot);
}

} // namespace
} // namespace Vexil::test
