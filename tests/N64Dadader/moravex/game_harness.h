#pragma once
// Runs small games on the real scheduler: a boot thread (standing in for the "Game Start
// Thread") starts a controller game thread of the highest priority, which starts the idle
// thread and runs the test's body. The game threads append to a trace; the test waits for the
// trace with a watchdog, then posts a finish message: the controller wakes, destroys every
// other game thread, ends itself, and the test joins them all.
//
// The game functions are written in the shape of translated code: arguments in registers,
// calls of the host replacements, memory through the rdram rules.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "moravex/messages.h"
#include "moravex/os_context.h"
#include "moravex/os_records.h"
#include "moravex/replacements.h"
#include "moravex/threads.h"
#include "tavric/overlays.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "watchdog.h"

namespace harness {

namespace rd = tavric::rdram;

inline constexpr uint32_t thread_base = 0x80010000; // OSThread i at + i * 0x100
inline constexpr uint32_t queue_base = 0x80020000;  // OSMesgQueue i at + i * 0x20
inline constexpr uint32_t ring_base = 0x80030000;   // ring i at + i * 0x100
inline constexpr uint32_t stack_top = 0x80200000;   // stack of thread i ends at - i * 0x1000
inline constexpr uint32_t entry_base = 0x80400000;  // console addresses of entry functions
inline constexpr uint32_t scratch = 0x80500000;     // free words for the game's own use

inline constexpr int controller_index = 0;
inline constexpr int idle_index = 1;
inline constexpr int finish_queue = 0;
inline constexpr int32_t controller_priority = 127;

inline uint32_t thread_addr(int i) { return thread_base + static_cast<uint32_t>(i) * 0x100; }
inline uint32_t queue_addr(int i) { return queue_base + static_cast<uint32_t>(i) * 0x20; }
inline uint32_t ring_addr(int i) { return ring_base + static_cast<uint32_t>(i) * 0x100; }

// Appended by the game thread that holds the processor; read by the test.
class Trace {
public:
    void add(const std::string& entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
        changed_.notify_all();
    }
    // The first `count` entries, once there are that many.
    std::vector<std::string> wait_for(size_t count) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, test_support::watchdog_limit, [&] { return entries_.size() >= count; })) {
            std::string got;
            for (const auto& e : entries_) {
                got += " [" + e + "]";
            }
            test_support::watchdog_fired("trace entry " + std::to_string(count) + " (trace so far:" + got + ")",
                                         test_support::watchdog_limit);
        }
        return entries_;
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

// --- Game-side calls, as translated code makes them. ---
inline void call(GameFunction* f, uint8_t* rdram, CpuContext* ctx, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0,
                 uint32_t a3 = 0) {
    ctx->r4 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(a0)));
    ctx->r5 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(a1)));
    ctx->r6 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(a2)));
    ctx->r7 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(a3)));
    f(rdram, ctx);
}
inline int32_t send(uint8_t* rdram, CpuContext* ctx, int queue, uint32_t msg, bool block) {
    call(osSendMesg_host, rdram, ctx, queue_addr(queue), msg, block ? 1 : 0);
    return static_cast<int32_t>(ctx->r2);
}
inline int32_t jam(uint8_t* rdram, CpuContext* ctx, int queue, uint32_t msg, bool block) {
    call(osJamMesg_host, rdram, ctx, queue_addr(queue), msg, block ? 1 : 0);
    return static_cast<int32_t>(ctx->r2);
}
// The received message, or -1 when none was received.
inline int64_t recv(uint8_t* rdram, CpuContext* ctx, int queue, bool block) {
    call(osRecvMesg_host, rdram, ctx, queue_addr(queue), scratch, block ? 1 : 0);
    return static_cast<int32_t>(ctx->r2) == 0 ? int64_t{rd::read_u32(rdram, scratch)} : -1;
}
inline void create_queue(uint8_t* rdram, CpuContext* ctx, int queue, int32_t count) {
    call(osCreateMesgQueue_host, rdram, ctx, queue_addr(queue), ring_addr(queue), static_cast<uint32_t>(count));
}

// The scenario's shared state: the trace, the body and the threads it made.
struct Game {
    uint8_t* rdram = nullptr;
    Trace trace;
    std::function<void(uint8_t*, CpuContext*)> body;
    std::vector<GameFunction*> entries; // entry i is mapped at entry_base + 4 * i
    std::vector<int> created;           // thread indices, touched only by game threads
    std::mutex done_mutex;
    std::condition_variable done_changed;
    bool done = false;
};

inline Game*& current_game() {
    static Game* game = nullptr;
    return game;
}

