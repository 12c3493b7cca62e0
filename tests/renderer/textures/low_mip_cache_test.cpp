// The low-mip cache on the recording device: record layout, copies and map entries, paths already
// cached, and damaged files, each rejected with nothing created, recorded or kept.
#include <gtest/gtest.h>

#include "low_mip_fixtures.h"
#include "recording_device.h"
#include "vexil/low_mip_cache.h"

namespace Vexil::test {
namespace {

// A BC1 block covers 4 x 4 texels in 8 bytes, so a 64-texel row takes 16 * 8 = 128 bytes, stored
// at a pitch of 256. Mip 0 has 8 block rows, 2048 bytes; mip 1 is 32 x 16 with 4 block rows, 1024
// bytes.
LowMipRecordFields bc1Record(const std::string& path) {
    LowMipRecordFields fields;
    fields.width = 64;
    fields.height = 32;
    fields.dxgiFormat = 71;
    fields.mipSizes = {2048, 1024};
    fields.rowPitches = {256, 256};
    fields.path = path;
    return fields;
}

class LowMipCacheTest : public RecordingCopyListTest {
protected:
    // Members are destroyed only after TearDown, so without the clear the map's textures would
    // still be alive while the base class tears down.
    void TearDown() override {
        textures.clear();
        RecordingCopyListTest::TearDown();
    }

    // Calls within one test share the map and the byte total, so a second load sees what the first
    // one left.
    bool load(const Bytes& file) {
        return loadLowMipCache(&device, list.get(), file.data(), file.size(), uploadBuffer, textures, totalBytes);
    }

