/*
 * Creates, styles, updates and destroys UI elements, each pairing a framework object with a node
 * of the markup tree. Construction makes the node, hangs it under the parent's node and has the
 * parent list the new child; destruction takes down the children, then the event listeners, then
 * the node. Property writes go to the node and to the Style base alike, while named states decide
 * which extra styles are laid over those base values. Text, updates and the destruction of
 * children are handed to the current context. Enabling and state changes travel from parent to
 * child along child_elements_, which leaves out the children of an element that can hold text.
 */
#include "tavricui/core/element.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "markup/document.h"
#include "markup/element.h"
#include "ui_core.h"

namespace tavricui {

namespace {

// Removes the first entry with `id`; false when there is none.
bool remove_by_id(std::vector<Element*>& list, ResourceId id) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Element* e) { return e->resource_id() == id; });
    if (it == list.end()) {
        return false;
    }
    list.erase(it);
    return true;
}

} // namespace

Element::Element(ResourceId id, Element* parent, uint32_t events_mask, std::string_view tag, bool can_set_text)
    : Style(id), can_set_text_(can_set_text) {
    markup::ElementDocument* document = get_current_context().get_document();
    owned_markup_element_ = document->create_element(tag);
    markup_element_ = owned_markup_element_.get();
    // append_child takes ownership of the node and gives back a plain pointer to it. From then on
    // an empty owned_markup_element_ means the node sits in a markup tree, which the destructor
    // and reparent rely on. Without a parent the element goes on owning its node.
    if (parent != nullptr) {
        markup_element_ = parent->markup_element_->append_child(std::move(owned_markup_element_));
        parent->adopt(this);
    }
    parent_element_ = parent;
    // These writes need the node to exist already, since set_property passes the value on to it as
    // well as to Style.
    set_display(Display::Block);
    set_property(markup::PropertyId::BoxSizing, markup::Property::make_keyword(markup::keyword::BorderBox));
    register_event_listeners(events_mask);
}

// A wrapper borrows a node that belongs to someone else. It registers no listeners, and
// is_wrapper_ keeps the destructor from destroying children or removing the node.
Element::Element(ResourceId id, markup::Element* wrapped) : Style(id), markup_element_(wrapped), is_wrapper_(true) {}

// Listeners come off while the node still exists, because removing it from its markup parent and
// dropping the returned owner ends it. A node that was never attached is still held by
// owned_markup_element_ and goes with that member.
Element::~Element() {
    if (!is_wrapper_) {
        destroy_children();
    }
    detach_listeners();
    if (!is_wrapper_ && owned_markup_element_ == nullptr && markup_element_ != nullptr) {
        if (markup::Element* markup_parent = markup_element_->parent()) {
            markup_parent->remove_child(markup_element_);
        }
    }
}

// An element that can hold text files its children under text_children_, so the walks over
// child_elements_ (state changes, disabling, navigation) pass them by. A child of a wrapper is
// also handed to the context, since the wrapper's destructor does not destroy it.
void Element::adopt(Element* child) {
    if (can_set_text_) {
        text_children_.push_back(child);
        return;
    }
    child_elements_.push_back(child);
    if (is_wrapper_) {
        get_current_context().add_wrapper_child(child);
    }
}

void Element::destroy_children() {
    if (child_elements_.empty() && text_children_.empty()) {
        return;
    }
    ContextId context = get_current_context();
    // Taken out first: a child's destruction must not meet itself in a list being walked.
    std::vector<Element*> children = std::move(child_elements_);
    child_elements_.clear();
    std::vector<Element*> under_text = std::move(text_children_);
    text_children_.clear();
    for (Element* child : children) {
        context.destroy_resource(child);
    }
    for (Element* child : under_text) {
        context.destroy_resource(child);
    }
}

// Destroys just the children filed under the text and leaves child_elements_ alone. The list is
// emptied before the first destruction, for the same reason as in destroy_children.
void Element::destroy_text_children() {
    if (text_children_.empty()) {
        return;
    }
    ContextId context = get_current_context();
    std::vector<Element*> under_text = std::move(text_children_);
    text_children_.clear();
    for (Element* child : under_text) {
        context.destroy_resource(child);
    }
}

