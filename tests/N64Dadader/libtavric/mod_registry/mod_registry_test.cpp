// The registry's records: registrations, the scan of a real mods folder through the real opening,
// the queries, and loading content-only mods.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "log_capture.h"
#include "n64tavric/instruction.h"
#include "registry_fixture.h"
#include "tavric/mods/mod_errors.h"

namespace registry_test {
namespace {

using mods::ModOpeningError;
using zip_fixtures::text;

// A refusal shows in two ways: the call returns false, and a later scan behaves as if the
// extension had never been named. The second half matters because a registration could return
// false and still leave a half-made entry behind.
TEST_F(RegistryTest, RefusedRegistrationsChangeNothing) {
    struct Case {
        const char* extension;
        std::vector<size_t> kinds;
        bool accepted;
    };
    // The rows run in order against one registry, so they depend on each other: the first empty
    // extension is accepted and stored, and the same row again is refused because it is now taken.
    // Sorting or splitting the rows would change the results. The row with kinds 0 and 99 shows
    // that one unknown kind refuses the whole registration, not just that kind.
    const std::vector<Case> cases = {
        {"kzp", {}, false},     // registered by the constructor
        {"a.b", {}, false},     // holds a dot
        {"zz", {99}, false},    // no such content kind
        {"zz", {0, 99}, false}, // one of them unknown
        {"", {}, true},         // stored as "."
        {"", {}, false},        // a second time
        {"qpz", {0}, false},    // registered by the fixture
        {"pak", {texture_kind}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(registry->register_container_type(c.extension, c.kinds, true), c.accepted) << c.extension;
    }
    // A file name ending in a dot has the extension "."; "zz" was never stored.
    package_mod("dotted.", manifest("dotted"));
    // Had either refused "zz" row been stored, the scan would try to open this package instead of
    // skipping it.
    package_mod("mod.zz", manifest("zz"));
    // The capture has to exist before the scan, because a skipped file is no failure: the scan
    // returns an empty list and the log is where the skip shows.
    test_support::LogCapture log("mods");
    EXPECT_TRUE(scan().empty());
    EXPECT_EQ(registry->get_mod_index("dotted", false), 0u);
    EXPECT_EQ(registry->get_mod_index("zz", false), mods::no_mod_index);
    const auto texts = log.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Skipping non-mod mod.zz"), texts.end());
}

// The decoder options belong to the process, not to a registry, so this test sets them, watches
// one registry change them and puts them back.
TEST_F(RegistryTest, SettingUpTheFoldersSwitchesTheDecoderToModCodeForms) {
    using N64Tavric::DecoderOptions;
    using N64Tavric::PseudoForm;
    // A known starting point; otherwise whatever an earlier registry left behind would decide the
    // checks below.
    N64Tavric::set_process_decoder_options(DecoderOptions::all());
    mods::ModRegistry fresh(quiet_period);
    // Constructing a registry must leave the options alone. The switch comes with the config
    // directory set on the next line.
    EXPECT_EQ(N64Tavric::process_decoder_options(), DecoderOptions::all());
    fresh.set_mod_config_directory(temp.path() / "mod_config");
    const DecoderOptions options = N64Tavric::process_decoder_options();
    for (PseudoForm off : {PseudoForm::beqz, PseudoForm::bnez, PseudoForm::move, PseudoForm::not_, PseudoForm::bal}) {
        EXPECT_FALSE(options.enabled(off)) << static_cast<int>(off);
    }
    // Two forms that must stay on, so that switching every form off would fail the test too.
    EXPECT_TRUE(options.enabled(PseudoForm::b));
    EXPECT_TRUE(options.enabled(PseudoForm::negu));
    test_support::run_with_watchdog("the registry's shutdown", [&] { fresh.shutdown(); });
    // The checks above are EXPECTs, which carry on after a failure, so a failed check does not
    // skip this restore.
    N64Tavric::set_process_decoder_options(DecoderOptions::all());
}

// The folder mixes mods that open, entries that fail and entries that are passed over. Failures
// come back from the scan, while skipped entries appear in the log alone, so both are checked.
TEST_F(RegistryTest, ScanOpensEveryModAndReportsEachFailureOnce) {
    folder_mod("loose", manifest("loose"));
    folder("no_manifest", {{"readme.txt", text("hello")}});
    texture_pack("pack");
    test_support::write_text(mods_folder / "readme.txt", "not a mod");
    package_mod("first.kzp", manifest("dup"));
    folder_mod("second", manifest("dup"));
    test_support::write_text(mods_folder / "broken.kzp", std::string(300, 'x'));
    // Both links of a loop, and a link to itself: their type cannot be read.
    fs::create_symlink("loop_b", mods_folder / "loop_a");
    // Link targets are relative and so resolve inside the mods folder. Until this line loop_a
    // merely dangles; now each link leads to the other and following either one never ends.
    fs::create_symlink("loop_a", mods_folder / "loop_b");
    fs::create_symlink("self.kzp", mods_folder / "self.kzp");

    test_support::LogCapture log("mods");
    const std::vector<mods::ModOpenErrorDetails> failures = scan();

    // The directory listing has no fixed order, so the failures are compared as a set. A set would
    // hide one failure reported twice, which is why the plain count of 3 is checked as well.
    std::set<std::pair<ModOpeningError, std::string>> failed;
    fs::path duplicate_path;
    for (const auto& f : failures) {
        failed.insert({f.error, f.error_param});
        if (f.error == ModOpeningError::DuplicateMod) {
            duplicate_path = f.mod_path;
        }
    }
    const std::set<std::pair<ModOpeningError, std::string>> expected = {
        {ModOpeningError::NoManifest, ""},
        {ModOpeningError::DuplicateMod, "dup"},
        {ModOpeningError::InvalidZip, ""},
    };
    EXPECT_EQ(failed, expected);
    EXPECT_EQ(failures.size(), 3u);
    // Either "dup" mod may be listed first, so the test compares two answers instead of naming a
    // winner. If first.kzp stays, the reported path must be second and both sides are true; if
    // second stays, both sides are false. A mismatch means the mod that was kept is also the one
    // reported, or the wrong path was reported.
    EXPECT_EQ(registry->get_mod_path_by_id("dup") == mods_folder / "first.kzp",
              duplicate_path == mods_folder / "second")
        << "the first of the two mods with one id stays";

    EXPECT_EQ(registry->get_mod_display_name(registry->get_mod_index("pack", false)), "pack");
    EXPECT_EQ(registry->get_mod_id_from_path(mods_folder / "pack.qpz"), "pack");
    // The lookup takes the path as it is on disk: without its extension, the package's path
    // matches no mod and gives an empty id.
    EXPECT_EQ(registry->get_mod_id_from_path(mods_folder / "pack"), "");
    const std::optional<mods::ModDetails> pack = registry->get_details_for_mod("pack");
    ASSERT_TRUE(pack.has_value());
    EXPECT_TRUE(pack->runtime_toggleable);
    EXPECT_TRUE(pack->enabled_by_default);
    EXPECT_TRUE(registry->get_details_for_mod("loose").has_value());
    EXPECT_FALSE(registry->get_details_for_mod("no_manifest").has_value());

    const auto lines = log.texts();
    // Lines are matched by their beginning because an unreadable entry's line goes on after the
    // colon with a reason this test does not fix.
    auto count = [&](const std::string& prefix) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    };
    EXPECT_EQ(count("Opening mod loose"), 1);
    EXPECT_EQ(count("Opening mod pack"), 1);
    // The opening line is logged for a package that then fails as an invalid zip, so this line
    // alone does not mean that a mod opened.
    EXPECT_EQ(count("Opening mod broken"), 1);
    EXPECT_EQ(count("Skipping non-mod readme.txt"), 1);
    EXPECT_EQ(count("Skipping unreadable loop_a: "), 1);
    EXPECT_EQ(count("Skipping unreadable loop_b: "), 1);
    EXPECT_EQ(count("Skipping unreadable self.kzp: "), 1);
    // This prefix covers both loop_a and loop_b.
    EXPECT_EQ(count("Opening mod loop"), 0);
    EXPECT_EQ(count("Opening mod self"), 0);
}

// Enough mods that the scan reads them on several threads where the machine has them: every mod
// keeps its own manifest, stored option value and thumbnail, and duplicates, foreign and broken
// mods fail exactly as a scan of one mod after another in the listing's order would fail them.
TEST_F(RegistryTest, AScanOfManyModsGivesEachItsOwnFilesAndFailsInTheListingsOrder) {
    // 72 is a multiple of 3, 8 and 12, so each pattern below runs through whole cycles: 9 pairs
    // sharing an id, 6 foreign mods and 6 broken ones. That makes 9 + 6 + 6 = 21 failures and 51
    // mods that open.
    constexpr int count = 72;
    const json schema = {
        {"options",
         {{{"id", "level"}, {"name", "Level"}, {"type", "Number"}, {"min", 0}, {"max", 1000}, {"default", 0}}}}};
    struct Expected {
        std::string id;
        bool broken = false;
        bool foreign = false;
    };
    // Keyed by file name, since that is what the directory listing gives back when the expected
    // result is worked out.
    std::map<std::string, Expected> by_file_name;
    fs::create_directories(temp.path() / "mod_config");
    for (int i = 0; i < count; ++i) {
        const std::string name = "m" + std::to_string(i);
        Expected expected;
        // Two mods of every eight share an id; the first listed of the pair opens.
        expected.id = (i % 8 == 5 || i % 8 == 6) ? "dup" + std::to_string(i / 8) : name;
        // Numbers leaving 7 or 11 when divided by 12 leave 3 or 7 when divided by 8, never the 5
        // or 6 of the shared ids. So no mod is both a duplicate and foreign or broken, and each
        // failing mod has one possible reason. Changing one of these divisors can break that.
        expected.foreign = i % 12 == 7;
        expected.broken = i % 12 == 11;
        const json m = manifest(expected.id, [&](json& edited) {
            edited["config_schema"] = schema;
            if (expected.foreign) {
                edited["game_id"] = "nogame";
            }
        });
        // The broken text stops right after the id's colon, so it is not valid JSON and yields no
        // id. Its failure therefore carries an empty parameter.
        const std::string manifest_text = expected.broken ? "{\"id\": " : m.dump();
        const std::vector<zip_fixtures::Member> files = {{"mod.json", text(manifest_text)},
                                                         {"thumb.png", text("thumbnail of " + name)}};
        // Packages and folders are mixed so that both kinds of mod are read in the same scan: m0
        // becomes m0.kzp, while m1 and m2 are folders.
        const std::string file_name = i % 3 == 0 ? name + ".kzp" : name;
        if (i % 3 == 0) {
            package(file_name, files);
        } else {
            folder(file_name, files);
        }
        // Each stored level is the mod's own number, so a value that ended up with another mod
        // shows: m9 must read back 9. The files are written before the scan, as the values are
        // expected right after it.
        if (expected.id == name) {
            const json stored = {
                {"mod_id", name}, {"mod_version", "1.0.0"}, {"tavric_version", "1.0.0"}, {"storage", {{"level", i}}}};
            test_support::write_text(temp.path() / "mod_config" / (name + ".json"), stored.dump());
        }
        by_file_name[file_name] = expected;
    }

    // One mod after another in the listing's order: what opens, and what fails with what.
    std::vector<std::tuple<fs::path, ModOpeningError, std::string>> expected_failures;
    std::map<std::string, fs::path> expected_paths;
    std::set<std::string> seen;
    // The listing's order is unspecified, so the expectation is taken from a listing of the same
    // folder, made once every mod is written, and not from the mods' numbers.
    for (const fs::directory_entry& entry : fs::directory_iterator(mods_folder)) {
        const Expected& expected = by_file_name.at(entry.path().filename().string());
        // Broken mods come first because they have no id to enter in the set of seen ones. For the
        // rest, the insert both claims the id and tells whether it was taken: of m5 and m6,
        // whichever is listed first claims dup0 and the other is expected to fail with that id.
        if (expected.broken) {
            expected_failures.emplace_back(entry.path(), ModOpeningError::FailedToParseManifest, "");
        } else if (!seen.insert(expected.id).second) {
            expected_failures.emplace_back(entry.path(), ModOpeningError::DuplicateMod, expected.id);
        } else if (expected.foreign) {
            expected_failures.emplace_back(entry.path(), ModOpeningError::WrongGame, "nogame");
        } else {
            expected_paths[expected.id] = entry.path();
        }
    }

    const std::vector<mods::ModOpenErrorDetails> failures = scan();
    std::vector<std::tuple<fs::path, ModOpeningError, std::string>> actual_failures;
    for (const mods::ModOpenErrorDetails& f : failures) {
        actual_failures.emplace_back(f.mod_path, f.error, f.error_param);
    }
    // Compared as lists, so the order of the failures counts and not just their content.
    EXPECT_EQ(actual_failures, expected_failures);
    // The loop below looks up expected mods only; this count is what catches a mod that opened but
    // should not have.
    ASSERT_EQ(order().size(), expected_paths.size());
    for (const auto& [id, path] : expected_paths) {
        SCOPED_TRACE(id);
        EXPECT_EQ(registry->get_mod_path_by_id(id), path);
        // The stem drops the package extension, so m9.kzp gives m9. The thumbnail was written
        // under this name and not under the id, so for a shared id it tells which of the two mods
        // was really read.
        const std::string name = path.stem().string();
        const std::string thumbnail = "thumbnail of " + name;
        EXPECT_EQ(registry->get_mod_thumbnail(id), std::vector<uint8_t>(thumbnail.begin(), thumbnail.end()));
        // A duplicate's id names no option file of its own: its group keeps the default.
        const double level = id == name ? std::stod(name.substr(1)) : 0.0;
        EXPECT_EQ(registry->get_mod_config_value(id, "level"), tavric::config::ConfigValue(level));
    }
}

TEST_F(RegistryTest, AMissingModsFolderOpensNothingAndFailsNothing) {
    folder_mod("a", manifest("a"));
    scan_and_apply();
    // Makes sure there is a mod to forget; otherwise the checks after the rescan would pass on a
    // registry that never opened one.
    ASSERT_EQ(order(), std::vector<std::string>{"a"});
    // A rescan of a folder that is gone forgets the mods of the first.
    EXPECT_TRUE(registry->scan_mod_folder(temp.path() / "gone").empty());
    EXPECT_TRUE(order().empty());
    EXPECT_EQ(registry->get_mod_index("a", false), mods::no_mod_index);
    // Index 0 belonged to the mod before the rescan. With no mods left it is out of range and
    // gives an empty id.
    EXPECT_EQ(registry->get_mod_id(0), "");
    EXPECT_TRUE(registry->get_mod_thumbnail("a").empty());
}

TEST_F(RegistryTest, ModsOfAGameInLoadOrderAndTheirGameModes) {
    folder_mod("a", manifest("a"));
    folder_mod("b", manifest("b"));
    folder_mod("x", manifest("x", [](json& m) { m["game_id"] = "other"; }));
    folder_mod("gm_on", manifest("gm_on", [](json& m) { m["custom_gamemode"] = true; }));
    folder_mod("gm_off", manifest("gm_off", [](json& m) { m["custom_gamemode"] = true; }));
    // The stored order is neither alphabetical nor the order of creation, and it puts the other
    // game's mod second. Filtering by game must drop that mod and keep the others in their
    // relative order.
    write_list({{"enabled_mods", {"gm_on"}}, {"mod_order", {"b", "x", "gm_on", "gm_off", "a"}}});
    scan_and_apply();

    EXPECT_EQ(order(), (std::vector<std::string>{"b", "x", "gm_on", "gm_off", "a"}));
    EXPECT_EQ(order("mm"), (std::vector<std::string>{"b", "gm_on", "gm_off", "a"}));
    EXPECT_EQ(order("other"), std::vector<std::string>{"x"});
    EXPECT_TRUE(order("unregistered").empty());

    struct Case {
        const char* game;
        bool include_disabled;
        size_t count;
    };
    // An empty game name counts over all games. Of the two game modes of "mm" the list enables
    // one, hence 2 with disabled mods and 1 without.
    for (const Case& c : {Case{"mm", true, 2}, Case{"mm", false, 1}, Case{"", true, 2}, Case{"other", true, 0},
                          Case{"unregistered", true, 0}}) {
        EXPECT_EQ(registry->count_game_modes(c.game, c.include_disabled), c.count)
            << c.game << " " << c.include_disabled;
    }
    // Positions count through the whole list, whatever the game: "a" is at 4 here, though it is at
    // 3 among the mods of "mm".
    EXPECT_EQ(registry->get_mod_order_index("a"), 4);
    EXPECT_EQ(registry->get_mod_order_index("nobody"), -1);
    EXPECT_EQ(registry->get_mod_order_index_by_mod_index(registry->get_mod_index("x", false)), 1);
    EXPECT_EQ(registry->get_mod_order_index_by_mod_index(99), -1);
}

TEST_F(RegistryTest, DependencyStatusOfTheCallingMod) {
    folder_mod("caller", manifest("caller", [](json& m) {
                   // Optional: a required dependency that is too old fails the load.
                   m["optional_dependencies"] = {"lib:1.2.0", "opt:1.0.0"};
               }));
    struct Case {
        const char* lib_version;
        mods::ModDependencyStatus lib;
    };
    bool loaded = false;
    // The dependency asks for 1.2.0. The middle row shows that a pre-release label does not put a
    // version below the same numbers without one: 1.2.0-beta meets it.
    for (const Case& c :
         {Case{"1.1.9", mods::ModDependencyStatus::WrongVersion}, Case{"1.2.0-beta", mods::ModDependencyStatus::Met},
          Case{"2.0.0", mods::ModDependencyStatus::Met}}) {
        SCOPED_TRACE(c.lib_version);
        // Each round writes the manifest anew in the same folder, and the rescan that follows is
        // what makes the registry see the new version.
        folder_mod("lib", manifest("lib", [&](json& m) { m["version"] = c.lib_version; }));
        scan_and_apply();
        registry->enable_mod("caller", true, false);
        registry->enable_mod("lib", true, false);
        // Looked up again in each round, because an index belongs to the scan that gave it.
        const size_t caller = registry->get_mod_index("caller", true);
        ASSERT_NE(caller, mods::no_mod_index);
        // Only the first round comes before any load, so only there is the enabled dependency
        // expected to count as not loaded.
        if (!loaded) {
            EXPECT_EQ(registry->is_dependency_met(caller, "lib"), mods::ModDependencyStatus::NotLoaded);
        }
        ASSERT_TRUE(load().empty());
        loaded = true;
        EXPECT_EQ(registry->is_dependency_met(caller, "lib"), c.lib);
        // Three answers to keep apart: "opt" is declared but no such mod exists, "stranger" is not
        // declared at all, and "lib" does not declare the mod that depends on it, since a
        // dependency runs one way.
        EXPECT_EQ(registry->is_dependency_met(caller, "opt"), mods::ModDependencyStatus::NotLoaded);
        EXPECT_EQ(registry->is_dependency_met(caller, "stranger"), mods::ModDependencyStatus::NotDeclared);
        EXPECT_EQ(registry->is_dependency_met(registry->get_mod_index("lib", false), "caller"),
                  mods::ModDependencyStatus::NotDeclared);
    }
    // Nothing blocks a mod here.
    EXPECT_FALSE(registry->get_mod_known_issue("caller", {1, 0, 0, {}}));
    EXPECT_EQ(registry->get_mod_known_issue_reason("caller"), mods::ModKnownIssueReason::None);
}

TEST_F(RegistryTest, LoadingSelectsTheGamesActiveModsAndUndoesAFailedLoad) {
    folder_mod("plain", manifest("plain"));
    folder_mod("elsewhere", manifest("elsewhere", [](json& m) { m["game_id"] = "other"; }));
    folder_mod("mode", manifest("mode", [](json& m) { m["custom_gamemode"] = true; }));
    texture_pack("pack", manifest("pack"));
    // Both code files are present, so loading gets as far as reading the symbols and fails there,
    // not over a missing file.
    folder_mod("code", manifest("code"), {{"mod_syms.bin", text("s")}, {"mod_binary.bin", text("b")}});
    package_mod("patch.kzp", manifest("patch"), {{"patch.bps", text("p")}});
    folder_mod("future", manifest("future", [](json& m) { m["minimum_tavric_version"] = "1.0.1"; }));
    scan_and_apply();
    // These four stay enabled through every failing case. They make sure that one mod's failure
    // also undoes the load of mods that have nothing wrong with them.
    for (const char* id : {"plain", "elsewhere", "mode", "pack"}) {
        registry->enable_mod(id, true, false);
    }

    using E = mods::ModLoadingError;
    const std::string unparsed = mods::code_mod_load_error_to_string(mods::CodeModLoadingError::FailedToParseSyms);
    struct Case {
        const char* enabled;
        std::vector<mods::ModLoadErrorDetails> failures;
    };
    const std::vector<Case> cases = {
        {"code", {{"code", E::FailedToLoadCode, unparsed}}},
        {"patch", {{"patch", E::FailedToLoadPatch, ""}}},
        {"future", {{"future", E::MinimumVersionNotMet, "1.0.1"}}},
    };
    // Each round enables one failing mod and disables it at the end, so the rounds do not add up
    // and the load after the loop has no failing mod left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enabled);
        registry->enable_mod(c.enabled, true, false);
        const auto failures = load();
        // Must stop the test when the sizes differ, because the loop below indexes both lists with
        // one counter.
        ASSERT_EQ(failures.size(), c.failures.size());
        for (size_t i = 0; i < failures.size(); ++i) {
            EXPECT_EQ(failures[i].mod_id, c.failures[i].mod_id);
            EXPECT_EQ(failures[i].error, c.failures[i].error);
            EXPECT_EQ(failures[i].error_param, c.failures[i].error_param);
        }
        // The whole load is undone: nothing counts as loaded, and the mod can be disabled again.
        EXPECT_EQ(registry->loaded_game_index(), -1);
        EXPECT_EQ(registry->is_dependency_met(registry->get_mod_index("plain", false), "x"),
                  mods::ModDependencyStatus::NotDeclared);
        registry->enable_mod(c.enabled, false, false);
        EXPECT_FALSE(registry->is_mod_enabled(c.enabled));
    }

