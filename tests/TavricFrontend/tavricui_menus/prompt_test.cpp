// The prompt: which actions run, how often, and whether the prompt is shown after each sequence
// of openings, presses and closes; its texts, buttons and first focus; the quit prompt; the input
// layer's window-close request while a game runs; and openings from a second thread while the UI
// thread presses (repeat it under ThreadSanitizer: TAVRIC_SANITIZE=thread).
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "markup/element.h"
#include "menu_test_support.h"
#include "tavric/game_start.h"
#include "tavricinput/event_handling.h"
#include "tavricinput/ui_services.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/program_config.h"
#include "tavricui_menus/prompt.h"
#include "watchdog.h"

namespace {

using tavricui::ButtonStyle;
using tavricui::PromptElements;

enum class Op { Choice, Notification, Info, Close, PressConfirm, PressCancel };

// What ran: per opening, the number of times its confirm and its cancel (or close) action ran.
struct Counts {
    std::vector<int> confirm;
    std::vector<int> cancel;
};

class PromptTest : public menu_test::MenuFixture {
protected:
    void SetUp() override {
        MenuFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        start_ui();
        prompt = tavricui::get_prompt_elements();
        ASSERT_FALSE(prompt.context.is_null());
    }

    bool shown() { return tavricui::is_context_shown(prompt.context); }
    void press(tavricui::Button* button) { raise(prompt.context, button, tavricui::Event::click(0.0f, 0.0f)); }

    // Runs the operations; each opening gets actions that count into `counts`.
    void run(const std::vector<Op>& ops, Counts& counts) {
        for (Op op : ops) {
            const size_t n = counts.confirm.size();
            auto confirm = [&counts, n] { ++counts.confirm[n]; };
            auto cancel = [&counts, n] { ++counts.cancel[n]; };
            switch (op) {
            case Op::Choice:
                counts.confirm.push_back(0), counts.cancel.push_back(0);
                tavricui::open_choice_prompt("Choice", "Pick", "Yes", "No", confirm, cancel, ButtonStyle::Success,
                                             ButtonStyle::Danger, false);
                break;
            case Op::Notification:
                counts.confirm.push_back(0), counts.cancel.push_back(0);
                tavricui::open_notification_prompt("Note", "Read", "OK", cancel, ButtonStyle::Primary);
                break;
            case Op::Info:
                counts.confirm.push_back(0), counts.cancel.push_back(0);
                tavricui::open_info_prompt("Info", "Wait");
                break;
            case Op::Close: tavricui::close_prompt(); break;
            case Op::PressConfirm: press(prompt.confirm_button); break;
            case Op::PressCancel: press(prompt.cancel_button); break;
            }
            frame();
        }
    }

