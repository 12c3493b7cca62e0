// The program as a player starts it: it opens its window and runs until asked to quit.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "fixture_rom.h"
#include "game_input_names.h"
#include "moravex/video.h"
#include "private_x_server.h"
#include "screenshot.h"
#include "tavriciled/game_config.h"
#include "tavricinput/input_types.h"
#include "temp_folder.h"
#include "zip_fixtures.h"

// Before the X headers: their macros (Success) clash with the theme's names.
#include "tavricui/core/theme.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

namespace {

struct ProgramRun {
    int status = -1;
    std::string output;
};

std::string read_file(const std::filesystem::path& path) {
    std::string text;
    FILE* in = std::fopen(path.c_str(), "r");
    if (in != nullptr) {
        char buffer[512];
        while (std::fgets(buffer, sizeof(buffer), in)) {
            text += buffer;
        }
        std::fclose(in);
    }
    return text;
}

// Starts the program with `env` added and a fresh home folder, which `prepare` may fill first. With
// a non-empty `stop_at`, sends SIGTERM `linger` after its output holds that text (watchdog: 60 s);
// then waits for it to end (watchdog: 60 s).
ProgramRun run_program(const std::vector<std::string>& env, const std::string& stop_at,
                       std::chrono::milliseconds linger = std::chrono::milliseconds(0),
                       const std::function<void(const std::filesystem::path& home)>& prepare = {}) {
    const auto log = std::filesystem::temp_directory_path() / ("tavriciled_run_" + std::to_string(getpid()) + ".log");
    const auto home = std::filesystem::temp_directory_path() / ("tavriciled_home_" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    if (prepare) {
        prepare(home);
    }
    const pid_t child = fork();
    if (child == 0) {
        FILE* out = std::freopen(log.c_str(), "w", stderr);
        (void)out;
        dup2(fileno(stderr), STDOUT_FILENO);
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        for (const auto& e : env) {
            putenv(const_cast<char*>(e.c_str()));
        }
        execl(TAVRICILED_PROGRAM, TAVRICILED_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    ProgramRun run;
    int status = 0;
    bool ended = false;
    if (!stop_at.empty()) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (read_file(log).find(stop_at) == std::string::npos) {
            if (waitpid(child, &status, WNOHANG) != 0) {
                ended = true; // ended before it got there; the checks below say why
                break;
            }
            if (std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << "the program did not print \"" << stop_at << "\" within 60 s";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ended) {
            std::this_thread::sleep_for(linger);
            kill(child, SIGTERM);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the program did not end within 60 s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.status = status;
    run.output = read_file(log);
    std::filesystem::remove(log);
    std::filesystem::remove_all(home);
    return run;
}

} // namespace

TEST(Program, RunsWithItsWindowUntilAskedToQuitThenExitsZero) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
    const ProgramRun run = run_program({"SDL_AUDIODRIVER=dummy"}, "First frame presented\n");
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    EXPECT_NE(run.output.find("SDL Video Driver: x11"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("First frame presented\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Crash:"), std::string::npos) << run.output;
}

TEST(Program, PresentsItsFramesWithoutValidationMessages) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
    // The layer prints what it finds to the program's output when no messenger is installed;
    // synchronisation validation is on, as in every GPU test. The program runs on for a second of
    // frames after its first.
    const ProgramRun run = run_program({"SDL_AUDIODRIVER=dummy", "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation",
                                        "VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"},
                                       "First frame presented\n", std::chrono::seconds(1));
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    EXPECT_EQ(run.output.find("Validation Error"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Validation Warning"), std::string::npos) << run.output;
}

TEST(Program, OpensItsModsAndNamesThePackageThatDidNotOpen) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
    const ProgramRun run =
        run_program({"SDL_AUDIODRIVER=dummy"}, "First frame presented\n", std::chrono::milliseconds(0),
                    [](const std::filesystem::path& home) {
                        const auto mods = home / ".config" / "KarvoTavriciled" / "mods";
                        std::filesystem::create_directories(mods);
                        zip_fixtures::write_zip(mods / "pack.qpz", {{"vexil.json", zip_fixtures::text("{}")}});
                        test_support::write_text(mods / "broken.kzp", std::string(300, 'x'));
                    });
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    EXPECT_NE(run.output.find("Opening mod pack\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Opening mod broken\n"), std::string::npos) << run.output;
    const std::regex failure("Error opening mod [^\n]*/mods/broken\\.kzp: [^\n]+ \\([^\n]*\\)\n");
    EXPECT_EQ(
        std::distance(std::sregex_iterator(run.output.begin(), run.output.end(), failure), std::sregex_iterator()), 1)
        << run.output;
    size_t errors = 0;
    for (size_t at = run.output.find("Error opening mod"); at != std::string::npos;
         at = run.output.find("Error opening mod", at + 1)) {
        ++errors;
    }
    EXPECT_EQ(errors, 1u) << run.output;
    EXPECT_EQ(run.output.find("Crash:"), std::string::npos) << run.output;
}

TEST(Program, WithoutADisplayItSaysSoInOneLine) {
    const ProgramRun run = run_program({"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_AUDIODRIVER=dummy"}, "");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_NE(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(run.output, "Tavriciled needs a graphical display, but neither DISPLAY nor WAYLAND_DISPLAY is set.\n");
}

using test_support::PrivateXServer;

// The X server going away ends the program as a quit request does: status 0, no crash report.
TEST(Program, ALostDisplayEndsItLikeAQuitRequest) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    auto program =
        test_support::ChildProcess::exec(TAVRICILED_PROGRAM, {},
                                         {"DISPLAY=" + server.display(), "WAYLAND_DISPLAY", "XAUTHORITY",
                                          "HOME=" + home.path().string(), "XDG_CONFIG_HOME", "SDL_AUDIODRIVER=dummy"});
    // The VI Thread starts once the window and the render context are up.
    const bool running = program.wait_until([&] { return program.has_thread("VI Thread"); }, std::chrono::seconds(60));
    ASSERT_TRUE(running) << program.output();
    server.kill();
    bool timed_out = false;
    const int status = program.wait_for_exit(std::chrono::seconds(60), &timed_out);
    const std::string output = program.output();
    ASSERT_FALSE(timed_out) << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_EQ(output.find("Crash:"), std::string::npos) << output;
}

namespace {

// A screenshot of a display's root window with the colour probes of these tests.
struct Screenshot : test_support::Screenshot {
    static Screenshot take(const std::string& display, const std::filesystem::path& file) {
        return {test_support::Screenshot::take(display, file)};
    }

    bool near(int x, int y, tavricui::Color colour, int tolerance) const {
        const uint8_t* p = pixel(x, y);
        return std::abs(p[0] - colour.r) <= tolerance && std::abs(p[1] - colour.g) <= tolerance &&
               std::abs(p[2] - colour.b) <= tolerance;
    }
    // Pixels of the rows [top, bottom) within `tolerance` of `colour` in every channel.
    int count_near(int top, int bottom, tavricui::Color colour, int tolerance) const {
        int count = 0;
        for (int y = std::max(top, 0); y < std::min(bottom, height); ++y) {
            for (int x = 0; x < width; ++x) {
                count += near(x, y, colour, tolerance) ? 1 : 0;
            }
        }
        return count;
    }
};

// The test's own connection to the program's display: the pointer, synthetic input sent to the
// program's window, and the cursor the server shows.
class XClient {
public:
    explicit XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~XClient() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool connected() const {
        int event_base = 0;
        int error_base = 0;
        return display_ != nullptr && XFixesQueryExtension(display_, &event_base, &error_base);
    }

    // The viewable top-level window, or 0.
    Window program_window() const {
        Window root_return = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count) != 0) {
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes attributes{};
                if (XGetWindowAttributes(display_, children[i], &attributes) != 0 &&
                    attributes.map_state == IsViewable) {
                    found = children[i];
                }
            }
            XFree(children);
        }
        return found;
    }

    // The window's coordinates of (x, y) on the screen.
    std::pair<int, int> to_window(Window window, int x, int y) const {
        int window_x = 0;
        int window_y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, DefaultRootWindow(display_), window, x, y, &window_x, &window_y, &child);
        return {window_x, window_y};
    }

    // Moves the pointer to (x, y) of the screen.
    void move_pointer(int x, int y) {
        XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
        XSync(display_, False);
    }

    // A key pressed and let go in the same instant: what the UI reads from its events. A game
    // that reads its controller once a frame may never see it (see play_key).
    void press_key(Window window, KeySym key) {
        key_event(window, key, true);
        key_event(window, key, false);
    }

    // A key pressed (`down`) or let go.
    void key_event(Window window, KeySym key, bool down) {
        XKeyEvent event{};
        event.display = display_;
        event.window = window;
        event.root = DefaultRootWindow(display_);
        event.time = CurrentTime;
        event.same_screen = True;
        event.keycode = XKeysymToKeycode(display_, key);
        event.type = down ? KeyPress : KeyRelease;
        XSendEvent(display_, window, True, down ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&event));
        XSync(display_, False);
    }

    void click(Window window, int x, int y) {
        XButtonEvent event{};
        event.display = display_;
        event.window = window;
        event.root = DefaultRootWindow(display_);
        event.time = CurrentTime;
        event.same_screen = True;
        event.x = x;
        event.y = y;
        event.button = Button1;
        event.type = ButtonPress;
        XSendEvent(display_, window, True, ButtonPressMask, reinterpret_cast<XEvent*>(&event));
        event.type = ButtonRelease;
        XSendEvent(display_, window, True, ButtonReleaseMask, reinterpret_cast<XEvent*>(&event));
        XSync(display_, False);
    }

    // What the window manager's close button sends: WM_DELETE_WINDOW in a WM_PROTOCOLS message.
    void request_close(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XSync(display_, False);
    }

    // Whether the cursor the server shows has a visible pixel.
    bool cursor_shown() {
        XFixesCursorImage* image = XFixesGetCursorImage(display_);
        if (image == nullptr) {
            return false;
        }
        bool lit = false;
        for (int i = 0; i < int(image->width) * int(image->height) && !lit; ++i) {
            lit = ((image->pixels[i] >> 24) & 0xFF) != 0;
        }
        XFree(image);
        return lit;
    }

private:
    Display* display_;
};

} // namespace

