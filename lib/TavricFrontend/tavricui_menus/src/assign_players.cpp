// The player-assignment modal and the player cards. The input layer ends an assignment on the
// thread that pumps window events; that thread only posts a close request, which the modal's
// own Update carries out on the UI thread.
#include "tavricui_menus/assign_players.h"

#include <chrono>
#include <string>
#include <utility>

#include "menus_state.h"
#include "tavricinput/input_profiles.h"
#include "tavricinput/input_state.h"
#include "tavricui/core/document.h"
#include "tavricui/core/theme.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/elements/containers.h"
#include "tavricui/elements/select.h"

namespace tavricui {

namespace {

using tavricinput::InputDevice;

// Runs `work` with `context` open, whatever context the caller had open, reopened afterwards.
template <typename Work>
void in_context(ContextId context, Work work) {
    // Returns a null id if no context was open, in which case there is nothing to reopen at the
    // end. Otherwise the caller's context has to come back, since code after the call may go on
    // using the current context.
    ContextId previous = try_close_current_context();
    // The element constructors and rebuild_cards in this file ask for the current context, so the
    // right one has to be open before the work starts.
    context.open();
    work();
    context.close();
    if (!previous.is_null()) {
        previous.open();
    }
}

// Changes both settings together, so that is_enabled() alone tells the modal's Update whether the
// sink can take the focus.
void set_sink_focusable(Element& sink, bool focusable) {
    sink.set_enabled(focusable);
    sink.set_focus_mode(focusable);
}

} // namespace

// Splits players 0 to count - 1 into rows of four, with -1 for an empty place. A count of 6 gives
// {0, 1, 2, 3} and {4, 5, -1, -1}, and a count of 0 gives no rows.
std::vector<std::vector<int32_t>> player_card_rows(uint64_t count) {
    std::vector<std::vector<int32_t>> rows;
    for (uint64_t start = 0; start < count; start += 4) {
        std::vector<int32_t>& row = rows.emplace_back();
        for (uint64_t k = start; k < start + 4; ++k) {
            // A single row is left short instead of being filled up: a count of 3 gives {0, 1, 2}.
            // From five players on there is a row above to line up with, so the last one is padded
            // to four.
            if (count < 5 && k >= count) {
                break;
            }
            row.push_back(k < count ? static_cast<int32_t>(k) : -1);
        }
    }
    return rows;
}

// Builds one of two forms. An assignment card is a 128 dp square with a small "P1" style number;
// the other form is 256 dp wide and adds a heading, a profile list and an edit button. The player
// index counts from zero and is shown plus one. A context must be open, because the children are
// created in the current one.
PlayerCard::PlayerCard(ResourceId id, Element* parent, int32_t player, bool assignment_card)
    : Element(id, parent, event_bit(EventType::Focus) | event_bit(EventType::Update), "div", false), player_(player),
      assignment_card_(assignment_card) {
    ContextId context = get_current_context();
    const float width = assignment_card ? 128.0f : 256.0f;
    const float icon = assignment_card ? 64.0f : 128.0f;
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Column);
    set_align_items(AlignItems::FlexStart);
    set_justify_content(JustifyContent::FlexStart);
    set_width(width, Unit::Dp);
    set_height_auto();
    set_gap(8.0f, Unit::Dp);
    if (!assignment_card) {
        set_as_navigation_container(NavigationType::VerticalGrid);
        set_padding_top(64.0f, Unit::Dp);
        set_padding_bottom(64.0f, Unit::Dp);
        context.create_element<Label>(this, "Player " + std::to_string(player + 1), LabelStyle::Normal);
    }
    // The icon, the number and the multiplayer pill are all children of this square. It is
    // positioned Relative so that the absolutely placed number and pill are measured from its
    // corners.
    square_ = context.create_element<Element>(this, 0u, "div", false);
    square_->set_display(Display::Flex);
    square_->set_position(Position::Relative);
    square_->set_flex_direction(FlexDirection::Column);
    square_->set_align_items(AlignItems::Center);
    square_->set_justify_content(JustifyContent::Center);
    square_->set_width(width, Unit::Dp);
    square_->set_height(width, Unit::Dp);
    square_->set_border_color(theme::color::BorderSoft);
    square_->set_border_width(theme::border::width, Unit::Dp);
    square_->set_border_radius(8.0f, Unit::Dp);
    square_->set_background_color(theme::color::Transparent);
    if (assignment_card) {
        Label* number = context.create_element<Label>(square_, "P" + std::to_string(player + 1), LabelStyle::Small);
        number->set_position(Position::Absolute);
        number->set_top(8.0f, Unit::Dp);
        number->set_left(8.0f, Unit::Dp);
        number->set_color(theme::color::TextDim);
    }
    device_icon_ = context.create_element<Svg>(square_, "icons/RecordBorder.svg");
    device_icon_->set_width(icon, Unit::Dp);
    device_icon_->set_height(icon, Unit::Dp);
    device_icon_->set_image_color(theme::color::TextDim);
    // Hidden until update_icon has chosen a picture. An assignment card leaves the constructor
    // before that call, so its icon first appears when the modal's Update runs update().
    device_icon_->set_display(Display::None);
    if (assignment_card) {
        return;
    }

