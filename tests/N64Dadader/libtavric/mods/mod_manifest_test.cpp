/*
 * Feeds manifest texts to parse_manifest and checks the returned code, the error parameter and the
 * filled record. Most texts are a base manifest from the fixtures with one edit, so that a failure
 * can be traced to that edit. Parsing runs with an option group or without one, and the group
 * makes a difference for dependencies between options. The last test goes on to load and save
 * option files below a temporary config root, which has to be set before the first load and is
 * replaced at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "manifest_fixtures.h"
#include "tavric/config.h"
#include "tavric/config_path.h"
#include "tavric/mods/mod_config_storage.h"
#include "tavric/mods/mod_manifest.h"
#include "temp_folder.h"

using namespace tavric::mods;
using manifest_fixtures::bytes;
using manifest_fixtures::edited;
using manifest_fixtures::with_options;
using nlohmann::json;
using tavric::config::Config;

namespace {

// The code, the parameter and the record of one call, kept together so that a test can check them
// after the call.
struct Parsed {
    ModOpeningError code;
    std::string param;
    ModManifest manifest;
};

// The parameter starts as "untouched", so a test can tell a reader that wrote nothing from one
// that wrote an empty text. Without a config the manifest is checked with no option group to fill.
Parsed parse(const std::string& text, Config* config = nullptr) {
    Parsed parsed{ModOpeningError::Good, "untouched", {}};
    parsed.code = parse_manifest(parsed.manifest, bytes(text), parsed.param, config);
    return parsed;
}

struct FailureRow {
    const char* label;
    std::string text;
    ModOpeningError code;
    std::string param; // "untouched" where the reader sets none
};

} // namespace

// What the parameter holds depends on the code. For a missing field or a wrong type it is the
// field's name, for a bad version or dependency the offending text: version "1.0" gives "1.0",
// while the number 1 gives "version". Text that is not JSON, or whose root is no object, leaves it
// alone. Comments and trailing commas count as broken JSON.
TEST(ModManifest, EachBrokenManifestGivesItsCodeAndParameter) {
    using E = ModOpeningError;
    const FailureRow rows[] = {
        {"empty text", "", E::FailedToParseManifest, "untouched"},
        {"trailing comma", R"({"game_id": "mm",})", E::FailedToParseManifest, "untouched"},
        {"comment", "// note\n" + edited([](json&) {}), E::FailedToParseManifest, "untouched"},
        {"a JSON array", R"([{"id": "x"}])", E::InvalidManifestSchema, "untouched"},
        {"no game_id", edited([](json& m) { m.erase("game_id"); }), E::MissingManifestField, "game_id"},
        {"no authors", edited([](json& m) { m.erase("authors"); }), E::MissingManifestField, "authors"},
        {"authors hold a number", edited([](json& m) { m["authors"] = json::array({1}); }),
         E::IncorrectManifestFieldType, "authors"},
        {"authors is a text", edited([](json& m) { m["authors"] = "Ann"; }), E::IncorrectManifestFieldType, "authors"},
        {"version 1.0", edited([](json& m) { m["version"] = "1.0"; }), E::InvalidVersionString, "1.0"},
        {"version as a number", edited([](json& m) { m["version"] = 1; }), E::IncorrectManifestFieldType, "version"},
        {"no id and a bad version", edited([](json& m) {
             // Two faults at once: the expected "id" fixes the order, with a missing id reported
             // before a bad version.
             m.erase("id");
             m["version"] = "x";
         }),
         E::MissingManifestField, "id"},
        {"no minimum version", edited([](json& m) { m.erase("minimum_tavric_version"); }), E::MissingManifestField,
         "minimum_tavric_version"},
        {"bad minimum version", edited([](json& m) { m["minimum_tavric_version"] = "1.2.3.4"; }),
         E::InvalidMinimumVersionString, "1.2.3.4"},
        {"display name absent", edited([](json& m) { m.erase("display_name"); }), E::MissingManifestField,
         "display_name"},
        {"description as a number", edited([](json& m) { m["description"] = 2; }), E::IncorrectManifestFieldType,
         "description"},
        {"flag as a text", edited([](json& m) { m["enabled_by_default"] = "yes"; }), E::IncorrectManifestFieldType,
         "enabled_by_default"},
        {"hyphen in a dependency id", edited([](json& m) {
             // The first entry is valid, so the list has to be read past it. The parameter is the
             // whole entry, version included, which tells the author which one to mend.
             m["dependencies"] = {"core", "my-mod:1.0.0"};
         }),
         E::InvalidDependencyString, "my-mod:1.0.0"},
        {"empty dependency version", edited([](json& m) { m["dependencies"] = {"core:"}; }), E::InvalidDependencyString,
         "core:"},
        {"two colons", edited([](json& m) { m["optional_dependencies"] = {"core:1.0.0:2"}; }),
         E::InvalidDependencyString, "core:1.0.0:2"},
        {"dependency id starting with a digit", edited([](json& m) { m["dependencies"] = {"2core"}; }),
         E::InvalidDependencyString, "2core"},
        {"empty dependency id", edited([](json& m) { m["dependencies"] = {":1.0.0"}; }), E::InvalidDependencyString,
         ":1.0.0"},
        {"dependencies not strings", edited([](json& m) {
             // The inner braces make an object, because the JSON library reads a list of pairs
             // that start with a string that way. json::array around it keeps the value a list of
             // one object, so the wrong type is that of the element.
             m["dependencies"] = json::array({{{"id", "core"}}});
         }),
         E::IncorrectManifestFieldType, "dependencies"},
        {"native libraries as a list", edited([](json& m) { m["native_libraries"] = {"lib.so"}; }),
         E::IncorrectManifestFieldType, "native_libraries"},
        {"native exports not strings", edited([](json& m) {
             m["native_libraries"] = {{"lib.so", {1}}};
         }),
         E::IncorrectManifestFieldType, "native_libraries"},
        {"native library leaving the folder", edited([](json& m) {
             m["native_libraries"] = {{"../lib.so", {}}};
         }),
         E::IncorrectManifestFieldType, "native_libraries"},
        {"native library in a sub-folder", edited([](json& m) {
             // This path would stay inside the folder and is refused all the same: a library is
             // given by a plain file name, without any folder.
             m["native_libraries"] = {{"a/lib.so", {"f"}}};
         }),
         E::IncorrectManifestFieldType, "native_libraries"},
        {"native library named ..", edited([](json& m) {
             // Has no separator, so a check for slashes alone would let it through.
             m["native_libraries"] = {{"..", {"f"}}};
         }),
         E::IncorrectManifestFieldType, "native_libraries"},
        {"config schema as a list", edited([](json& m) { m["config_schema"] = json::array(); }),
         E::IncorrectManifestFieldType, "config_schema"},
        {"empty config schema", edited([](json& m) { m["config_schema"] = json::object(); }),
         E::MissingConfigSchemaField, "options"},
        {"options as an object", with_options(json::object()), E::IncorrectManifestFieldType, "options"},
        {"option that is no object", with_options(json::array({1})), E::MissingConfigSchemaField, "id"},
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.label);
        // A new group for each row, so that options read from one manifest cannot affect the next.
        Config config;
        const Parsed parsed = parse(row.text, &config);
        EXPECT_EQ(parsed.code, row.code);
        EXPECT_EQ(parsed.param, row.param);
        // The installer's validation (no group) reaches the same verdict.
        const Parsed unbound = parse(row.text);
        // Only the code is compared here; the parameter was checked on the bound run above.
        EXPECT_EQ(unbound.code, row.code);
    }
}

TEST(ModManifest, AValidManifestFillsTheRecord) {
    // Puts the accepted edge cases into one manifest: an empty list of authors, an id in both
    // dependency lists, a library without exports, and a key the reader does not know, which must
    // not fail the parse.
    const Parsed parsed = parse(edited([](json& m) {
        m["description"] = "Long";
        m["authors"] = json::array();
        m["dependencies"] = {"core:1.2.0", "tools", "dup"};
        m["optional_dependencies"] = {"dup:2.0.0-rc1", "*", "."};
        m["native_libraries"] = {{"zeta.so", {"b", "a"}}, {"alpha.so", json::array()}};
        m["unknown_key"] = {1, 2};
    }));
    ASSERT_EQ(parsed.code, ModOpeningError::Good);
    EXPECT_EQ(parsed.param, "untouched") << "success leaves the parameter alone";
    const ModManifest& m = parsed.manifest;
    EXPECT_EQ(m.mod_game_ids, std::vector<std::string>{"mm"});
    EXPECT_EQ(m.mod_id, "cool_mod");
    EXPECT_EQ(m.display_name, "Cool Mod");
    EXPECT_EQ(m.description, "Long");
    EXPECT_EQ(m.short_description, "");
    EXPECT_TRUE(m.authors.empty()) << "an empty list of authors is accepted";
    EXPECT_EQ(m.version, (tavric::Version{1, 2, 3, ""}));
    EXPECT_EQ(m.minimum_tavric_version, (tavric::Version{0, 9, 0, ""}));
    EXPECT_TRUE(m.enabled_by_default) << "absent reads as true";
    EXPECT_FALSE(m.custom_gamemode) << "absent reads as false";

    struct Expected {
        const char* id;
        tavric::Version version;
        bool optional;
    };
    // Required entries come first, then the optional ones, each in the order written. An entry
    // without a version reads as 0.0.0, and "2.0.0-rc1" keeps the hyphen in its suffix, "-rc1".
    // "*" and "." are accepted as ids although they do not start with a letter.
    const Expected expected[] = {
        {"core", {1, 2, 0, ""}, false},   {"tools", {0, 0, 0, ""}, false}, {"dup", {0, 0, 0, ""}, false},
        {"dup", {2, 0, 0, "-rc1"}, true}, {"*", {0, 0, 0, ""}, true},      {".", {0, 0, 0, ""}, true},
    };
    // Has to be an ASSERT: the loop indexes the list by the size of the expected table.
    ASSERT_EQ(m.dependencies.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m.dependencies[i].mod_id, expected[i].id);
        EXPECT_EQ(m.dependencies[i].version, expected[i].version);
        EXPECT_EQ(m.dependencies[i].optional, expected[i].optional);
    }
    // The map's values are positions in the dependencies list. "dup" is there twice, required at 2
    // and optional at 3, and the later one must not replace the earlier.
    EXPECT_EQ(m.dependencies_by_id.at("dup"), 2u) << "the map keeps the required record";
    EXPECT_EQ(m.dependencies_by_id.at("core"), 0u);
    // Six records but five different ids, since "dup" is counted once.
    EXPECT_EQ(m.dependencies_by_id.size(), 5u);

    // Object members come in the JSON library's sorted order.
    ASSERT_EQ(m.native_libraries.size(), 2u);
    EXPECT_EQ(m.native_libraries[0].name, "alpha.so");
    EXPECT_TRUE(m.native_libraries[0].exports.empty());
    EXPECT_EQ(m.native_libraries[1].name, "zeta.so");
    // Unlike the library names, the exports are a JSON array and keep the written order, "b"
    // before "a".
    EXPECT_EQ(m.native_libraries[1].exports, (std::vector<std::string>{"b", "a"}));
}

// Both flags are set to the opposite of what they read as when absent, so a reader that ignored
// the keys would fail.
TEST(ModManifest, FlagsWhenGiven) {
    const Parsed parsed = parse(edited([](json& m) {
        m["enabled_by_default"] = false;
        m["custom_gamemode"] = true;
    }));
    ASSERT_EQ(parsed.code, ModOpeningError::Good);
    EXPECT_FALSE(parsed.manifest.enabled_by_default);
    EXPECT_TRUE(parsed.manifest.custom_gamemode);
}

TEST(ModManifest, VersionTexts) {
    struct Row {
        const char* text;
        bool valid;
        tavric::Version version;
    };
    // Three numbers are needed, and only a "-" or "+" may follow them; that sign stays in the
    // suffix. Leading zeros are dropped, so "01" gives 1. The last number may be 65535 but not
    // 65536, so an oversized value is refused rather than wrapped.
    const Row rows[] = {
        {"1.2.3", true, {1, 2, 3, ""}},
        {"1.2.3-beta", true, {1, 2, 3, "-beta"}},
        {"01.0.65535+build.5", true, {1, 0, 65535, "+build.5"}},
        {"1.2", false, {}},
        {"1.2.", false, {}},
        {"1.2.3beta", false, {}},
        {"1.2.3.4", false, {}},
        {"1.2.65536", false, {}},
        {"-1.2.3", false, {}},
        {"1..3", false, {}},
        {"", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const Parsed parsed = parse(edited([&](json& m) { m["version"] = row.text; }));
        if (row.valid) {
            EXPECT_EQ(parsed.code, ModOpeningError::Good);
            EXPECT_EQ(parsed.manifest.version, row.version);
        } else {
            EXPECT_EQ(parsed.code, ModOpeningError::InvalidVersionString);
            EXPECT_EQ(parsed.param, row.text);
        }
        // A dependency's version follows the same rule.
        ModDependency dependency;
        // Joined to "core:", the empty row becomes a dependency with a colon and no version, which
        // is refused just as the empty version is.
        EXPECT_EQ(parse_dependency(std::string("core:") + row.text, dependency), row.valid);
    }
}

TEST(ModManifest, ARepeatedKeyKeepsItsLastValue) {
    // Written by hand because a JSON object in memory holds one value per key, so editing the base
    // manifest could not repeat one. The second id "b" wins over "a", and the later authors list
    // replaces the empty one.
    const std::string text = R"({"id":"a","id":"b","game_id":"mm","display_name":"D","version":"1.0.0",)"
                             R"("authors":[],"minimum_tavric_version":"1.0.0","authors":["Z"]})";
    const Parsed parsed = parse(text);
    ASSERT_EQ(parsed.code, ModOpeningError::Good);
    EXPECT_EQ(parsed.manifest.mod_id, "b");
    EXPECT_EQ(parsed.manifest.authors, std::vector<std::string>{"Z"});
}

TEST(ModManifest, InvalidOptionDependenciesPassWithoutAGroup) {
    // The option depends on "nowhere", an id that no option in the schema has. Everything else
    // about it is valid, so only a check of the link between options can fail.
    const std::string text = with_options(
        {{{"id", "a"}, {"name", "A"}, {"type", "Bool"}, {"disabled_from", {{"id", "nowhere"}, {"matches", true}}}}});
    // Without a group the same text passes, so a Good here does not promise that the manifest will
    // also parse with one.
    EXPECT_EQ(parse(text).code, ModOpeningError::Good);
    Config config;
    const Parsed bound = parse(text, &config);
    EXPECT_EQ(bound.code, ModOpeningError::InvalidDisableOptionDependency);
    EXPECT_EQ(bound.param, "disabled_from");
}

// A manifest id names the mod's option file (and later its save folder and installed files), so
// one that could leave a folder is refused, and the option group refuses such a name again.
TEST(ModManifest, IdsThatCouldLeaveTheirFolderAreRefused) {
    test_support::TempFolder folder("mod_ids");
    const std::filesystem::path config_root = folder.path() / "config";
    std::filesystem::create_directories(config_root);
    // Must come before the first load or save, so that the option files of this test land below
    // its own folder.
    tavric::set_config_path(config_root);

    // Includes names without any separator, such as "." and the empty text, and a backslash, which
    // is an ordinary character on some platforms. The entry with a null byte gives its length of
    // 3, or it would shrink to the valid name "x".
    const std::string hostile[] = {"../x", "a/b", "a\\b", "/", "", ".", "..", std::string("x\0y", 3), "../../x"};
    for (const std::string& id : hostile) {
        SCOPED_TRACE(id);
        Config config;
        const Parsed parsed = parse(edited([&](json& m) { m["id"] = id; }), &config);
        // The code stays that of a wrong field; the parameter tells the author what is wrong.
        EXPECT_EQ(parsed.code, ModOpeningError::IncorrectManifestFieldType);
        EXPECT_EQ(parsed.param, "id: must be a plain name, not empty and not a path");

        // Second guard: the group itself never reads or writes outside "mod_config".
        Config direct;
        // Goes around the parser by setting the refused id on the group itself. What load and save
        // return is not checked here; the walk over the folder at the end shows whether a file was
        // written in the wrong place.
        direct.set_id(id);
        direct.add_bool_option("on", "On", "", true);
        load_mod_config(id, direct);
        direct.save_config(direct.to_json());
    }

    // A hyphen is fine in a mod's own id, though the failure table refuses it in a dependency. The
    // second id holds UTF-8 letters beyond ASCII, and its bytes must come through unchanged into
    // the file name.
    for (const std::string id : {"my-mod", "\xC3\x9Cn\xC3\xAF"}) {
        SCOPED_TRACE(id);
        Config config;
        const Parsed parsed =
            parse(edited([&](json& m) {
                      m["id"] = id;
                      m["config_schema"] = {{"options", {{{"id", "on"}, {"name", "On"}, {"type", "Bool"}}}}};
                  }),
                  &config);
        ASSERT_EQ(parsed.code, ModOpeningError::Good);
        EXPECT_EQ(parsed.manifest.mod_id, id);
        // The id and version are set before the load, and the option gets its value after it, so
        // that a loaded value could not overwrite it before the save.
        config.set_id(parsed.manifest.mod_id);
        config.set_mod_version(parsed.manifest.version.to_string());
        // This test has not saved options under this id yet, and the load is still expected to
        // succeed.
        EXPECT_TRUE(load_mod_config(parsed.manifest.mod_id, config));
        config.set_option_value("on", true);
        EXPECT_TRUE(config.save_config(config.to_json()));
        EXPECT_TRUE(std::filesystem::exists(config_root / "mod_config" / (id + ".json")));
    }

    const std::filesystem::path inside = config_root / "mod_config";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
        // Folders are passed over, so an empty one outside mod_config would not fail the test;
        // only files count.
        if (!entry.is_directory()) {
            const std::filesystem::path relative = entry.path().lexically_relative(inside);
            // A file inside gives a plain name such as "my-mod.json", while one directly in the
            // config root gives "../my-mod.json". Emptiness is tested first because an empty path
            // has no first element to read.
            EXPECT_FALSE(relative.empty() || *relative.begin() == "..") << entry.path() << " is outside mod_config";
        }
    }
    // The config path outlives this test, so it is replaced here; otherwise later tests in the
    // same process would still point at this test's temporary folder.
    tavric::set_config_path({});
}