// The UI is drawn on the present thread over every frame: with no game running the launcher fills
// the window (made the screen's size) with its background, the program's name in the primary colour
// near a quarter of its height, and its tiles; in this build without game code it says so under
// the name. The UI's text log says what the screen shows. Input reaches the UI through the main
// thread's event pump: a key puts it in keyboard mode, which hides the cursor, and a click brings
// the mouse mode and the cursor back. The program shows the cursor the UI asks for at the next
// event it handles, so the test nudges the pointer by a pixel (too little to count as mouse input)
// until the cursor follows.
TEST(Program, DrawsTheLauncherAndItsInputComesThroughTheEventPump) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    auto program = test_support::ChildProcess::exec(
        TAVRICILED_PROGRAM, {"--window", "640x480"},
        {"DISPLAY=" + server.display(), "WAYLAND_DISPLAY", "XAUTHORITY", "HOME=" + home.path().string(),
         "XDG_CONFIG_HOME", "SDL_AUDIODRIVER=dummy", "TAVRIC_UI_TEXT_LOG=1",
         "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation",
         "VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"});
    ASSERT_TRUE(
        program.wait_until([&] { return program.output().find("First frame presented\n") != std::string::npos; },
                           std::chrono::seconds(60)))
        << program.output();

    // The background in the corners, the name near a quarter of the height. The screenshot stays
    // beside the test program.
    const tavricui::Color background = tavricui::theme::get_color(tavricui::theme::color::Background1);
    const tavricui::Color title = tavricui::theme::get_color(tavricui::theme::color::Primary);
    std::filesystem::create_directories(TAVRIC_TEST_ARTEFACTS);
    const auto shot_file = std::filesystem::path(TAVRIC_TEST_ARTEFACTS) / "launcher.ppm";
    Screenshot shot;
    const bool drawn = program.wait_until(
        [&] {
            shot = Screenshot::take(server.display(), shot_file);
            return !shot.rgb.empty() && shot.near(4, 4, background, 2) &&
                   shot.near(shot.width - 4, shot.height - 4, background, 2) &&
                   shot.count_near(shot.height / 4 - 20, shot.height / 4 + 20, title, 24) > 100;
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(drawn) << (shot.rgb.empty() ? std::string("no screenshot")
                                            : "no background in the corners, or no title near a quarter of the height")
                       << "\n"
                       << program.output();
    EXPECT_EQ(shot.count_near(0, shot.height / 8, title, 24), 0) << "nothing of the title's colour at the top";

    const std::string output = program.output();
    const std::string launcher_line =
        "UI shows LauncherMenu: Karvo: Tavriciled | This build holds no game code, so it cannot "
        "start a game. See README: building with the generated game sources. | Load ROM | "
        "Controls | Settings | Mods | Exit | v0.2.6\n";
    EXPECT_NE(output.find(launcher_line), std::string::npos) << output;

    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    const Window window = x.program_window();
    ASSERT_NE(window, 0u);
    int nudge = 0;
    const auto cursor_becomes = [&](bool shown) {
        return program.wait_until(
            [&] {
                x.move_pointer(320 + (nudge++ % 2), 240);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return x.cursor_shown() == shown;
            },
            std::chrono::seconds(30));
    };
    // The pointer rests at the screen's centre, over the window, since the start: that is no move.
    // A move from a corner and back is: mouse mode, cursor shown.
    x.move_pointer(20, 20);
    EXPECT_TRUE(cursor_becomes(true));
    x.press_key(window, XK_a);
    EXPECT_TRUE(cursor_becomes(false)) << "a key did not put the UI in keyboard mode\n" << program.output();
    // A corner, away from the tiles: the click must change nothing but the mode.
    const auto [window_x, window_y] = x.to_window(window, 20, 20);
    x.click(window, window_x, window_y);
    EXPECT_TRUE(cursor_becomes(true)) << "a click did not put the UI in mouse mode\n" << program.output();

    program.send(SIGTERM);
    bool timed_out = false;
    const int status = program.wait_for_exit(std::chrono::seconds(60), &timed_out);
    const std::string final_output = program.output();
    ASSERT_FALSE(timed_out) << final_output;
    ASSERT_TRUE(WIFEXITED(status)) << final_output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << final_output;
    EXPECT_EQ(final_output.find("Crash:"), std::string::npos) << final_output;
    EXPECT_EQ(final_output.find("Validation Error"), std::string::npos) << final_output;
    EXPECT_EQ(final_output.find("Validation Warning"), std::string::npos) << final_output;
}

namespace {

namespace fs = std::filesystem;

// The fixture build with the UI's text log on, in a window of `size`, with `env` added.
test_support::ChildProcess start_fixture_program(const PrivateXServer& server, const fs::path& home,
                                                 const std::vector<std::string>& args,
                                                 const std::vector<std::string>& env = {},
                                                 const std::string& size = "640x480") {
    std::vector<std::string> all_args{"--window", size};
    all_args.insert(all_args.end(), args.begin(), args.end());
    std::vector<std::string> all_env{"DISPLAY=" + server.display(), "WAYLAND_DISPLAY", "XAUTHORITY",
                                     "HOME=" + home.string(),       "XDG_CONFIG_HOME", "SDL_AUDIODRIVER=dummy",
                                     "TAVRIC_UI_TEXT_LOG=1"};
    all_env.insert(all_env.end(), env.begin(), env.end());
    return test_support::ChildProcess::exec(TAVRICILED_FIXTURE_PROGRAM, all_args, all_env);
}

bool has(test_support::ChildProcess& program, const std::string& text) {
    return program.wait_until([&] { return program.output().find(text) != std::string::npos; },
                              std::chrono::seconds(60));
}

// SIGTERM ends the program as a quit request does.
void quit_with_status_zero(test_support::ChildProcess& program) {
    program.send(SIGTERM);
    bool timed_out = false;
    const int status = program.wait_for_exit(std::chrono::seconds(60), &timed_out);
    const std::string output = program.output();
    ASSERT_FALSE(timed_out) << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_EQ(output.find("Crash:"), std::string::npos) << output;
}

// The fixture's ROM in a folder whose name has a space, as a player's might.
fs::path write_fixture_rom(const fs::path& folder) {
    const fs::path rom = folder / "my roms" / "fixture game.z64";
    fs::create_directories(rom.parent_path());
    const std::vector<uint8_t> image = fixture::make_rom();
    test_support::write_text(rom, std::string(image.begin(), image.end()));
    return rom;
}

// Where the program keeps the ROM it accepted, under `home`.
fs::path stored_rom_path(const fs::path& home) {
    return home / ".config" / "KarvoTavriciled" / (tavriciled::game_entries().front().game_id + ".z64");
}

} // namespace

// A build with game code: with a stored ROM, --boot starts the game from the launcher's first
// frame; without one --boot says so and the launcher stays.
TEST(Program, BootsTheStoredGameFromTheLauncher) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    test_support::TempFolder files;
    const fs::path rom = write_fixture_rom(files.path());
    const fs::path stored = stored_rom_path(home.path());

    fs::create_directories(stored.parent_path());
    fs::copy_file(rom, stored);
    {
        auto program = start_fixture_program(server, home.path(), {"--boot"});
        EXPECT_TRUE(has(program, "fixture game started\n")) << program.output();
        quit_with_status_zero(program);
    }
    {
        test_support::TempFolder empty_home;
        auto program = start_fixture_program(server, empty_home.path(), {"--boot"});
        EXPECT_TRUE(has(program, "--boot: no valid stored ROM, staying in the launcher\n")) << program.output();
        EXPECT_TRUE(has(program, "UI shows LauncherMenu: Karvo: Tavriciled | Load ROM")) << program.output();
        EXPECT_EQ(program.output().find("fixture game started"), std::string::npos) << program.output();
        quit_with_status_zero(program);
    }
}

// A crash signal another process sends (kill -SEGV, kill -ABRT) is reported once and ends the
// program by that signal: nothing would send it again once the handler returned. The report shows
// no faulting address for it (the signal's si_addr holds the sender's process id).
TEST(Program, ACrashSignalFromAnotherProcessEndsItAfterOneReport) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    const struct {
        int signal;
        const char* report;
    } cases[] = {{SIGSEGV, "Crash: exception 0xC0000005 at 0x"}, {SIGABRT, "Crash: abort()\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        test_support::TempFolder home;
        auto program = start_fixture_program(server, home.path(), {});
        ASSERT_TRUE(has(program, "UI shows LauncherMenu")) << program.output();
        program.send(c.signal);
        bool timed_out = false;
        const int status = program.wait_for_exit(std::chrono::seconds(60), &timed_out);
        const std::string output = program.output();
        ASSERT_FALSE(timed_out) << "the program went on after the report\n" << output;
        ASSERT_TRUE(WIFSIGNALED(status)) << output;
        EXPECT_EQ(WTERMSIG(status), c.signal) << output;
        const size_t report = output.find("Crash:");
        ASSERT_NE(report, std::string::npos) << output;
        EXPECT_EQ(output.compare(report, std::strlen(c.report), c.report), 0) << output;
        EXPECT_EQ(output.find("Crash:", report + 1), std::string::npos) << "a second report\n" << output;
        const std::string first_line = output.substr(report, output.find('\n', report) - report);
        EXPECT_EQ(first_line.find("reading"), std::string::npos) << first_line;
    }
}

