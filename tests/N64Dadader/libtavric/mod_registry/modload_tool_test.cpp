// The modload tool end to end: its two mods load, and its report of placements, relocations, hook
// slots, redirections, calls and restored bytes is the expected one.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_folder.h"

namespace {

// The lines the tool prints itself (the scan's and the loader's log lines left out).
std::vector<std::string> report_lines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Opening mod", 0) != 0 && line.rfind("Skipping", 0) != 0 && line.rfind("Loading mod", 0) != 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(ModloadTool, ReportsWhatTheLoaderDid) {
    test_support::TempFolder temp("modload");
    test_support::ChildProcess child =
        test_support::ChildProcess::exec(MODLOAD_PROGRAM, {"--fixtures", temp.path().string()}, {});
    bool timed_out = false;
    const int status = child.wait_for_exit(std::chrono::seconds(60), &timed_out);
    ASSERT_FALSE(timed_out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << child.output();
    const std::vector<std::string> lines = report_lines(child.output());

    // The folder's order decides which mod is placed first; both orders are right.
    const std::vector<std::string> b_first = {
        "mod a section 0: placed at 0x81000410",
        "mod a section 1: placed at 0x810008A0",
        "mod b section 0: placed at 0x81000000",
        "relocation: mod a section 1 word at 0x810008A0: 0x80400000 -> 0x81000410",
    };
    const std::vector<std::string> a_first = {
        "mod a section 0: placed at 0x81000000",
        "mod a section 1: placed at 0x81000490",
        "mod b section 0: placed at 0x810008A0",
        "relocation: mod a section 1 word at 0x81000490: 0x80400000 -> 0x81000000",
    };
    const bool a_placed_first = lines.size() > 1 && lines[1] == a_first[0];
    std::vector<std::string> expected = {"used: 0xCB0"};
    const std::vector<std::string>& placement = a_placed_first ? a_first : b_first;
    expected.insert(expected.end(), placement.begin(), placement.end());
    for (const char* line : {
             "hook slots: 2",
             "hook slot 0: 1 hook(s), at entry",
             "hook slot 1: 1 hook(s), at return",
             "redirected: func_80000480 (replaced by mod b)",
             "redirected: func_80001300 (hooks)",
             "call func_80001300(3, 4): a: entry hook, b: event callback, a: return hook; v0 = 7",
             "call func_80000480(): b: replacement, a: f; v0 = 0",
             "func_80001300 restored: yes",
             "func_80000480 restored: yes",
         }) {
        expected.emplace_back(line);
    }
    EXPECT_EQ(lines, expected) << child.output();
}

} // namespace
