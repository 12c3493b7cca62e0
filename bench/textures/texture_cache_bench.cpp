// The texture cache on the software Vulkan driver (VK_ICD_FILENAMES must name it when run by hand),
// each goal a ratio against a reference measured in the same iterations:
// - TMEM uploads: 1,000 distinct 32 x 32 RGBA16 textures queued until published (copied, decoded,
//   in the texture map), against the tests' CPU texel reference decoding the same tiles. The
//   counter "ratio" is the cache's texel rate over the reference's (goal: 0.5 or more).
// - Pack streaming: a generated folder pack of 2,000 DDS files (BC1, BC7 and RGBA8, about 64 MB),
//   every entry streamed, from the uploads' queueing until every slot shows its image, against
//   FileSystem::load of the same files. "ratio" is the stream's bytes per second over the loads'
//   (goal: 0.5 or more).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "image_fixtures.h"
#include "temp_folder.h"
#include "texel_reference.h"
#include "trelm/render_interface.h"
#include "vexil/file_system.h"
#include "vexil/render_worker.h"
#include "vexil/replacement_database.h"
#include "vexil/shader_library.h"
#include "vexil/texture_cache.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using Vexil::test::Bytes;

// The device, the library and the cache's two workers, made once for the program.
struct Renderer {
    std::unique_ptr<trelm::RenderInterface> renderInterface;
    std::unique_ptr<trelm::RenderDevice> device;
    std::unique_ptr<Vexil::ShaderLibrary> library;
    std::unique_ptr<Vexil::RenderWorker> directWorker;
    std::unique_ptr<Vexil::RenderWorker> copyWorker;
    // Empty only when the constructor ran to its end. Otherwise it names the first step that
    // failed, and the members made after that step are still null, so each benchmark checks it
    // before it touches a worker.
    std::string error;

    Renderer() {
        renderInterface = trelm::createVulkanInterface();
        if (!renderInterface) {
            error = "no Vulkan interface";
            return;
        }
        device = renderInterface->createDevice("");
        if (!device) {
            error = "no Vulkan device";
            return;
        }
        library = std::make_unique<Vexil::ShaderLibrary>(false, false);
        if (!library->setupCommonShaders(renderInterface.get(), device.get())) {
            error = "the shader library could not be made";
            return;
        }
        directWorker =
            std::make_unique<Vexil::RenderWorker>(device.get(), "Texture Direct", trelm::RenderCommandListType::DIRECT);
        copyWorker =
            std::make_unique<Vexil::RenderWorker>(device.get(), "Texture Copy", trelm::RenderCommandListType::COPY);
    }

    // Takes things down in the reverse of the order of making: the workers were made on the device
    // and the library was set up with it, so they go first, then the device, then the interface.
    // Resetting a null pointer does nothing, so this also holds when the constructor stopped
    // early.
    ~Renderer() {
        copyWorker.reset();
        directWorker.reset();
        library.reset();
        device.reset();
        renderInterface.reset();
    }

    // The object is made at the first call and kept until the program ends. Both benchmarks call
    // this before their timing loop, so making the device and the shaders stays out of the
    // measured time.
    static Renderer& get() {
        static Renderer renderer;
        return renderer;
    }
};

// A quarter of the hardware threads, rounded down, but at least one: 16 threads give 4, 6 give 1,
// and 2 give 0 + 1 = 1. hardware_concurrency() may answer 0 when the count is unknown; the max
// turns that into 1, so the result is still 1.
uint32_t streamThreadCount() {
    const uint32_t threads = std::max(1u, std::thread::hardware_concurrency());
    return threads / 4 + (threads < 4 ? 1 : 0);
}

// Evicts every slot and deletes the textures, outside the measured time.
void emptyCache(Vexil::TextureCache& cache, uint64_t now) {
    // Filled by evict() and dropped here. Callers pass a `now` that lies between two rounds'
    // uploads: round 2 queues at 20000, is emptied at 25000, and round 3 queues at 30000, so the
    // times handed to the cache keep rising.
    std::vector<uint64_t> evicted;
    cache.incrementLock();
    cache.evict(now, evicted);
    cache.decrementLock();
}

