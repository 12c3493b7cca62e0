// Focus: tab stops, focus and blur.
#include "markup/context.h"
#include "thread_check.h"

namespace markup {

namespace {

// visibility is tested on the element alone, while the ancestors are tested for a box and for
// display. A visible element inside an invisible but laid out parent can therefore take focus.
bool takes_focus(const Element& e) {
    if (!e.is_visible() || e.computed().focus == keyword::FocusNone) return false;
    for (const Element* p = e.parent(); p; p = p->parent())
        if (!p->box().laid_out || p->computed().display == keyword::DisplayNone) return false;
    return true;
}

bool is_tab_stop(const Element& e) {
    return !e.text() && e.computed().tab_index == keyword::TabIndexAuto && takes_focus(e);
}

// Document order over the shown documents, top document first.
void collect_tab_stops(Element& e, std::vector<Element*>& out) {
    // display none hides the whole branch, so it is skipped. An element that is merely no tab stop
    // still has its children searched.
    if (e.computed().display == keyword::DisplayNone) return;
    if (is_tab_stop(e)) out.push_back(&e);
    for (auto& c : e.children()) collect_tab_stops(*c, out);
}

} // namespace

// Returns false, leaving the focus as it was, if the element belongs to another context, its
// document is hidden, or it can't take focus.
bool Context::focus(Element* e, bool visible) {
    ThreadCheck::Scope scope(*thread_check_);
    if (!e || !e->owner_document() || e->owner_document()->owning_context() != this) return false;
    if (!e->owner_document()->is_shown()) return false; // a hidden document takes no input
    if (!takes_focus(*e)) return false;
    // Focusing the focused element again only updates focus-visible; no blur or focus event is
    // sent.
    if (focus_ == e) {
        e->set_pseudo_class("focus-visible", visible);
        return true;
    }
    Element* old = focus_;
    // focus_ changes before any event goes out, so a blur listener already sees the new element
    // and may move the focus again.
    focus_ = e;
    // A text field draws its caret while it has the focus.
    if (old) old->mark_paint_dirty();
    e->mark_paint_dirty();
    if (old) {
        old->set_pseudo_class("focus", false);
        old->set_pseudo_class("focus-visible", false);
        old->dispatch_event("blur", {}, false);
    }
    if (focus_ != e) return focus_ != nullptr; // a blur listener moved the focus
    e->set_pseudo_class("focus", true);
    e->set_pseudo_class("focus-visible", visible);
    e->dispatch_event("focus", {}, false);
    return true;
}

void Context::blur() {
    ThreadCheck::Scope scope(*thread_check_);
    Element* old = focus_;
    if (!old) return;
    // Cleared before the event, so a blur listener that calls blur() again returns at once.
    focus_ = nullptr;
    old->mark_paint_dirty();
    old->set_pseudo_class("focus", false);
    old->set_pseudo_class("focus-visible", false);
    old->dispatch_event("blur", {}, false);
}

bool Element::focus(bool visible) {
    Context* c = context();
    return c && c->focus(this, visible);
}

void Element::blur() {
    Context* c = context();
    // Only the focused element itself is blurred; focus on a descendant is left alone.
    if (c && c->focus_element() == this) c->blur();
}

Element* Context::next_tab_stop(Element* from, bool forward) const {
    ThreadCheck::Scope scope(*thread_check_);
    std::vector<Element*> stops;
    for (auto it = documents_.rbegin(); it != documents_.rend(); ++it) {
        if (!(*it)->is_shown()) continue;
        collect_tab_stops(**it, stops);
        break; // only the topmost shown document takes keyboard focus
    }
    if (stops.empty()) return nullptr;
    if (!from) return forward ? stops.front() : stops.back();
    auto pos = std::find(stops.begin(), stops.end(), from);
    // A starting element that is no longer a tab stop is treated like no starting element.
    if (pos == stops.end()) return forward ? stops.front() : stops.back();
    const size_t i = static_cast<size_t>(pos - stops.begin());
    const size_t n = stops.size();
    // Wraps at both ends. Adding n before subtracting keeps the unsigned index from underflowing:
    // with three stops, going back from 0 gives (0 + 3 - 1) % 3 = 2.
    return stops[forward ? (i + 1) % n : (i + n - 1) % n];
}

} // namespace markup