    update_icon();
    Label* profile_label = context.create_element<Label>(this, "Profile", LabelStyle::Normal);
    profile_label->set_margin_top(8.0f, Unit::Dp);

    const InputDevice device = tavricinput::get_player_input_device(player, false);
    // Whatever is not a controller is listed as a keyboard, so a player without a device still
    // gets a list of profiles to show.
    const InputDevice listed = device == InputDevice::Controller ? InputDevice::Controller : InputDevice::Keyboard;
    std::vector<int32_t> profiles;
    // Stays -1 if the player has no profile of their own for this device, and is then left out of
    // the list. The keyboard lookup can create one, while the controller lookup goes through the
    // controller in the player's slot.
    int32_t own = -1;
    if (listed == InputDevice::Keyboard) {
        own = tavricinput::get_or_create_keyboard_player_profile(player);
    } else {
        const tavricinput::PlayerSlot slot = tavricinput::get_player_slot(player, false);
        own = tavricinput::get_controller_profile_index(slot.controller);
    }
    if (own >= 0) {
        profiles.push_back(own);
    }
    // The order of the options is fixed here: the player's own profile, then this one, then those
    // found for the device.
    profiles.push_back(listed == InputDevice::Keyboard ? tavricinput::get_sp_keyboard_profile_index()
                                                       : tavricinput::get_sp_controller_profile_index());
    for (int32_t profile : tavricinput::get_input_profiles_for_device(listed)) {
        profiles.push_back(profile);
    }
    std::vector<SelectOption> options;
    for (int32_t profile : profiles) {
        // The option's value is the profile index as text. Index 7 is stored as "7", matched as
        // "7" against the current profile below, and turned back into 7 by std::stoi in the
        // callback, so the value has to stay a decimal number.
        options.push_back({tavricinput::get_input_profile_name(profile), std::to_string(profile)});
    }
    auto* select = context.create_element<Select>(
        this, std::move(options), std::to_string(tavricinput::get_player_input_profile(player, listed)));
    // The card only reports the choice and does not apply it. With no option or no handler set, a
    // change does nothing.
    select->add_change_callback([this](SelectOption* option, int32_t) {
        if (option != nullptr && on_profile_change) {
            on_profile_change(player_, std::stoi(option->value));
        }
    });
    select->set_width(100.0f, Unit::Percent);
    // Read once, while the card is built. The list and the edit button both follow it, and
    // update() does not refresh them.
    const bool assigned = tavricinput::is_player_assigned(player, false);
    select->set_enabled(assigned);
    profile_select_ = select;

    edit_button_ = context.create_element<Button>(this, "Edit Profile", ButtonStyle::Secondary, 48);
    edit_button_->add_pressed_callback([this] {
        if (on_edit_profile) {
            on_edit_profile(player_);
        }
    });
    edit_button_->set_width(100.0f, Unit::Percent);
    edit_button_->set_enabled(assigned);
}

PlayerCard::~PlayerCard() = default;