void BM_TMEMUploads(benchmark::State& state) {
    Renderer& renderer = Renderer::get();
    if (!renderer.error.empty()) {
        state.SkipWithError(renderer.error.c_str());
        return;
    }
    constexpr uint32_t Count = 1000;
    constexpr uint32_t Size = 32;
    std::vector<Vexil::test::TmemImage> images(Count);
    // A fixed seed, so the texels are the same in every run and results can be compared between
    // runs.
    std::mt19937 random(31);
    for (Vexil::test::TmemImage& image : images) {
        for (uint8_t& byte : image) {
            byte = uint8_t(random());
        }
    }
    Vexil::TileDescriptor tile;
    tile.fmt = 0;
    tile.siz = 2;
    // The row length in 8-byte words: 32 texels of 2 bytes are 64 bytes, so 8. The reference tile
    // below is given the same row as 64, in bytes; the two must change together or the sides
    // decode different texels. The 32 rows take 2,048 of the 4,096 bytes passed for each image.
    tile.line = Size * 2 / 8;
    const Vexil::test::ReferenceTile referenceTile{0, 2, 0, Size * 2, 0, 0};

    // The 0 is the number of stream threads, the argument for which BM_PackStreaming passes
    // streamThreadCount(); no replacements are loaded here, so there is nothing to stream.
    Vexil::TextureCache cache(renderer.directWorker.get(), renderer.copyWorker.get(), 0, renderer.library.get());
    Clock::duration cacheTime{};
    Clock::duration referenceTime{};
    uint64_t round = 0;
    uint64_t sink = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (uint32_t i = 0; i < Count; i++) {
            // The same 1,000 images come round in every iteration, but under new hashes: round 0
            // uses 1 to 1000, round 1 uses 1001 to 2000. No upload therefore shares its hash with
            // an earlier one.
            cache.queueUpload(round * Count + i + 1, round * 10000, images[i].data(), 4096, Size, Size, 0, tile, true);
        }
        // Without this wait the clock would stop after the queueing alone, and the cache's rate
        // would leave out the copy and the decode.
        cache.waitForGPUUploads();
        const Clock::time_point published = Clock::now();
        for (const Vexil::test::TmemImage& image : images) {
            const std::vector<uint8_t> texels = Vexil::test::referenceDecodeTile(image, referenceTile, Size, Size);
            // One byte of each result goes into `sink`, which DoNotOptimize keeps alive, so the
            // compiler cannot drop the reference decode as unused.
            sink += texels[texels.size() / 2];
        }
        const Clock::time_point decoded = Clock::now();
        benchmark::DoNotOptimize(sink);
        // The two halves are summed apart because the library's own iteration time covers both of
        // them; the counters below rest on these sums and not on the reported time.
        cacheTime += published - start;
        referenceTime += decoded - published;
        state.PauseTiming();
        emptyCache(cache, round * 10000 + 5000);
        state.ResumeTiming();
        round++;
    }
    const double texels = double(Count) * Size * Size * double(state.iterations());
    const double cacheSeconds = std::chrono::duration<double>(cacheTime).count();
    const double referenceSeconds = std::chrono::duration<double>(referenceTime).count();
    state.counters["cache_Mtexels_per_s"] = texels / cacheSeconds / 1e6;
    state.counters["reference_Mtexels_per_s"] = texels / referenceSeconds / 1e6;
    // Both sides handle the same texels, so the ratio of their rates is the inverse ratio of their
    // times: 2 s for the reference against 4 s for the cache gives 0.5.
    state.counters["ratio"] = referenceSeconds / cacheSeconds;
}
BENCHMARK(BM_TMEMUploads)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A folder pack of `count` DDS files of about 32 KiB each, a third each BC1, BC7 and RGBA8, every
// entry streamed; removed with the object.
struct GeneratedPack {
    test_support::TempFolder folder{"vexil_stream_bench"};
    // Must stay declared after `folder`: members are initialised in the order of declaration, and
    // this one reads the folder's path.
    fs::path root = folder.path();
    std::vector<std::string> paths;
    uint64_t bytes = 0;

