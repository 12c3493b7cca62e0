/*
 * Checks how arguments become a CommandLine and how a playback script given with --input becomes
 * timed records of buttons, stick and aim. Most of the work is done by tables of cases run through
 * parse_command_line, with a LogCapture set up before the call so that complaints are judged along
 * with the result. Scripts are written to the temporary folder and removed by the test that wrote
 * them. The test of long lines calls read_input_playback on an open file instead.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "log_capture.h"
#include "moravex/audio_input.h"
#include "tavriciled/command_line.h"

using tavriciled::CommandLine;
using tavriciled::parse_command_line;

namespace {

// The stream is a temporary that is flushed and closed at the end of its statement, so the file is
// complete when the path is returned. An existing file of that name is overwritten.
std::filesystem::path write_temp(const std::string& name, const std::string& text) {
    const auto path = std::filesystem::temp_directory_path() / name;
    std::ofstream(path) << text;
    return path;
}

} // namespace

TEST(CommandLine, Options) {
    struct Case {
        std::vector<std::string> args;
        bool boot;
        int width, height;
        bool has_stacks;
        double stacks;
        bool complaint;
    };
    // Where nothing valid is given, the size stays at 1600 by 1200. A bad half refuses the whole
    // value: "800x-2" does not keep its 800, whereas "1280" alone is accepted and leaves the
    // height as it was.
    const Case cases[] = {
        {{}, false, 1600, 1200, false, 0, false},
        {{"--boot"}, true, 1600, 1200, false, 0, false},
        {{"--window", "1280x720"}, false, 1280, 720, false, 0, false},
        {{"--window", "1280"}, false, 1280, 1200, false, 0, false},  // only the width
        {{"--window"}, false, 1600, 1200, false, 0, true},           // last argument: ignored
        {{"--window", "big"}, false, 1600, 1200, false, 0, true},    // refused
        {{"--window", "0x0"}, false, 1600, 1200, false, 0, true},    // refused
        {{"--window", "800x-2"}, false, 1600, 1200, false, 0, true}, // refused
        {{"--stacks", "0"}, false, 1600, 1200, true, 0, false},
        {{"--stacks", "2.5", "--boot"}, true, 1600, 1200, true, 2.5, false},
        {{"--stacks", "soon"}, false, 1600, 1200, false, 0, true},
        {{"unknown", "--window", "640x480", "extra"}, false, 640, 480, false, 0, false},
        {{"--window", "--boot"}, false, 1600, 1200, false, 0, true}, // "--boot" is taken as the value
    };
    for (const Case& c : cases) {
        test_support::LogCapture err("game");
        const CommandLine cl = parse_command_line(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(cl.boot, c.boot) << joined;
        EXPECT_EQ(cl.window_width, c.width) << joined;
        EXPECT_EQ(cl.window_height, c.height) << joined;
        // "--stacks 0" must differ from no option at all, so presence is checked apart from the
        // value, which is read only when there is one.
        EXPECT_EQ(cl.stacks_seconds.has_value(), c.has_stacks) << joined;
        if (c.has_stacks) {
            EXPECT_EQ(*cl.stacks_seconds, c.stacks) << joined;
        }
        EXPECT_EQ(!err.text().empty(), c.complaint) << joined;
    }
}

TEST(CommandLine, InputPlaybackScript) {
    const auto path = write_temp("tavric_playback.txt",
                                 "# comment line 1.0 2000\n"
                                 "0.5 1000\n"
                                 "2.0 0 0.5 -0.5 3 4\n"
                                 "7.5\n"); // only a time: dropped
    test_support::LogCapture err("game");
    const CommandLine cl = parse_command_line({"--input", path.string()});
    std::filesystem::remove(path);
    // Two of the four lines give records; the comment and the line with only a time are skipped
    // without a complaint.
    ASSERT_EQ(cl.playback.size(), 2u);
    EXPECT_EQ(cl.playback[0].time, 0.5);
    // Buttons are read as hexadecimal: "1000" is 0x1000, not one thousand. Fields missing from the
    // end of a line, here stick and aim, are zero.
    EXPECT_EQ(cl.playback[0].buttons, 0x1000u);
    EXPECT_EQ(cl.playback[0].stick_x, 0.0f);
    EXPECT_EQ(cl.playback[0].aim_y, 0.0f);
    EXPECT_EQ(cl.playback[1].time, 2.0);
    EXPECT_EQ(cl.playback[1].buttons, 0u);
    EXPECT_EQ(cl.playback[1].stick_x, 0.5f);
    EXPECT_EQ(cl.playback[1].stick_y, -0.5f);
    EXPECT_EQ(cl.playback[1].aim_x, 3.0f);
    EXPECT_EQ(cl.playback[1].aim_y, 4.0f);
    EXPECT_EQ(err.text(), "");
}

TEST(CommandLine, LongLinesAreReadInPieces) {
    // A 300-character line: the first 255 characters are one piece, the rest another.
    std::string line(250, ' ');
    // Six characters and 250 spaces put "3.0" at offset 256. The first piece of 255 characters
    // thus ends among the spaces, no number is cut in two, and the rest parses as a record of its
    // own.
    line = "1.0 20" + line + "3.0 40 1 1\n";
    const auto path = write_temp("tavric_playback_long.txt", line);
    std::FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    const auto records = tavriciled::read_input_playback(f);
    std::fclose(f);
    std::filesystem::remove(path);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].buttons, 0x20u);
    EXPECT_EQ(records[1].time, 3.0);
    EXPECT_EQ(records[1].buttons, 0x40u);
}

// A value that is no finite number would reach the stick's conversion to whole numbers, whose
// result is then undefined: the file is refused, naming the line. Huge finite values are kept, and
// give the stick's full deflection in their direction.
TEST(CommandLine, PlaybackValuesThatAreNoFiniteNumbersRefuseTheFile) {
    struct Case {
        const char* line;
        bool refused;
        float unit_x = 0; // the kept stick's direction
        float unit_y = 0;
    };
    const Case cases[] = {
        {"0.5 1000 nan 0", true},
        {"0.5 1000 0 -nan", true},
        {"0.5 1000 inf 0", true},
        {"0.5 1000 0 -infinity", true},
        {"0.5 1000 1e39 0", true}, // beyond a float: read as infinite
        {"0.5 1000 0 -1e39", true},
        {"nan 1000", true},
        {"1e400 1000", true}, // beyond a double
        {"0.5 0 0 0 inf 0", true},
        {"0.5 0 0 0 0 nan", true},
        {"1e300 1000 3e38 -3e38 3e38 -3e38", false, 0.70710677f, -0.70710677f},
        {"0.5 1000 -3.4e38 1e-45", false, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto path =
            write_temp("tavric_playback_values.txt",
                       std::string("# a comment\n0.25 20\n") + std::string(300, ' ') + "\n" + c.line + "\n1.0 40\n");
        test_support::LogCapture err("game");
        const CommandLine cl = parse_command_line({"--input", path.string()});
        // One bad value discards the good records around it as well, so the playback must be empty
        // and not just one record short.
        if (c.refused) {
            EXPECT_TRUE(cl.playback.empty());
            // The 300 spaces are one line read in two pieces.
            EXPECT_EQ(err.text(),
                      "--input: can't read " + path.string() + ": line 4 holds a value that is no finite number\n");
        } else {
            // The lines at 0.25 and 1.0 surround the tested one, which is therefore index 1.
            // Records stay in file order: a time of 1e300 is not moved behind the 1.0 that follows
            // it.
            ASSERT_EQ(cl.playback.size(), 3u);
            EXPECT_EQ(err.text(), "");
            const moravex::StickPosition stick =
                moravex::octagonal_stick_gate(cl.playback[1].stick_x, cl.playback[1].stick_y);
            // Only the direction should count for huge values: 3e38 and -3e38 must give the same
            // stick as 0.7071 and -0.7071. Squaring 3e38 in a float would overflow, so this also
            // guards how the length is worked out.
            const moravex::StickPosition full = moravex::octagonal_stick_gate(c.unit_x, c.unit_y);
            EXPECT_EQ(stick.x, full.x);
            EXPECT_EQ(stick.y, full.y);
        }
        std::filesystem::remove(path);
    }
}

TEST(CommandLine, UnreadableInputFileIsReportedAndTheRunGoesOn) {
    // A folder opens as a file, but reading it fails.
    const std::string folder = std::filesystem::temp_directory_path().string();
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {"/nonexistent/playback.txt", "--input: can't open /nonexistent/playback.txt\n"},
        {folder, "--input: can't read " + folder + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        test_support::LogCapture err("game");
        // "--boot" comes after the failing option, so finding it set shows that parsing went on
        // past the error.
        const CommandLine cl = parse_command_line({"--input", c.path, "--boot"});
        EXPECT_TRUE(cl.playback.empty());
        EXPECT_TRUE(cl.boot);
        EXPECT_EQ(err.text(), c.message);
    }
}
