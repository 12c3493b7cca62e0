// Hook runs and event raises on empty mod functions: `run_hook` on a slot of 1 and of 4 hooks,
// `tavric_trigger_event` with 4 callbacks.
//
// The reference, measured in the same iteration: the same functions called directly, with the
// 544-byte context copied away before the first and back after each, which is the work a run
// cannot avoid. Counter "x_reference" is the run's time over the reference's; the goal is at most 1.5.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "tavric/mods/mod_hooks.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int calls_per_batch = 1000;

[[gnu::noinline]] void empty_function(uint8_t*, CpuContext* ctx) { benchmark::DoNotOptimize(ctx); }

// The reference: what a run does, written out with the functions called directly.
[[gnu::noinline]] void call_directly(uint8_t* rdram, CpuContext* ctx, const std::vector<GameFunction*>& functions) {
    CpuContext saved;
    std::memcpy(static_cast<void*>(&saved), ctx, sizeof(CpuContext));
    for (GameFunction* f : functions) {
        f(rdram, ctx);
        std::memcpy(static_cast<void*>(ctx), &saved, sizeof(CpuContext));
    }
}

enum class Kind { Hook, Event };

void measure(benchmark::State& state, Kind kind, int count) {
    tavric::mods::ModHookTables tables;
    tables.resize_hook_slots(1);
    tables.resize_event_callbacks(1);
    std::vector<GameFunction*> functions(static_cast<size_t>(count), empty_function);
    for (int i = 0; i < count; ++i) {
        tables.add_hook(0, static_cast<uint64_t>(i), empty_function);
        tables.register_event_callback(0, static_cast<uint64_t>(i), empty_function);
    }
    tavric::mods::install_mod_hook_tables(&tables);
    CpuContext ctx;
    tavric_init_context(&ctx);
    Clock::duration run_time{}, reference_time{};
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < calls_per_batch; ++i) {
            if (kind == Kind::Hook) {
                run_hook(nullptr, &ctx, 0);
            } else {
                tavric_trigger_event(nullptr, &ctx, 0);
            }
        }
        const auto ran = Clock::now();
        for (int i = 0; i < calls_per_batch; ++i) {
            call_directly(nullptr, &ctx, functions);
        }
        const auto referenced = Clock::now();
        run_time += ran - start;
        reference_time += referenced - ran;
        state.SetIterationTime(std::chrono::duration<double>(ran - start).count());
    }
    tavric::mods::install_mod_hook_tables(nullptr);
    const double calls = static_cast<double>(state.iterations()) * calls_per_batch;
    state.counters["run_ns"] = std::chrono::duration<double, std::nano>(run_time).count() / calls;
    state.counters["reference_ns"] = std::chrono::duration<double, std::nano>(reference_time).count() / calls;
    state.counters["x_reference"] =
        std::chrono::duration<double>(run_time) / std::chrono::duration<double>(reference_time);
}

void BM_RunHookOneHook(benchmark::State& state) { measure(state, Kind::Hook, 1); }
void BM_RunHookFourHooks(benchmark::State& state) { measure(state, Kind::Hook, 4); }
void BM_TriggerEventFourCallbacks(benchmark::State& state) { measure(state, Kind::Event, 4); }

BENCHMARK(BM_RunHookOneHook)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunHookFourHooks)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TriggerEventFourCallbacks)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
