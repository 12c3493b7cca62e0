// The fixture game booted through the program's own start-up: the program's entry with "--boot",
// its runtime, OS emulation, render context, launcher and audio, and the fixture translation in
// place of the game's. The launcher's per-frame callback starts the stored game; the game reports
// each step of its start-up (threads, queues, cartridge DMA, timer, audio task and interface,
// controllers, pak, runtime calls, FPU, the save of its boot count) and its first frames (VI, SP
// and DP messages), and a terminate request ends the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fixture_program.h"
#include "fixture_report.h"
#include "fixture_rom.h"
#include "tavric/funcs.h"
#include "tavric/game.h"
#include "tavriciled/game_config.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr auto boot_limit = std::chrono::seconds(60);

std::vector<std::string> expected_steps() {
    return {
        "game started",
        "boot: header 0x80371240, count rate 46875000",
        "main thread: id 3, priority 10",
        "cartridge: handle 0x80800000, dma 0x4B415256, message 0x0",
        "timer: message 0x71, clock advanced 1",
        "audio task: 256 of 256 bytes through the signal processor, 64 frames",
        "audio interface: frequency 32000",
        "controllers: status 0, pattern 0x1, si message 0x51",
        "pak: status 0, plugged 0x1, 0 of 16 files, 31488 bytes free",
        "runtime calls: 0x7FFFFFFFFFFFFFFF, 0x0000000300000000 through get_function, physical 0x1000",
        "fpu: toward zero 2, nearest 3, mode read 1",
        "saves: boot count 1, pak status 0",
        "finished",
        "video: first frame, vi message 0x1E, graphics task done: sp 0x5A, dp 0xD0, audio task done: sp 0x5A",
    };
}

[[noreturn]] void fail_in_child(const std::string& what) {
    std::fprintf(stderr, "FIXTURE PROBLEM: %s\n", what.c_str());
    std::fflush(stderr);
    _exit(5);
}

// Watches the game on a thread of its own: the launcher's per-frame callback starts it (--boot)
// once the runtime has found the stored ROM valid. When the game has finished its start-up and
// drawn its second frame the verdict is printed and the program is asked to quit.
void watch_game() {
    if (!fixture::wait_until_finished(boot_limit) || !fixture::wait_for_frame(2, boot_limit)) {
        fail_in_child("the game did not finish its start-up and draw two frames");
    }
    const std::vector<std::string> steps = fixture::reported_steps();
    const std::vector<std::string> expected = expected_steps();
    if (steps.size() < expected.size() + 2 || !std::equal(expected.begin(), expected.end() - 1, steps.begin())) {
        fail_in_child("the game's start-up steps differ from the expected ones");
    }
    // The first frame's report and its line, then the second frame's.
    const auto video = std::find(steps.begin(), steps.end(), expected.back());
    if (video == steps.end() || video + 2 >= steps.end() ||
        video[1].rfind("frame 1: angle 1, yaw 0, colour 0, paused 0, stick 0 0, buttons 0x0000, boot 1", 0) != 0 ||
        video[2].rfind("frame 2: angle 2, ", 0) != 0) {
        fail_in_child("the first frames' reports differ from the expected ones");
    }
    std::fprintf(stderr, "FIXTURE OK\n");
    std::fflush(stderr);
    ::kill(::getpid(), SIGTERM);
}

// The process's processor time (every thread's) in seconds.
double process_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct ThreadUse {
    std::string name;
    long ticks = 0;    // processor time in clock ticks
    long wake_ups = 0; // voluntary context switches: the times it slept and was woken
};

// The number after `key` in a /proc status file, or 0.
long status_value(const fs::path& status, const std::string& key) {
    std::ifstream in(status);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::stol(line.substr(key.size()));
        }
    }
    return 0;
}

// Every thread's name, processor time and wake-ups, by thread id.
std::map<std::string, ThreadUse> thread_use() {
    std::map<std::string, ThreadUse> threads;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::ifstream stat(task.path() / "stat");
        std::string name, line;
        std::getline(comm, name);
        std::getline(stat, line);
        const size_t name_end = line.rfind(')');
        if (name_end == std::string::npos || name_end + 2 > line.size()) {
            continue; // the thread ended meanwhile
        }
        // Fields after the name in parentheses: utime and stime are the 12th and 13th.
        std::istringstream fields(line.substr(name_end + 2));
        std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
        if (values.size() > 12) {
            threads[task.path().filename()] = {name, std::stol(values[11]) + std::stol(values[12]),
                                               status_value(task.path() / "status", "voluntary_ctxt_switches:")};
        }
    }
    return threads;
}

// Once the game has finished its start-up and drawn two frames it is asked to idle: from its next
// frame on it only waits for VI messages. Work the start-up left in the background (the software
// driver compiling the first frames' shaders, pipelines made on their own threads) can still run
// then, for seconds on a busy machine: the measure starts at the first second in which the program
// took less than `idle_bound` of one core, or after `settle_limit` (a thread that spins or polls
// never settles, and is measured then). The processor time the whole program takes over the next
// ten seconds is printed as a share of one core, and the most wake-ups a second of any one thread,
// with each thread's share and wake-ups.
constexpr double idle_bound = 0.05;
constexpr auto settle_limit = std::chrono::seconds(30);

