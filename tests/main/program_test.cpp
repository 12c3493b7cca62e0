// The program as a player starts it: it opens its window and runs until asked to quit.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "child_process.h"
#include "temp_folder.h"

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

// Starts the program with `env` added. With a non-empty `stop_at`, sends SIGTERM `linger` after its
// output holds that text (watchdog: 60 s); then waits for it to end (watchdog: 60 s).
ProgramRun run_program(const std::vector<std::string>& env, const std::string& stop_at,
                       std::chrono::milliseconds linger = std::chrono::milliseconds(0)) {
    const auto log = std::filesystem::temp_directory_path() / ("tavriciled_run_" + std::to_string(getpid()) + ".log");
    const auto home = std::filesystem::temp_directory_path() / ("tavriciled_home_" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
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
                ended = true;  // ended before it got there; the checks below say why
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

TEST(Program, WithoutADisplayItSaysSoInOneLine) {
    const ProgramRun run = run_program({"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_AUDIODRIVER=dummy"}, "");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_NE(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(run.output, "Tavriciled needs a graphical display, but neither DISPLAY nor WAYLAND_DISPLAY is set.\n");
}

namespace {

// An X server of the test's own, so that the test can take it away under a running program.
class PrivateXServer {
public:
    PrivateXServer() {
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            // Quiet: the server's own complaints would only mix with the program's output.
            std::freopen("/dev/null", "w", stderr);
            // No reset when a client leaves: a reset writes the display number again, and any
            // client of the lowest free display (a program without DISPLAY tries it) would
            // otherwise end the server.
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "640x480x24", "-nolisten",
                     "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        // The server writes its display number once it accepts clients.
        pollfd ready{fds[0], POLLIN, 0};
        char number[16] = {};
        if (::poll(&ready, 1, 30000) == 1 && ::read(fds[0], number, sizeof(number) - 1) > 0) {
            display_ = std::string(":") + std::to_string(std::atoi(number));
        }
        // Kept open while the server lives, so that nothing it writes there can fail.
        number_pipe_ = fds[0];
    }
    ~PrivateXServer() { kill(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const std::string& display() const { return display_; }

    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (number_pipe_ >= 0) {
            ::close(number_pipe_);
            number_pipe_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int number_pipe_ = -1;
    std::string display_;
};

} // namespace

// The X server going away ends the program as a quit request does: status 0, no crash report.
TEST(Program, ALostDisplayEndsItLikeAQuitRequest) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    auto program = test_support::ChildProcess::exec(
        TAVRICILED_PROGRAM, {},
        {"DISPLAY=" + server.display(), "WAYLAND_DISPLAY", "XAUTHORITY", "HOME=" + home.path().string(),
         "XDG_CONFIG_HOME", "SDL_AUDIODRIVER=dummy"});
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