// Sets icon_state_ together with the picture: 0 is no icon, 1 keyboard, 2 controller, 3 an open
// slot that is not up yet, and 4 the slot now being assigned. update() relies on 4 to decide
// whether the icon spins.
void PlayerCard::update_icon() {
    // Only an assignment card looks at the assignment in progress. The full card passes false, so
    // its icon does not follow seats taken in a running assignment.
    const bool in_progress = assignment_card_ && tavricinput::is_assigning_players();
    if (tavricinput::is_player_assigned(player_, in_progress)) {
        const bool controller = tavricinput::get_player_input_device(player_, in_progress) == InputDevice::Controller;
        icon_state_ = controller ? 2 : 1;
        device_icon_->set_src(controller ? "icons/Cont.svg" : "icons/Keyboard.svg");
        device_icon_->set_display(Display::Block);
    } else if (!assignment_card_) {
        icon_state_ = 0;
        device_icon_->set_display(Display::None);
    } else {
        const bool next = tavricinput::is_player_being_assigned(player_);
        icon_state_ = next ? 4 : 3;
        device_icon_->set_src(next ? "icons/RecordSpinner.svg" : "icons/RecordBorder.svg");
        device_icon_->set_display(Display::Block);
    }
}

// Computes the short pulse after a player is seated, for ages between 0 and 250 ms. At 125 ms g is
// 0.5, giving a scale of 1.075 and an alpha of 27 + 200 = 227. At 250 ms g would be 0, so the
// pulse ends at the resting values of 1.0 and 200 without a jump.
void PlayerCard::seated_flash(int64_t age_ms, float& scale, uint32_t& alpha) {
    const float s = static_cast<float>(age_ms) / 1000.0f;
    // Both bounds are strict. They keep g between 0 and 1, so the alpha stays between 200 and 255;
    // a zero or negative age gets the resting values.
    if (s > 0.0f && s < 0.25f) {
        const float g = 1.0f - 4.0f * s;
        scale = 1.0f + 0.15f * g;
        alpha = static_cast<uint32_t>(55.0f * g) + 200u;
    } else {
        scale = 1.0f;
        alpha = 200u;
    }
}

// Brings the card in line with the input layer's present state. It has to run with the card's
// context open, since it may create the pill. The icon is refreshed first because the rotation
// below depends on icon_state_.
void PlayerCard::update() {
    update_icon();
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(ui_clock_now()).count();
    // Half a turn per second: 500 ms gives 90 degrees and 2000 ms a full 360. The other states set
    // the angle back to 0, so an icon that replaces the spinner stands upright.
    device_icon_->set_rotation(icon_state_ == 4 ? static_cast<float>(ms) * 0.001f * 360.0f * 0.5f : 0.0f);

    const bool being_assigned = tavricinput::is_player_being_assigned(player_);
    if (!being_assigned) {
        // The pill belongs to the slot being assigned. Clearing the pointer keeps later updates
        // from touching the removed element and lets a new pill be made if this slot comes up
        // again.
        if (multiplayer_pill_ != nullptr) {
            square_->remove_child(multiplayer_pill_->resource_id(), true);
            multiplayer_pill_ = nullptr;
        }
    } else {
        // Offered only once a keyboard has been assigned, as a way to seat a further player on it.
        // The null check keeps repeated updates from adding a pill each time.
        if (tavricinput::keyboard_assigned() && multiplayer_pill_ == nullptr) {
            multiplayer_pill_ = get_current_context().create_element<PillButton>(square_, "", "icons/PlusKeyboard.svg",
                                                                                 ButtonStyle::Tertiary, 32);
            multiplayer_pill_->set_position(Position::Absolute);
            multiplayer_pill_->set_right(4.0f, Unit::Dp);
            multiplayer_pill_->set_bottom(4.0f, Unit::Dp);
            multiplayer_pill_->add_pressed_callback([] { tavricinput::assign_keyboard_player(); });
        }
        // Scrolls only on the update in which the slot's turn begins. Doing it on every update
        // would pull the list back whenever the user scrolled away.
        if (!was_being_assigned_) {
            scroll_into_view(true);
        }
    }
    was_being_assigned_ = being_assigned;

    const bool in_progress = tavricinput::is_assigning_players();
    if (tavricinput::is_player_assigned(player_, in_progress)) {
        square_->set_background_color(theme::color::PrimaryA20);
        float scale = 1.0f;
        uint32_t alpha = 200u;
        // The age is divided by 1,000,000 to get the milliseconds seated_flash expects, so
        // 125,000,000 becomes 125.
        seated_flash(tavricinput::get_player_assignment_age(player_) / 1'000'000, scale, alpha);
        device_icon_->set_scale_2d(scale, scale);
        device_icon_->set_image_color(theme::color::Text, alpha);
    } else if (being_assigned) {
        // The waiting slot is drawn slightly enlarged. The other two branches set the scale as
        // well, so the enlargement does not outlast the slot's turn.
        device_icon_->set_scale_2d(1.1f, 1.1f);
        square_->set_background_color(theme::color::PrimaryL, 51);
        device_icon_->set_image_color(theme::color::PrimaryL);
    } else {
        device_icon_->set_scale_2d(1.0f, 1.0f);
        square_->set_background_color(theme::color::Transparent);
        device_icon_->set_image_color(theme::color::TextDim);
    }
}

