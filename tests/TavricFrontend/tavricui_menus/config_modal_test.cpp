// The configuration modal with the program's tabs in a temporary config folder: the texts of
// every misuse, what leaving each tab writes, the apply-or-discard prompt of pending graphics
// changes, the quit icon before and after a game starts, numbers from "general.json" held to their
// range, and settings files that cannot be written, whose notice never hides another prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <nlohmann/json.hpp>

#include "log_capture.h"
#include "menu_test_support.h"
#include "platform/log.h"
#include "tavric/game_start.h"
#include "tavricinput/event_handling.h"
#include "tavricinput/ui_services.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui_menus/config_options_menu.h"
#include "tavricui_menus/config_tabs.h"
#include "tavricui_menus/prompt.h"

namespace {

namespace config = tavricui::config;
using tavric::config::ConfigValue;

// The text of the std::runtime_error `work` throws; "" when it throws none.
std::string error_of(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

class ConfigModalTest : public menu_test::MenuFixture {
protected:
    void start() {
        register_program_tabs();
        start_ui();
        modal = config::get_modal();
        prompt = tavricui::get_prompt_elements();
    }
    void open_on(const std::string& id) {
        config::set_tab(id);
        config::open();
        frame();
    }
    tavricui::ContextId modal_context() { return modal->context(); }
    std::string current_tab_id() { return config::get_tabs().at(static_cast<size_t>(modal->current_tab())).id; }
    tavricui::ConfigPageOptionsMenu* page() {
        const auto& children = modal->body()->child_elements();
        return children.empty() ? nullptr : dynamic_cast<tavricui::ConfigPageOptionsMenu*>(children.front());
    }
    void press(tavricui::ContextId context, tavricui::Element* button) {
        raise(context, button, tavricui::Event::click(0.0f, 0.0f));
    }
    tavricui::Element* header_icon(size_t index) { return modal->header()->get_right()->child_elements().at(index); }
    bool prompt_shown() { return tavricui::is_context_shown(prompt.context); }
    // A pending graphics change, as the page's Aspect Ratio row makes it.
    void change_aspect_ratio() {
        auto* aspect = dynamic_cast<tavricui::ConfigOptionEnum*>(page()->rows().at(3));
        ASSERT_NE(aspect, nullptr);
        ASSERT_EQ(aspect->option_id(), "ar_option");
        press(modal_context(), aspect->radio()->options().at(0));
        ASSERT_TRUE(config::get_config("graphics").is_dirty());
    }

    tavricui::TabbedModal* modal = nullptr;
    tavricui::PromptElements prompt;
};

TEST_F(ConfigModalTest, EveryMisuseHasItsText) {
    config::create_general_tab({true, true, true}, "General");
    config::create_controls_tab("Controls");
    const std::string not_built = "Config modal has not been initialized.";
    struct Case {
        const char* name;
        std::function<void()> work;
        std::string text;
    };
    const Case before_finalize[] = {
        {"get_modal_context", [] { config::get_modal_context(); }, not_built},
        {"open", [] { config::open(); }, not_built},
        {"get_modal", [] { config::get_modal(); }, not_built},
        {"set_tab", [] { config::set_tab("sound"); }, "No tab with ID 'sound' has been added to the config modal."},
        {"init_modal", [] { config::init_modal(); },
         "Configurations have not been loaded. Call tavricui::config::finalize() first."},
        {"get_config of the controls tab", [] { config::get_config("controls"); },
         "Could not find config with ID 'controls'."},
        {"get_main_volume", [] { config::get_main_volume(); },
         "sound config has not been created yet. Call create_sound_tab() first."},
        {"toggle_fullscreen", [] { config::toggle_fullscreen(); },
         "Graphics config has not been created yet. Call create_graphics_tab() first."},
    };
    for (const Case& c : before_finalize) {
        EXPECT_EQ(error_of(c.work), c.text) << c.name;
    }
    finalize_tabs();
    start_ui();
    const Case after[] = {
        {"finalize again", [] { config::finalize(); }, "Configurations have already been loaded."},
        {"init_modal again", [] { config::init_modal(); }, "Config modal has already been initialized."},
        {"get_config of the mods tab", [] { config::get_config("mods"); }, "Could not find config with ID 'mods'."},
        {"set_tab of an unknown id", [] { config::set_tab("nothing"); }, ""},
    };
    for (const Case& c : after) {
        EXPECT_EQ(error_of(c.work), c.text) << c.name;
    }
    EXPECT_EQ(config::get_modal()->tab_set()->active_tab(), 0);
}

TEST_F(ConfigModalTest, LeavingATabWritesWhatItOwns) {
    start();
    struct Case {
        const char* from;
        const char* file;
        bool written;
    };
    // Visited in this order, each left for the next.
    const Case cases[] = {
        {"general", "general.json", true},    {"controls", "controls.json", true},
        {"graphics", "graphics.json", false}, // nothing pending: nothing to write
        {"sound", "sound.json", true},        {"mods", "general.json", false},
    };
    const char* next[] = {"controls", "graphics", "sound", "mods", "general"};
    open_on("general");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ASSERT_EQ(current_tab_id(), c.from);
        std::filesystem::remove(config_file(c.file));
        config::set_tab(next[i]);
        frame();
        EXPECT_EQ(std::filesystem::exists(config_file(c.file)), c.written) << "leaving " << c.from;
    }
    EXPECT_FALSE(prompt_shown());

    // Closing the modal on a tab counts as leaving it.
    std::filesystem::remove(config_file("general.json"));
    press(modal_context(), header_icon(1));
    EXPECT_FALSE(tavricui::is_context_shown(modal_context()));
    EXPECT_TRUE(std::filesystem::exists(config_file("general.json")));
}

TEST_F(ConfigModalTest, PendingGraphicsChangesAskToApplyOrDiscard) {
    start();
    tavric::config::Config& graphics = config::get_config("graphics");
    open_on("graphics");
    ASSERT_NE(page(), nullptr);
    std::filesystem::remove(config_file("graphics.json"));

    // Leaving the tab: refused, the prompt asks; Discard restores the values and stays.
    change_aspect_ratio();
    config::set_tab("sound");
    frame();
    EXPECT_EQ(current_tab_id(), "graphics");
    EXPECT_EQ(modal->tab_set()->active_tab(), 2);
    ASSERT_TRUE(prompt_shown());
    EXPECT_EQ(text_of(prompt.header_label), "Graphics options have unapplied changes.");
    EXPECT_EQ(text_of(prompt.content_label), "Would you like to apply or discard the changes?");
    EXPECT_EQ(text_of(prompt.confirm_button->label()), "Apply");
    EXPECT_EQ(text_of(prompt.cancel_button->label()), "Discard");
    EXPECT_EQ(prompt.context.get_autofocus_element(), prompt.cancel_button);
    press(prompt.context, prompt.cancel_button);
    frame();
    EXPECT_FALSE(graphics.is_dirty());
    EXPECT_EQ(graphics.get_temp_option_value("ar_option"), ConfigValue(1u));
    EXPECT_TRUE(tavricui::is_context_shown(modal_context()));
    EXPECT_EQ(current_tab_id(), "graphics");
    EXPECT_FALSE(std::filesystem::exists(config_file("graphics.json")));

    // Closing the modal: refused, the prompt asks; Apply writes the values and closes it.
    change_aspect_ratio();
    press(modal_context(), header_icon(1));
    EXPECT_TRUE(tavricui::is_context_shown(modal_context()));
    ASSERT_TRUE(prompt_shown());
    press(prompt.context, prompt.confirm_button);
    frame();
    EXPECT_FALSE(tavricui::is_context_shown(modal_context()));
    EXPECT_FALSE(prompt_shown());
    EXPECT_EQ(graphics.get_option_value("ar_option"), ConfigValue(0u));
    ASSERT_TRUE(std::filesystem::exists(config_file("graphics.json")));
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(config_file("graphics.json")))["ar_option"], "Original");
    EXPECT_TRUE(take_boxes().empty());
}

