// The event translation: markup events on an element's markup element become framework events.
#include <SDL2/SDL_keycode.h>

#include <algorithm>

#include "markup/document.h"
#include "markup/element.h"
#include "markup/input.h"
#include "tavricui/core/document.h"
#include "tavricui/core/element.h"
#include "ui_core.h"

namespace tavricui {

namespace {

// Each row ties an action to an SDL key and to the markup engine's identifier of the same key.
// Letter identifiers are taken to be consecutive, so f is KI_A plus 5.
constexpr std::array<MenuKeyBinding, 6> bindings = {{
    {MenuAction::Accept, SDLK_RETURN, markup::KI_RETURN},
    {MenuAction::Apply, SDLK_f, markup::KI_A + ('f' - 'a')},
    {MenuAction::Back, SDLK_F15, markup::KI_F15},
    {MenuAction::Toggle, SDLK_ESCAPE, markup::KI_ESCAPE},
    {MenuAction::TabLeft, SDLK_F16, markup::KI_F16},
    {MenuAction::TabRight, SDLK_F17, markup::KI_F17},
}};
// Checks the letter arithmetic at compile time: KI_A is 12, and 12 + 5 = 17. It addresses the
// Apply row by position, so a row put in before it means changing the index here.
static_assert(bindings[1].markup_key == 17);

struct Subscription {
    EventType type;
    const char* markup_event;
};

// Navigate and MenuAction share "keydown": it is listened to once.
constexpr Subscription subscriptions[] = {
    {EventType::Click, "click"},         {EventType::MouseButton, "mousedown"},
    {EventType::MouseButton, "mouseup"}, {EventType::Focus, "focus"},
    {EventType::Focus, "blur"},          {EventType::Hover, "mouseover"},
    {EventType::Hover, "mouseout"},      {EventType::Drag, "drag"},
    {EventType::Drag, "dragstart"},      {EventType::Drag, "dragend"},
    {EventType::Text, "change"},
};

constexpr int key_left = markup::KI_LEFT;
constexpr int key_up = markup::KI_UP;
constexpr int key_right = markup::KI_RIGHT;
constexpr int key_down = markup::KI_DOWN;

} // namespace

const std::array<MenuKeyBinding, 6>& menu_key_bindings() { return bindings; }

// Compares markup identifiers, not SDL key codes. A key without a binding gives None, which
// raise_translated takes as nothing to send.
MenuAction menu_action_for_key(int key) {
    for (const MenuKeyBinding& binding : bindings) {
        if (binding.markup_key == key) {
            return binding.action;
        }
    }
    return MenuAction::None;
}

// Does not run the callback: it waits in the queue until try_take_queued_callback hands it out.
void queue_callback(ResourceId resource, const Event& event, const ModEventCallback& callback) {
    ui_core().callbacks.enqueue(QueuedCallback{resource, event, callback});
}

bool try_take_queued_callback(QueuedCallback& out) { return ui_core().callbacks.try_dequeue(out); }

// The queue reports an estimate while other threads add or take entries, so a 0 here does not
// prove that it is empty.
size_t queued_callback_count() { return ui_core().callbacks.size_approx(); }

void Element::register_event_listeners(uint32_t events_mask) {
    // The mask is kept even when there is no node to listen on, because propagate_disabled and
    // raise_translated consult it later.
    event_mask_ = events_mask;
    if (markup_element_ == nullptr) {
        return;
    }
    for (const Subscription& s : subscriptions) {
        if (events_mask & event_bit(s.type)) {
            markup_element_->add_event_listener(s.markup_event, &listener_);
            // Each name is noted as it is added, so detach_listeners can remove exactly what was
            // registered.
            listened_types_.push_back(s.markup_event);
        }
    }
    if (events_mask & (event_bit(EventType::Navigate) | event_bit(EventType::MenuAction))) {
        markup_element_->add_event_listener("keydown", &listener_);
        listened_types_.push_back("keydown");
    }
}

// Clearing the list makes a second call harmless. That happens for a Document, whose destructor
// calls this before the Element destructor does so again.
void Element::detach_listeners() {
    if (markup_element_ != nullptr) {
        for (const char* type : listened_types_) {
            markup_element_->remove_event_listener(type, &listener_);
        }
    }
    listened_types_.clear();
}

// Callbacks are queued before process_event runs, because process_event may destroy this element
// and mod_callbacks_ with it.
void Element::handle_event(const Event& event) {
    for (const ModEventCallback& callback : mod_callbacks_) {
        queue_callback(resource_id(), event, callback);
    }
    process_event(event);
}

void Element::register_callback(ContextId context, uint32_t callback, uint32_t user_data) {
    mod_callbacks_.push_back({context, callback, user_data});
}

void Element::translate_event(markup::Event& event) {
    // The UI lock stays held while contexts are switched: between closing one and opening the
    // other, no other thread may get into the markup engine this call is inside.
    std::lock_guard ui(ui_core().ui_lock);
    // The event may belong to a document of another context than the one now open. The open one is
    // put aside, the context owning the target's document is opened for the handlers, and the
    // first is restored at the end. When no owner is found, the handlers run with no context open.
    ContextId saved = try_close_current_context();
    markup::Element* target = event.target();
    ContextId own = target != nullptr ? find_context_of_document(target->owner_document()) : ContextId::null();
    if (!own.is_null()) {
        own.open();
    }
    // Nothing of this element is touched after it: its process_event may destroy it.
    raise_translated(event, own);
    // Works on local variables alone from here on, since the element may be gone.
    if (!own.is_null()) {
        own.close();
    }
    if (!saved.is_null()) {
        saved.open();
    }
}

// The order of the branches matters. Mouse buttons, click, drag and keydown are taken in whatever
// phase they arrive, while the types tested after the at_target check count only on the element
// they were aimed at. Moving a branch across that check changes which elements react.
void Element::raise_translated(markup::Event& event, ContextId own_context) {
    const std::string& type = event.type();
    const bool at_target = event.phase() == markup::EventPhase::Target;
    const float x = event.get_float("mouse_x", 0.0f);
    const float y = event.get_float("mouse_y", 0.0f);

    if (type == "mousedown" || type == "mouseup") {
        // The default of 3 lies outside the accepted range 0 to 2, so an event that names no
        // button is dropped.
        const int button = event.get_int("button", 3);
        if (button >= 0 && button <= 2) {
            handle_event(Event::mouse_button(x, y, static_cast<uint32_t>(button), type == "mousedown"));
        }
    } else if (type == "click") {
        handle_event(Event::click(x, y));
    } else if (type == "drag") {
        handle_event(Event::drag(x, y, DragPhase::Move));
    } else if (type == "keydown") {
        const int key = event.get_int("key_identifier", 0) & 0xFF;
        if (event_mask_ & event_bit(EventType::Navigate)) {
            // True means the key has been used up by moving the focus, so neither a navigate event
            // nor a menu action follows. On false, an arrow key is passed on as a navigate event.
            if (handle_navigation(event)) {
                return;
            }
            switch (key) {
            case key_left: handle_event(Event::navigate(NavDirection::Left)); break;
            case key_up: handle_event(Event::navigate(NavDirection::Up)); break;
            case key_right: handle_event(Event::navigate(NavDirection::Right)); break;
            case key_down: handle_event(Event::navigate(NavDirection::Down)); break;
            default: break;
            }
        }
        if (event_mask_ & event_bit(EventType::MenuAction)) {
            const MenuAction action = menu_action_for_key(key);
            if (action != MenuAction::None) {
                handle_event(Event::menu_action(action));
            }
        }
    } else if (!at_target) {
        return;
    } else if (type == "dragstart") {
        handle_event(Event::drag(x, y, DragPhase::Start));
    } else if (type == "dragend") {
        handle_event(Event::drag(x, y, DragPhase::End));
    } else if (type == "mouseover") {
        Document* root = own_context.is_null() ? nullptr : own_context.get_root_element();
        handle_event(Event::hover(true));
        if (root != nullptr) {
            root->remember_hover(this);
        }
    } else if (type == "mouseout") {
        handle_event(Event::hover(false));
    } else if (type == "focus") {
        Document* root = own_context.is_null() ? nullptr : own_context.get_root_element();
        handle_event(Event::focus(true));
        // Focus on the document itself asks for no refresh. For other elements the document waits
        // for its next update and then reads which element holds the focus.
        if (root != nullptr && root != this) {
            root->schedule_focus_refresh();
        }
    } else if (type == "blur") {
        handle_event(Event::focus(false));
    } else if (type == "change") {
        // The new text is read from the value attribute of this element's node, not from the
        // event. Without that attribute no text event is raised.
        const std::string* value = markup_element_ != nullptr ? markup_element_->get_attribute("value") : nullptr;
        if ((event_mask_ & event_bit(EventType::Text)) && value != nullptr) {
            handle_event(Event::text(*value));
        }
    }
}

} // namespace tavricui
