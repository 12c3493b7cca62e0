#pragma once
// Element: the base of every UI element.
//
// An element makes one markup element from a tag in the document of the calling thread's open
// context, hangs it under its parent's markup element and from then on is the program's handle on
// it. On top of Style it applies every property to the markup element at once, keeps state styles
// (bare styles that apply while named states such as "hover" or "disabled" are enabled), an
// enabled state that propagates down the tree as the "disabled" attribute, and an event mask that
// subscribes to markup events and turns them into framework events (events.h): queued mod
// callbacks hear them first, then the element's process_event.
//
// Elements are context resources: made only by ContextId::create_element, destroyed by the context
// (explicitly, with their parent, or at teardown). Children are destroyed with their parent.
// Children made under an element that can set text are kept apart from its navigable children and
// are destroyed before a new text replaces its markup, which would otherwise destroy their markup
// elements under them.
//
// Used only by the thread that has its context open. The event translation runs on the thread whose
// engine call dispatched the markup event: it opens the element's own context for the event (and
// holds the UI lock throughout), so process_event always runs with the element's context open.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "markup/event.h"
#include "tavricui/core/events.h"
#include "tavricui/core/style.h"

namespace markup {
class Element;
}

namespace tavricui {

// The kind of a navigation container.
enum class NavigationType : uint32_t {
    Spatial = 1,        // the nearest entry in the key's direction
    Vertical = 2,       // up and down
    Horizontal = 3,     // left and right
    VerticalGrid = 4,   // up and down; a column index carries across its HorizontalGrid entries
    HorizontalGrid = 5, // left and right; a row index carries across its VerticalGrid entries
};

// An element's value: empty (the last alternative) when it has none.
using InputValue = std::variant<uint32_t, float, double, std::monostate>;

class Element : public Style {
public:
    // Makes the markup element `tag` in the open context's document (context errors 5 and 17) under
    // `parent` (none: the element keeps its markup element) and subscribes to `events_mask`.
    Element(ResourceId id, Element* parent, uint32_t events_mask, std::string_view tag, bool can_set_text);
    // A wrapper around a markup element made elsewhere: it never changes or destroys it.
    Element(ResourceId id, markup::Element* wrapped);
    ~Element() override;

    void set_property(markup::PropertyId id, const markup::Property& property) override;
    void clear_property(markup::PropertyId id) override;
    bool is_element() const override { return true; }

    // Answers true when it dealt with the key of `event` (a "keydown"); the Document moves the focus.
    virtual bool handle_navigation(markup::Event& event);
    virtual void process_event(const Event& event);
    virtual InputValue get_input_value();
    virtual void set_input_value(const InputValue& value);
    // Becomes part of the markup id.
    virtual std::string_view get_type_name() const;
    // Only for elements made with can_set_text: the text, escaped, replaces the inner markup at the
    // next frame (context error 5 when no context is open). Others ignore it.
    virtual void set_text(std::string_view text);

    // Tree.
    // Destroys the children as resources of the open context (context error 5 when none is open).
    void clear_children();
    // Takes the child with `child` out of the children, destroying it when asked; false when it is
    // no child. Needs an open context (context error 5) either way.
    bool remove_child(ResourceId child, bool destroy);
    // Moves the element under `new_parent`; nothing for an element made without a parent.
    void reparent(Element* new_parent);
    // A temporary wrapper (id 0) around the first markup child with `tag`, generated parts included;
    // throws std::runtime_error when there is none.
    Element wrap_child_by_tag(std::string_view tag);

    // State styles: `style` applies while every name in `states` is enabled.
    void add_style(Style* style, const std::vector<std::string>& states);
    // A change is also told to each child (parent_state_changed).
    void set_style_enabled(std::string_view state, bool enable);
    bool is_style_enabled(std::string_view state) const;
    // The own properties, then every state style whose states are all enabled, in registration
    // order. Applying never removes a property.
    void apply_styles();
    void apply_style(const Style& style);

    // Enabled state: disabled by itself or by an ancestor; raises Enable on each change.
    void set_enabled(bool enabled);
    bool is_enabled() const;
    void propagate_disabled(bool disabled_by_parent);

    // Events.
    void register_event_listeners(uint32_t events_mask);
    // Raises `event` on the element: queued mod callbacks first, then process_event.
    void handle_event(const Event& event);
    void register_callback(ContextId context, uint32_t callback, uint32_t user_data);
    // One Update event at the next frame (nothing when the thread has no context open).
    void queue_update();
    // A waker for this element, for producers on other threads (ui_context.h). The element's
    // context must be open on the calling thread.
    UpdateWaker make_update_waker();

