#pragma once
// An X server (Xvfb) of a test's own, with a screen of a chosen size: window tests whose pictures
// must not share the screen with other tests, or that need a screen larger than the one the test
// run provides. The server ends with the object. Any thread.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace test_support {

class PrivateXServer {
public:
    // `screen` is Xvfb's "WIDTHxHEIGHTxDEPTH". display() is empty when the server did not start.
    explicit PrivateXServer(const std::string& screen = "640x480x24") {
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            std::freopen("/dev/null", "w", stderr);
            // No reset when a client leaves, so the server outlives every connection the test makes.
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", screen.c_str(), "-nolisten",
                     "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        // The server writes its display number once it accepts clients.
        pollfd ready{fds[0], POLLIN, 0};
        char number[16] = {};
        if (pid_ > 0 && ::poll(&ready, 1, 30000) == 1 && ::read(fds[0], number, sizeof(number) - 1) > 0) {
            display_ = std::string(":") + std::to_string(std::atoi(number));
        }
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

} // namespace test_support
