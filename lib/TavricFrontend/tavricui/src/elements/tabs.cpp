/*
 * Builds a row of tabs of which at most one is active. A click reaches Tab::process_event, which
 * calls back into the set with the tab's index; set_active_tab then restyles all tabs and, if
 * asked, reports the change. The set decides the selection through active_tab_, which is negative
 * while nothing is active, and each tab keeps a copy in selected_ for painting its indicator.
 */
#include "tavricui/elements/tabs.h"

#include "tavricui/elements/containers.h"

namespace tavricui {

Tab::Tab(ResourceId id, Element* parent, int index, std::string_view label, std::function<void(int)> on_selected)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Enable),
              "button", false),
      index_(index), on_selected_(std::move(on_selected)) {
    ContextId context = get_current_context();
    set_enabled(true);
    set_focus_mode(true);
    set_display(Display::Block);
    set_position(Position::Relative);
    set_margin(0.0f, Unit::Dp);
    set_padding_top(20.0f, Unit::Dp);
    set_padding_bottom(20.0f, Unit::Dp);
    set_padding_left(24.0f, Unit::Dp);
    set_padding_right(24.0f, Unit::Dp);
    set_tab_index_auto();
    set_cursor(Cursor::Pointer);
    set_color(theme::color::TextInactive);
    set_background_color(theme::color::Transparent);
    set_opacity(1.0f);
    hover_style_.set_color(theme::color::WhiteA80);
    checked_style_.set_color(theme::color::White);
    focus_style_.set_color(theme::color::WhiteA80);
    disabled_style_.set_cursor(Cursor::None);
    disabled_style_.set_color(theme::color::TextDim);
    disabled_style_.set_opacity(0.5f);
    label_ = context.create_element<Label>(this, std::string(label), theme::Typography::Header3);
    indicator_ = context.create_element<Element>(this, 0u, "div", false);
    indicator_->set_display(Display::Block);
    indicator_->set_position(Position::Absolute);
    indicator_->set_height(2.0f, Unit::Dp);
    indicator_->set_bottom(2.0f, Unit::Dp);
    indicator_->set_left(0.0f, Unit::Dp);
    indicator_->set_right(0.0f, Unit::Dp);
    indicator_->set_background_color(theme::color::Transparent);
    // The styles are members registered by address, so the focus pulse can edit focus_style_ later
    // and then call apply_styles.
    add_style(&hover_style_, {"hover"});
    add_style(&checked_style_, {"checked"});
    add_style(&focus_style_, {"focus"});
    add_style(&disabled_style_, {"disabled"});
}

Tab::~Tab() = default;

// The selection is also stored in selected_ because Enable and Update events repaint the indicator
// later and must know it. The indicator has no state styles of its own, so its colour is set by
// hand.
void Tab::set_tab_selected(bool selected) {
    selected_ = selected;
    set_selected(selected);
    set_style_enabled("checked", selected);
    indicator_->set_background_color(selected ? theme::color::BorderSolid : theme::color::Transparent);
}

void Tab::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (on_selected_) {
            on_selected_(index_);
        }
        break;
    case EventType::Focus: show_focus(*this, std::get<EventFocus>(event.variant).active); break;
    case EventType::Hover: set_style_enabled("hover", std::get<EventHover>(event.variant).active); break;
    case EventType::Enable: {
        const bool enabled = std::get<EventEnable>(event.variant).active;
        set_style_enabled("disabled", !enabled);
        // A tab shown again takes the colour of its selection; the next change recolours all.
        indicator_->set_background_color(enabled && selected_ ? theme::color::BorderSolid : theme::color::Transparent);
        break;
    }
    // Each update queues the next one while the focus style is on, which keeps the pulse running;
    // once that style is off, an update does nothing and the chain ends.
    case EventType::Update:
        if (is_style_enabled("focus")) {
            const Color c = get_pulse_color(750);
            focus_style_.set_color(c);
            if (selected_) {
                indicator_->set_background_color(c);
            } else {
                indicator_->set_background_color(theme::color::Transparent);
            }
            apply_styles();
            queue_update();
        }
        break;
    default: break;
    }
}

