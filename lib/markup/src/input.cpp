// Input: the context's key, text and mouse calls turned into element events.
//
// Mouse events go to the element under the pointer; while a drag runs, every mouse event goes
// to the dragged element (the mouse is captured) until the button is released. Scrollbars are
// the engine's own: a press on a thumb captures the mouse and scrolls as the pointer moves, a
// press on a track pages, and the page's elements hear nothing of either. Hover follows
// the pointer as a chain of elements from the target to the root: "mouseover" and "mouseout"
// go to each element that enters or leaves the chain, as its own target (they do not bubble),
// and each element of the chain has :hover.
#include <algorithm>
#include <cmath>

#include "markup/context.h"
#include "markup/form_controls.h"
#include "thread_check.h"

namespace markup {

namespace {

EventParameters mouse_parameters(Vector2f at, int modifiers) {
    EventParameters p;
    p["mouse_x"] = at.x;
    p["mouse_y"] = at.y;
    p["ctrl_key"] = (modifiers & KM_CTRL) ? 1 : 0;
    p["shift_key"] = (modifiers & KM_SHIFT) ? 1 : 0;
    p["alt_key"] = (modifiers & KM_ALT) ? 1 : 0;
    return p;
}

Element* drag_source(Element* e) {
    for (; e; e = e->parent())
        if (e->computed().drag != keyword::DragNone) return e;
    return nullptr;
}

// The element the mouse focuses: the clicked element or its nearest ancestor that takes focus.
// Generated parts, and what lies inside them, hand the focus to the element that made them.
Element* focus_target(Element* e) {
    for (Element* p = e; p; p = p->parent())
        if (p->is_generated()) e = p->parent();
    for (; e; e = e->parent())
        if (!e->text() && e->computed().focus != keyword::FocusNone && e->parent()) return e;
    return nullptr;
}

constexpr float drag_threshold = 3.0f;

} // namespace

void Context::update_hover_chain(Element* new_hover, int modifiers) {
    std::vector<Element*> chain;
    for (Element* e = new_hover; e; e = e->parent()) chain.push_back(e);
    const EventParameters params = mouse_parameters(mouse_, modifiers);
    const std::vector<Element*> old = std::move(hover_chain_);
    hover_chain_ = chain;
    Element* const old_target = hover_;
    hover_ = new_hover;
    auto in = [](const std::vector<Element*>& list, Element* e) {
        return std::find(list.begin(), list.end(), e) != list.end();
    };
    // Every element that leaves the chain hears "mouseout" as its own target, innermost first;
    // then every element that enters hears "mouseover", outermost first, so a parent knows of the
    // pointer before its children do. A listener may take elements out of the tree meanwhile:
    // those hear nothing more.
    for (Element* e : old)
        if (!in(chain, e)) e->set_pseudo_class("hover", false);
    for (Element* e : chain) e->set_pseudo_class("hover", true);
    for (Element* e : old)
        if (!in(chain, e) && e->owner_document()) e->dispatch_event("mouseout", params, false);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (!in(old, *it) && (*it)->owner_document() && in(hover_chain_, *it))
            (*it)->dispatch_event("mouseover", params, false);
    if (old_target != new_hover && system_)
        system_->set_mouse_cursor(new_hover ? new_hover->computed().cursor : std::string());
}

bool Context::process_mouse_move(int x, int y, int modifiers) {
    ThreadCheck::Scope scope(*thread_check_);
    mouse_ = {static_cast<float>(x), static_cast<float>(y)};
    mouse_known_ = true;
    if (thumb_drag_) {
        drag_thumb();
        return false;
    }
    const EventParameters params = mouse_parameters(mouse_, modifiers);
    if (drag_) {
        if (!drag_started_) {
            const Vector2f d = mouse_ - press_point_;
            if (std::hypot(d.x, d.y) < drag_threshold) return false;
            drag_started_ = true;
            drag_->dispatch_event("dragstart", params, true);
        }
        if (drag_) drag_->dispatch_event("drag", params, true);
        return false;
    }
    Element* target = element_at_point(mouse_);
    if (target != hover_) update_hover_chain(target, modifiers);
    if (target) return target->dispatch_event("mousemove", params, true);
    return true;
}

bool Context::process_mouse_button_down(int button, int modifiers) {
    ThreadCheck::Scope scope(*thread_check_);
    if (thumb_drag_) return false;
    Element* target = drag_ ? drag_ : element_at_point(mouse_);
    if (target != hover_ && !drag_) update_hover_chain(target, modifiers);
    // A scrollbar is the engine's own: the press scrolls, and the page hears nothing of it.
    if (!drag_ && target)
        if (Element* scroller = scrollbar_target(target)) {
            if (open_select_ && !open_select_->is_ancestor_of(scroller) && open_select_ != scroller)
                open_select_->close();
            if (button == 0) press_scrollbar(scroller, target);
            return false;
        }
    // A press anywhere but on an open select or its drop-down closes the drop-down.
    if (open_select_ && !(target && (target == open_select_ || open_select_->is_ancestor_of(target))))
        open_select_->close();
    EventParameters params = mouse_parameters(mouse_, modifiers);
    params["button"] = button;
    if (!target) {
        if (button == 0) blur();
        return true;
    }
    const bool propagating = target->dispatch_event("mousedown", params, true);
    if (button == 0 && target->owner_document()) {
        active_ = target;
        for (Element* e = target; e; e = e->parent()) e->set_pseudo_class("active", true);
        press_point_ = mouse_;
        if (Element* f = focus_target(target)) {
            if (f != focus_) focus(f, false);
        } else {
            blur();
        }
        drag_ = drag_source(target);
        drag_started_ = false;
    }
    return propagating;
}

bool Context::process_mouse_button_up(int button, int modifiers) {
    ThreadCheck::Scope scope(*thread_check_);
    if (button == 0 && track_pressed_) {
        // The release of a press on a track is the scrollbar's too.
        track_pressed_ = false;
        return false;
    }
    if (thumb_drag_) {
        if (button == 0) {
            end_thumb_drag();
            Element* under = element_at_point(mouse_);
            if (under != hover_) update_hover_chain(under, modifiers);
        }
        return false;
    }
    EventParameters params = mouse_parameters(mouse_, modifiers);
    params["button"] = button;
    Element* under = element_at_point(mouse_);
    bool propagating = true;
    if (button == 0 && drag_) {
        Element* dragged = drag_;
        const bool started = drag_started_;
        drag_ = nullptr;
        drag_started_ = false;
        if (started) {
            propagating = dragged->dispatch_event("mouseup", params, true);
            if (dragged->owner_document()) dragged->dispatch_event("dragend", params, true);
            for (Element* e = active_; e; e = e->parent()) e->set_pseudo_class("active", false);
            active_ = nullptr;
            if (under != hover_) update_hover_chain(under, modifiers);
            return propagating;
        }
    }
    if (under) propagating = under->dispatch_event("mouseup", params, true);
    if (button == 0) {
        Element* pressed = active_;
        for (Element* e = active_; e; e = e->parent()) e->set_pseudo_class("active", false);
        active_ = nullptr;
        if (pressed && under && pressed == under && under->owner_document())
            propagating = under->dispatch_event("click", params, true) && propagating;
    }
    if (under != hover_) update_hover_chain(under, modifiers);
    return propagating;
}

bool Context::process_mouse_wheel(float delta, int modifiers) {
    ThreadCheck::Scope scope(*thread_check_);
    Element* target = drag_ ? drag_ : hover_;
    if (!target) return true;
    EventParameters params = mouse_parameters(mouse_, modifiers);
    params["wheel_delta"] = delta;
    if (!target->dispatch_event("mousescroll", params, true)) return false;
    Element* scroller = scrollable_ancestor(target, delta);
    if (!scroller) return true;
    Vector2f next = scroller->scroll_offset();
    next.y += delta * wheel_step * density_;
    smooth_scrolls_.erase(std::remove_if(smooth_scrolls_.begin(), smooth_scrolls_.end(),
                                         [&](const SmoothScroll& s) { return s.element == scroller; }),
                          smooth_scrolls_.end());
    scroller->set_scroll_offset(next);
    scroller->dispatch_event("scroll", {}, false);
    // The pointer now lies over other content.
    Element* under = element_at_point(mouse_);
    if (under != hover_ && !drag_) update_hover_chain(under, modifiers);
    return false;
}

bool Context::process_mouse_leave() {
    ThreadCheck::Scope scope(*thread_check_);
    mouse_known_ = false;
    if (!drag_ && !thumb_drag_) update_hover_chain(nullptr, 0);
    return true;
}

namespace {

EventParameters key_parameters(KeyIdentifier key, int modifiers) {
    EventParameters p;
    p["key_identifier"] = static_cast<int>(key);
    p["ctrl_key"] = (modifiers & KM_CTRL) ? 1 : 0;
    p["shift_key"] = (modifiers & KM_SHIFT) ? 1 : 0;
    p["alt_key"] = (modifiers & KM_ALT) ? 1 : 0;
    p["meta_key"] = (modifiers & KM_META) ? 1 : 0;
    return p;
}

} // namespace

Element* Context::key_target() const {
    if (focus_) return focus_;
    for (auto it = documents_.rbegin(); it != documents_.rend(); ++it)
        if ((*it)->is_shown()) return it->get();
    return nullptr;
}

bool Context::process_key_down(KeyIdentifier key, int modifiers) {
    ThreadCheck::Scope scope(*thread_check_);
    Element* target = key_target();
    if (!target) return true;
    const bool propagating = target->dispatch_event("keydown", key_parameters(key, modifiers), true);
    // Default actions, taken only when no listener stopped the key.
    if (propagating && key == KI_TAB) {
        if (Element* next = next_tab_stop(focus_, (modifiers & KM_SHIFT) == 0)) {
            focus(next, true);
            next->scroll_into_view(false);
        }
        return false;
    }
    if (propagating && (key == KI_RETURN || key == KI_NUMPADENTER) && focus_ && focus_ == target &&
        focus_->owner_document()) {
        // Activation: the focused element is clicked at its centre, as by the primary button.
        const Vector2f centre = focus_->absolute_offset() + focus_->box().size * 0.5f;
        EventParameters params = mouse_parameters(centre, modifiers);
        params["button"] = 0;
        focus_->dispatch_event("click", params, true);
        return false;
    }
    return propagating;
}

bool Context::process_key_up(KeyIdentifier key, int modifiers) {
    ThreadCheck::Scope scope(*thread_check_);
    Element* target = key_target();
    return target ? target->dispatch_event("keyup", key_parameters(key, modifiers), true) : true;
}

bool Context::process_text_input(std::string_view text) {
    ThreadCheck::Scope scope(*thread_check_);
    if (!focus_) return true;
    // The line feed that follows Return is text only for a text field.
    if (!text.empty() && text.find_first_not_of("\r\n") == std::string_view::npos && !is_text_field(focus_))
        return true;
    EventParameters p;
    p["text"] = std::string(text);
    return focus_->dispatch_event("textinput", p, true);
}

} // namespace markup
