/*
 * Checks how the program picks its working folder and its settings folder. The fixture builds a
 * fresh temporary tree holding an install folder with assets and an empty executable, plus an
 * unrelated folder, and the tests then add files step by step, so the order of the expectations
 * matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "tavriciled/folders.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

class Folders : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "install" / "assets");
        fs::create_directories(root_ / "elsewhere");
        std::ofstream(root_ / "install" / "Tavriciled") << "";
    }
    test_support::TempFolder folder_{"folders"};
    // Refers to the path held by folder_, so it must stay declared after it.
    const fs::path& root_ = folder_.path();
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
    // Copied into a string because the pointer from getenv may not survive the setenv below. The
    // checks use EXPECT, which carries on after a failure, so HOME is still put back.
    const std::string saved_home = home ? home : "";
    setenv("HOME", (root_ / "home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(tavriciled::get_config_path(root_ / "install"), root_ / "home" / ".config" / "KarvoTavriciled");
    std::ofstream(root_ / "install" / "portable.txt") << "";
    EXPECT_EQ(tavriciled::get_config_path(root_ / "install"), root_ / "install");
    setenv("HOME", saved_home.c_str(), 1);
}
