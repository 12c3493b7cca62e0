// Temporary folders must not outlive the test program, even when a death test's child, which ends
// without running destructors, made them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

size_t folders_labelled(const fs::path& run, const std::string& label) {
    size_t count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(run)) {
        if (entry.path().filename().string().starts_with("tavric_" + label + "_")) {
            count++;
        }
    }
    return count;
}

TEST(TempFolderTest, ARunFolderGoesWithItsProcessButNotWithAForkedChild) {
    const fs::path run = test_support::detail::RunFolder::get().path();
    const test_support::TempFolder kept{"kept"};

    // A process's own run folder goes with it, whatever is left inside.
    test_support::ChildProcess own = test_support::ChildProcess::fork_with([] {
        fs::path path;
        {
            const test_support::detail::RunFolder folder;
            path = folder.path();
            test_support::write_text(path / "left.txt", "left behind on purpose");
            std::printf("run folder: %s\n", path.c_str());
        }
        std::_Exit(fs::exists(path) ? 1 : 0);
    });
    EXPECT_EQ(own.wait_for_exit(std::chrono::seconds(30)), 0) << own.output();
    EXPECT_NE(own.output().find("tavric_run_"), std::string::npos) << own.output();

    // A child forked from this process that exits normally leaves this process's folders alone.
    test_support::ChildProcess forked = test_support::ChildProcess::fork_with([] { std::exit(0); });
    EXPECT_EQ(forked.wait_for_exit(std::chrono::seconds(30)), 0) << forked.output();
    EXPECT_TRUE(fs::is_directory(run));
    EXPECT_TRUE(fs::is_directory(kept.path()));
}

TEST(TempFolderDeathTest, AChildsFolderGoesUnderItsParentsRunFolder) {
    const fs::path run = test_support::detail::RunFolder::get().path();
    ASSERT_TRUE(fs::is_directory(run));
    EXPECT_EXIT(
        {
            test_support::TempFolder folder{"deathchild"};
            std::_Exit(folder.path().parent_path() == run ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // The child ended without removing its folder; it goes with this process's run folder.
    EXPECT_EQ(folders_labelled(run, "deathchild"), 1u);
}

TEST(TempFolderTest, AFolderGoesWithItsObject) {
    fs::path path;
    {
        test_support::TempFolder folder{"scoped"};
        path = folder.path();
        test_support::write_text(path / "a.txt", "a");
        ASSERT_TRUE(fs::exists(path / "a.txt"));
    }
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