    std::unique_ptr<trelm::RenderBuffer> uploadBuffer;
    LowMipTextureMap textures;
    // Starts above zero so that a loader that overwrote the total instead of adding to it would be
    // noticed.
    uint64_t totalBytes = 100;
};

TEST_F(LowMipCacheTest, RecordsLieAsTheFormatSaysAndBecomeTextures) {
    Bytes file;
    // The header takes 28 bytes and the two arrays 2 * 2 * 4 = 16, so the path lies at 44 to 53.
    // Padding runs to 511, mip 0 from 512 to 2559 and mip 1 from 2560 to 3583.
    appendLowMipRecord(file, bc1Record("tex/ab.png"), 0x10);
    ASSERT_EQ(file.size(), 3584u);
    EXPECT_EQ(Bytes(file.begin() + 44, file.begin() + 54), Bytes({'t', 'e', 'x', '/', 'a', 'b', '.', 'p', 'n', 'g'}));
    EXPECT_EQ(file[511], 0xEE);
    EXPECT_EQ(file[512], 0x10);
    EXPECT_EQ(file[2559], 0x10);
    EXPECT_EQ(file[2560], 0x11);
    // This record starts at 3584 and its path ends at 3629, so its mip goes to 4096. Version 0 is
    // accepted, and the backslash in the path becomes a slash in the map key.
    LowMipRecordFields second = rgbaRecord("sub\\x.png", 0);
    appendLowMipRecord(file, second, 0x20);
    ASSERT_EQ(file.size(), 4096u + 1024u);

    ASSERT_TRUE(load(file));
    // The file is uploaded whole, so the copy offsets are file offsets. The row length is in
    // texels: a pitch of 256 is 32 BC1 blocks or 128 texels, and 64 texels at 4 bytes each. One
    // barrier for both textures comes before the first copy.
    EXPECT_EQ(
        device.log.lines(),
        (std::vector<std::string>{
            "createBuffer buffer#1 size=5120 heap=2 flags=0x0 committed=0",
            "buffer#1 map 0",
            "buffer#1 unmap 0",
            "createTexture texture#1 dimension=2 size=64x32x1 mips=2 layers=1 samples=1 format=55 flags=0x0",
            "createTexture texture#2 dimension=2 size=4x4x1 mips=1 layers=1 samples=1 format=20 flags=0x0",
            "list#1 barriers stages=0x4 buffers=[] textures=[texture#1:7 texture#2:7]",
            "list#1 copyTextureRegion texture#1 mip=0 layer=0 at 0,0,0 from buffer#1+512 format=55 size=64x32x1 "
            "row=128",
            "list#1 copyTextureRegion texture#1 mip=1 layer=0 at 0,0,0 from buffer#1+2560 format=55 size=32x16x1 "
            "row=128",
            "list#1 copyTextureRegion texture#2 mip=0 layer=0 at 0,0,0 from buffer#1+4096 format=20 size=4x4x1 row=64",
        }));
    EXPECT_EQ(dynamic_cast<const RecordingBuffer&>(*uploadBuffer).memory, file);
    ASSERT_EQ(textures.size(), 2u);
    const LowMipTexture& bc1 = textures.at("tex/ab.png");
    // The log above has a barrier before the copies and none after them, and the entry's flag
    // stays false.
    EXPECT_FALSE(bc1.transitioned);
    EXPECT_EQ(bc1.texture->format, trelm::BC1_UNORM);
    EXPECT_EQ(bc1.texture->width, 64u);
    EXPECT_EQ(bc1.texture->height, 32u);
    EXPECT_EQ(bc1.texture->mipmaps, 2u);
    // The sum of the record's mip sizes, 2048 + 1024, with neither header nor padding counted.
    EXPECT_EQ(bc1.texture->memorySize, 3072u);
    EXPECT_EQ(textures.at("sub/x.png").texture->memorySize, 1024u);
    EXPECT_EQ(totalBytes, 100u + 3072u + 1024u);
}

TEST_F(LowMipCacheTest, PathsAlreadyCachedAreSkippedAndTheLaterRecordOfAFileWins) {
    Bytes earlier;
    appendLowMipRecord(earlier, rgbaRecord("a/b.png"), 1);
    ASSERT_TRUE(load(earlier));
    // The address is kept to prove that the second load leaves this very texture in place instead
    // of making an equal one.
    const Texture* kept = textures.at("a/b.png").texture.get();
    device.log.takeLines();

    Bytes later;
    appendLowMipRecord(later, rgbaRecord("a/b.png"), 2); // the map has it: skipped
    appendLowMipRecord(later, rgbaRecord("c.png"), 3);
    appendLowMipRecord(later, bc1Record("c.png"), 4); // twice in one file: this one
    ASSERT_TRUE(load(later));
    EXPECT_EQ(textures.at("a/b.png").texture.get(), kept);
    EXPECT_EQ(textures.at("c.png").texture->format, trelm::BC1_UNORM);
    EXPECT_EQ(device.log.linesStartingWith("createTexture").size(), 1u);
    // The records start at 0, 1536 and 3072. The third one's path ends at 3121, so its mips lie at
    // 3584 and 5632. The first c.png record is neither created nor copied.
    EXPECT_EQ(device.log.linesStartingWith("list#1 copyTextureRegion"),
              (std::vector<std::string>{
                  "list#1 copyTextureRegion texture#2 mip=0 layer=0 at 0,0,0 from buffer#2+3584 format=55 size=64x32x1 "
                  "row=128",
                  "list#1 copyTextureRegion texture#2 mip=1 layer=0 at 0,0,0 from buffer#2+5632 format=55 size=32x16x1 "
                  "row=128",
              }));
    // The skipped record and the overridden one add nothing to the total.
    EXPECT_EQ(totalBytes, 100u + 1024u + 3072u);

    // An empty file needs nothing.
    device.log.takeLines();
    EXPECT_TRUE(load({}));
    EXPECT_TRUE(device.log.lines().empty());
}

// Each damaged file opens with an intact record, so a loader that created textures before checking
// the whole file would leave first.png behind.
TEST_F(LowMipCacheTest, DamagedFilesAreRejectedWholeWithNothingKept) {
    Bytes good;
    appendLowMipRecord(good, rgbaRecord("first.png"), 1);
    struct Case {
        const char* name;
        Bytes file;
    };
    std::vector<Case> cases;
    auto withSecond = [&](const char* name, const LowMipRecordFields& fields) {
        Bytes file = good;
        appendLowMipRecord(file, fields, 2);
        cases.push_back({name, file});
    };
    Bytes damagedMagic = good;
    appendLowMipRecord(damagedMagic, rgbaRecord("second.png"), 2);
    damagedMagic[good.size() + 1] = 'X';
    cases.push_back({"second record's magic", damagedMagic});
    withSecond("version 4", rgbaRecord("second.png", 4));
    Bytes complete = good;
    appendLowMipRecord(complete, bc1Record("second.png"), 2);
    // Measured from the second record, the cuts fall in the header, the size arrays, the path and
    // mip 0, and one byte before the end at 3584.
    for (size_t cut : {size_t(10), size_t(30), size_t(50), size_t(600), size_t(3583)}) {
        cases.push_back({"record cut short", Bytes(complete.begin(), complete.begin() + good.size() + cut)});
    }
    LowMipRecordFields manyMips = rgbaRecord("second.png");
    // Only the header's count is false; the arrays still hold one mip.
    manyMips.mipCountOverride = 0xFFFFFFFF;
    withSecond("mip count 0xFFFFFFFF", manyMips);
    LowMipRecordFields oddPitch = rgbaRecord("second.png");
    // A 4-texel row needs 16 bytes and four rows of 100 fit in 1024, so the pitch value itself is
    // what gets refused.
    oddPitch.rowPitches = {100};
    withSecond("pitch of 100", oddPitch);
    LowMipRecordFields noFormat = rgbaRecord("second.png");
    noFormat.dxgiFormat = 88;
    withSecond("format without a render format", noFormat);
    LowMipRecordFields integer = rgbaRecord("second.png");
    integer.dxgiFormat = 30; // R8G8B8A8_UINT: the shaders sample floats
    withSecond("integer format", integer);
    LowMipRecordFields narrowRows = rgbaRecord("second.png");
    // A row takes 128 * 4 = 512 bytes but the pitch stays 256. The mip is given 512 bytes so that
    // its size is not the cause.
    narrowRows.width = 128;
    narrowRows.height = 1;
    narrowRows.mipSizes = {512};
    withSecond("rows narrower than the width", narrowRows);
    LowMipRecordFields shortMip = bc1Record("second.png");
    shortMip.mipSizes = {2048, 512}; // 4 block rows need 1024 bytes, and the file ends after 512
    withSecond("mip shorter than its rows", shortMip);
    LowMipRecordFields noMips = rgbaRecord("second.png");
    noMips.mipSizes = {};
    noMips.rowPitches = {};
    withSecond("no mips", noMips);
    LowMipRecordFields tooManyMips = rgbaRecord("second.png");
    // A 4 x 4 image halves to 2 x 2 and 1 x 1, so three mips are the limit.
    tooManyMips.mipSizes = {1024, 256, 256, 256};
    tooManyMips.rowPitches = {256, 256, 256, 256};
    withSecond("more mips than the size allows", tooManyMips);
    LowMipRecordFields empty = rgbaRecord("second.png");
    empty.width = 0;
    withSecond("width 0", empty);
    LowMipRecordFields wide = rgbaRecord("second.png");
    wide.width = 16385; // one texel past the recording device's largest texture
    wide.height = 1;
    // 16385 * 4 = 65540 bytes, rounded up to the next multiple of 256, gives 65792; pitch and size
    // are valid and only the width is too large.
    wide.mipSizes = {65792};
    wide.rowPitches = {65792};
    withSecond("wider than the device's textures", wide);

    // Nothing is reset between cases, so whatever a rejected file left would fail here. The load
    // after the loop shows that the shared first record is sound.
    for (const Case& c : cases) {
        EXPECT_FALSE(load(c.file)) << c.name;
        EXPECT_TRUE(textures.empty()) << c.name;
        EXPECT_EQ(totalBytes, 100u) << c.name;
        EXPECT_TRUE(device.log.takeLines().empty()) << c.name;
    }
    EXPECT_TRUE(load(good));
}

} // namespace
} // namespace Vexil::test
