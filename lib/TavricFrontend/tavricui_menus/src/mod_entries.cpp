// The mod menu's own elements: a list row (the focusable button and the view inside it), the
// animated gap between rows, and the details panel of the selected mod.
#include <cmath>
#include <limits>

#include "tavric/mod_facade.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/elements/containers.h"
#include "tavricui_menus/mod_menu.h"

namespace tavricui {

namespace {

// The count is treated as nanoseconds: ModEntrySpacer divides differences by 1e9 to get seconds.
int64_t now_ns() { return ui_clock_now().count(); }

} // namespace

// Builds the image source name from the mod id alone: id "abc" gives "?/mods/abc/thumb". The image
// must be registered under the same name for a row to show it.
std::string get_mod_thumbnail_name(const tavric::mods::ModDetails& details) {
    return "?/mods/" + details.mod_id + "/thumb";
}

// Two authors A and B give "Authors: A, B"; an empty list leaves just "Authors:".
std::string mod_authors_text(const std::vector<std::string>& authors) {
    std::string text = "Authors:";
    for (size_t i = 0; i < authors.size(); ++i) {
        text += i == 0 ? " " : ", ";
        text += authors[i];
    }
    return text;
}

// None means no known issue is the cause of the lock, so the text names the other cause, a
// dependent mod.
std::string mod_lock_warning_text(tavric::mods::ModKnownIssueReason reason) {
    if (reason == tavric::mods::ModKnownIssueReason::None) {
        return "A currently enabled mod requires this mod";
    }
    return tavric::mods::get_mod_known_issue_reason_text(static_cast<uint32_t>(reason));
}

// Returns the index of the position nearest to y, or 0 for an empty list. The positions must
// ascend, because the walk stops as soon as the distance no longer shrinks. With 0, 100, 200 and y
// = 130 the distances are 130, 30 and 70, so the result is 1.
uint32_t mod_drop_position(std::span<const float> positions, float y) {
    if (positions.empty()) {
        return 0;
    }
    float best = std::fabs(y - positions[0]);
    // Written as a negated comparison so that NaN, for which any comparison is false, lands here
    // too, along with an infinite distance.
    if (!(best < std::numeric_limits<float>::max())) {
        return 0;
    }
    uint32_t position = 0;
    for (size_t next = 1; next < positions.size(); ++next) {
        const float distance = std::fabs(y - positions[next]);
        // A tie keeps the earlier position: y = 50 between 0 and 100 gives 0. A NaN distance also
        // ends the walk.
        if (!(distance < best)) {
            break;
        }
        best = distance;
        position = static_cast<uint32_t>(next);
    }
    return position;
}

// ---- ModEntryButton ----

ModEntryButton::ModEntryButton(ResourceId id, Element* parent, uint32_t index)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Drag),
              "div", false),
      index_(index) {
    set_drag(Drag::Drag);
    enable_focus();
    // The button takes the input and the view carries the looks, which is why process_event passes
    // hover and focus on to the view as styles.
    view_ = get_current_context().create_element<ModEntryView>(this);
}

ModEntryButton::~ModEntryButton() = default;

void ModEntryButton::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Drag:
        // The callbacks are optional; without one the event is dropped. The index tells the list
        // which row it came from.
        if (drag_callback) {
            drag_callback(index_, std::get<EventDrag>(event.variant));
        }
        break;
    case EventType::Hover: view_->set_style_enabled("hover", std::get<EventHover>(event.variant).active); break;
    case EventType::Click:
        // One click can report the same row twice, here and through Focus, so the callback must
        // bear being called again with an unchanged index.
        if (selected_callback) {
            selected_callback(index_);
        }
        break;
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.variant).active;
        // The row that takes the focus selects; one that loses it keeps the selection where it is,
        // since a click may give the focus to a part inside the clicked row, not the row itself.
        if (active && selected_callback) {
            selected_callback(index_);
        }
        view_->set_style_enabled("focus", active);
        // Queues the Update in which the view runs pulse_focus for its focus style.
        view_->queue_update();
        // Brings a row reached by keyboard or controller into the visible part of the list; a row
        // losing the focus must not move it.
        if (active) {
            scroll_into_view(false);
        }
        break;
    }
    default: break;
    }
}

