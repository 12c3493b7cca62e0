/*
 * Checks two choices that depend on files on disk: which working folder to move to, and which
 * folder holds the configuration. The fixture builds a tree named after the process id, with an
 * assets folder and an empty executable under install, and the tests add files to it to turn a
 * choice round.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "tavriciled/folders.h"

namespace fs = std::filesystem;

class Folders : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tavric_folders_" + std::to_string(getpid()));
        fs::create_directories(root_ / "install" / "assets");
        fs::create_directories(root_ / "elsewhere");
        std::ofstream(root_ / "install" / "Tavriciled") << "";
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(Folders, WorkingFolderMovesToTheExecutableWhenAssetsLieThere) {
    const fs::path exe = root_ / "install" / "Tavriciled";
    EXPECT_EQ(tavriciled::choose_working_folder(root_ / "elsewhere", exe), root_ / "install");
    // Assets in the current folder: stay.
    fs::create_directories(root_ / "elsewhere" / "assets");
    EXPECT_EQ(tavriciled::choose_working_folder(root_ / "elsewhere", exe), std::nullopt);
    // No assets anywhere: stay.
    EXPECT_EQ(tavriciled::choose_working_folder(root_, root_ / "nowhere" / "Tavriciled"), std::nullopt);
    EXPECT_EQ(tavriciled::choose_working_folder(root_, fs::path{}), std::nullopt);
}

TEST_F(Folders, PortableTextBesideTheExecutableSelectsPortableMode) {
    const char* home = std::getenv("HOME");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved_home = home ? home : "";
    setenv("HOME", (root_ / "home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(tavriciled::get_config_path(root_ / "install"), root_ / "home" / ".config" / "KarvoTavriciled");
    std::ofstream(root_ / "install" / "portable.txt") << "";
    // The file is empty, so its presence alone switches the answer from the folder under HOME to
    // the install folder.
    EXPECT_EQ(tavriciled::get_config_path(root_ / "install"), root_ / "install");
    setenv("HOME", saved_home.c_str(), 1);
}
