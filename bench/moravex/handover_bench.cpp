// The cost of a scheduling point: a message round trip between two game threads of different
// priority. The low thread sends to the high one (which preempts it at once), the high one
// replies and waits again (which hands the processor back): two hand-overs per round trip.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <semaphore>
#include <thread>

#include "moravex/messages.h"
#include "moravex/os_records.h"
#include "moravex/replacements.h"
#include "moravex/threads.h"
#include "tavric/overlays.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"

namespace {

namespace rd = tavric::rdram;

constexpr uint32_t low_thread = 0x80010000, high_thread = 0x80010100, idle_thread = 0x80010200;
constexpr uint32_t control_queue = 0x80020000, to_high = 0x80020020, to_low = 0x80020040;
constexpr uint32_t rings = 0x80030000;
constexpr uint32_t received = 0x80040000;
constexpr uint32_t low_entry = 0x80400000, high_entry = 0x80400004, idle_entry = 0x80400008;
constexpr uint32_t round_trips_per_batch = 1000;

std::binary_semaphore batch_done{0};
std::chrono::nanoseconds batch_time{};

void set_args(CpuContext* ctx, uint32_t a0, uint32_t a1, uint32_t a2) {
    ctx->r4 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(a0)));
    ctx->r5 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(a1)));
    ctx->r6 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(a2)));
}

uint32_t receive(uint8_t* rdram, CpuContext* ctx, uint32_t queue) {
    set_args(ctx, queue, received, 1);
    osRecvMesg_host(rdram, ctx);
    return rd::read_u32(rdram, received);
}

void send(uint8_t* rdram, CpuContext* ctx, uint32_t queue, uint32_t msg) {
    set_args(ctx, queue, msg, 1);
    osSendMesg_host(rdram, ctx);
}

void high_func(uint8_t* rdram, CpuContext* ctx) {
    for (;;) {
        send(rdram, ctx, to_low, receive(rdram, ctx, to_high));
    }
}

// Runs one batch per control message; a control message of 0 ends the game.
void low_func(uint8_t* rdram, CpuContext* ctx) {
    for (;;) {
        const uint32_t count = receive(rdram, ctx, control_queue);
        if (count == 0) {
            set_args(ctx, high_thread, 0, 0);
            osDestroyThread_host(rdram, ctx);
            set_args(ctx, idle_thread, 0, 0);
            osDestroyThread_host(rdram, ctx);
            batch_done.release();
            // The last game thread: it ends without handing the processor to anybody.
            moravex::set_thread_context(rdram, moravex::this_thread(), nullptr);
            throw moravex::thread_terminated{};
        }
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < count; ++i) {
            send(rdram, ctx, to_high, i);
            receive(rdram, ctx, to_low);
        }
        batch_time = std::chrono::steady_clock::now() - start;
        batch_done.release();
    }
}

void idle_func(uint8_t* rdram, CpuContext*) {
    idle_scheduler_loop(rdram);
}

void wait_for_batch() {
    if (!batch_done.try_acquire_for(std::chrono::seconds(30))) {
        std::fprintf(stderr, "watchdog: the game did not finish a batch; it is deadlocked\n");
        std::abort();
    }
}

void BM_MessageRoundTripBetweenPriorities(benchmark::State& state) {
    uint8_t* rdram = tavric::allocate_rdram();
    tavric::overlays::reset_for_tests();
    tavric::overlays::set_function_address(low_entry, low_func);
    tavric::overlays::set_function_address(high_entry, high_func);
    tavric::overlays::set_function_address(idle_entry, idle_func);

    std::thread boot([rdram] {
        moravex::set_is_game_thread();
        moravex::create_mesg_queue(rdram, control_queue, rings, 1);
        moravex::create_mesg_queue(rdram, to_high, rings + 0x100, 1);
        moravex::create_mesg_queue(rdram, to_low, rings + 0x200, 1);
        moravex::create_game_thread(rdram, idle_thread, 1, idle_entry, 0, 0x80200000, 0);
        moravex::create_game_thread(rdram, low_thread, 2, low_entry, 0, 0x801F0000, 10);
        moravex::create_game_thread(rdram, high_thread, 3, high_entry, 0, 0x801E0000, 20);
        // Scheduled from the boot thread, in the order a game's first thread would start them.
        moravex::schedule_thread(rdram, idle_thread);
        moravex::schedule_thread(rdram, low_thread);
        moravex::start_thread(rdram, high_thread);
    });
    boot.join();

    std::chrono::nanoseconds total{};
    for (auto _ : state) {
        moravex::enqueue_external_message(control_queue, round_trips_per_batch, false, moravex::MessageKind::SP);
        wait_for_batch();
        total += batch_time;
        state.SetIterationTime(std::chrono::duration<double>(batch_time).count());
    }
    const double handovers = 2.0 * round_trips_per_batch * static_cast<double>(state.iterations());
    state.counters["ns_per_handover"] = static_cast<double>(total.count()) / handovers;
    state.counters["ns_per_round_trip"] = static_cast<double>(total.count()) / (handovers / 2);

    moravex::enqueue_external_message(control_queue, 0, false, moravex::MessageKind::SP);
    wait_for_batch();
    for (int i = 0; i < 3; ++i) {
        if (!moravex::clean_one_ended_thread(30'000'000)) {
            std::fprintf(stderr, "watchdog: a game thread did not end\n");
            std::abort();
        }
    }
    tavric::overlays::reset_for_tests();
    tavric::free_rdram(rdram);
}

BENCHMARK(BM_MessageRoundTripBetweenPriorities)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
