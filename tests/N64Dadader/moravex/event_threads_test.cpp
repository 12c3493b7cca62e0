// The OS emulation's threads brought up and down for real: the Gfx Thread serves the VI
// Thread's dummy frames and a graphics task, and everything stops on the exit flag. The Timer
// Thread started here is never joined, so the scenario runs in a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "fake_render_context.h"
#include "rdram_fixture.h"
#include "watchdog.h"

namespace {

namespace rd = tavric::rdram;
using namespace moravex;
using namespace std::chrono;

std::atomic<bool> exit_flag{false};
std::atomic<int> screens_shown{0};
std::atomic<int> display_lists{0};
std::vector<std::string> calls_at_end; // written by the Gfx Thread as the context ends

class CountingContext final : public FakeRenderContext {
public:
    ~CountingContext() override { calls_at_end = calls; }
    void update_screen() override {
        FakeRenderContext::update_screen();
        ++screens_shown;
    }
    void send_dl(const OSTask* task) override {
        FakeRenderContext::send_dl(task);
        ++display_lists;
    }
};

// Whether a thread of this process carries `name` (as the system keeps it).
bool has_thread_named(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) {
            return true;
        }
    }
    return false;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::_Exit(1);
}

void run_event_threads(uint8_t* rdram) {
    RuntimeLinks links;
    links.exit_requested = [] { return exit_flag.load(); };
    set_runtime_links(links);
    RendererHooks renderer;
    renderer.create_render_context = [](std::unique_ptr<renderer::RendererContext>& out, uint8_t*, WindowHandle, bool) {
        out = std::make_unique<CountingContext>();
    };
    moravex_preinit({}, renderer, {}, {}, {}, {}, {});

    std::thread game_start([rdram] { moravex_init(rdram, {}); });
    game_start.join();
    test_support::poll_with_watchdog([] { return screens_shown >= 3; }, "screen updates from the VI Thread");
    test_support::poll_with_watchdog([] { return has_thread_named("Thread Cleaner"); },
                                     "the thread cleaner under its name");

    constexpr uint32_t task = 0x80006000;
    rd::write_u32(rdram, task, 1);
    rd::write_u32(rdram, task + 0x30, 0x80200000);
    submit_rsp_task(rdram, task);
    test_support::poll_with_watchdog([] { return display_lists >= 1; }, "the graphics task reaching the renderer");

    exit_flag = true;
    join_event_threads();
    join_thread_cleaner();

    if (calls_at_end.empty() || calls_at_end.front() != "dummy 80700000") {
        fail("the first action was not the first dummy frame");
    }
    if (std::find(calls_at_end.begin(), calls_at_end.end(), "send_dl 80200000") == calls_at_end.end()) {
        fail("send_dl is missing");
    }
    if (calls_at_end.back() != "shutdown") {
        fail("the context was not shut down last");
    }
    std::fprintf(stderr, "event threads ran and stopped\n");
    std::_Exit(0);
}

class EventThreads : public RdramTest {};

TEST_F(EventThreads, ServeTheVIClockAndGraphicsTasksUntilTheExitFlag) {
    EXPECT_EXIT(run_event_threads(rdram), ::testing::ExitedWithCode(0), "event threads ran and stopped");
}

} // namespace
