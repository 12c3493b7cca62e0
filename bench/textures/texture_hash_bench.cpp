// hashTMEM over typical tiles against the runtime-dispatched one-shot XXH3 of the very bytes it
// hashes, laid out contiguously beforehand, measured alternately in the same iterations. The
// counter "ratio" is hashTMEM's throughput over the one-shot hash's (goal: 0.7 or more); the last
// benchmark runs the whole table.
#include <benchmark/benchmark.h>

#include <xxh_x86dispatch.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "texture_hash_reference.h"
#include "vexil/texture_hash.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TileCase {
    const char* name;
    uint8_t fmt;
    uint8_t siz;
    uint16_t line;
    uint16_t width;
    uint16_t height;
    // Zero means no palette; prepare() then treats all 4,096 bytes as texels.
    uint32_t tlut;
    uint32_t version;
    uint32_t colours; // distinct texel values of a palette texture, 0: any byte
};

// In the "row by row" cases the line is longer than the texels of a row, so the rows do not form
// one run. An RGBA16 row of 32 texels fills 8 words of 8 bytes; a line of 9 leaves a word's gap
// after each row. The IA8 rows hold 30 bytes in a line of 32, so their last word is used only in
// part.
const TileCase Cases[] = {
    {"RGBA16 32x32", 0, 2, 8, 32, 32, 0, 5, 0},
    {"RGBA16 32x32 row by row", 0, 2, 9, 32, 32, 0, 5, 0},
    {"RGBA32 64x32", 0, 3, 16, 64, 32, 0, 5, 0},
    {"RGBA32 32x16 row by row", 0, 3, 10, 32, 16, 0, 5, 0},
    {"IA8 30x30 row by row, partial words", 3, 1, 4, 30, 30, 0, 5, 0},
    {"CI4 64x64 palette", 2, 0, 4, 64, 64, 0x8000, 5, 16},
    {"CI4 32x32 palette, version 4", 2, 0, 2, 32, 32, 0x8000, 4, 16},
    {"CI8 32x32 palette", 2, 1, 4, 32, 32, 0x8000, 5, 200},
    {"CI8 64x32 palette", 2, 1, 8, 64, 32, 0x8000, 5, 64},
    {"CI8 32x32 palette row by row", 2, 1, 5, 32, 32, 0x8000, 5, 64},
};

struct Prepared {
    std::vector<uint8_t> tmem;
    Vexil::TileDescriptor tile;
    std::vector<uint8_t> contiguous;
};

Prepared prepare(const TileCase& c, uint32_t seed) {
    Prepared prepared;
    prepared.tmem.resize(4096);
    std::mt19937 random(seed);
    for (uint32_t i = 0; i < 4096; i++) {
        const uint8_t byte = uint8_t(random());
        // With a palette, only the lower 2,048 bytes are texels; the upper half holds the palette
        // and keeps its full range of byte values.
        const bool texel = i < 2048 || c.tlut == 0;
        // The remainder limits the byte values: `colours` of 200 gives 0 to 199. Zero skips the
        // division and leaves any byte.
        prepared.tmem[i] = texel && c.colours != 0 ? uint8_t(byte % c.colours) : byte;
    }
    prepared.tile.fmt = c.fmt;
    prepared.tile.siz = c.siz;
    prepared.tile.line = c.line;
    prepared.tile.tmem = 0;
    // Gathered here, before any timing, so the one-shot hash is not charged for collecting
    // scattered rows.
    prepared.contiguous =
        Vexil::test::referenceHashedBytes(prepared.tmem.data(), prepared.tile, c.width, c.height, c.tlut, c.version);
    return prepared;
}

// Each pair of clock reads spans 64 passes over the cases, which keeps the cost of reading the
// clock small beside the hashing.
constexpr int Batch = 64;

// Runs `cases` alternately through both hashes; returns false when they disagree.
bool measure(benchmark::State& state, const std::vector<const TileCase*>& cases) {
    std::vector<Prepared> prepared;
    uint64_t bytesPerRound = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        prepared.push_back(prepare(*cases[i], uint32_t(i + 1)));
        const Prepared& p = prepared.back();
        const TileCase& c = *cases[i];
        // Equal hashes show that both sides cover the same bytes. Without this check the ratio
        // could compare different amounts of work.
        if (Vexil::hashTMEM(p.tmem.data(), p.tile, c.width, c.height, c.tlut, c.version) !=
            XXH3_64bits(p.contiguous.data(), p.contiguous.size())) {
            state.SkipWithError((std::string("the laid-out bytes do not hash alike for ") + c.name).c_str());
            return false;
        }
        bytesPerRound += p.contiguous.size();
    }
    Clock::duration tmemTime{};
    Clock::duration oneShotTime{};
    uint64_t sink = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int round = 0; round < Batch; round++) {
            for (size_t i = 0; i < cases.size(); i++) {
                const TileCase& c = *cases[i];
                sink +=
                    Vexil::hashTMEM(prepared[i].tmem.data(), prepared[i].tile, c.width, c.height, c.tlut, c.version);
            }
        }
        const Clock::time_point hashed = Clock::now();
        for (int round = 0; round < Batch; round++) {
            for (const Prepared& p : prepared) {
                sink += XXH3_64bits(p.contiguous.data(), p.contiguous.size());
            }
        }
        const Clock::time_point done = Clock::now();
        benchmark::DoNotOptimize(sink);
        tmemTime += hashed - start;
        oneShotTime += done - hashed;
    }
    const double bytes = double(bytesPerRound) * Batch * double(state.iterations());
    const double tmemSeconds = std::chrono::duration<double>(tmemTime).count();
    const double oneShotSeconds = std::chrono::duration<double>(oneShotTime).count();
    state.counters["hashed_bytes"] = double(bytesPerRound);
    state.counters["hashTMEM_GBps"] = bytes / tmemSeconds / 1e9;
    state.counters["oneshot_GBps"] = bytes / oneShotSeconds / 1e9;
    // Both sides hash the same number of bytes, so the throughput ratio is the inverse of the
    // times: 7 ms one-shot against 10 ms for hashTMEM gives 0.7.
    state.counters["ratio"] = oneShotSeconds / tmemSeconds;
    return true;
}

void BM_TileCase(benchmark::State& state) {
    const TileCase& c = Cases[state.range(0)];
    state.SetLabel(c.name);
    // The result can be dropped, since measure() has already marked the state with the error when
    // it returns false.
    measure(state, {&c});
}
// DenseRange includes both ends, hence the - 1: ten cases run as 0 to 9, and a row added to the
// table is picked up by itself.
BENCHMARK(BM_TileCase)->DenseRange(0, std::size(Cases) - 1)->Unit(benchmark::kMicrosecond);

void BM_WholeTable(benchmark::State& state) {
    std::vector<const TileCase*> cases;
    // Taken by reference so that the stored pointers lead into the table itself; a copy would be
    // gone after each step.
    for (const TileCase& c : Cases) {
        cases.push_back(&c);
    }
    state.SetLabel("every case in turn");
    // All cases share one pair of sums, so slower, larger tiles weigh more in this ratio than
    // small ones; it is not the mean of the single cases' ratios.
    measure(state, cases);
}
BENCHMARK(BM_WholeTable)->Unit(benchmark::kMicrosecond);

} // namespace
