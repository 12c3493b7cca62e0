// Files written through a temporary file of the writer's own and kept with a backup, and files
// moved aside by a rename: what a writer killed at any step leaves, links followed to the file
// behind them, and the names beside the file that others hold.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_backup.h"
#include "platform/file_read.h"
#include "temp_folder.h"
#include "watchdog.h"

using test_support::read_text;
using test_support::write_text;

namespace {

namespace fs = std::filesystem;

std::filesystem::path append_path(const std::filesystem::path& path, const char* suffix) {
    return platform::append_path_suffix(path, suffix);
}

// The names in a folder.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class FileBackup : public ::testing::Test {
protected:
    test_support::TempFolder folder{"file_backup"};
    std::filesystem::path file = folder.path() / "general.json";
    std::filesystem::path bak = folder.path() / "general.json.bak";
    std::filesystem::path temp = folder.path() / "general.json.temp";

    void write_with_backup(const std::string& text) {
        platform::FileWrite write(file);
        ASSERT_TRUE(write.is_open()) << write.failure();
        ASSERT_TRUE(write.write(text)) << write.failure();
        ASSERT_TRUE(write.commit_with_backup()) << write.failure();
    }

    // What a reader of the file finds: the file, else its backup.
    std::string read_with_backup() {
        std::string text;
        const platform::SettingsFileKind kind{"test file", "test"};
        if (platform::read_settings_file(file, text, kind) == platform::FileTextRead::Read ||
            platform::read_settings_file(platform::backup_file_path(file), text, kind) ==
                platform::FileTextRead::Read) {
            return text;
        }
        return "<none>";
    }
};

} // namespace

TEST(FileBackupPaths, SuffixIsAppendedToTheLastComponent) {
    EXPECT_EQ(platform::append_path_suffix("/a/b/save.bin", ".bak"), std::filesystem::path("/a/b/save.bin.bak"));
    EXPECT_EQ(platform::append_path_suffix("x", ".temp"), std::filesystem::path("x.temp"));
}

TEST_F(FileBackup, FirstWriteMakesNoBackupAndSecondKeepsThePrevious) {
    {
        platform::FileWrite write(file);
        ASSERT_TRUE(write.write(std::string_view("one")));
        ASSERT_TRUE(write.sync());
        EXPECT_FALSE(std::filesystem::exists(file)) << "the target is untouched until replaced";
        ASSERT_TRUE(write.keep_backup());
        ASSERT_TRUE(write.replace());
    }
    EXPECT_EQ(read_text(file), "one");
    EXPECT_FALSE(std::filesystem::exists(bak));
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"general.json"});

    write_with_backup("two");
    EXPECT_EQ(read_text(file), "two");
    EXPECT_EQ(read_text(bak), "one");
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"general.json", "general.json.bak"}));
}

// A writer that dies between any two steps of finishing a write leaves the file either complete
// and old or complete and new, never truncated. The child process stops after `steps` steps.
TEST_F(FileBackup, WriterKilledBetweenStepsLeavesThePreviousFileIntact) {
    write_text(file, "previous contents");
    for (int steps = 0; steps <= 2; ++steps) {
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            platform::FileWrite write(file);
            write.write(std::string_view("new contents that are longer"));
            if (steps >= 1) {
                write.sync();
            }
            if (steps >= 2) {
                write.keep_backup();
            }
            ::_exit(0); // killed before the rename
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(read_text(file), "previous contents") << "stopped after step " << steps;
        EXPECT_EQ(read_with_backup(), "previous contents") << "stopped after step " << steps;
    }
    // The next complete write is not held up by the leftover temporary files.
    write_with_backup("final");
    EXPECT_EQ(read_text(file), "final");
    EXPECT_EQ(read_text(bak), "previous contents");
}

