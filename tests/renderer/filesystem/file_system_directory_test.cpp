/*
 * Runs Vexil::FileSystemDirectory over a real folder tree on disk. The fixture builds the tree
 * afresh for each test, with a file beside the pack root and two symbolic links leading out of it,
 * so the tests cover both what must be found and what must stay hidden. Lookups answer a failure
 * with false, 0 or an empty string, while walking a missing root throws.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "temp_folder.h"
#include "vexil/file_system.h"
#include "watchdog.h"
#include "zip_fixtures.h"

namespace fs = std::filesystem;
using zip_fixtures::Bytes;
using zip_fixtures::text;

namespace {

class FileSystemDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = base / "pack";
        fs::create_directories(root / "sub" / "deeper");
        // A folder without files adds no name to the walk, which lists files only.
        fs::create_directories(root / "empty_dir");
        zip_fixtures::write_file(root / "a.png", text("alpha"));
        zip_fixtures::write_file(root / "b.png", text("beta"));
        zip_fixtures::write_file(root / "sub" / "c.png", text("gamma"));
        zip_fixtures::write_file(root / "sub" / "deeper" / "d.png", text("delta"));
        zip_fixtures::write_file(base / "secret.txt", text("outside"));
        fs::create_symlink(base / "secret.txt", root / "escape.png");
        // This link points at the parent of the pack, so following it would expose the outside
        // file and also lead back into the pack without end.
        fs::create_directory_symlink(base, root / "up");
    }
    // Collecting into a set leaves the order of the walk open; a name reported twice would not
    // show either.
    static std::set<std::string> walk(Vexil::FileSystem& fs) {
        std::set<std::string> names;
        for (auto it = fs.begin(); !it->equals(*fs.end()); it->increment()) {
            names.insert(it->value());
        }
        return names;
    }

    // Has to be declared before `base`, which is bound to its path when the members are
    // initialised in this order.
    test_support::TempFolder temp{"fs_dir"};
    const fs::path& base = temp.path();
    fs::path root;
};

TEST_F(FileSystemDirectoryTest, WalksEveryFileInsideTheFolder) {
    Vexil::FileSystemDirectory pack(root);
    // Names are relative to the root with forward slashes. Neither escape.png nor anything below
    // up/ appears.
    EXPECT_EQ(walk(pack), (std::set<std::string>{"a.png", "b.png", "sub/c.png", "sub/deeper/d.png"}));
    auto it = pack.begin();
    EXPECT_EQ(&it->value(), &it->value()); // computed once per position

    fs::create_directories(base / "empty");
    Vexil::FileSystemDirectory empty(base / "empty");
    EXPECT_TRUE(empty.begin()->equals(*empty.end()));
    EXPECT_EQ(empty.end(), empty.end());
}

TEST_F(FileSystemDirectoryTest, LoadsWholeFilesOnly) {
    Vexil::FileSystemDirectory pack(root);
    Bytes out(pack.getSize("sub/c.png"));
    ASSERT_EQ(out.size(), 5u);
    EXPECT_TRUE(pack.load("sub/c.png", out.data(), out.size()));
    EXPECT_EQ(out, text("gamma"));

    // A file shorter than asked would leave stale bytes in the tail: an error.
    Bytes longer(8, 0);
    EXPECT_FALSE(pack.load("sub/c.png", longer.data(), longer.size()));
    EXPECT_FALSE(pack.load("missing.png", out.data(), out.size()));
    EXPECT_EQ(pack.getSize("missing.png"), 0u);
    // A folder has size 0 like a missing file, although exists() accepts it.
    EXPECT_EQ(pack.getSize("sub"), 0u);
}

// A FIFO in a pack is never opened: nobody writes it, so an open would wait for good.
TEST_F(FileSystemDirectoryTest, AFifoInThePackIsNotRead) {
    ASSERT_EQ(::mkfifo((root / "pipe.png").c_str(), 0600), 0);
    Vexil::FileSystemDirectory pack(root);
    Bytes out(4, 0);
    // Started before the load so that it covers the call that could block.
    test_support::Watchdog watchdog("loading a FIFO of the pack", std::chrono::seconds(10));
    EXPECT_FALSE(pack.load("pipe.png", out.data(), out.size()));
}

TEST_F(FileSystemDirectoryTest, NothingOutsideTheFolderIsReachable) {
    Vexil::FileSystemDirectory pack(root);
    // Seven bytes is exactly the length of "outside", so a load cannot fail merely because the
    // size does not match.
    Bytes out(7);
    // Four ways out: a linked file, a path through a linked folder, a parent step and an absolute
    // path.
    for (const std::string& path :
         std::vector<std::string>{"escape.png", "up/secret.txt", "../secret.txt", (base / "secret.txt").string()}) {
        EXPECT_FALSE(pack.load(path, out.data(), out.size())) << path;
        EXPECT_EQ(pack.getSize(path), 0u) << path;
        EXPECT_FALSE(pack.exists(path)) << path;
        EXPECT_EQ(pack.makeCanonical(path), "") << path;
    }
}

TEST_F(FileSystemDirectoryTest, ExistsAndCanonicalForms) {
    Vexil::FileSystemDirectory pack(root);
    EXPECT_FALSE(pack.exists(""));
    EXPECT_TRUE(pack.exists("a.png"));
    EXPECT_TRUE(pack.exists("sub"));
    EXPECT_FALSE(pack.exists("nope.png"));
    // A parent step is fine as long as the result stays inside the root and exists.
    EXPECT_EQ(pack.makeCanonical("sub/../b.png"), "b.png");
    EXPECT_EQ(pack.makeCanonical("sub/./deeper/d.png"), "sub/deeper/d.png");
    EXPECT_EQ(pack.makeCanonical("sub/../missing.png"), "");
}

TEST_F(FileSystemDirectoryTest, AMissingRootThrowsOnWalk) {
    // Construction accepts a missing root; the error is raised by begin().
    Vexil::FileSystemDirectory pack(base / "does_not_exist");
    EXPECT_THROW(pack.begin(), fs::filesystem_error);
}

} // namespace
