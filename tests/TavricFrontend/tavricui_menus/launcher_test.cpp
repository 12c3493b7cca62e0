// The launcher on a UI started through its hooks: the option tiles under framework events, with the
// runtime calls recorded and the file dialog scripted.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "menu_test_support.h"
#include "platform/file_dialog.h"
#include "tavric/game.h"
#include "tavric/mod_facade.h"
#include "tavric/mods/mod_registry.h"
#include "tavric/version.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/program_config.h"
#include "tavricui_menus/file_dialog.h"
#include "tavricui_menus/launcher.h"
#include "tavricui_menus/mod_menu.h"
#include "tavricui_menus/prompt.h"
#include "temp_folder.h"
#include "watchdog.h"

namespace {

using tavric::select_rom_result;
using tavricui::Event;

using menu_test::game_id;
// Unlike game_id ("karvo.test"), this id goes to the mod side: the registry, the mod menu and the
// manifests use it, while select_rom and start_game get game_id. As the two strings differ, a test
// fails if the launcher passes one in place of the other.
constexpr const char* mod_game_id = "karvo";
// Counts the game modes through the runtime's mod facade.
constexpr size_t real_count = ~size_t{0};

// Each runtime call the launcher makes is appended to `calls` as one string, so a test compares
// names, arguments and order in a single EXPECT_EQ. The recorders capture `this`, so the UI must
// be shut down before the fixture goes.
class LauncherTest : public menu_test::MenuFixture {
protected:
    void SetUp() override {
        MenuFixture::SetUp();
        // GTEST_SKIP in the base only returns from the base's SetUp, so each derived SetUp has to
        // check for itself and stop.
        if (IsSkipped()) {
            return;
        }
        tavric::set_project_version(tavric::Version{0, 2, 6, ""});
        tavricui::set_file_dialog_provider(dialog);
        tavricui::set_launcher_init_callback([](tavricui::LauncherMenu* launcher) {
            static const uint8_t thumbnail[] = {0x89, 'P', 'N', 'G'};
            tavricui::GameOptionsMenu* menu =
                launcher->init_game_options_menu(game_id, mod_game_id, "Karvo", thumbnail, 1);
            // The order of these calls fixes the tile indexes the tests use: 0 start or load, 1
            // controls, 2 settings, 3 mods, 4 exit.
            menu->add_start_game_or_load_rom_option("Load ROM", "Start Game");
            menu->add_setup_controls_option("Controls");
            menu->add_settings_option("Settings");
            menu->add_mods_option("Mods");
            menu->add_exit_option("Exit");
        });
    }

    // The base goes first because it shuts the UI down; the dialog provider is taken away only
    // after that.
    void TearDown() override {
        MenuFixture::TearDown();
        tavricui::set_file_dialog_provider(nullptr);
    }

    // Starts the UI (again) with the launcher's runtime calls recorded.
    void start(bool rom_valid, size_t game_modes = 0, bool has_game_code = true) {
        // The base keeps its own started flag private, so this one tells whether an earlier
        // start() left a UI to shut down. That lets one test call start() in a loop, with a new
        // launcher for each case.
        if (started) {
            // The prompt's elements went with the UI; the next start makes them anew.
            tavricui::deinit_ui_hook();
        }
        started = true;
        tavricui::LauncherServices s;
        // Captured by value, so the answer holds for this whole start, even after a ROM was
        // accepted. A tile that changes its text later does so because of select_rom's result.
        s.is_rom_valid = [rom_valid](const std::string&) { return rom_valid; };
        s.has_game_code = [has_game_code](const std::string&) { return has_game_code; };
        // next_result is read when the call comes, not when the service is set, so a test can
        // change it between two presses of the same launcher.
        s.select_rom = [this](const std::filesystem::path& path, const std::string& id) {
            calls.push_back("select_rom " + path.string() + " " + id);
            return next_result;
        };
        // The quotes make an empty mode visible: the base game is recorded as "start_game
        // karvo.test ''".
        s.start_game = [this](const std::string& id, const std::string& mode) {
            calls.push_back("start_game " + id + " '" + mode + "'");
        };
        s.request_quit = [this] { calls.push_back("request_quit"); };
        // real_count is the largest size_t, so it can't be mistaken for a number of modes a test
        // asks for. Other values are returned as they are, with no registry needed.
        if (game_modes == real_count) {
            s.count_game_modes = tavricui::default_launcher_services().count_game_modes;
        } else {
            s.count_game_modes = [game_modes](const std::string&) { return game_modes; };
        }
        s.set_config_tab = [this](const std::string& tab) { calls.push_back("set_tab " + tab); };
        s.open_config_modal = [this] { calls.push_back("open"); };
        // This one is recorded and also carried out, so tests can check that the launcher's
        // context is really hidden.
        s.hide_all_contexts = [this] {
            calls.push_back("hide_all_contexts");
            tavricui::hide_all_contexts();
        };
        // Set before start_ui, since the first tile chooses between "Load ROM" and "Start Game" by
        // is_rom_valid while the UI comes up.
        tavricui::set_launcher_services(s);
        start_ui();
        frame();
    }

