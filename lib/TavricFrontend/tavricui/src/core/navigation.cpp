// The Document and keyboard/controller navigation.
//
// Elements declare themselves navigation containers of a kind; at every arrow key the document
// rebuilds the tree of containers and tab stops below it (build_nav_tree), climbs from the focused
// element to the nearest container whose axis matches the key and that has a neighbour in that
// direction (carrying a grid index across grid rows or columns, or picking by position in a
// spatial container), and enters the target down to a tab stop: along the axis to its first or
// last entry, across it to its selected entry or the one nearest to the starting element.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "markup/context.h"
#include "markup/document.h"
#include "markup/element.h"
#include "markup/input.h"
#include "platform/log.h"
#include "tavricui/core/document.h"
#include "ui_core.h"

namespace tavricui {

namespace {

struct Box {
    float left, top, right, bottom;
};

// The content box in document coordinates.
Box nav_box(const Element& e) {
    // The node is used without a check, so callers must pass elements that have one.
    const markup::Element* m = e.markup();
    const markup::Vector2f offset = m->absolute_offset();
    const markup::Rect content = m->box().content_rect();
    const float left = offset.x + content.x;
    const float top = offset.y + content.y;
    return {left, top, left + content.width, top + content.height};
}

bool is_grid(NavigationType kind) {
    return kind == NavigationType::VerticalGrid || kind == NavigationType::HorizontalGrid;
}

// True for a grid whose entries are grids of the other axis, such as a VerticalGrid holding
// HorizontalGrid rows. Only this pairing lets climb carry a column or row index across.
bool is_other_grid(NavigationType container, NavigationType entry) {
    return (container == NavigationType::VerticalGrid && entry == NavigationType::HorizontalGrid) ||
           (container == NavigationType::HorizontalGrid && entry == NavigationType::VerticalGrid);
}

bool markup_visible(const Element& e) { return e.markup() != nullptr && e.markup()->is_visible(); }

// Reads the node without a null check, as tab_index_auto does. Callers therefore test
// markup_visible first.
bool focus_none(const Element& e) { return e.markup()->computed().focus == markup::keyword::FocusNone; }

bool tab_index_auto(const Element& e) { return e.markup()->computed().tab_index == markup::keyword::TabIndexAuto; }

} // namespace

Document::Document(ResourceId id, markup::ElementDocument* document) : Element(id, document) {
    // The wrapping constructor marked this as a borrower. A Document owns its children, so the
    // mark is taken back. As a navigation container at the root it is also where a climb ends when
    // no other container has a neighbour to offer.
    is_wrapper_ = false;
    set_width(100.0f, Unit::Percent);
    set_height(100.0f, Unit::Percent);
    nav_container_ = true;
    nav_kind_ = NavigationType::Vertical;
    register_event_listeners(event_bit(EventType::Focus) | event_bit(EventType::Update) |
                             event_bit(EventType::Navigate));
}

Document::~Document() {
    // Children and listeners go first, while the markup document they belong to is still loaded.
    destroy_children();
    detach_listeners();
    // The markup document leaves the markup context with the document; a placeholder document
    // (no markup context) stays.
    auto* document = static_cast<markup::ElementDocument*>(markup_element_);
    if (document != nullptr && document->owning_context() != nullptr) {
        document->owning_context()->unload_document(document);
    }
    // With the pointer null and the wrapper mark set, the Element destructor that runs next leaves
    // the unloaded node alone.
    markup_element_ = nullptr;
    is_wrapper_ = true;
}

void Document::schedule_focus_refresh() {
    // Several focus events before the next update lead to a single queued refresh.
    if (focus_refresh_pending_) {
        return;
    }
    focus_refresh_pending_ = true;
    queue_update();
}

// Reads the focus at update time and not at the moment of the event, so the last of several quick
// changes counts. When nothing has the focus, the element remembered earlier is kept.
void Document::process_event(const Event& event) {
    if (event.type != EventType::Update || !focus_refresh_pending_) {
        return;
    }
    if (Element* focused = get_current_context().get_focused_element()) {
        remembered_focus_ = focused;
    }
    focus_refresh_pending_ = false;
}

void Document::remember_hover(Element* element) {
    // Just elements that are tab stops are remembered, so hovering over plain content does not
    // replace the last one.
    if (element->get_nav_visibility() == 1) {
        remembered_hover_ = element;
    }
}

// Both remembered pointers are plain ones, so they have to be cleared here before the element's
// storage goes away.
void Document::forget_element(const Style* element) {
    if (remembered_focus_ == element) {
        remembered_focus_ = nullptr;
    }
    if (remembered_hover_ == element) {
        remembered_hover_ = nullptr;
    }
}

bool Document::handle_navigation(markup::Event& event) {
    // Acting in the bubble phase lets the elements below the document see the key first, and one
    // that stopped the event keeps it from moving the focus.
    if (event.type() != "keydown" || event.phase() != markup::EventPhase::Bubble || !event.is_propagating()) {
        return false;
    }
    const int key = event.get_int("key_identifier", 0);
    NavigationStep step;
    if (!NavigationStep::from_key(key, nullptr, step)) {
        return false;
    }
    Element* focused = get_current_context().get_focused_element();
    step.start = focused;
    // build_nav_tree clears the lists of the nested containers but not the one it is started with,
    // so the document's own list is emptied here. Otherwise entries would pile up with each key.
    nav_list_.clear();
    build_nav_tree(this, focused);
    if (focused == nullptr) {
        return false;
    }
    // The -1 says that no grid index is being carried yet.
    Element* target = step.climb(focused, -1);
    if (target == nullptr) {
        // The focused element sits where the rebuilt tree does not reach (under an element that
        // keeps its children out of navigation): nothing to move from, so the focus stays.
        platform::log_warning("ui",
                              "[WARN] Navigation: the focused element {} is not among its container's entries; "
                              "the focus stays",
                              focused->markup_id());
        event.stop_propagation();
        return true;
    }
    // Reaching the document means that no container on the way had a neighbour in this direction.
    // The focus stays, and the key still counts as handled.
    if (target == this) {
        event.stop_propagation();
        return true;
    }
    // Null means that a container crossed on the way down had neither a selected entry nor one to
    // measure against. The key is then reported as not handled.
    Element* leaf = step.enter(target);
    if (leaf == nullptr) {
        return false;
    }
    event.stop_propagation();
    leaf->focus();
    schedule_focus_refresh();
    return true;
}

// Also enters the element in the list of the nearest container above it, if there is one. That
// entry lasts until the next rebuild clears the list.
void Element::set_as_navigation_container(NavigationType kind) {
    nav_container_ = true;
    nav_kind_ = kind;
    if (Element* container = get_nav_container()) {
        container->nav_list_.push_back(this);
    }
}

void Element::set_nav_wrapping(bool wraps) { nav_wraps_ = wraps; }

void Element::set_selected(bool selected) { nav_selected_ = selected; }

// Starts at the parent, so a container is not taken for its own container.
Element* Element::get_nav_container() const {
    for (Element* p = parent_element_; p != nullptr; p = p->parent_element_) {
        if (p->nav_container_) {
            return p;
        }
    }
    return nullptr;
}

// Gives 2 for an element left out of navigation (hidden, disabled or refusing focus), 1 for a tab
// stop, and 0 for one that is neither. The visibility test comes first because the later ones read
// the node.
int Element::get_nav_visibility() const {
    if (!markup_visible(*this) || !self_enabled_ || focus_none(*this)) {
        return 2;
    }
    return tab_index_auto(*this) ? 1 : 0;
}

// Used as a second try when build_nav_tree found nothing below a container. It stops at each tab
// stop without looking beneath it, and takes no account of containers nested on the way.
void Element::collect_nav_children(Element* owner) {
    for (Element* child : child_elements_) {
        if (!markup_visible(*child) || !child->self_enabled_ || focus_none(*child)) {
            continue;
        }
        if (tab_index_auto(*child)) {
            owner->nav_list_.push_back(child);
        } else {
            child->collect_nav_children(owner);
        }
    }
}

void Element::build_nav_tree(Element* owner, Element* focused) {
    if (!markup_visible(*this)) {
        return;
    }
    for (Element* child : child_elements_) {
        // The focused element is entered even when it is hidden or disabled, because climb has to
        // find it in its container's list to have a place to start from. Nothing beneath it is
        // listed.
        if (child == focused) {
            owner->nav_list_.push_back(child);
            continue;
        }
        if (!markup_visible(*child) || !child->self_enabled_) {
            continue;
        }
        if (child->get_nav_visibility() == 1 || child->nav_container_) {
            owner->nav_list_.push_back(child);
        }
        if (child->nav_container_) {
            child->nav_list_.clear();
            child->build_nav_tree(child, focused);
            if (child->nav_list_.empty()) {
                child->collect_nav_children(child);
            }
            if (child->nav_list_.empty()) {
                // Takes back the entry added for this child above. It is still the last one,
                // because the walk below a container writes into the container's own list and not
                // into the owner's.
                owner->nav_list_.pop_back();
            }
        } else {
            // Passing the same owner on flattens the elements in between: tab stops deep inside
            // plain elements become direct entries of the nearest container, in document order.
            child->build_nav_tree(owner, focused);
        }
    }
}

// The distance is the smaller of the horizontal and vertical gaps between facing edges. For a box
// spanning 0 to 100 across and 0 to 20 down, one with the same width from 30 to 50 down has gaps
// of 100 and 10, so its distance is 10. On a tie the earlier candidate wins, and null comes back
// when there is none besides this element.
Element* Element::find_nearest(const std::vector<Element*>& candidates) const {
    const Box self = nav_box(*this);
    Element* best = nullptr;
    float best_distance = 0.0f;
    for (Element* c : candidates) {
        if (c == this) {
            continue;
        }
        const Box b = nav_box(*c);
        const float horizontal = std::min(std::fabs(self.left - b.right), std::fabs(self.right - b.left));
        const float vertical = std::min(std::fabs(self.top - b.bottom), std::fabs(self.bottom - b.top));
        const float distance = std::min(horizontal, vertical);
        if (best == nullptr || distance < best_distance) {
            best = c;
            best_distance = distance;
        }
    }
    return best;
}

// step is the move within a list, -1 back and +1 forward, and vertical is the axis of the key.
// start is used only by enter, to measure nearness, and may be null.
bool NavigationStep::from_key(int key, Element* start, NavigationStep& out) {
    switch (key) {
    case markup::KI_LEFT: out = {start, -1, false, NavDirection::Left}; return true;
    case markup::KI_UP: out = {start, -1, true, NavDirection::Up}; return true;
    case markup::KI_RIGHT: out = {start, +1, false, NavDirection::Right}; return true;
    case markup::KI_DOWN: out = {start, +1, true, NavDirection::Down}; return true;
    default: return false;
    }
}

bool NavigationStep::axis_matches(const Element& container) const {
    switch (container.nav_kind_) {
    case NavigationType::Vertical:
    case NavigationType::VerticalGrid: return vertical;
    case NavigationType::Horizontal:
    case NavigationType::HorizontalGrid: return !vertical;
    // A spatial container matches no key by axis, so climb chooses by position there and enter
    // goes by the selected or nearest entry.
    case NavigationType::Spatial: return false;
    }
    return false;
}

// Moves up one container per round. p is the entry reached so far, q the container listing it, and
// a the index carried from a grid below, or -1. Returns the neighbour found, the topmost element
// when there is none, or null when p is missing from its container's list.
Element* NavigationStep::climb(Element* element, int carried) const {
    Element* p = element;
    int a = carried;
    for (;;) {
        Element* q = p->get_nav_container();
        if (q == nullptr) {
            return p;
        }
        const std::vector<Element*>& entries = q->nav_list_;
        auto it = std::find(entries.begin(), entries.end(), p);
        if (it == entries.end()) {
            return nullptr;
        }
        const auto c = static_cast<long>(it - entries.begin());
        const long next = c + step;
        const bool next_exists = next >= 0 && next < static_cast<long>(entries.size()) && entries[next] != nullptr;
        // Take a vertical grid with rows of 3 and 2 entries and the focus on index 2 of the first
        // row. Down does not match the row's axis, so 2 is carried up; the next row has no index
        // 2, and its last entry, index 1, is returned.
        if (a >= 0 && is_other_grid(q->nav_kind_, p->nav_kind_) && next_exists) {
            // The neighbouring row (or column) at the carried index, or its last entry when it is
            // shorter; a neighbour without entries of its own is taken itself.
            const std::vector<Element*>& row = entries[next]->nav_list_;
            if (row.empty()) {
                return entries[next];
            }
            return static_cast<size_t>(a) < row.size() ? row[a] : row.back();
        }
        if (axis_matches(*q)) {
            if (next_exists) {
                return entries[next];
            }
            // Only plain lists wrap, grids do not. From index 3 of 4 a forward step would give 4,
            // which does not exist, so the first entry is taken.
            if ((q->nav_kind_ == NavigationType::Vertical || q->nav_kind_ == NavigationType::Horizontal) &&
                q->nav_wraps_) {
                return step > 0 ? entries.front() : entries.back();
            }
        } else if (is_grid(q->nav_kind_)) {
            // The key runs across this grid, so the position inside it is carried to the next
            // container up, where it may select the same place in a neighbouring row or column.
            p = q;
            a = static_cast<int>(c);
            continue;
        } else if (q->nav_kind_ == NavigationType::Spatial) {
            if (Element* picked = pick_in_direction(p, entries)) {
                return picked;
            }
        }
        // Nothing was found at this level, so the climb goes on from the container itself and any
        // carried index is dropped.
        p = q;
        a = -1;
    }
}

// Goes down until it meets an element with no entries, which is the one to focus.
Element* NavigationStep::enter(Element* target) const {
    Element* t = target;
    for (;;) {
        const std::vector<Element*>& entries = t->nav_list_;
        if (entries.empty()) {
            return t;
        }
        if (axis_matches(*t)) {
            // Entering along the axis starts from the near side: Down arrives at the first entry
            // of a vertical list, Up at its last.
            t = step > 0 ? entries.front() : entries.back();
            continue;
        }
        auto selected = std::find_if(entries.begin(), entries.end(), [](const Element* e) { return e->nav_selected_; });
        // A selected entry wins over a nearer one, and the first in the list wins if several are
        // selected. With nothing selected and no start element there is no basis for a choice, and
        // the result is null.
        Element* next =
            selected != entries.end() ? *selected : (start != nullptr ? start->find_nearest(entries) : nullptr);
        if (next == nullptr) {
            return nullptr;
        }
        t = next;
    }
}

// Considers only boxes lying wholly past the edge of the starting one in the key's direction;
// touching edges count. The gap along the key's axis decides, and the gap across it only breaks
// exact ties. For Right from an edge at 100, boxes starting at 110 and 140 have gaps of 10 and 40,
// so the first is picked. Null means that nothing lies that way.
Element* NavigationStep::pick_in_direction(const Element* from, const std::vector<Element*>& candidates) const {
    const Box p = nav_box(*from);
    Element* best = nullptr;
    float best_primary = 0.0f;
    float best_secondary = 0.0f;
    for (Element* c : candidates) {
        if (c == from) {
            continue;
        }
        const Box b = nav_box(*c);
        bool beyond = false;
        switch (direction) {
        case NavDirection::Up: beyond = b.bottom <= p.top; break;
        case NavDirection::Down: beyond = b.top >= p.bottom; break;
        case NavDirection::Left: beyond = b.right <= p.left; break;
        case NavDirection::Right: beyond = b.left >= p.right; break;
        }
        if (!beyond) {
            continue;
        }
        const float across_x = std::min(std::fabs(p.right - b.left), std::fabs(p.left - b.right));
        const float across_y = std::min(std::fabs(p.bottom - b.top), std::fabs(p.top - b.bottom));
        const float primary = vertical ? across_y : across_x;
        const float secondary = vertical ? across_x : across_y;
        if (best == nullptr || primary < best_primary || (primary == best_primary && secondary < best_secondary)) {
            best = c;
            best_primary = primary;
            best_secondary = secondary;
        }
    }
    return best;
}

} // namespace tavricui
