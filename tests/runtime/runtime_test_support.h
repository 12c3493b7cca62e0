#pragma once
// Helpers of the runtime's tests: a temporary config folder, standard output captured around a
// call, and a watchdog for blocking waits.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tavric/config_path.h"
#include "temp_folder.h"

namespace runtime_test {

// A fresh config folder, set as the runtime's config path for the life of the object.
class TempConfig {
public:
    TempConfig() { tavric::set_config_path(folder_.path()); }
    ~TempConfig() { tavric::set_config_path({}); }
    TempConfig(const TempConfig&) = delete;
    TempConfig& operator=(const TempConfig&) = delete;

    const std::filesystem::path& path() const { return folder_.path(); }

private:
    tavric_test::TempFolder folder_;
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs `call` with standard output sent to a file and returns what it printed.
inline std::string capture_stdout(const std::function<void()>& call) {
    char name[] = "/tmp/tavric_runtime_stdout_XXXXXX";
    const int file = ::mkstemp(name);
    if (file < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(file, STDOUT_FILENO);
    call();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(file);
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(name);
    return text.str();
}

// How long a test waits for a thread before it calls it deadlocked.
inline constexpr auto watchdog_limit = std::chrono::seconds(20);

[[noreturn]] inline void deadlock(const std::string& what) {
    std::fprintf(stderr, "watchdog: %s did not happen in time\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Joins a thread, or ends the test program when it does not end in time.
inline void join_with_watchdog(std::thread& thread, const std::string& what) {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    std::thread joiner([&] {
        thread.join();
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, watchdog_limit, [&] { return ended; })) {
            deadlock(what);
        }
    }
    joiner.join();
}

} // namespace runtime_test
