/*
 * Checks that the free functions of the mod facade hand their work to whichever registry was last
 * set, by putting a recording fake in its place. The fake keeps every call as one line of text
 * plus a flag for the mutex, and the tests compare those lines, the returned values and the files
 * on disk. A table drives the plain forwarders; separate tests cover a missing registry, folder
 * creation, scanning and installing. The registry pointer is global to the program, so the fixture
 * sets it before a test body runs and clears it afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fake_mod_registry.h"
#include "runtime_test_support.h"
#include "tavric/config_path.h"
#include "tavric/mod_facade.h"
#include "zip_fixtures.h"

namespace {

using runtime_test::FakeModRegistry;
namespace mods = tavric::mods;

class ModFacade : public ::testing::Test {
protected:
    void SetUp() override { mods::set_mod_registry(&registry); }
    // Runs before the fixture's members are destroyed, so the facade never keeps a pointer to a
    // dead registry.
    void TearDown() override { mods::set_mod_registry(nullptr); }

    FakeModRegistry registry;
    runtime_test::TempConfig config;
};

// One row of the forwarder table. Results are turned into text so that functions with different
// return types fit one comparison; a call that returns nothing yields an empty string. The name
// only labels a failure.
struct ForwarderCase {
    const char* name;
    std::function<std::string()> call; // the facade call, its result as text
    std::string registry_call;         // what the registry must have seen
    std::string result;
};

// All rows run in order against the same fake, so its call list keeps growing and a row is judged
// only by what it adds.
TEST_F(ModFacade, EveryForwarderMakesOneRegistryCallUnderTheMutex) {
    const ForwarderCase cases[] = {
        {"reset_opened_mods",
         [] {
             mods::reset_opened_mods();
             return std::string();
         },
         "reset_opened_mods", ""},
        {"register_content_type",
         [] {
             mods::ModContentKind kind;
             kind.content_filename = "pack.json";
             return std::to_string(mods::register_content_type(kind));
         },
         "register_content_type pack.json", "7"},
        {"register_container_type",
         [] {
             // The fake records the number of list entries rather than the entries themselves: {0,
             // 1} appears as 2.
             return std::to_string(mods::register_container_type("qpz", {0, 1}, false));
         },
         "register_container_type qpz 2 false", "1"},
        {"get_mod_display_name", [] { return mods::get_mod_display_name(4); }, "get_mod_display_name 4",
         "answer: get_mod_display_name 4"},
        {"get_mod_file_path", [] { return mods::get_mod_file_path(5).string(); }, "get_mod_file_path 5",
         "answer: get_mod_file_path 5"},
        {"get_mod_function_name",
         [] {
             // Joins both halves of the returned pair with a space, so a single comparison covers
             // the two of them.
             const auto [dependency, function] = mods::get_mod_function_name(1, 9);
             return dependency + " " + function;
         },
         "get_mod_function_name 1 9", "answer: get_mod_function_name 1 9 function"},
        {"is_dependency_met", [] { return std::to_string(static_cast<uint32_t>(mods::is_dependency_met(2, "dep"))); },
         "is_dependency_met 2 dep", "3"},
        {"enable_mod",
         [] {
             mods::enable_mod("m", true);
             return std::string();
         },
         "enable_mod m true", ""},
        {"set_mod_index",
         [] {
             mods::set_mod_index("g", "m", 4);
             return std::string();
         },
         "set_mod_index g m 4", ""},
        {"is_mod_enabled", [] { return std::to_string(mods::is_mod_enabled("m")); }, "is_mod_enabled m", "1"},
        {"is_mod_auto_enabled", [] { return std::to_string(mods::is_mod_auto_enabled("m")); }, "is_mod_auto_enabled m",
         "1"},
        {"get_mod_known_issue",
         [] {
             // The version fields 1, 0, 2 must arrive in that order to be recorded as 1.0.2.
             return std::to_string(mods::get_mod_known_issue("m", {1, 0, 2, ""}));
         },
         "get_mod_known_issue m 1.0.2", "1"},
        {"get_mod_known_issue_reason",
         [] { return std::to_string(static_cast<uint32_t>(mods::get_mod_known_issue_reason("m"))); },
         "get_mod_known_issue_reason m", "2"},
        {"get_mod_config_schema", [] { return std::to_string(mods::get_mod_config_schema("m").options.size()); },
         "get_mod_config_schema m", "0"},
        {"get_mod_config", [] { return mods::get_mod_config("m")->get_id(); }, "get_mod_config m", "fake"},
        {"get_mod_thumbnail", [] { return std::to_string(mods::get_mod_thumbnail("m").size()); }, "get_mod_thumbnail m",
         "3"},
        {"get_mod_config_value",
         [] { return std::to_string(std::get<uint32_t>(mods::get_mod_config_value("m", "o"))); },
         "get_mod_config_value m o", "42"},
        {"set_mod_config_value",
         [] {
             // The recorded text ends in "true", so the value has to reach the registry as a bool
             // and not as the number 1.
             mods::set_mod_config_value("m", "o", true);
             return std::string();
         },
         "set_mod_config_value m o true", ""},
        {"apply_mod_config",
         [] {
             mods::apply_mod_config("m");
             return std::string();
         },
         "apply_mod_config m", ""},
        {"get_latest_game_mode", [] { return mods::get_latest_game_mode(); }, "get_latest_game_mode",
         "answer: get_latest_game_mode"},
        {"get_mod_id_from_path", [] { return mods::get_mod_id_from_path("a/b.nrm"); }, "get_mod_id_from_path a/b.nrm",
         "answer: get_mod_id_from_path a/b.nrm"},
        {"get_mod_path_by_id", [] { return mods::get_mod_path_by_id("m").string(); }, "get_mod_path_by_id m",
         "answer: get_mod_path_by_id m"},
        {"get_mod_order_index", [] { return std::to_string(mods::get_mod_order_index("nobody")); },
         "get_mod_order_index nobody", "-1"},
        {"get_details_for_mod", [] { return std::to_string(mods::get_details_for_mod("m").has_value()); },
         "get_details_for_mod m", "0"},
        {"get_mod_details_for_game", [] { return std::to_string(mods::get_mod_details_for_game("g").size()); },
         "get_mod_details_for_game g", "0"},
        {"count_game_modes", [] { return std::to_string(mods::count_game_modes("g", false)); },
         "count_game_modes g false", "2"},
        {"get_mod_order_index_by_mod_index", [] { return std::to_string(mods::get_mod_order_index_by_mod_index(3)); },
         "get_mod_order_index_by_mod_index 3", "13"},
        {"shutdown_mods",
         [] {
             // The rows after this one still expect answers, so shutting down must leave the
             // registry set.
             tavric::shutdown_mods();
             return std::string();
         },
         "shutdown", ""},
        {"get_mod_index", [] { return std::to_string(mods::get_mod_index("m", true)); }, "get_mod_index m true", "3"},
        {"get_mod_version", [] { return mods::get_mod_version(6).to_string(); }, "get_mod_version 6", "1.2.6-x"},
        {"get_mod_id", [] { return mods::get_mod_id(8); }, "get_mod_id 8", "answer: get_mod_id 8"},
    };
    for (const ForwarderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = registry.calls().size();
        EXPECT_EQ(c.call(), c.result);
        const auto calls = registry.calls();
        // Exactly one new call. This has to be an ASSERT: it leaves the test before back() could
        // be used on an empty list or read an earlier row's call.
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().text, c.registry_call);
        EXPECT_TRUE(calls.back().locked);
        // The mutex is released again.
        EXPECT_FALSE(runtime_test::mod_mutex_is_held());
    }
}

TEST_F(ModFacade, ForwardersWithoutARegistryThrowAndReleaseTheMutex) {
    // Undoes the fixture's set-up; clearing the pointer again in TearDown does no harm.
    mods::set_mod_registry(nullptr);
    EXPECT_THROW(mods::get_mod_id(0), std::logic_error);
    EXPECT_THROW(mods::is_mod_enabled("m"), std::logic_error);
    // Both exceptions left a forwarder early, so the lock must be given up on that path too;
    // otherwise the next facade call would block.
    EXPECT_FALSE(runtime_test::mod_mutex_is_held());
    // The runtime's own start-up calls go on without one.
    EXPECT_NO_THROW(tavric::create_mod_folders());
    EXPECT_NO_THROW(tavric::scan_mods());
    // Making the folder is file system work that does not depend on a registry.
    EXPECT_TRUE(std::filesystem::is_directory(config.path() / "mods"));
}

// Needs no fixture, as the text depends on the code alone. 0, the first code past the known ones
// (4) and the largest 32-bit value all give the same fallback text.
TEST(ModKnownIssueReasonText, EveryCode) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "Reason is unknown"},
        {1, "This mod has already been integrated into the game"},
        {2, "This version of the mod is known to cause issues. Please update it"},
        {3, "This mod is known to cause issues. Please uninstall it"},
        {4, "Reason is unknown"},
        {0xFFFFFFFF, "Reason is unknown"},
    };
    for (const auto& [code, text] : cases) {
        // Compares the characters; EXPECT_EQ would compare the addresses of the two strings.
        EXPECT_STREQ(mods::get_mod_known_issue_reason_text(code), text) << code;
    }
}

TEST_F(ModFacade, CreateModFoldersMakesTheFoldersAndHandsThePathsOn) {
    // A config folder whose parents do not exist yet.
    const std::filesystem::path nested = config.path() / "a" / "b";
    tavric::set_config_path(nested);
    tavric::create_mod_folders();
    EXPECT_TRUE(std::filesystem::is_directory(nested / "mods"));
    EXPECT_TRUE(std::filesystem::is_directory(nested / "mod_config"));
    // The mods path follows the config path set above, not the one the fixture began with.
    EXPECT_EQ(tavric::get_mods_path(), nested / "mods");
    // The whole list is compared, so the order counts and an extra registry call fails the test:
    // the reset comes first, then the two new paths.
    const std::vector<std::string> expected = {
        "reset_mod_paths",
        "set_mod_list_path " + (nested / "mods.json").string(),
        "set_mod_config_directory " + (nested / "mod_config").string(),
    };
    EXPECT_EQ(registry.call_texts(), expected);
    for (const auto& call : registry.calls()) {
        EXPECT_TRUE(call.locked) << call.text;
    }
}

TEST_F(ModFacade, CreateModFoldersFailureIsAFileSystemErrorOfCreateDirectories) {
    // "mods" cannot be made where a plain file of that name lies.
    runtime_test::write_file(config.path() / "mods", "not a folder");
    // A try block instead of EXPECT_THROW, because the message is checked as well. FAIL returns
    // from the test when nothing was thrown.
    try {
        tavric::create_mod_folders();
        FAIL() << "no error";
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("create_directories"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(runtime_test::mod_mutex_is_held());
}

TEST_F(ModFacade, ScanModsPrintsEachOpeningFailureThenAppliesTheModList) {
    // What the fake's folder scan will report: one failure without a detail and one that names
    // another mod.
    registry.scan_failures = {
        {config.path() / "mods" / "broken.nrm", mods::ModOpeningError::InvalidZip, ""},
        {config.path() / "mods" / "dup", mods::ModOpeningError::DuplicateMod, "other_mod"},
    };
    const std::string printed = test_support::capture_stdout(tavric::scan_mods);

    // The error is printed as its number with the detail in parentheses: InvalidZip gives "open
    // error 4 ()" and DuplicateMod gives "open error 16 (other_mod)".
    EXPECT_EQ(printed, "Error opening mod " + (config.path() / "mods" / "broken.nrm").string() +
                           ": open error 4 ()\n"
                           "Error opening mod " +
                           (config.path() / "mods" / "dup").string() + ": open error 16 (other_mod)\n");
    // The mod list is applied after the scan even though two mods failed to open.
    const std::vector<std::string> expected = {"scan_mod_folder " + (config.path() / "mods").string(),
                                               "apply_mod_list"};
    EXPECT_EQ(registry.call_texts(), expected);
}

TEST_F(ModFacade, AnEmptyScanPrintsNothing) {
    EXPECT_EQ(test_support::capture_stdout(tavric::scan_mods), "");
    EXPECT_EQ(registry.call_texts().back(), "apply_mod_list");
}

TEST_F(ModFacade, InstallingStagesIntoTheModsFolderWithTheRegistrysLedgerAndKnownIssues) {
    // Made directly rather than through create_mod_folders, whose registry calls would otherwise
    // show up in the exact call list compared below.
    std::filesystem::create_directories(config.path() / "mods");
    const std::filesystem::path package = config.path() / "one.kzp";
    zip_fixtures::write_zip(package, {{"mod.json", zip_fixtures::text(R"({"game_id": "mm", "id": "one",
        "display_name": "One", "version": "1.2.3", "authors": ["A"], "minimum_tavric_version": "0.9.0"})")}});

    // The fake reports a known issue with reason 2 by default, so the first attempt must be
    // refused with that reason's text and stage nothing.
    mods::ModInstallResult blocked;
    mods::install_mods({package}, {}, blocked);
    EXPECT_EQ(blocked.errors, std::vector<std::string>{"Ignoring one.kzp for installation. " +
                                                       std::string(mods::get_mod_known_issue_reason_text(2))});
    EXPECT_TRUE(blocked.staged.empty());
    // The id and version come from the mod.json inside the package; the reason is asked for only
    // after the issue is confirmed.
    EXPECT_EQ(registry.call_texts(),
              (std::vector<std::string>{"get_mod_known_issue one 1.2.3", "get_mod_known_issue_reason one"}));
    for (const auto& call : registry.calls()) {
        EXPECT_TRUE(call.locked) << call.text;
    }

    registry.known_issues = false;
    mods::ModInstallResult first;
    mods::install_mods({package}, {}, first);
    EXPECT_TRUE(first.errors.empty());
    ASSERT_EQ(first.staged.size(), 1u);
    // The result names the final path, while the ledger holds the staged file under the same name
    // with ".new" added.
    EXPECT_EQ(first.staged[0].path, config.path() / "mods" / "one.kzp");
    EXPECT_TRUE(registry.staged_file_ledger()->is_held(config.path() / "mods" / "one.kzp.new"));
    // The ledger is the program's: a second installation leaves the first one's file alone.
    mods::ModInstallResult second;
    // Same package, fresh result: one.kzp.new is still held from the first installation, so this
    // one ends in an error.
    mods::install_mods({package}, {}, second);
    EXPECT_EQ(second.errors, std::vector<std::string>{"Unable to install one.kzp to mod directory."});
    EXPECT_FALSE(runtime_test::mod_mutex_is_held());
}

} // namespace