inline uint32_t entry_address(GameFunction* f) {
    Game& g = *current_game();
    for (size_t i = 0; i < g.entries.size(); ++i) {
        if (g.entries[i] == f) {
            return entry_base + static_cast<uint32_t>(i) * 4;
        }
    }
    g.entries.push_back(f);
    const uint32_t vram = entry_base + static_cast<uint32_t>(g.entries.size() - 1) * 4;
    tavric::overlays::set_function_address(vram, f);
    return vram;
}

// osCreateThread from a game thread (or the boot thread): thread i, id i, its own stack.
inline void create(uint8_t* rdram, CpuContext* ctx, int index, GameFunction* entry, int32_t priority,
                   uint32_t arg = 0) {
    const uint32_t sp = static_cast<uint32_t>(ctx->r29);
    rd::write_u32(rdram, sp + 0x10, stack_top - static_cast<uint32_t>(index) * 0x1000);
    rd::write_u32(rdram, sp + 0x14, static_cast<uint32_t>(priority));
    call(osCreateThread_host, rdram, ctx, thread_addr(index), static_cast<uint32_t>(index), entry_address(entry), arg);
    current_game()->created.push_back(index);
}
inline void start(uint8_t* rdram, CpuContext* ctx, int index) {
    call(osStartThread_host, rdram, ctx, thread_addr(index));
}

// Ends the calling game thread as if another thread had destroyed it: it passes the processor
// to nobody. Only the last game thread of a scenario does this.
[[noreturn]] inline void end_quietly(uint8_t* rdram) {
    moravex::set_thread_context(rdram, moravex::this_thread(), nullptr);
    throw moravex::thread_terminated{};
}

inline void idle_entry(uint8_t* rdram, CpuContext*) { idle_scheduler_loop(rdram); }

inline void controller_entry(uint8_t* rdram, CpuContext* ctx) {
    Game& g = *current_game();
    ctx->r29 -= 0x20;
    create_queue(rdram, ctx, finish_queue, 1);
    create(rdram, ctx, idle_index, idle_entry, 0);
    start(rdram, ctx, idle_index);
    g.body(rdram, ctx);
    recv(rdram, ctx, finish_queue, true);
    for (int index : g.created) {
        if (index != controller_index) {
            call(osDestroyThread_host, rdram, ctx, thread_addr(index));
        }
    }
    {
        std::lock_guard lock(g.done_mutex);
        g.done = true;
        g.done_changed.notify_all();
    }
    end_quietly(rdram);
}

class GameTest : public ::testing::Test {
protected:
    void SetUp() override {
        overlays_.emplace();
        os_context_.emplace();
        game_.rdram = tavric::allocate_rdram();
        ASSERT_NE(game_.rdram, nullptr);
        current_game() = &game_;
    }
    void TearDown() override {
        if (started_) {
            finish();
        }
        current_game() = nullptr;
        os_context_.reset();
        tavric::free_rdram(game_.rdram);
        overlays_.reset();
    }

    // Boots the game: the body runs on the controller thread, which holds the processor first.
    void run(std::function<void(uint8_t*, CpuContext*)> body) {
        game_.body = std::move(body);
        started_ = true;
        std::thread boot([this] {
            moravex::set_is_game_thread();
            CpuContext ctx;
            tavric_init_context(&ctx);
            ctx.r29 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(stack_top - 0x10000)));
            create(game_.rdram, &ctx, controller_index, controller_entry, controller_priority);
            start(game_.rdram, &ctx, controller_index);
        });
        boot.join();
    }

    // Wakes the controller through an external message, waits until it has ended every game
    // thread, and joins them all.
    void finish() {
        started_ = false;
        moravex::enqueue_external_message(queue_addr(finish_queue), 0, false, moravex::MessageKind::SP);
        {
            std::unique_lock lock(game_.done_mutex);
            test_support::wait_with_watchdog(
                game_.done_changed, lock, [&] { return game_.done; }, "the end of the game");
        }
        // Every created thread ends exactly once: the controller, the idle thread, the body's.
        const size_t threads = game_.created.size();
        for (size_t i = 0; i < threads; ++i) {
            if (!moravex::clean_one_ended_thread(std::chrono::microseconds(test_support::watchdog_limit).count())) {
                test_support::watchdog_fired("the end of game thread " + std::to_string(i),
                                             test_support::watchdog_limit);
            }
        }
    }

    uint8_t* rdram() { return game_.rdram; }
    Trace& trace() { return game_.trace; }

    Game game_;
    bool started_ = false;
    std::optional<moravex::ScopedOsContext> os_context_;
    std::optional<tavric::overlays::ScopedOverlayContext> overlays_;
};

} // namespace harness