    explicit GeneratedPack(uint32_t count) {
        std::mt19937 random(7);
        std::string database = "{\"configuration\": {\"hashVersion\": 5}, \"textures\": [";
        for (uint32_t i = 0; i < count; i++) {
            Vexil::test::DDSHeaderFields fields;
            fields.dx10 = true;
            uint32_t dataSize = 0;
            // Each branch comes to 32,768 bytes of image data (64 x 64 x 8, 32 x 64 x 16, 64 x 128
            // x 4), so the formats weigh alike in the byte rates. With 2,000 files the split is
            // 667, 667 and 666.
            switch (i % 3) {
            case 0: // BC1, 256 x 256: 64 x 64 blocks of 8 bytes
                fields.dxgiFormat = 71;
                fields.width = 256;
                fields.height = 256;
                dataSize = 64 * 64 * 8;
                break;
            case 1: // BC7, 128 x 256: 32 x 64 blocks of 16 bytes
                fields.dxgiFormat = 98;
                fields.width = 128;
                fields.height = 256;
                dataSize = 32 * 64 * 16;
                break;
            default: // RGBA8, 64 x 128
                fields.dxgiFormat = 28;
                fields.width = 64;
                fields.height = 128;
                dataSize = 64 * 128 * 4;
                break;
            }
            Bytes data(dataSize);
            for (uint8_t& byte : data) {
                byte = uint8_t(random());
            }
            const Bytes file = Vexil::test::makeDDS(fields, data);
            const std::string path = "textures/" + std::to_string(i) + ".dds";
            fs::create_directories((root / path).parent_path());
            // The stream is a temporary that ends with this statement, so each file is flushed and
            // closed before the next is made.
            std::ofstream(root / path, std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
            paths.push_back(path);
            bytes += file.size();
            // File i is entered under hash i + 1, the hash BM_PackStreaming queues for its upload
            // i. If one side's numbering changes alone, images stay unmatched and the wait there
            // runs into its deadline.
            database += std::string(i > 0 ? ", " : "") + "{\"path\": \"" + path + "\", \"hashes\": {\"vexil\": \"" +
                        Vexil::hashToString(i + 1) + "\"}, \"operation\": \"stream\"}";
        }
        database += "]}";
        std::ofstream(root / "vexil.json", std::ios::binary) << database;
    }
};

// Counts the slots whose replacement is set; a null entry is a slot still without its image. The
// map's mutex is held over the whole scan, so the count belongs to one moment even while the cache
// is at work.
uint32_t slotsWithReplacements(Vexil::TextureCache& cache) {
    std::lock_guard<std::mutex> lock(cache.textureMapMutex);
    uint32_t count = 0;
    for (const Vexil::Texture* replacement : cache.textureMap.replacements) {
        count += replacement != nullptr ? 1 : 0;
    }
    return count;
}

void BM_PackStreaming(benchmark::State& state) {
    Renderer& renderer = Renderer::get();
    if (!renderer.error.empty()) {
        state.SkipWithError(renderer.error.c_str());
        return;
    }
    constexpr uint32_t Count = 2000;
    // Declared before the cache so that it is destroyed after it: the files are still there for as
    // long as the cache lives.
    const GeneratedPack pack(Count);
    Vexil::TextureCache cache(renderer.directWorker.get(), renderer.copyWorker.get(), streamThreadCount(),
                              renderer.library.get());
    // 4 GiB, far above the pack's roughly 66 MB. The cast matters, as shifting a 32-bit 1 by 32
    // places is undefined.
    cache.setReplacementPoolLimit(uint64_t(1) << 32);
    Vexil::FileSystemDirectory fileSystem(pack.root);
    std::vector<uint8_t> buffer;

    Clock::duration streamTime{};
    Clock::duration loadTime{};
    uint64_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh load, so every image is streamed again.
        if (!cache.loadReplacementDirectory({pack.root, ""})) {
            state.SkipWithError("the generated pack did not load");
            return;
        }
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        for (uint32_t i = 0; i < Count; i++) {
            // No texel data is passed, only a hash the pack knows. Unlike in BM_TMEMUploads the
            // hashes repeat every round, because the database names just 1 to 2000, so the cache
            // has to be emptied between rounds.
            cache.queueUpload(i + 1, round * 10000, nullptr, 0, 8, 8, 0, Vexil::TileDescriptor(), false);
        }
        cache.waitForGPUUploads();
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(120);
        // The wait above covers the queued uploads, not the streamed images, so the slots are
        // polled until all 2,000 are filled. The sleep leaves the mutex free between scans and can
        // lengthen the measured time by about one interval. The deadline ends the benchmark with
        // an error if an image never comes.
        while (slotsWithReplacements(cache) < Count) {
            if (Clock::now() > deadline) {
                state.SkipWithError("not every image arrived within two minutes");
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const Clock::time_point streamed = Clock::now();
        uint64_t loaded = 0;
        // The reference loads the files one after another on this thread, whereas the stream has
        // streamThreadCount() threads. The buffer is reused, so it is allocated at most a few
        // times.
        for (const std::string& path : pack.paths) {
            const uint64_t size = fileSystem.getSize(path);
            buffer.resize(size);
            loaded += fileSystem.load(path, buffer.data(), size) ? size : 0;
        }
        const Clock::time_point read = Clock::now();
        benchmark::DoNotOptimize(loaded);
        streamTime += streamed - start;
        loadTime += read - streamed;
        state.PauseTiming();
        emptyCache(cache, round * 10000 + 5000);
        state.ResumeTiming();
        round++;
    }
    cache.clearReplacements();
    // Counts whole DDS files, headers included, for both sides. The bytes are equal, so "ratio"
    // again comes down to load time over stream time.
    const double bytes = double(pack.bytes) * double(state.iterations());
    const double streamSeconds = std::chrono::duration<double>(streamTime).count();
    const double loadSeconds = std::chrono::duration<double>(loadTime).count();
    state.counters["pack_MB"] = double(pack.bytes) / 1e6;
    state.counters["stream_workers"] = streamThreadCount();
    state.counters["stream_MBps"] = bytes / streamSeconds / 1e6;
    state.counters["load_MBps"] = bytes / loadSeconds / 1e6;
    state.counters["ratio"] = loadSeconds / streamSeconds;
}
BENCHMARK(BM_PackStreaming)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace
