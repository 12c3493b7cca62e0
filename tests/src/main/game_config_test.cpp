/*
 * Runs the game's start-up configuration and checks what it leaves behind: default bindings,
 * option pages, the first-run options file and the renderer's settings. One set of tests passes in
 * callbacks that write into a shared record, so exact calls and their order can be compared.
 * Another uses the program's own services and reads the results back from the real input store,
 * tabs and files. The remaining tests cover the game's registration record, the mapping of its
 * code sections, the launcher's one-time boot and the reading of stored options. The config folder
 * and graphics settings outlast a test, so tests that change them put them back at their end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "moravex/renderer_context.h"
#include "moravex/tasks.h"
#include "tavric/config_path.h"
#include "tavric/overlays.h"
#include "tavriciled/game_config.h"
#include "tavricinput/default_mappings.h"
#include "tavricinput/input_context.h"
#include "tavricinput/input_profiles.h"
#include "tavricui_menus/config_tabs.h"
#include "tavricui_menus/menus_context.h"
#include "tavricui_menus/renderer_services.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using tavricinput::GameInput;
using tavricinput::InputField;
using ::testing::ElementsAre;

// Binary mode keeps line endings as stored, so a comparison covers the exact bytes. A file that
// cannot be opened yields an empty string, which then fails the comparison with the expected text.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Holds what one set-up run did. The callbacks keep references to it, so it must outlive the
// services built on it.
struct Recorded {
    std::vector<std::pair<GameInput, std::vector<InputField>>> keyboard;
    std::vector<std::pair<GameInput, std::vector<InputField>>> controller;
    std::vector<std::string> calls;
    // Kept apart from `calls`, so the page order can be compared without the flag changes mixed
    // in.
    std::vector<bool> copy_frames;
};

// Services that record every call; the graphics group is a real option group.
tavriciled::GameServices recording_services(Recorded& r, tavric::config::Config& graphics, fs::path config_folder) {
    // The lambdas hold `r` and `graphics` by reference: both must live as long as the returned
    // services or any copy of them.
    tavriciled::GameServices s;
    s.set_default_mapping_keyboard = [&r](GameInput i, const std::vector<InputField>& f) {
        r.keyboard.emplace_back(i, f);
    };
    s.set_default_mapping_controller = [&r](GameInput i, const std::vector<InputField>& f) {
        r.controller.emplace_back(i, f);
    };
    // The folder is captured by value, so a caller may pass a temporary path.
    s.config_path = [config_folder] { return config_folder; };
    s.create_general_tab = [&r](const tavricui::config::GeneralTabFeatures& f, const std::string& name) {
        // std::to_string turns each bool into 0 or 1, so a tab with all three features is recorded
        // as "general 111 General".
        r.calls.push_back("general " + std::to_string(f.has_rumble) + std::to_string(f.has_gyro) +
                          std::to_string(f.has_mouse) + " " + name);
    };
    s.create_controls_tab = [&r](const std::string& name) { r.calls.push_back("controls " + name); };
    // The explicit reference return type matters: without it the lambda would return a copy, and
    // options added by the set-up would not reach the test's own `graphics`.
    s.create_graphics_tab = [&r, &graphics](const std::string& name) -> tavric::config::Config& {
        r.calls.push_back("graphics " + name);
        return graphics;
    };
    s.create_sound_tab = [&r](const std::string& name) { r.calls.push_back("sound " + name); };
    s.create_mods_tab = [&r](const std::string& name) { r.calls.push_back("mods " + name); };
    s.finalize = [&r] { r.calls.push_back("finalize"); };
    s.set_copy_frames_to_ram = [&r](bool on) { r.copy_frames.push_back(on); };
    // The launcher callbacks get inert answers, since the set-up tests do not drive the launcher.
    // The boot tests further down fill in their own.
    s.boot_requested = [] { return false; };
    s.is_rom_valid = [](const std::string&) { return false; };
    s.start_game = [](const std::string&, const std::string&) {};
    s.hide_all_contexts = [] {};
    return s;
}

// These build an input field from a type code and an id: 1 for a key, 3 for a controller button, 4
// for an axis. The sign of an axis id selects the direction, as in C_UP on -2 and C_DOWN on 2.
InputField key(int32_t code) { return {1, code}; }
InputField button(int32_t b) { return {3, b}; }
InputField axis(int32_t a) { return {4, a}; }

// Checks what the set-up hands to the input layer, before any store merges it with built-in
// defaults.
TEST(GameConfigTest, DefaultBindingsAreTheGamesTables) {
    test_support::TempFolder folder{"game_config"};
    Recorded r;
    tavric::config::Config graphics("Graphics", "graphics", true);
    tavriciled::init_game_config(recording_services(r, graphics, folder.path()));

    using enum GameInput;
    using Entry = std::pair<GameInput, std::vector<InputField>>;
    // ElementsAre checks order and count as well as content, so an added, dropped or moved binding
    // fails here. The game replaces 18 keyboard entries.
    EXPECT_THAT(r.keyboard,
                ElementsAre(Entry{C_UP, {key(26)}}, Entry{C_DOWN, {key(22)}}, Entry{C_LEFT, {key(4)}},
                            Entry{C_RIGHT, {key(7)}}, Entry{X_AXIS_NEG, {key(80)}}, Entry{X_AXIS_POS, {key(79)}},
                            Entry{Y_AXIS_NEG, {key(82)}}, Entry{Y_AXIS_POS, {key(81)}}, Entry{Z, {key(224)}},
                            Entry{R, {key(44)}}, Entry{A, {key(8)}}, Entry{B, {key(20)}}, Entry{L, {key(43)}},
                            Entry{START, {key(40)}}, Entry{DPAD_LEFT, {key(13)}}, Entry{DPAD_RIGHT, {key(15)}},
                            Entry{DPAD_UP, {key(12)}}, Entry{DPAD_DOWN, {key(14)}}));
    // Only 14 entries: the D-pad directions are not replaced for controllers and keep their
    // built-in buttons. R has two fields, and their order decides which becomes binding 0 and
    // which binding 1.
    EXPECT_THAT(r.controller,
                ElementsAre(Entry{C_UP, {axis(-2)}}, Entry{C_DOWN, {axis(2)}}, Entry{C_LEFT, {axis(-1)}},
                            Entry{C_RIGHT, {axis(1)}}, Entry{X_AXIS_NEG, {axis(-3)}}, Entry{X_AXIS_POS, {axis(3)}},
                            Entry{Y_AXIS_NEG, {axis(-4)}}, Entry{Y_AXIS_POS, {axis(4)}}, Entry{Z, {axis(6)}},
                            Entry{R, {button(0), axis(5)}}, Entry{A, {button(10)}}, Entry{B, {button(9)}},
                            Entry{L, {button(3)}}, Entry{START, {button(6)}}));
}

// Finalisation must come last, once the five pages exist.
TEST(GameConfigTest, OptionPagesAreBuiltInOrderThenLoaded) {
    test_support::TempFolder folder{"game_config"};
    Recorded r;
    tavric::config::Config graphics("Graphics", "graphics", true);
    tavriciled::init_game_config(recording_services(r, graphics, folder.path()));

    EXPECT_THAT(r.calls, ElementsAre("general 111 General", "controls Controls", "graphics Graphics", "sound Sound",
                                     "mods Mods", "finalize"));
    // The option is found in the test's own group because the graphics callback returned a
    // reference to it.
    const auto& option = graphics.get_option_by_id("copy_frames_to_ram");
    EXPECT_EQ(option.name, "Copy Frames to RAM");
    EXPECT_FALSE(option.hidden);
    const auto& details = std::get<tavric::config::EnumOptionDetails>(option.details);
    ASSERT_EQ(details.options.size(), 2u);
    EXPECT_EQ(details.options[1].key, "Original");
    EXPECT_EQ(details.default_value, 0u);
    // Adding the option reports its default at once, so the flag is set to false even though no
    // value was changed.
    EXPECT_THAT(r.copy_frames, ElementsAre(false));
    // The same set-up call also writes the first-run options into the folder given by the
    // `config_path` callback.
    EXPECT_TRUE(fs::exists(folder.path() / "general.json"));
}

TEST(GameConfigTest, FirstRunOptionsAreWrittenOnceAndLeftAlone) {
    test_support::TempFolder folder{"game_config"};
    // Neither level exists yet, so the write has to create the parents as well.
    const fs::path config = folder.path() / "nested" / "config";
    tavriciled::write_first_run_options(config);
    EXPECT_EQ(read_file(config / "general.json"), "{ \"mouse_sensitivity\": 50 }\n");
    // Neither temporary name may remain next to the finished file.
    EXPECT_FALSE(fs::exists(config / "general.json.tmp"));
    EXPECT_FALSE(fs::exists(config / "general.json.temp"));

    // A later start leaves the file alone, even one without the key.
    std::ofstream(config / "general.json", std::ios::trunc) << "{ \"joystick_deadzone\": 9 }\n";
    tavriciled::write_first_run_options(config);
    EXPECT_EQ(read_file(config / "general.json"), "{ \"joystick_deadzone\": 9 }\n");

    // No config folder: nothing is written.
    tavriciled::write_first_run_options(fs::path());
}

// A regular file sits where a parent directory is needed, so the folder "file/config" cannot be
// created.
TEST(GameConfigTest, FolderThatCannotBeMadeIsAFileSystemError) {
    test_support::TempFolder folder{"game_config"};
    fs::create_directories(folder.path());
    std::ofstream(folder.path() / "file") << "x";
    try {
        tavriciled::write_first_run_options(folder.path() / "file" / "config");
        FAIL() << "no error";
    } catch (const fs::filesystem_error& e) {
        // The error carries the folder that was asked for, not the file that blocks it.
        EXPECT_EQ(e.path1(), folder.path() / "file" / "config");
        EXPECT_FALSE(fs::exists(folder.path() / "file" / "config" / "general.json"));
    }
}

// The start-up goes on to the runtime, which reports a config folder it cannot make in its error
// box and ends in order; a throw out of the option set-up ended the program with no message.
TEST(GameConfigTest, AConfigFolderThatCannotBeMadeStillBuildsTheOptionPages) {
    test_support::TempFolder folder{"game_config"};
    std::ofstream(folder.path() / "file") << "x";
    Recorded r;
    tavric::config::Config graphics("Graphics", "graphics", true);
    // The direct call to write_first_run_options throws for such a folder, but init_game_config
    // must not let that error out. The pages are then built in full, finalisation included.
    EXPECT_NO_THROW(tavriciled::init_game_config(recording_services(r, graphics, folder.path() / "file" / "config")));
    EXPECT_THAT(r.calls, ElementsAre("general 111 General", "controls Controls", "graphics Graphics", "sound Sound",
                                     "mods Mods", "finalize"));
}

// The callback follows the applied value, not the one being edited: false when the option is
// added, nothing while the change is pending, then true on apply.
TEST(GameConfigTest, CopyFramesFollowsAppliedValuesOnly) {
    std::vector<bool> flags;
    tavric::config::Config graphics("Graphics", "graphics", true);
    karvo::add_copy_frames_option(graphics, [&flags](bool on) { flags.push_back(on); });
    EXPECT_THAT(flags, ElementsAre(false));

    test_support::TempFolder folder{"game_config"};
    fs::create_directories(folder.path());
    // Set before apply(), which stores the group under this path. The reload below reads the value
    // back from there.
    tavric::set_config_path(folder.path());
    graphics.set_option_value("copy_frames_to_ram", uint32_t{1});
    EXPECT_THAT(flags, ElementsAre(false)); // pending: nothing yet
    graphics.apply();
    EXPECT_THAT(flags, ElementsAre(false, true));

    // Loading the stored value sets the flag too.
    tavric::config::Config reloaded("Graphics", "graphics", true);
    std::vector<bool> reloaded_flags;
    karvo::add_copy_frames_option(reloaded, [&](bool on) { reloaded_flags.push_back(on); });
    reloaded.load_config();
    // The first call is the default reported when the option is added, the second the stored value
    // arriving with load_config().
    EXPECT_THAT(reloaded_flags, ElementsAre(false, true));
    // The path outlasts the test, so it is cleared before the temporary folder goes out of scope.
    tavric::set_config_path({});
}

// The program's own services: the real default-binding store and option tabs.
TEST(GameConfigTest, ProgramServicesFillTheStoreAndLoadTheFirstRunFile) {
    // The input context and the menus context are both set up before init_game_config, because the
    // program's services work on the real stores.
    const tavricinput::ScopedInputContext input_context;
    const tavricui::ScopedMenusContext menus;
    test_support::TempFolder folder{"game_config"};
    tavric::set_config_path(folder.path());
    fs::create_directories(folder.path());
    // The finalisation reads the controls file of the config folder after the game's defaults.
    std::ofstream(folder.path() / "controls.json")
        << R"({"version": 3, "controllers": [], "profiles": [{"key": "keyboard_sp", "name": "K",
               "device": "Keyboard", "mappings": {"C_UP": [{"input_type": 1, "input_id": 99}]}}]})";
    tavriciled::GameServices services = tavriciled::program_services();
    // Two settings must name the same folder here: this callback decides where the first-run file
    // is written, while set_config_path decides where the option groups are loaded from.
    services.config_path = [&folder] { return folder.path(); };
    tavriciled::init_game_config(services);
    const int32_t keyboard_sp = tavricinput::get_sp_keyboard_profile_index();
    const int32_t controller_sp = tavricinput::get_sp_controller_profile_index();
    // The stored profile wins over the game's default: C_UP reads key 99 from controls.json, while
    // its default mapping, checked below, is still key 26. The controller profile is not in that
    // file, so it takes the game's defaults, with R filling both bindings.
    EXPECT_EQ(tavricinput::get_input_binding(keyboard_sp, GameInput::C_UP, 0), (InputField{1, 99}));
    EXPECT_EQ(tavricinput::get_input_binding(controller_sp, GameInput::R, 0), (InputField{3, 0}));
    EXPECT_EQ(tavricinput::get_input_binding(controller_sp, GameInput::R, 1), (InputField{4, 5}));

    // The 50 comes from the first-run file: a newly created tab reads 0.0 until something is
    // loaded or set.
    EXPECT_EQ(tavricui::config::get_mouse_sensitivity(), 50.0);
    EXPECT_EQ(tavricui::config::get_main_volume(), 100.0);
    EXPECT_THAT(tavricinput::get_default_mapping(tavricinput::InputDevice::Keyboard, GameInput::C_UP),
                ElementsAre(key(26)));
    EXPECT_THAT(tavricinput::get_default_mapping(tavricinput::InputDevice::Controller, GameInput::R),
                ElementsAre(button(0), axis(5)));
    // Inputs the game leaves alone keep the built-in defaults.
    EXPECT_THAT(tavricinput::get_default_mapping(tavricinput::InputDevice::Keyboard, GameInput::TOGGLE_MENU),
                ElementsAre(key(41)));
    // A device of None has no defaults and gives an empty list instead of an error.
    EXPECT_THAT(tavricinput::get_default_mapping(tavricinput::InputDevice::None, GameInput::A), ElementsAre());
    // The lookups above have already used the defaults, and from then on the store refuses
    // changes. The game must therefore replace its entries before anything reads them.
    try {
        tavricinput::set_default_mapping_keyboard(GameInput::A, {key(4)});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot set default mapping after it has been used.");
    }

    // Name and id are joined so that one comparison covers the tabs' order, names and ids.
    std::vector<std::string> tabs;
    for (const auto& tab : tavricui::config::get_tabs()) {
        tabs.push_back(tab.name + "/" + tab.id);
    }
    EXPECT_THAT(tabs,
                ElementsAre("General/general", "Controls/controls", "Graphics/graphics", "Sound/sound", "Mods/mods"));

    // The graphics group reached the renderer's settings on load; applying a change does again.
    EXPECT_EQ(moravex::get_graphics_config().ar_option, moravex::renderer::AspectRatio::Expand);
    auto& graphics = tavricui::config::get_config("graphics");
    // Value 0 selects Original. Both changes stay pending until apply(), which is why the copy
    // flag still reads false just below.
    graphics.set_option_value("ar_option", uint32_t{0});
    graphics.set_option_value("copy_frames_to_ram", uint32_t{1});
    EXPECT_FALSE(tavricui::renderer::get_copy_frames_to_ram());
    graphics.apply();
    EXPECT_EQ(moravex::get_graphics_config().ar_option, moravex::renderer::AspectRatio::Original);
    EXPECT_TRUE(tavricui::renderer::get_copy_frames_to_ram());
    EXPECT_TRUE(fs::exists(folder.path() / "graphics.json"));

    // The set-up has already finalised the pages, and a second finalisation is an error.
    EXPECT_THROW(tavricui::config::finalize(), std::runtime_error);
    // The controls page is listed as a tab but has no option group to return.
    EXPECT_THROW(tavricui::config::get_config("controls"), std::runtime_error);

    // The flag and the renderer settings were changed by the apply above and would carry over into
    // later tests.
    tavricui::renderer::set_copy_frames_to_ram(false);
    moravex::set_graphics_config(moravex::renderer::GraphicsConfig{});
    tavric::set_config_path({});
}

// The game's replacements reach the input layer's store: the defaults in force, and what a
// reset copies into a profile, are the built-in tables with the game's entries replaced.
TEST(GameConfigTest, DefaultsInForceAfterTheGamesReplacements) {
    const tavricinput::ScopedInputContext input_context;
    Recorded r;
    tavric::config::Config graphics("Graphics", "graphics", true);
    // The empty folder path means no first-run file is written. The two mapping callbacks are then
    // pointed at the real input store, while the page callbacks go on recording.
    tavriciled::GameServices services = recording_services(r, graphics, {});
    services.set_default_mapping_keyboard = tavricinput::set_default_mapping_keyboard;
    services.set_default_mapping_controller = tavricinput::set_default_mapping_controller;
    tavriciled::init_game_config(services);

    // The first 18 rows have the game's keys. The controller buttons 11 to 14 and the last six
    // rows are built-in defaults the game does not replace. Two inputs may share a key: key 40
    // appears twice.
    struct Row {
        std::vector<InputField> keyboard;
        std::vector<InputField> controller;
    };
    // Indexed by game input.
    const Row expected[] = {
        {{key(81)}, {axis(4)}},
        {{key(82)}, {axis(-4)}},
        {{key(80)}, {axis(-3)}},
        {{key(79)}, {axis(3)}},
        {{key(8)}, {button(10)}},
        {{key(20)}, {button(9)}},
        {{key(224)}, {axis(6)}},
        {{key(43)}, {button(3)}},
        {{key(44)}, {button(0), axis(5)}},
        {{key(40)}, {button(6)}},
        {{key(26)}, {axis(-2)}},
        {{key(22)}, {axis(2)}},
        {{key(4)}, {axis(-1)}},
        {{key(7)}, {axis(1)}},
        {{key(12)}, {button(11)}},
        {{key(14)}, {button(12)}},
        {{key(13)}, {button(13)}},
        {{key(15)}, {button(14)}},
        {{key(41)}, {button(4)}},
        {{key(40)}, {button(0)}},
        {{key(106)}, {button(2)}},
        {{key(9)}, {button(3), button(6)}},
        {{key(107)}, {button(9)}},
        {{key(108)}, {button(10)}},
    };
    // The loop below indexes this table by input number, so a new game input must get its own row
    // before this compiles.
    static_assert(std::size(expected) == tavricinput::game_input_count);
    const int32_t keyboard = tavricinput::add_input_profile("k", "k", tavricinput::InputDevice::Keyboard, false);
    const int32_t controller = tavricinput::add_input_profile("c", "c", tavricinput::InputDevice::Controller, false);
    // A reset copies the defaults in force into the profile, so the profile's bindings can be
    // compared with the same rows.
    tavricinput::reset_profile_bindings(keyboard, tavricinput::InputDevice::Keyboard);
    tavricinput::reset_profile_bindings(controller, tavricinput::InputDevice::Controller);
    for (uint32_t i = 0; i < tavricinput::game_input_count; ++i) {
        const auto input = static_cast<GameInput>(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(tavricinput::get_default_mapping(tavricinput::InputDevice::Keyboard, input), expected[i].keyboard);
        EXPECT_EQ(tavricinput::get_default_mapping(tavricinput::InputDevice::Controller, input),
                  expected[i].controller);
        EXPECT_EQ(tavricinput::get_input_binding(keyboard, input, 0), expected[i].keyboard[0]);
        // Each keyboard row holds a single key, so binding 1 must come back empty.
        EXPECT_EQ(tavricinput::get_input_binding(keyboard, input, 1), InputField{});
        EXPECT_EQ(tavricinput::get_input_binding(controller, input, 0), expected[i].controller[0]);
        // Two controller rows have a second field, such as R with button 0 and axis 5. The others
        // must leave binding 1 empty.
        EXPECT_EQ(tavricinput::get_input_binding(controller, input, 1),
                  expected[i].controller.size() > 1 ? expected[i].controller[1] : InputField{});
        // Every default key has a glyph text on the controls page and in the footer.
        EXPECT_NE(tavricinput::get_input_binding(keyboard, input, 0).to_string(), "UNKNOWN");
    }
}

// A menus context with no tabs: each getter must throw, with a message that names the call to make
// first, not return a default.
TEST(GameConfigTest, GettersBeforeTheirTabsThrow) {
    const tavricui::ScopedMenusContext menus;
    // Wrapping the getters as functions without a result lets one array hold them whatever they
    // return.
    const std::function<void()> general_getters[] = {
        [] { tavricui::config::get_mouse_sensitivity(); }, [] { tavricui::config::has_mouse_sensitivity(); },
        [] { tavricui::config::get_rumble_strength(); },   [] { tavricui::config::has_rumble_strength(); },
        [] { tavricui::config::get_joystick_deadzone(); },
    };
    for (const auto& getter : general_getters) {
        try {
            getter();
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "General config has not been created yet. Call create_general_tab() first.");
        }
    }
    try {
        tavricui::config::get_main_volume();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "sound config has not been created yet. Call create_sound_tab() first.");
    }
    // Applying the graphics settings also needs its tab to exist.
    EXPECT_THROW(tavricui::config::apply_graphics_config(), std::runtime_error);
    try {
        tavricui::config::get_config("general");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Could not find config with ID 'general'.");
    }
}

// The rumble and mouse options exist only with their features; the deadzone always does.
TEST(GameConfigTest, GeneralGettersFollowTheTabsFeatures) {
    // An optional lets the test end one menus context and start another, so the second general tab
    // is built without the first one's state.
    std::optional<tavricui::ScopedMenusContext> menus;
    menus.emplace();
    // Only the gyro feature is on here; the second tab has the opposite set. The deadzone is
    // readable in both cases.
    tavricui::config::create_general_tab({false, true, false}, "General");
    EXPECT_FALSE(tavricui::config::has_rumble_strength());
    EXPECT_FALSE(tavricui::config::has_mouse_sensitivity());
    EXPECT_EQ(tavricui::config::get_joystick_deadzone(), 5.0);

    menus.reset();
    menus.emplace();
    tavric::config::Config& general = tavricui::config::create_general_tab({true, false, true}, "General");
    EXPECT_TRUE(tavricui::config::has_rumble_strength());
    EXPECT_TRUE(tavricui::config::has_mouse_sensitivity());
    EXPECT_EQ(tavricui::config::get_rumble_strength(), 25.0);
    EXPECT_EQ(tavricui::config::get_mouse_sensitivity(), 0.0);
    // These values read back at once without apply(), unlike the graphics options, which wait for
    // it.
    general.set_option_value("rumble_strength", 60.0);
    general.set_option_value("joystick_deadzone", 100.0);
    EXPECT_EQ(tavricui::config::get_rumble_strength(), 60.0);
    EXPECT_EQ(tavricui::config::get_joystick_deadzone(), 100.0);
}

TEST(GameConfigTest, GameRecord) {
    ASSERT_EQ(tavriciled::game_entries().size(), 1u);
    const tavric::GameEntry& game = tavriciled::game_entries().front();
    EXPECT_EQ(game.internal_name, "KARVO_MELDRANE_TOSKI");
    EXPECT_EQ(game.display_name, "Karvo: Meldrane Toskiv");
    // The launcher passes this same id when it checks and starts the stored game, so the boot
    // cases below must change with it.
    EXPECT_EQ(game.game_id, "karvo1.n64.us.1.0");
    EXPECT_EQ(game.mod_game_id, "karvo1");
    EXPECT_EQ(game.save_type, 0);
    EXPECT_TRUE(game.supported_flag);
    EXPECT_FALSE(game.decompress_rom);
    EXPECT_FALSE(game.has_compressed_code);
    // The 32-bit address 0x80000400 sign-extended to 64 bits; written without the upper ones it
    // would not compare equal.
    EXPECT_EQ(game.entrypoint_address, 0xFFFFFFFF80000400ull);
    EXPECT_EQ(game.entrypoint, &tavriciled::game_entry);
    EXPECT_EQ(game.on_thread_start, nullptr);
    EXPECT_EQ(game.on_init, &tavriciled::on_game_init);
}

// The function records take plain function pointers, which cannot capture, so the counters live
// outside the test.
int boot_calls = 0;
int main_calls = 0;
void fake_boot(uint8_t*, CpuContext*) { ++boot_calls; }
void fake_main(uint8_t*, CpuContext*) { ++main_calls; }

// Loading from ROM 0x1000 for 0x100000 bytes ends at 0x101000. That covers the boot section but
// not the main one at 0x800000, which on_game_init has to map.
TEST(GameConfigTest, InitMapsTheMainCodeAndTheEntryRunsTheBootFunction) {
    // Static storage keeps the records valid for as long as the overlay code holds pointers to
    // them.
    static FunctionRecord boot_funcs[] = {{fake_boot, 0, 80}};
    static FunctionRecord main_funcs[] = {{fake_main, 0x100, 8}};
    static SectionRecord sections[] = {{0x1000, 0x80000400, 0xF00, boot_funcs, 1, nullptr, 0, 0},
                                       {0x800000, 0x80001300, 0xF7D20, main_funcs, 1, nullptr, 0, 1}};
    static int32_t indices[] = {-1};
    const tavric::overlays::ScopedOverlayContext overlays;
    tavric::overlays::register_overlays({sections, 2, 2}, {indices, 1});
    tavric::overlays::init_overlays();
    tavric::overlays::load_overlays(0x1000, 0x80000400, 0x100000);

    CpuContext ctx{};
    tavriciled::game_entry(nullptr, &ctx);
    EXPECT_EQ(boot_calls, 1);
    tavriciled::on_game_init(nullptr, &ctx);
    // The main section starts at 0x80001300 and its function lies 0x100 into it, which gives
    // 0x80001400. The lookup has to come after on_game_init.
    get_function(0x80001400)(nullptr, &ctx);
    EXPECT_EQ(main_calls, 1);
}

// --- Launcher ---

struct BootCase {
    const char* name;
    bool requested;
    bool valid;
    // The exact calls expected over all frames together, in order.
    std::vector<std::string> calls;
    bool message;
};

// GoogleTest finds this overload through the type's namespace and prints the case name in place of
// raw bytes.
void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }

class StoredGameBootTest : public ::testing::TestWithParam<BootCase> {};

// Three frames are run but the expected calls are listed once, so a repeated check, start or
// message on a later frame fails.
TEST_P(StoredGameBootTest, ActsOnceOnTheFirstFrame) {
    const BootCase& c = GetParam();
    std::vector<std::string> calls;
    tavriciled::GameServices s;
    s.boot_requested = [&] { return c.requested; };
    s.is_rom_valid = [&](const std::string& id) {
        // The check itself is recorded, which shows whether the ROM was looked at as well as
        // whether the game started.
        calls.push_back("valid? " + id);
        return c.valid;
    };
    s.start_game = [&](const std::string& id, const std::string& mode) { calls.push_back("start " + id + "|" + mode); };
    s.hide_all_contexts = [&] { calls.push_back("hide"); };
    tavriciled::StoredGameBoot boot(s);

    ::testing::internal::CaptureStderr();
    for (int frame = 0; frame < 3; ++frame) {
        boot(nullptr);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(err, c.message ? "--boot: no valid stored ROM, staying in the launcher\n" : "");
}

// The unrequested case has a valid ROM, so it shows that a stored game alone starts nothing and is
// not even checked. Without a valid ROM there is no "hide" call, so the launcher stays open.
INSTANTIATE_TEST_SUITE_P(
    Boot, StoredGameBootTest,
    ::testing::Values(BootCase{"not_requested", false, true, {}, false},
                      BootCase{
                          "valid", true, true, {"valid? karvo1.n64.us.1.0", "start karvo1.n64.us.1.0|", "hide"}, false},
                      BootCase{"no_valid_rom", true, false, {"valid? karvo1.n64.us.1.0"}, true}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace

// "ds_option" is read from any JSON number or boolean; what cannot be a count reads as Off.
// The renderer multiplies its render size by the factor: only the offered ones read back.
TEST(GameConfigTest, DownsamplingReadsBackOnlyTheOfferedFactors) {
    // `stored` is raw JSON text pasted into the file, so the quoted case is a JSON string and the
    // others are numbers or booleans.
    struct Case {
        const char* stored;
        uint32_t value;
    };
    // 4.9 is cut to 4, which is offered. 3 is a valid count but not an offered factor, so it reads
    // as 0, and 1e300 does not fit the type at all.
    const Case cases[] = {
        {"2", 2}, {"4.9", 4}, {"true", 0}, {"false", 0}, {"1e300", 0}, {"-1e300", 0}, {"\"4x\"", 0}, {"3", 0},
    };
    test_support::TempFolder folder{"game_config"};
    fs::create_directories(folder.path());
    tavric::set_config_path(folder.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // load_config() reads it.
        std::ofstream(folder.path() / "graphics.json", std::ios::trunc) << "{\"ds_option\": " << c.stored << "}";
        // A new context for each case, so the graphics tab is created again and no value carries
        // over from the previous one.
        const tavricui::ScopedMenusContext menus;
        auto& graphics = tavricui::config::create_graphics_tab("Graphics");
        // A value that is turned down does not fail the load: it still reports success and the
        // option reads as 0.
        ASSERT_TRUE(graphics.load_config());
        EXPECT_EQ(std::get<uint32_t>(graphics.get_option_value("ds_option")), c.value);
    }
    // Loading a graphics tab also updates the renderer's settings, so they are put back to their
    // defaults.
    moravex::set_graphics_config(moravex::renderer::GraphicsConfig{});
    tavric::set_config_path({});
}