TabSet::TabSet(ResourceId id, Element* parent) : Element(id, parent, 0, "div", false) {
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_justify_content(JustifyContent::FlexStart);
    set_align_items(AlignItems::Stretch);
    set_gap(0.0f, Unit::Dp);
    set_as_navigation_container(NavigationType::Horizontal);
}

TabSet::~TabSet() = default;

int TabSet::add_tab(std::string_view label) {
    ContextId context = get_current_context();
    // The index is fixed here and must equal the tab's position in tabs_, because the click
    // callback passes it straight to set_active_tab.
    const int index = static_cast<int>(tabs_.size());
    Tab* tab = context.create_element<Tab>(this, index, label, [this](int i) { set_active_tab(i, true); });
    tabs_.push_back(tab);
    bool selected = false;
    // The first tab of a new set becomes active at once, without running the change callback.
    if (active_tab_ < 0) {
        active_tab_ = 0;
        selected = true;
    }
    tab->set_tab_selected(selected);
    return static_cast<int>(tabs_.size()) - 1;
}

// Choosing the tab that is already active does nothing and notifies nobody. A negative index is
// accepted: it deselects every tab, and set_tab_visible relies on this when no visible tab is
// left.
void TabSet::set_active_tab(int index, bool notify) {
    if (index >= static_cast<int>(tabs_.size()) || index == active_tab_) {
        return;
    }
    active_tab_ = index;
    for (size_t i = 0; i < tabs_.size(); ++i) {
        tabs_[i]->set_tab_selected(static_cast<int>(i) == active_tab_);
    }
    // Runs last, so the callback finds active_tab_ and all tabs already switched.
    if (notify && on_change_) {
        on_change_(active_tab_);
    }
}

void TabSet::set_change_callback(std::function<void(int)> callback) { on_change_ = std::move(callback); }

void TabSet::focus_active_tab() {
    if (active_tab_ >= 0 && active_tab_ < static_cast<int>(tabs_.size())) {
        tabs_[static_cast<size_t>(active_tab_)]->focus();
    }
}

// Walks from the given tab by step, round the ends, to the first visible tab. The starting tab
// itself is the last resort, and -1 means that none is visible.
int TabSet::get_next_visible_tab(int from, int step) const {
    const int count = static_cast<int>(tabs_.size());
    if (count == 0) {
        return -1;
    }
    // The remainder keeps the sign of its left side, hence the second step: with 4 tabs, going
    // back from 0 gives -1 % 4 = -1, and -1 + 4 = 3.
    auto wrap = [count](int i) { return ((i % count) + count) % count; };
    auto visible_at = [this, count](int i) { return i >= 0 && i < count && tabs_[static_cast<size_t>(i)]->visible(); };
    int i = from;
    // Every tab is met once before the walk comes back to where it started.
    for (int n = 0; n < count; ++n) {
        i = wrap(i + step);
        if (i == from) {
            break;
        }
        if (visible_at(i)) {
            return i;
        }
    }
    return visible_at(from) ? from : -1;
}

void TabSet::set_tab_visible(int index, bool visible) {
    if (index < 0 || index >= static_cast<int>(tabs_.size())) {
        return;
    }
    Tab* tab = tabs_[static_cast<size_t>(index)];
    // Must come before the search below, or a hidden tab could still be found as visible.
    tab->set_visible_field(visible);
    tab->set_enabled(visible);
    tab->set_focus_mode(visible);
    if (visible) {
        tab->set_display(Display::Block);
    } else {
        tab->set_display(Display::None);
        tab->set_selected(false);
    }
    // With three visible tabs and tab 2 active, hiding tab 2 wraps round to tab 0 and the change
    // callback receives 0.
    if (!visible && index == active_tab_) {
        set_active_tab(get_next_visible_tab(index, 1), true);
    }
}

} // namespace tavricui