TEST_F(FileBackup, FailedWriteKeepsTheTargetAndLeavesNoTemporaryFile) {
    // The rename cannot replace a folder that is in the way.
    std::filesystem::create_directory(file);
    write_text(file / "inside", "x");
    {
        platform::FileWrite write(file);
        ASSERT_TRUE(write.write(std::string_view("new")));
        EXPECT_FALSE(write.commit_with_backup());
        EXPECT_NE(write.failure(), "");
    }
    EXPECT_TRUE(std::filesystem::is_directory(file));
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"general.json"});

    // A FIFO behind the path: nothing is made beside it or in its place.
    const fs::path fifo = folder.path() / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string failure;
    EXPECT_FALSE(platform::write_file_with_backup(fifo, "new", &failure));
    EXPECT_NE(failure.find("not a regular file"), std::string::npos) << failure;
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"fifo.json", "general.json"}));
}

TEST_F(FileBackup, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
    const std::vector<uint8_t> bytes = {1, 2, 3, 4};
    ASSERT_TRUE(platform::write_file_atomically(file, bytes));
    EXPECT_EQ(read_text(file), std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"general.json"});

    // A target that cannot be replaced (a folder is in the way): nothing is left behind.
    const auto blocked = folder.path() / "blocked.z64";
    std::filesystem::create_directory(blocked);
    write_text(blocked / "inside", "x");
    std::string failure;
    EXPECT_FALSE(platform::write_file_atomically(blocked, bytes, &failure));
    EXPECT_NE(failure.find("could not replace"), std::string::npos) << failure;
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"blocked.z64", "general.json"}));
    // A folder that does not exist.
    EXPECT_FALSE(platform::write_file_atomically(folder.path() / "missing" / "rom.z64", bytes));
}

// A settings file kept elsewhere through a link (synced, or managed with the player's other
// settings): it is written behind the link, its ".bak" beside it, and the link stays.
TEST_F(FileBackup, AFileReachedThroughALinkIsWrittenBehindIt) {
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

        write_with_backup("new");
        EXPECT_TRUE(fs::is_symlink(file));
        EXPECT_EQ(read_text(real), "new");
        EXPECT_EQ(read_text(append_path(real, ".bak")), "old");
        EXPECT_EQ(names_in(real.parent_path()), (std::set<std::string>{"general.json", "general.json.bak"}));
        EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"general.json", "synced"}));

        // The reader's backup is the one behind the link.
        fs::remove(real);
        EXPECT_EQ(read_with_backup(), "old");

        ASSERT_TRUE(platform::write_file_atomically(file, std::vector<uint8_t>{'a', 'b'}));
        EXPECT_TRUE(fs::is_symlink(file));
        EXPECT_EQ(read_text(real), "ab");
    }
}

