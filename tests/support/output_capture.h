#pragma once
// Standard output or error captured around a call: the descriptor goes to a temporary file for
// the call's length, and what was written is returned.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace test_support {

// `fd` is STDOUT_FILENO or STDERR_FILENO.
inline std::string capture_output(int fd, const std::function<void()>& call) {
    char name[] = "/tmp/tavric_capture_XXXXXX";
    const int file = ::mkstemp(name);
    if (file < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    std::fflush(nullptr);
    const int saved = ::dup(fd);
    ::dup2(file, fd);
    call();
    std::fflush(nullptr);
    ::dup2(saved, fd);
    ::close(saved);
    ::close(file);
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(name);
    return text.str();
}

inline std::string capture_stdout(const std::function<void()>& call) { return capture_output(STDOUT_FILENO, call); }

inline std::string capture_stderr(const std::function<void()>& call) { return capture_output(STDERR_FILENO, call); }

} // namespace test_support