void PlayerCard::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Update:
        // A request for focus is served at the next Update and only once. A card without an edit
        // button drops it.
        if (focus_request_) {
            focus_request_ = false;
            if (edit_button_ != nullptr) {
                // Set before focus() is called, so the flag is already in place when the Focus
                // event arrives, whether that is during the call or later.
                programmatic_focus_ = true;
                edit_button_->focus();
            }
        }
        break;
    case EventType::Focus:
        // Reacts to focus gained, not lost, and only on the full card. The flag is used up here,
        // so focus the card set itself passes false to scroll_into_view, and the next move by the
        // user passes true again.
        if (!assignment_card_ && std::get<EventFocus>(event.variant).active) {
            const bool immediate = programmatic_focus_;
            programmatic_focus_ = false;
            scroll_into_view(!immediate);
        }
        break;
    default: break;
    }
}

// Builds the whole modal once, hidden and without cards; rebuild_cards fills those in later. It
// listens for MenuAction to handle Back and for Update to follow the assignment.
AssignPlayersModal::AssignPlayersModal(ResourceId id, Document* root)
    : Element(id, root, event_bit(EventType::MenuAction) | event_bit(EventType::Update), "div", false) {
    ContextId context = get_current_context();
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Column);
    set_background_color(theme::color::Transparent);
    // Replaces the Flex set above, so the modal starts out hidden. open_assign_players_modal shows
    // it as Block.
    set_display(Display::None);
    set_as_navigation_container(NavigationType::Spatial);

    // Fills the modal behind the panel. It is created before the centring element, so the panel is
    // drawn on top of it.
    Element* overlay = context.create_element<Element>(this, 0u, "div", false);
    overlay->set_background_color(theme::color::BGOverlay);
    overlay->set_position(Position::Absolute);
    overlay->set_inset(0.0f, Unit::Dp);

    Element* centre = context.create_element<Element>(this, 0u, "div", false);
    centre->set_display(Display::Flex);
    centre->set_position(Position::Absolute);
    centre->set_inset(0.0f, Unit::Dp);
    centre->set_align_items(AlignItems::Center);
    centre->set_justify_content(JustifyContent::Center);

    Element* panel = context.create_element<Element>(centre, 0u, "div", false);
    panel->set_display(Display::Flex);
    panel->set_position(Position::Relative);
    panel->set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    panel->set_flex_direction(FlexDirection::Column);
    panel->set_width(100.0f, Unit::Percent);
    panel->set_gap(20.0f, Unit::Dp);
    panel->set_max_width(700.0f, Unit::Dp);
    panel->set_height_auto();
    panel->set_margin_auto();
    panel->set_border_width(theme::border::width, Unit::Dp);
    panel->set_border_radius(16.0f, Unit::Dp);
    panel->set_border_color(theme::color::Border);
    panel->set_background_color(theme::color::ModalOverlay);

    // An invisible button of no size that holds the focus while an assignment waits for players.
    // The focus then rests on none of the footer's buttons while people press keys to take a seat.
    focus_sink_ = context.create_element<Element>(panel, 0u, "button", false);
    focus_sink_->set_position(Position::Absolute);
    focus_sink_->set_width(0.0f, Unit::Dp);
    focus_sink_->set_height(0.0f, Unit::Dp);
    focus_sink_->set_opacity(0.0f);
    focus_sink_->enable_focus();

    Element* header = context.create_element<Element>(panel, 0u, "div", false);
    header->set_display(Display::Block);
    header->set_width(100.0f, Unit::Percent);
    header->set_height_auto();
    header->set_padding_top(16.0f, Unit::Dp);
    header->set_padding_left(20.0f, Unit::Dp);
    header->set_padding_right(20.0f, Unit::Dp);
    context.create_element<Label>(header, "Assign Players", theme::Typography::Header3);

    // Left empty here. Everything inside it is thrown away and rebuilt by rebuild_cards, so
    // nothing lasting should be placed in it.
    cards_area_ = context.create_element<Element>(panel, 0u, "div", false);
    cards_area_->set_width(100.0f, Unit::Percent);
    cards_area_->set_padding_left(20.0f, Unit::Dp);
    cards_area_->set_padding_right(20.0f, Unit::Dp);
    cards_area_->set_padding_top(0.0f, Unit::Dp);
    cards_area_->set_padding_bottom(0.0f, Unit::Dp);

    Element* footer = context.create_element<Element>(panel, 0u, "div", false);
    footer->set_display(Display::Flex);
    footer->set_position(Position::Relative);
    footer->set_flex_direction(FlexDirection::Row);
    footer->set_as_navigation_container(NavigationType::Horizontal);
    footer->set_align_items(AlignItems::Center);
    footer->set_justify_content(JustifyContent::SpaceBetween);
    footer->set_width(100.0f, Unit::Percent);
    footer->set_height_auto();
    footer->set_padding_top(0.0f, Unit::Dp);
    footer->set_padding_bottom(20.0f, Unit::Dp);
    footer->set_padding_left(20.0f, Unit::Dp);
    footer->set_padding_right(20.0f, Unit::Dp);
    Container* left = context.create_element<Container>(footer, FlexDirection::Row, JustifyContent::FlexStart, 0u);
    Container* right = context.create_element<Container>(footer, FlexDirection::Row, JustifyContent::FlexEnd, 0u);
    for (Container* side : {left, right}) {
        side->set_align_items(AlignItems::Center);
        side->set_width_auto();
        side->set_height_auto();
        side->set_flex_basis_auto();
        side->set_gap(12.0f, Unit::Dp);
    }
    keep_button_ = context.create_element<Button>(left, "Keep players", ButtonStyle::Tertiary, 72);
    // All three buttons start disabled. update_buttons and the Update handler enable them
    // according to the state of the assignment.
    keep_button_->set_enabled(false);
    // The handler does not hide the modal itself. That happens when an Update finds a close
    // request, and the same goes for Confirm.
    keep_button_->add_pressed_callback([] { tavricinput::stop_player_assignment(); });
    retry_button_ = context.create_element<Button>(right, "Retry", ButtonStyle::Warning, 72);
    retry_button_->set_enabled(false);
    retry_button_->add_pressed_callback([this] { retry(); });
    confirm_button_ = context.create_element<Button>(right, "Confirm", ButtonStyle::Primary, 72);
    confirm_button_->set_enabled(false);
    confirm_button_->add_pressed_callback([] { tavricinput::commit_player_assignment(); });

    // Makes the modal reachable for open_assign_players_modal and get_assign_players_modal.
    menus_context().assign_players_modal = this;
}

