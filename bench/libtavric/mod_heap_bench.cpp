// The mod heap's allocations and frees per second in a mixed pattern: mostly small blocks with
// some large ones, freed in random order while a working set of live blocks is kept.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "tavric/mod_heap.h"

namespace {

constexpr uint32_t arena_size = 64u << 20;

void BM_ModHeapMixed(benchmark::State& state) {
    const auto live_target = static_cast<size_t>(state.range(0));
    auto* memory = static_cast<uint8_t*>(std::aligned_alloc(16, arena_size));
    void* arena = tavric::heap_arena_init(memory, arena_size);
    std::mt19937 rng(42);
    std::vector<uint32_t> sizes(4096);
    for (auto& size : sizes) {
        size = (rng() % 16 == 0) ? 1 + rng() % 65536 : 1 + rng() % 256;
    }
    std::vector<size_t> victims(4096);
    for (auto& v : victims) {
        v = rng();
    }
    std::vector<void*> live;
    live.reserve(live_target + 1);
    size_t i = 0;
    for (auto _ : state) {
        // One allocation and, once the working set is full, one free of a random live block.
        void* block = tavric::heap_arena_allocate(arena, sizes[i % sizes.size()]);
        if (block != nullptr) {
            live.push_back(block);
        }
        if (live.size() > live_target) {
            const size_t victim = victims[i % victims.size()] % live.size();
            tavric::heap_arena_free(arena, live[victim]);
            live[victim] = live.back();
            live.pop_back();
        }
        ++i;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
    std::free(memory);
}
BENCHMARK(BM_ModHeapMixed)->Arg(64)->Arg(1024)->Arg(8192);

} // namespace
