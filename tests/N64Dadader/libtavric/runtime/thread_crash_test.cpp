// A stack overflow on any thread the runtime starts ends with a crash report: every thread has
// an alternate signal stack for the fault handler. Each case runs the runtime with the
// end-to-end game in a child process and overflows the stack inside a hook that runs on the
// thread in question.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "e2e_game.h"
#include "fake_render_context.h"
#include "platform/crash_handler.h"
#include "runtime_test_support.h"
#include "sanitizer.h"
#include "synthetic_rom.h"
#include "tavric/game.h"
#include "tavric/game_start.h"
#include "tavric/runtime.h"

namespace {

constexpr const char* game_id = "crashgame";

// Read on every level, so the recursion cannot be proven endless and is kept as it is written.
volatile bool keep_recursing = true;

[[gnu::noinline]] int overflow_stack(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (keep_recursing) {
        return overflow_stack(depth + 1) + frame[0];
    }
    return frame[0];
}

void overflow_in_game_function(uint8_t*, CpuContext*) { overflow_stack(0); }

void overflow_creating_render_context(std::unique_ptr<moravex::renderer::RendererContext>&, uint8_t*,
                                      moravex::WindowHandle, bool) {
    overflow_stack(0);
}

void create_fake_render_context(std::unique_ptr<moravex::renderer::RendererContext>& out, uint8_t*,
                                moravex::WindowHandle, bool) {
    out = std::make_unique<FakeRenderContext>();
}

int overflowing_microcode(uint8_t*, uint32_t) { return overflow_stack(0); }

moravex::RspMicrocode microcode_for(const moravex::OSTask* task) {
    return task->type == 2 ? overflowing_microcode : nullptr;
}

void overflow_on_vi() { overflow_stack(0); }

// VI intervals seen; the game starts once the launcher's frames have run, as in the program.
std::atomic<int> vi_intervals{0};

void count_vi() { ++vi_intervals; }

struct CrashCase {
    const char* thread;
    void (*arrange)(tavric::StartupConfig& config, tavric::GameEntry& entry);
};

const CrashCase crash_cases[] = {
    {"Game Start Thread",
     [](tavric::StartupConfig&, tavric::GameEntry& entry) { entry.entrypoint = overflow_in_game_function; }},
    {"a game thread",
     [](tavric::StartupConfig&, tavric::GameEntry& entry) { entry.on_thread_start = overflow_in_game_function; }},
    {"Gfx Thread",
     [](tavric::StartupConfig& config, tavric::GameEntry&) {
         config.renderer_hooks.create_render_context = overflow_creating_render_context;
     }},
    {"SP Task Thread",
     [](tavric::StartupConfig& config, tavric::GameEntry&) { config.rsp_hooks.get_rsp_microcode = microcode_for; }},
    {"VI Thread", [](tavric::StartupConfig& config, tavric::GameEntry&) { config.video_hooks.on_vi = overflow_on_vi; }},
};

[[noreturn]] void overflow_on(const CrashCase& c) {
    platform::install_crash_handlers();
    // Lives until the process ends.
    static runtime_test::TempConfig config;
    const std::vector<uint8_t> rom = runtime_test::make_rom();
    tavric::GameEntry entry = runtime_test::make_game_entry(game_id, rom, e2e::boot_vram, e2e::boot_function());
    entry.mod_game_id.clear();
    tavric::StartupConfig record;
    record.renderer_hooks.create_render_context = create_fake_render_context;
    record.video_hooks.on_vi = count_vi;
    c.arrange(record, entry);
    tavric::register_game(entry);
    runtime_test::store_rom(config.path(), game_id, rom);
    e2e::register_tables();
    std::thread([] {
        test_support::poll_with_watchdog([] { return tavric::is_rom_valid(game_id) && vi_intervals >= 2; },
                                         "the start of the runtime");
        tavric::start_game(game_id, "");
        std::this_thread::sleep_for(test_support::watchdog_limit);
        test_support::watchdog_fired("the crash", test_support::watchdog_limit);
    }).detach();
    tavric::start_runtime(record);
    _exit(4);
}

TEST(ThreadCrashDeathTest, AStackOverflowOnAnyRuntimeThreadIsReported) {
    if (test_support::thread_sanitized) {
        GTEST_SKIP() << "ThreadSanitizer takes fault signals over and defers the program's handlers";
    }
    for (const CrashCase& c : crash_cases) {
        SCOPED_TRACE(c.thread);
        EXPECT_EXIT(overflow_on(c), ::testing::KilledBySignal(SIGSEGV), "Crash: exception 0xC0000005 at ");
    }
}

} // namespace
