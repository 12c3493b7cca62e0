/*
 * Checks how a mod's option values are loaded from and saved to its JSON file under "mod_config".
 * Each test opens a fresh Config through the fixture, which parses one shared manifest, names the
 * group and loads the stored file over the defaults. The tests then cover which files are
 * accepted, what a save writes, and the fall back to the backup. The config folder and project
 * version are process-wide, so they are set for a test and cleared after it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "manifest_fixtures.h"
#include "tavric/config.h"
#include "tavric/config_path.h"
#include "tavric/mods/mod_config_storage.h"
#include "tavric/mods/mod_manifest.h"
#include "temp_folder.h"

using namespace tavric::mods;
using namespace tavric::config;
using manifest_fixtures::bytes;
using manifest_fixtures::with_options;
using nlohmann::json;
using test_support::read_text;
using test_support::write_text;

namespace {

// The options of the mod "cool_mod": "detail" is disabled while "on" is off.
const std::string manifest_text = with_options({
    {{"id", "mode"}, {"name", "Mode"}, {"type", "Enum"}, {"options", {"Off", "Low", "High"}}, {"default", "Low"}},
    {{"id", "speed"}, {"name", "Speed"}, {"type", "Number"}, {"default", 1}},
    {{"id", "scale"}, {"name", "Scale"}, {"type", "Number"}, {"precision", 1}, {"default", 0.5}},
    {{"id", "label"}, {"name", "Label"}, {"type", "String"}, {"default", "x"}},
    {{"id", "on"}, {"name", "On"}, {"type", "Bool"}},
    {{"id", "detail"}, {"name", "Detail"}, {"type", "Bool"}, {"disabled_from", {{"id", "on"}, {"matches", false}}}},
});

// The defaults here equal those of the manifest, with `mode` as an index into its choices (1 is
// "Low"), so a row names just the fields its file changes.
struct Values {
    uint32_t mode = 1;
    double speed = 1.0;
    double scale = 0.5;
    std::string label = "x";
    bool on = false;
};

class StoredModOptions : public ::testing::Test {
protected:
    test_support::TempFolder folder{"mod_options"};
    // Built from `folder`, which therefore has to be declared first.
    std::filesystem::path file = folder.path() / "mod_config" / "cool_mod.json";

    void SetUp() override {
        tavric::set_config_path(folder.path());
        std::filesystem::create_directories(file.parent_path());
    }
    void TearDown() override { tavric::set_config_path({}); }

    // Opens the mod's option group as the opener does: named after the mod, then loaded.
    bool open(Config& config) {
        ModManifest manifest;
        std::string param;
        EXPECT_EQ(parse_manifest(manifest, bytes(manifest_text), param, &config), ModOpeningError::Good);
        config.set_id(manifest.mod_id);
        // The version ends up in the saved file as "mod_version". Loading does not insist on a
        // match: a row below with 9.9.9 still applies.
        config.set_mod_version(manifest.version.to_string());
        return load_mod_config(manifest.mod_id, config);
    }

    static void expect_values(const Config& config, const Values& v) {
        EXPECT_EQ(config.get_option_value("mode"), ConfigValue(v.mode));
        EXPECT_EQ(config.get_option_value("speed"), ConfigValue(v.speed));
        EXPECT_EQ(config.get_option_value("scale"), ConfigValue(v.scale));
        EXPECT_EQ(config.get_option_value("label"), ConfigValue(v.label));
        EXPECT_EQ(config.get_option_value("on"), ConfigValue(v.on));
        // Index 5 is "detail", the sixth option in the manifest.
        EXPECT_EQ(config.is_option_disabled(5), !v.on) << "the dependency follows the value kept";
    }
};

} // namespace

TEST_F(StoredModOptions, OnlyAFileOfThisModIsApplied) {
    struct Row {
        const char* label;
        std::optional<json> stored;
        bool applied;
        Values expected;
    };
    // A missing file counts as applied, with defaults. A file with a wrong or absent mod id is
    // refused whole: `on` stays false although the file sets it to true. In an accepted file each
    // value stands alone, so one of the wrong type falls back to its default and the rest still
    // apply. An Enum is stored by name, which is why the number 2 for "mode" is not taken.
    const Row rows[] = {
        {"no file", std::nullopt, true, {}},
        {"mod id in another letter case", json{{"mod_id", "Cool_Mod"}, {"storage", {{"on", true}}}}, false, {}},
        {"mod id as a number", json{{"mod_id", 7}, {"storage", {{"on", true}}}}, false, {}},
        {"no mod id", json{{"storage", {{"on", true}}}}, false, {}},
        {"storage as an array", json{{"mod_id", "cool_mod"}, {"storage", {true}}}, false, {}},
        {"no storage", json{{"mod_id", "cool_mod"}}, false, {}},
        {"no version keys, HIGH selects High",
         json{{"mod_id", "cool_mod"}, {"storage", {{"mode", "HIGH"}, {"on", true}}}},
         true,
         {.mode = 2, .on = true}},
        {"a text for a Number takes its default; the others apply",
         json{{"mod_id", "cool_mod"},
              {"mod_version", "9.9.9"},
              {"tavric_version", "0.0.1"},
              {"storage", {{"speed", "fast"}, {"scale", 2.5}, {"label", "hi"}, {"on", true}}}},
         true,
         {.scale = 2.5, .label = "hi", .on = true}},
        {"a new option takes its default; an unknown member is ignored",
         json{{"mod_id", "cool_mod"},
              {"storage", {{"mode", "off"}, {"speed", 7}, {"scale", -1.5}, {"removed", 5}, {"on", true}}}},
         true,
         {.mode = 0, .speed = 7.0, .scale = -1.5, .on = true}},
        {"values of other types",
         json{{"mod_id", "cool_mod"},
              {"storage", {{"mode", 2}, {"speed", true}, {"label", 3}, {"on", "true"}, {"detail", true}}}},
         true,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Clears the file of the row before, so that each row sees its own file or none.
        std::filesystem::remove(file);
        std::string text;
        if (row.stored) {
            text = row.stored->dump(4);
            write_text(file, text);
        }
        Config config;
        EXPECT_EQ(open(config), row.applied);
        expect_values(config, row.expected);
        if (row.stored) {
            EXPECT_EQ(read_text(file), text) << "loading writes nothing back";
        } else {
            EXPECT_FALSE(std::filesystem::exists(file));
        }
    }
}

TEST_F(StoredModOptions, WrittenValuesReadBack) {
    tavric::set_project_version({0, 3, 0, "-dev"});
    Config config;
    ASSERT_TRUE(open(config));
    // "speed" has no precision in the manifest, so 2.9 is stored as the integer 2 and comes back
    // as 2.0.
    config.set_option_value("speed", 2.9);
    config.set_option_value("scale", 1.25);
    // The three choices have indices 0 to 2. With 7 the member is left out of the file, and the
    // next load gives the default, 1.
    config.set_option_value("mode", uint32_t{7}); // matches no choice
    // Non-ASCII UTF-8 letters around a plain `t`, to show that the bytes survive the round trip.
    config.set_option_value("label", std::string("\xC3\xA9t\xC3\xA9"));
    config.set_option_value("on", true);
    ASSERT_TRUE(config.save_config(config.to_json()));

    const json stored = json::parse(read_text(file));
    EXPECT_EQ(stored["mod_id"], "cool_mod");
    EXPECT_EQ(stored["mod_version"], "1.2.3");
    EXPECT_EQ(stored["tavric_version"], "0.3.0-dev");
    const json& storage = stored["storage"];
    EXPECT_TRUE(storage["speed"].is_number_integer());
    EXPECT_EQ(storage["speed"], 2) << "precision 0 is written truncated";
    EXPECT_EQ(storage["scale"], 1.25);
    EXPECT_FALSE(storage.contains("mode")) << "a value without a choice is left out";

    Config again;
    ASSERT_TRUE(open(again));
    expect_values(again, {.mode = 1, .speed = 2.0, .scale = 1.25, .label = "\xC3\xA9t\xC3\xA9", .on = true});
    tavric::set_project_version({});
}

TEST_F(StoredModOptions, ADamagedFileFallsBackToItsBackup) {
    Config config;
    ASSERT_TRUE(open(config));
    config.set_option_value("mode", uint32_t{2});
    ASSERT_TRUE(config.save_config(config.to_json()));
    config.set_option_value("on", true);
    ASSERT_TRUE(config.save_config(config.to_json())); // the first file is now the ".bak"
    // Cut in the middle of `true`, so the text no longer parses as JSON.
    write_text(file, "{\"mod_id\": \"cool_mod\", \"storage\": {\"on\": tr");

    Config again;
    ASSERT_TRUE(open(again));
    // Mode 2 with `on` false can come from the first save alone: the second save had `on` true,
    // and the defaults have mode 1.
    expect_values(again, {.mode = 2});
}