// A build with game code, started as a player starts it: the pointer rests over the window (the
// screen's centre) and the keyboard does the rest. Return on the focused "Load ROM" opens the file
// dialog (a fake "zenity" that prints the ROM's path), the ROM is stored in the config folder and
// the tile reads "Start Game"; Return again starts the game and hides the launcher.
TEST(Program, LoadsAndStartsARomFromTheLauncherWithTheKeyboard) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    test_support::TempFolder files;
    const fs::path rom = write_fixture_rom(files.path());
    const fs::path dialog = files.path() / "bin" / "zenity";
    fs::create_directories(dialog.parent_path());
    test_support::write_text(dialog, "#!/bin/sh\necho '" + rom.string() + "'\n");
    fs::permissions(dialog, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    const std::string search = dialog.parent_path().string() + (path != nullptr ? std::string(":") + path : "");
    const fs::path stored = stored_rom_path(home.path());

    auto program = start_fixture_program(server, home.path(), {}, {"PATH=" + search});
    ASSERT_TRUE(has(program, "First frame presented\n")) << program.output();
    ASSERT_TRUE(has(program, "UI shows LauncherMenu: Karvo: Tavriciled | Load ROM")) << program.output();
    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    const Window window = x.program_window();
    ASSERT_NE(window, 0u);

    x.press_key(window, XK_Return);
    ASSERT_TRUE(has(program, "UI shows LauncherMenu: Karvo: Tavriciled | Start Game")) << program.output();
    ASSERT_TRUE(fs::exists(stored)) << program.output();
    EXPECT_EQ(fs::file_size(stored), fs::file_size(rom));
    EXPECT_EQ(program.output().find("fixture game started"), std::string::npos) << program.output();

    x.press_key(window, XK_Return);
    EXPECT_TRUE(has(program, "fixture game started\n")) << program.output();
    EXPECT_TRUE(has(program, "UI hides LauncherMenu\n")) << program.output();
    quit_with_status_zero(program);
}

namespace {

// The rectangle [left, right) x [top, bottom) of a screenshot.
struct Region {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The pixels of `r` within `tolerance` of `colour`, row by row.
std::vector<std::pair<int, int>> pixels_near(const Screenshot& shot, const Region& r, tavricui::Color colour,
                                             int tolerance) {
    std::vector<std::pair<int, int>> found;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, shot.height); ++y) {
        for (int x = std::max(r.left, 0); x < std::min(r.right, shot.width); ++x) {
            if (shot.near(x, y, colour, tolerance)) {
                found.emplace_back(x, y);
            }
        }
    }
    return found;
}

// The smallest rectangle holding every pixel.
Region bounds_of(const std::vector<std::pair<int, int>>& pixels) {
    Region r{INT32_MAX, INT32_MAX, -1, -1};
    for (const auto& [x, y] : pixels) {
        r.left = std::min(r.left, x);
        r.top = std::min(r.top, y);
        r.right = std::max(r.right, x + 1);
        r.bottom = std::max(r.bottom, y + 1);
    }
    return r;
}

// The colour drawn at `alpha` over black.
tavricui::Color scaled(tavricui::Color c, int alpha) {
    return {uint8_t(c.r * alpha / 255), uint8_t(c.g * alpha / 255), uint8_t(c.b * alpha / 255), 255};
}

// What the controls page shows in a screenshot, found without knowing its layout: the glyphs
// of the binding buttons (drawn in the dim text colour) grouped into one band per row, and the
// "Reset to defaults" button by its warning-coloured border with its label inside.
struct ControlsPageProbes {
    std::vector<std::vector<std::pair<int, int>>> glyph_rows; // top to bottom
    Region reset;                                             // the warning border's bounds
    int reset_border_pixels = 0;
    int reset_label_pixels = 0;

    explicit ControlsPageProbes(const Screenshot& shot) {
        const tavricui::Color dim = tavricui::theme::get_color(tavricui::theme::color::TextDim);
        const tavricui::Color text = tavricui::theme::get_color(tavricui::theme::color::Text);
        // The border is drawn at 80 % over a near-black footer.
        const tavricui::Color warning = scaled(tavricui::theme::get_color(tavricui::theme::color::Warning), 204);
        // Below the tab bar, between the row names and the row buttons.
        const Region bindings{shot.width / 5, shot.height * 14 / 100, shot.width * 45 / 100, shot.height * 80 / 100};
        // The glyphs' strokes are thin, so their edges count too; rows lie farther apart than
        // a glyph's inner gaps.
        const int row_gap = shot.height / 90;
        std::vector<std::pair<int, int>> band;
        int last_y = -1;
        for (const auto& p : pixels_near(shot, bindings, dim, 40)) {
            if (last_y >= 0 && p.second > last_y + row_gap && !band.empty()) {
                glyph_rows.push_back(std::move(band));
                band.clear();
            }
            band.push_back(p);
            last_y = p.second;
        }
        if (!band.empty()) {
            glyph_rows.push_back(std::move(band));
        }
        std::erase_if(glyph_rows, [](const auto& row) { return row.size() < 10; });

        const auto border =
            pixels_near(shot, {shot.width / 2, shot.height * 3 / 4, shot.width, shot.height}, warning, 16);
        reset_border_pixels = int(border.size());
        if (!border.empty()) {
            reset = bounds_of(border);
            reset_label_pixels = int(pixels_near(shot, reset, text, 16).size());
        }
    }

