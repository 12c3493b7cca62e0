#pragma once
// Document: the root element of every context.
//
// It wraps the context's markup document, fills the window and is the outermost navigation
// container (vertical). It remembers the element that last had the focus (one frame late, through
// an Update to itself) and the last hovered tab stop, and moves the focus when an arrow key is
// pressed on an element below it: at every arrow key it rebuilds the tree of navigation containers
// and tab stops, climbs from the focused element to the nearest container that can move in the
// key's direction, and enters the chosen entry down to a tab stop (navigation.cpp).
//
// Used only by the thread that has its context open; navigation runs inside the event
// translation, with the document's context open.

#include "tavricui/core/element.h"

namespace markup {
class ElementDocument;
}

namespace tavricui {

class Document final : public Element {
public:
    // Made in place by the context over its markup document, never elsewhere.
    Document(ResourceId id, markup::ElementDocument* document);
    ~Document() override;

    bool handle_navigation(markup::Event& event) override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Document"; }

    // Called when an element of the context other than the document takes the focus.
    void schedule_focus_refresh();
    // Called when an element hears "mouseover": remembered when it is a tab stop.
    void remember_hover(Element* element);
    // Called before a resource is destroyed.
    void forget_element(const Style* element);

    Element* remembered_focus() const { return remembered_focus_; }
    Element* remembered_hover() const { return remembered_hover_; }

private:
    Element* remembered_focus_ = nullptr;
    Element* remembered_hover_ = nullptr;
    bool focus_refresh_pending_ = false;
};

// One arrow key's move, from the focused element.
struct NavigationStep {
    Element* start = nullptr;
    int step = 1;         // -1 or +1
    bool vertical = true; // the axis
    NavDirection direction = NavDirection::Down;

    // The step for an engine arrow key identifier; false for any other key.
    static bool from_key(int key, Element* start, NavigationStep& out);
    // Whether `container` moves between its entries along this step's axis.
    bool axis_matches(const Element& container) const;
    // From `element` up to the nearest container that can move; `carried` is a grid index carried
    // up, -1 for none. Null when an element is missing from its container's entries.
    Element* climb(Element* element, int carried) const;
    // Down from `target` to a tab stop; null when nothing can be entered.
    Element* enter(Element* target) const;
    // The candidate wholly beyond `from` in the step's direction with the nearest edges, or null.
    Element* pick_in_direction(const Element* from, const std::vector<Element*>& candidates) const;
};

} // namespace tavricui
