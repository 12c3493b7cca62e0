// The records the framebuffer operations share: the framebuffer tile hashed as its raw bytes, the
// operation records, and the pool of change textures on the recording device.
#include <gtest/gtest.h>

#include <xxh_x86dispatch.h>

#include <cstring>

#include "frame_recording_test.h"
#include "vexil/framebuffer_manager.h"
#include "vexil/texture_pool.h"

namespace Vexil::test {
namespace {

// The expected hash is taken with XXH3 over a 32-byte copy of the struct, so the check depends on
// the struct's exact layout as well as its values.
TEST(FramebufferOperationRecords, TilesHashAsTheirRawBytesWithZeroPadding) {
    FramebufferTile tile;
    tile.address = 0x100000;
    tile.siz = 2;
    tile.fmt = 0;
    tile.left = 1;
    tile.top = 2;
    tile.right = 30;
    tile.bottom = 40;
    tile.lineWidth = 29;
    tile.ditherMode = 3;
    uint8_t bytes[32];
    std::memcpy(bytes, &tile, sizeof(bytes));
    // Bytes 6 and 7 lie outside the fields set above. Since the hash covers them too, stray values
    // here would make equal tiles hash differently.
    EXPECT_EQ(bytes[6], 0);
    EXPECT_EQ(bytes[7], 0);
    EXPECT_EQ(hashTileDescriptor(tile), XXH3_64bits(bytes, sizeof(bytes)));
    FramebufferTile other = tile;
    // Only this field differs (3 against 2), so the hashes part only if it is covered by the hash.
    other.ditherMode = 2;
    EXPECT_NE(hashTileDescriptor(other), hashTileDescriptor(tile));

    const FramebufferOperation copy = FramebufferOperation::makeTileCopy(9, tile);
    EXPECT_EQ(copy.type, FramebufferOperationType::CreateTileCopy);
    EXPECT_EQ(copy.address, 0x100000u);
    EXPECT_EQ(copy.tileId, 9u);
    EXPECT_EQ(std::memcmp(&copy.tile, &tile, sizeof(tile)), 0);

    ReinterpretTileOperation fields;
    fields.sourceTileId = 1;
    fields.sourceSiz = 2;
    fields.destinationTileId = 2;
    fields.destinationSiz = 1;
    fields.destinationFmt = 2;
    fields.ulScaleS = 1;
    fields.texelShift[0] = 3;
    fields.texelMask[1] = 7;
    fields.tlutHash = 0xABCDEF;
    fields.tlutFormat = 1;
    const FramebufferOperation reinterpret = FramebufferOperation::makeReinterpret(fields);
    EXPECT_EQ(reinterpret.type, FramebufferOperationType::ReinterpretTile);
    EXPECT_EQ(reinterpret.reinterpret.destinationFmt, 2);
    EXPECT_EQ(reinterpret.reinterpret.texelShift[0], 3u);
    EXPECT_EQ(reinterpret.reinterpret.texelMask[1], 7u);
    EXPECT_EQ(reinterpret.reinterpret.tlutHash, 0xABCDEFu);
}

class TexturePoolTest : public FrameRecordingTest {};

TEST_F(TexturePoolTest, EntriesAreSizedInStepsOf32AndLentOnce) {
    TexturePool pool;
    // The references are compared by address after later get calls, so the pool must not move its
    // entries as it grows. 320 is already ten steps of 32, while 240 goes up to 256.
    TexturePoolEntry& first = pool.get(worker.get(), 0, 320, 240, false);
    EXPECT_EQ(first.width, 320u);
    EXPECT_EQ(first.height, 256u);
    EXPECT_TRUE(first.inUse);
    const std::vector<std::string> lines = takeLinesWith("createTexture");
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "createTexture texture#1 dimension=2 size=320x256x1 mips=1 layers=1 samples=1 format=20 flags=0xC",
                  "createTexture texture#2 dimension=2 size=320x256x1 mips=1 layers=1 samples=1 format=51 flags=0xC"}));
    // The first entry is still lent, so an equal request has to make a new one with the next id.
    TexturePoolEntry& second = pool.get(worker.get(), 0, 320, 240, false);
    EXPECT_NE(&second, &first);
    EXPECT_EQ(second.id, first.id + 1);

    pool.resetUse();
    // 300x250 rounds up to 320x256, the size of both free entries, and the earlier one is expected
    // back.
    EXPECT_EQ(&pool.get(worker.get(), 0, 300, 250, false), &first);
    // Depth entries are apart from colour ones and hold 32-bit floats.
    TexturePoolEntry& depth = pool.get(worker.get(), 1, 320, 240, false);
    // The second entry is free and of the right size here, so only the differing second argument
    // keeps it from being handed out.
    EXPECT_NE(&depth, &second);
    EXPECT_EQ(countWith(takeLinesWith("createTexture"), "format=34"), 1u);
}

TEST_F(TexturePoolTest, AReleasedEntryIsReusedBySize) {
    TexturePool pool;
    TexturePoolEntry& small = pool.get(worker.get(), 0, 33, 33, false);
    pool.release(small.id);
    EXPECT_FALSE(small.inUse);
    // 33 rounds up to 64, so the released entry fits this 64x64 request exactly.
    EXPECT_EQ(&pool.get(worker.get(), 0, 64, 64, false), &small);
    pool.release(12345); // never handed out
    // The entry was lent again just above; releasing an unknown id must leave that loan alone.
    EXPECT_TRUE(small.inUse);
    EXPECT_EQ(pool.entries.size(), 1u);
}

TEST_F(TexturePoolTest, TheSetsBindTheValueTextureTwiceAndTheMask) {
    TexturePool pool;
    TexturePoolEntry& entry = pool.get(worker.get(), 0, 8, 8, true);
    const std::string value = nameOf(entry.valueTexture.get());
    const std::string mask = nameOf(entry.maskTexture.get());
    const std::vector<std::string> lines = takeLinesWith("setTexture");
    // Two groups of three bindings: value, value and mask, once with layout 2 and once with layout
    // 1.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(countWith(lines, value + " layout=2"), 2u);
    EXPECT_EQ(countWith(lines, mask + " layout=2"), 1u);
    EXPECT_EQ(countWith(lines, value + " layout=1"), 2u);
    EXPECT_EQ(countWith(lines, mask + " layout=1"), 1u);
}

} // namespace
} // namespace Vexil::test
