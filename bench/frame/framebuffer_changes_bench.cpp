// checkRAMChanges over one framebuffer in a game memory block against the runtime-dispatched
// one-shot XXH3 of the very bytes it hashes, measured alternately in the same iterations. The
// counter "ratio" is checkRAMChanges' throughput over the one-shot hash's (goal: 0.7 or more).
#include <benchmark/benchmark.h>

#include <xxh_x86dispatch.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "tavric/rdram_block.h"
#include "vexil/framebuffer_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

struct FramebufferCase {
    const char* name;
    uint8_t siz;
    uint32_t width;
    uint32_t height;
};

const FramebufferCase Cases[] = {
    {"320 x 240, 16-bit", 2, 320, 240},
    {"640 x 480, 32-bit", 3, 640, 480},
};

// Rounds per side between two clock readings, so that the cost of reading the clock is spread over
// 16 hashes.
constexpr int Batch = 16;

void BM_CheckRAMChanges(benchmark::State& state) {
    const FramebufferCase& c = Cases[state.range(0)];
    state.SetLabel(c.name);
    uint8_t* rdram = tavric::allocate_rdram();
    if (rdram == nullptr) {
        state.SkipWithError("no game memory");
        return;
    }
    constexpr uint32_t Address = 0x100000;
    Vexil::FramebufferManager manager;
    Vexil::Framebuffer& framebuffer = manager.get(Address, c.siz, c.width, c.height);
    // Nothing is rendered here, so the extent to hash is set by hand to the whole image; with
    // unpadded rows the 16-bit case is 640 x 240 = 153,600 bytes.
    framebuffer.writtenBytes = framebuffer.imageRowBytes(c.width) * c.height;
    // The fixed seed gives the same contents on every run. Words go in with the host's byte order,
    // which does not matter, as both sides hash the same memory.
    std::mt19937 random(1);
    for (uint32_t i = 0; i < framebuffer.writtenBytes; i += 4) {
        const uint32_t word = random();
        std::memcpy(rdram + Address + i, &word, 4);
    }
    // Must follow the fill: this records the hash that later checks compare with, and the memory
    // stays untouched from here on, so no check should report a change.
    manager.hashRAMRanges(rdram);
    std::vector<Vexil::Framebuffer*> changed;
    manager.checkRAMChanges(rdram, changed, false);
    // Guards the comparison itself: unless both sides produce the same hash of the same bytes, the
    // ratio would compare different work.
    if (!changed.empty() || framebuffer.ramHash != XXH3_64bits(rdram + Address, framebuffer.writtenBytes)) {
        state.SkipWithError("the framebuffer's hash is not the one-shot hash of its bytes");
        tavric::free_rdram(rdram);
        return;
    }

    Clock::duration checkTime{};
    Clock::duration oneShotTime{};
    // Takes in every result of both sides, so that the compiler cannot drop a hash as unused.
    uint64_t sink = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int round = 0; round < Batch; round++) {
            manager.checkRAMChanges(rdram, changed, false);
            sink += changed.size();
        }
        const Clock::time_point checked = Clock::now();
        for (int round = 0; round < Batch; round++) {
            sink += XXH3_64bits(rdram + Address, framebuffer.writtenBytes);
        }
        const Clock::time_point done = Clock::now();
        benchmark::DoNotOptimize(sink);
        checkTime += checked - start;
        oneShotTime += done - checked;
    }
    const double bytes = double(framebuffer.writtenBytes) * Batch * double(state.iterations());
    const double checkSeconds = std::chrono::duration<double>(checkTime).count();
    const double oneShotSeconds = std::chrono::duration<double>(oneShotTime).count();
    state.counters["hashed_bytes"] = double(framebuffer.writtenBytes);
    state.counters["checkRAMChanges_GBps"] = bytes / checkSeconds / 1e9;
    state.counters["oneshot_GBps"] = bytes / oneShotSeconds / 1e9;
    // Both sides hash the same number of bytes, so the throughput ratio is the inverse of the
    // times: 7 ms one-shot against 10 ms checked gives 0.7.
    state.counters["ratio"] = oneShotSeconds / checkSeconds;
    tavric::free_rdram(rdram);
}
// DenseRange includes its upper end, hence the - 1: the arguments are 0 and 1.
BENCHMARK(BM_CheckRAMChanges)->DenseRange(0, std::size(Cases) - 1)->Unit(benchmark::kMicrosecond);

} // namespace