SDL_Event pointer_event(uint32_t type, int x, int y) {
    SDL_Event event{};
    event.type = type;
    if (type == SDL_MOUSEMOTION) {
        event.motion.x = x;
        event.motion.y = y;
    } else {
        event.button.button = SDL_BUTTON_LEFT;
        event.button.x = x;
        event.button.y = y;
    }
    return event;
}

// The player clicks the Sound tab with the mouse while graphics changes are pending: the prompt
// that asks has the safe choice, Discard, focused as with the keyboard, so Return cannot apply.
TEST_F(ConfigModalTest, APromptRaisedByAClickFocusesItsSafeChoice) {
    start();
    open_on("graphics");
    change_aspect_ratio();
    frame();
    // Mouse mode: the pointer moves in from afar.
    tavricui::queue_event(pointer_event(SDL_MOUSEMOTION, 1000, 600));
    tavricui::queue_event(pointer_event(SDL_MOUSEMOTION, 10, 10));
    frame();
    tavricui::Element* sound = modal->tab_set()->tabs().at(3);
    int x = 0;
    int y = 0;
    {
        std::lock_guard lock(tavricui::ui_mutex());
        x = static_cast<int>(sound->get_absolute_left() + sound->get_client_width() / 2.0f);
        y = static_cast<int>(sound->get_absolute_top() + sound->get_client_height() / 2.0f);
    }
    for (uint32_t type : {uint32_t(SDL_MOUSEMOTION), uint32_t(SDL_MOUSEBUTTONDOWN), uint32_t(SDL_MOUSEBUTTONUP)}) {
        tavricui::queue_event(pointer_event(type, x, y));
    }
    frame();
    frame();
    ASSERT_TRUE(prompt_shown()) << "the click did not reach the tab";
    EXPECT_TRUE(tavricui::is_cursor_visible()) << "still in mouse mode";
    tavricui::Element* focused = nullptr;
    in_context(prompt.context, [&] { focused = prompt.context.get_focused_element(); });
    EXPECT_EQ(focused, prompt.cancel_button);
    EXPECT_EQ(current_tab_id(), "graphics");
}

