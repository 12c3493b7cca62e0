#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "tavric/file_backup.h"
#include "temp_folder.h"

using test_support::read_text;
using test_support::write_text;

namespace {

std::filesystem::path append_path(const std::filesystem::path& path, const char* suffix) {
    return tavric::append_path_suffix(path, suffix);
}

class FileBackup : public ::testing::Test {
protected:
    test_support::TempFolder folder;
    std::filesystem::path file = folder.path() / "general.json";
    std::filesystem::path bak = folder.path() / "general.json.bak";
    std::filesystem::path temp = folder.path() / "general.json.temp";

    void write_temp(const std::string& text) {
        std::ofstream out = tavric::open_output_file_with_backup(file);
        ASSERT_TRUE(out.is_open());
        out << text;
    }

    // What a reader of the file finds: the file, else its backup.
    std::string read_with_backup() {
        std::string text;
        if (tavric::read_file_text(file, text) == tavric::FileTextRead::Read ||
            tavric::read_file_text(tavric::backup_file_path(file), text) == tavric::FileTextRead::Read) {
            return text;
        }
        return "<none>";
    }
};

} // namespace

TEST(FileBackupPaths, SuffixIsAppendedToTheLastComponent) {
    EXPECT_EQ(tavric::append_path_suffix("/a/b/save.bin", ".bak"), std::filesystem::path("/a/b/save.bin.bak"));
    EXPECT_EQ(tavric::append_path_suffix("x", ".temp"), std::filesystem::path("x.temp"));
}

TEST_F(FileBackup, FirstWriteMakesNoBackupAndSecondKeepsThePrevious) {
    write_temp("one");
    EXPECT_FALSE(std::filesystem::exists(file)) << "the target is untouched until finalised";
    ASSERT_TRUE(tavric::finalize_output_file_with_backup(file));
    EXPECT_EQ(read_text(file), "one");
    EXPECT_FALSE(std::filesystem::exists(bak));
    EXPECT_FALSE(std::filesystem::exists(temp));

    write_temp("two");
    ASSERT_TRUE(tavric::finalize_output_file_with_backup(file));
    EXPECT_EQ(read_text(file), "two");
    EXPECT_EQ(read_text(bak), "one");
    EXPECT_FALSE(std::filesystem::exists(temp));
}

// A writer that dies between any two steps of finishing a write leaves the file either complete
// and old or complete and new, never truncated. The child process stops after `steps` steps.
TEST_F(FileBackup, WriterKilledBetweenStepsLeavesThePreviousFileIntact) {
    write_text(file, "previous contents");
    for (int steps = 0; steps <= 2; ++steps) {
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            {
                std::ofstream out = tavric::open_output_file_with_backup(file);
                out << "new contents that are longer";
            }
            if (steps >= 1) {
                tavric::sync_temp_file(file);
            }
            if (steps >= 2) {
                tavric::keep_backup_copy(file);
            }
            ::_exit(0); // killed before the rename
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(read_text(file), "previous contents") << "stopped after step " << steps;
        EXPECT_EQ(read_with_backup(), "previous contents") << "stopped after step " << steps;
    }
    // The next complete write replaces the leftover temporary file.
    write_temp("final");
    ASSERT_TRUE(tavric::finalize_output_file_with_backup(file));
    EXPECT_EQ(read_text(file), "final");
    EXPECT_EQ(read_text(bak), "previous contents");
}

TEST_F(FileBackup, FailedFinaliseKeepsTheTarget) {
    // No temporary file at all.
    write_text(file, "kept");
    EXPECT_FALSE(tavric::finalize_output_file_with_backup(file));
    EXPECT_EQ(read_text(file), "kept");

    // The rename cannot replace a folder that is in the way.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    write_text(file / "inside", "x");
    write_temp("new");
    EXPECT_FALSE(tavric::finalize_output_file_with_backup(file));
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST_F(FileBackup, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
    const std::vector<uint8_t> bytes = {1, 2, 3, 4};
    ASSERT_TRUE(tavric::write_file_atomically(file, bytes));
    EXPECT_EQ(read_text(file), std::string("\x01\x02\x03\x04", 4));
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_FALSE(std::filesystem::exists(bak));

    // A target that cannot be replaced (a folder is in the way): nothing is left behind.
    const auto blocked = folder.path() / "blocked.z64";
    std::filesystem::create_directory(blocked);
    write_text(blocked / "inside", "x");
    EXPECT_FALSE(tavric::write_file_atomically(blocked, bytes));
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "blocked.z64.temp"));
    // A folder that does not exist.
    EXPECT_FALSE(tavric::write_file_atomically(folder.path() / "missing" / "rom.z64", bytes));
}

// A settings file kept elsewhere through a link (synced, or managed with the player's other
// settings): it is written behind the link, its ".temp" and ".bak" beside it, and the link stays.
TEST_F(FileBackup, AFileReachedThroughALinkIsWrittenBehindIt) {
    namespace fs = std::filesystem;
    const fs::path real = folder.path() / "synced" / "general.json";
    fs::create_directories(real.parent_path());
    const struct {
        const char* label;
        fs::path link_target;
    } cases[] = {{"relative link", fs::path("synced") / "general.json"}, {"absolute link", real}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(file);
        fs::remove(append_path(real, ".bak"));
        write_text(real, "old");
        fs::create_symlink(c.link_target, file);

        write_temp("new");
        ASSERT_TRUE(tavric::finalize_output_file_with_backup(file));
        EXPECT_TRUE(fs::is_symlink(file));
        EXPECT_EQ(read_text(real), "new");
        EXPECT_EQ(read_text(append_path(real, ".bak")), "old");
        EXPECT_FALSE(fs::exists(append_path(real, ".temp")));
        EXPECT_FALSE(fs::exists(temp));
        EXPECT_FALSE(fs::exists(bak));

        // The reader's backup is the one behind the link.
        fs::remove(real);
        EXPECT_EQ(read_with_backup(), "old");

        ASSERT_TRUE(tavric::write_file_atomically(file, std::vector<uint8_t>{'a', 'b'}));
        EXPECT_TRUE(fs::is_symlink(file));
        EXPECT_EQ(read_text(real), "ab");
    }
}
