// get_function lies on every indirect call of translated code: look-ups per second over a table
// of the game's size (2,340 functions in two sections), beside a plain table load.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "tavric/overlays.h"

namespace {

void target(uint8_t*, CpuContext*) {}

struct Table {
    std::vector<FunctionRecord> boot, main;
    std::vector<SectionRecord> sections;
    std::vector<uint32_t> addresses;

    Table() {
        for (uint32_t i = 0; i < 13; ++i) {
            boot.push_back({target, i * 0x40, 0x40});
        }
        for (uint32_t i = 0; i < 2327; ++i) {
            main.push_back({target, i * 0x4C, 0x4C});
        }
        sections.push_back({0x1000, 0x80000400, 0xF00, boot.data(), boot.size(), nullptr, 0, 0});
        sections.push_back({0x800000, 0x80001300, 0xF7D20, main.data(), main.size(), nullptr, 0, 1});
        int32_t* indices = new int32_t[1]{-1};
        tavric::overlays::register_overlays({sections.data(), sections.size(), 2}, {indices, 1});
        tavric::overlays::init_overlays();
        tavric::overlays::load_overlays(0x1000, 0x80000400, 0x100000);
        tavric::overlays::load_overlays(0x800000, 0x80001300, 0xF7D20);
        for (const auto& f : boot) addresses.push_back(0x80000400 + f.offset);
        for (const auto& f : main) addresses.push_back(0x80001300 + f.offset);
        std::shuffle(addresses.begin(), addresses.end(), std::mt19937(1234));
    }
};

// Registered once for both benchmarks.
Table& table() {
    static Table t;
    return t;
}

void BM_GetFunction(benchmark::State& state) {
    const Table& table = ::table();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(get_function(table.addresses[i]));
        i = (i + 1 == table.addresses.size()) ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetFunction);

// The anchor: the same look-ups as one load from a flat table indexed by (address - start) >> 2
// over the game's code, with the range check a table needs. Goal: get_function within 2x of it.
void BM_DirectTableLoad(benchmark::State& state) {
    const Table& table = ::table();
    constexpr uint32_t start = 0x80000400;
    constexpr uint32_t words = (0x80001300 + 0xF7D20 - start) / 4;
    static const std::vector<GameFunction*> flat = [&] {
        std::vector<GameFunction*> slots(words, nullptr);
        for (uint32_t address : table.addresses) {
            slots[(address - start) >> 2] = target;
        }
        return slots;
    }();
    size_t i = 0;
    for (auto _ : state) {
        const uint32_t offset = table.addresses[i] - start;
        GameFunction* function = offset < words * 4 ? flat[offset >> 2] : nullptr;
        benchmark::DoNotOptimize(function);
        i = (i + 1 == table.addresses.size()) ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectTableLoad);

} // namespace
