#pragma once
// A child process for tests of whole programs: its standard output and error go to one file,
// every wait on it has a limit, and a child still running when the object goes is killed.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class ChildProcess {
public:
    // Runs `body` in a forked child; `body` ends the process itself (an exit from it gives 0 when
    // it returns). Fork only while the test program runs a single thread.
    static ChildProcess fork_with(const std::function<void()>& body) {
        ChildProcess child;
        std::fflush(nullptr);
        child.pid_ = ::fork();
        if (child.pid_ == 0) {
            child.redirect_output();
            body();
            std::fflush(nullptr);
            _exit(0);
        }
        return child;
    }

    // Runs `program` with `args`, the test's environment and `env` ("NAME=value", or "NAME" to
    // remove a variable).
    static ChildProcess exec(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env) {
        return fork_with([&] {
            for (const std::string& e : env) {
                const size_t eq = e.find('=');
                if (eq == std::string::npos) {
                    ::unsetenv(e.c_str());
                } else {
                    ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
                }
            }
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const std::string& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            _exit(127);
        });
    }

    ChildProcess(ChildProcess&& other) noexcept
        : pid_(other.pid_), log_(std::move(other.log_)), reaped_(other.reaped_), status_(other.status_) {
        other.pid_ = -1;
        other.log_.clear();
    }
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;

    ~ChildProcess() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
        if (!log_.empty()) {
            std::error_code ec;
            std::filesystem::remove(log_, ec);
        }
    }

    pid_t pid() const { return pid_; }

    // True once the child has ended (its status is then kept).
    bool ended() {
        if (!reaped_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
            reaped_ = true;
        }
        return reaped_;
    }

    // Polls `condition` every 10 ms; false when `limit` passes or the child ends first.
    bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (ended() || std::chrono::steady_clock::now() > deadline) {
                return condition();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Waits for the child's end; after `limit` it is killed and `timed_out` is set. Returns the
    // wait status.
    int wait_for_exit(std::chrono::milliseconds limit, bool* timed_out = nullptr) {
        const bool in_time = wait_until([this] { return ended(); }, limit);
        if (timed_out != nullptr) {
            *timed_out = !in_time;
        }
        if (!in_time) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            reaped_ = true;
        }
        return status_;
    }

    void send(int signal) { ::kill(pid_, signal); }

    // Everything the child wrote so far.
    std::string output() const {
        std::ifstream in(log_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Whether one of the child's threads carries `name` (as the system keeps it, at most 15 bytes).
    bool has_thread(const std::string& name) const {
        const std::string folder = "/proc/" + std::to_string(pid_) + "/task";
        DIR* tasks = ::opendir(folder.c_str());
        if (tasks == nullptr) {
            return false;
        }
        bool found = false;
        while (dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::ifstream comm(folder + "/" + entry->d_name + "/comm");
            std::string line;
            if (std::getline(comm, line) && line == name) {
                found = true;
                break;
            }
        }
        ::closedir(tasks);
        return found;
    }

private:
    ChildProcess() {
        static int counter = 0;
        log_ = std::filesystem::temp_directory_path() /
               ("tavric_child_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".log");
    }

    void redirect_output() const {
        if (std::freopen(log_.c_str(), "w", stderr) == nullptr) {
            _exit(126);
        }
        std::setvbuf(stderr, nullptr, _IONBF, 0);
        ::dup2(::fileno(stderr), STDOUT_FILENO);
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
    }

    pid_t pid_ = -1;
    std::filesystem::path log_;
    bool reaped_ = false;
    int status_ = 0;
};

} // namespace test_support
