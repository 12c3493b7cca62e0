/*
 * Builds the inputs for texture cache tests and runs the cache that consumes them. The free
 * functions produce repeatable bytes (pack files, a JSON database, PNG and TMEM images) from small
 * seeds. The fixture sets up the shader library and two workers, but a test must call makeCache
 * before it queues or waits for uploads. The lookup helpers then read the cache's own maps under
 * the cache's mutexes, so they can run beside its threads.
 */
#include "texture_cache_fixture.h"

#include <random>
#include <thread>

#include "image_fixtures.h"
#include "vexil/replacement_database.h"
#include "watchdog.h"
#include "zip_fixtures.h"

namespace Vexil::test {

namespace fs = std::filesystem;

void writeFolderPack(const fs::path& root, const std::vector<PackFile>& files) {
    for (const PackFile& file : files) {
        // Paths must be relative, since joining an absolute path would discard the root.
        const fs::path path = root / file.path;
        fs::create_directories(path.parent_path());
        zip_fixtures::write_file(path, file.bytes);
    }
}

Bytes databaseJSON(const std::vector<PackEntry>& entries, uint32_t version) {
    std::string text = "{\"configuration\": {\"hashVersion\": " + std::to_string(version) +
                       ", \"configurationVersion\": 3}, \"textures\": [";
    for (size_t i = 0; i < entries.size(); i++) {
        // Text goes in unescaped, so paths and operation names must hold no quotes or backslashes.
        text += std::string(i > 0 ? ", " : "") + "{\"path\": \"" + entries[i].path + "\", \"hashes\": {\"vexil\": \"" +
                hashToString(entries[i].hash) + "\"}, \"operation\": \"" + entries[i].operation + "\"}";
    }
    text += "]}";
    return Bytes(text.begin(), text.end());
}

Bytes pngImage(uint32_t width, uint32_t height, uint8_t seed) {
    Bytes pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i++) {
        // The sum wraps at 256: seed 99 gives 99, 112, 125, and byte 13 is 12 (268 - 256).
        pixels[i] = uint8_t(seed + i * 13);
    }
    return makePNG(width, height, 6, pixels);
}

Bytes tmemImage(uint32_t seed) {
    std::mt19937 random(seed);
    Bytes tmem(4096);
    for (uint8_t& byte : tmem) {
        byte = uint8_t(random());
    }
    return tmem;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The deadline is tested only after the condition fails, so even a zero limit checks once.
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void TextureCacheTest::SetUp() {
    library = std::make_unique<ShaderLibrary>(false, false);
    ASSERT_TRUE(library->setupCommonShaders(&renderInterface, &device));
    directWorker = std::make_unique<RenderWorker>(&device, "Texture Direct", trelm::RenderCommandListType::DIRECT);
    copyWorker = std::make_unique<RenderWorker>(&device, "Texture Copy", trelm::RenderCommandListType::COPY);
}

void TextureCacheTest::TearDown() {
    {
        test_support::Watchdog watchdog("destroying the texture cache");
        // The cache was given raw pointers to the workers and the library, so it goes before them.
        cache.reset();
    }
    copyWorker.reset();
    directWorker.reset();
    library.reset();
    RecordingDeviceTest::TearDown();
}

void TextureCacheTest::makeCache(uint32_t streamThreads, bool uploadThread) {
    // Without this, make_unique would build the new cache while the old one still existed on the
    // same workers.
    cache.reset();
    cache = std::make_unique<TextureCache>(directWorker.get(), copyWorker.get(), streamThreads, library.get(),
                                           uploadThread);
}

void TextureCacheTest::queueDecoded(uint64_t hash, uint64_t time, uint32_t seed, uint32_t width, uint32_t height) {
    const Bytes tmem = tmemImage(seed);
    TileDescriptor tile;
    tile.fmt = 0;
    tile.siz = 2;
    // Row length in 8-byte words, rounded up: 16 texels of 2 bytes are 32 bytes, so 4 words.
    tile.line = uint16_t((width * 2 + 7) / 8);
    cache->queueUpload(hash, time, tmem.data(), uint32_t(tmem.size()), width, height, 0, tile, true);
}

void TextureCacheTest::waitForUploads() {
    test_support::Watchdog watchdog("waiting for the texture uploads");
    cache->waitForGPUUploads();
}

Texture* TextureCacheTest::replacementOf(uint64_t hash) {
    std::lock_guard<std::mutex> lock(cache->textureMapMutex);
    // Using find keeps a query from inserting an unknown hash; the value found is the slot index.
    auto found = cache->textureMap.hashMap.find(hash);
    return found != cache->textureMap.hashMap.end() ? cache->textureMap.replacements[found->second] : nullptr;
}

bool TextureCacheTest::referencedOf(uint64_t hash) {
    std::lock_guard<std::mutex> lock(cache->textureMapMutex);
    auto found = cache->textureMap.hashMap.find(hash);
    return found != cache->textureMap.hashMap.end() && cache->textureMap.replacementReferenced[found->second];
}

bool TextureCacheTest::hasStreamResults() {
    std::lock_guard<std::mutex> lock(cache->uploadQueueMutex);
    return !cache->streamResults.empty();
}

std::vector<std::string> TextureCacheTest::logLinesWith(const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : device.log.lines()) {
        if (line.find(text) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

} // namespace Vexil::test
