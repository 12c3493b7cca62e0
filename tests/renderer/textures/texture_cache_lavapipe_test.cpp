// The texture cache on the software Vulkan driver with the validation layer: a queued RGBA16 TMEM
// upload goes through the copy queue, the semaphore and the decode pass, and reads back as the CPU
// texel reference decodes it; PNG replacements from a folder pack, loaded on the upload thread or
// streamed by a worker on its own copy queue, take the texture's slot and read back as the image.
#include <gtest/gtest.h>

#include <random>

#include "image_fixtures.h"
#include "lavapipe_test.h"
#include "temp_folder.h"
#include "texel_reference.h"
#include "texture_cache_fixture.h"
#include "vulkan_test_harness.h"
#include "zip_fixtures.h"

namespace Vexil::test {
namespace {

namespace fs = std::filesystem;

class TextureCacheLavapipeTest : public LavapipeTest {
protected:
    void SetUp() override {
        LavapipeTest::SetUp();
        library = std::make_unique<ShaderLibrary>(false, false);
        ASSERT_TRUE(library->setupCommonShaders(renderInterface(), device()));
        directWorker = std::make_unique<RenderWorker>(device(), "Texture Direct", trelm::RenderCommandListType::DIRECT);
        copyWorker = std::make_unique<RenderWorker>(device(), "Texture Copy", trelm::RenderCommandListType::COPY);
        ASSERT_TRUE(directWorker->valid());
        ASSERT_TRUE(copyWorker->valid());
        cache = std::make_unique<TextureCache>(directWorker.get(), copyWorker.get(), 1, library.get());
    }

    void TearDown() override {
        {
            trelm::test::Watchdog watchdog("destroying the texture cache");
            cache.reset();
        }
        copyWorker.reset();
        directWorker.reset();
        library.reset();
        LavapipeTest::TearDown();
    }

    void waitForUploads() {
        trelm::test::Watchdog watchdog("waiting for the texture uploads");
        cache->waitForGPUUploads();
    }

    Texture* replacementOf(uint64_t hash) {
        std::lock_guard<std::mutex> lock(cache->textureMapMutex);
        auto found = cache->textureMap.hashMap.find(hash);
        return found != cache->textureMap.hashMap.end() ? cache->textureMap.replacements[found->second] : nullptr;
    }

    std::vector<uint8_t> readRGBA(trelm::RenderTexture& texture, uint32_t width, uint32_t height) {
        trelm::RenderTextureDesc desc;
        desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        desc.format = trelm::R8G8B8A8_UNORM;
        return readRenderTarget(texture, desc);
    }

    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RenderWorker> directWorker;
    std::unique_ptr<RenderWorker> copyWorker;
    std::unique_ptr<TextureCache> cache;
};

TEST_F(TextureCacheLavapipeTest, AQueuedRGBA16UploadDecodesAsTheTexelReference) {
    std::mt19937 random(16);
    TmemImage tmem;
    for (uint8_t& byte : tmem) {
        byte = uint8_t(random());
    }
    // 24 x 10 texels from TMEM word 8, rows 7 words apart: odd rows come exchanged, and the
    // dispatch covers a partial group on both axes.
    TileDescriptor tile;
    tile.fmt = 0;
    tile.siz = 2;
    tile.line = 7;
    tile.tmem = 8;
    cache->queueUpload(0xC0FFEE, 1, tmem.data(), 4096, 24, 10, 0, tile, true);
    waitForUploads();

    uint32_t slot = 99;
    ASSERT_TRUE(cache->useTextureIndex(0xC0FFEE, 1, slot));
    Texture* texture = cache->getTexture(slot);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->texture, nullptr);
    const std::vector<uint8_t> expected = referenceDecodeTile(tmem, ReferenceTile{0, 2, 64, 56, 0, 0}, 24, 10);
    EXPECT_EQ(readRGBA(*texture->texture, 24, 10), expected);
}

TEST_F(TextureCacheLavapipeTest, APNGReplacementFromAFolderPackTakesTheSlot) {
    test_support::TempFolder folder("texture_cache_lavapipe");
    Bytes pixels(48 * 16 * 4);
    for (size_t i = 0; i < pixels.size(); i++) {
        pixels[i] = uint8_t(i * 5 + 1);
    }
    const Bytes png = makePNG(48, 16, 6, pixels);
    writeFolderPack(folder.path(),
                    {{"vexil.json", databaseJSON({{0x11, "now.png", "stall"}, {0x22, "later.png", "stream"}})},
                     {"now.png", png},
                     {"later.png", png}});
    ASSERT_TRUE(cache->loadReplacementDirectory({folder.path(), ""}));

    const Bytes tmem = tmemImage(3);
    TileDescriptor tile;
    tile.siz = 2;
    tile.line = 2;
    for (uint64_t hash : {0x11, 0x22}) {
        SCOPED_TRACE(hash);
        cache->queueUpload(hash, 1, tmem.data(), 4096, 8, 4, 0, tile, true);
        waitForUploads();
        ASSERT_TRUE(eventually([&] { return replacementOf(hash) != nullptr; }));
        uint32_t slot = 0;
        float scale[2];
        float dimensions[3];
        bool hasReplacement = false;
        bool hasMipmaps = false;
        bool shiftHalf = false;
        ASSERT_TRUE(cache->useTexture(hash, 2, true, slot, scale, dimensions, hasReplacement, hasMipmaps, shiftHalf));
        EXPECT_TRUE(hasReplacement);
        EXPECT_EQ(scale[0], 6.0f);
        EXPECT_EQ(scale[1], 4.0f);
        EXPECT_EQ(readRGBA(*replacementOf(hash)->texture, 48, 16), pixels);
    }
}

} // namespace
} // namespace Vexil::test
