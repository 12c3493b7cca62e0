#pragma once
// For death tests of code that prints to standard output before it ends the process: the child
// sends its standard output to a file, which the parent reads afterwards.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace test_support {

inline std::filesystem::path stdout_capture_path(const std::string& tag) {
    return std::filesystem::temp_directory_path() / ("tavric_stdout_" + tag + ".txt");
}

// Call first thing inside the death test statement: standard output goes, fully buffered, to the
// file, so only an explicit flush before the exit makes it appear.
inline void redirect_stdout(const std::filesystem::path& path) {
    if (std::freopen(path.c_str(), "w", stdout) == nullptr) {
        std::abort();
    }
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

inline std::string read_and_remove(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    in.close();
    std::filesystem::remove(path);
    return ss.str();
}

} // namespace test_support