AssignPlayersModal::~AssignPlayersModal() {
    MenusContext& runtime = menus_context();
    // Clears the shared pointer only if it still refers to this modal, so destroying an older one
    // does not unregister a newer one.
    if (runtime.assign_players_modal == this) {
        runtime.assign_players_modal = nullptr;
    }
}

// Starts the assignment over. The sink may have been switched off after the last one, so it is
// made focusable before it is focused. The focus moves there first because update_buttons goes on
// to disable the button that was just pressed.
void AssignPlayersModal::retry() {
    set_sink_focusable(*focus_sink_, true);
    focus_sink_->focus();
    tavricinput::start_player_assignment();
    update_buttons();
}

// Switches the footer between its two sets of buttons and records in shown_assigning_ which set is
// up, which Update compares with the real state. During an assignment that is a disabled Retry and
// Confirm; otherwise it is Keep and the same retry button, relabelled "Reassign".
void AssignPlayersModal::update_buttons() {
    shown_assigning_ = tavricinput::is_assigning_players();
    if (shown_assigning_) {
        keep_button_->set_display(Display::None);
        keep_button_->set_enabled(false);
        retry_button_->set_enabled(false);
        retry_button_->set_text("Retry");
        // Only shown here. Whether it can be pressed is decided at each Update, once it is known
        // that the assignment is full.
        confirm_button_->set_display(Display::Flex);
        return;
    }
    keep_button_->set_display(Display::Flex);
    retry_button_->set_enabled(true);
    retry_button_->set_text("Reassign");
    // Keeping the players makes sense only if each has a device. If so, Keep is enabled and gets
    // the focus; if not, the focus goes to Reassign.
    const bool keep = tavricinput::all_players_assigned();
    keep_button_->set_enabled(keep);
    // A button shown by this very call takes the focus only once its style is computed: try now
    // and again at the next Update.
    pending_focus_ = keep ? static_cast<Element*>(keep_button_) : retry_button_;
    pending_focus_->focus();
    confirm_button_->set_display(Display::None);
}

