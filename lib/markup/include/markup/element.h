// Elements: the nodes of a document, their attributes, local properties, computed style and box.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "markup/computed.h"
#include "markup/element_pool.h"
#include "markup/event.h"
#include "markup/property.h"
#include "markup/style_sheet.h"
#include "markup/types.h"

namespace markup {

class Context;
class ElementDocument;
struct PaintRecord;

// The result of layout for one element. Offsets are relative to the parent's border box
// (before the parent's scroll), so a subtree moves without being laid out again.
struct LayoutBox {
    Vector2f offset;
    Vector2f size; // border box
    Sides margin;
    Sides border;
    Sides padding;
    Vector2f content_extent; // size of the content below the padding box's top left (scrollable area)
    bool laid_out = false;   // false for display none and elements outside documents

    Rect content_rect() const { // relative to the own border box
        return {border.left + padding.left, border.top + padding.top,
                size.x - border.right - border.left - padding.right - padding.left,
                size.y - border.top - border.bottom - padding.top - padding.bottom};
    }
    Rect padding_rect() const {
        return {border.left, border.top, size.x - border.right - border.left, size.y - border.top - border.bottom};
    }
};

// A run of laid-out text: one line fragment of a text node.
struct TextFragment {
    std::string text;  // after white-space processing and text-transform
    Vector2f position; // top left of the line box, relative to the text node's border box
    float width = 0.0f;
    float line_height = 0.0f;
    float baseline = 0.0f;      // from the fragment's top
    std::vector<float> glyph_x; // x of each character (UTF-8 code point) relative to `position`
};

class Element {
public:
    explicit Element(std::string tag);
    virtual ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    // A document's elements live in its context's element pool (see element_pool.h); others on
    // the heap. `delete` frees either.
    static void* operator new(std::size_t size) { return ElementPool::allocate_on_heap(size); }
    static void* operator new(std::size_t size, ElementPool& pool, ElementPool::Arena& arena) {
        return pool.allocate(arena, size);
    }
    static void operator delete(void* p) { ElementPool::release(p); }
    static void operator delete(void* p, ElementPool&, ElementPool::Arena&) { ElementPool::release(p); }

    const std::string& tag() const { return tag_; }
    Element* parent() const { return parent_; }
    ElementDocument* owner_document() const { return document_; }
    Context* context() const;

    // Tree. Appending takes ownership; a removed element is handed back (its subtree intact).
    Element* append_child(std::unique_ptr<Element> child);
    Element* insert_before(std::unique_ptr<Element> child, Element* adjacent);
    std::unique_ptr<Element> remove_child(Element* child);
    size_t child_count() const { return children_.size(); }
    Element* child(size_t i) const { return i < children_.size() ? children_[i].get() : nullptr; }
    const std::vector<std::unique_ptr<Element>>& children() const { return children_; }
    bool is_ancestor_of(const Element* e) const;
    // First descendant (document order) with this id / tag; nullptr when none.
    Element* find_by_id(std::string_view id);
    void find_by_tag(std::string_view tag, std::vector<Element*>& out);

    // Generated children: parts an element makes for itself (the select's value, arrow and
    // drop-down box). They are not in the child list, but their parent is this element, so
    // style sheets reach them and their events bubble through it.
    const std::vector<std::unique_ptr<Element>>& generated_children() const { return generated_; }
    bool is_generated() const { return generated_part_; }
    // The first child with `tag`, looking at the children first and then at the generated ones.
    Element* first_child_by_tag(std::string_view tag) const;

    // Attributes. "id" and "class" also set the id and the class list.
    void set_attribute(std::string_view name, std::string_view value);
    void remove_attribute(std::string_view name);
    const std::string* get_attribute(std::string_view name) const;
    bool has_attribute(std::string_view name) const { return get_attribute(name) != nullptr; }
    const std::map<std::string, std::string, std::less<>>& attributes() const { return attributes_; }
    const std::string& id() const { return id_; }
    void set_id(std::string_view id) { set_attribute("id", id); }
    bool has_class(std::string_view name) const;
    void set_class(std::string_view name, bool on);
    const std::vector<std::string>& classes() const { return classes_; }

    // Local properties set from code; they override every style-sheet value.
    // Parses one declaration (shorthands allowed); false when it does not parse.
    bool set_property(std::string_view name, std::string_view value);
    void set_property(PropertyId id, const Property& value);
    void remove_property(PropertyId id);
    const Property* get_local_property(PropertyId id) const;

    // Pseudo-classes set by the engine's input handling or by the program.
    void set_pseudo_class(std::string_view name, bool on);
    bool has_pseudo_class(std::string_view name) const;
    uint8_t pseudo_classes() const { return pseudo_; }

    // Focus through the owning context: false when the element cannot take it.
    bool focus(bool visible = true);
    void blur();

    // Replaces the children with parsed markup (tags, attributes, entities, <br/>).
    void set_inner_markup(std::string_view markup);
    // The text of the subtree, with <br/> as a line feed.
    std::string get_inner_text() const;

    // Style and layout, valid after Context::update.
    const ComputedValues& computed() const { return computed_; }
    const LayoutBox& box() const { return box_; }
    // Border box top left in document coordinates (scroll offsets of the ancestors applied).
    Vector2f absolute_offset() const;
    // The nearest ancestor that is positioned (or the document).
    Element* offset_parent() const;
    bool is_visible() const; // display not none and visibility visible (this element only)

