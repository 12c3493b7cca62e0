// The fixture game booted through the program's own start-up: the program's entry with "--boot",
// its runtime, OS emulation, render context, launcher and audio, and the fixture translation in
// place of the game's. The launcher's per-frame callback starts the stored game; the game reports
// each step of its start-up (threads, queues, cartridge DMA, timer, audio task and interface,
// controllers, pak, runtime calls, FPU, the save of its boot count) and its first frames (VI, SP
// and DP messages), and a terminate request ends the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

[[noreturn]] void run_fixture_program(const fs::path& home) {
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::thread(watch_game).detach();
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