// ---- ModEntryView ----

ModEntryView::ModEntryView(ResourceId id, Element* parent)
    : Element(id, parent, event_bit(EventType::Update), "div", false) {
    ContextId context = get_current_context();
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_width(100.0f, Unit::Percent);
    set_height_auto();
    set_padding(4.0f, Unit::Dp);
    set_border_left_width(2.0f, Unit::Dp);
    set_border_color(theme::color::WhiteA5);
    set_background_color(theme::color::WhiteA5);
    set_cursor(Cursor::Pointer);
    set_color(theme::color::Text);

    thumbnail_ = context.create_element<Image>(this, "");
    thumbnail_->set_width(120.0f, Unit::Dp);
    thumbnail_->set_height(120.0f, Unit::Dp);
    // The minimum sizes keep the flex row from squeezing the picture when the text beside it is
    // wide.
    thumbnail_->set_min_width(120.0f, Unit::Dp);
    thumbnail_->set_min_height(120.0f, Unit::Dp);
    thumbnail_->set_background_color(theme::color::BGOverlay);

    body_ = context.create_element<Element>(this, 0u, "div", false);
    body_->set_width_auto();
    body_->set_margin_left(16.0f, Unit::Dp);
    body_->set_padding_top(8.0f, Unit::Dp);
    body_->set_padding_bottom(8.0f, Unit::Dp);
    // Capped at the thumbnail's height with the overflow hidden, so a long description is cut off
    // instead of stretching the row.
    body_->set_max_height(120.0f, Unit::Dp);
    body_->set_overflow_y(Overflow::Hidden);

    name_label_ = context.create_element<Label>(body_, LabelStyle::Large);
    description_label_ = context.create_element<Label>(body_, LabelStyle::Normal);
    description_label_->set_margin_top(4.0f, Unit::Dp);
    description_label_->set_color(theme::color::TextDim);

    checked_style_.set_border_color(theme::color::BorderSolid);
    checked_style_.set_color(theme::color::White);
    checked_style_.set_background_color(theme::color::WhiteA20);
    hover_style_.set_border_color(theme::color::BorderHard);
    checked_hover_style_.set_border_color(theme::color::Text);
    focus_style_.set_border_color(theme::color::SecondaryA80);
    add_style(&checked_style_, {"checked"});
    add_style(&hover_style_, {"hover"});
    // A checked row under the pointer gets a border of its own, different from that of a row that
    // is only checked or only hovered.
    add_style(&checked_hover_style_, {"checked", "hover"});
    add_style(&focus_style_, {"focus"});
}

ModEntryView::~ModEntryView() = default;

// Overwrites the texts, the picture and the opacity, so a row can be given another mod without
// leftovers. A mod that is not enabled is dimmed to half opacity but still takes input.
void ModEntryView::show_mod(const tavric::mods::ModDetails& details, bool enabled) {
    name_label_->set_text(details.display_name);
    description_label_->set_text(details.short_description);
    thumbnail_->set_src(get_mod_thumbnail_name(details));
    set_opacity(enabled ? 1.0f : 0.5f);
}

void ModEntryView::process_event(const Event& event) {
    if (event.type == EventType::Update) {
        pulse_focus(*this, focus_style_);
    }
}

// ---- ModEntrySpacer ----

ModEntrySpacer::ModEntrySpacer(ResourceId id, Element* parent)
    : Element(id, parent, event_bit(EventType::Update), "div", false) {
    set_border_width(1.1f, Unit::Dp);
    set_border_color(theme::color::Transparent);
}

ModEntrySpacer::~ModEntrySpacer() = default;