    // Text, attributes and values.
    // The markup text as given (only for elements that can set text).
    void set_text_unescaped(std::string_view text);
    // Used by the context: the markup id, also set as the markup element's "id".
    void set_id(std::string id);
    const std::string& markup_id() const { return markup_id_; }
    void set_attribute(std::string_view name, std::string_view value);
    std::string get_input_text() const;
    void set_input_text(std::string_view text);
    void set_src(std::string_view src);
    void set_select_value(std::string_view value);
    uint32_t get_input_value_u32();
    float get_input_value_float();
    bool has_pseudo_class(std::string_view name) const;

    // Focus and scrolling.
    bool focus();
    // Tab stop, focusable, and navigation "auto" on all four sides.
    void enable_focus();
    void scroll_into_view(bool smooth);

    // Layout queries, in the engine's pixels.
    float get_absolute_left() const;
    float get_absolute_top() const;
    float get_offset_top() const;
    float get_scroll_top() const;
    float get_client_width() const;
    float get_client_height() const;

    // Navigation (the Document moves the focus with them).
    void set_as_navigation_container(NavigationType kind);
    void set_nav_wrapping(bool wraps);
    void set_selected(bool selected);
    // The nearest ancestor that is a navigation container, the element itself excluded.
    Element* get_nav_container() const;
    // 2: out of navigation (invisible, disabled by itself or not focusable); 1: a tab stop; 0: not one.
    int get_nav_visibility() const;
    void collect_nav_children(Element* owner);
    void build_nav_tree(Element* owner, Element* focused);
    // The candidate whose box edges lie nearest to this element's, the earlier on a tie; null when
    // every candidate is this element.
    Element* find_nearest(const std::vector<Element*>& candidates) const;

    markup::Element* markup() const { return markup_element_; }
    Element* parent_element() const { return parent_element_; }
    const std::vector<Element*>& child_elements() const { return child_elements_; }
    bool is_wrapper() const { return is_wrapper_; }
    uint32_t event_mask() const { return event_mask_; }
    bool is_nav_container() const { return nav_container_; }
    NavigationType nav_kind() const { return nav_kind_; }
    bool nav_wraps() const { return nav_wraps_; }
    bool is_selected() const { return nav_selected_; }
    const std::vector<Element*>& nav_list() const { return nav_list_; }

protected:
    friend struct NavigationStep;

    // The parent's state `state` (see set_style_enabled) was just turned on or off. Runs on the
    // thread that changed it, inside the parent's event handling or building.
    virtual void parent_state_changed(std::string_view state, bool enabled);

    // Hears the markup events of the mask and hands them to translate_event.
    class MarkupListener final : public markup::EventListener {
    public:
        explicit MarkupListener(Element& owner) : owner_(owner) {}
        void process_event(markup::Event& event) override { owner_.translate_event(event); }

    private:
        Element& owner_;
    };

    // Destroys the recorded children (child elements and those made under the text) as resources
    // of the open context.
    void destroy_children();
    void detach_listeners();
    // Records `child` as this element's child, as the constructor does.
    void adopt(Element* child);

    markup::Element* markup_element_ = nullptr;
    std::unique_ptr<markup::Element> owned_markup_element_;
    uint32_t event_mask_ = 0;
    std::vector<Style*> state_styles_;
    std::vector<uint32_t> state_style_unmet_;
    std::unordered_set<std::string> enabled_states_;
    std::unordered_multimap<std::string, size_t> state_style_index_;
    std::vector<ModEventCallback> mod_callbacks_;
    Element* parent_element_ = nullptr;
    std::vector<Element*> child_elements_;
    // Children made under this element while it can set text: their markup lies inside the text.
    std::vector<Element*> text_children_;
    std::string markup_id_;
    bool is_wrapper_ = false;
    bool self_enabled_ = true;
    bool effectively_disabled_ = false;
    bool disabled_by_parent_ = false;
    bool can_set_text_ = false;
    bool nav_container_ = false;
    bool nav_wraps_ = false;
    NavigationType nav_kind_ = NavigationType::Spatial;
    bool nav_selected_ = false;
    std::vector<Element*> nav_list_;

private:
    friend class ContextId;

    // The markup event turned into a framework event, with the element's own context open.
    void translate_event(markup::Event& event);
    void raise_translated(markup::Event& event, ContextId own_context);
    // Destroys the children made under the text before a new text replaces the markup.
    void destroy_text_children();

    MarkupListener listener_{*this};
    std::vector<const char*> listened_types_;
};

// The text as markup: a line feed becomes "<br/>", and the characters " & < > their entities.
std::string escape_text(std::string_view text);

} // namespace tavricui
