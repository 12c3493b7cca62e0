// The stored ROM at program start, in a build without game code (the program) and in one with
// it (the fixture program): without game code nothing can be checked and the file is kept; with
// it a file of another digest is removed and the right one kept.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "fixture_rom.h"
#include "tavriciled/game_config.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct StoredRomCase {
    const char* name;
    const char* program;
    bool right_image; // the fixture translation's image, or another one
    bool kept;
};

TEST(StoredRom, IsKeptWithoutGameCodeAndCheckedWithIt) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
    const StoredRomCase cases[] = {
        {"no game code, another image", TAVRICILED_PROGRAM, false, true},
        {"no game code, the fixture's image", TAVRICILED_PROGRAM, true, true},
        {"game code, another image", TAVRICILED_FIXTURE_PROGRAM, false, false},
        {"game code, its image", TAVRICILED_FIXTURE_PROGRAM, true, true},
    };
    for (const StoredRomCase& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempFolder home;
        std::vector<uint8_t> rom = fixture::make_rom();
        if (!c.right_image) {
            rom[0x1000] ^= 0xFF;
        }
        const fs::path stored =
            home.path() / ".config" / "KarvoTavriciled" / (tavriciled::game_entries().front().game_id + ".z64");
        fs::create_directories(stored.parent_path());
        std::ofstream(stored, std::ios::binary)
            .write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));

        auto child = test_support::ChildProcess::exec(
            c.program, {}, {"HOME=" + home.path().string(), "XDG_CONFIG_HOME", "SDL_AUDIODRIVER=dummy"});
        // The VI Thread starts after the runtime's start has checked the stored ROM.
        const bool running = child.wait_until([&] { return child.has_thread("VI Thread"); }, std::chrono::seconds(60));
        child.send(SIGTERM);
        bool timed_out = false;
        const int status = child.wait_for_exit(std::chrono::seconds(60), &timed_out);
        const std::string output = child.output();
        ASSERT_TRUE(running) << output;
        ASSERT_FALSE(timed_out) << output;
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), 0) << output;
        EXPECT_EQ(fs::exists(stored), c.kept) << output;
        if (c.kept) {
            EXPECT_EQ(read_bytes(stored), rom);
        }
    }
}

} // namespace