    PromptElements prompt;
};

TEST_F(PromptTest, ActionsRunOnceAtMostAndOnlyWhereTheRulesSay) {
    struct Case {
        const char* name;
        std::vector<Op> ops;
        std::vector<int> confirm;
        std::vector<int> cancel;
        bool shown;
    };
    using enum Op;
    const Case cases[] = {
        {"confirm pressed", {Choice, PressConfirm}, {1}, {0}, false},
        {"cancel pressed", {Choice, PressCancel}, {0}, {1}, false},
        {"notification's button", {Notification, PressCancel}, {0}, {1}, false},
        {"choice over a shown notification", {Notification, Choice}, {0, 0}, {1, 0}, true},
        {"info over a shown choice", {Choice, Info}, {0, 0}, {1, 0}, true},
        {"choice over a shown info", {Info, Choice}, {0, 0}, {0, 0}, true},
        {"close runs the cancel action", {Choice, Close}, {0}, {1}, false},
        {"close twice runs it once", {Choice, Close, Close}, {0}, {1}, false},
        {"close of a hidden prompt", {Close}, {}, {}, false},
        {"close of an info prompt", {Info, Close}, {0}, {0}, false},
        // The cancel action a close or a confirm press leaves stored is dropped by the next opening.
        {"opening after a close", {Choice, Close, Choice}, {0, 0}, {1, 0}, true},
        {"opening after a confirm press", {Choice, PressConfirm, Notification}, {1, 0}, {0, 0}, true},
        {"a press after a replacement", {Notification, Choice, PressConfirm}, {0, 1}, {1, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Counts counts;
        run(c.ops, counts);
        EXPECT_EQ(counts.confirm, c.confirm);
        EXPECT_EQ(counts.cancel, c.cancel);
        EXPECT_EQ(shown(), c.shown);
        // Each case starts from a hidden prompt with no action stored.
        if (shown()) {
            tavricui::open_info_prompt("", "");
            tavricui::close_prompt();
        }
        frame();
    }
    EXPECT_TRUE(take_boxes().empty());
}

TEST_F(PromptTest, EachKindShowsItsButtonsFocusAndLiteralTexts) {
    struct Case {
        const char* name;
        void (*open)();
        bool row, confirm, cancel;
        bool focus_on_cancel;
    };
    const Case cases[] = {
        {"choice, confirm focused",
         [] {
             tavricui::open_choice_prompt("A <b> & B", "one\ntwo", "Go", "Stop", {}, {}, ButtonStyle::Success,
                                          ButtonStyle::Danger, false);
         },
         true, true, true, false},
        {"choice, cancel focused",
         [] {
             tavricui::open_choice_prompt("A <b> & B", "one\ntwo", "Go", "Stop", {}, {}, ButtonStyle::Warning,
                                          ButtonStyle::Tertiary, true);
         },
         true, true, true, true},
        {"notification",
         [] { tavricui::open_notification_prompt("A <b> & B", "one\ntwo", "Stop", {}, ButtonStyle::Primary); }, true,
         false, true, true},
        {"info", [] { tavricui::open_info_prompt("A <b> & B", "one\ntwo"); }, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        frame();
        EXPECT_TRUE(shown());
        EXPECT_EQ(text_of(prompt.header_label), "A <b> & B");
        EXPECT_EQ(text_of(prompt.content_label), "one\ntwo");
        EXPECT_EQ(prompt.button_row->get_display() != tavricui::Display::None, c.row);
        EXPECT_EQ(prompt.confirm_button->get_display() != tavricui::Display::None, c.confirm);
        EXPECT_EQ(prompt.cancel_button->get_display() != tavricui::Display::None, c.cancel);
        if (c.confirm) {
            EXPECT_EQ(text_of(prompt.confirm_button->label()), "Go");
        } else {
            EXPECT_EQ(prompt.confirm_button->get_nav_visibility(), 2); // cannot be focused
        }
        if (c.cancel) {
            EXPECT_EQ(text_of(prompt.cancel_button->label()), "Stop");
        }
        EXPECT_EQ(prompt.context.get_autofocus_element(),
                  c.focus_on_cancel ? static_cast<tavricui::Element*>(prompt.cancel_button) : prompt.confirm_button);
        tavricui::close_prompt();
        frame();
    }
}

// A long file name in a notice wraps inside the prompt's window, at its path separators, and the
// window hides what lies beneath it.
TEST_F(PromptTest, LongNamesWrapInsideTheWindowOverAnOpaqueBackground) {
    std::string path = "/home/player";
    for (int i = 0; i < 40; ++i) {
        path += "/folder" + std::to_string(i);
    }
    path += "/general.json";
    tavricui::open_notification_prompt("Settings not saved", "This file could not be written:\n" + path, "OK", {},
                                       ButtonStyle::Tertiary);
    frame();
    frame();
    ASSERT_TRUE(shown());
    std::lock_guard ui(tavricui::ui_mutex());
    const markup::Element* label = prompt.content_label->markup();
    const markup::Element* window = label->parent();
    const float right = window->absolute_offset().x + window->box().size.x;
    std::vector<std::string> lines; // the path's, its text node's fragments
    std::function<void(const markup::Element*)> visit = [&](const markup::Element* e) {
        for (const markup::TextFragment& fragment : e->text_fragments()) {
            if (fragment.text.rfind("This file", 0) != 0 && fragment.text.find("written:") == std::string::npos) {
                lines.push_back(fragment.text);
            }
            EXPECT_LE(e->absolute_offset().x + fragment.position.x + fragment.width, right + 0.5f) << fragment.text;
        }
        for (const auto& child : e->children()) {
            visit(child.get());
        }
    };
    visit(label);
    ASSERT_GE(lines.size(), 3u) << "the path is wider than the window: " << ::testing::PrintToString(lines);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].back(), '/') << lines[i];
    }
    EXPECT_EQ(window->computed().background_colour.alpha, 255);
}

TEST_F(PromptTest, TheConfirmActionRunsBeforeThePromptIsHidden) {
    bool shown_during_action = false;
    tavricui::open_choice_prompt(
        "", "", "Yes", "No", [&] { shown_during_action = shown(); }, {}, ButtonStyle::Success, ButtonStyle::Danger,
        false);
    press(prompt.confirm_button);
    EXPECT_TRUE(shown_during_action);
    EXPECT_FALSE(shown());
}

TEST_F(PromptTest, TheQuitPromptAsksWithCancelFocusedAndQuitEndsTheProgram) {
    tavricui::open_quit_game_prompt();
    frame();
    EXPECT_TRUE(shown());
    EXPECT_EQ(text_of(prompt.header_label), "Are you sure you want to quit?");
    EXPECT_EQ(text_of(prompt.content_label), "Any progress since your last save will be lost.");
    EXPECT_EQ(text_of(prompt.confirm_button->label()), "Quit");
    EXPECT_EQ(prompt.confirm_button->style(), ButtonStyle::Danger);
    EXPECT_EQ(prompt.cancel_button->style(), ButtonStyle::Tertiary);
    EXPECT_EQ(prompt.context.get_autofocus_element(), prompt.cancel_button);
    press(prompt.cancel_button);
    EXPECT_FALSE(shown());
    EXPECT_FALSE(tavric::exit_requested());

    tavricui::open_quit_game_prompt();
    press(prompt.confirm_button);
    EXPECT_TRUE(tavric::exit_requested());
}

// Where no error box can be shown (here: no display for the dialog), the error is told in the
// prompt while the UI is up.
TEST_F(PromptTest, AnErrorWithoutABoxIsShownInThePrompt) {
    tavricui::set_message_box_handler(nullptr);
    const auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    const std::optional<std::string> display = saved("DISPLAY");
    const std::optional<std::string> wayland = saved("WAYLAND_DISPLAY");
    const std::optional<std::string> path = saved("PATH");
    test_support::TempFolder empty_bin{"tavricui"};
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("PATH", empty_bin.path().c_str(), 1);
    tavricui::message_box("The stored ROM could not be written.");
    for (const auto& [name, value] : {std::pair{"DISPLAY", display}, {"WAYLAND_DISPLAY", wayland}, {"PATH", path}}) {
        if (value) {
            setenv(name, value->c_str(), 1);
        }
    }
    frame();
    ASSERT_TRUE(shown());
    EXPECT_EQ(text_of(prompt.content_label), "The stored ROM could not be written.");
    EXPECT_EQ(text_of(prompt.cancel_button->label()), "OK");
}

// The window's close button while a game runs asks first; without a game it quits at once.
TEST_F(PromptTest, ClosingTheWindowWhileAGameRunsOpensTheQuitPrompt) {
    tavricinput::UiServices services;
    services.open_quit_game_prompt = tavricui::open_quit_game_prompt;
    tavricinput::set_ui_services(services);
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_Event quit{};
    quit.type = SDL_QUIT;

    tavric::start_game("game", "");
    tavricinput::handle_sdl_event(close);
    tavricinput::handle_sdl_event(quit);
    frame();
    EXPECT_TRUE(shown());
    EXPECT_EQ(text_of(prompt.header_label), "Are you sure you want to quit?");
    EXPECT_FALSE(tavric::exit_requested());

    press(prompt.cancel_button);
    fresh_runtime();
    tavricinput::handle_sdl_event(close);
    tavricinput::handle_sdl_event(quit);
    EXPECT_FALSE(shown());
    EXPECT_TRUE(tavric::exit_requested());
    tavricinput::set_ui_services({});
}

SDL_Event key_pressed(SDL_Keycode key) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    return event;
}

