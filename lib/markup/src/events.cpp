/*
 * Reads typed event parameters and carries events through the element tree. dispatch_event records
 * the path from the target up to the root, then delivers down it for capture, at the target, and
 * back up if the event bubbles. At each stop the matching listeners run first and, outside
 * capture, the element's default action follows. Listeners may change the tree or the listener
 * lists meanwhile, so delivery checks the element's document and the live list as it goes.
 */
#include <algorithm>

#include "markup/context.h"
#include "markup/debugger.h"
#include "markup/document.h"
#include "markup/element.h"
#include "markup/event.h"

namespace markup {

int Event::get_int(std::string_view name, int fallback) const {
    auto it = parameters_.find(name);
    if (it == parameters_.end()) return fallback;
    if (auto* i = std::get_if<int>(&it->second)) return *i;
    // The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (auto* f = std::get_if<float>(&it->second)) return static_cast<int>(*f);
    return fallback;
}

float Event::get_float(std::string_view name, float fallback) const {
    auto it = parameters_.find(name);
    if (it == parameters_.end()) return fallback;
    if (auto* f = std::get_if<float>(&it->second)) return *f;
    if (auto* i = std::get_if<int>(&it->second)) return static_cast<float>(*i);
    return fallback;
}

std::string Event::get_string(std::string_view name) const {
    auto it = parameters_.find(name);
    if (it == parameters_.end()) return {};
    if (auto* s = std::get_if<std::string>(&it->second)) return *s;
    if (auto* i = std::get_if<int>(&it->second)) return std::to_string(*i);
    // std::to_string writes six decimals, so 0.5 becomes "0.500000".
    if (auto* f = std::get_if<float>(&it->second)) return std::to_string(*f);
    return {};
}

void Element::add_event_listener(std::string_view type, EventListener* listener, bool in_capture_phase) {
    if (!listener) return;
    // There is no check for duplicates: a listener added twice is called twice, in the order of
    // registration.
    listeners_.push_back({std::string(type), listener, in_capture_phase});
    listener->on_attach(this);
}

// Type, listener and phase must all match the registration. One entry is removed per call, and it
// is gone from the list before on_detach runs.
void Element::remove_event_listener(std::string_view type, EventListener* listener, bool in_capture_phase) {
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const ListenerEntry& l) {
        return l.type == type && l.listener == listener && l.capture == in_capture_phase;
    });
    if (it == listeners_.end()) return;
    listeners_.erase(it);
    listener->on_detach(this);
}

bool Element::has_listeners(std::string_view type) const {
    return std::any_of(listeners_.begin(), listeners_.end(), [&](const ListenerEntry& l) { return l.type == type; });
}

// Returns false if a listener stopped propagation. Stopping takes effect between elements: the
// current element's remaining listeners and its default action still run.
bool Element::dispatch_event(std::string_view type, const EventParameters& parameters, bool bubbles) {
    if (Context* c = document_ ? document_->owning_context() : nullptr; c && c->debugger() && c->debugger()->visible())
        c->debugger()->log_event(type, *this);
    Event event(std::string(type), this, parameters);
    // The path is fixed before any listener runs; a listener that removes an element from the
    // tree stops delivery to it (its document changes).
    std::vector<Element*> path;
    for (Element* e = this; e; e = e->parent_) path.push_back(e);
    ElementDocument* doc = document_;
    auto deliver = [&](Element* e, EventPhase phase) {
        if (e->document_ != doc) return;
        event.phase_ = phase;
        event.current_ = e;
        // Copy: listeners may add or remove listeners while they run.
        const std::vector<ListenerEntry> entries = e->listeners_;
        for (const auto& l : entries) {
            if (l.type != event.type_) continue;
            // The target runs capture and bubble listeners alike, in the order they were added.
            const bool wants = phase == EventPhase::Target || (phase == EventPhase::Capture) == l.capture;
            if (!wants) continue;
            // Still attached?
            if (std::find_if(e->listeners_.begin(), e->listeners_.end(), [&](const ListenerEntry& x) {
                    return x.listener == l.listener && x.type == l.type && x.capture == l.capture;
                }) == e->listeners_.end())
                continue;
            l.listener->process_event(event);
        }
        if (phase != EventPhase::Capture && e->document_ == doc) e->process_default_action(event);
    };
    // Index 0 is the target, so capture stops at 1. With a path of three, it visits path[2], then
    // path[1].
    for (size_t i = path.size(); i-- > 1 && event.propagating_;) deliver(path[i], EventPhase::Capture);
    if (event.propagating_) deliver(this, EventPhase::Target);
    if (bubbles)
        for (size_t i = 1; i < path.size() && event.propagating_; ++i) deliver(path[i], EventPhase::Bubble);
    return event.propagating_;
}

} // namespace markup
