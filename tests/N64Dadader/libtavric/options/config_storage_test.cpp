/*
 * Covers how option groups reach the disk and come back. A load parses the file, or its backup
 * when the file is unreadable, decodes members by their option's type, holds numbers to their
 * range and uses defaults for the rest; a save writes JSON and then runs the callbacks. Mod groups
 * use a folder of their own and wrap their values with an id and versions, which a caller's check
 * can refuse. The config path is shared state, so it is pointed at a temporary folder before a
 * group loads or saves, and the tests then look at files, log lines and values.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "tavric/config.h"
#include "tavric/config_path.h"
#include "tavric/version.h"
#include "temp_folder.h"
#include "watchdog.h"

using namespace tavric::config;
using test_support::read_text;
using test_support::write_text;

namespace {

const std::vector<ConfigOptionEnumOption> mode_choices = {{0, "Off", "Off"}, {1, "Low", "Low"}, {2, "High", "High"}};

// Called for the writing group and again for the reading one, because a file is decoded against
// the options added beforehand. The order makes label index 4, which a later test uses. Both
// numbers default to 59.9 so that their precision shows: fps has no decimals and loses the
// fraction when stored, while scale has one and keeps it.
void add_sound_options(Config& config) {
    config.add_enum_option("mode", "Mode", "", mode_choices, 1);
    config.add_number_option("fps", "Frame rate", "", 0, 240, 1, 0, false, 59.9);
    config.add_number_option("scale", "Scale", "", 0, 100, 0.1, 1, false, 59.9);
    config.add_bool_option("mute", "Mute", "", false);
    config.add_option({"label", "Label", "", false, ConfigOptionType::String, StringOptionDetails{"abc"}});
}

// The mod system's ownership check of a stored mod option file.
ConfigCheck belongs_to(const std::string& mod_id) {
    // The id is captured by copy because the returned function outlives the argument. The
    // conditions run from left to right and each protects the next: a member of a const
    // nlohmann-json object may be looked up with [] only when it is there.
    return [mod_id](const nlohmann::json& j) {
        return j.is_object() && j.contains("mod_id") && j["mod_id"].is_string() && j["mod_id"] == mod_id &&
               j.contains("storage") && j["storage"].is_object();
    };
}

class ConfigStorage : public ::testing::Test {
protected:
    test_support::TempFolder folder;
    // Runs before the body of each test, so the groups made there find an empty folder of their
    // own.
    void SetUp() override { tavric::set_config_path(folder.path()); }
    std::filesystem::path file(const std::string& name) const { return folder.path() / name; }
};

} // namespace

TEST_F(ConfigStorage, ANewGroupWritesItsDefaultsAndReadsThemBack) {
    Config config("General", "general", true);
    add_sound_options(config);
    bool load_called = false;
    config.load_callback = [&] { load_called = true; };
    ASSERT_TRUE(config.load_config());
    EXPECT_TRUE(config.is_loaded());
    EXPECT_FALSE(load_called) << "no file was read";
    const std::string written = read_text(file("general.json"));
    // Members are sorted by name, as nlohmann-json keeps objects in a sorted map, and not in the
    // order of adding. The choice is stored by its key instead of its number, and the fps default
    // of 59.9 is written as 59.
    EXPECT_EQ(written, "{\n"
                       "    \"fps\": 59,\n"
                       "    \"label\": \"abc\",\n"
                       "    \"mode\": \"Low\",\n"
                       "    \"mute\": false,\n"
                       "    \"scale\": 59.9\n"
                       "}");

    Config again("General", "general", true);
    add_sound_options(again);
    // Now a file exists, so the values come from its text and not from the defaults: fps is 59
    // here, where the default would be 59.9.
    ASSERT_TRUE(again.load_config());
    EXPECT_TRUE(load_called == false);
    EXPECT_EQ(again.get_option_value("fps"), ConfigValue(59.0)) << "stored as a whole number";
    EXPECT_EQ(again.get_temp_option_value("fps"), ConfigValue(59.0));
    EXPECT_EQ(again.get_option_value("scale"), ConfigValue(59.9));
    EXPECT_EQ(again.get_option_value("mode"), ConfigValue(uint32_t{1}));
    EXPECT_EQ(read_text(file("general.json")), written) << "loading a good file writes nothing";
}

TEST_F(ConfigStorage, DecodingFollowsTheOptionType) {
    Config config("Sound", "sound", false);
    add_sound_options(config);
    struct Case {
        const char* id;
        nlohmann::json stored;
        ConfigValue expected;
    };
    // Choices are matched by key without regard to case; an unknown key or a bare number gives the
    // default, 1. Kinds are not converted, so "30" is no number and 1 is no switch. The numbers
    // 30.5, -4 and 1000 come through unchanged although fps has no decimals and a range of 0 to
    // 240: the range is applied by the load, not by this step.
    const Case cases[] = {
        {"mode", "HIGH", uint32_t{2}},
        {"mode", "high", uint32_t{2}},
        {"mode", "Ultra", uint32_t{1}},
        {"mode", 2, uint32_t{1}},
        {"fps", 30, 30.0},
        {"fps", 30.5, 30.5},
        {"fps", -4, -4.0},
        {"fps", 1000u, 1000.0},
        {"fps", "30", 59.9},
        {"mute", true, true},
        {"mute", 1, false},
        {"label", "x", std::string("x")},
        {"label", nullptr, std::string("abc")},
        {"label", {1, 2}, std::string("abc")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(config.value_from_json(c.stored, config.get_option_by_id(c.id)), c.expected)
            << c.id << " " << c.stored.dump();
    }
    // An option made without a type gives an empty value, not an error.
    EXPECT_EQ(config.value_from_json(1, ConfigOption{}), ConfigValue{});
}

TEST_F(ConfigStorage, WholeNumbersAreTruncatedAndClampedToThirtyTwoBits) {
    Config config("Sound", "sound", false);
    // The precision of 0 selects storage as a whole number. The range of 0 to 0 does not hold back
    // the values set below.
    config.add_number_option("n", "N", "", 0, 0, 0, 0, false, 0);
    struct Case {
        double value;
        int64_t stored;
    };
    // The fraction is cut toward zero, so -59.9 becomes -59 and not -60. Values beyond 32 bits,
    // infinity included, stop at the nearest limit, and NaN, which has no order, becomes 0.
    const Case cases[] = {{59.9, 59},
                          {-59.9, -59},
                          {1e12, 2147483647},
                          {-1e12, -2147483648LL},
                          {2147483647.5, 2147483647},
                          {std::numeric_limits<double>::infinity(), 2147483647},
                          {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& c : cases) {
        config.set_option_value("n", c.value);
        // Read as 64 bits, so that a number stored outside the 32-bit range would show up instead
        // of being cut to fit by the test.
        EXPECT_EQ(config.options_to_json()["n"].get<int64_t>(), c.stored) << c.value;
    }
}

TEST_F(ConfigStorage, AnEnumValueWithoutAChoiceIsLeftOutAndReadsBackAsDefault) {
    Config config("Sound", "sound", false);
    add_sound_options(config);
    // Setting a value does not check it against the choices, so 7 is held in memory. A choice is
    // stored by its key, and 7 has none to write.
    config.set_option_value("mode", uint32_t{7});
    ASSERT_TRUE(config.save_config(config.to_json()));
    EXPECT_FALSE(config.to_json().contains("mode"));
    Config again("Sound", "sound", false);
    add_sound_options(again);
    again.load_config();
    // An absent member means the default, so the 7 is lost on the way through the file.
    EXPECT_EQ(again.get_option_value("mode"), ConfigValue(uint32_t{1}));
}

TEST_F(ConfigStorage, ADamagedFileFallsBackToItsBackupAndIsReported) {
    write_text(file("sound.json"), "{\"mute\": tru");
    // Both values differ from the defaults, false and 1, so finding them after the load proves
    // that the backup was read.
    write_text(file("sound.json.bak"), "{\"mute\": true, \"mode\": \"off\"}");
    Config config("Sound", "sound", false);
    add_sound_options(config);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(config.load_config());
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The message has to name the damaged file by its full path, even though the backup made the
    // load succeed.
    EXPECT_NE(err.find((folder.path() / "sound.json").string()), std::string::npos) << err;
    EXPECT_EQ(config.get_option_value("mute"), ConfigValue(true));
    EXPECT_EQ(config.get_option_value("mode"), ConfigValue(uint32_t{0}));
    EXPECT_EQ(read_text(file("sound.json")), "{\"mute\": tru") << "loading never rewrites a file it read";
}

TEST_F(ConfigStorage, BothFilesDamagedGiveTheDefaultsAndRewriteTheFile) {
    // A list and a plain string are valid JSON, but the top level must be an object, so they count
    // as damaged just like text that does not parse.
    for (const char* damaged : {"[1, 2, 3]", "not json", "\"a string\""}) {
        write_text(file("sound.json"), damaged);
        write_text(file("sound.json.bak"), damaged);
        Config config("Sound", "sound", false);
        add_sound_options(config);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(config.load_config());
        EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(config.get_option_value("mode"), ConfigValue(uint32_t{1})) << damaged;
        // With no readable file left, the load itself writes the defaults. With a good backup, as
        // in the test before, it leaves the file alone.
        EXPECT_EQ(nlohmann::json::parse(read_text(file("sound.json"))), config.to_json()) << damaged;
    }
}

// A path that opens but cannot be read (here a folder in the file's place; a disk error reads the
// same way) counts as a file that does not parse.
TEST_F(ConfigStorage, AFileThatCannotBeReadFallsBackLikeADamagedOne) {
    // `mode` tells where the values came from: 0 is the backup's "off", 1 is the default.
    struct Case {
        const char* label;
        bool file_is_folder;
        bool backup_is_folder;
        ConfigValue mode;
    };
    const std::vector<Case> cases = {
        {"a folder in the file's place, a good backup", true, false, ConfigValue(uint32_t{0})},
        {"a damaged file, a folder in the backup's place", false, true, ConfigValue(uint32_t{1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // remove_all takes away a file or a folder alike; the case before may have left either one
        // at these paths.
        std::filesystem::remove_all(file("sound.json"));
        std::filesystem::remove_all(file("sound.json.bak"));
        if (c.file_is_folder) {
            std::filesystem::create_directories(file("sound.json"));
        } else {
            write_text(file("sound.json"), "{\"mode\": ");
        }
        if (c.backup_is_folder) {
            std::filesystem::create_directories(file("sound.json.bak"));
        } else {
            write_text(file("sound.json.bak"), "{\"mode\": \"off\"}");
        }
        Config config("Sound", "sound", false);
        add_sound_options(config);
        ::testing::internal::CaptureStderr();
        // Trouble with reading leads to a fallback and not to a failed load, so the answer is
        // still true.
        EXPECT_TRUE(config.load_config());
        EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(config.get_option_value("mode"), c.mode);
    }
}

TEST_F(ConfigStorage, ValuesOfTheWrongTypeTakeTheirDefaultsAndAreReported) {
    // One member of the wrong type, one good one and one that belongs to no option; mode, scale
    // and label are absent.
    write_text(file("sound.json"), R"({"fps": "fast", "mute": true, "extra": 1})");
    Config config("Sound", "sound", false);
    add_sound_options(config);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(config.load_config());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\"fps\""), std::string::npos) << err;
    EXPECT_EQ(err.find("\"label\""), std::string::npos) << "an absent member is no error: " << err;
    EXPECT_EQ(config.get_option_value("fps"), ConfigValue(59.9));
    EXPECT_EQ(config.get_option_value("mute"), ConfigValue(true));
    // A save builds the file from the group's options, so a member without an option is dropped
    // instead of being carried along.
    config.apply();
    EXPECT_FALSE(nlohmann::json::parse(read_text(file("sound.json"))).contains("extra"));
}

// A number read from a file is held to its option's range, with one warning naming the option;
// an option whose range holds nothing between its ends (a mod's without "min" and "max") takes
// the number as it is; a value of the wrong type still gives the default.
TEST_F(ConfigStorage, NumbersReadFromAFileAreHeldToTheirRange) {
    struct Case {
        const char* stored;
        double fps, free;
        // The ids named by range warnings, in the order in which they were logged.
        std::vector<std::string> warned;
    };
    // The range includes its ends, so 240 passes without a warning. In the last case "1000" is
    // text: fps takes its default without a range warning, and the absent "free" takes 500
    // although its range is 0 to 0.
    const Case cases[] = {
        {R"({"fps": -4, "free": -4})", 0.0, -4.0, {"fps"}},
        {R"({"fps": 1e308, "free": 1e308})", 240.0, 1e308, {"fps"}},
        {R"({"fps": 240, "free": 7})", 240.0, 7.0, {}},
        {R"({"fps": "1000"})", 59.9, 500.0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        write_text(file("sound.json"), c.stored);
        Config config("Sound", "sound", true);
        add_sound_options(config);
        config.add_number_option("free", "Free", "", 0, 0, 0, 2, false, 500);
        test_support::LogCapture log("options");
        ASSERT_TRUE(config.load_config());
        EXPECT_EQ(config.get_option_value("fps"), ConfigValue(c.fps));
        // The group uses confirmation, so the pending value must be the limited number as well;
        // otherwise a later apply would bring another one back.
        EXPECT_EQ(config.get_temp_option_value("fps"), ConfigValue(c.fps));
        EXPECT_EQ(config.get_option_value("free"), ConfigValue(c.free));
        std::vector<std::string> warned;
        for (const std::string& line : log.texts()) {
            if (line.find("outside its range") != std::string::npos) {
                // Cuts out what stands between the first two quotation marks of the line. This
                // works as long as the option's id is the first thing quoted in the message.
                warned.push_back(
                    line.substr(line.find('"') + 1, line.find('"', line.find('"') + 1) - line.find('"') - 1));
            }
        }
        EXPECT_EQ(warned, c.warned) << log.text();
    }
}

TEST_F(ConfigStorage, LoadingNotifiesEveryCallbackAndLeavesNoUpdates) {
    write_text(file("sound.json"), R"({"mode": "Off", "mute": true})");
    Config config("Sound", "sound", true);
    add_sound_options(config);
    // The label is disabled while mode is 0. The default is 1 and the file says "Off", which is 0,
    // so the state has to change during the load.
    config.add_option_disabled_dependency("label", "mode", 0u);
    std::vector<std::pair<ConfigValue, OptionChangeContext>> seen;
    for (const char* id : {"mode", "mute"}) {
        config.add_option_change_callback(id, [&](ConfigValue n, ConfigValue o, OptionChangeContext c) {
            // A load reports the loaded value as both new and old; the Load context is what sets
            // it apart from a change.
            EXPECT_EQ(n, o);
            seen.emplace_back(n, c);
        });
    }
    ASSERT_TRUE(config.load_config());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(ConfigValue(uint32_t{0}), OptionChangeContext::Load));
    EXPECT_EQ(seen[1], std::make_pair(ConfigValue(true), OptionChangeContext::Load));
    EXPECT_TRUE(config.is_option_disabled(4)) << "dependents were evaluated";
    // The load has just disabled the label, yet nothing is listed: states reached by loading are
    // not left behind as updates.
    EXPECT_TRUE(config.option_updates.empty());
    EXPECT_EQ(config.get_temp_option_value("mute"), ConfigValue(true));
    // Loaded values go into the current and the pending set alike, so a group with confirmation
    // does not start out modified.
    EXPECT_FALSE(config.is_dirty());
}

TEST_F(ConfigStorage, CustomParsersAndSerializersReplaceTheEncoding) {
    Config config("Sound", "sound", false);
    add_sound_options(config);
    // Serializer and parser must undo each other: true is written as "yes" and "yes" is read as
    // true. The usual decoding would find text where a switch belongs and give the default, false.
    config.set_option_value_serializer("mute", [](const ConfigValue& v) { return std::get<bool>(v) ? "yes" : "no"; });
    config.set_option_value_parser("mute", [](const nlohmann::json& j) { return ConfigValue(j == "yes"); });
    config.set_option_value("mute", true);
    config.apply();
    EXPECT_EQ(nlohmann::json::parse(read_text(file("sound.json")))["mute"], "yes");
    Config again("Sound", "sound", false);
    add_sound_options(again);
    // The parser has to be in place before the load, because values are decoded there. This group
    // does not save, so it needs no serializer.
    again.set_option_value_parser("mute", [](const nlohmann::json& j) { return ConfigValue(j == "yes"); });
    again.load_config();
    EXPECT_EQ(again.get_option_value("mute"), ConfigValue(true));
}

TEST_F(ConfigStorage, ModFormIsWrittenToModConfigAndCheckedOnLoad) {
    // The version is set for the whole program, not for one group, and its parts are joined into
    // the "0.2.6-dev" expected below.
    tavric::set_project_version({0, 2, 6, "-dev"});
    Config config;
    config.set_id("cool_mod");
    config.set_mod_version("1.4.0");
    add_sound_options(config);
    config.set_option_value("mute", true);
    int saves = 0;
    config.save_callback = [&] { ++saves; };
    ASSERT_TRUE(config.save_config(config.to_json()));
    EXPECT_EQ(saves, 1);
    // A mod's group lands in the "mod_config" folder under its id, while the other groups are
    // written directly into the config folder.
    const auto stored = nlohmann::json::parse(read_text(folder.path() / "mod_config" / "cool_mod.json"));
    EXPECT_EQ(stored["mod_id"], "cool_mod");
    EXPECT_EQ(stored["mod_version"], "1.4.0");
    EXPECT_EQ(stored["tavric_version"], "0.2.6-dev");
    EXPECT_EQ(stored["storage"]["mute"], true);
    // The id, the two versions and the storage object make four, so nothing else may be written at
    // the top level.
    EXPECT_EQ(stored.size(), 4u);

    // The same file offered to another mod is refused and changes nothing.
    std::filesystem::copy_file(folder.path() / "mod_config" / "cool_mod.json",
                               folder.path() / "mod_config" / "other_mod.json");
    Config other;
    other.set_id("other_mod");
    add_sound_options(other);
    // The copied file still names "cool_mod", so the check refuses it before a value is taken:
    // mute keeps its default, false, although the file says true.
    EXPECT_FALSE(other.load_config(belongs_to("other_mod")));
    EXPECT_EQ(other.get_option_value("mute"), ConfigValue(false));
    EXPECT_FALSE(other.is_loaded());

    Config same;
    same.set_id("cool_mod");
    add_sound_options(same);
    // With a matching id the same content is accepted, so the refusal above comes from the id and
    // not from the form of the file.
    EXPECT_TRUE(same.load_config(belongs_to("cool_mod")));
    EXPECT_EQ(same.get_option_value("mute"), ConfigValue(true));

    // A missing mod file keeps the defaults and writes nothing back.
    Config fresh;
    fresh.set_id("fresh_mod");
    add_sound_options(fresh);
    EXPECT_TRUE(fresh.load_config(belongs_to("fresh_mod")));
    // A group that is not a mod's does create its file on a first load, as "general.json" shows in
    // the first test.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "mod_config" / "fresh_mod.json"));
}

// A file that cannot be written (a folder in its place) is no silent loss: the save and apply
// answer false, an error line names the file, and the failure callback gets its path after the
// save callback.
TEST_F(ConfigStorage, AFailedSaveReturnsFalseAndStillCallsBack) {
    Config config("Sound", "sound", false);
    add_sound_options(config);
    std::filesystem::create_directory(file("sound.json"));
    // Something inside the folder keeps it from being taken away by a plain remove, which succeeds
    // on an empty folder.
    write_text(file("sound.json") / "inside", "x");
    std::vector<std::string> calls;
    config.save_callback = [&] { calls.push_back("saved"); };
    config.save_failure_callback = [&](const std::filesystem::path& path) { calls.push_back(path.string()); };
    test_support::LogCapture log("options");
    EXPECT_FALSE(config.save_config(config.to_json()));
    EXPECT_FALSE(config.apply());
    const std::string failed = file("sound.json").string();
    // The save callback runs although the save failed, and the failure callback follows it. One
    // direct save and one through apply give the pair twice.
    EXPECT_EQ(calls, (std::vector<std::string>{"saved", failed, "saved", failed}));
    const std::vector<test_support::LoggedLine> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u) << log.text();
    for (const test_support::LoggedLine& line : lines) {
        EXPECT_EQ(line.level, platform::LogLevel::Error);
        EXPECT_NE(line.text.find(failed), std::string::npos) << line.text;
    }

    // Once the path is free the same group can save again. The failure callback stays out of it,
    // and the log still holds just the two earlier lines.
    std::filesystem::remove_all(file("sound.json"));
    calls.clear();
    EXPECT_TRUE(config.apply());
    EXPECT_EQ(calls, (std::vector<std::string>{"saved"}));
    EXPECT_EQ(log.lines().size(), 2u) << log.text();
}

TEST_F(ConfigStorage, AModIdThatNamesAnotherFolderIsRefused) {
    // A stored file one level up, where "../sound" would lead from "mod_config".
    write_text(file("sound.json"), "{\"mod_id\": \"../sound\", \"storage\": {\"mute\": true}}");
    // The first id would climb out of the folder for mods and the second would lead into a
    // subfolder, so an id with a path in it is refused in both directions.
    for (const char* id : {"../sound", "a/b"}) {
        SCOPED_TRACE(id);
        Config config;
        config.set_id(id);
        add_sound_options(config);
        int saves = 0;
        config.save_callback = [&] { ++saves; };
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(config.load_config());
        EXPECT_FALSE(config.is_loaded());
        // The file one level up says true, so a false here shows that it was not read.
        EXPECT_EQ(config.get_option_value("mute"), ConfigValue(false));
        config.set_option_value("mute", true);
        EXPECT_FALSE(config.save_config(config.to_json()));
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("Refused option file name"), std::string::npos);
        // A refused save still runs the save callback, once; the load before it adds nothing to
        // the count.
        EXPECT_EQ(saves, 1);
    }
    EXPECT_EQ(read_text(file("sound.json")), "{\"mod_id\": \"../sound\", \"storage\": {\"mute\": true}}");
    EXPECT_FALSE(std::filesystem::exists(file("a")));
}

namespace {

// The files the log says unreadable option files were kept as ("... it is kept as <path>").
std::vector<std::filesystem::path> kept_files(const test_support::LogCapture& log) {
    // Must match the wording of the log. If the message changes, the list comes back empty and the
    // comparison in the test below fails.
    const std::string marker = "; it is kept as ";
    std::vector<std::filesystem::path> kept;
    for (const std::string& line : log.texts()) {
        if (const size_t at = line.find(marker); at != std::string::npos) {
            // The path is taken to be everything after the marker, so it has to stay the last
            // thing in the message.
            kept.emplace_back(line.substr(at + marker.size()));
        }
    }
    return kept;
}

} // namespace

// "Unreadable gives the defaults" never costs the player the file: a file or backup that is there
// but cannot be parsed is moved aside under a name the log gives before anything is written in its
// place, so two later saves leave its bytes whole and a backup of the defaults never replaces it.
TEST_F(ConfigStorage, AnUnreadableFileIsKeptAsideBeforeAnythingIsWrittenOverIt) {
    // A `mode` of 2 occurs just where the backup is good, and the checks below use it as the sign
    // for that case.
    struct Case {
        const char* label;
        const char* file;   // nullptr: none
        const char* backup; // nullptr: none
        uint32_t mode;      // what the load gives
    };
    const Case cases[] = {
        {"a cut-off file", R"({"mode": "High", "fps": 3)", nullptr, 1},
        {"a list at the top", R"([{"mode": "High"}])", nullptr, 1},
        {"a cut-off file and a cut-off backup", R"({"mode": "Hi)", R"({"mode")", 1},
        {"no file and a backup that is not an object", nullptr, R"("High")", 1},
        {"a cut-off file and a good backup", R"({"mode": "Hi)", R"({"mode": "High"})", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A folder for each case, so files kept aside in one case are not there in the next.
        test_support::TempFolder here;
        tavric::set_config_path(here.path());
        const std::filesystem::path path = here.path() / "general.json";
        const std::filesystem::path backup = here.path() / "general.json.bak";
        std::vector<std::string> originals;
        // The file comes before the backup, which makes the backup's text the last of `originals`;
        // the removal further down depends on that.
        for (const auto& [name, text] : {std::pair{path, c.file}, std::pair{backup, c.backup}}) {
            if (text != nullptr) {
                write_text(name, text);
                originals.emplace_back(text);
            }
        }
        Config config("General", "general", true);
        add_sound_options(config);
        test_support::LogCapture log("options");
        ASSERT_TRUE(config.load_config());
        EXPECT_EQ(config.get_option_value("mode"), ConfigValue(c.mode));
        // Two saves with changes between: the second would put the first one's file in ".bak".
        for (double fps : {30.0, 45.0}) {
            config.set_option_value("fps", fps);
            EXPECT_TRUE(config.apply());
        }
        const nlohmann::json saved = nlohmann::json::parse(read_text(path));
        EXPECT_EQ(saved["fps"], 45);
        // The mode was never set by the test, so "High" must have come from the good backup and
        // has to survive both saves; in the other cases the default is written.
        EXPECT_EQ(saved["mode"], c.mode == 2 ? "High" : "Low");

        std::vector<std::string> kept;
        for (const std::filesystem::path& name : kept_files(log)) {
            // Files are kept beside the originals, in the same folder.
            EXPECT_EQ(name.parent_path(), here.path());
            kept.push_back(read_text(name));
        }
        std::vector<std::string> damaged = originals;
        if (c.mode == 2) {
            damaged.pop_back(); // the good backup was read, not kept aside
        }
        // Sorted because the order of the log lines does not matter here. What counts is that each
        // damaged text is found whole, once, under the name that was logged.
        std::sort(kept.begin(), kept.end());
        std::sort(damaged.begin(), damaged.end());
        EXPECT_EQ(kept, damaged) << log.text();
    }
}

// nlohmann-json refuses a whole text for one number beyond a double; the file is otherwise sound,
// so the number is held to its option's range like any other (one warning) and the rest is read.
TEST_F(ConfigStorage, ANumberBeyondADoubleIsHeldToItsRangeAndTheRestIsRead) {
    struct Case {
        const char* stored;
        double fps;
        uint32_t mode;
        std::string label;
    };
    // The label in the first case holds huge numbers, escaped quotes and a backslash inside a
    // string, all of which must come through unchanged. In the second the negative number goes to
    // the lower end, 0, while 1e-400 is too small instead of too large and causes no warning.
    const Case cases[] = {
        {R"({"fps": 1e400, "mode": "High", "label": "1e400 \"2e999\" \\"})", 240.0, 2, "1e400 \"2e999\" \\"},
        {R"({"mode": "Off", "fps": -1.5E+999, "scale": 1e-400})", 0.0, 0, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        write_text(file("sound.json"), c.stored);
        Config config("Sound", "sound", false);
        add_sound_options(config);
        test_support::LogCapture log("options");
        ASSERT_TRUE(config.load_config());
        EXPECT_EQ(config.get_option_value("fps"), ConfigValue(c.fps));
        EXPECT_EQ(config.get_option_value("mode"), ConfigValue(c.mode));
        EXPECT_EQ(config.get_option_value("label"), ConfigValue(c.label));
        const std::vector<std::string> lines = log.texts();
        // One line is allowed in all, so neither the numbers inside the label nor the tiny one may
        // be reported. It also guards the reads of the first element below.
        ASSERT_EQ(lines.size(), 1u) << log.text();
        EXPECT_NE(lines[0].find("\"fps\""), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("beyond the"), std::string::npos) << lines[0];
        EXPECT_EQ(read_text(file("sound.json")), c.stored) << "loading never rewrites a file it read";
    }
}

// Text that only begins as a number beyond a double is no number: it is not taken for one, so the
// file does not parse, gives the defaults, and is kept aside before the next save writes the file.
TEST_F(ConfigStorage, TextThatOnlyBeginsAsAHugeNumberIsAnUnreadableFile) {
    // Each text breaks the grammar of JSON numbers in its own way: a second exponent, a fraction
    // after the exponent, a sign after the number, a leading zero, and a point without a digit
    // behind it.
    for (const char* stored : {R"({"fps": 1e400e5, "mode": "High"})", R"({"fps": 1e400.5.5, "mode": "High"})",
                               R"({"fps": -1e400-1, "mode": "High"})", R"({"fps": 01e400, "mode": "High"})",
                               R"({"fps": 1.e400, "mode": "High"})"}) {
        SCOPED_TRACE(stored);
        // The round before leaves a saved file and a ".bad" copy here. Starting empty keeps them
        // from supplying values or taking the name checked below.
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
        write_text(file("sound.json"), stored);
        Config config("Sound", "sound", false);
        add_sound_options(config);
        test_support::LogCapture log("options");
        ASSERT_TRUE(config.load_config());
        // The file does say "High", but nothing is taken from a text that does not parse, so the
        // mode is 1 and not 2.
        EXPECT_EQ(config.get_option_value("mode"), ConfigValue(uint32_t{1})) << "the defaults";
        EXPECT_EQ(config.get_option_value("fps"), ConfigValue(59.9));
        EXPECT_NE(log.text().find("Could not parse the option file " + file("sound.json").string()), std::string::npos)
            << log.text();
        ASSERT_TRUE(config.save_config(config.to_json()));
        // The original bytes are under the ".bad" name while the new file holds the group's
        // values, so the save has cost nothing.
        EXPECT_EQ(read_text(file("sound.json.bad")), stored);
        EXPECT_EQ(nlohmann::json::parse(read_text(file("sound.json"))), config.to_json());
    }
}

// A FIFO nobody writes and a link to an endless device stand where the file or its backup should:
// nothing is read from them (the load would wait or fill memory), the defaults are used and the
// log says why, and the save that follows does not put a file in their place.
TEST_F(ConfigStorage, AFifoOrAnEndlessDeviceGivesTheDefaultsAndIsLeftInPlace) {
    namespace fs = std::filesystem;
    struct Case {
        const char* label;
        const char* special; // "sound.json" or "sound.json.bak"
        bool fifo;           // else a link to /dev/zero
    };
    const Case cases[] = {
        {"a FIFO for the file", "sound.json", true},
        {"a FIFO for the backup", "sound.json.bak", true},
        {"a link to /dev/zero for the file", "sound.json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test_support::TempFolder here;
        tavric::set_config_path(here.path());
        const fs::path special = here.path() / c.special;
        if (c.fifo) {
            // Opening a FIFO for reading normally waits until someone opens it for writing, and
            // /dev/zero never ends. The kind of file therefore has to be known before anything is
            // read.
            ASSERT_EQ(::mkfifo(special.c_str(), 0600), 0);
        } else {
            fs::create_symlink("/dev/zero", special);
        }
        Config config("Sound", "sound", false);
        add_sound_options(config);
        test_support::LogCapture log("options");
        {
            // The inner block limits the watch to the load, the step that could hang; the checks
            // after it are not timed.
            test_support::Watchdog watchdog(std::string("loading with ") + c.label, std::chrono::seconds(10));
            ASSERT_TRUE(config.load_config());
        }
        EXPECT_EQ(config.get_option_value("mode"), ConfigValue(uint32_t{1}));
        // The message names the special path itself, so in the backup's case it must point at the
        // ".bak" name.
        EXPECT_NE(log.text().find(special.string() + ": not a regular file"), std::string::npos) << log.text();
        if (c.fifo) {
            EXPECT_TRUE(fs::is_fifo(special));
        } else {
            // Looks at the link itself; a check that follows it would see the device and could not
            // tell whether the link had been replaced.
            EXPECT_TRUE(fs::is_symlink(special));
            EXPECT_EQ(fs::read_symlink(special), "/dev/zero");
            EXPECT_TRUE(fs::is_character_file("/dev/zero"));
        }
        // A temporary file at this place would mean that the link had been followed and a write
        // begun beside the device. The next line looks for one beside the option file.
        EXPECT_FALSE(fs::exists(fs::path("/dev/zero.temp")));
        EXPECT_FALSE(fs::exists(here.path() / "sound.json.temp"));
    }
}