// The Style base records the value even when there is no node. That record is what apply_styles
// later lays down as the base, so writing to the node alone would lose the value at the next state
// change.
void Element::set_property(markup::PropertyId id, const markup::Property& property) {
    if (markup_element_ != nullptr) {
        markup_element_->set_property(id, property);
    }
    Style::set_property(id, property);
}

void Element::clear_property(markup::PropertyId id) {
    if (markup_element_ != nullptr) {
        markup_element_->remove_property(id);
    }
    Style::clear_property(id);
}

bool Element::handle_navigation(markup::Event&) { return false; }

void Element::process_event(const Event&) {}

InputValue Element::get_input_value() { return std::monostate{}; }

void Element::set_input_value(const InputValue&) {}

std::string_view Element::get_type_name() const { return "Element"; }

// Works in one pass over the source, so an ampersand brought in by a replacement is not escaped
// again: the 3 characters a&b become 7. Line feeds turn into line break tags. The reserve covers
// the unescaped length, and the string grows when something is replaced.
std::string escape_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\n': out += "<br/>"; break;
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// Ignored without an error unless the element was built with can_set_text. The text is escaped
// here and then queued on the context together with this element.
void Element::set_text(std::string_view text) {
    if (!can_set_text_) {
        return;
    }
    get_current_context().queue_set_text(this, escape_text(text));
}

// Queues the text as it stands, so tags in it remain tags. The view is copied into a string
// because its characters need to live just for this call.
void Element::set_text_unescaped(std::string_view text) {
    if (!can_set_text_) {
        return;
    }
    get_current_context().queue_set_text(this, std::string(text));
}

void Element::clear_children() { destroy_children(); }

// Looks in child_elements_ first and then in text_children_, and returns false when neither has
// the id. The entry leaves its list before the element is destroyed. With destroy false the call
// ends there and leaves the element itself alone.
bool Element::remove_child(ResourceId child, bool destroy) {
    ContextId context = get_current_context();
    auto find_in = [&](std::vector<Element*>& list) -> Element* {
        auto it = std::find_if(list.begin(), list.end(), [&](const Element* e) { return e->resource_id() == child; });
        if (it == list.end()) {
            return nullptr;
        }
        Element* found = *it;
        list.erase(it);
        return found;
    };
    Element* found = find_in(child_elements_);
    if (found == nullptr) {
        found = find_in(text_children_);
    }
    if (found == nullptr) {
        return false;
    }
    if (destroy) {
        context.destroy_resource(found);
    }
    return true;
}

// Moves the element together with its node, and does nothing for an element without a parent or
// for a null target. The element leaves the old parent's list first; adopt then picks the list
// that suits the new parent, which may be of the other kind.
void Element::reparent(Element* new_parent) {
    if (parent_element_ == nullptr || new_parent == nullptr) {
        return;
    }
    if (!remove_by_id(parent_element_->child_elements_, resource_id())) {
        remove_by_id(parent_element_->text_children_, resource_id());
    }
    // Removing the node from its markup parent hands ownership back, so that it can be passed on
    // to the new parent without being destroyed in between.
    if (owned_markup_element_ == nullptr) {
        if (markup::Element* markup_parent = markup_element_->parent()) {
            owned_markup_element_ = markup_parent->remove_child(markup_element_);
        }
    }
    if (owned_markup_element_ != nullptr) {
        markup_element_ = new_parent->markup_element_->append_child(std::move(owned_markup_element_));
    }
    parent_element_ = new_parent;
    new_parent->adopt(this);
}

// Returns a wrapper with id 0 around the first child node with this tag. The wrapper owns nothing,
// so it must not be used once that node is gone. Throws when there is no such child or this
// element has no node.
Element Element::wrap_child_by_tag(std::string_view tag) {
    markup::Element* child = markup_element_ != nullptr ? markup_element_->first_child_by_tag(tag) : nullptr;
    if (child == nullptr) {
        throw std::runtime_error("Select element has no child with the specified tag name");
    }
    return Element(ResourceId{0}, child);
}