// Starts or redirects the animation from the present height, so a change of target midway does not
// jump. A difference under 0.01 dp is settled at once without an Update.
void ModEntrySpacer::set_target_height(float target) {
    target_height_ = target;
    // Restarts the clock, since the time spent idle before this call would otherwise count as one
    // huge first step.
    last_update_time_ = now_ns();
    if (std::fabs(target_height_ - current_height_) < 0.01f) {
        current_height_ = target_height_;
        set_height(target_height_, Unit::Dp);
    } else {
        queue_update();
    }
}

// Skips the animation. An Update still queued from an earlier target finds no difference left,
// sets the same height and queues nothing more.
void ModEntrySpacer::set_height_now(float height) {
    current_height_ = height;
    target_height_ = height;
    set_height(height, Unit::Dp);
}

// Moves the height by speed times elapsed time, so the pace does not depend on how often Updates
// arrive.
void ModEntrySpacer::process_event(const Event& event) {
    if (event.type != EventType::Update) {
        return;
    }
    const int64_t now = now_ns();
    // A clock that stepped back counts as no time passed; a negative step would move the height
    // away from its target.
    const float dt = std::max(0.0f, static_cast<float>(now - last_update_time_) / 1e9f);
    last_update_time_ = now;
    const float diff = target_height_ - current_height_;
    const float step = speed_dp_per_second * dt;
    // The smaller move wins, so the height cannot overshoot. For a step of 8, growing from 96 to
    // 100 adds 4, not 8; shrinking from 100 to 0 adds max(-100, -8) = -8, which gives 92.
    if (current_height_ <= target_height_) {
        current_height_ += std::min(diff, step);
    } else {
        current_height_ += std::max(diff, -step);
    }
    set_height(current_height_, Unit::Dp);
    // Snaps to the exact target to shed rounding error and ends the chain of Updates; a spacer at
    // rest queues none.
    if (std::fabs(target_height_ - current_height_) < 0.01f) {
        current_height_ = target_height_;
        set_height(target_height_, Unit::Dp);
    } else {
        queue_update();
    }
}

// ---- ModDetailsPanel ----

