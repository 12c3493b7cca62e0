/*
 * Checks how the controls file becomes profiles and known controllers, what is used when the file
 * or its backup cannot be, and what a save leaves on disk. The tests write text into a temporary
 * folder, start a fresh input context, load, and compare the bindings with the device defaults or
 * with a snapshot from get_stored_bindings. Profiles live in the current context rather than in an
 * object passed around, so a reset has to come before each load that is judged by itself. The
 * failing save runs in a forked child, which can give up root without affecting the other tests.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "child_process.h"
#include "tavricinput/controls_file.h"
#include "tavricinput/default_mappings.h"
#include "tavricinput/input_context.h"
#include "tavricinput/input_profiles.h"
#include "tavricinput/input_state.h"
#include "temp_folder.h"

namespace {

using namespace tavricinput;
using nlohmann::json;
using test_support::read_text;
using test_support::TempFolder;
using test_support::write_text;
namespace fs = std::filesystem;

// These are the numbers the file stores as input_type. In the table, {"input_type": 1, "input_id":
// 99} therefore reads as key 99.
constexpr uint32_t key = 1, button = 3, axis = 4;
// Type 0 and id 0, which is also how an unused slot is written to the file.
constexpr InputField empty{};

// The bindings a reset to the device's defaults gives a fresh profile.
ProfileBindings defaults(InputDevice device) {
    // Slots for which the default list has no entry stay empty, and entries beyond
    // bindings_per_input are dropped, so the result compares directly with a loaded profile.
    ProfileBindings out{};
    for (uint32_t i = 0; i < game_input_count; ++i) {
        const std::vector<InputField> fields = get_default_mapping(device, static_cast<GameInput>(i));
        for (size_t b = 0; b < bindings_per_input && b < fields.size(); ++b) {
            out[i][b] = fields[b];
        }
    }
    return out;
}

// The index is looked up at each call, so the answer belongs to the context that is current, also
// after a reset.
ProfileBindings keyboard_sp() { return get_profile_bindings(get_sp_keyboard_profile_index()); }
ProfileBindings controller_sp() { return get_profile_bindings(get_sp_controller_profile_index()); }
InputField binding(const std::string& profile_key, GameInput input, size_t index) {
    // A key that names no profile passes -1 on as the index, so tests of absent profiles call
    // find_input_profile themselves.
    return get_input_binding(find_input_profile(profile_key), input, index);
}

class ControlsFileTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { input_context_.reset(); }
    // A fresh input layer, as at the program's start.
    void reset() {
        // The old context is gone before the next one is built; two never exist at the same time.
        input_context_.reset();
        input_context_.emplace();
    }
    std::optional<ScopedInputContext> input_context_;

    fs::path file() const { return folder_.path() / "controls.json"; }
    fs::path with_suffix(const char* suffix) const {
        // The suffix is joined to the whole file name: ".bak" gives controls.json.bak, and an
        // empty suffix gives the file itself.
        fs::path p = file();
        p += suffix;
        return p;
    }

    // GoogleTest builds a new fixture for each test, so files do not pass from test to test. The
    // rows of one table do share the folder and have to clear it themselves.
    TempFolder folder_;
};

// One row of the table in Reading. Without a value, file or backup is not put on disk at all,
// which differs from an empty or damaged one.
struct LoadCase {
    std::string name;
    std::optional<std::string> file;
    std::optional<std::string> backup;
    // The expected return value of the load. It does not tell whether defaults were used: a top
    // level of [1, 2] supplies no bindings and still gives true.
    bool result;
    // Runs after the load, in the context that the load filled.
    std::function<void()> check;
};

void expect_builtin_defaults() {
    EXPECT_EQ(keyboard_sp(), defaults(InputDevice::Keyboard));
    EXPECT_EQ(controller_sp(), defaults(InputDevice::Controller));
}

TEST_F(ControlsFileTest, Reading) {
    // Serves as the backup text in two rows. Its name and custom flag differ from those of the
    // built-in profile so that the check can show they are ignored.
    const std::string good_current = R"({"version": 3, "controllers": [], "profiles": [
        {"key": "keyboard_sp", "name": "Renamed", "device": "Keyboard", "custom": true,
         "mappings": {"A": [{"input_type": 1, "input_id": 99}, {"input_type": 0, "input_id": 0}]}}]})";
    const auto from_good_current = [] {
        EXPECT_EQ(binding("keyboard_sp", GameInput::A, 0), (InputField{key, 99}));
        ProfileBindings expected = defaults(InputDevice::Keyboard);
        // A list in the file replaces both slots of its input, so the second is expected to be
        // empty instead of keeping a default.
        expected[static_cast<size_t>(GameInput::A)] = {InputField{key, 99}, empty};
        EXPECT_EQ(keyboard_sp(), expected);
        // The built-in profile keeps its own name and flag.
        EXPECT_EQ(get_input_profile_name(get_sp_keyboard_profile_index()), "Keyboard (SP)");
        EXPECT_TRUE(get_input_profiles_for_device(InputDevice::Keyboard).empty());
        EXPECT_EQ(controller_sp(), defaults(InputDevice::Controller));
    };

    // The file is tried first, then the backup; when neither parses, the built-in profiles take
    // the defaults. A version member marks the current form even if it holds text, and without one
    // the content is read as the older form with its bindings under the device's name.
    const std::vector<LoadCase> cases = {
        {"no file", std::nullopt, std::nullopt, false, expect_builtin_defaults},
        {"a corrupt file with a good backup", "{\"version\": 3, \"profiles\": [", good_current, true,
         from_good_current},
        {"a missing file with a good backup", std::nullopt, good_current, true, from_good_current},
        {"a corrupt file and a corrupt backup", "{", "nope", false, expect_builtin_defaults},
        {"the older form with only a keyboard",
         R"({"keyboard": {"B": [{"input_type": 1, "input_id": 5}]}, "extra": 1})", std::nullopt, true,
         [] {
             ProfileBindings expected = defaults(InputDevice::Keyboard);
             // The older form follows the same rule for short lists: one element fills slot 0 and
             // leaves slot 1 empty.
             expected[static_cast<size_t>(GameInput::B)] = {InputField{key, 5}, empty};
             EXPECT_EQ(keyboard_sp(), expected);
             EXPECT_EQ(controller_sp(), defaults(InputDevice::Controller));
         }},
        {"a top level that is not an object reads as the older form", "[1, 2]", std::nullopt, true,
         expect_builtin_defaults},
        {"the current form without profiles gives the built-in profiles the defaults", R"({"version": 3})",
         std::nullopt, false, expect_builtin_defaults},
        {"a version of another type is still the current form",
         R"({"version": "old", "profiles": [], "controllers": []})", std::nullopt, true, expect_builtin_defaults},
        {"profiles without controllers", R"({"version": 3, "profiles": []})", std::nullopt, false,
         expect_builtin_defaults},
        {"device texts",
         R"({"version": 3, "controllers": [], "profiles": [
             {"key": "nodevice", "name": "N", "custom": true, "mappings": {}},
             {"key": "pad", "name": "Pad", "device": "Gamepad", "custom": true, "mappings": {}},
             {"key": "numbered", "name": "Num", "device": 7},
             {"key": "nulled", "name": "Null", "device": null},
             {"key": "kb", "name": "Kb", "device": "Keyboard", "custom": true}]})",
         std::nullopt, true,
         [] {
             // A profile without a device member is dropped. One that has the member is kept, and
             // each value here other than "Keyboard" makes it a controller profile, be it other
             // text, a number or null.
             EXPECT_EQ(find_input_profile("nodevice"), -1);
             for (const char* k : {"pad", "numbered", "nulled"}) {
                 EXPECT_EQ(get_input_profile_device(find_input_profile(k)), InputDevice::Controller) << k;
                 // An empty mappings object and an absent one have the same effect: every input
                 // takes the device's default.
                 EXPECT_EQ(get_profile_bindings(find_input_profile(k)), defaults(InputDevice::Controller)) << k;
             }
             EXPECT_EQ(get_input_profile_device(find_input_profile("kb")), InputDevice::Keyboard);
             EXPECT_EQ(get_profile_bindings(find_input_profile("kb")), defaults(InputDevice::Keyboard));
             // Of the three controller profiles only pad is marked custom. The others are loaded
             // and can be found by key, but are not listed.
             EXPECT_EQ(get_input_profiles_for_device(InputDevice::Controller),
                       std::vector<int32_t>{find_input_profile("pad")});
             EXPECT_EQ(get_input_profiles_for_device(InputDevice::Keyboard),
                       std::vector<int32_t>{find_input_profile("kb")});
         }},
        {"keyboard_sp stored as a controller profile stays a keyboard profile with keyboard defaults",
         R"({"version": 3, "controllers": [], "profiles": [
             {"key": "keyboard_sp", "name": "Other", "device": "Controller", "custom": true,
              "mappings": {"A": [{"input_type": 3, "input_id": 1}]}}]})",
         std::nullopt, true,
         [] {
             ProfileBindings expected = defaults(InputDevice::Keyboard);
             // A controller button is accepted in a keyboard profile, since the type of a binding
             // is not checked against the device. Changing slot 0 is enough here because the
             // keyboard default for A has an empty second slot.
             expected[static_cast<size_t>(GameInput::A)][0] = {button, 1};
             EXPECT_EQ(keyboard_sp(), expected);
             EXPECT_EQ(get_input_profile_device(get_sp_keyboard_profile_index()), InputDevice::Keyboard);
             EXPECT_EQ(get_input_profile_name(get_sp_keyboard_profile_index()), "Keyboard (SP)");
         }},
        {"binding arrays: one element, three, floats, wrong shapes",
         R"({"version": 3, "controllers": [], "profiles": [{"key": "solo", "name": "Solo", "device": "Controller",
             "mappings": {
                 "C_UP": [{"input_type": 4, "input_id": -4.9}],
                 "C_DOWN": [{"input_type": 3, "input_id": 10}, {"input_type": 3, "input_id": 11},
                            {"input_type": 3, "input_id": 12}],
                 "A": "not an array",
                 "B": [{"input_type": "x", "input_id": 1}, {"input_type": 3.0, "input_id": 7}],
                 "Z": [5, {"input_id": 1}]}}]})",
         std::nullopt, true,
         [] {
             // A fractional id is cut toward zero: -4.9 becomes -4, not -5.
             EXPECT_EQ(binding("solo", GameInput::C_UP, 0), (InputField{axis, -4}));
             EXPECT_EQ(binding("solo", GameInput::C_UP, 1), empty);
             // The list holds 10, 11 and 12; the first two fill the slots and the third is
             // ignored.
             EXPECT_EQ(binding("solo", GameInput::C_DOWN, 0), (InputField{button, 10}));
             EXPECT_EQ(binding("solo", GameInput::C_DOWN, 1), (InputField{button, 11}));
             // A value that is not a list counts as absent, so A has its default, button 0.
             EXPECT_EQ(binding("solo", GameInput::A, 0), (InputField{button, 0}));
             // Inside a list, a malformed element empties its own slot and brings back no default.
             // The good element after it keeps its place in slot 1, with type 3.0 read as 3.
             EXPECT_EQ(binding("solo", GameInput::B, 0), empty);
             EXPECT_EQ(binding("solo", GameInput::B, 1), (InputField{button, 7}));
             // Neither a bare number nor an object without input_type makes a binding, so both
             // slots are empty although Z was given a list of two.
             EXPECT_EQ(binding("solo", GameInput::Z, 0), empty);
             EXPECT_EQ(binding("solo", GameInput::Z, 1), empty);
             // Inputs the object lacks take the defaults.
             EXPECT_EQ(binding("solo", GameInput::R, 0), (InputField{axis, 6}));
         }},
        {"profile elements of the wrong shape are skipped",
         R"({"version": 3, "controllers": [], "profiles": [5, {"key": 7, "name": "n", "device": "Keyboard"},
             {"key": "flag", "name": "F", "device": "Keyboard", "custom": "yes"}, {"key": "", "name": "E", "device": "Keyboard"},
             {"key": "unnamed", "device": "Keyboard"}, {"key": "good", "name": "Good", "device": "Keyboard"}]})",
         std::nullopt, true,
         [] {
             // The three are the two built-in profiles and "good". A numeric key, an empty key, a
             // missing name or a custom flag given as text each cause the whole profile to be
             // skipped.
             EXPECT_EQ(get_stored_bindings().profiles.size(), 3u);
             EXPECT_NE(find_input_profile("good"), -1);
         }},
        {"controllers naming a missing profile or lacking members are skipped",
         R"({"version": 3, "profiles": [{"key": "pad", "name": "Pad", "device": "Controller"}], "controllers": [
             {"guid": {"serial": "S", "vendor": 1, "product": 2, "version": 3, "crc16": 4}, "profile": "pad"},
             {"guid": {"serial": "T", "vendor": 9, "product": 2, "version": 3, "crc16": 4}, "profile": "missing"},
             {"guid": {"serial": "U", "vendor": 8}, "profile": "pad"},
             {"profile": "pad"}, 17]})",
         std::nullopt, true,
         [] {
             const StoredBindings stored = get_stored_bindings();
             // Only the first element survives. The others name an unknown profile, have an
             // incomplete guid, have no guid, or are not objects. This is an ASSERT because the
             // lines below index element 0.
             ASSERT_EQ(stored.controllers.size(), 1u);
             const ControllerGUID expected = make_controller_guid("S", 1, 2, 3, 4);
             // The file holds no hash; the loaded entry must carry the one that
             // make_controller_guid computes from the same five values.
             EXPECT_EQ(stored.controllers[0].guid.hash, expected.hash);
             EXPECT_EQ(stored.controllers[0].guid.serial, "S");
             EXPECT_EQ(get_known_controller_profile(expected), find_input_profile("pad"));
         }},
    };

    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // Clears what the previous row wrote. Removing a path that does not exist returns false
        // and does not throw.
        fs::remove(file());
        fs::remove(with_suffix(".bak"));
        if (c.file) {
            write_text(file(), *c.file);
        }
        if (c.backup) {
            write_text(with_suffix(".bak"), *c.backup);
        }
        EXPECT_EQ(load_input_profiles(file()), c.result);
        c.check();
    }
}

// A path that opens but cannot be read (a folder in the file's place; a disk error reads the same
// way) counts as a file that does not parse: the backup is read, else the defaults.
TEST_F(ControlsFileTest, AFileThatCannotBeReadFallsBackLikeADamagedOne) {
    const std::string good = R"({"version": 3, "controllers": [], "profiles": [
        {"key": "keyboard_sp", "name": "K", "device": "Keyboard", "mappings": {"A": [{"input_type": 1, "input_id": 99}]}}]})";
    struct Case {
        const char* label;
        bool file_is_folder;
        bool backup_is_folder;
        bool result;
        // Keyboard A after the load: key 99 shows that the backup was read, the default that
        // neither text was.
        InputField a;
    };
    const std::vector<Case> cases = {
        {"a folder in the file's place, a good backup", true, false, true, InputField{key, 99}},
        {"a damaged file, a folder in the backup's place", false, true, false,
         defaults(InputDevice::Keyboard)[static_cast<size_t>(GameInput::A)][0]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        // The row before may have left a folder here instead of a file; remove_all takes either.
        fs::remove_all(file());
        fs::remove_all(with_suffix(".bak"));
        if (c.file_is_folder) {
            fs::create_directories(file());
        } else {
            write_text(file(), "{\"version\": 3, \"profiles\": [");
        }
        if (c.backup_is_folder) {
            fs::create_directories(with_suffix(".bak"));
        } else {
            write_text(with_suffix(".bak"), good);
        }
        EXPECT_EQ(load_input_profiles(file()), c.result);
        EXPECT_EQ(binding("keyboard_sp", GameInput::A, 0), c.a);
    }
}

// A controls file that cannot be read gives the default bindings, but it holds the player's: the
// next save moves it (and a damaged backup) aside under ".bad" before anything is written, so two
// saves of the defaults never leave the player's bytes behind in neither file nor backup.
TEST_F(ControlsFileTest, AFileThatCannotBeReadIsKeptAsideBeforeASave) {
    const std::string good = R"({"version": 3, "controllers": [], "profiles": [
        {"key": "keyboard_sp", "name": "K", "device": "Keyboard", "mappings": {"A": [{"input_type": 1, "input_id": 99}]}}]})";
    struct Case {
        const char* label;
        std::string file;
        std::optional<std::string> backup;
        InputField a;                  // keyboard A after the load
        std::vector<std::string> kept; // the files a save moves aside, as ".bad", ".bad1", ...
    };
    const InputField default_a = defaults(InputDevice::Keyboard)[static_cast<size_t>(GameInput::A)][0];
    // A list at the top is valid JSON and loads as the older form, yet a save must put it aside
    // too, because writing over it would lose its content. In the last row the good backup was
    // usable, so only the damaged file is expected among the kept ones.
    const std::vector<Case> cases = {
        {"a cut-off file",
         "{\"version\": 3, \"profiles\": [",
         std::nullopt,
         default_a,
         {"{\"version\": 3, \"profiles\": ["}},
        {"a list at the top", "[1, 2, 3]", std::nullopt, default_a, {"[1, 2, 3]"}},
        {"file and backup cut off",
         "{\"version\"",
         std::string("{\"profiles\""),
         default_a,
         {"{\"profiles\"", "{\"version\""}},
        {"a damaged file with a good backup", "{", good, InputField{key, 99}, {"{"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        // A file left under one of these names by an earlier row would be counted as kept by this
        // one.
        for (const char* suffix : {"", ".bak", ".bad", ".bad.bak", ".bak.bad", ".bad1"}) {
            fs::remove_all(with_suffix(suffix));
        }
        write_text(file(), c.file);
        if (c.backup) {
            write_text(with_suffix(".bak"), *c.backup);
        }
        // The result is not compared because it differs between rows, and the binding checked next
        // shows which source was used.
        load_input_profiles(file());
        EXPECT_EQ(binding("keyboard_sp", GameInput::A, 0), c.a);
        ASSERT_TRUE(save_input_profiles(file()));
        // The second save is the telling one. A save turns the previous file into the backup, so
        // after one save damaged text could still sit in ".bak"; after two it would have been
        // overwritten.
        ASSERT_TRUE(save_input_profiles(file()));
        // Every damaged file is kept whole under a name of its own, beside the file or its backup.
        std::vector<std::string> kept;
        // In the row where both are damaged, the backup's text may be under ".bad1" or ".bak.bad";
        // the test accepts either, as long as each text is there once.
        for (const fs::path& aside : {with_suffix(".bad"), with_suffix(".bad1"), with_suffix(".bak.bad")}) {
            if (fs::exists(aside)) {
                kept.push_back(read_text(aside));
            }
        }
        // Both lists are sorted, so the comparison depends on the contents and not on which name
        // each text was given.
        std::sort(kept.begin(), kept.end());
        std::vector<std::string> expected = c.kept;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(kept, expected);
        // The saves wrote the bindings that were loaded.
        reset();
        ASSERT_TRUE(load_input_profiles(file()));
        EXPECT_EQ(binding("keyboard_sp", GameInput::A, 0), c.a);
    }
}

// What is saved is loaded back: every profile with every binding and flag, every known
// controller with its profile; a controller's own profile is found again by its identity.
TEST_F(ControlsFileTest, SaveThenLoadKeepsEverything) {
    // There is no file yet, so the load reports false, but it gives the built-in profiles the
    // defaults that the changes below build on.
    EXPECT_FALSE(load_input_profiles(file()));
    const int32_t mine = add_input_profile("mine", "My keys", InputDevice::Keyboard, true);
    // Fills only the second slot, so the empty first slot has to survive the round trip as well.
    set_input_binding(mine, GameInput::START, 1, {key, 230});
    // Negative ids have to come back with their sign, here -7 and further down axis -6.
    set_input_binding(mine, GameInput::A, 0, {2, -7});
    const ControllerGUID pad = make_controller_guid("SN-1", 0x45E, 0x2EA, 0x408, 0xBEEF);
    const int32_t pad_profile = get_or_create_controller_profile(pad);
    set_input_binding(pad_profile, GameInput::Z, 1, {axis, -6});
    set_controller_profile(pad, pad_profile);
    // A controller without a serial, tied to a built-in profile; the pad above has a serial and a
    // profile of its own.
    set_controller_profile(make_controller_guid("", 1, 2, 3, 4), get_sp_controller_profile_index());
    const StoredBindings before = get_stored_bindings();
    ASSERT_TRUE(save_input_profiles(file()));

    reset();
    EXPECT_TRUE(load_input_profiles(file()));
    const StoredBindings after = get_stored_bindings();
    // The loop indexes both lists by the size of the first, so unequal sizes have to stop the test
    // here.
    ASSERT_EQ(after.profiles.size(), before.profiles.size());
    for (size_t i = 0; i < before.profiles.size(); ++i) {
        SCOPED_TRACE(before.profiles[i].key);
        EXPECT_EQ(after.profiles[i].key, before.profiles[i].key);
        EXPECT_EQ(after.profiles[i].name, before.profiles[i].name);
        EXPECT_EQ(after.profiles[i].device, before.profiles[i].device);
        EXPECT_EQ(after.profiles[i].custom, before.profiles[i].custom);
        EXPECT_EQ(after.profiles[i].mappings, before.profiles[i].mappings);
    }
    ASSERT_EQ(after.controllers.size(), before.controllers.size());
    for (size_t i = 0; i < before.controllers.size(); ++i) {
        const ControllerGUID& a = after.controllers[i].guid;
        const ControllerGUID& b = before.controllers[i].guid;
        EXPECT_EQ(std::tie(a.hash, a.serial, a.vendor, a.product, a.version, a.crc16),
                  std::tie(b.hash, b.serial, b.vendor, b.product, b.version, b.crc16));
        EXPECT_EQ(after.controllers[i].profile, before.controllers[i].profile);
    }
    // An index from before the reset can be compared because the profiles came back in the same
    // order. The call must find the loaded profile for this identity and not add another.
    EXPECT_EQ(get_or_create_controller_profile(pad), pad_profile);
    EXPECT_EQ(get_known_controller_profile(pad), pad_profile);
    EXPECT_EQ(get_input_profiles_for_device(InputDevice::Keyboard), std::vector<int32_t>{mine});
}

// The writer's text: members in name order, four spaces per level, no text after the value;
// the previous file is kept as ".bak" and no ".temp" is left.
TEST_F(ControlsFileTest, WrittenText) {
    // Members are given in reverse order, zeta before alpha and b before a, so the text shows the
    // sorting. The list starting with 1 becomes an array, while the lists of name and value pairs
    // become objects.
    ASSERT_TRUE(write_json_file(file(), json{{"zeta", {1, {{"b", true}, {"a", nullptr}}}}, {"alpha", "x"}}));
    const std::string small = "{\n"
                              "    \"alpha\": \"x\",\n"
                              "    \"zeta\": [\n"
                              "        1,\n"
                              "        {\n"
                              "            \"a\": null,\n"
                              "            \"b\": true\n"
                              "        }\n"
                              "    ]\n"
                              "}";
    EXPECT_EQ(read_text(file()), small);

    // Loading a path that does not exist gives the built-in profiles their defaults, which the
    // save then writes.
    EXPECT_FALSE(load_input_profiles(with_suffix(".absent")));
    ASSERT_TRUE(save_input_profiles(file()));
    EXPECT_EQ(read_text(with_suffix(".bak")), small);
    EXPECT_FALSE(fs::exists(with_suffix(".temp")));
    const std::string text = read_text(file());
    // Covers the start of the text as far as the second input, to show that input names are in
    // name order too and that an unused slot is written out.
    const std::string head = "{\n"
                             "    \"controllers\": [],\n"
                             "    \"profiles\": [\n"
                             "        {\n"
                             "            \"custom\": false,\n"
                             "            \"device\": \"Keyboard\",\n"
                             "            \"key\": \"keyboard_sp\",\n"
                             "            \"mappings\": {\n"
                             "                \"A\": [\n"
                             "                    {\n"
                             "                        \"input_id\": 44,\n"
                             "                        \"input_type\": 1\n"
                             "                    },\n"
                             "                    {\n"
                             "                        \"input_id\": 0,\n"
                             "                        \"input_type\": 0\n"
                             "                    }\n"
                             "                ],\n"
                             "                \"ACCEPT_MENU\": [\n";
    // Within a profile, name sorts after mappings and so closes the object; version sorts after
    // controllers and profiles and closes the file.
    const std::string tail = "            \"name\": \"Controller (SP)\"\n"
                             "        }\n"
                             "    ],\n"
                             "    \"version\": 3\n"
                             "}";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // If the text were shorter than the tail, the unsigned subtraction below would wrap to a huge
    // offset and substr would throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // Both bindings of all 24 inputs of both profiles, empty ones included.
    const json saved = json::parse(text);
    ASSERT_EQ(saved["profiles"].size(), 2u);
    for (const json& profile : saved["profiles"]) {
        EXPECT_EQ(profile["mappings"].size(), 24u);
        for (const auto& [name, bindings] : profile["mappings"].items()) {
            EXPECT_EQ(bindings.size(), 2u) << name;
        }
    }
    // The keyboard profile comes first and the controller profile second, the order in which head
    // and tail expect them.
    EXPECT_EQ(saved["profiles"][1]["device"], "Controller");

    // A serial that is not UTF-8 does not stop the save.
    set_controller_profile(make_controller_guid("SN\xFF", 1, 2, 3, 4), get_sp_controller_profile_index());
    ASSERT_TRUE(save_input_profiles(file()));
    // By default nlohmann::json throws when it writes text that is not UTF-8. Here the byte FF
    // must come out as the replacement character U+FFFD, whose UTF-8 form is EF BF BD.
    EXPECT_NE(read_text(file()).find("\"serial\": \"SN\xEF\xBF\xBD\""), std::string::npos);
}

// Runs a save in a child process as an ordinary user (root writes everywhere) and returns its
// exit status: 0 when the save failed and left the file as it was, 3 when the user could not be
// changed. The child is ended when it takes longer than the watchdog allows.
int save_as_ordinary_user(const fs::path& path, const std::string& before) {
    // The fork copies the parent's memory, so the child saves the bindings the test has set. It
    // leaves through _exit, which skips destructors and exit handlers that belong to the parent's
    // test run.
    test_support::ChildProcess child = test_support::ChildProcess::fork_with([&] {
        constexpr uid_t nobody = 65534;
        // The group is changed first, because after setuid the process no longer has the right to
        // change it. A run that is not root skips both calls.
        if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
            ::_exit(3);
        }
        const bool saved = save_input_profiles(path);
        ::_exit(!saved && read_text(path) == before ? 0 : 1);
    });
    bool timed_out = false;
    const int status = child.wait_for_exit(std::chrono::seconds(20), &timed_out);
    if (timed_out) {
        // Exit codes lie between 0 and 255, so -1 for a timeout and -2 for a child that did not
        // exit normally cannot be mistaken for one.
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST_F(ControlsFileTest, AFailedSaveKeepsThePreviousFile) {
    load_input_profiles(file());
    ASSERT_TRUE(save_input_profiles(file()));
    const std::string before = read_text(file());
    // Makes the next save differ from the file on disk. With unchanged bindings a save that went
    // through would write the same text, and the comparisons below would not notice it.
    set_input_binding(get_sp_keyboard_profile_index(), GameInput::A, 0, {key, 4});
    // Without write permission on the folder, no file in it can be created or renamed. Read and
    // search permission stay for everyone, since the child has to read the file back under its
    // other user id.
    fs::permissions(folder_.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Only 0 passes: the save reported failure and the child still read the old text.
    EXPECT_EQ(save_as_ordinary_user(file(), before), 0);
    // Gives the owner write permission again, which an ordinary user needs to delete the folder's
    // contents.
    fs::permissions(folder_.path(), fs::perms::owner_all);
    EXPECT_EQ(read_text(file()), before);
    EXPECT_FALSE(fs::exists(with_suffix(".temp")));
}

} // namespace
