// The stack of shown contexts, the mouse/keyboard mode and the focus rules that go with it.
#include <algorithm>
#include <utility>

#include "markup/document.h"
#include "tavricui/core/document.h"
#include "tavricui/program_config.h"
#include "ui_core.h"
#include "ui_state.h"

namespace tavricui {

namespace {

// The UI lock for an operation any thread may call: the calling thread's open context is closed
// before the lock is taken and reopened after it is released.
class UiLockScope {
public:
    UiLockScope() : reopen_(try_close_current_context()), lock_(ui_mutex()) {}
    ~UiLockScope() {
        lock_.unlock();
        if (!reopen_.is_null()) {
            reopen_.open();
        }
    }
    UiLockScope(const UiLockScope&) = delete;
    UiLockScope& operator=(const UiLockScope&) = delete;

private:
    ContextId reopen_;
    std::unique_lock<std::recursive_mutex> lock_;
};

bool on_stack(const UiState& state, ContextId id) {
    return std::any_of(state.shown.begin(), state.shown.end(), [&](const ShownContext& s) { return s.id == id; });
}

// The element the context's document gets the focus with: walking the markup tab order forward
// from the document, the first element with "autofocus"; the first element visited when the walk
// comes round to it again; none when the walk ends.
markup::Element* document_autofocus(markup::ElementDocument& document) {
    markup::Context* context = document.owning_context();
    if (context == nullptr) {
        return nullptr;
    }
    markup::Element* first = context->next_tab_stop(&document, true);
    for (markup::Element* e = first; e != nullptr;) {
        if (e->has_attribute("autofocus")) {
            return e;
        }
        e = context->next_tab_stop(e, true);
        if (e == first) {
            return first;
        }
    }
    return nullptr;
}

} // namespace

const ShownContext* topmost_mouse_capturing(const UiState& state) {
    for (auto it = state.shown.rbegin(); it != state.shown.rend(); ++it) {
        if (it->id.captures_mouse()) {
            return &*it;
        }
    }
    return nullptr;
}

bool any_shown_captures_input(const UiState& state) {
    return std::any_of(state.shown.begin(), state.shown.end(),
                       [](const ShownContext& s) { return s.id.captures_input(); });
}

uint64_t input_serial_now(const UiRuntime& runtime) {
    return runtime.in_frame ? runtime.handled_through : runtime.next_event_serial.load(std::memory_order_acquire);
}

bool shown_since(const UiState& state, uint64_t serial) {
    return std::any_of(state.shown.begin(), state.shown.end(),
                       [&](const ShownContext& s) { return s.input_from > serial && s.id.captures_input(); });
}

bool any_shown_captures_mouse(const UiState& state) {
    return std::any_of(state.shown.begin(), state.shown.end(),
                       [](const ShownContext& s) { return s.id.captures_mouse(); });
}

void set_cursor_visible(UiState& state, bool mouse_input, bool non_mouse_input) {
    UiRuntime& runtime = ui_runtime();
    state.mode_changed = false;
    if (non_mouse_input || mouse_input) {
        const bool mouse = !non_mouse_input;
        if (state.mouse_active != mouse) {
            state.mouse_active = mouse;
            state.mode_changed = true;
        }
        state.mode_known = true;
        runtime.cursor_visible.store(state.mouse_active, std::memory_order_release);
    } else if (state.mode_known) {
        runtime.cursor_visible.store(state.mouse_active, std::memory_order_release);
    }
    const ShownContext* top = topmost_mouse_capturing(state);
    markup::Element* window =
        top != nullptr && top->document != nullptr ? top->document->find_by_id("window") : nullptr;
    if (window == nullptr) {
        return;
    }
    const bool marked = window->has_attribute("mouse-active");
    if (state.mouse_active && !marked) {
        window->set_attribute("mouse-active", "true");
    } else if (!state.mouse_active && marked) {
        window->remove_attribute("mouse-active");
    }
}

void update_focus(UiState& state, bool /*mouse_input*/, bool non_mouse_input) {
    const ShownContext* top = topmost_mouse_capturing(state);
    if (top == nullptr || top->document == nullptr) {
        return;
    }
    if (!non_mouse_input && !state.controller_mode) {
        // A prompt keeps its focus (first its safe choice): the keyboard player whose window close
        // raised it, which also starts the pointer mode, answers it with one key.
        const bool is_prompt = state.menus.prompt_context && state.menus.prompt_context() == top->id;
        if (state.mouse_active && state.mode_changed && !is_prompt) {
            if (markup::Context* context = top->document->owning_context();
                context != nullptr && context->focus_element() != nullptr &&
                context->focus_element()->owner_document() == top->document) {
                context->blur();
            }
        }
        return;
    }
    if (!non_mouse_input) {
        return;
    }
    refocus_top_context(state);
}

void refocus_top_context(UiState& state) {
    const ShownContext* top = topmost_mouse_capturing(state);
    if (top == nullptr || top->document == nullptr) {
        return;
    }
    ContextId id = top->id;
    markup::ElementDocument* document = top->document;
    id.open();
    Element* focused = id.get_focused_element();
    if (focused == nullptr || focused->get_nav_visibility() != 1) {
        // The element the context asks to be focused first (a prompt's safe choice) comes before
        // where the pointer last rested, which may be a button of an earlier showing; the
        // document's first tab stop only when the context names none.
        Element* preferred = id.get_autofocus_element();
        Element* hovered = id.get_root_element()->remembered_hover();
        if (preferred != nullptr && preferred->get_nav_visibility() == 1) {
            preferred->focus();
        } else if (hovered != nullptr && hovered->get_nav_visibility() == 1) {
            hovered->focus();
        } else if (markup::Element* autofocus = document_autofocus(*document)) {
            autofocus->focus(false);
        }
    }
    id.close();
}

void show_context(ContextId id) {
    UiLockScope scope;
    UiState* state = ui_runtime().state.get();
    if (state == nullptr) {
        return;
    }
    if (on_stack(*state, id)) {
        message_box("Attemped to show the same context twice");
    }
    markup::ElementDocument* document = id.get_document();
    state->shown.push_back({id, document, input_serial_now(ui_runtime())});
    if (document != nullptr && document->owning_context() != nullptr) {
        document->pull_to_front();
        document->show(markup::FocusFlag::Auto);
    }
    // In every mode: the document's own show focused its first tab stop, which need not be the
    // choice the context wants first (a prompt's safe button), also when a click raised it.
    if (Element* autofocus = id.get_autofocus_element(); autofocus != nullptr && !autofocus->focus()) {
        // A document shown for the first time is styled only at the frame's update.
        state->pending_autofocus = id;
    }
}

void focus_pending_autofocus(UiState& state) {
    const ContextId id = std::exchange(state.pending_autofocus, ContextId::null());
    if (id.is_null() || !on_stack(state, id)) {
        return;
    }
    markup::ElementDocument* document = id.get_document();
    markup::Context* context = document != nullptr ? document->owning_context() : nullptr;
    if (context != nullptr && context->focus_element() != nullptr &&
        context->focus_element()->owner_document() == document) {
        return;
    }
    if (Element* autofocus = id.get_autofocus_element()) {
        autofocus->focus();
    }
}

void hide_context(ContextId id) {
    UiLockScope scope;
    UiState* state = ui_runtime().state.get();
    if (state == nullptr) {
        return;
    }
    const ShownContext* before = topmost_mouse_capturing(*state);
    const ContextId was_top = before != nullptr ? before->id : ContextId::null();
    const auto removed = std::erase_if(state->shown, [&](const ShownContext& s) { return s.id == id; });
    if (removed == 0) {
        message_box("Attemped to hide a context that isn't shown");
    }
    state->text_log.hidden(id);
    markup::ElementDocument* document = id.get_document();
    if (document != nullptr && document->owning_context() != nullptr) {
        document->hide();
    }
    if (id != was_top) {
        return;
    }
    // The context below takes the focus back.
    const ShownContext* now = topmost_mouse_capturing(*state);
    if (now == nullptr) {
        return;
    }
    Element* remembered = now->id.get_remembered_focus();
    if (remembered != nullptr && remembered->get_nav_visibility() == 1) {
        remembered->focus();
    } else if (Element* autofocus = now->id.get_autofocus_element()) {
        autofocus->focus();
    }
}

void restart_context_input(ContextId id) {
    UiLockScope scope;
    UiState* state = ui_runtime().state.get();
    if (state == nullptr) {
        return;
    }
    const uint64_t from = input_serial_now(ui_runtime());
    for (ShownContext& shown : state->shown) {
        if (shown.id == id) {
            shown.input_from = from;
        }
    }
}

void hide_all_contexts() {
    UiLockScope scope;
    UiState* state = ui_runtime().state.get();
    if (state == nullptr) {
        return;
    }
    for (const ShownContext& shown : state->shown) {
        state->text_log.hidden(shown.id);
        if (shown.document != nullptr && shown.document->owning_context() != nullptr) {
            shown.document->hide();
        }
    }
    state->shown.clear();
}

bool is_context_shown(ContextId id) {
    std::lock_guard lock(ui_mutex());
    const UiState* state = ui_runtime().state.get();
    return state != nullptr && on_stack(*state, id);
}

bool is_context_capturing_input() {
    std::lock_guard lock(ui_mutex());
    const UiState* state = ui_runtime().state.get();
    return state != nullptr && any_shown_captures_input(*state);
}

bool is_context_capturing_mouse() {
    std::lock_guard lock(ui_mutex());
    const UiState* state = ui_runtime().state.get();
    return state != nullptr && any_shown_captures_mouse(*state);
}

bool is_cursor_visible() { return ui_runtime().cursor_visible.load(std::memory_order_acquire); }

void show_cursor_and_refocus() {
    UiLockScope scope;
    UiState* state = ui_runtime().state.get();
    if (state == nullptr) {
        return;
    }
    set_cursor_visible(*state, true, false);
    update_focus(*state, true, false);
}

bool is_controller_navigation() {
    std::lock_guard lock(ui_mutex());
    const UiState* state = ui_runtime().state.get();
    return state != nullptr && state->controller_mode;
}

} // namespace tavricui
