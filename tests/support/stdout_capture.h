#pragma once
// For death tests of code that prints to standard output before it ends the process: the child
// sends its standard output to a file, which the parent reads afterwards. The file lives in the
// test program's run folder, which parent and child share and no other test program uses.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "temp_folder.h"

namespace test_support {

inline std::filesystem::path stdout_capture_path(const std::string& tag) {
    return detail::RunFolder::get().path() / ("tavric_stdout_" + tag + ".txt");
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
