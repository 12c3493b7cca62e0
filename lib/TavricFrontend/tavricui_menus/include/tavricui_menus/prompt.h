#pragma once
// The prompt: the one modal dialog for questions and notices, a window centred over a dimmed
// backdrop with a header line, a content text and up to two buttons (confirm and cancel). It lives
// in a context of its own, built once by init_prompt and shown on top of the other contexts while
// a prompt is open. Opening a prompt while one is shown replaces its texts, buttons and actions in
// place, after running the replaced prompt's cancel action.
//
// Texts are shown literally: the framework escapes them and turns line feeds into line breaks.
//
// Threads and locks. The openings and close_prompt may be called from any thread that may use the
// UI, with or without a context open: the caller's open context is closed first and reopened
// before they return. Lock order: the UI lock, the prompt's context, then the prompt mutex, which
// guards the elements and both action slots. The openings take all three in that order; a button
// press runs on the UI thread inside the press's event, which holds the first two, and holds the
// prompt mutex only while it takes its action out of its slot: the action runs without it. Since
// the UI lock comes first everywhere, an opening on the main thread never waits for the mutex
// while the UI thread, holding the UI lock, waits for it. Showing and hiding the prompt (which
// focus elements, whose events open other contexts) happen after the mutex is released, with the
// UI lock still held. A cancel action that runs because its prompt is replaced or closed runs with
// the prompt mutex held, which is not recursive: such an action must not call a prompt operation.

#include <functional>
#include <string>

#include "tavricui/core/ui_context.h"
#include "tavricui/elements/button.h"

namespace tavricui {

// Builds the prompt's context, hidden, with empty texts and actions. UI thread, once per UI start,
// before any prompt is opened.
void init_prompt();

// Both buttons; `focus_cancel` puts the first focus on the cancel button instead of the confirm
// button.
void open_choice_prompt(const std::string& header, const std::string& content, const std::string& confirm_text,
                        const std::string& cancel_text, std::function<void()> confirm_action,
                        std::function<void()> cancel_action, ButtonStyle confirm_style, ButtonStyle cancel_style,
                        bool focus_cancel);
// One button, the cancel button; `close_action` runs when it is pressed, and when the prompt is
// closed or replaced while shown.
void open_notification_prompt(const std::string& header, const std::string& content, const std::string& button_text,
                              std::function<void()> close_action, ButtonStyle button_style);
// No button: the program ends it with close_prompt or by opening another prompt.
void open_info_prompt(const std::string& header, const std::string& content);
// Runs the cancel action of a shown prompt (it stays stored) and hides the prompt. A hidden prompt
// is left alone.
void close_prompt();
// "Are you sure you want to quit?" with "Quit" (ends the program) and "Cancel" (focused).
void open_quit_game_prompt();

// The prompt's context and elements, for tests and tools. All null before init_prompt.
struct PromptElements {
    ContextId context;
    Label* header_label = nullptr;
    Label* content_label = nullptr;
    Element* button_row = nullptr;
    Button* confirm_button = nullptr;
    Button* cancel_button = nullptr;
};
PromptElements get_prompt_elements();
// True while the calling thread is inside the prompt's own code (its lock held): the error box
// then does not fall back to the prompt. Any thread.
bool is_prompt_busy_on_this_thread();

} // namespace tavricui