ModDetailsPanel::ModDetailsPanel(ResourceId id, Element* parent) : Element(id, parent, 0u, "div", false) {
    ContextId context = get_current_context();
    // Stands in until set_mod_details gives the panel its first mod; the labels are created
    // without text for the same reason.
    details_.version = tavric::Version{-1, -1, -1, {}};
    set_flex(1.0f, 1.0f, 200.0f, Unit::Percent);
    set_height(100.0f, Unit::Percent);
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Column);
    set_background_color(theme::color::BGOverlay);

    Container* header = context.create_element<Container>(this, FlexDirection::Row, JustifyContent::FlexStart, 0u);
    // Header and footer neither grow nor shrink and take their height from their content, so a
    // long description scrolls in the body between them instead of squeezing them.
    header->set_flex(0.0f, 0.0f);
    header->set_flex_basis_auto();
    header->set_padding(16.0f, Unit::Dp);
    header->set_gap(16.0f, Unit::Dp);
    header->set_background_color(theme::color::BGShadow);
    header->set_border_bottom_width(1.1f, Unit::Dp);
    header->set_border_bottom_color(theme::color::BorderSoft);

    Container* thumbnail_box =
        context.create_element<Container>(header, FlexDirection::Column, JustifyContent::SpaceEvenly, 0u);
    thumbnail_box->set_flex(0.0f, 0.0f);
    thumbnail_ = context.create_element<Image>(thumbnail_box, "");
    thumbnail_->set_width(100.0f, Unit::Dp);
    thumbnail_->set_height(100.0f, Unit::Dp);
    thumbnail_->set_background_color(theme::color::BGOverlay);

    Container* title_box =
        context.create_element<Container>(header, FlexDirection::Column, JustifyContent::SpaceEvenly, 0u);
    title_box->set_flex_grow(1.0f);
    // The title column takes the width the fixed thumbnail box leaves and may shrink, so a long
    // name does not push the picture aside.
    title_box->set_flex_shrink(1.0f);
    title_box->set_flex_basis(100.0f, Unit::Percent);
    title_box->set_text_align(TextAlign::Left);
    title_label_ = context.create_element<Label>(title_box, LabelStyle::Header);
    version_label_ = context.create_element<Label>(title_box, LabelStyle::Large);

    ScrollContainer* body = context.create_element<ScrollContainer>(this, ScrollDirection::Vertical);
    body->set_text_align(TextAlign::Left);
    body->set_padding(16.0f, Unit::Dp);
    authors_label_ = context.create_element<Label>(body, LabelStyle::Large);
    authors_label_->set_margin_bottom(16.0f, Unit::Dp);
    description_label_ = context.create_element<Label>(body, LabelStyle::Large);

    Container* footer = context.create_element<Container>(this, FlexDirection::Row, JustifyContent::SpaceBetween, 0u);
    // Lets left and right move between the toggle and the Configure button.
    footer->set_as_navigation_container(NavigationType::Horizontal);
    footer->set_flex(0.0f, 0.0f);
    footer->set_flex_basis_auto();
    footer->set_padding(16.0f, Unit::Dp);
    footer->set_border_top_width(1.1f, Unit::Dp);
    footer->set_border_top_color(theme::color::BorderSoft);
    footer->set_background_color(theme::color::BGShadow);

    Container* toggle_row =
        context.create_element<Container>(footer, FlexDirection::Row, JustifyContent::FlexStart, 0u);
    toggle_row->set_align_items(AlignItems::Center);
    toggle_row->set_gap(16.0f, Unit::Dp);
    enable_toggle_ = context.create_element<Toggle>(toggle_row, true);
    // The member is read when the toggle changes, not captured now, so the callback can be set or
    // replaced after construction; while it is empty the change is ignored. The Configure button
    // works the same way.
    enable_toggle_->add_checked_callback([this](bool checked) {
        if (toggled_callback_) {
            toggled_callback_(checked);
        }
    });
    warning_label_ = context.create_element<Label>(toggle_row, LabelStyle::Small);
    warning_label_->set_color(theme::color::Primary);

    configure_button_ = context.create_element<Button>(footer, "Configure", ButtonStyle::Secondary, 72);
    configure_button_->add_pressed_callback([this] {
        if (configure_callback_) {
            configure_callback_();
        }
    });
}

ModDetailsPanel::~ModDetailsPanel() = default;

// Shows another mod by refreshing every part of the panel. The caller decides the states: locked
// only controls the warning, and the toggle follows toggle_enabled, so a locked mod needs both
// passed to match.
void ModDetailsPanel::set_mod_details(const tavric::mods::ModDetails& details, const std::string& thumbnail,
                                      bool checked, bool toggle_enabled, bool locked, bool configure_enabled,
                                      tavric::mods::ModKnownIssueReason reason) {
    details_ = details;
    thumbnail_->set_src(thumbnail);
    title_label_->set_text(details.display_name);
    version_label_->set_text(details.version.to_string());
    authors_label_->set_text(mod_authors_text(details.authors));
    description_label_->set_text(details.description);
    enable_toggle_->set_checked(checked);
    enable_toggle_->set_enabled(toggle_enabled);
    configure_button_->set_enabled(configure_enabled);
    // Display None takes the label out of the layout, so an unlocked mod leaves no gap. Its old
    // text may stay, since it is set anew before it is next seen.
    warning_label_->set_display(locked ? Display::Block : Display::None);
    if (locked) {
        warning_label_->set_text(mod_lock_warning_text(reason));
    }
}

// Holds until the next set_mod_details, which sets the toggle's state again from its own argument.
void ModDetailsPanel::disable_toggle() { enable_toggle_->set_enabled(false); }

} // namespace tavricui
