// The cost of a scheduling point: a message round trip between two game threads of different
// priority. The low thread sends to the high one (which preempts it at once), the high one
// replies and waits again (which hands the processor back): two hand-overs per round trip.
//
// Each benchmark measures, in the same iterations, a bare ping-pong of two host threads over
// lightweight semaphores doing the same number of hand-overs, and prints the ratio. The hot case
// runs long batches; the after-sleep case sleeps before each short burst, long enough for the
// partner to block in the kernel, as game threads do between the bursts of one frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <semaphore>
#include <thread>

#include <sys/resource.h>

#include "concurrentqueue.h"
#include "lightweightsemaphore.h"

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
constexpr uint32_t hot_round_trips = 1000;
constexpr uint32_t burst_round_trips = 16;
constexpr auto sleep_before_burst = std::chrono::milliseconds(2);
// A control message: the round trips of the batch, and this bit to sleep before it.
constexpr uint32_t sleep_first = 0x80000000u;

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
        const uint32_t control = receive(rdram, ctx, control_queue);
        if (control == 0) {
            set_args(ctx, high_thread, 0, 0);
            osDestroyThread_host(rdram, ctx);
            set_args(ctx, idle_thread, 0, 0);
            osDestroyThread_host(rdram, ctx);
            batch_done.release();
            // The last game thread: it ends without handing the processor to anybody.
            moravex::set_thread_context(rdram, moravex::this_thread(), nullptr);
            throw moravex::thread_terminated{};
        }
        if ((control & sleep_first) != 0) {
            // Holding the processor: the high thread's wait outlasts its spin and blocks.
            std::this_thread::sleep_for(sleep_before_burst);
        }
        const uint32_t count = control & ~sleep_first;
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < count; ++i) {
            send(rdram, ctx, to_high, i);
            receive(rdram, ctx, to_low);
        }
        batch_time = std::chrono::steady_clock::now() - start;
        batch_done.release();
    }
}

void idle_func(uint8_t* rdram, CpuContext*) { idle_scheduler_loop(rdram); }

void wait_for_batch() {
    if (!batch_done.try_acquire_for(std::chrono::seconds(30))) {
        std::fprintf(stderr, "watchdog: the game did not finish a batch; it is deadlocked\n");
        std::abort();
    }
}

// The reference: two host threads handing a turn back and forth over lightweight semaphores.
class BarePingPong {
public:
    BarePingPong() : first_([this] { first_loop(); }), second_([this] { second_loop(); }) {}
    ~BarePingPong() {
        stop_.store(true, std::memory_order_relaxed);
        start_.signal();
        to_second_.signal();
        first_.join();
        second_.join();
    }

    // Runs `round_trips` round trips, after a sleep of the first thread when asked; returns
    // their time.
    std::chrono::nanoseconds run(uint32_t round_trips, bool sleep) {
        round_trips_ = round_trips;
        sleep_ = sleep;
        start_.signal();
        if (!done_.wait(30'000'000)) {
            std::fprintf(stderr, "watchdog: the bare ping-pong did not finish a batch\n");
            std::abort();
        }
        return time_;
    }

private:
    void first_loop() {
        for (;;) {
            start_.wait();
            if (stop_.load(std::memory_order_relaxed)) {
                return;
            }
            if (sleep_) {
                std::this_thread::sleep_for(sleep_before_burst);
            }
            const auto start = std::chrono::steady_clock::now();
            for (uint32_t i = 0; i < round_trips_; ++i) {
                to_second_.signal();
                to_first_.wait();
            }
            time_ = std::chrono::steady_clock::now() - start;
            done_.signal();
        }
    }
    void second_loop() {
        for (;;) {
            to_second_.wait();
            if (stop_.load(std::memory_order_relaxed)) {
                return;
            }
            to_first_.signal();
        }
    }

    moodycamel::LightweightSemaphore start_, done_, to_first_, to_second_;
    std::atomic<bool> stop_{false};
    // Written by the benchmark thread before `start_` is signalled, by the first thread before
    // `done_` is: the semaphores order them.
    uint32_t round_trips_ = 0;
    bool sleep_ = false;
    std::chrono::nanoseconds time_{};
    std::thread first_, second_;
};

// Context switches of the whole process so far, voluntary and forced.
long context_switches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Game batches and bare batches alternate, so both see the same machine.
void run_handovers(benchmark::State& state, uint32_t round_trips, bool sleep) {
    uint8_t* rdram = tavric::allocate_rdram();
    std::optional<tavric::overlays::ScopedOverlayContext> overlays;
    overlays.emplace();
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

    BarePingPong bare;
    std::chrono::nanoseconds total{}, bare_total{};
    long switches = 0, bare_switches = 0;
    for (auto _ : state) {
        // The counts include the batch's start and end and, after a sleep, the sleep itself.
        const long before = context_switches();
        moravex::enqueue_external_message(control_queue, round_trips | (sleep ? sleep_first : 0), false,
                                          moravex::MessageKind::SP);
        wait_for_batch();
        const long between = context_switches();
        total += batch_time;
        bare_total += bare.run(round_trips, sleep);
        switches += between - before;
        bare_switches += context_switches() - between;
        state.SetIterationTime(std::chrono::duration<double>(batch_time).count());
    }
    const double handovers = 2.0 * round_trips * static_cast<double>(state.iterations());
    state.counters["ns_per_handover"] = static_cast<double>(total.count()) / handovers;
    state.counters["bare_ns_per_handover"] = static_cast<double>(bare_total.count()) / handovers;
    state.counters["switches_per_handover"] = static_cast<double>(switches) / handovers;
    state.counters["bare_switches_per_handover"] = static_cast<double>(bare_switches) / handovers;
    state.counters["x_bare"] = static_cast<double>(total.count()) / static_cast<double>(bare_total.count());

    moravex::enqueue_external_message(control_queue, 0, false, moravex::MessageKind::SP);
    wait_for_batch();
    for (int i = 0; i < 3; ++i) {
        if (!moravex::clean_one_ended_thread(30'000'000)) {
            std::fprintf(stderr, "watchdog: a game thread did not end\n");
            std::abort();
        }
    }
    overlays.reset();
    tavric::free_rdram(rdram);
}

void BM_HandOverHot(benchmark::State& state) { run_handovers(state, hot_round_trips, false); }
BENCHMARK(BM_HandOverHot)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_HandOverAfterSleep(benchmark::State& state) { run_handovers(state, burst_round_trips, true); }
BENCHMARK(BM_HandOverAfterSleep)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

} // namespace
