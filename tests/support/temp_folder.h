#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it when the object
// goes, and small whole-file helpers for fixtures.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace test_support {

namespace detail {

// A death test in the threadsafe style runs the test again in a child process, which ends without
// running the destructors of the folders it made. Every folder of a test process therefore goes
// under one run folder named after the process, a death-test child's under its parent's, and the
// parent removes the run folder when it exits.
class RunFolder {
public:
    RunFolder() : creator_(::getpid()) {
        child_ = in_death_test_child();
        const pid_t owner = child_ ? ::getppid() : ::getpid();
        path_ = std::filesystem::temp_directory_path() / ("tavric_run_" + std::to_string(owner));
        std::error_code ec;
        std::filesystem::create_directories(path_, ec);
    }
    ~RunFolder() {
        // A process forked without a new program image must not take its parent's folders along.
        if (!child_ && ::getpid() == creator_) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    static const RunFolder& get() {
        static const RunFolder folder;
        return folder;
    }

private:
    static bool in_death_test_child() {
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        const std::string arguments((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return arguments.find("--gtest_internal_run_death_test") != std::string::npos;
    }

    std::filesystem::path path_;
    pid_t creator_;
    bool child_ = false;
};

} // namespace detail

class TempFolder {
public:
    // `label` becomes part of the folder's name, to tell fixtures apart when one is left behind.
    explicit TempFolder(std::string_view label = "test") {
        std::string pattern = (detail::RunFolder::get().path() / ("tavric_" + std::string(label) + "_XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        // A test may have taken the owner's permissions away to provoke a failure.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `text` to the file `name` below the folder (making its folders) and returns its path.
    std::filesystem::path write(const std::filesystem::path& name, std::string_view text) const {
        const std::filesystem::path full = path_ / name;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream out(full, std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return full;
    }

private:
    std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace test_support