// Replaces all the cards. The modal's context must be open, since the new elements are created in
// the current one. It is called on opening and again from Update if the number of players changes.
void AssignPlayersModal::rebuild_cards(uint64_t count) {
    ContextId context = get_current_context();
    // The old cards go with their parent, so the list of plain pointers to them is emptied in the
    // same step, before anything can walk it.
    cards_area_->clear_children();
    player_cards_.clear();
    // Twelve players fill three rows; the thirteenth starts a fourth, and from there the area is
    // capped at 528 dp and gets padding and border lines at the top and bottom.
    const bool scrolls = count >= 13;
    cards_area_->set_overflow_y(Overflow::Auto);
    cards_area_->set_max_height(scrolls ? 528.0f : 1080.0f, Unit::Dp);
    cards_area_->set_padding_top(scrolls ? 20.0f : 0.0f, Unit::Dp);
    cards_area_->set_padding_bottom(scrolls ? 20.0f : 0.0f, Unit::Dp);
    cards_area_->set_border_top_width(scrolls ? theme::border::width : 0.0f, Unit::Dp);
    cards_area_->set_border_bottom_width(scrolls ? theme::border::width : 0.0f, Unit::Dp);
    cards_area_->set_border_color(scrolls ? theme::color::Border : theme::color::Transparent);
    for (const std::vector<int32_t>& slots : player_card_rows(count)) {
        Element* row = context.create_element<Element>(cards_area_, 0u, "div", false);
        row->set_display(Display::Flex);
        row->set_flex_direction(FlexDirection::Row);
        row->set_justify_content(JustifyContent::SpaceBetween);
        row->set_align_items(AlignItems::Center);
        row->set_width(100.0f, Unit::Percent);
        row->set_gap(12.0f, Unit::Dp);
        row->set_as_navigation_container(NavigationType::Horizontal);
        for (int32_t player : slots) {
            if (player < 0) {
                // A blank as wide as an assignment card. The row spreads its children with
                // SpaceBetween, so without it the cards of a part-filled last row would not line
                // up with the columns above.
                context.create_element<Element>(row, 0u, "div", false)->set_width(128.0f, Unit::Dp);
                continue;
            }
            PlayerCard* card = context.create_element<PlayerCard>(row, player, true);
            if (scrolls) {
                // The negative margin cancels the top padding: the card's content stays where it
                // was while its box reaches 20 dp further up.
                card->set_margin_top(-20.0f, Unit::Dp);
                card->set_padding_top(20.0f, Unit::Dp);
                card->set_padding_bottom(20.0f, Unit::Dp);
            } else if (static_cast<uint64_t>(player) + 4 < count) {
                // Leaves a gap only under a card that has another directly below it. With six
                // players, 0 and 1 get it (1 + 4 < 6), and 2 does not (2 + 4 = 6).
                card->set_padding_bottom(20.0f, Unit::Dp);
            }
            // Blanks are not added, so the list's size equals the player count, and Update can
            // compare the two to see whether a rebuild is due.
            player_cards_.push_back(card);
        }
    }
}