void watch_idle_game() {
    if (!fixture::wait_until_finished(boot_limit) || !fixture::wait_for_frame(2, boot_limit)) {
        fail_in_child("the game did not finish its start-up and draw two frames");
    }
    fixture::request_idle();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto settle_start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - settle_start < settle_limit) {
        const double second_start = process_cpu_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (process_cpu_seconds() - second_start < idle_bound) {
            break;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    const double start_cpu = process_cpu_seconds();
    const auto threads_before = thread_use();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cpu = process_cpu_seconds() - start_cpu;
    const auto threads_after = thread_use();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    double most_wake_ups = 0;
    for (const auto& [id, thread] : threads_after) {
        const auto before = threads_before.find(id);
        const bool known = before != threads_before.end();
        const long ticks = thread.ticks - (known ? before->second.ticks : 0);
        const double wake_ups = static_cast<double>(thread.wake_ups - (known ? before->second.wake_ups : 0)) / wall;
        most_wake_ups = std::max(most_wake_ups, wake_ups);
        if (ticks > 0 || wake_ups >= 1) {
            std::fprintf(stderr, "idle thread: %s (%s) %.1f %%, %.0f wake-ups/s\n", thread.name.c_str(), id.c_str(),
                         100 * tick * static_cast<double>(ticks) / wall, wake_ups);
        }
    }
    std::fprintf(stderr, "FIXTURE IDLE CPU %.4f WAKE-UPS %.0f\n", cpu / wall, most_wake_ups);
    std::fflush(stderr);
    ::kill(::getpid(), SIGTERM);
}

[[noreturn]] void run_fixture_program(const fs::path& home, void (*watch)() = watch_game) {
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::thread(watch).detach();
    char program[] = "TavriciledFixture";
    char boot[] = "--boot";
    char* argv[] = {program, boot, nullptr};
    fixture::run_program(2, argv);
    std::fprintf(stderr, "run_program returned\n");
    _exit(4);
}

fs::path stored_rom_path(const fs::path& home) {
    return home / ".config" / "KarvoTavriciled" / (tavriciled::game_entries().front().game_id + ".z64");
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

TEST(FixtureProgram, BootsItsGameThroughTheProgramAndQuitsWithStatusZero) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
    const std::vector<uint8_t> rom = fixture::make_rom();
    ASSERT_EQ(tavric::rom_digest(rom), translated_rom_digest());
    test_support::TempFolder home;
    write_bytes(stored_rom_path(home.path()), rom);

    auto child = test_support::ChildProcess::fork_with([&] { run_fixture_program(home.path()); });
    bool timed_out = false;
    const int status = child.wait_for_exit(std::chrono::seconds(120), &timed_out);
    const std::string output = child.output();
    ASSERT_FALSE(timed_out) << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("FIXTURE OK\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("Crash:"), std::string::npos) << output;
    EXPECT_TRUE(fs::exists(stored_rom_path(home.path())));
}

// A game waiting on its VI messages costs the program little: no thread polls while it waits.
// Each thread wakes at most for each VI (60 a second; a 10 ms poll would be 100), and SDL's audio
// thread, which would wake for each device buffer, has ended with the device closed for quiet.
// The processor time is printed, with each thread's share: about 1.5 % of one core on a loaded
// machine. Its bound of 5 % catches a thread that spins or polls, or a wake-up that does a frame's
// work (a copy or a spin at each interval), with room for dearer wake-ups on a busier machine.
TEST(FixtureProgram, WaitingOnItsViMessagesTheProgramUsesLittleOfOneCore) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
    const std::vector<uint8_t> rom = fixture::make_rom();
    test_support::TempFolder home;
    write_bytes(stored_rom_path(home.path()), rom);

    auto child = test_support::ChildProcess::fork_with([&] { run_fixture_program(home.path(), watch_idle_game); });
    bool timed_out = false;
    const int status = child.wait_for_exit(std::chrono::seconds(120), &timed_out);
    const std::string output = child.output();
    ASSERT_FALSE(timed_out) << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    const std::string marker = "FIXTURE IDLE CPU ";
    const size_t at = output.find(marker);
    ASSERT_NE(at, std::string::npos) << output;
    double share = 1, wake_ups = 1e9;
    ASSERT_EQ(std::sscanf(output.c_str() + at, "FIXTURE IDLE CPU %lf WAKE-UPS %lf", &share, &wake_ups), 2) << output;
    std::printf("processor time while the game waits: %.1f %% of one core; at most %.0f wake-ups a second\n",
                100 * share, wake_ups);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("idle thread: ", 0) == 0) {
            std::printf("  %s\n", line.c_str());
        }
    }
    EXPECT_LE(wake_ups, 90) << output;
    EXPECT_LT(share, idle_bound) << output;
}
