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
        fs::create_directories(root / "empty_dir");
        zip_fixtures::write_file(root / "a.png", text("alpha"));
        zip_fixtures::write_file(root / "b.png", text("beta"));
        zip_fixtures::write_file(root / "sub" / "c.png", text("gamma"));
        zip_fixtures::write_file(root / "sub" / "deeper" / "d.png", text("delta"));
        zip_fixtures::write_file(base / "secret.txt", text("outside"));
        fs::create_symlink(base / "secret.txt", root / "escape.png");
        fs::create_directory_symlink(base, root / "up");
    }
    static std::set<std::string> walk(Vexil::FileSystem& fs) {
        std::set<std::string> names;
        for (auto it = fs.begin(); !it->equals(*fs.end()); it->increment()) {
            names.insert(it->value());
        }
        return names;
    }

    test_support::TempFolder temp{"fs_dir"};
    const fs::path& base = temp.path();
    fs::path root;
};

TEST_F(FileSystemDirectoryTest, WalksEveryFileInsideTheFolder) {
    Vexil::FileSystemDirectory pack(root);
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
    EXPECT_EQ(pack.getSize("sub"), 0u);
}

TEST_F(FileSystemDirectoryTest, NothingOutsideTheFolderIsReachable) {
    Vexil::FileSystemDirectory pack(root);
    Bytes out(7);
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
    EXPECT_EQ(pack.makeCanonical("sub/../b.png"), "b.png");
    EXPECT_EQ(pack.makeCanonical("sub/./deeper/d.png"), "sub/deeper/d.png");
    EXPECT_EQ(pack.makeCanonical("sub/../missing.png"), "");
}

// A whole file in one read, by each way a path can be found: the entry itself, a path through
// subfolders, a link that stays inside the pack, a path of "." and ".." components.
TEST_F(FileSystemDirectoryTest, LoadsAWholeFileFromOneRead) {
    zip_fixtures::write_file(root / "empty.png", {});
    fs::create_symlink(root / "sub" / "c.png", root / "alias.png");
    fs::create_directory_symlink(root / "sub", root / "inner");
    Vexil::FileSystemDirectory pack(root);
    const struct {
        const char* path;
        const char* contents; // null: refused
    } cases[] = {
        {"a.png", "alpha"},
        {"sub/deeper/d.png", "delta"},
        {"alias.png", "gamma"},
        {"inner/deeper/d.png", "delta"},
        {"sub/../b.png", "beta"},
        {"./sub/c.png", "gamma"},
        {"missing.png", nullptr},
        {"sub/missing.png", nullptr},
        {"sub", nullptr},
        {"empty.png", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Bytes bytes(3, 0xEE);
        EXPECT_EQ(pack.loadWhole(c.path, bytes), c.contents != nullptr);
        if (c.contents != nullptr) {
            EXPECT_EQ(bytes, text(c.contents));
            EXPECT_EQ(pack.getSize(c.path), bytes.size());
            Bytes loaded(bytes.size());
            EXPECT_TRUE(pack.load(c.path, loaded.data(), loaded.size()));
            EXPECT_EQ(loaded, bytes);
        }
    }
}

// Links out of the pack wherever they stand in a path, and paths that leave it, are refused by
// every read.
TEST_F(FileSystemDirectoryTest, NoReadLeavesTheFolderThroughALinkAnywhereInThePath) {
    fs::create_symlink(base / "secret.txt", root / "sub" / "escape.png");
    fs::create_directory_symlink(base, root / "sub" / "up");
    fs::create_symlink("../../secret.txt", root / "sub" / "relative.png");
    Vexil::FileSystemDirectory pack(root);
    for (const std::string& path : std::vector<std::string>{
             "escape.png", "up/secret.txt", "sub/escape.png", "sub/up/secret.txt", "sub/relative.png",
             "sub/../../secret.txt", "../pack/../secret.txt", (base / "secret.txt").string()}) {
        SCOPED_TRACE(path);
        Bytes bytes;
        EXPECT_FALSE(pack.loadWhole(path, bytes));
        EXPECT_TRUE(bytes.empty());
        Bytes out(7);
        EXPECT_FALSE(pack.load(path, out.data(), out.size()));
        EXPECT_EQ(pack.getSize(path), 0u);
    }
}

// A named pipe in a pack is no file: reading it returns at once instead of waiting for a writer
// that never comes (which would hold a stream worker for good).
TEST_F(FileSystemDirectoryTest, APipeInThePackIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo((root / "pipe.png").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((root / "sub" / "pipe.png").c_str(), 0600), 0);
    Vexil::FileSystemDirectory pack(root);
    test_support::Watchdog watchdog("reading a pipe in the pack", std::chrono::seconds(20));
    for (const char* path : {"pipe.png", "sub/pipe.png"}) {
        SCOPED_TRACE(path);
        Bytes out(4);
        EXPECT_FALSE(pack.load(path, out.data(), out.size()));
        EXPECT_EQ(pack.getSize(path), 0u);
        Bytes bytes;
        EXPECT_FALSE(pack.loadWhole(path, bytes));
    }
}

TEST_F(FileSystemDirectoryTest, AMissingRootThrowsOnWalk) {
    Vexil::FileSystemDirectory pack(base / "does_not_exist");
    EXPECT_THROW(pack.begin(), fs::filesystem_error);
}

} // namespace