// Quitting from the modal leaves the shown tab first, as a tab switch does: its file is written,
// and pending graphics changes keep the program running behind their prompt.
TEST_F(ConfigModalTest, TheQuitIconLeavesTheShownTabFirst) {
    start();
    open_on("general");
    std::filesystem::remove(config_file("general.json"));
    press(modal_context(), header_icon(0));
    EXPECT_TRUE(std::filesystem::exists(config_file("general.json")));
    EXPECT_TRUE(tavric::exit_requested());

    fresh_runtime();
    config::set_tab("graphics");
    frame();
    change_aspect_ratio();
    press(modal_context(), header_icon(0));
    frame();
    EXPECT_FALSE(tavric::exit_requested());
    ASSERT_TRUE(prompt_shown());
    EXPECT_EQ(text_of(prompt.header_label), "Graphics options have unapplied changes.");
    press(prompt.context, prompt.confirm_button);
    frame();
    EXPECT_EQ(current_tab_id(), "graphics");
    EXPECT_FALSE(tavric::exit_requested()) << "the player quits again once the changes are settled";
    press(modal_context(), header_icon(0));
    EXPECT_TRUE(tavric::exit_requested());
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(config_file("graphics.json")))["ar_option"], "Original");
}

TEST_F(ConfigModalTest, TheQuitIconQuitsAtOnceBeforeAStartAndAsksAfter) {
    start();
    open_on("general");
    tavric::start_game("game", "");
    press(modal_context(), header_icon(0));
    frame();
    EXPECT_TRUE(prompt_shown());
    EXPECT_EQ(text_of(prompt.header_label), "Are you sure you want to quit?");
    EXPECT_FALSE(tavric::exit_requested());
    press(prompt.context, prompt.cancel_button);

    fresh_runtime();
    press(modal_context(), header_icon(0));
    EXPECT_TRUE(tavric::exit_requested());
    EXPECT_FALSE(prompt_shown());
}

} // namespace