    // Scrolling state (overflow auto, scroll or hidden).
    Vector2f scroll_offset() const { return scroll_; }
    void set_scroll_offset(Vector2f offset);
    Vector2f max_scroll() const;
    // Padding box less the scrollbar.
    float client_width() const;
    float client_height() const;
    // Top of the border box relative to the offset parent's border box.
    float offset_top() const;
    float scroll_top() const { return scroll_.y; }
    // The scrollbar's parts while it is shown (null otherwise): the bar itself and its thumb.
    Element* vertical_scrollbar() const;
    // Scrolls the ancestors so the border box is inside their views: nearest edge; smooth
    // scrolling animates over the next updates.
    void scroll_into_view(bool smooth);

    // Events.
    void add_event_listener(std::string_view type, EventListener* listener, bool in_capture_phase = false);
    void remove_event_listener(std::string_view type, EventListener* listener, bool in_capture_phase = false);
    // Dispatches through capture, target and bubble phases. Answers false when a listener
    // stopped the propagation. Listeners may add and remove listeners and move elements out of
    // the tree (they then hear no more of the event), but must not destroy an element on the
    // propagation path while the event runs.
    bool dispatch_event(std::string_view type, const EventParameters& parameters, bool bubbles = true);
    bool has_listeners(std::string_view type) const;

    // Text nodes answer their text.
    virtual const std::string* text() const { return nullptr; }
    const std::vector<TextFragment>& text_fragments() const { return fragments_; }

protected:
    // Called after attributes changed (names in `changed`).
    virtual void on_attribute_change(const std::vector<std::string>& changed);
    // Called after `child` was inserted into the child list.
    virtual void on_child_add(Element* child);
    // The element's own handling of an event that reached it in the target or bubble phase,
    // after its listeners there. It may stop the propagation, so ancestors do not hear it.
    virtual void process_default_action(Event& event);
    void mark_style_dirty(bool subtree);
    void mark_layout_dirty();
    // What the element draws itself changed (its box, style, content or state): it is drawn
    // anew at the next render, and its ancestors learn that something below them changed.
    void mark_paint_dirty();
    // Adds a generated child (see generated_children) and answers it. An overlay part is drawn
    // and hit above the rest of its document rather than in place (an open drop-down).
    Element* add_generated_child(std::unique_ptr<Element> part, bool overlay = false);
    // Moves a child of this element under `new_parent`, an element of the same document,
    // without the removal a remove_child would report: focus and hover stay where they are.
    void move_child(Element* child, Element& new_parent);
    bool is_overlay() const { return overlay_; }

private:
    friend class Context;
    friend class ElementDocument;
    friend class StyleEngine;
    friend class LayoutEngine;
    friend class EventDispatcher;
    friend class Painter;

    void attach(Element* parent, ElementDocument* doc);
    void set_document_recursive(ElementDocument* doc);
    void mark_child_style_dirty();
    void mark_subtree_layout_dirty();
    // The children changed (added, removed, moved): drawn again, with what this element draws itself kept.
    void mark_child_paint_dirty();
    void on_class_or_attribute_changed();

    std::string tag_;
    Element* parent_ = nullptr;
    ElementDocument* document_ = nullptr;
    std::vector<std::unique_ptr<Element>> children_;
    std::vector<std::unique_ptr<Element>> generated_;
    bool generated_part_ = false;
    bool overlay_ = false;
    std::map<std::string, std::string, std::less<>> attributes_;
    std::string id_;
    std::vector<std::string> classes_;
    std::vector<std::pair<PropertyId, Property>> local_; // sorted by id
    uint8_t pseudo_ = 0;

    // Cascade results.
    ComputedValues computed_;

    // Dirty state. Guarded by the thread that owns the context (no lock).
    bool style_dirty_ = true;
    bool subtree_style_dirty_ = true;  // this element or a descendant needs restyling
    bool force_subtree_style_ = false; // restyle every descendant (inherited values changed)
    bool layout_dirty_ = true;
    // Counts the times this element or a descendant was marked for layout; a measurement made
    // at one count holds until the next.
    uint32_t layout_generation_ = 0;

    // Layout results and the constraints they were made under.
    LayoutBox box_;
    struct LayoutKey {
        float cb_width = -2, cb_height = -2, forced_width = -2, forced_height = -2;
        bool shrink = false;
        bool operator==(const LayoutKey&) const = default;
    } layout_key_;
    // The last height measured with an indefinite height (a flex column measuring its items),
    // kept apart from the box, which holds the item's final layout.
    struct Measurement {
        LayoutKey key;
        uint32_t generation = 0;
        float height = -1.0f;
    } measured_;
    std::vector<TextFragment> fragments_;
    // Where the inline run being laid out put this element (its container's coordinates): the
    // union of its line fragments and boxes. Valid while `inline_run_` is that run's number.
    Rect inline_rect_;
    uint64_t inline_run_ = 0;
    Vector2f scroll_;
    float scrollbar_width_ = 0.0f; // width taken by a vertical scrollbar when shown
    // The vertical scrollbar: "scrollbarvertical" with "slidertrack", "sliderbar",
    // "sliderarrowdec" and "sliderarrowinc" inside, made on first need. Its parent pointer is
    // this element (so style sheets reach it) but it is not one of the children.
    std::unique_ptr<Element> scrollbar_;
    void place_scrollbar();

    // Drawing kept between renders (see the painter). Dirty until first drawn.
    bool paint_dirty_ = true;
    bool paint_subtree_dirty_ = true; // this element or one below it (generated parts and scrollbar included)
    std::unique_ptr<PaintRecord> paint_;

    std::vector<ListenerEntry> listeners_;
};

// A run of text inside an element. Created by the markup parser.
class TextElement final : public Element {
public:
    explicit TextElement(std::string text);
    const std::string* text() const override { return &text_; }
    void set_text(std::string text);

private:
    std::string text_;
};

} // namespace markup