// Registers a style that applies once all the listed states are enabled. The unmet count starts at
// the number of states not enabled yet: for two states of which one is on, it is 1. An empty list
// gives 0, so the style applies at each pass. The pointer is stored, so the style must outlive its
// use here, and nothing is applied until the next apply_styles.
void Element::add_style(Style* style, const std::vector<std::string>& states) {
    const size_t index = state_styles_.size();
    uint32_t unmet = 0;
    for (const std::string& state : states) {
        state_style_index_.emplace(state, index);
        if (!enabled_states_.contains(state)) {
            ++unmet;
        }
    }
    state_styles_.push_back(style);
    state_style_unmet_.push_back(unmet);
}

void Element::set_style_enabled(std::string_view state, bool enable) {
    const std::string name(state);
    // Leaving when nothing changes keeps the counts true. Enabling the same state twice would
    // otherwise subtract twice and wrap an unsigned 0 around to 4294967295.
    if (enabled_states_.contains(name) == enable) {
        return;
    }
    if (enable) {
        enabled_states_.insert(name);
    } else {
        enabled_states_.erase(name);
    }
    auto [begin, end] = state_style_index_.equal_range(name);
    for (auto it = begin; it != end; ++it) {
        uint32_t& unmet = state_style_unmet_[it->second];
        unmet = enable ? unmet - 1 : unmet + 1;
    }
    // The counts are up to date by now, so this element is restyled before its children hear of
    // the change.
    apply_styles();
    for (Element* child : child_elements_) {
        child->parent_state_changed(state, enable);
    }
}

void Element::parent_state_changed(std::string_view, bool) {}

bool Element::is_style_enabled(std::string_view state) const { return enabled_states_.contains(std::string(state)); }

// Lays down the element's own properties first and then each active state style in the order it
// was added, so a later style wins over an earlier one. The first pass is what brings a base value
// back after a state is switched off.
void Element::apply_styles() {
    apply_style(*this);
    for (size_t i = 0; i < state_styles_.size(); ++i) {
        if (state_style_unmet_[i] == 0) {
            apply_style(*state_styles_[i]);
        }
    }
}

// Writes straight to the node and not through set_property, so a state style does not overwrite
// the base values recorded in Style. Properties whose local value is already the same are skipped.
void Element::apply_style(const Style& style) {
    if (markup_element_ == nullptr) {
        return;
    }
    for (const auto& [id, property] : style.properties()) {
        const markup::Property* local = markup_element_->get_local_property(id);
        if (local == nullptr || !local->same_value(property)) {
            markup_element_->set_property(id, property);
        }
    }
}

// Changes this element's own flag and recomputes the combined state with the parent's part as it
// was.
void Element::set_enabled(bool enabled) {
    self_enabled_ = enabled;
    propagate_disabled(disabled_by_parent_);
}

bool Element::is_enabled() const { return self_enabled_ && !disabled_by_parent_; }

void Element::propagate_disabled(bool disabled_by_parent) {
    disabled_by_parent_ = disabled_by_parent;
    const bool disabled = disabled_by_parent || !self_enabled_;
    // disabled_by_parent_ is stored before this check, so it is right even when the combined state
    // stays the same. A child that disabled itself, for example, stays disabled when its parent is
    // disabled too: no event is raised and its subtree is not walked again.
    if (disabled == effectively_disabled_) {
        return;
    }
    effectively_disabled_ = disabled;
    if (markup_element_ != nullptr) {
        if (disabled) {
            markup_element_->set_attribute("disabled", "true");
        } else {
            markup_element_->remove_attribute("disabled");
        }
    }
    if (event_mask_ & event_bit(EventType::Enable)) {
        handle_event(Event::enable(!disabled));
    }
    for (Element* child : child_elements_) {
        // Children receive the combined state, so an ancestor's disabling reaches them through an
        // element that is itself enabled.
        child->propagate_disabled(disabled);
    }
}

