// From the program's start to its first presented frame (the launcher's), beside the same for a
// minimal Vulkan program that opens an SDL window, creates the device and swap chain and presents
// one cleared frame (startup_anchor.cpp). Both run as processes of their own, started alternately
// in each iteration, each timed from its start to its "First frame presented" line. Their resident
// memory is read at that moment and again 5 s later, once the launcher has settled (what it holds
// while the player looks at it). Counters: "ratio" (goal: 3 or less), the seconds of each and the
// resident megabytes of each at both moments ("program_MB", goal on the software Vulkan driver:
// 128 or less). Needs an X display, like the program itself.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto SettleTime = std::chrono::seconds(5);

struct StartUp {
    double seconds = 0;
    double firstFrameMegabytes = 0;
    double residentMegabytes = 0; // SettleTime after the first frame
    bool presented = false;
};

// VmRSS of the process, in megabytes.
double residentMegabytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
        }
    }
    return 0;
}

StartUp startAndStop(const std::string& program, const std::vector<std::string>& env) {
    StartUp result;
    const auto start = Clock::now();
    auto child = test_support::ChildProcess::exec(program, {}, env);
    const auto deadline = start + std::chrono::seconds(60);
    while (Clock::now() < deadline && !child.ended()) {
        if (child.output().find("First frame presented\n") != std::string::npos) {
            result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            result.firstFrameMegabytes = residentMegabytes(child.pid());
            result.presented = true;
            const auto settled = Clock::now() + SettleTime;
            while (Clock::now() < settled && !child.ended()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            result.residentMegabytes = residentMegabytes(child.pid());
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The end is not measured: a program still shutting down after 5 s is killed.
    ::kill(child.pid(), SIGTERM);
    bool timedOut = false;
    child.wait_for_exit(std::chrono::seconds(5), &timedOut);
    return result;
}

void BM_StartUpToFirstFrame(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no X display (run under xvfb-run)");
        return;
    }
    test_support::TempFolder home("startup_bench");
    const std::vector<std::string> env = {"HOME=" + home.path().string(), "XDG_CONFIG_HOME", "SDL_AUDIODRIVER=dummy",
                                          "NODEVICE_SELECT=1"};
    double program = 0, anchor = 0, programMegabytes = 0, anchorMegabytes = 0, programFirstMegabytes = 0,
           anchorFirstMegabytes = 0;
    for (auto _ : state) {
        const StartUp a = startAndStop(VEXIL_STARTUP_ANCHOR, env);
        const StartUp p = startAndStop(VEXIL_STARTUP_PROGRAM, env);
        if (!a.presented || !p.presented) {
            state.SkipWithError(!a.presented ? "the anchor presented no frame" : "the program presented no frame");
            return;
        }
        anchor += a.seconds;
        program += p.seconds;
        anchorMegabytes += a.residentMegabytes;
        programMegabytes += p.residentMegabytes;
        anchorFirstMegabytes += a.firstFrameMegabytes;
        programFirstMegabytes += p.firstFrameMegabytes;
        state.SetIterationTime(p.seconds);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["program_s"] = program / n;
    state.counters["anchor_s"] = anchor / n;
    state.counters["ratio"] = program / anchor;
    state.counters["program_MB"] = programMegabytes / n;
    state.counters["anchor_MB"] = anchorMegabytes / n;
    state.counters["program_first_frame_MB"] = programFirstMegabytes / n;
    state.counters["anchor_first_frame_MB"] = anchorFirstMegabytes / n;
}
BENCHMARK(BM_StartUpToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
