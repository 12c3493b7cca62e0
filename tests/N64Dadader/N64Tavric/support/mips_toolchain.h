#pragma once
// Running the MIPS cross tools (assembler, compiler, objdump) from tests, with a watchdog on
// every child, and a temporary folder for their files.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace n64tavric_test {

struct ProcessResult {
    int exit_code = -1; // -1 when the child could not start or was killed by the watchdog
    std::string out;
    std::string err;
};

// Runs a program (no shell) and collects its output. A child still running at the timeout is
// killed, and the result says so in err.
ProcessResult run_process(const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Paths of the tools found at configure time; empty when missing.
const std::string& mips_as_path();
const std::string& mips_gcc_path();
const std::string& mips_objdump_path();
// Empty when every tool is present, else a text naming the missing ones (for GTEST_SKIP).
std::string missing_mips_tools();

// Assembles source text with `as -march=vr4300 -mabi=32` into dir/name.o. Throws
// std::runtime_error with the assembler's messages on failure.
std::filesystem::path assemble(std::string_view source, const std::filesystem::path& dir, const std::string& name);

// Compiles C source with `gcc -march=vr4300 -mabi=32 -mno-abicalls -fno-pic -G0 -O2 -c` and the
// extra options into dir/name.o. Throws std::runtime_error on failure.
std::filesystem::path compile_c(std::string_view source, const std::filesystem::path& dir, const std::string& name,
                                const std::vector<std::string>& extra_options = {});

} // namespace n64tavric_test