// The close that raises the quit prompt puts the UI in mouse mode. For a keyboard player the focus
// stays where the prompt opened it, on the safe choice: the first Return answers "Cancel", and so
// does Right then Return, also when the pointer last rested on "Quit" at an earlier showing.
TEST_F(PromptTest, AfterTheWindowsCloseTheKeyboardAnswersCancel) {
    tavricinput::UiServices services;
    services.open_quit_game_prompt = tavricui::open_quit_game_prompt;
    services.show_cursor_and_refocus = tavricui::show_cursor_and_refocus;
    tavricinput::set_ui_services(services);
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    tavric::start_game("game", "");
    for (const bool right_first : {false, true}) {
        for (const bool hovered_quit_before : {false, true}) {
            SCOPED_TRACE(right_first ? "Right, then Return" : "Return alone");
            SCOPED_TRACE(hovered_quit_before ? "Quit hovered at an earlier showing" : "first showing");
            if (hovered_quit_before) {
                tavricui::open_quit_game_prompt();
                frame();
                in_context(prompt.context,
                           [&] { prompt.context.get_root_element()->remember_hover(prompt.confirm_button); });
                press(prompt.cancel_button);
                frame();
            }
            // Keyboard play, then the close.
            tavricui::queue_event(key_pressed(SDLK_a));
            frame();
            tavricinput::handle_sdl_event(close);
            tavricinput::handle_sdl_event(quit);
            frame();
            ASSERT_TRUE(shown());
            if (right_first) {
                tavricui::queue_event(key_pressed(SDLK_RIGHT));
                frame();
            }
            tavricui::Element* focused = nullptr;
            in_context(prompt.context, [&] { focused = prompt.context.get_focused_element(); });
            EXPECT_EQ(focused, prompt.cancel_button);
            tavricui::queue_event(key_pressed(SDLK_RETURN));
            frame();
            EXPECT_FALSE(shown());
            EXPECT_FALSE(tavric::exit_requested());
        }
    }
    tavricinput::set_ui_services({});
}

