#pragma once
// A texture cache on the recording device (fences complete at once), with the shader library and
// the two render workers it needs, and the packs the tests write into temporary folders.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recording_device.h"
#include "vexil/render_worker.h"
#include "vexil/shader_library.h"
#include "vexil/texture_cache.h"

namespace Vexil::test {

using Bytes = std::vector<uint8_t>;

struct PackFile {
    std::string path;
    Bytes bytes;
};

// Writes each file under `root`, making the folders.
void writeFolderPack(const std::filesystem::path& root, const std::vector<PackFile>& files);
// A "vexil.json" with hash version `version` and one entry per (hash, path, operation name).
struct PackEntry {
    uint64_t hash = 0;
    std::string path;
    const char* operation = "stall";
};
Bytes databaseJSON(const std::vector<PackEntry>& entries, uint32_t version = 5);
// An RGBA PNG whose texels follow from `seed`.
Bytes pngImage(uint32_t width, uint32_t height, uint8_t seed);
// A TMEM image whose bytes follow from `seed`.
Bytes tmemImage(uint32_t seed);

// Polls `condition` every millisecond; false when it has not come true within the limit.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

class TextureCacheTest : public RecordingDeviceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the cache: `streamThreads` workers, with or without its upload thread.
    void makeCache(uint32_t streamThreads, bool uploadThread);
    // A decoded upload of TMEM image `seed` drawn as a 16 x 8 RGBA16 tile.
    void queueDecoded(uint64_t hash, uint64_t time, uint32_t seed = 1, uint32_t width = 16, uint32_t height = 8);
    // waitForGPUUploads under a watchdog.
    void waitForUploads();
    // The slot's replacement, or null (also for an unknown hash).
    Texture* replacementOf(uint64_t hash);
    // Whether the hash's slot holds a reference on its replacement.
    bool referencedOf(uint64_t hash);
    // Whether a stream result is queued for the upload thread.
    bool hasStreamResults();
    // The log lines that contain `text`.
    std::vector<std::string> logLinesWith(const std::string& text);

    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RenderWorker> directWorker;
    std::unique_ptr<RenderWorker> copyWorker;
    std::unique_ptr<TextureCache> cache;
};

} // namespace Vexil::test