// The names a write makes beside the file ("<file>.temp", the pak's "<file>.tmp", the backup's
// "<file>.bak.temp") held by a FIFO nobody reads, a link to a file in another folder, a link to
// where nothing is, or a folder: the write completes at once under a name of its own, opens and
// follows none of them, and leaves each as it was.
TEST_F(FileBackup, TemporaryNamesHeldByOthersAreNeverOpened) {
    const fs::path elsewhere = folder.path() / "elsewhere";
    fs::create_directories(elsewhere);
    enum class Holder { Fifo, LinkToAFile, DanglingLink, Folder };
    struct Case {
        const char* file;
        const char* taken; // the suffix of the name held
        const char* temp_suffix;
        bool backup;
    };
    const Case names[] = {
        {"general.json", ".temp", ".temp", true},     {"saves/game.eep", ".temp", ".temp", true},
        {"controls.json", ".temp", ".temp", true},    {"mods.json", ".temp", ".temp", true},
        {"vexil.json", ".temp", ".temp", true},       {"controllerpak_1.mpk", ".tmp", ".tmp", false},
        {"general.json", ".bak.temp", ".temp", true}, {"vexil-imgui.ini", ".temp", ".temp", false},
    };
    for (const Case& c : names) {
        for (const Holder holder : {Holder::Fifo, Holder::LinkToAFile, Holder::DanglingLink, Holder::Folder}) {
            SCOPED_TRACE(std::string(c.file) + c.taken + " held by " + std::to_string(static_cast<int>(holder)));
            const fs::path at = folder.path() / "case" / c.file;
            fs::remove_all(folder.path() / "case");
            fs::create_directories(at.parent_path());
            write_text(at, "old");
            const fs::path taken = append_path(at, c.taken);
            const fs::path target = elsewhere / "target.txt";
            write_text(target, "not the program's");
            switch (holder) {
            case Holder::Fifo: ASSERT_EQ(::mkfifo(taken.c_str(), 0600), 0); break;
            case Holder::LinkToAFile: fs::create_symlink(target, taken); break;
            case Holder::DanglingLink: fs::create_symlink(elsewhere / "made.txt", taken); break;
            case Holder::Folder: fs::create_directory(taken); break;
            }
            const std::set<std::string> before = names_in(at.parent_path());
            {
                test_support::Watchdog watchdog(std::string("writing ") + c.file, std::chrono::seconds(10));
                platform::FileWrite write(at, c.temp_suffix);
                ASSERT_TRUE(write.is_open()) << write.failure();
                EXPECT_NE(write.temp_path(), taken);
                ASSERT_TRUE(write.write(std::string_view("new")));
                ASSERT_TRUE(c.backup ? write.commit_with_backup() : write.commit()) << write.failure();
            }
            EXPECT_EQ(read_text(at), "new");
            EXPECT_EQ(read_text(target), "not the program's");
            EXPECT_FALSE(fs::exists(elsewhere / "made.txt"));
            std::set<std::string> after = before;
            if (c.backup) {
                after.insert(at.filename().string() + ".bak");
                EXPECT_EQ(read_text(append_path(at, ".bak")), "old");
            }
            EXPECT_EQ(names_in(at.parent_path()), after);
            switch (holder) {
            case Holder::Fifo: EXPECT_TRUE(fs::is_fifo(fs::symlink_status(taken))); break;
            case Holder::LinkToAFile: EXPECT_EQ(fs::read_symlink(taken), target); break;
            case Holder::DanglingLink: EXPECT_EQ(fs::read_symlink(taken), elsewhere / "made.txt"); break;
            case Holder::Folder: EXPECT_TRUE(fs::is_directory(fs::symlink_status(taken))); break;
            }
        }
    }
}

// A file the program could not read is moved aside by a rename to the next free ".bad" name:
// never copied (an 8 GiB sparse file moves at once and takes no room), never over an earlier
// kept file; a file kept under another's name takes that name's next free ".bad".
TEST_F(FileBackup, AFileIsKeptAsideByARenameToTheNextFreeName) {
    const fs::path pak = folder.path() / "controllerpak_1.mpk";
    {
        const int fd = ::open(pak.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);
        ::close(fd);
    }
    write_text(append_path(pak, ".bad"), "kept earlier");
    struct stat before {};
    ASSERT_EQ(::stat(pak.c_str(), &before), 0);
    std::error_code error;
    std::optional<fs::path> aside;
    {
        test_support::Watchdog watchdog("moving an 8 GiB sparse file aside", std::chrono::seconds(10));
        aside = platform::set_aside_file(pak, error);
    }
    ASSERT_TRUE(aside) << error.message();
    EXPECT_EQ(*aside, append_path(pak, ".bad1"));
    EXPECT_FALSE(fs::exists(pak));
    EXPECT_EQ(read_text(append_path(pak, ".bad")), "kept earlier");
    struct stat after {};
    ASSERT_EQ(::stat(aside->c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file itself, not a copy";

    // Nothing to move the second time.
    EXPECT_FALSE(platform::set_aside_file(pak, error));
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"controllerpak_1.mpk.bad", "controllerpak_1.mpk.bad1"}));

    // A damaged backup kept under the file's name.
    const fs::path list = folder.path() / "mods.json";
    write_text(append_path(list, ".bak"), "{ damaged");
    write_text(append_path(list, ".bad"), "kept earlier");
    aside = platform::set_aside_file_as(append_path(list, ".bak"), list, error);
    ASSERT_TRUE(aside) << error.message();
    EXPECT_EQ(*aside, append_path(list, ".bad1"));
    EXPECT_EQ(read_text(*aside), "{ damaged");
    EXPECT_EQ(read_text(append_path(list, ".bad")), "kept earlier");
    EXPECT_FALSE(fs::exists(append_path(list, ".bak")));

    // A FIFO is no file to keep, and stays.
    const fs::path fifo = folder.path() / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(platform::set_aside_file(fifo, error));
    EXPECT_TRUE(fs::is_fifo(fifo));
}