    // A row's glyph pixels relative to their bounds' top left corner, sorted.
    static std::vector<std::pair<int, int>> shape(const std::vector<std::pair<int, int>>& pixels) {
        const Region r = bounds_of(pixels);
        std::vector<std::pair<int, int>> out;
        for (const auto& [x, y] : pixels) {
            out.emplace_back(x - r.left, y - r.top);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The tokens of a text log line after its "UI shows NAME: " head.
std::vector<std::string> shown_tokens(const std::string& output, const std::string& name) {
    const std::string head = "UI shows " + name + ": ";
    const size_t at = output.rfind(head);
    if (at == std::string::npos) {
        return {};
    }
    const size_t end = output.find('\n', at);
    const std::string line = output.substr(at + head.size(), end - at - head.size());
    std::vector<std::string> tokens;
    for (size_t from = 0;;) {
        const size_t bar = line.find(" | ", from);
        tokens.push_back(line.substr(from, bar - from));
        if (bar == std::string::npos) {
            break;
        }
        from = bar + 3;
    }
    return tokens;
}

} // namespace

// The player opens Controls from the launcher with the keyboard (Down to the "Controls" tile,
// Return) in a 1280x720 window. The modal lists every game input and menu input with the glyph
// of its binding; in the screenshot the rows' glyphs are drawn from the glyph font (the "A" and
// "B" glyphs differ in shape, as a missing font's boxes would not), and the footer with "Reset to
// defaults" in its warning colour lies inside the modal's box, above the prompt strip.
TEST(Program, OpensTheControlsPageFromTheLauncherWithTheKeyboard) {
    PrivateXServer server("1280x720x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    auto program = start_fixture_program(server, home.path(), {}, {}, "1280x720");
    ASSERT_TRUE(has(program, "First frame presented\n")) << program.output();
    ASSERT_TRUE(has(program, "UI shows LauncherMenu: Karvo: Tavriciled | Load ROM | Controls")) << program.output();
    EXPECT_EQ(program.output().find("Could not load"), std::string::npos) << program.output();
    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    const Window window = x.program_window();
    ASSERT_NE(window, 0u);

    x.press_key(window, XK_Down);
    x.press_key(window, XK_Return);
    ASSERT_TRUE(has(program, "UI shows TabbedModal: General | Controls | Graphics | Sound | Mods | Up | "))
        << program.output();
    ASSERT_TRUE(has(program, " | Reset to defaults | ")) << program.output();

    // Every row name in order, each followed by its binding's glyph text.
    const std::vector<std::string> names = test_support::game_input_name_list();
    const std::vector<std::string> tokens = shown_tokens(program.output(), "TabbedModal");
    size_t at = 0;
    std::string a_glyph;
    std::string b_glyph;
    for (const std::string& name : names) {
        const auto found = std::find(tokens.begin() + std::ptrdiff_t(at), tokens.end(), name);
        ASSERT_NE(found, tokens.end()) << "no row \"" << name << "\" in order\n" << program.output();
        at = size_t(found - tokens.begin()) + 1;
        ASSERT_LT(at, tokens.size());
        const std::string& glyph = tokens[at];
        EXPECT_TRUE(!glyph.empty() && std::find(names.begin(), names.end(), glyph) == names.end())
            << "row \"" << name << "\" has no glyph text\n"
            << program.output();
        if (name == "A") {
            a_glyph = glyph;
        } else if (name == "B") {
            b_glyph = glyph;
        }
    }
    EXPECT_NE(a_glyph, b_glyph);

    std::filesystem::create_directories(TAVRIC_TEST_ARTEFACTS);
    const auto shot_file = std::filesystem::path(TAVRIC_TEST_ARTEFACTS) / "controls.ppm";
    Screenshot shot;
    const auto page_drawn = [&] {
        shot = Screenshot::take(server.display(), shot_file);
        if (shot.rgb.empty()) {
            return false;
        }
        const ControlsPageProbes probes(shot);
        return probes.glyph_rows.size() >= 6 && probes.reset_border_pixels > 200 && probes.reset_label_pixels > 100;
    };
    EXPECT_TRUE(program.wait_until(page_drawn, std::chrono::seconds(30))) << program.output();
    ASSERT_FALSE(shot.rgb.empty()) << "no screenshot";
    const ControlsPageProbes probes(shot);
    // Up, Down, Left, Right, then A and B.
    ASSERT_GE(probes.glyph_rows.size(), 6u) << "the rows' glyphs are not drawn";
    const auto& a = probes.glyph_rows[4];
    const auto& b = probes.glyph_rows[5];
    EXPECT_GE(a.size(), 30u) << "too few text pixels in the \"A\" row's glyph";
    EXPECT_NE(ControlsPageProbes::shape(a), ControlsPageProbes::shape(b)) << "the glyphs are drawn alike";
    EXPECT_GT(probes.reset_border_pixels, 200) << "no warning-coloured \"Reset to defaults\" button";
    EXPECT_GT(probes.reset_label_pixels, 100) << "the button holds no label";
    // The modal's box ends 64 dp above the window's bottom (the prompt strip's place).
    EXPECT_LE(probes.reset.bottom, shot.height - 64 * shot.height / 1080) << "the footer lies below the modal";
    EXPECT_EQ(program.output().find("Could not load"), std::string::npos) << program.output();
    quit_with_status_zero(program);
}

namespace {

// A mod's manifest for the fixture program's mod game id.
std::string program_mod_manifest(const std::string& id, const std::string& name) {
    return std::string("{\"game_id\":\"karvo1\",\"id\":\"") + id + "\",\"display_name\":\"" + name +
           "\",\"version\":\"1.0.0\",\"authors\":[\"Ann\"],\"minimum_tavric_version\":\"0.0.0\"," +
           "\"short_description\":\"Short " + name + "\",\"description\":\"About " + name + "\"}";
}

// The names of the program's threads.
std::vector<std::string> thread_names(pid_t pid) {
    std::vector<std::string> names;
    const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) {
            names.push_back(name);
        }
    }
    return names;
}

} // namespace

// The player opens Mods from the launcher with the keyboard (three times Down to the "Mods" tile,
// Return) with one package (a red "thumb.png") and one loose folder in the mods folder. Both were
// opened at start-up; the list shows them in load order and the red thumbnail is drawn twice: in
// the first row (left third of the window) and in the details panel beside the list.
TEST(Program, OpensTheModMenuFromTheLauncherWithTheKeyboard) {
    PrivateXServer server("1280x720x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    const fs::path mods = home.path() / ".config" / "KarvoTavriciled" / "mods";
    fs::create_directories(mods / "folder_mod");
    const fs::path thumbnail = home.path() / "thumb.png";
    const std::string make_png = "convert -size 64x64 xc:'#FF0000' png:" + thumbnail.string() + " 2>/dev/null";
    ASSERT_EQ(std::system(make_png.c_str()), 0) << "ImageMagick could not write the thumbnail";
    const std::string png = test_support::read_text(thumbnail);
    zip_fixtures::write_zip(mods / "red.kzp", {{"mod.json", zip_fixtures::text(program_mod_manifest("red", "Red Mod"))},
                                               {"thumb.png", zip_fixtures::Bytes(png.begin(), png.end())}});
    test_support::write_text(mods / "folder_mod" / "mod.json", program_mod_manifest("folder_mod", "Folder Mod"));
    // The package first in the load order, and enabled: a disabled mod's row is faded.
    test_support::write_text(
        mods.parent_path() / "mods.json",
        "{\"latest_game_mode\":\"\",\"enabled_mods\":[\"red\"],\"mod_order\":[\"red\",\"folder_mod\"]}");

    auto program = start_fixture_program(server, home.path(), {}, {}, "1280x720");
    ASSERT_TRUE(has(program, "First frame presented\n")) << program.output();
    ASSERT_TRUE(has(program, "UI shows LauncherMenu: Karvo: Tavriciled | Load ROM | Controls")) << program.output();
    EXPECT_NE(program.output().find("Opening mod red\n"), std::string::npos) << program.output();
    EXPECT_NE(program.output().find("Opening mod folder_mod\n"), std::string::npos) << program.output();
    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    const Window window = x.program_window();
    ASSERT_NE(window, 0u);
    for (int i = 0; i < 3; ++i) {
        x.press_key(window, XK_Down);
    }
    x.press_key(window, XK_Return);
    ASSERT_TRUE(has(program, "Red Mod | Short Red Mod | Folder Mod | Short Folder Mod")) << program.output();

    std::filesystem::create_directories(TAVRIC_TEST_ARTEFACTS);
    const auto shot_file = std::filesystem::path(TAVRIC_TEST_ARTEFACTS) / "mods.ppm";
    const tavricui::Color red{255, 0, 0, 255};
    Screenshot shot;
    int left = 0;
    int right = 0;
    const auto thumbnails_drawn = [&] {
        shot = Screenshot::take(server.display(), shot_file);
        if (shot.rgb.empty()) {
            return false;
        }
        left = 0;
        right = 0;
        for (int y = 0; y < shot.height; ++y) {
            for (int xx = 0; xx < shot.width; ++xx) {
                if (shot.near(xx, y, red, 40)) {
                    (xx < shot.width / 3 ? left : right) += 1;
                }
            }
        }
        return left > 1000 && right > 1000;
    };
    EXPECT_TRUE(program.wait_until(thumbnails_drawn, std::chrono::seconds(30)))
        << "red pixels left " << left << ", right " << right << "\n"
        << program.output();
    EXPECT_EQ(program.output().find("Could not load"), std::string::npos) << program.output();
    quit_with_status_zero(program);
}

// The renderer runs on its own threads from the first frame: the workload, idle and present
// threads and the application's six buffer uploaders, which the frame side's renderers share. The
// launcher's dummy frames, one into each of its two framebuffers, reach the workload thread,
// whose frame log names their batches; SIGTERM joins everything and ends with status 0.
TEST(Program, RunsTheRendererThreadsAndRendersTheDummyFrames) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    auto program = test_support::ChildProcess::exec(TAVRICILED_PROGRAM, {"--window", "640x480"},
                                                    {"DISPLAY=" + server.display(), "WAYLAND_DISPLAY", "XAUTHORITY",
                                                     "HOME=" + home.path().string(), "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                                     "SDL_AUDIODRIVER=dummy", "VEXIL_FRAME_LOG=1"});
    ASSERT_TRUE(has(program, "First frame presented\n")) << program.output();
    // A batch line, then one line per workload naming its framebuffer pairs (address/width).
    for (const uint32_t framebuffer : moravex::dummy_framebuffers) {
        std::ostringstream pair;
        pair << ": " << std::uppercase << std::hex << std::setw(8) << std::setfill('0') << (framebuffer & 0x3FFFFFF)
             << "/320\n";
        ASSERT_TRUE(has(program, pair.str())) << pair.str() << program.output();
    }
    ASSERT_TRUE(has(program, "GF t=")) << program.output();
    // The first batch can take both dummy frames at once; the batches after it draw one each.
    EXPECT_TRUE(has(program, " drawn=1 ")) << program.output();
    const std::vector<std::string> names = thread_names(program.pid());
    const auto count = [&](const std::string& name) { return std::count(names.begin(), names.end(), name); };
    EXPECT_EQ(count("Vexil Workload"), 1);
    EXPECT_EQ(count("Vexil Idle"), 1);
    EXPECT_EQ(count("Vexil Present"), 1);
    // The application's six uploaders and one for each of the workload ring's four interpolation passes.
    EXPECT_EQ(count("Vexil Buffer"), 10);
    // The launcher draws no game triangle: the ubershader's pipelines are not made for it.
    EXPECT_FALSE(program.wait_until([&] { return program.has_thread("Vexil Pipeline"); }, std::chrono::seconds(3)))
        << testing::PrintToString(thread_names(program.pid()));
    // The OS emulation's thread cleaner runs from the start, under its name.
    EXPECT_TRUE(program.wait_until([&] { return program.has_thread("Thread Cleaner"); }, std::chrono::seconds(60)))
        << testing::PrintToString(thread_names(program.pid()));
    quit_with_status_zero(program);
}

// With a stored ROM and an enabled game-mode mod, "Start Game" opens the game-mode menu, whose
// first entry, the base game, shows the game's own picture: its amber disc is found on the screen.
TEST(Program, ShowsTheGamesPictureInTheGameModeMenu) {
    PrivateXServer server("1280x720x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    test_support::TempFolder files;
    const fs::path stored = stored_rom_path(home.path());
    fs::create_directories(stored.parent_path());
    fs::copy_file(write_fixture_rom(files.path()), stored);
    const fs::path mods = home.path() / ".config" / "KarvoTavriciled" / "mods";
    fs::create_directories(mods / "night_mode");
    test_support::write_text(mods / "night_mode" / "mod.json",
                             "{\"game_id\":\"karvo1\",\"id\":\"night_mode\",\"display_name\":\"Night Mode\","
                             "\"version\":\"1.0.0\",\"authors\":[\"Ann\"],\"minimum_tavric_version\":\"0.0.0\","
                             "\"custom_gamemode\":true}");
    test_support::write_text(
        mods.parent_path() / "mods.json",
        "{\"latest_game_mode\":\"\",\"enabled_mods\":[\"night_mode\"],\"mod_order\":[\"night_mode\"]}");

    auto program = start_fixture_program(server, home.path(), {}, {}, "1280x720");
    ASSERT_TRUE(has(program, "First frame presented\n")) << program.output();
    ASSERT_TRUE(has(program, "UI shows LauncherMenu: Karvo: Tavriciled | Start Game")) << program.output();
    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    const Window window = x.program_window();
    ASSERT_NE(window, 0u);
    x.press_key(window, XK_Return);

    std::filesystem::create_directories(TAVRIC_TEST_ARTEFACTS);
    const auto shot_file = std::filesystem::path(TAVRIC_TEST_ARTEFACTS) / "game_mode_menu.ppm";
    const tavricui::Color amber{245, 166, 35, 255}; // the picture's disc (tools/game-thumbnail)
    int disc_pixels = 0;
    // The entry's picture stands left of its title, in the left quarter of the window.
    const auto picture_drawn = [&] {
        const Screenshot shot = Screenshot::take(server.display(), shot_file);
        disc_pixels = 0;
        for (int y = 0; y < shot.height && !shot.rgb.empty(); ++y) {
            for (int xx = 0; xx < shot.width / 4; ++xx) {
                disc_pixels += shot.near(xx, y, amber, 12) ? 1 : 0;
            }
        }
        return disc_pixels > 400;
    };
    EXPECT_TRUE(program.wait_until(picture_drawn, std::chrono::seconds(30))) << "amber pixels " << disc_pixels << "\n"
                                                                             << program.output();
    EXPECT_EQ(program.output().find("fixture game started"), std::string::npos) << "the menu waits for a choice";
    EXPECT_EQ(program.output().find("Could not load"), std::string::npos) << program.output();
    quit_with_status_zero(program);
}

// In developer mode F1 opens the inspector over the picture and F1 again closes it: the "Game
// editor" window stands where the developer's "vexil-imgui.ini" put it, and the file is written
// again when the inspector closes.
TEST(Program, F1OpensAndClosesTheInspectorInDeveloperMode) {
    PrivateXServer server("1280x720x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    const fs::path config = home.path() / ".config" / "KarvoTavriciled";
    fs::create_directories(config);
    test_support::write_text(config / "graphics.json", "{\"developer_mode\": true}");
    const fs::path ini = config / "vexil-imgui.ini"; // beside "vexil.json", in the config folder
    fs::create_directories(ini.parent_path());
    test_support::write_text(ini, "[Window][Game editor]\nPos=60,60\nSize=400,300\nCollapsed=0\n\n");
    const auto written = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(ini, written);

    auto program = start_fixture_program(server, home.path(), {}, {"XDG_DATA_HOME"}, "1280x720");
    ASSERT_TRUE(has(program, "First frame presented\n")) << program.output();
    ASSERT_TRUE(has(program, "UI shows LauncherMenu")) << program.output();
    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    const Window window = x.program_window();
    ASSERT_NE(window, 0u);
    const auto [offset_x, offset_y] = x.to_window(window, 0, 0);
    // The editor's rectangle on the screen, inside its border.
    const int left = 60 + 4 - offset_x, top = 60 + 4 - offset_y, right = left + 392, bottom = top + 292;
    std::filesystem::create_directories(TAVRIC_TEST_ARTEFACTS);
    const auto shot_file = std::filesystem::path(TAVRIC_TEST_ARTEFACTS) / "inspector.ppm";
    const auto share_between = [&](const Screenshot& shot, const Screenshot& reference) {
        int changed = 0;
        int all = 0;
        for (int y = top; y < bottom; y += 2) {
            for (int xx = left; xx < right; xx += 2) {
                all++;
                changed += std::memcmp(shot.pixel(xx, y), reference.pixel(xx, y), 3) != 0 ? 1 : 0;
            }
        }
        return double(changed) / double(all);
    };
    // The picture without the inspector, once the launcher has settled: on a loaded machine the
    // first frames on screen can come before the launcher's own.
    Screenshot before;
    const auto settled = [&] {
        const Screenshot first = Screenshot::take(server.display(), shot_file);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        before = Screenshot::take(server.display(), shot_file);
        return !first.rgb.empty() && !before.rgb.empty() && share_between(before, first) == 0.0;
    };
    ASSERT_TRUE(program.wait_until(settled, std::chrono::seconds(30))) << program.output();
    const auto changed_share = [&](const Screenshot& shot) { return share_between(shot, before); };
    double share = 0.0;
    x.press_key(window, XK_F1);
    const auto shown = [&] {
        const Screenshot shot = Screenshot::take(server.display(), shot_file);
        share = shot.rgb.empty() ? 0.0 : changed_share(shot);
        return share > 0.9;
    };
    EXPECT_TRUE(program.wait_until(shown, std::chrono::seconds(30))) << "changed share " << share << "\n"
                                                                     << program.output();
    x.press_key(window, XK_F1);
    const auto gone = [&] {
        const Screenshot shot = Screenshot::take(server.display(), shot_file);
        share = shot.rgb.empty() ? 1.0 : changed_share(shot);
        return share < 0.05;
    };
    EXPECT_TRUE(program.wait_until(gone, std::chrono::seconds(30))) << "changed share " << share << "\n"
                                                                    << program.output();
    quit_with_status_zero(program);
    EXPECT_GT(fs::last_write_time(ini), written) << "the settings were written again";
    EXPECT_NE(test_support::read_text(ini).find("[Window][Game editor]"), std::string::npos);
}

namespace {

// A player's session with the fixture build in a 1280x720 window: keys and clicks as a player
// gives them, what the configuration modal shows read from the text log. The places clicked are
// where the modal's parts are drawn at that size.
class PlayerSession {
public:
    static constexpr int quit_icon_x = 1171, quit_icon_y = 68;
    static constexpr int general_tab_x = 118, controls_tab_x = 270, tab_y = 68;
    static constexpr int keyboard_toggle_x = 128, keyboard_toggle_y = 638;
    static constexpr int first_binding_x = 356, first_binding_y = 121;
    static constexpr int exit_tile_x = 640, exit_tile_y = 509;

    PlayerSession(const PrivateXServer& server, const fs::path& home)
        : program_(start_fixture_program(server, home, {}, {}, "1280x720")), x_(server.display()) {}

    // False when the launcher did not come up.
    bool start() {
        if (!has(program_, "UI shows LauncherMenu: Karvo: Tavriciled | Load ROM") || !x_.connected()) {
            return false;
        }
        window_ = x_.program_window();
        return window_ != 0;
    }

    test_support::ChildProcess& program() { return program_; }
    XClient& x() { return x_; }
    Window window() const { return window_; }

    void press(KeySym key) {
        x_.press_key(window_, key);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }

    // A click as the mouse gives it: the pointer comes from afar, so the UI takes it as mouse input.
    void click(int x, int y) {
        x_.move_pointer(x > 640 ? 20 : 1260, y > 360 ? 20 : 700);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        x_.move_pointer(x, y);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        x_.move_pointer(x + 1, y);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const auto [window_x, window_y] = x_.to_window(window_, x + 1, y);
        x_.click(window_, window_x, window_y);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    // The modal's texts as last logged.
    std::string modal() {
        const std::string output = program_.output();
        const std::string head = "UI shows TabbedModal: ";
        const size_t at = output.rfind(head);
        if (at == std::string::npos) {
            return "";
        }
        return output.substr(at + head.size(), output.find('\n', at) - at - head.size());
    }

    bool modal_shows(const std::string& text) {
        return program_.wait_until([&] { return modal().find(text) != std::string::npos; }, std::chrono::seconds(20));
    }

    // Presses `key` until the modal shows `text` (at most `tries` times), each time waiting until
    // what the modal shows changed, so a slow frame never lets a key run past the goal; a first
    // key after the mouse only brings the focus back.
    bool press_until(KeySym key, const std::string& text, int tries = 12) {
        for (int i = 0; i < tries; ++i) {
            const std::string before = modal();
            if (before.find(text) != std::string::npos) {
                return true;
            }
            press(key);
            program_.wait_until([&] { return modal() != before; }, std::chrono::seconds(5));
        }
        return modal().find(text) != std::string::npos;
    }

    // From the launcher: the Settings tile with the keyboard.
    bool open_settings() {
        press(XK_Down);
        press(XK_Down);
        press(XK_Return);
        return modal_shows("Joystick Deadzone | ");
    }

    // On the General page: the deadzone row focused with Down, then moved with Right.
    bool set_deadzone(int percent) {
        if (!press_until(XK_Down, "Applies a deadzone to joystick inputs.")) {
            return false;
        }
        return press_until(XK_Right, "Joystick Deadzone | " + std::to_string(percent) + "%", 8);
    }

    // Shows the Controls tab on its keyboard profile.
    bool open_keyboard_controls() {
        click(controls_tab_x, tab_y);
        if (!modal_shows("Up | ")) {
            return false;
        }
        // The keyboard profile binds Start to Return.
        const std::string start = "Start | " + tavricinput::InputField{1, 40}.to_string();
        for (int i = 0; i < 3 && modal().find(start) == std::string::npos; ++i) {
            click(keyboard_toggle_x, keyboard_toggle_y);
            program_.wait_until([&] { return modal().find(start) != std::string::npos; }, std::chrono::seconds(10));
        }
        return modal().find(start) != std::string::npos;
    }

    // Binds the first binding of "Up" to the key with `scancode`, typed as `key`. The click starts
    // the scan on the UI's frame, which a key must not overtake: the key comes a moment later, and
    // once more after another click when a slow frame let it reach the page instead.
    bool bind_up(KeySym key, int32_t scancode) {
        const std::string bound = "Up | " + tavricinput::InputField{1, scancode}.to_string() + " | ";
        for (int i = 0; i < 2; ++i) {
            click(first_binding_x, first_binding_y);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            press(key);
            if (modal_shows(bound)) {
                return true;
            }
        }
        return false;
    }

    // Waits for the program to end by itself: true when it ended with status 0 and no crash.
    bool ends_with_status_zero() {
        bool timed_out = false;
        const int status = program_.wait_for_exit(std::chrono::seconds(60), &timed_out);
        return !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
               program_.output().find("Crash:") == std::string::npos;
    }

private:
    test_support::ChildProcess program_;
    XClient x_;
    Window window_ = 0;
};

struct StoredSettings {
    int deadzone = -1;
    int32_t up_key = -1; // the first binding of "Up" in the keyboard profile
};

StoredSettings read_stored_settings(const fs::path& home) {
    StoredSettings stored;
    const fs::path folder = home / ".config" / "KarvoTavriciled";
    try {
        const nlohmann::json general = nlohmann::json::parse(read_file(folder / "general.json"));
        stored.deadzone = general.value("joystick_deadzone", -1);
        const nlohmann::json controls = nlohmann::json::parse(read_file(folder / "controls.json"));
        for (const nlohmann::json& profile : controls.at("profiles")) {
            if (profile.value("key", "") == "keyboard_sp") {
                stored.up_key = profile.at("mappings").at("Y_AXIS_POS").at(0).at("input_id").get<int32_t>();
            }
        }
    } catch (const nlohmann::json::exception&) {
    }
    return stored;
}

} // namespace

// A player changes a General option and a key binding, then leaves by each way out: the
// configuration modal's quit icon, the launcher's Exit tile, the window's close button and a
// terminate signal (a logout, Ctrl+C in the terminal), each once with the General change and once
// with the binding as the last change made on the tab still shown. Every change is in "general.json" and
// "controls.json" afterwards, and the pages show it when the program starts again.
TEST(Program, KeepsTheSettingsChangedJustBeforeEachWayOut) {
    PrivateXServer server("1280x720x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    struct Change {
        const char* way_out;
        bool binding_last; // else the deadzone is changed last
        int deadzone;
        KeySym key;
        int32_t scancode;
    };
    const Change changes[] = {
        {"the quit icon", true, 6, XK_p, 19},
        {"the quit icon", false, 7, XK_o, 18},
        {"the Exit tile", true, 8, XK_i, 12},
        {"the window's close button", true, 9, XK_u, 24},
        {"the window's close button", false, 10, XK_y, 28},
        {"a terminate signal", true, 11, XK_t, 23},
        {"a terminate signal", false, 12, XK_h, 11},
    };
    StoredSettings expected{5, 81}; // the defaults: 5 % and the down arrow
    for (const Change& change : changes) {
        SCOPED_TRACE(change.way_out);
        PlayerSession session(server, home.path());
        ASSERT_TRUE(session.start()) << session.program().output();
        ASSERT_TRUE(session.open_settings()) << session.program().output();
        // What the last session stored, on the pages.
        EXPECT_TRUE(session.modal_shows("Joystick Deadzone | " + std::to_string(expected.deadzone) + "%"))
            << session.modal();
        if (change.binding_last) {
            ASSERT_TRUE(session.set_deadzone(change.deadzone)) << session.modal();
            ASSERT_TRUE(session.open_keyboard_controls()) << session.modal();
            EXPECT_TRUE(session.modal_shows("Up | " + tavricinput::InputField{1, expected.up_key}.to_string() + " | "))
                << session.modal();
            ASSERT_TRUE(session.bind_up(change.key, change.scancode)) << session.modal();
        } else {
            ASSERT_TRUE(session.open_keyboard_controls()) << session.modal();
            EXPECT_TRUE(session.modal_shows("Up | " + tavricinput::InputField{1, expected.up_key}.to_string() + " | "))
                << session.modal();
            ASSERT_TRUE(session.bind_up(change.key, change.scancode)) << session.modal();
            session.click(PlayerSession::general_tab_x, PlayerSession::tab_y);
            ASSERT_TRUE(session.modal_shows("Joystick Deadzone | ")) << session.modal();
            ASSERT_TRUE(session.set_deadzone(change.deadzone)) << session.modal();
        }
        const std::string way_out = change.way_out;
        if (way_out == "the quit icon") {
            session.click(PlayerSession::quit_icon_x, PlayerSession::quit_icon_y);
        } else if (way_out == "the Exit tile") {
            session.press(XK_Escape);
            ASSERT_TRUE(has(session.program(), "UI hides TabbedModal")) << session.program().output();
            session.click(PlayerSession::exit_tile_x, PlayerSession::exit_tile_y);
        } else if (way_out == "the window's close button") {
            session.x().request_close(session.window());
        } else {
            session.program().send(SIGTERM);
        }
        ASSERT_TRUE(session.ends_with_status_zero()) << session.program().output();
        expected = {change.deadzone, change.scancode};
        const StoredSettings stored = read_stored_settings(home.path());
        EXPECT_EQ(stored.deadzone, expected.deadzone);
        EXPECT_EQ(stored.up_key, expected.up_key);
    }
    // The last changes, on the pages of a new start.
    PlayerSession session(server, home.path());
    ASSERT_TRUE(session.start()) << session.program().output();
    ASSERT_TRUE(session.open_settings()) << session.program().output();
    EXPECT_TRUE(session.modal_shows("Joystick Deadzone | " + std::to_string(expected.deadzone) + "%"))
        << session.modal();
    ASSERT_TRUE(session.open_keyboard_controls()) << session.modal();
    EXPECT_TRUE(session.modal_shows("Up | " + tavricinput::InputField{1, expected.up_key}.to_string() + " | "))
        << session.modal();
    quit_with_status_zero(session.program());
}

// The player opens the options of a mod from the Mods tab ("Configure"): the option modal stacked
// over the configuration modal hides the mod list beneath. Inside its box, below its one option
// row, every pixel has the box's own colour; the list's red thumbnails drawn there a moment
// before leave no trace.
TEST(Program, TheModOptionModalHidesTheListBeneath) {
    PrivateXServer server("1280x720x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    const fs::path mods = home.path() / ".config" / "KarvoTavriciled" / "mods";
    fs::create_directories(mods / "red");
    const fs::path thumbnail = mods / "red" / "thumb.png";
    const std::string make_png = "convert -size 64x64 xc:'#FF0000' png:" + thumbnail.string() + " 2>/dev/null";
    ASSERT_EQ(std::system(make_png.c_str()), 0) << "ImageMagick could not write the thumbnail";
    std::string manifest = program_mod_manifest("red", "Red Mod");
    manifest.pop_back();
    manifest += ",\"config_schema\":{\"options\":[{\"id\":\"speed\",\"name\":\"Speed\",\"description\":\"How fast\","
                "\"type\":\"Number\",\"min\":0,\"max\":10,\"step\":1,\"precision\":0,\"percent\":false,"
                "\"default\":5}]}}";
    test_support::write_text(mods / "red" / "mod.json", manifest);
    test_support::write_text(mods.parent_path() / "mods.json",
                             "{\"latest_game_mode\":\"\",\"enabled_mods\":[\"red\"],\"mod_order\":[\"red\"]}");

    PlayerSession session(server, home.path());
    ASSERT_TRUE(session.start()) << session.program().output();
    for (int i = 0; i < 3; ++i) {
        session.press(XK_Down);
    }
    session.press(XK_Return);
    ASSERT_TRUE(session.modal_shows("Red Mod | Short Red Mod")) << session.program().output();
    std::filesystem::create_directories(TAVRIC_TEST_ARTEFACTS);
    const tavricui::Color red{255, 0, 0, 255};
    Screenshot shot;
    const bool listed = session.program().wait_until(
        [&] {
            shot = Screenshot::take(server.display(), std::filesystem::path(TAVRIC_TEST_ARTEFACTS) / "mod_list.ppm");
            return !shot.rgb.empty() && shot.count_near(0, shot.height, red, 40) > 2000;
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(listed) << "the thumbnails were not drawn";

    session.click(1147, 567); // "Configure" in the details panel
    ASSERT_TRUE(has(session.program(), "UI shows Modal: Back | Red Mod | Speed")) << session.program().output();
    // The modal's box spans the window but 64 dp around it; its option row ends above 160 px.
    const int left = 50, right = 1230, top = 160, bottom = 670;
    int differing = 0;
    const auto box_is_plain = [&] {
        shot = Screenshot::take(server.display(), std::filesystem::path(TAVRIC_TEST_ARTEFACTS) / "mod_options.ppm");
        if (shot.rgb.empty() || shot.count_near(0, shot.height, red, 40) > 0) {
            return false;
        }
        const uint8_t* reference = shot.pixel(640, 400);
        const tavricui::Color plain{reference[0], reference[1], reference[2], 255};
        differing = 0;
        for (int y = top; y < bottom; ++y) {
            for (int xx = left; xx < right; ++xx) {
                differing += shot.near(xx, y, plain, 2) ? 0 : 1;
            }
        }
        return differing == 0;
    };
    EXPECT_TRUE(session.program().wait_until(box_is_plain, std::chrono::seconds(20)))
        << differing << " pixels inside the box differ from its colour";
    quit_with_status_zero(session.program());
}

namespace {

// The head of the text log's line that shows `texts` ("UI shows NAME: "), or "" when none does.
std::string shows_head(const std::string& output, const std::string& texts) {
    const size_t at = output.rfind(": " + texts);
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = output.rfind('\n', at) + 1;
    return output.substr(start, at + 2 - start);
}

size_t count_of(const std::string& output, const std::string& text) {
    size_t count = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
        ++count;
    }
    return count;
}

// What the fixture game reports of one of its frames: its state and what it read of controller 1.
struct GameFrame {
    uint32_t frame = 0;
    int yaw = 0;
    uint32_t colour = 0;
    uint32_t paused = 0;
    int stick_x = 0;
    int stick_y = 0;
    uint32_t buttons = 0;
};

// The fixture game's frame reports as the program writes them, read on from where the last look
// ended.
class GameFrames {
public:
    explicit GameFrames(test_support::ChildProcess& program) : program_(program) {}

    // The reports written since the last call.
    std::vector<GameFrame> read_new() {
        const std::string output = program_.output();
        std::vector<GameFrame> frames;
        const std::string head = "fixture: frame ";
        for (size_t at = output.find(head, read_); at != std::string::npos; at = output.find(head, at + 1)) {
            const size_t end = output.find('\n', at);
            if (end == std::string::npos) {
                break; // the line is still being written
            }
            GameFrame f;
            unsigned angle = 0;
            if (std::sscanf(output.c_str() + at,
                            "fixture: frame %u: angle %u, yaw %d, colour %u, paused %u, stick %d %d, buttons 0x%x",
                            &f.frame, &angle, &f.yaw, &f.colour, &f.paused, &f.stick_x, &f.stick_y, &f.buttons) == 8) {
                frames.push_back(f);
                last_ = f;
            }
            read_ = end + 1;
        }
        if (read_ < output.size() && output.find(head, read_) == std::string::npos) {
            // Nothing of a report after here yet, bar the start of one being written.
            read_ = std::max(read_, output.size() > head.size() ? output.size() - head.size() : 0);
        }
        return frames;
    }

    // The first report from now on that `wanted` holds for, waiting at most `limit`.
    std::optional<GameFrame> wait_for(const std::function<bool(const GameFrame&)>& wanted, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (const GameFrame& f : read_new()) {
                if (wanted(f)) {
                    return f;
                }
            }
            if (program_.ended() || std::chrono::steady_clock::now() > deadline) {
                return std::nullopt;
            }
            // Seldom enough that the look costs the program, which may share its core, little.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // The last report read.
    const std::optional<GameFrame>& last() const { return last_; }

private:
    test_support::ChildProcess& program_;
    size_t read_ = 0;
    std::optional<GameFrame> last_;
};

// A key for the game, which reads its controller once a frame: a key pressed and let go in one
// instant goes unseen when frames are slow. The key is held until a frame reports it (`held`),
// then let go until a frame reports it no longer held, so that a next press of the same button is
// a new one. The failure says which of the two the game never reported, within 60 s each.
testing::AssertionResult play_key(XClient& x, Window window, GameFrames& frames, KeySym key, const std::string& what,
                                  const std::function<bool(const GameFrame&)>& held) {
    frames.read_new(); // only frames after the press count
    x.key_event(window, key, true);
    const std::optional<GameFrame> seen = frames.wait_for(held, std::chrono::seconds(60));
    x.key_event(window, key, false);
    if (!seen) {
        return testing::AssertionFailure() << what << ": no game frame reported the key held within 60 s";
    }
    const std::optional<GameFrame> let_go =
        frames.wait_for([&](const GameFrame& f) { return !held(f); }, std::chrono::seconds(60));
    if (!let_go) {
        return testing::AssertionFailure() << what << ": no game frame reported the key let go within 60 s";
    }
    return testing::AssertionSuccess();
}

constexpr uint32_t game_button_a = 0x8000;     // the key "e"
constexpr uint32_t game_button_start = 0x1000; // Return

} // namespace

// A player plays with the keyboard alone and closes the window. The quit prompt is on screen
// within a second; Escape over it opens nothing; its first choice for the keys is the safe one,
// so Right then Return keeps the game running and hides the prompt. A second close, then "Quit",
// ends the program with status 0.
TEST(Program, ClosingTheWindowDuringAGameAsksAtOnceWithCancelFirst) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    test_support::TempFolder files;
    const fs::path stored = stored_rom_path(home.path());
    fs::create_directories(stored.parent_path());
    fs::copy_file(write_fixture_rom(files.path()), stored);
    auto program = start_fixture_program(server, home.path(), {"--boot"});
    ASSERT_TRUE(has(program, "fixture game started\n")) << "the booted game did not start within 60 s\n"
                                                        << program.output();
    ASSERT_TRUE(has(program, "fixture: video: first frame")) << "the game showed no frame within 60 s\n"
                                                             << program.output();
    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    const Window window = x.program_window();
    ASSERT_NE(window, 0u) << "no window of the program is shown";
    // Keys for the game, each held until the game read it: the camera, the colour, the pause and
    // back.
    GameFrames frames(program);
    const auto start_held = [](const GameFrame& f) { return (f.buttons & game_button_start) != 0; };
    ASSERT_TRUE(play_key(x, window, frames, XK_Left, "Left (the stick left)", [](const GameFrame& f) {
        return f.stick_x < 0;
    })) << program.output();
    ASSERT_TRUE(play_key(x, window, frames, XK_Right, "Right (the stick right)", [](const GameFrame& f) {
        return f.stick_x > 0;
    })) << program.output();
    ASSERT_TRUE(play_key(x, window, frames, XK_e, "e (the A button)", [](const GameFrame& f) {
        return (f.buttons & game_button_a) != 0;
    })) << program.output();
    ASSERT_TRUE(play_key(x, window, frames, XK_Return, "Return (Start)", start_held)) << program.output();
    ASSERT_TRUE(frames.last() && frames.last()->paused == 1) << "Start did not pause the game\n" << program.output();
    ASSERT_TRUE(play_key(x, window, frames, XK_Up, "Up (the stick up)", [](const GameFrame& f) {
        return f.stick_y != 0;
    })) << program.output();
    ASSERT_TRUE(play_key(x, window, frames, XK_Return, "Return (Start again)", start_held)) << program.output();
    ASSERT_TRUE(frames.last() && frames.last()->paused == 0) << "Start did not go on with the game\n"
                                                             << program.output();

    const std::string asks =
        "Are you sure you want to quit? | Any progress since your last save will be lost. | Quit | Cancel\n";
    x.request_close(window);
    const auto closed = std::chrono::steady_clock::now();
    ASSERT_TRUE(program.wait_until([&] { return count_of(program.output(), asks) == 1; }, std::chrono::seconds(30)))
        << "the window's close showed no quit prompt within 30 s\n"
        << program.output();
    EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(1)) << "the prompt came late";
    const std::string head = shows_head(program.output(), asks);
    ASSERT_EQ(head.rfind("UI shows ", 0), 0u) << head;
    const std::string hides = "UI hides " + head.substr(9, head.size() - 11) + "\n";

    // Escape over the prompt: nothing is stacked over it.
    x.press_key(window, XK_Escape);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(program.output().find(hides), std::string::npos) << "Escape hid the prompt";

    // The first key brings the focus to "Cancel", where Right stays.
    x.press_key(window, XK_Right);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    x.press_key(window, XK_Return);
    ASSERT_TRUE(has(program, hides)) << "Right then Return did not answer the prompt within 60 s\n" << program.output();
    // The UI takes its keys in order: what Escape did is in the log by now.
    EXPECT_EQ(program.output().find("UI shows TabbedModal"), std::string::npos)
        << "Escape stacked the configuration modal over the prompt\n"
        << program.output();
    // "Cancel", not "Quit": the game goes on.
    frames.read_new();
    const uint32_t answered = frames.last() ? frames.last()->frame : 0;
    ASSERT_TRUE(frames.wait_for([&](const GameFrame& f) { return f.frame >= answered + 10; }, std::chrono::seconds(60)))
        << "the game did not go on for 10 frames after the prompt was answered\n"
        << program.output();

    x.request_close(window);
    ASSERT_TRUE(program.wait_until([&] { return count_of(program.output(), asks) == 2; }, std::chrono::seconds(30)))
        << "the second close showed no quit prompt within 30 s\n"
        << program.output();
    // From "Cancel" to "Quit"; a Left more stays there.
    for (int i = 0; i < 3; ++i) {
        x.press_key(window, XK_Left);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    x.press_key(window, XK_Return);
    bool timed_out = false;
    const int status = program.wait_for_exit(std::chrono::seconds(60), &timed_out);
    const std::string output = program.output();
    ASSERT_FALSE(timed_out) << "\"Quit\" did not end the program within 60 s\n" << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_EQ(output.find("Crash:"), std::string::npos) << output;
}

namespace {

// What the prompt shows now by the text log: the texts of its last "UI shows" line, or "" when a
// "UI hides" came after it (and before any line of it). `name` is its context's name in the log.
std::string prompt_now(const std::string& output, const std::string& name) {
    const std::string shows = "UI shows " + name + ": ";
    const size_t shown = output.rfind(shows);
    const size_t hidden = output.rfind("UI hides " + name + "\n");
    if (shown == std::string::npos || (hidden != std::string::npos && hidden > shown)) {
        return "";
    }
    const size_t from = shown + shows.size();
    return output.substr(from, output.find('\n', from) - from);
}

// The prompt's context name, from the first line that shows `texts`; "" before one does.
std::string prompt_name(const std::string& output, const std::string& texts) {
    const std::string head = shows_head(output, texts);
    return head.rfind("UI shows ", 0) == 0 ? head.substr(9, head.size() - 11) : "";
}

// The fixture build booted with its stored ROM, a folder in the place of `blocked` under its
// config folder, in a 1280x720 window.
test_support::ChildProcess boot_with_blocked_file(const PrivateXServer& server, const fs::path& home,
                                                  const fs::path& files, const std::string& blocked) {
    const fs::path stored = stored_rom_path(home);
    fs::create_directories(stored.parent_path() / blocked);
    fs::copy_file(write_fixture_rom(files), stored);
    return start_fixture_program(server, home, {"--boot"}, {}, "1280x720");
}

} // namespace

// The game started by --boot: a settings file, or the mod list written as the game starts, that
// cannot be written is named in the notice, which is still on screen once the game's picture is.
TEST(Program, ANoticeOfAFileNotSavedIsShownOverTheBootedGame) {
    PrivateXServer server("1280x720x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    for (const char* blocked : {"general.json", "mods.json"}) {
        SCOPED_TRACE(blocked);
        test_support::TempFolder home;
        test_support::TempFolder files;
        auto program = boot_with_blocked_file(server, home.path(), files.path(), blocked);
        ASSERT_TRUE(has(program, "fixture game started\n")) << program.output();
        ASSERT_TRUE(has(program, "fixture: video: first frame")) << program.output();
        const std::string file = (stored_rom_path(home.path()).parent_path() / blocked).string();
        std::string name;
        const bool named = program.wait_until(
            [&] {
                const std::string output = program.output();
                name = prompt_name(output, "Settings not saved | ");
                const std::string now = name.empty() ? "" : prompt_now(output, name);
                return now.rfind("Settings not saved | ", 0) == 0 && now.find(file) != std::string::npos;
            },
            std::chrono::seconds(20));
        EXPECT_TRUE(named) << program.output();
        // It stays until the player answers it.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_NE(prompt_now(program.output(), name).find(file), std::string::npos) << program.output();
        quit_with_status_zero(program);
    }
}

// A mod's option file that cannot be written: the player opens the mod's options from the Mods
// tab and leaves them with Escape, which stores them; the notice names the file.
TEST(Program, AModOptionFileNotSavedIsNamedInTheNotice) {
    PrivateXServer server("1280x720x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    const fs::path config = home.path() / ".config" / "KarvoTavriciled";
    fs::create_directories(config / "mods" / "red");
    std::string manifest = program_mod_manifest("red", "Red Mod");
    manifest.pop_back();
    manifest += ",\"config_schema\":{\"options\":[{\"id\":\"speed\",\"name\":\"Speed\",\"description\":\"How fast\","
                "\"type\":\"Number\",\"min\":0,\"max\":10,\"step\":1,\"precision\":0,\"percent\":false,"
                "\"default\":5}]}}";
    test_support::write_text(config / "mods" / "red" / "mod.json", manifest);
    test_support::write_text(config / "mods.json",
                             "{\"latest_game_mode\":\"\",\"enabled_mods\":[\"red\"],\"mod_order\":[\"red\"]}");
    const fs::path blocked = config / "mod_config" / "red.json";
    fs::create_directories(blocked);

    PlayerSession session(server, home.path());
    ASSERT_TRUE(session.start()) << session.program().output();
    for (int i = 0; i < 3; ++i) {
        session.press(XK_Down);
    }
    session.press(XK_Return);
    ASSERT_TRUE(session.modal_shows("Red Mod | Short Red Mod")) << session.program().output();
    session.click(1147, 567); // "Configure" in the details panel
    ASSERT_TRUE(has(session.program(), "UI shows Modal: Back | Red Mod | Speed")) << session.program().output();
    session.press(XK_Escape);
    const bool named = session.program().wait_until(
        [&] {
            const std::string output = session.program().output();
            const std::string name = prompt_name(output, "Settings not saved | ");
            return !name.empty() && prompt_now(output, name).find(blocked.string()) != std::string::npos;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(named) << session.program().output();
    quit_with_status_zero(session.program());
}

// A player whose "general.json" cannot be written plays, opens the configuration modal with
// Escape and closes the window, three times, then presses the modal's quit icon: each time the
// quit prompt asks and stays (the tab's failed write does not take its place), Return answers
// its "Cancel" at once, and the notice naming the file follows. At last "Quit" ends the program
// with status 0.
TEST(Program, AFailedSaveNeverHidesTheQuitPrompt) {
    PrivateXServer server("1280x720x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    test_support::TempFolder files;
    auto program = boot_with_blocked_file(server, home.path(), files.path(), "general.json");
    ASSERT_TRUE(has(program, "fixture game started\n")) << program.output();
    ASSERT_TRUE(has(program, "fixture: video: first frame")) << program.output();
    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    const Window window = x.program_window();
    ASSERT_NE(window, 0u);
    const std::string file = (stored_rom_path(home.path()).parent_path() / "general.json").string();
    const std::string asks =
        "Are you sure you want to quit? | Any progress since your last save will be lost. | Quit | Cancel";
    const std::string notice = "Settings not saved | ";
    std::string name;
    const auto now = [&] { return name.empty() ? "" : prompt_now(program.output(), name); };
    const auto wait_for = [&](const std::function<bool(const std::string&)>& shown) {
        return program.wait_until([&] { return shown(now()); }, std::chrono::seconds(20));
    };
    const auto is_notice = [&](const std::string& texts) {
        return texts.rfind(notice, 0) == 0 && texts.find(file) != std::string::npos;
    };

    // The start-up's notice, answered with Return.
    ASSERT_TRUE(program.wait_until([&] { return !(name = prompt_name(program.output(), notice)).empty(); },
                                   std::chrono::seconds(20)))
        << program.output();
    ASSERT_TRUE(wait_for(is_notice)) << program.output();
    x.press_key(window, XK_Return);
    ASSERT_TRUE(wait_for([](const std::string& texts) { return texts.empty(); })) << program.output();

    x.press_key(window, XK_Escape);
    ASSERT_TRUE(has(program, "UI shows TabbedModal")) << program.output();
    for (int i = 0; i < 4; ++i) {
        const bool icon = i == 3;
        SCOPED_TRACE(icon ? "the quit icon" : "a window close");
        if (icon) {
            // A click as the mouse gives it: the pointer comes from afar.
            x.move_pointer(20, 700);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            x.move_pointer(1171, 68);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            x.move_pointer(1172, 68);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            const auto [window_x, window_y] = x.to_window(window, 1172, 68);
            x.click(window, window_x, window_y);
        } else {
            x.request_close(window);
        }
        ASSERT_TRUE(wait_for([&](const std::string& texts) { return texts == asks; })) << program.output();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_EQ(now(), asks) << "the quit prompt was replaced\n" << program.output();
        x.press_key(window, XK_Return);
        ASSERT_TRUE(wait_for(is_notice)) << program.output();
        ASSERT_FALSE(program.ended()) << program.output();
        x.press_key(window, XK_Return);
        ASSERT_TRUE(wait_for([](const std::string& texts) { return texts.empty(); })) << program.output();
    }

    x.request_close(window);
    ASSERT_TRUE(wait_for([&](const std::string& texts) { return texts == asks; })) << program.output();
    x.press_key(window, XK_Left);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    x.press_key(window, XK_Return);
    bool timed_out = false;
    const int status = program.wait_for_exit(std::chrono::seconds(60), &timed_out);
    const std::string output = program.output();
    ASSERT_FALSE(timed_out) << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_EQ(output.find("Crash:"), std::string::npos) << output;
}

// The launcher's "Mods" tile opens the configuration modal on its Mods tab; Escape closes it at
// once, as the footer's "Close: Esc" says, with the keyboard and with the mouse.
TEST(Program, EscapeClosesTheModalOpenedFromTheModsTile) {
    PrivateXServer server("1280x720x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    const fs::path mods = home.path() / ".config" / "KarvoTavriciled" / "mods";
    fs::create_directories(mods / "folder_mod");
    test_support::write_text(mods / "folder_mod" / "mod.json", program_mod_manifest("folder_mod", "Folder Mod"));
    PlayerSession session(server, home.path());
    ASSERT_TRUE(session.start()) << session.program().output();
    for (int i = 0; i < 3; ++i) {
        session.press(XK_Down);
    }
    session.press(XK_Return);
    ASSERT_TRUE(session.modal_shows("Folder Mod | Short Folder Mod")) << session.program().output();
    session.press(XK_Escape);
    EXPECT_TRUE(session.program().wait_until(
        [&] { return count_of(session.program().output(), "UI hides TabbedModal") == 1; }, std::chrono::seconds(10)))
        << session.program().output();

    // The same tile clicked.
    ASSERT_TRUE(has(session.program(), "UI shows LauncherMenu: Karvo: Tavriciled | Load ROM"))
        << session.program().output();
    const size_t listed = count_of(session.program().output(), "Folder Mod | Short Folder Mod");
    session.click(PlayerSession::exit_tile_x, PlayerSession::exit_tile_y - 62); // the tile above Exit
    ASSERT_TRUE(session.program().wait_until(
        [&] { return count_of(session.program().output(), "Folder Mod | Short Folder Mod") > listed; },
        std::chrono::seconds(20)))
        << session.program().output();
    session.press(XK_Escape);
    EXPECT_TRUE(session.program().wait_until(
        [&] { return count_of(session.program().output(), "UI hides TabbedModal") == 2; }, std::chrono::seconds(10)))
        << session.program().output();
    quit_with_status_zero(session.program());
}

// The booted game's first second: Return (Start, as a player skips an intro) and at once the
// window's close. The close is never lost: the quit prompt comes and stays, or the program ends.
// A slow frame hands the Return to the UI only after the close opened the prompt; it was given
// for the game and must not answer the prompt. Three rounds, each with a new program.
TEST(Program, AWindowCloseRightAfterAKeyInTheBootedGameAlwaysAsks) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder files;
    const fs::path rom = write_fixture_rom(files.path());
    const std::string asks =
        "Are you sure you want to quit? | Any progress since your last save will be lost. | Quit | Cancel";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test_support::TempFolder home;
        const fs::path stored = stored_rom_path(home.path());
        fs::create_directories(stored.parent_path());
        fs::copy_file(rom, stored);
        auto program = start_fixture_program(server, home.path(), {"--boot"});
        XClient x(server.display());
        ASSERT_TRUE(x.connected());
        Window window = 0;
        ASSERT_TRUE(program.wait_until([&] { return (window = x.program_window()) != 0; }, std::chrono::seconds(60)))
            << "the program's window did not appear within 60 s\n"
            << program.output();
        ASSERT_TRUE(has(program, "fixture game started\n")) << "the booted game did not start within 60 s\n"
                                                            << program.output();
        x.press_key(window, XK_Return);
        x.request_close(window);

        std::string name;
        const bool answered = program.wait_until(
            [&] {
                const std::string output = program.output();
                name = prompt_name(output, asks);
                return !name.empty() && prompt_now(output, name) == asks;
            },
            std::chrono::seconds(60));
        if (!answered) {
            ASSERT_TRUE(program.ended()) << "neither the quit prompt nor the program's end came within 60 s of the "
                                            "close\n"
                                         << program.output();
            // The close ended the program: nothing was lost, if it ended as a quit does.
            const int status = program.wait_for_exit(std::chrono::seconds(1));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program.output();
            continue;
        }
        // Nothing given before the close answers it later.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_EQ(prompt_now(program.output(), name), asks) << "the quit prompt went away unanswered\n"
                                                            << program.output();
        quit_with_status_zero(program);
    }
}

// FIFOs nobody reads at the names the program's writers would once have opened beside its files:
// every write goes to a new file of its own, so the game boots, a window close still gets its
// prompt at once, SIGTERM ends the program, and every FIFO is left as it was.
TEST(Program, FifosAtTheTemporaryNamesHoldNothingUp) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    test_support::TempFolder files;
    const fs::path stored = stored_rom_path(home.path());
    const fs::path config = stored.parent_path();
    fs::create_directories(config / "saves");
    fs::copy_file(write_fixture_rom(files.path()), stored);
    const std::vector<fs::path> fifos = {
        config / "general.json.temp",     config / "graphics.json.temp",
        config / "sound.json.temp",       config / "controls.json.temp",
        config / "mods.json.temp",        config / "vexil.json.temp",
        config / "general.json.bak.temp", config / "saves" / "controllerpak_1.mpk.tmp",
    };
    for (const fs::path& fifo : fifos) {
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
    }
    auto program = start_fixture_program(server, home.path(), {"--boot"});
    ASSERT_TRUE(has(program, "fixture game started\n")) << program.output();
    ASSERT_TRUE(has(program, "fixture: video: first frame")) << program.output();
    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    const Window window = x.program_window();
    ASSERT_NE(window, 0u);
    const std::string asks =
        "Are you sure you want to quit? | Any progress since your last save will be lost. | Quit | Cancel\n";
    x.request_close(window);
    ASSERT_TRUE(program.wait_until([&] { return count_of(program.output(), asks) == 1; }, std::chrono::seconds(30)))
        << program.output();
    quit_with_status_zero(program);
    for (const fs::path& fifo : fifos) {
        EXPECT_TRUE(fs::is_fifo(fifo)) << fifo;
    }
    EXPECT_TRUE(fs::is_regular_file(config / "general.json"));
}

// A FIFO nobody writes in the place of the inspector's layout ("vexil-imgui.ini"): F1 opens the
// inspector all the same (the layout is read through the bounded reader, never by name by the
// library), the game goes on, closing the inspector writes nothing in the FIFO's place, and
// SIGTERM ends the program.
TEST(Program, AFifoInPlaceOfTheInspectorLayoutHoldsNothingUp) {
    PrivateXServer server("1280x720x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    const fs::path config = home.path() / ".config" / "KarvoTavriciled";
    fs::create_directories(config);
    test_support::write_text(config / "graphics.json", "{\"developer_mode\": true}");
    const fs::path ini = config / "vexil-imgui.ini";
    ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);

    auto program = start_fixture_program(server, home.path(), {}, {"XDG_DATA_HOME"}, "1280x720");
    ASSERT_TRUE(has(program, "First frame presented\n")) << program.output();
    ASSERT_TRUE(has(program, "UI shows LauncherMenu")) << program.output();
    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    const Window window = x.program_window();
    ASSERT_NE(window, 0u);
    x.press_key(window, XK_F1);
    ASSERT_TRUE(has(program, "Could not read the inspector layout " + ini.string() + ": not a regular file"))
        << program.output();
    // The inspector's frames go on, and the game's: closing it tries to save the layout, which is
    // refused.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    x.press_key(window, XK_F1);
    ASSERT_TRUE(
        has(program, "The inspector's layout was not saved: could not write " + ini.string() + ": not a regular file"))
        << program.output();
    quit_with_status_zero(program);
    EXPECT_TRUE(fs::is_fifo(ini));
}
