// RAM images and readbacks on the CPU side: the byte swaps between game memory and the console's
// byte order (checked against the rdram layout's own byte rules), the folding of the staging list,
// the RAM buffer's lookups, and readbacks written into game memory or a mirror of it, merged at the
// words rows share and never past the committed range.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "frame_recording_test.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "vexil/framebuffer.h"
#include "vexil/ram_buffer.h"

namespace Vexil::test {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(RAMImages, WordBytesSwapIntoTheConsoleOrderAndBack) {
    const struct {
        const char* name;
        Bytes source;
        Bytes expected; // the destination starts as 0xEE bytes
    } cases[] = {
        {"one word", {0x11, 0x22, 0x33, 0x44}, {0x44, 0x33, 0x22, 0x11}},
        {"two words", {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
        {"a partial last word is left", {1, 2, 3, 4, 5, 6}, {4, 3, 2, 1, 0xEE, 0xEE}},
        {"under one word copies nothing", {1, 2, 3}, {0xEE, 0xEE, 0xEE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes destination(c.source.size(), 0xEE);
        swapWordBytes(destination.data(), c.source.data(), c.source.size());
        EXPECT_EQ(destination, c.expected);
        if (c.source.size() % 4 == 0) {
            Bytes back(c.source.size());
            swapWordBytes(back.data(), destination.data(), destination.size());
            EXPECT_EQ(back, c.source);
        }
    }
}

TEST(RAMImages, AnImageOfGameMemoryHoldsItsConsoleBytes) {
    uint8_t* rdram = tavric::allocate_rdram();
    ASSERT_NE(rdram, nullptr);
    constexpr uint32_t Address = 0x2000;
    for (uint32_t i = 0; i < 64; i += 4) {
        tavric::rdram::write_u32(rdram, tavric::rdram::base_address + Address + i, 0x01020304u * (i + 1));
    }
    Bytes image(64);
    swapWordBytes(image.data(), rdram + Address, image.size());
    Bytes console(64);
    ASSERT_TRUE(
        tavric::rdram::copy_from_rdram(console.data(), rdram, tavric::rdram::base_address + Address, console.size()));
    EXPECT_EQ(image, console);
    tavric::free_rdram(rdram);
}

TEST(RAMImages, CompactionKeepsTheNewestImageFirst) {
    // Entries are told apart by their capacity, which is their position before compaction.
    const struct {
        const char* name;
        uint32_t allocated;
        uint32_t inUse;
        uint64_t firstAfter; // capacity of entry 0 afterwards
        uint32_t inUseAfter;
    } cases[] = {
        {"every entry in use", 3, 3, 2, 1},
        {"fewer in use than allocated", 5, 2, 1, 1},
        {"one in use", 2, 1, 0, 1},
        {"none in use", 2, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FramebufferChangeEngine engine;
        engine.stagingEntries.resize(c.allocated);
        for (uint32_t i = 0; i < c.allocated; i++) {
            engine.stagingEntries[i].capacity = i;
        }
        engine.stagingInUse = c.inUse;
        engine.readbacksQueued = 3;
        engine.readbacksRead = 3;
        engine.readbacksFinished = 3;
        engine.compact();
        EXPECT_EQ(engine.stagingEntries[0].capacity, c.firstAfter);
        EXPECT_EQ(engine.stagingInUse, c.inUseAfter);
        EXPECT_EQ(engine.stagingEntries.size(), c.allocated);
        EXPECT_EQ(engine.readbacksQueued, 0u);
        EXPECT_EQ(engine.readbacksRead, 0u);
        EXPECT_EQ(engine.readbacksFinished, 0u);
    }
}

TEST(RAMImages, TheRAMBufferFindsTheLatestRangeOfAPairOrEarlier) {
    RAMBuffer buffer;
    const uint8_t first[4] = {1, 2, 3, 4};
    const uint8_t second[4] = {5, 6, 7, 8};
    buffer.append(1, 0x1000, first, 4);
    buffer.append(3, 0x1000, second, 4);
    buffer.append(2, 0x2000, first, 4);
    EXPECT_EQ(buffer.find(0, 0x1000), nullptr);
    ASSERT_NE(buffer.find(2, 0x1000), nullptr);
    EXPECT_EQ(buffer.bytesOf(*buffer.find(2, 0x1000))[0], 1);
    ASSERT_NE(buffer.find(7, 0x1000), nullptr);
    EXPECT_EQ(buffer.bytesOf(*buffer.find(7, 0x1000))[0], 5);
    EXPECT_EQ(buffer.find(7, 0x3000), nullptr);
}

TEST(RAMImages, TheDominantDitherModeIsTheFirstLargest) {
    Framebuffer framebuffer;
    EXPECT_EQ(framebuffer.dominantDitherMode(), 0u);
    const uint32_t counts[4] = {1, 4, 4, 2};
    framebuffer.addModified(counts);
    EXPECT_EQ(framebuffer.dominantDitherMode(), 1u);
    framebuffer.addModified({0, 0, 1, 0});
    EXPECT_EQ(framebuffer.dominantDitherMode(), 2u);
}

class ReadbackTest : public FrameRecordingTest {
protected:
    // Queues a readback holding `bytes` (console order) from row 0 on, as a finished write-back
    // leaves it.
    void queueReadback(Framebuffer& framebuffer, const Bytes& bytes) {
        FramebufferReadbackEntry& entry = framebuffer.changes.readbackEntries.emplace_back();
        trelm::RenderBufferDesc desc;
        desc.size = bytes.size();
        desc.heapType = trelm::RenderHeapType::READBACK;
        entry.readbackBuffer = device.createBuffer(desc);
        entry.capacity = bytes.size();
        recording(entry.readbackBuffer.get()).memory = bytes;
        framebuffer.changes.readbacksQueued++;
    }
};

TEST_F(ReadbackTest, RowsThatShareAWordMergeAndTheBytesAroundThemStay) {
    // 16-bit pixels, 3 per row: rows are 6 bytes, so row 0 and row 1 share the word at 0x1004.
    Framebuffer framebuffer;
    framebuffer.address = 0x1000;
    framebuffer.siz = 2;
    framebuffer.width = 3;
    Bytes frame(18);
    std::iota(frame.begin(), frame.end(), uint8_t(0x40));
    queueReadback(framebuffer, frame);
    queueReadback(framebuffer, frame);

    // A mirror of game memory from 0x0FF8 to 0x1018, every byte 0xEE.
    std::vector<uint32_t> words(8, 0xEEEEEEEEu);
    const GameMemoryView view{reinterpret_cast<uint8_t*>(words.data()), 0x0FF8, words.size() * 4};
    framebuffer.writeRAMRows(view, 3, 0, 1);
    framebuffer.writeRAMRows(view, 3, 1, 3);
    EXPECT_FALSE(framebuffer.changes.readbackPending());

    const auto consoleByte = [&](uint32_t address) {
        return reinterpret_cast<const uint8_t*>(words.data())[(address - 0x0FF8) ^ 3];
    };
    for (uint32_t address = 0x0FF8; address < 0x1018; address++) {
        const bool inFrame = address >= 0x1000 && address < 0x1012;
        EXPECT_EQ(consoleByte(address), inFrame ? frame[address - 0x1000] : 0xEE) << std::hex << address;
    }
}

TEST_F(ReadbackTest, AReadbackIsWrittenOnlyInsideTheCommittedRange) {
    uint8_t* rdram = tavric::allocate_rdram();
    ASSERT_NE(rdram, nullptr);
    // 32-bit pixels, 4 rows of 2 from 8 bytes before the end: three rows lie beyond it, and the
    // reservation past the committed range faults on any write.
    const uint32_t address = uint32_t(tavric::rdram::committed_size - 8);
    Framebuffer framebuffer;
    framebuffer.address = address;
    framebuffer.siz = 3;
    framebuffer.width = 2;
    Bytes frame(32);
    std::iota(frame.begin(), frame.end(), uint8_t(1));
    queueReadback(framebuffer, frame);
    framebuffer.writeRAMRows(GameMemoryView::of(rdram), 2, 0, 4);
    for (uint32_t i = 0; i < 8; i++) {
        EXPECT_EQ(tavric::rdram::read_u8(rdram, tavric::rdram::base_address + address + i), frame[i]);
    }
    EXPECT_FALSE(framebuffer.changes.readbackPending());
    tavric::free_rdram(rdram);
}

TEST_F(ReadbackTest, AFramebufferAtAnAddressBeyondGameMemoryWritesNothing) {
    uint8_t* rdram = tavric::allocate_rdram();
    ASSERT_NE(rdram, nullptr);
    Framebuffer framebuffer;
    framebuffer.address = 0xFFFFFF00u;
    framebuffer.siz = 2;
    framebuffer.width = 320;
    queueReadback(framebuffer, Bytes(640 * 2, 0x55));
    framebuffer.writeRAMRows(GameMemoryView::of(rdram), 320, 0, 2);
    EXPECT_FALSE(framebuffer.changes.readbackPending());
    tavric::free_rdram(rdram);
}

} // namespace
} // namespace Vexil::test
