// Bounded reads of regular files: what stands at a path decides the answer, a FIFO nobody writes
// and a link to an endless device are refused at once, and no read passes its bound.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <string>
#include <vector>

#include "platform/file_read.h"
#include "temp_folder.h"
#include "watchdog.h"

namespace {

namespace fs = std::filesystem;
using platform::FileReadStatus;

// GoogleTest builds a new fixture for each test, so the entries one test makes through `at` are
// not shared with another.
class FileRead : public ::testing::Test {
protected:
    test_support::TempFolder folder{"file_read"};
    fs::path at(const std::string& name) const { return folder.path() / name; }
};

} // namespace

TEST_F(FileRead, WhatStandsAtThePathDecides) {
    test_support::write_text(at("plain.json"), "{\"a\": 1}");
    fs::create_symlink(at("plain.json"), at("link.json"));
    fs::create_directory(at("folder.json"));
    ASSERT_EQ(::mkfifo(at("fifo.json").c_str(), 0600), 0);
    fs::create_symlink(at("fifo.json"), at("fifo-link.json"));
    fs::create_symlink("/dev/zero", at("zero.json"));
    // Nothing ever creates nowhere.json, so this link stays dangling and must read as Missing, as
    // a name that was never there does.
    fs::create_symlink(at("nowhere.json"), at("dangling.json"));
    test_support::write_text(at("empty.json"), "");
    struct Case {
        const char* name;
        FileReadStatus status;
        std::string text;
    };
    // A path that goes through a plain file, such as plain.json/inside, counts as Missing, not as
    // an error of its own. Links are judged by what they lead to: link.json reads like plain.json,
    // while fifo-link.json and zero.json are refused.
    const Case cases[] = {
        {"plain.json", FileReadStatus::Read, "{\"a\": 1}"}, {"link.json", FileReadStatus::Read, "{\"a\": 1}"},
        {"empty.json", FileReadStatus::Read, ""},           {"missing.json", FileReadStatus::Missing, ""},
        {"dangling.json", FileReadStatus::Missing, ""},     {"plain.json/inside", FileReadStatus::Missing, ""},
        {"folder.json", FileReadStatus::NotRegular, ""},    {"fifo.json", FileReadStatus::NotRegular, ""},
        {"fifo-link.json", FileReadStatus::NotRegular, ""}, {"zero.json", FileReadStatus::NotRegular, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs start out dirty so that a refused read must clear them: for fifo.json the
        // text has to end up empty, not "left over", and `count` below has to drop from 99 to 0.
        std::string text = "left over";
        std::vector<std::uint8_t> bytes{1, 2, 3};
        // Set up before the first read, because a plain open of a FIFO with no writer blocks and
        // /dev/zero never ends. The ten seconds cover all three reads of the case.
        test_support::Watchdog watchdog(std::string("reading ") + c.name, std::chrono::seconds(10));
        EXPECT_EQ(platform::read_regular_file(at(c.name), 1024, text).status, c.status);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(platform::read_regular_file(at(c.name), 1024, bytes).status, c.status);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.text);
        std::array<std::uint8_t, 4> start{};
        std::size_t count = 99;
        EXPECT_EQ(platform::read_regular_file_start(at(c.name), start, count).status, c.status);
        // The eight characters of plain.json fill the four-byte array, giving 4. Rows with empty
        // text, refused ones included, give 0.
        EXPECT_EQ(count, std::min<std::size_t>(c.text.size(), start.size()));
    }
}

TEST_F(FileRead, NoReadPassesItsBound) {
    const std::string text(5000, 'x');
    test_support::write_text(at("big"), text);
    std::string out;
    EXPECT_EQ(platform::read_regular_file(at("big"), 5000, out).status, FileReadStatus::Read);
    EXPECT_EQ(out, text);
    // The bound is inclusive: 5000 bytes pass a bound of 5000 and fail one of 4999. `out` still
    // holds the 5000 characters of the read before, so the check for an empty string shows that a
    // refusal clears it.
    const platform::FileReadResult refused = platform::read_regular_file(at("big"), 4999, out);
    EXPECT_EQ(refused.status, FileReadStatus::TooLarge);
    EXPECT_EQ(out, "");
    EXPECT_EQ(platform::describe_file_read(refused, 4999), "larger than 4999 bytes");

    std::array<std::uint8_t, 3> start{};
    std::size_t count = 0;
    // Reading only the start has no TooLarge outcome here: a 5000-byte file fills the three bytes
    // and still counts as read.
    EXPECT_TRUE(platform::read_regular_file_start(at("big"), start, count).read());
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::string(start.begin(), start.end()), "xxx");
}