namespace {

// The warnings of numbers held to their range, by the option each names.
std::vector<std::string> held_options(const test_support::LogCapture& log) {
    std::vector<std::string> named;
    for (const std::string& line : log.texts()) {
        if (line.find("outside its range") == std::string::npos) {
            continue;
        }
        const size_t open = line.find('"');
        const size_t close = line.find('"', open + 1);
        named.push_back(line.substr(open + 1, close - open - 1));
    }
    std::sort(named.begin(), named.end());
    return named;
}

} // namespace

// A hand-edited or damaged "general.json" cannot give the input layer a deadzone past 100 % (every
// stick would read zero) or a rumble strength below 0: a number is held to its option's range when
// read, with one warning naming the option; a value of another type gives the default as before.
TEST_F(ConfigModalTest, GeneralNumbersFromTheFileAreHeldToTheirRange) {
    struct Case {
        const char* stored;
        double deadzone, rumble, mouse;
        std::vector<std::string> held; // sorted
    };
    const Case cases[] = {
        {R"({"joystick_deadzone": 1e308, "rumble_strength": -5, "mouse_sensitivity": 1e19})",
         100,
         0,
         100,
         {"joystick_deadzone", "mouse_sensitivity", "rumble_strength"}},
        {R"({"joystick_deadzone": 100.5, "rumble_strength": -0.25, "mouse_sensitivity": 18446744073709551615})",
         100,
         0,
         100,
         {"joystick_deadzone", "mouse_sensitivity", "rumble_strength"}},
        {R"({"joystick_deadzone": -1e308, "rumble_strength": 2147483648, "mouse_sensitivity": -9223372036854775808})",
         0,
         100,
         0,
         {"joystick_deadzone", "mouse_sensitivity", "rumble_strength"}},
        {R"({"joystick_deadzone": 0, "rumble_strength": 100, "mouse_sensitivity": 42.5})", 0, 100, 42.5, {}},
        {R"({"joystick_deadzone": "50", "rumble_strength": true, "mouse_sensitivity": null})", 5, 25, 0, {}},
        {R"({"joystick_deadzone": [150], "rumble_strength": {"value": -5}, "mouse_sensitivity": "1e19"})",
         5,
         25,
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        fresh_menus();
        std::ofstream(config_file("general.json")) << c.stored;
        config::create_general_tab({true, true, true}, "General");
        test_support::LogCapture log("options");
        finalize_tabs();
        EXPECT_EQ(config::get_joystick_deadzone(), c.deadzone);
        EXPECT_EQ(config::get_rumble_strength(), c.rumble);
        EXPECT_EQ(config::get_mouse_sensitivity(), c.mouse);
        EXPECT_EQ(held_options(log), c.held) << log.text();
    }
}

// A settings file whose place is taken by a folder cannot be written: each failed write is logged
// with the file's path, and the player is told in a notification prompt naming the file, at the
// UI's next frame (also for the write at start-up, once the UI is up).
TEST_F(ConfigModalTest, ASettingsFileThatCannotBeWrittenIsLoggedAndNamed) {
    std::filesystem::create_directories(config_file("general.json"));
    std::filesystem::create_directories(config_file("controls.json"));
    test_support::LogCapture log;
    const auto logged_error_naming = [&](const std::string& file) {
        const std::vector<test_support::LoggedLine> lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [&](const test_support::LoggedLine& line) {
            return line.level == platform::LogLevel::Error &&
                   line.text.find(config_file(file).string()) != std::string::npos;
        });
    };
    start();
    EXPECT_EQ(logged_error_naming("general.json"), 1) << log.text();
    ASSERT_TRUE(prompt_shown()) << "the write at start-up";
    EXPECT_NE(text_of(prompt.content_label).find(config_file("general.json").string()), std::string::npos)
        << text_of(prompt.content_label);
    press(prompt.context, prompt.cancel_button);
    frame();
    ASSERT_FALSE(prompt_shown());

    struct Step {
        const char* leave;
        const char* to;
        const char* file;
    };
    const Step steps[] = {{"general", "controls", "general.json"}, {"controls", "sound", "controls.json"}};
    open_on("general");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.leave);
        ASSERT_EQ(current_tab_id(), step.leave);
        const auto before = logged_error_naming(step.file);
        config::set_tab(step.to);
        frame();
        frame();
        EXPECT_EQ(logged_error_naming(step.file), before + 1) << log.text();
        ASSERT_TRUE(prompt_shown());
        EXPECT_EQ(text_of(prompt.header_label), "Settings not saved");
        EXPECT_NE(text_of(prompt.content_label).find(config_file(step.file).string()), std::string::npos)
            << text_of(prompt.content_label);
        EXPECT_EQ(text_of(prompt.cancel_button->label()), "OK");
        press(prompt.context, prompt.cancel_button);
        frame();
        EXPECT_FALSE(prompt_shown());
    }
    EXPECT_TRUE(take_boxes().empty());
}

