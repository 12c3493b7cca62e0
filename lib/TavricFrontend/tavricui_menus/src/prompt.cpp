// The prompt. Its state lives for the whole process beside the UI's (made on first use and never
// destroyed, since the program ends with a quick exit). See prompt.h for the locks.
#include "tavricui_menus/prompt.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "menus_state.h"
#include "platform/log.h"
#include "tavric/game_start.h"
#include "tavricui/core/document.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/elements/basic.h"

namespace tavricui {

namespace {

PromptState& prompt_state() { return menus_context().prompt; }

// Set while this thread holds the prompt mutex around element or action code, which may end in
// the error box: the box must not open the prompt then.
thread_local bool inside_prompt = false;

class InsidePrompt {
public:
    InsidePrompt() : was_(std::exchange(inside_prompt, true)) {}
    ~InsidePrompt() { inside_prompt = was_; }
    InsidePrompt(const InsidePrompt&) = delete;
    InsidePrompt& operator=(const InsidePrompt&) = delete;

private:
    bool was_;
};

// The UI lock for an operation any thread may call: the caller's open context is closed before
// the lock is taken and reopened after it is released.
class UiScope {
public:
    UiScope() : reopen_(try_close_current_context()), lock_(ui_mutex()) {}
    ~UiScope() {
        lock_.unlock();
        if (!reopen_.is_null()) {
            reopen_.open();
        }
    }
    UiScope(const UiScope&) = delete;
    UiScope& operator=(const UiScope&) = delete;

private:
    ContextId reopen_;
    std::unique_lock<std::recursive_mutex> lock_;
};

enum class PromptKind { Choice, Notification, Info };

struct PromptContents {
    PromptKind kind = PromptKind::Info;
    const std::string& header;
    const std::string& content;
    std::string confirm_text;
    std::string cancel_text;
    std::function<void()> confirm_action;
    std::function<void()> cancel_action;
    ButtonStyle confirm_style = ButtonStyle::Success;
    ButtonStyle cancel_style = ButtonStyle::Danger;
    bool focus_cancel = false;
};

// False when no prompt exists.
bool open_prompt(PromptContents contents) {
    UiScope ui;
    PromptState& state = prompt_state();
    // The context is fixed from init_prompt on; it is opened before the mutex is taken, as a press
    // holds it open while it takes the mutex.
    ContextId context = get_prompt_elements().context;
    if (context.is_null()) {
        platform::log_warning("ui", "[WARN] No prompt exists to show \"{}\"", contents.header);
        return false;
    }
    context.open();
    std::unique_lock lock(state.mutex);
    InsidePrompt inside;
    const PromptElements& e = state.elements;
    std::function<void()> previous_cancel = std::exchange(state.cancel_action, nullptr);
    e.header_label->set_text(contents.header);
    e.content_label->set_text(contents.content);
    const bool has_buttons = contents.kind != PromptKind::Info;
    e.button_row->set_display(has_buttons ? Display::Flex : Display::None);
    if (contents.kind == PromptKind::Choice) {
        e.confirm_button->set_display(Display::Flex);
        e.confirm_button->set_text(contents.confirm_text);
        e.confirm_button->set_style(contents.confirm_style);
    } else {
        e.confirm_button->set_display(Display::None);
    }
    if (has_buttons) {
        e.cancel_button->set_display(Display::Flex);
        e.cancel_button->set_text(contents.cancel_text);
        e.cancel_button->set_style(contents.cancel_style);
    } else {
        e.cancel_button->set_display(Display::None);
    }
    state.confirm_action = std::move(contents.confirm_action);
    state.cancel_action = std::move(contents.cancel_action);
    context.close();

    const bool focus_cancel =
        contents.kind == PromptKind::Notification || (contents.kind == PromptKind::Choice && contents.focus_cancel);
    context.set_autofocus_element(focus_cancel ? static_cast<Element*>(e.cancel_button) : e.confirm_button);

    const bool shown = is_context_shown(context);
    if (shown && previous_cancel) {
        previous_cancel();
    }
    lock.unlock();
    // Showing focuses the prompt's first button, whose event opens the prompt's context: not under
    // the mutex. The UI lock, still held, keeps every other thread out until it is shown.
    if (!shown) {
        show_context(context);
    } else {
        // A new question: what the player gave for the one it replaces does not answer it.
        restart_context_input(context);
    }
    return true;
}

// A button press, on the UI thread inside the press's event: the action is taken out of its slot
// under the mutex and run without it, before the prompt is hidden.
void press(std::function<void()> PromptState::*slot) {
    PromptState& state = prompt_state();
    std::function<void()> action;
    ContextId context;
    {
        std::lock_guard lock(state.mutex);
        action = std::exchange(state.*slot, nullptr);
        context = state.elements.context;
    }
    if (action) {
        action();
    }
    hide_context(context);
}

Element* plain_div(ContextId context, Element* parent) {
    return context.create_element<Element>(parent, 0u, "div", false);
}

} // namespace

void init_prompt() {
    UiScope ui;
    ContextId context = create_context();
    PromptState& state = prompt_state();
    context.open();
    std::unique_lock lock(state.mutex);
    InsidePrompt inside;
    Document* root = context.get_root_element();

    Element* backdrop = plain_div(context, root);
    backdrop->set_display(Display::Flex);
    backdrop->set_flex_direction(FlexDirection::Column);
    backdrop->set_background_color(theme::color::Transparent);

    Element* overlay = plain_div(context, backdrop);
    overlay->set_background_color(theme::color::BGOverlay);
    overlay->set_position(Position::Absolute);
    overlay->set_inset(0.0f, Unit::Dp);

    Element* centre = plain_div(context, backdrop);
    centre->set_display(Display::Flex);
    centre->set_position(Position::Absolute);
    centre->set_inset(0.0f, Unit::Dp);
    centre->set_align_items(AlignItems::Center);
    centre->set_justify_content(JustifyContent::Center);

    Element* window = plain_div(context, centre);
    window->set_display(Display::Flex);
    window->set_position(Position::Relative);
    window->set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    window->set_flex_direction(FlexDirection::Column);
    window->set_width(100.0f, Unit::Percent);
    window->set_max_width(700.0f, Unit::Dp);
    window->set_height_auto();
    window->set_margin_auto();
    window->set_border_width(theme::border::width, Unit::Dp);
    window->set_border_radius(16.0f, Unit::Dp);
    window->set_border_color(theme::color::WhiteA20);
    // Opaque, in the overlay's own colour: what lies beneath (the launcher's tiles) never shows
    // through the texts.
    window->set_background_color(theme::color::Background1);
    // A long file name wraps inside the window, at its path separators where it can.
    window->set_overflow_wrap(OverflowWrap::BreakWord);

    PromptElements& e = state.elements;
    e.context = context;
    e.header_label = context.create_element<Label>(window, "", LabelStyle::Header);
    e.header_label->set_margin(24.0f, Unit::Dp);
    e.content_label = context.create_element<Label>(window, "", LabelStyle::Normal);
    e.content_label->set_margin(24.0f, Unit::Dp);
    e.content_label->set_margin_top(0.0f, Unit::Dp);

    e.button_row = plain_div(context, window);
    e.button_row->set_display(Display::Flex);
    e.button_row->set_flex_direction(FlexDirection::Row);
    e.button_row->set_as_navigation_container(NavigationType::Horizontal);
    e.button_row->set_justify_content(JustifyContent::SpaceBetween);
    e.button_row->set_align_items(AlignItems::Center);
    e.button_row->set_padding(24.0f, Unit::Dp);
    e.button_row->set_border_top_width(theme::border::width, Unit::Dp);
    e.button_row->set_border_top_color(theme::color::BorderSoft);

    e.confirm_button = context.create_element<Button>(e.button_row, "", ButtonStyle::Success, 72);
    e.confirm_button->set_min_width(185.0f, Unit::Dp);
    e.confirm_button->add_pressed_callback([] { press(&PromptState::confirm_action); });
    e.cancel_button = context.create_element<Button>(e.button_row, "", ButtonStyle::Danger, 72);
    e.cancel_button->set_min_width(185.0f, Unit::Dp);
    e.cancel_button->add_pressed_callback([] { press(&PromptState::cancel_action); });

    state.confirm_action = nullptr;
    state.cancel_action = nullptr;
    lock.unlock();
    context.close();
}

void open_choice_prompt(const std::string& header, const std::string& content, const std::string& confirm_text,
                        const std::string& cancel_text, std::function<void()> confirm_action,
                        std::function<void()> cancel_action, ButtonStyle confirm_style, ButtonStyle cancel_style,
                        bool focus_cancel) {
    open_prompt({PromptKind::Choice, header, content, confirm_text, cancel_text, std::move(confirm_action),
                 std::move(cancel_action), confirm_style, cancel_style, focus_cancel});
}

void open_notification_prompt(const std::string& header, const std::string& content, const std::string& button_text,
                              std::function<void()> close_action, ButtonStyle button_style) {
    open_prompt({PromptKind::Notification, header, content, "", button_text, nullptr, std::move(close_action),
                 ButtonStyle::Success, button_style, true});
}

void open_info_prompt(const std::string& header, const std::string& content) {
    open_prompt({PromptKind::Info, header, content, "", "", nullptr, nullptr, ButtonStyle::Success, ButtonStyle::Danger,
                 false});
}

void close_prompt() {
    UiScope ui;
    PromptState& state = prompt_state();
    ContextId context;
    {
        std::lock_guard lock(state.mutex);
        InsidePrompt inside;
        context = state.elements.context;
        if (context.is_null() || !is_context_shown(context)) {
            return;
        }
        if (state.cancel_action) {
            state.cancel_action();
        }
    }
    // Hiding focuses the context below, whose event opens that context: not under the mutex. The
    // UI lock, still held, keeps every other thread out until it is hidden.
    hide_context(context);
}

void open_quit_game_prompt() {
    const bool opened = open_prompt(
        {PromptKind::Choice, "Are you sure you want to quit?", "Any progress since your last save will be lost.",
         "Quit", "Cancel", [] { tavric::request_quit(); }, [] {}, ButtonStyle::Danger, ButtonStyle::Tertiary, true});
    // Without a prompt (a UI that could not start) the window's close button still ends the program.
    if (!opened) {
        tavric::request_quit();
    }
}

bool is_prompt_busy_on_this_thread() { return inside_prompt; }

PromptElements get_prompt_elements() {
    PromptState& state = prompt_state();
    std::lock_guard lock(state.mutex);
    return state.elements;
}

} // namespace tavricui