    // Only the enabled mods of the game, and a game mode only when started as it.
    callbacks.clear();
    test_support::LogCapture log("mods");
    EXPECT_TRUE(load().empty());
    EXPECT_EQ(registry->loaded_game_index(), 0);
    EXPECT_EQ(callbacks, std::vector<std::string>{"enabled pack"});
    std::vector<std::string> loading = log.texts();
    // No mod order is set in this test, so the lines are sorted before comparing. "elsewhere" is
    // missing for its game, and "mode" because the game was not started as it.
    std::sort(loading.begin(), loading.end());
    EXPECT_EQ(loading, (std::vector<std::string>{"Loading mod pack", "Loading mod plain"}));
    EXPECT_TRUE(load("mode").empty());
    // The capture still holds the lines of the load before, so this looks for one line instead of
    // comparing the whole log.
    const auto texts = log.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Loading mod mode"), texts.end());

    tavric::GameEntry unknown;
    unknown.mod_game_id = "unregistered";
    // Starts at 5 so that the final 0 proves the refused load wrote it. The null game memory is
    // fine for this call because an unknown game is refused before any mod is placed.
    uint32_t used = 5;
    const auto failures = registry->load_mods(unknown, "", nullptr, 0x81000000u, used);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].mod_id, "unregistered");
    EXPECT_EQ(failures[0].error, E::InvalidGame);
    EXPECT_EQ(failures[0].error_param, "");
    EXPECT_EQ(used, 0u);
}

} // namespace
} // namespace registry_test