void Element::queue_update() {
    // With no context open there is no queue to put the update in, and the request is dropped.
    if (open_context().record == nullptr) {
        return;
    }
    get_current_context().queue_update(resource_id());
}

UpdateWaker Element::make_update_waker() { return get_current_context().make_update_waker(resource_id()); }

void Element::set_id(std::string id) {
    markup_id_ = std::move(id);
    if (markup_element_ != nullptr) {
        markup_element_->set_attribute("id", markup_id_);
    }
}

void Element::set_attribute(std::string_view name, std::string_view value) {
    markup_element_->set_attribute(name, value);
}

std::string Element::get_input_text() const {
    const std::string* value = markup_element_->get_attribute("value");
    return value != nullptr ? *value : std::string();
}

void Element::set_input_text(std::string_view text) { markup_element_->set_attribute("value", text); }

void Element::set_src(std::string_view src) { markup_element_->set_attribute("src", src); }

void Element::set_select_value(std::string_view value) {
    if (markup_element_->tag() == "select") {
        markup_element_->set_attribute("value", value);
    }
}

namespace {

// Truncated toward zero through a 64-bit integer; values beyond it saturate, NaN gives 0.
uint32_t low_bits_of_truncated(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    // As a double this constant rounds up to 2 to the power 63, the first value an int64_t cannot
    // hold. Comparing with >= therefore keeps out of range values away from the cast, which would
    // be undefined for them.
    constexpr double limit = 9223372036854775807.0;
    const int64_t whole = v >= limit ? INT64_MAX : (v <= -limit ? INT64_MIN : static_cast<int64_t>(v));
    // Keeps the low 32 bits: -1.0 gives 4294967295 and 4294967297.5 gives 1.
    return static_cast<uint32_t>(static_cast<uint64_t>(whole));
}

} // namespace

// Floating-point values go through low_bits_of_truncated, so negative and large ones wrap to 32
// bits instead of being clamped. A value of another kind, including the empty one the base
// get_input_value returns, gives 0.
uint32_t Element::get_input_value_u32() {
    const InputValue value = get_input_value();
    if (const auto* u = std::get_if<uint32_t>(&value)) {
        return *u;
    }
    if (const auto* f = std::get_if<float>(&value)) {
        return low_bits_of_truncated(*f);
    }
    if (const auto* d = std::get_if<double>(&value)) {
        return low_bits_of_truncated(*d);
    }
    return 0;
}

// Integers above 16777216 may be rounded, since a float has 24 bits of precision: 16777217 comes
// back as 16777216.
float Element::get_input_value_float() {
    const InputValue value = get_input_value();
    if (const auto* u = std::get_if<uint32_t>(&value)) {
        return static_cast<float>(*u);
    }
    if (const auto* f = std::get_if<float>(&value)) {
        return *f;
    }
    if (const auto* d = std::get_if<double>(&value)) {
        return static_cast<float>(*d);
    }
    return 0.0f;
}

bool Element::has_pseudo_class(std::string_view name) const { return markup_element_->has_pseudo_class(name); }

bool Element::focus() { return markup_element_ != nullptr && markup_element_->focus(true); }

// Navigation picks its tab stops by the computed tab index and focus values, which is why both are
// set along with the four directions.
void Element::enable_focus() {
    set_tab_index_auto();
    set_focus_mode(true);
    set_nav_auto(NavDirection::Up);
    set_nav_auto(NavDirection::Down);
    set_nav_auto(NavDirection::Left);
    set_nav_auto(NavDirection::Right);
}

void Element::scroll_into_view(bool smooth) { markup_element_->scroll_into_view(smooth); }

float Element::get_absolute_left() const { return markup_element_->absolute_offset().x; }

float Element::get_absolute_top() const { return markup_element_->absolute_offset().y; }

float Element::get_offset_top() const { return markup_element_->offset_top(); }

float Element::get_scroll_top() const { return markup_element_->scroll_top(); }

float Element::get_client_width() const { return markup_element_->client_width(); }

float Element::get_client_height() const { return markup_element_->client_height(); }

} // namespace tavricui
