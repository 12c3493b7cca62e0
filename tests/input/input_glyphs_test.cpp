/*
 * Runs the built input-glyphs program as a child process and checks what it prints and its exit
 * status. Each test calls run_tool once, first makes sure the process ended normally with the
 * right number of lines, and only then indexes into those lines. Only standard output is captured.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ToolRun {
    // Stays -1 when the pipe cannot be opened, which WIFEXITED rejects, so the tests stop there.
    int status = -1;
    std::vector<std::string> lines;
};

ToolRun run_tool(const std::string& arguments = "") {
    ToolRun run;
    // The tool ends within a minute or is ended, so a hang fails the test.
    const std::string command = "SDL_VIDEODRIVER=dummy timeout 60 '" INPUT_GLYPHS_PROGRAM "'" + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    std::string out;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        out.append(buffer.data(), n);
    }
    // This is a wait status, not an exit code, so callers decode it with WIFEXITED and
    // WEXITSTATUS. A run cut off by timeout exits with 124 and fails their check for 0.
    run.status = ::pclose(pipe);
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        run.lines.push_back(line);
    }
    return run;
}

size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t count = 0;
    for (const std::string& line : lines) {
        count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

TEST(InputGlyphsToolTest, PrintsEveryDefaultAndTheVirtualPadsKey) {
    const ToolRun run = run_tool();
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    // 24 keyboard lines, 24 controller lines, then the identity and the profile key.
    ASSERT_EQ(run.lines.size(), 50u);
    EXPECT_EQ(count_prefix(run.lines, "keyboard\t"), 24u);
    EXPECT_EQ(count_prefix(run.lines, "controller\t"), 24u);

    // The input layer's built-in defaults, in input order.
    EXPECT_EQ(run.lines[0], "keyboard\tY_AXIS_POS\tUp\t\xEF\xBC\xB7");
    EXPECT_EQ(run.lines[5], "keyboard\tB\tB\tL\xE2\x90\xA9");
    EXPECT_EQ(run.lines[20], "keyboard\tBACK_MENU\tBack (Menu)\tF15");
    EXPECT_EQ(run.lines[24], "controller\tY_AXIS_POS\tUp\t\xE2\x86\xBE");
    EXPECT_EQ(run.lines[24 + 10], "controller\tC_UP\tC Up\t\xE2\x86\xBF \xE2\x86\xBB");
    EXPECT_EQ(run.lines[24 + 21], "controller\tAPPLY_MENU\tApply (Menu)\t\xE2\x86\xA5 \xE2\x87\xBB");

    EXPECT_EQ(run.lines[48].rfind("identity\thash 0x", 0), 0u) << run.lines[48];
    // The tool's virtual pad uses 0x1234 and 0x5678, which print in decimal as 4660 and 22136.
    EXPECT_NE(run.lines[48].find("\tvendor 4660\tproduct 22136\t"), std::string::npos) << run.lines[48];
    EXPECT_EQ(run.lines[49].rfind("profile key\tSERIAL__VID_4660_PID_22136_VERSION_", 0), 0u) << run.lines[49];
}

// The pump as the program runs it: the pad's arrival and removal lines, and A held on the pad as
// the game's A button.
TEST(InputGlyphsToolTest, EventsDriveTheGamesAnswer) {
    // The leading space matters: run_tool appends the text directly after the quoted program path.
    const ToolRun run = run_tool(" --events");
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    ASSERT_EQ(run.lines.size(), 5u);
    EXPECT_EQ(run.lines[0], "Controller added: 0");
    EXPECT_EQ(run.lines[1].rfind("  Instance ID: ", 0), 0u) << run.lines[1];
    EXPECT_EQ(run.lines[2], "  Path: ");
    EXPECT_EQ(run.lines[3], "n64 input\tbuttons 0x8000\tx 0.00\ty 0.00");
    // The prefix "  Instance ID: " is 15 characters long, so the rest is the id itself.
    EXPECT_EQ(run.lines[4], "Controller removed: " + run.lines[1].substr(15));
}

} // namespace