// Every way out of a game leaves the shown tab first, whose file cannot be written here: the
// notice of it waits while the quit prompt is shown, so each of three closes in a row asks, the
// notice follows "Cancel", and "Quit" ends the program. The same for the quit icon.
TEST_F(ConfigModalTest, AFailedSaveNeverTakesThePlaceOfTheQuitPrompt) {
    std::filesystem::create_directories(config_file("general.json"));
    start();
    ASSERT_TRUE(prompt_shown()) << "the write at start-up";
    press(prompt.context, prompt.cancel_button);
    frame();
    ASSERT_FALSE(prompt_shown());
    tavricinput::UiServices services;
    services.close_window = config::quit_or_ask;
    tavricinput::set_ui_services(services);
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    const std::pair<const char*, std::function<void()>> ways_out[] = {
        {"the window's close button",
         [&] {
             tavricinput::handle_sdl_event(close);
             tavricinput::handle_sdl_event(quit);
         }},
        {"the quit icon", [&] { press(modal_context(), header_icon(0)); }},
    };
    for (const auto& [name, leave] : ways_out) {
        SCOPED_TRACE(name);
        fresh_runtime();
        tavric::start_game("game", "");
        open_on("general");
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            leave();
            frame();
            frame();
            ASSERT_TRUE(prompt_shown());
            EXPECT_EQ(text_of(prompt.header_label), "Are you sure you want to quit?");
            press(prompt.context, prompt.cancel_button);
            frame();
            ASSERT_TRUE(prompt_shown()) << "the notice after the answer";
            EXPECT_EQ(text_of(prompt.header_label), "Settings not saved");
            EXPECT_NE(text_of(prompt.content_label).find(config_file("general.json").string()), std::string::npos);
            press(prompt.context, prompt.cancel_button);
            frame();
            EXPECT_FALSE(prompt_shown());
            EXPECT_FALSE(tavric::exit_requested());
        }
        leave();
        frame();
        ASSERT_TRUE(prompt_shown());
        ASSERT_EQ(text_of(prompt.header_label), "Are you sure you want to quit?");
        press(prompt.context, prompt.confirm_button);
        EXPECT_TRUE(tavric::exit_requested());
        frame();
        // What the notice would have said is told at the next frame nobody will see; answered here
        // so the next way out starts clean.
        if (prompt_shown()) {
            press(prompt.context, prompt.cancel_button);
            frame();
        }
    }
    tavricinput::set_ui_services({});
}

// The game started by --boot hides every screen on the launcher's first frame, the notice of the
// start-up's failed write among them: it comes back at the next frame, over the game, until the
// player answers it.
TEST_F(ConfigModalTest, ANoticeHiddenUnansweredComesBack) {
    std::filesystem::create_directories(config_file("general.json"));
    start();
    ASSERT_TRUE(prompt_shown()) << "the write at start-up";
    tavric::start_game("game", "");
    tavricui::hide_all_contexts();
    ASSERT_FALSE(prompt_shown());
    frame();
    ASSERT_TRUE(prompt_shown());
    EXPECT_EQ(text_of(prompt.header_label), "Settings not saved");
    EXPECT_NE(text_of(prompt.content_label).find(config_file("general.json").string()), std::string::npos);
    press(prompt.context, prompt.cancel_button);
    frame();
    ASSERT_FALSE(prompt_shown());
    // Answered: hiding every screen again brings nothing back.
    tavricui::hide_all_contexts();
    frame();
    EXPECT_FALSE(prompt_shown());
}