    tavricui::LauncherMenu* launcher() { return tavricui::get_launcher_menu(); }
    tavricui::GameOptionsMenu* menu() { return launcher()->game_options_menu(); }
    // at() throws for a missing tile, so a wrong index fails the test instead of reading past the
    // list.
    tavricui::GameOption* tile(size_t i) { return menu()->options().at(i); }
    // The click is handed straight to the option, so its coordinates select nothing. The frame
    // comes after raise() has released the UI lock.
    void press(tavricui::GameOption* option) {
        raise(tavricui::get_launcher_context(), option, Event::click(0, 0));
        frame();
    }
    std::string tile_text(size_t i) { return text_of(tile(i)->label()); }

    // Shared with the menus through the provider, so a test can queue answers and count openings
    // on the same object the launcher asks.
    std::shared_ptr<platform::ScriptedFileDialog> dialog = std::make_shared<platform::ScriptedFileDialog>();
    std::vector<std::string> calls;
    bool started = false;
    select_rom_result next_result = select_rom_result::Good;
};

platform::FileDialogResult chosen(const std::string& path) {
    return {platform::FileDialogStatus::Chosen, {std::filesystem::path(path)}};
}

TEST_F(LauncherTest, ShowsTheNameTheVersionAndTheTilesWithTheStartTileFocused) {
    tavricui::programconfig::set_program_name("Karvo: Tavriciled");
    start(false);
    EXPECT_TRUE(tavricui::is_context_shown(tavricui::get_launcher_context()));
    EXPECT_EQ(text_of(launcher()->title_label()), "Karvo: Tavriciled");
    EXPECT_EQ(text_of(launcher()->version_label()), "v0.2.6");
    EXPECT_EQ(launcher()->note_label(), nullptr);
    std::vector<std::string> texts;
    for (size_t i = 0; i < menu()->options().size(); ++i) {
        texts.push_back(tile_text(i));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Load ROM", "Controls", "Settings", "Mods", "Exit"}));
    // start() leaves has_game_code true by default, and the first tile gets the autofocus whether
    // or not a ROM is stored.
    EXPECT_EQ(tavricui::get_launcher_context().get_autofocus_element(), tile(0));
    EXPECT_EQ(tavricui::ModMenu::get_game_mod_id(), mod_game_id);
}

TEST_F(LauncherTest, AValidStoredRomMakesTheFirstTileStartTheGame) {
    start(true);
    EXPECT_EQ(tile_text(0), "Start Game");
}

// The ROM flow: each result of the check, and a cancelled dialog.
TEST_F(LauncherTest, LoadRomShowsTheCheckResultAndTurnsIntoStartGameOnlyOnSuccess) {
    struct Case {
        const char* name;
        bool dialog_chooses;
        select_rom_result result;
        std::vector<std::string> boxes;
        const char* tile;
    };
    // Every refused ROM gives one box and leaves the tile alone. The cancelled row keeps the
    // result Good on purpose: if the launcher ran the check without a chosen file, the tile would
    // turn to "Start Game" and the case would fail.
    const Case cases[] = {
        {"unreadable", true, select_rom_result::FailedToOpen, {"Failed to open ROM file."}, "Load ROM"},
        {"not a ROM", true, select_rom_result::NotARom, {"This is not a valid ROM file."}, "Load ROM"},
        {"another game", true, select_rom_result::IncorrectRom, {"This ROM is not the correct game."}, "Load ROM"},
        {"unsupported", true, select_rom_result::NotYet, {"This game isn't supported yet."}, "Load ROM"},
        {"wrong version",
         true,
         select_rom_result::IncorrectVersion,
         {"This ROM is the correct game, but the wrong version.\nThis project requires the NTSC-U N64 version of "
          "the game."},
         "Load ROM"},
        {"unknown game", true, select_rom_result::UnknownGame, {"An unknown error has occurred."}, "Load ROM"},
        {"accepted", true, select_rom_result::Good, {}, "Start Game"},
        {"cancelled", false, select_rom_result::Good, {}, "Load ROM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        // A fresh launcher for each case, since the accepted one leaves its tile on "Start Game".
        start(false);
        next_result = c.result;
        if (c.dialog_chooses) {
            dialog->push(chosen("/roms/a game.z64"));
        } else {
            dialog->push({platform::FileDialogStatus::Cancelled, {}});
        }
        press(tile(0));
        // Taking the boxes also empties the list, so no message leaks into the next case.
        EXPECT_EQ(take_boxes(), c.boxes);
        EXPECT_EQ(tile_text(0), c.tile);
        // The path has a space in it and must arrive whole: the accepted case records "select_rom
        // /roms/a game.z64 karvo.test". A cancelled dialog records nothing.
        const std::vector<std::string> expected =
            c.dialog_chooses ? std::vector<std::string>{std::string("select_rom /roms/a game.z64 ") + game_id}
                             : std::vector<std::string>{};
        EXPECT_EQ(calls, expected) << "the game is never started by loading a ROM";
    }
}

// Both attempts go to the same launcher with no restart between them, so a refusal must leave the
// tile able to open the dialog again.
TEST_F(LauncherTest, AfterAFailedCheckTheRightRomStillTurnsTheTile) {
    start(false);
    next_result = select_rom_result::IncorrectRom;
    dialog->push(chosen("/roms/other.z64"));
    press(tile(0));
    EXPECT_EQ(take_boxes().size(), 1u);
    next_result = select_rom_result::Good;
    dialog->push(chosen("/roms/right.z64"));
    press(tile(0));
    EXPECT_EQ(tile_text(0), "Start Game");
    // Drops the two select_rom records, so that the comparison below sees only what the start
    // itself calls.
    calls.clear();
    // Raised without a frame afterwards: the start and the hiding must be done by the time the
    // event handler returns.
    raise(tavricui::get_launcher_context(), tile(0), Event::click(0, 0));
    EXPECT_EQ(calls, (std::vector<std::string>{std::string("start_game ") + game_id + " ''", "hide_all_contexts"}));
    EXPECT_FALSE(tavricui::is_context_shown(tavricui::get_launcher_context()));
}

// With game modes the game-mode menu opens instead (GameModeMenuTest, over the real registry).
TEST_F(LauncherTest, StartGameWithoutGameModesStartsTheBaseGameAndHidesTheLauncher) {
    start(true, 0);
    raise(tavricui::get_launcher_context(), tile(0), Event::click(0, 0));
    EXPECT_EQ(calls, (std::vector<std::string>{std::string("start_game ") + game_id + " ''", "hide_all_contexts"}));
    EXPECT_FALSE(tavricui::is_context_shown(tavricui::get_launcher_context()));
    // With a count of 0 the game-mode menu is not even made, and the mode passed on is empty.
    EXPECT_EQ(launcher()->game_mode_menu(), nullptr);
    EXPECT_EQ(tavricui::ModMenu::get_game_mod_id(), mod_game_id);
}

TEST_F(LauncherTest, TheConfigurationTilesOpenTheModalOnTheirTab) {
    struct Case {
        size_t tile;
        const char* tab;
    };
    // Tile 2, "Settings", opens the tab with the id "general"; the other two tabs are named like
    // their tiles.
    for (const Case c : {Case{1, "controls"}, Case{2, "general"}, Case{3, "mods"}}) {
        SCOPED_TRACE(c.tab);
        calls.clear();
        start(false);
        // Starting the UI already set the mod id, so it is emptied here to prove that the press
        // sets it again.
        tavricui::ModMenu::update_game_mod_id("");
        press(tile(c.tile));
        // The tab is chosen first and the launcher hidden next, so the modal opens last and
        // already on the right tab.
        EXPECT_EQ(calls, (std::vector<std::string>{std::string("set_tab ") + c.tab, "hide_all_contexts", "open"}));
        EXPECT_EQ(tavricui::ModMenu::get_game_mod_id(), mod_game_id);
    }
}

TEST_F(LauncherTest, ExitQuitsAndADisabledTileIgnoresClicks) {
    start(false);
    // Changing an element needs its context open and the UI lock held, which in_context provides.
    in_context(tavricui::get_launcher_context(), [&] { tile(4)->set_enabled(false); });
    frame();
    press(tile(4));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(tile(4)->is_style_enabled("disabled"));
    // No frame is drawn between enabling and pressing, so the new state must count for the very
    // next event.
    in_context(tavricui::get_launcher_context(), [&] { tile(4)->set_enabled(true); });
    press(tile(4));
    EXPECT_EQ(calls, (std::vector<std::string>{"request_quit"}));
}

// The 0 only fills the game-mode argument to reach has_game_code. No answer is queued in the
// dialog, and openings() must stay at 0.
TEST_F(LauncherTest, WithoutGameCodeItSaysSoAndLoadRomOpensNoDialog) {
    start(false, 0, false);
    ASSERT_NE(launcher()->note_label(), nullptr);
    EXPECT_EQ(text_of(launcher()->note_label()), tavricui::no_game_code_text);
    press(tile(0));
    EXPECT_EQ(take_boxes(), (std::vector<std::string>{tavricui::no_game_code_text}));
    EXPECT_EQ(dialog->openings(), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(tile_text(0), "Load ROM");
}

// With no dialog program installed the player hears why nothing opens.
TEST_F(LauncherTest, WithoutADialogProgramLoadRomSaysWhatToInstall) {
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    const std::string saved_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    test_support::TempFolder empty_folder{"no_zenity"};
    // An empty folder as the whole search path means no dialog program can be found, whatever the
    // machine has installed.
    setenv("PATH", empty_folder.path().c_str(), 1);
    // Replaces the scripted dialog from SetUp by the real one, for this test only; TearDown
    // removes the provider.
    tavricui::set_file_dialog_provider(std::make_shared<platform::ZenityFileDialog>());
    start(false);
    press(tile(0));
    setenv("PATH", saved_path.c_str(), 1);
    EXPECT_EQ(take_boxes(), (std::vector<std::string>{tavricui::no_file_dialog_text}));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(tile_text(0), "Load ROM");
}

TEST(VersionText, JoinsTheNumbersAndKeepsTheSuffix) {
    struct Case {
        tavric::Version version;
        const char* text;
    };
    // The suffix is appended with no separator, so its own "-" or "+" shows: 1, 10, 100 and
    // "-rc.1" give "1.10.100-rc.1". Negative numbers are printed with their sign, not dropped or
    // clamped.
    const Case cases[] = {
        {{0, 2, 6, ""}, "0.2.6"},
        {{1, 10, 100, "-rc.1"}, "1.10.100-rc.1"},
        {{-1, -1, -1, ""}, "-1.-1.-1"},
        {{2, -3, 0, "+build"}, "2.-3.0+build"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.version.to_string(), c.text);
    }
}

} // namespace

namespace {

namespace fs = std::filesystem;

// The game-mode menu over the real mod registry in a temporary mods folder: game modes A and B
// (load order B, A), a disabled game mode C and an enabled mod D that is no game mode.
class GameModeMenuTest : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        // When the test is skipped `registry` stays null, and TearDown checks for that.
        if (IsSkipped()) {
            return;
        }
        const fs::path mods = mods_root.path() / "mods";
        write_mod(mods, "A", true, true);
        write_mod(mods, "B", true, true);
        write_mod(mods, "C", true, false);
        write_mod(mods, "D", false, false);
        registry = std::make_unique<tavric::mods::ModRegistry>(std::chrono::milliseconds(10));
        // The paths and the game id are given before the scan, and the scan comes before the mod
        // list is applied to what it found.
        registry->set_mod_list_path(mods_root.path() / "mods.json");
        registry->set_mod_config_directory(mods_root.path() / "mod_config");
        registry->register_mod_game_id(mod_game_id);
        EXPECT_TRUE(registry->scan_mod_folder(mods).empty());
        registry->apply_mod_list();
        // From here on the free functions in tavric::mods act on this registry, so the calls below
        // must follow this line.
        tavric::mods::set_mod_registry(registry.get());
        // The manifests turn every mod off by default, so each one wanted is enabled here; C is
        // left out and stays disabled.
        for (const char* id : {"A", "B", "D"}) {
            tavric::mods::enable_mod(id, true);
        }
        // Puts B ahead of A, so the expected order differs from the alphabetical one and a list
        // sorted by name would fail.
        tavric::mods::set_mod_index(mod_game_id, "B", 0);
        // A name is outstanding from the moment it is queued until it is released. The set holds a
        // name once, while the counter rises with each queueing, so only the counter shows that a
        // second opening queued its images again.
        tavricui::set_image_store_observer([this](bool queued, const std::string& name) {
            std::lock_guard lock(images_mutex);
            if (queued) {
                ++queued_images;
                outstanding_images.insert(name);
            } else {
                outstanding_images.erase(name);
            }
        });
    }

    // The UI ends first, while the observer and the registry it may still use are in place. The
    // registry is then shut down, unregistered and only then destroyed, so the global pointer
    // never refers to a dead object.
    void TearDown() override {
        LauncherTest::TearDown();
        tavricui::set_image_store_observer(nullptr);
        if (registry) {
            test_support::run_with_watchdog("the registry's shutdown", [&] { registry->shutdown(); });
            tavric::mods::set_mod_registry(nullptr);
            registry.reset();
        }
    }

    static void write_mod(const fs::path& mods, const std::string& id, bool game_mode, bool thumbnail) {
        // The JSON library turns a list of pairs that start with a string into an object, so this
        // becomes one manifest with "authors" as an array. A minimum version of 0.0.0 is met by
        // the 0.2.6 set in SetUp.
        const nlohmann::json manifest = {
            {"game_id", mod_game_id},       {"id", id},
            {"display_name", "Mod " + id},  {"version", "1.0.0"},
            {"authors", {"Ann"}},           {"minimum_tavric_version", "0.0.0"},
            {"custom_gamemode", game_mode}, {"enabled_by_default", false},
        };
        fs::create_directories(mods / id);
        test_support::write_text(mods / id / "mod.json", manifest.dump());
        // The content need not decode, as the tests follow only the queueing and release of the
        // image by name.
        if (thumbnail) {
            test_support::write_text(mods / id / "thumb.png", "not really a picture");
        }
    }

    // Presses "Start Game" and draws the frames the menu needs to build and scroll its list.
    void open_mode_menu() {
        press(tile(0));
        for (int i = 0; i < 3; ++i) {
            frame();
        }
    }

    std::vector<std::string> entry_names() {
        std::vector<std::string> names;
        for (tavricui::GameModeOption* option : launcher()->game_mode_menu()->options()) {
            names.push_back(text_of(option->name_label()));
        }
        return names;
    }

    // The focus is read with the context open and under the UI lock. Callers only compare the
    // returned pointer.
    tavricui::Element* focused() {
        tavricui::Element* element = nullptr;
        in_context(tavricui::get_launcher_context(),
                   [&] { element = tavricui::get_launcher_context().get_focused_element(); });
        return element;
    }

    // Returns a copy, so the caller can compare it without holding the lock.
    std::set<std::string> outstanding() {
        std::lock_guard lock(images_mutex);
        return outstanding_images;
    }

    test_support::TempFolder mods_root{"game_modes"};
    std::unique_ptr<tavric::mods::ModRegistry> registry;
    std::mutex images_mutex;
    int queued_images = 0;                    // guarded by images_mutex
    std::set<std::string> outstanding_images; // guarded by images_mutex
};

TEST_F(GameModeMenuTest, ListsTheBaseGameThenTheEnabledGameModesInLoadOrder) {
    // A and B make 2: C is a game mode but disabled, D is enabled but no game mode.
    EXPECT_EQ(tavricui::default_launcher_services().count_game_modes(mod_game_id), 2u)
        << "the disabled game mode does not count";
    start(true, real_count);
    open_mode_menu();
    // ASSERT, not EXPECT, as the lines below use the menu through this pointer.
    ASSERT_NE(launcher()->game_mode_menu(), nullptr);
    EXPECT_TRUE(calls.empty()) << "the game is not started yet";
    EXPECT_EQ(entry_names(), (std::vector<std::string>{"Karvo", "Mod B", "Mod A"}));
    // The base game's thumbnail is keyed by game_id, the mods' by their own ids; C and D are not
    // listed and queue nothing.
    EXPECT_EQ(outstanding(), (std::set<std::string>{"?/game/karvo.test/thumb", "?/mods/A/thumb", "?/mods/B/thumb"}));
    EXPECT_EQ(focused(), launcher()->game_mode_menu()->options().at(0)) << "no latest mode: the base game";

    // Entry 2 is Mod A: 0 is the base game and 1 is Mod B. Choosing it must also release all three
    // thumbnails before the handler returns.
    raise(tavricui::get_launcher_context(), launcher()->game_mode_menu()->options().at(2), Event::click(0, 0));
    EXPECT_EQ(calls, (std::vector<std::string>{std::string("start_game ") + game_id + " 'A'", "hide_all_contexts"}));
    EXPECT_TRUE(outstanding().empty());
}

TEST_F(GameModeMenuTest, FocusesTheLatestModeOrTheBaseGameWhenItIsGone) {
    struct Case {
        const char* latest;
        size_t focused;
    };
    // B and A stand at 1 and 2 after the base game. An id the registry doesn't know and a disabled
    // mode both fall back to entry 0, whose mode id is empty.
    for (const Case c : {Case{"B", 1}, Case{"A", 2}, Case{"removed", 0}, Case{"C", 0}}) {
        SCOPED_TRACE(c.latest);
        registry->set_latest_game_mode(c.latest);
        start(true, real_count);
        open_mode_menu();
        EXPECT_EQ(focused(), launcher()->game_mode_menu()->options().at(c.focused));
        EXPECT_EQ(launcher()->game_mode_menu()->chosen_mode_id(), c.focused == 0 ? "" : c.latest);
    }
}

TEST_F(GameModeMenuTest, BackAndOpenAgainBuildTheSameListAndReleaseEveryImage) {
    start(true, real_count);
    open_mode_menu();
    // The event goes to the menu itself rather than to an entry, and closing it this way must
    // start nothing.
    raise(tavricui::get_launcher_context(), launcher()->game_mode_menu(),
          Event::menu_action(tavricui::MenuAction::Back));
    frame();
    frame();
    EXPECT_TRUE(outstanding().empty());
    EXPECT_EQ(focused(), tile(0)) << "back on the start tile";
    EXPECT_TRUE(calls.empty());

    open_mode_menu();
    EXPECT_EQ(entry_names(), (std::vector<std::string>{"Karvo", "Mod B", "Mod A"}));
    // Toggle has to close the menu and release its images just as Back did.
    raise(tavricui::get_launcher_context(), launcher()->game_mode_menu(),
          Event::menu_action(tavricui::MenuAction::Toggle));
    frame();
    EXPECT_TRUE(outstanding().empty());
    // Taken only after outstanding() has returned, since that locks the same mutex and std::mutex
    // can't be locked twice by one thread.
    std::lock_guard lock(images_mutex);
    // Three thumbnails for each of the two openings: the second one queues them anew.
    EXPECT_EQ(queued_images, 6);
}

} // namespace
