// The data folder and its files, the companion-library loader and the renderer hooks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "temp_folder.h"
#include "vexil/application_services.h"

namespace {

namespace fs = std::filesystem;

// The tests here change environment variables of the whole process. Both variables are saved
// before each test and put back after it, also when an assertion fails, so later tests see the
// original values.
class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        save("XDG_DATA_HOME", xdg);
        save("HOME", home);
    }
    void TearDown() override {
        restore("XDG_DATA_HOME", xdg);
        restore("HOME", home);
    }
    static void save(const char* name, std::optional<std::string>& slot) {
        const char* value = std::getenv(name);
        // The text is copied at once, because the pointer from getenv may stop being valid when
        // the tests call setenv. An unset variable is kept as nullopt, apart from one set to an
        // empty string.
        slot = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) {
            // The last argument allows overwriting; with 0, a value set by the test would stay.
            setenv(name, slot->c_str(), 1);
        } else {
            // The variable did not exist before the test, so it is removed and not set to an empty
            // string.
            unsetenv(name);
        }
    }
    test_support::TempFolder folder{"data_folder"};
    // A reference into folder, so folder must stay declared before it: members are initialized in
    // the order of their declaration.
    const fs::path& root = folder.path();
    std::optional<std::string> xdg;
    std::optional<std::string> home;
};

TEST_F(DataFolderTest, DefaultPathFollowsXdgThenHome) {
    setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    setenv("HOME", (root / "home").c_str(), 1);
    // Both variables are set here, so this also shows that XDG_DATA_HOME wins over HOME.
    EXPECT_EQ(Vexil::ApplicationPaths::defaultDataPath("vexil"), root / "xdg" / "vexil");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(Vexil::ApplicationPaths::defaultDataPath("vexil"), root / "home" / ".local" / "share" / "vexil");
    unsetenv("HOME");
    // With neither variable there is no base folder, and the result is an empty path, not one
    // relative to the working directory.
    EXPECT_TRUE(Vexil::ApplicationPaths::defaultDataPath("vexil").empty());
}

TEST_F(DataFolderTest, PathsInsideTheFolder) {
    Vexil::ApplicationPaths paths;
    EXPECT_TRUE(paths.isEmpty());
    paths.setDataPath(root / "vexil");
    EXPECT_FALSE(paths.isEmpty());
    EXPECT_EQ(paths.gamesPath, root / "vexil" / "games");
    EXPECT_EQ(paths.userConfigurationPath, root / "vexil" / "vexil.json");
    EXPECT_EQ(paths.imguiPath, root / "vexil" / "vexil-imgui.ini");
    EXPECT_EQ(paths.logPath, root / "vexil" / "vexil.log");
    Vexil::ApplicationPaths empty;
    empty.setDataPath({});
    EXPECT_TRUE(empty.isEmpty());
    // The file paths must stay empty with the folder. Joining the names to an empty path would
    // give files in the working directory.
    EXPECT_TRUE(empty.imguiPath.empty());
    EXPECT_NO_THROW(empty.createDataFolder());
}

TEST_F(DataFolderTest, MissingFolderIsMadeWithItsParentsAndAnExistingOneKept) {
    setenv("XDG_DATA_HOME", (root / "a" / "b").c_str(), 1);
    Vexil::ApplicationPaths paths;
    paths.setDataPath(Vexil::ApplicationPaths::defaultDataPath("vexil"));
    paths.createDataFolder();
    EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "vexil"));
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the second call.
    std::ofstream(paths.imguiPath) << "kept";
    paths.createDataFolder();
    std::ifstream in(paths.imguiPath);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "kept");
}

TEST_F(DataFolderTest, FolderThatCannotBeMadeThrows) {
    fs::create_directories(root);
    std::ofstream(root / "file") << "x";
    Vexil::ApplicationPaths paths;
    // The parent of this path is a regular file, so the folder cannot be made whatever rights the
    // process has.
    paths.setDataPath(root / "file" / "vexil");
    EXPECT_THROW(paths.createDataFolder(), fs::filesystem_error);
}

TEST(DynamicLibrariesTest, NoneAreNeededHere) {
    EXPECT_TRUE(Vexil::companionLibraries().empty());
    EXPECT_TRUE(Vexil::loadDynamicLibraries());
}

TEST(DynamicLibrariesTest, MissingRequiredLibraryFailsAndAnOptionalOneIsSkipped) {
    testing::internal::CaptureStderr();
    // A missing optional library neither fails the load nor prints a message.
    EXPECT_TRUE(Vexil::loadDynamicLibraries({{"libvexil_missing_optional.so", false}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    // The optional entry comes first, so reaching the error for the second one shows that the
    // loader went on after skipping it.
    EXPECT_FALSE(Vexil::loadDynamicLibraries({{"libvexil_missing_optional.so", false}, {"libvexil_missing.so", true}}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Loading library ", 0), 0u) << err;
    // The slash before the name shows that the library is asked for by a path with a folder. The
    // skipped optional library is not looked for in this text.
    EXPECT_NE(err.find("/libvexil_missing.so failed: "), std::string::npos) << err;
}

// A hook is a plain function pointer and cannot carry state, so the calls are counted in a global.
int initCalls = 0;
void init(trelm::RenderInterface*, trelm::RenderDevice*) { initCalls++; }
void draw(trelm::RenderCommandList*, trelm::RenderFramebuffer*) {}
void deinit() {}

TEST(RenderHooksTest, SetTogetherAndReadBack) {
    Vexil::RenderHooks hooks;
    EXPECT_EQ(hooks.getRenderHookInit(), nullptr);
    EXPECT_EQ(hooks.getRenderHookDraw(), nullptr);
    EXPECT_EQ(hooks.getRenderHookDeinit(), nullptr);
    hooks.setRenderHooks(init, draw, deinit);
    EXPECT_EQ(hooks.getRenderHookInit(), &init);
    EXPECT_EQ(hooks.getRenderHookDraw(), &draw);
    EXPECT_EQ(hooks.getRenderHookDeinit(), &deinit);
    // init() does not use its arguments, so null pointers will do. The call shows that the stored
    // pointer can be run as well as compared.
    hooks.getRenderHookInit()(nullptr, nullptr);
    EXPECT_EQ(initCalls, 1);
}

} // namespace
