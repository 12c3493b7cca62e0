// The program against what may stand in its config folder: special files in the place of its
// settings files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "fixture_rom.h"
#include "private_x_server.h"
#include "tavriciled/game_config.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

fs::path config_folder_in(const fs::path& home) { return home / ".config" / "KarvoTavriciled"; }

bool output_shows(test_support::ChildProcess& program, const std::string& text) {
    return program.wait_until([&] { return program.output().find(text) != std::string::npos; },
                              std::chrono::seconds(60));
}

} // namespace

// FIFOs nobody writes and links to an endless device in the place of the settings files: the
// program reads none of them (a FIFO would block its start before any window, a device fill its
// memory), starts the game with the defaults, says why for each, and replaces none of them.
TEST(ProgramFiles, SpecialFilesInPlaceOfTheSettingsGiveTheDefaults) {
    test_support::PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    const fs::path config = config_folder_in(home.path());
    fs::create_directories(config);
    const std::vector<uint8_t> rom = fixture::make_rom();
    test_support::write_bytes(config / (tavriciled::game_entries().front().game_id + ".z64"), rom);
    struct Special {
        const char* name;
        bool fifo; // else a link to /dev/zero
        const char* says;
    };
    // The first file read is a FIFO: a program that opened it would wait there for good.
    const Special specials[] = {
        {"general.json", true, "Could not read the option file "},
        {"graphics.json", false, "Could not read the option file "},
        {"sound.json", true, "Could not read the option file "},
        {"controls.json", false, "Could not read the controls file "},
        {"mods.json", true, "Could not read "},
        {"vexil.json", false, "The configuration file "},
    };
    for (const Special& s : specials) {
        if (s.fifo) {
            ASSERT_EQ(::mkfifo((config / s.name).c_str(), 0600), 0);
        } else {
            fs::create_symlink("/dev/zero", config / s.name);
        }
    }
    auto program =
        test_support::ChildProcess::exec(TAVRICILED_FIXTURE_PROGRAM, {"--window", "640x480", "--boot"},
                                         {"DISPLAY=" + server.display(), "WAYLAND_DISPLAY", "XAUTHORITY",
                                          "HOME=" + home.path().string(), "XDG_CONFIG_HOME", "SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(output_shows(program, "fixture: video: first frame")) << program.output();
    const std::string output = program.output();
    for (const Special& s : specials) {
        SCOPED_TRACE(s.name);
        EXPECT_NE(output.find(s.says + (config / s.name).string()), std::string::npos) << output;
        if (s.fifo) {
            EXPECT_TRUE(fs::is_fifo(config / s.name));
        } else {
            EXPECT_EQ(fs::read_symlink(config / s.name), "/dev/zero");
        }
    }
    EXPECT_NE(output.find("not a regular file"), std::string::npos) << output;

    program.send(SIGTERM);
    bool timed_out = false;
    const int status = program.wait_for_exit(std::chrono::seconds(60), &timed_out);
    ASSERT_FALSE(timed_out) << program.output();
    ASSERT_TRUE(WIFEXITED(status)) << program.output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << program.output();
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
    EXPECT_FALSE(fs::exists(fs::path("/dev/zero.temp")));
}
