// The program against what may stand in its config folder or hold up its start: special files in
// the place of its settings files, and a display that never answers.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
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

// A display that takes the connection and never answers, as a hung X server does: a client
// waits in its window system's start-up for good.
class SilentDisplay {
public:
    SilentDisplay() {
        // The abstract socket name the X library tries first: no file is made, and a number taken
        // by another server is passed over.
        for (int number = 600; number < 700 && listener_ < 0; ++number) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, name.data(), name.size());
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                ::listen(fd, 4) == 0) {
                listener_ = fd;
                display_ = ":" + std::to_string(number);
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    ~SilentDisplay() {
        for (const int fd : {client_, listener_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    SilentDisplay(const SilentDisplay&) = delete;
    SilentDisplay& operator=(const SilentDisplay&) = delete;

    const std::string& display() const { return display_; }

    // Takes a client's connection, waiting at most `limit`; the connection stays open, unanswered.
    bool take_client(std::chrono::milliseconds limit) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) {
            return false;
        }
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return client_ >= 0;
    }

private:
    int listener_ = -1;
    int client_ = -1;
    std::string display_;
};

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
        {"mods.json", true, "Could not read the mod list "},
        {"vexil.json", false, "Could not read the renderer configuration file "},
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

// A terminate signal that comes while the start-up waits, here on a display that never answers,
// ends the program: no main loop is there yet to hear a quit request.
TEST(ProgramFiles, ATerminateSignalBeforeTheWindowIsUpEndsTheProgram) {
    SilentDisplay display;
    ASSERT_FALSE(display.display().empty()) << "no display number was free";
    test_support::TempFolder home;
    auto program = test_support::ChildProcess::exec(TAVRICILED_PROGRAM, {},
                                                    {"DISPLAY=" + display.display(), "WAYLAND_DISPLAY", "XAUTHORITY",
                                                     "SDL_VIDEODRIVER=x11", "HOME=" + home.path().string(),
                                                     "XDG_CONFIG_HOME", "SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(display.take_client(std::chrono::seconds(60))) << program.output();
    program.send(SIGTERM);
    bool timed_out = false;
    const int status = program.wait_for_exit(std::chrono::seconds(20), &timed_out);
    const std::string output = program.output();
    ASSERT_FALSE(timed_out) << "the signal did not end it: " << output;
    ASSERT_TRUE(WIFSIGNALED(status)) << output;
    EXPECT_EQ(WTERMSIG(status), SIGTERM) << output;
    EXPECT_NE(output.find("Ended by a terminate signal before the window was up."), std::string::npos) << output;
    EXPECT_EQ(output.find("Crash:"), std::string::npos) << output;
}