void AssignPlayersModal::process_event(const Event& event) {
    // A closed modal ignores its events and queues no further Update, so it costs nothing until it
    // is opened again.
    if (!is_open_) {
        return;
    }
    ContextId context = get_current_context();
    switch (event.type) {
    case EventType::MenuAction: {
        // Back does nothing while players are still being assigned.
        if (tavricinput::player_assignment_in_progress()) {
            break;
        }
        if (std::get<EventMenuAction>(event.variant).action == MenuAction::Back) {
            // Back takes two steps: the first press moves the focus to Keep, and a press with the
            // focus already there ends the assignment as Keep itself would.
            if (context.get_focused_element() == keep_button_) {
                tavricinput::stop_player_assignment();
            } else {
                keep_button_->focus();
            }
        }
        break;
    }
    case EventType::Update: {
        // Reads and clears the request in one step, so each is carried out once and one posted
        // just afterwards is not lost. The acquire side pairs with the release store in
        // close_assign_players_modal.
        if (menus_context().assign_players_close_requested.exchange(false, std::memory_order_acq_rel)) {
            set_display(Display::None);
            if (is_context_shown(context)) {
                hide_context(context);
            }
            // Returning here skips queue_update at the end, which stops the chain of Updates.
            is_open_ = false;
            return;
        }
        // The second try announced in update_buttons. The pointer is then cleared, so later
        // Updates do not pull the focus back from where the user moved it.
        if (pending_focus_ != nullptr) {
            pending_focus_->focus();
            pending_focus_ = nullptr;
        }
        const uint64_t count = tavricinput::get_num_players();
        // Catches a player count that changes while the modal is open. It comes before the loop
        // below, so that only current cards are updated.
        if (player_cards_.empty() || player_cards_.size() != count) {
            rebuild_cards(count);
        }
        for (PlayerCard* card : player_cards_) {
            card->update();
        }
        const bool assigning = tavricinput::is_assigning_players();
        if (assigning) {
            // Until the assignment is full, the sink is given the focus again at every Update, so
            // it cannot settle elsewhere. Once it is full, the sink is switched off, but only
            // after the focus has moved on, so that the focused element is not disabled.
            const bool full = tavricinput::player_assignment_full();
            if (!full) {
                if (!focus_sink_->is_enabled()) {
                    set_sink_focusable(*focus_sink_, true);
                }
                focus_sink_->focus();
            } else if (focus_sink_->is_enabled() && context.get_focused_element() != focus_sink_) {
                set_sink_focusable(*focus_sink_, false);
            }
            // Confirm and Retry open up together when no further player is awaited, and close
            // again if that stops being true.
            confirm_button_->set_enabled(full);
            retry_button_->set_enabled(full);
        } else if (focus_sink_->is_enabled() && context.get_focused_element() != focus_sink_) {
            set_sink_focusable(*focus_sink_, false);
        }
        // An assignment that ends without closing the modal (Escape) gets the buttons of the
        // idle state rather than keeping those of the assignment.
        if (assigning != shown_assigning_) {
            // Also updates shown_assigning_, so this runs once per change of state and not at
            // every Update.
            update_buttons();
        }
        // Asks for the next Update, which keeps the modal polling the input layer and the spinner
        // and seating pulse moving while it is open.
        queue_update();
        break;
    }
    default: break;
    }
}

// Creates the modal in a context of its own, which is not shown yet. The element is not kept here
// because its constructor stores it in the shared state. It must run before the modal can be
// opened.
void init_assign_players_modal() {
    MenusContext& runtime = menus_context();
    ContextId context = create_context();
    runtime.assign_players_context = context;
    in_context(context, [&] { context.create_element<AssignPlayersModal>(context.get_root_element()); });
}

// Shows the modal with fresh cards. It does not start an assignment: update_buttons only displays
// the state it finds. Without a modal it does nothing.
void open_assign_players_modal() {
    MenusContext& runtime = menus_context();
    AssignPlayersModal* modal = runtime.assign_players_modal;
    if (modal == nullptr) {
        return;
    }
    ContextId context = runtime.assign_players_context;
    // Drops a request left over from while the modal was closed; otherwise the first Update would
    // close it again at once.
    runtime.assign_players_close_requested.store(false, std::memory_order_release);
    if (!is_context_shown(context)) {
        show_context(context);
    }
    // The caller may have another context open, while the cards have to be created in the modal's
    // own.
    in_context(context, [&] {
        // Set before the Update is queued, because process_event discards events as long as this
        // is false.
        modal->is_open_ = true;
        modal->set_display(Display::Block);
        modal->rebuild_cards(tavricinput::get_num_players());
        modal->update_buttons();
        // Starts the chain of Updates, which from then on renews itself until the modal closes.
        modal->queue_update();
    });
}

// Touches nothing but the atomic flag, so it takes no UI lock and needs no open context. The modal
// stays visible until its next Update, and several requests before then count as one.
void close_assign_players_modal() {
    menus_context().assign_players_close_requested.store(true, std::memory_order_release);
}

// Null before init_assign_players_modal has run and after the modal is destroyed, so callers have
// to check.
AssignPlayersModal* get_assign_players_modal() { return menus_context().assign_players_modal; }

} // namespace tavricui