// The keys a player gave in the game just before closing the window reach the UI's queue before
// the close, but a slow frame hands them out only after the close opened the quit prompt: they
// were meant for the game and never answer it (Left then Return would have pressed "Quit"). The
// same for the Return that was meant for a notice the quit prompt took the place of. A key given
// after the prompt opened answers it.
TEST_F(PromptTest, KeysGivenBeforeTheWindowsCloseNeverAnswerTheQuitPrompt) {
    tavricinput::UiServices services;
    services.queue_event = tavricui::queue_event;
    services.open_quit_game_prompt = tavricui::open_quit_game_prompt;
    services.show_cursor_and_refocus = tavricui::show_cursor_and_refocus;
    tavricinput::set_ui_services(services);
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    const std::string asks = "Are you sure you want to quit?";
    struct Case {
        const char* name;
        bool notice_shown;
        std::vector<SDL_Keycode> keys;
    };
    const Case cases[] = {
        {"Return", false, {SDLK_RETURN}},
        {"Left, Return", false, {SDLK_LEFT, SDLK_RETURN}},
        {"Right, Return", false, {SDLK_RIGHT, SDLK_RETURN}},
        {"Escape", false, {SDLK_ESCAPE}},
        {"Return for a notice", true, {SDLK_RETURN}},
    };
    tavric::start_game("game", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.notice_shown) {
            tavricui::open_notification_prompt("Note", "Read", "OK", {}, ButtonStyle::Primary);
            frame();
            ASSERT_TRUE(shown());
        }
        // Through the main thread's pump, with no frame until after the close.
        for (const SDL_Keycode key : c.keys) {
            tavricinput::handle_sdl_event(key_pressed(key));
        }
        tavricinput::handle_sdl_event(close);
        tavricinput::handle_sdl_event(quit);
        frame();
        frame();
        EXPECT_TRUE(shown()) << "a key given before the close answered the quit prompt";
        EXPECT_EQ(text_of(prompt.header_label), asks);
        EXPECT_FALSE(tavric::exit_requested());

        tavricui::queue_event(key_pressed(SDLK_RETURN));
        frame();
        EXPECT_FALSE(shown()) << "a key given after the prompt opened did not answer it";
        EXPECT_FALSE(tavric::exit_requested()) << "Return answered \"Quit\"";
        if (shown() || tavric::exit_requested()) {
            // Each case from a hidden prompt in a running game.
            tavricui::close_prompt();
            fresh_runtime();
            tavric::start_game("game", "");
        }
    }
    tavricinput::set_ui_services({});
}

TEST_F(PromptTest, OpeningsFromAnotherThreadMeetPressesOnTheUiThread) {
    constexpr int openings = 300;
    // Per opening: how often each of its two actions ran.
    std::vector<std::atomic<int>> confirms(openings);
    std::vector<std::atomic<int>> cancels(openings);
    std::atomic<bool> opened_all{false};
    const test_support::Watchdog watchdog("the prompt test", std::chrono::seconds(120));

    std::thread opener([&] {
        for (int i = 0; i < openings; ++i) {
            if (i % 3 == 2) {
                tavricui::open_notification_prompt(
                    "Note", std::to_string(i), "OK", [&cancels, i] { ++cancels[i]; }, ButtonStyle::Primary);
            } else {
                tavricui::open_choice_prompt(
                    "Choice", std::to_string(i), "Yes", "No", [&confirms, i] { ++confirms[i]; },
                    [&cancels, i] { ++cancels[i]; }, ButtonStyle::Success, ButtonStyle::Danger, i % 2 == 0);
            }
            if (i % 50 == 25) {
                tavricui::close_prompt();
            }
            std::this_thread::yield();
        }
        opened_all.store(true);
    });
    // The last opening stays shown until a press here, so at least one press meets an opening.
    int presses = 0;
    while (!opened_all.load() || shown()) {
        frame();
        // The UI lock keeps the opener out between the look and the press, as within a frame.
        std::lock_guard ui(tavricui::ui_mutex());
        if (shown()) {
            press(presses % 2 == 0 ? prompt.confirm_button : prompt.cancel_button);
            ++presses;
        }
    }
    opener.join();

    int ran = 0;
    for (int i = 0; i < openings; ++i) {
        EXPECT_LE(confirms[i] + cancels[i], 1) << "opening " << i;
        if (i % 3 == 2) {
            EXPECT_EQ(confirms[i], 0) << "a notification has no confirm action";
        }
        ran += confirms[i] + cancels[i];
    }
    EXPECT_GT(presses, 0);
    // Every press runs one action, but a confirm press on a notification, which has none.
    EXPECT_GE(ran, presses - openings / 3);
    EXPECT_TRUE(take_boxes().empty());
}

} // namespace
