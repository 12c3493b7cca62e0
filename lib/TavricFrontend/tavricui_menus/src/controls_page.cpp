// The controls page. The input layer is read and written only through its functions; a binding
// capture runs in the input layer and the page notices its end at its next Update.
#include "tavricui_menus/controls_page.h"

#include <array>
#include <utility>

#include "menus_state.h"
#include "tavricinput/default_mappings.h"
#include "tavricinput/input_profiles.h"
#include "tavricinput/input_state.h"
#include "tavricinput/input_texts.h"
#include "tavricui/core/theme.h"
#include "tavricui/elements/modal.h"
#include "tavricui_menus/config_tabs.h"

namespace tavricui {

namespace {

using tavricinput::GameInput;
using tavricinput::InputDevice;

// Lives in the menus context and not in a page, so update() can be static and works whether or not
// a controls page is open.
std::atomic<int32_t>& update_counter() { return menus_context().controls_page_updates; }

} // namespace

// Asks for a rebuild but does not draw. A page compares the counter with rendered_counter_ at its
// next Update, so a button callback can call this without removing its own button while it runs.
// Calls add up to one rebuild: three calls take the counter from 4 to 7, and the page redraws once
// and remembers 7.
void ConfigPageControls::update() { update_counter().fetch_add(1, std::memory_order_acq_rel); }

ConfigPageControls::ConfigPageControls(ResourceId id, Element* parent)
    : ConfigPage(id, parent, event_bit(EventType::Update)) {
    // Read before anything is drawn. If update() is called during construction, the counter no
    // longer matches and the first Update redraws the page.
    rendered_counter_ = update_counter().load(std::memory_order_acquire);
    sync_mode();
    set_as_navigation_container(NavigationType::Vertical);
    render_header();
    render_body();
    render_footer();
}

ConfigPageControls::~ConfigPageControls() = default;

// Takes the mode from the input layer and picks the starting view. Single player goes straight to
// the bindings with one player. Multiplayer starts on the player cards, and editing_ becomes true
// once edit_player() accepts a player.
void ConfigPageControls::sync_mode() {
    multiplayer_ = !tavricinput::is_single_player_mode();
    num_players_ = multiplayer_ ? tavricinput::get_num_players() : 1;
    editing_ = !multiplayer_;
}

// In single player the footer toggle decides. In multiplayer it is whatever device the selected
// player holds at the time of the call, so the result can change between two calls.
InputDevice ConfigPageControls::edited_device() const {
    if (!multiplayer_) {
        return keyboard_selected_ ? InputDevice::Keyboard : InputDevice::Controller;
    }
    return tavricinput::get_player_input_device(selected_player_, false);
}

// Shows one of three states: no header, the button for assigning players, or the name of the
// edited profile with a way back. The elements are created once and then shown or hidden, unlike
// the body and footer, which are rebuilt.
void ConfigPageControls::render_header() {
    // One player in single player mode needs no header. With two or more players the header
    // appears even in single player mode, so that players can be assigned from there.
    if (tavricinput::get_num_players() < 2 && !multiplayer_) {
        hide_header();
        return;
    }
    ContextId context = get_current_context();
    ConfigHeaderFooter* header = show_header();
    header->set_as_navigation_container(NavigationType::Horizontal);
    if (!multiplayer_ || !editing_) {
        if (editing_label_ != nullptr) {
            editing_label_->set_display(Display::None);
        }
        if (assign_players_button_ == nullptr) {
            assign_players_button_ =
                context.create_element<Button>(header->get_right(), "Assign players", ButtonStyle::Primary, 72);
            assign_players_button_->add_pressed_callback([] {
                // Assignment is started when a player still lacks a device. The dialog opens in
                // both cases.
                if (!tavricinput::all_players_assigned()) {
                    tavricinput::start_player_assignment();
                }
                open_assign_players_modal();
            });
            assign_players_button_->set_selected(true);
        }
        if (go_back_button_ != nullptr) {
            go_back_button_->set_display(Display::None);
        }
        assign_players_button_->set_display(Display::Flex);
        return;
    }
    const std::string text = "Editing: " + tavricinput::get_input_profile_name(edited_profile_);
    if (editing_label_ == nullptr) {
        editing_label_ = context.create_element<Label>(header->get_left(), text, theme::Typography::LabelMD);
    } else if (text != editing_label_text_) {
        // editing_label_text_ holds what the label shows now, so the text is set again just when
        // another profile is edited or the profile's name has changed.
        editing_label_->set_text(text);
    }
    editing_label_text_ = text;
    editing_label_->set_display(Display::Block);
    if (go_back_button_ == nullptr) {
        go_back_button_ = context.create_element<Button>(header->get_right(), "Go back", ButtonStyle::Tertiary, 72);
        go_back_button_->add_pressed_callback([this] {
            // Returns to the player cards. The flag makes render_body_players() put the focus on
            // the card of the player who was being edited, and update() leaves the redraw to the
            // next Update.
            editing_ = false;
            focus_selected_card_ = true;
            update();
        });
        go_back_button_->set_selected(true);
    }
    go_back_button_->set_display(Display::Flex);
    if (assign_players_button_ != nullptr) {
        assign_players_button_->set_display(Display::None);
    }
}

// Switches between the player cards and the binding rows. Each branch drops the pointers of the
// other view, because both views fill the same left column and clear its children first.
void ConfigPageControls::render_body() {
    ConfigBody* body = get_body();
    if (multiplayer_ && !editing_) {
        body->get_right()->set_display(Display::None);
        description_text_ = nullptr;
        rows_.clear();
        row_wrappers_.clear();
        render_body_players();
        return;
    }
    player_cards_.clear();
    body->get_right()->set_display(Display::Flex);
    body->set_as_navigation_container(NavigationType::Horizontal);
    render_control_mappings();
    body->get_right()->clear_children();
    // Created anew after the right column is cleared. It stays empty until a binding row gets
    // focus and its callback fills in the text.
    description_text_ = get_current_context().create_element<Element>(body->get_right(), 0u, "p", true);
    description_text_->set_text("");
}

// Lays the cards out in the rows that player_card_rows() returns. A slot holds a player number, or
// a negative number for a gap.
void ConfigPageControls::render_body_players() {
    ContextId context = get_current_context();
    ConfigBody* body = get_body();
    body->set_as_navigation_container(NavigationType::Horizontal);
    body->set_max_height(100.0f, Unit::Percent);
    Element* left = body->get_left();
    left->clear_children();
    player_cards_.clear();
    left->set_display(Display::Block);
    left->set_padding_top(0.0f, Unit::Dp);
    left->set_padding_bottom(0.0f, Unit::Dp);
    left->set_padding_left(64.0f, Unit::Dp);
    left->set_padding_right(64.0f, Unit::Dp);
    left->set_as_navigation_container(NavigationType::VerticalGrid);
    left->set_position(Position::Relative);
    left->set_height_auto();
    left->set_max_height(100.0f, Unit::Percent);
    left->set_overflow_y(Overflow::Auto);
    Element* last_row = nullptr;
    for (const std::vector<int32_t>& slots : player_card_rows(num_players_)) {
        Element* row = context.create_element<Element>(left, 0u, "div", false);
        row->set_as_navigation_container(NavigationType::HorizontalGrid);
        row->set_display(Display::Flex);
        row->set_flex_direction(FlexDirection::Row);
        row->set_justify_content(JustifyContent::Center);
        row->set_align_items(AlignItems::Center);
        row->set_width(100.0f, Unit::Percent);
        row->set_height_auto();
        row->set_gap(64.0f, Unit::Dp);
        // The negative margin pulls the next row up by 64 dp. The last row has nothing below it,
        // so its margin is set back to 0 after the loop.
        row->set_margin_bottom(-64.0f, Unit::Dp);
        for (int32_t player : slots) {
            if (player < 0) {
                // An empty box takes up the place of a card, so the other cards in the row keep
                // their position.
                context.create_element<Element>(row, 0u, "div", false)->set_width(256.0f, Unit::Dp);
                continue;
            }
            PlayerCard* card = context.create_element<PlayerCard>(row, player, false);
            card->on_profile_change = [](int32_t who, int32_t profile) {
                // A profile is stored per player and device, so the change is dropped for a player
                // who has no device.
                const InputDevice device = tavricinput::get_player_input_device(who, false);
                if (device != InputDevice::None) {
                    tavricinput::set_player_input_profile(who, profile, device);
                }
            };
            card->on_edit_profile = [this](int32_t who) { edit_player(who); };
            if (player == 0) {
                card->set_selected(true);
            }
            player_cards_.push_back(card);
        }
        last_row = row;
    }
    if (last_row != nullptr) {
        last_row->set_margin_bottom(0.0f, Unit::Dp);
    }
    if (focus_selected_card_) {
        focus_selected_card_ = false;
        // The number of players may have changed since the edit began, so the index is checked.
        // With selected_player_ 3 and two cards, no card gets the focus. The flag is already
        // cleared by then, so the request is not repeated at a later redraw.
        if (selected_player_ >= 0 && static_cast<size_t>(selected_player_) < player_cards_.size()) {
            PlayerCard* card = player_cards_[static_cast<size_t>(selected_player_)];
            card->request_focus();
            card->queue_update();
        }
    }
}

// Opens the bindings of one player from a card. Without a device there is no profile to edit, so
// the method returns before editing_ is set and the cards stay on screen.
void ConfigPageControls::edit_player(int32_t player) {
    selected_player_ = player;
    keyboard_selected_ = false;
    const InputDevice device = tavricinput::get_player_input_device(player, false);
    if (device == InputDevice::None) {
        return;
    }
    // Looked up once here for multiplayer. render_control_mappings() and refresh_bindings() choose
    // edited_profile_ themselves in single player alone.
    edited_profile_ = tavricinput::get_player_input_profile(player, device);
    editing_ = true;
    focus_first_binding_ = true;
    update();
}

// Sorts the inputs into the main and the menu group in the order of their numbers and leaves out
// disabled ones. Both lists are emptied first, since the method runs at every rebuild of the rows.
void ConfigPageControls::build_input_groups() {
    main_group_.inputs.clear();
    menu_group_.inputs.clear();
    for (uint32_t i = 0; i < tavricinput::game_input_count; ++i) {
        const auto input = static_cast<GameInput>(i);
        if (tavricinput::is_input_disabled(input)) {
            continue;
        }
        GameInputContext context{tavricinput::get_game_input_name(input),
                                 tavricinput::get_game_input_description(input), input,
                                 tavricinput::input_can_be_cleared(input)};
        (tavricinput::is_menu_input(input) ? menu_group_ : main_group_).inputs.push_back(std::move(context));
    }
}

// Returns a pointer into the group lists, which is valid until build_input_groups() fills them
// again, or null for an input that is disabled. Use it at once and do not store it.
const GameInputContext* ConfigPageControls::find_context(GameInput input) const {
    for (const InputGroup* group : {&main_group_, &menu_group_}) {
        for (const GameInputContext& context : group->inputs) {
            if (context.input == input) {
                return &context;
            }
        }
    }
    return nullptr;
}

// Builds the list of binding rows in the left column. The order matters: the groups are filled
// first, then the rows are made from them, and refresh_bindings() puts the current bindings in at
// the end.
void ConfigPageControls::render_control_mappings() {
    ContextId context = get_current_context();
    Element* left = get_body()->get_left();
    left->clear_children();
    left->set_display(Display::Block);
    left->set_padding(0.0f, Unit::Dp);
    left->set_as_navigation_container(NavigationType::Vertical);
    left->set_position(Position::Relative);
    left->set_height(100.0f, Unit::Percent);
    left->set_max_height(100.0f, Unit::Percent);
    left->set_overflow_y(Overflow::Auto);

    Element* scroll = context.create_element<Element>(left, 0u, "div", false);
    scroll->set_display(Display::Block);
    scroll->set_width(100.0f, Unit::Percent);
    scroll->set_max_height(100.0f, Unit::Percent);
    scroll->set_overflow_y(Overflow::Scroll);
    scroll->set_as_navigation_container(NavigationType::VerticalGrid);
    scroll->set_padding_left(8.0f, Unit::Dp);
    scroll->set_padding_right(8.0f, Unit::Dp);

    rows_.clear();
    build_input_groups();
    if (!multiplayer_) {
        edited_profile_ = keyboard_selected_ ? tavricinput::get_sp_keyboard_profile_index()
                                             : tavricinput::get_sp_controller_profile_index();
    }
    row_wrappers_.clear();
    for (const InputGroup* group : {&main_group_, &menu_group_}) {
        if (group->inputs.empty()) {
            // A group whose inputs are all disabled gets no wrapper, so no empty title is shown.
            continue;
        }
        auto* wrapper = context.create_element<GameInputRowsWrapper>(scroll, group->title, group == &menu_group_);
        row_wrappers_.push_back(wrapper);
        for (const GameInputContext& input : group->inputs) {
            // The focus callback keeps this copy of the input and looks the description up when it
            // runs, so it does not depend on the loop's reference.
            const GameInput which = input.input;
            auto* row = context.create_element<GameInputRow>(
                wrapper, input,
                [this, which] {
                    if (description_text_ != nullptr) {
                        const GameInputContext* found = find_context(which);
                        description_text_->set_text(found != nullptr ? found->description : "");
                    }
                },
                [this](GameInput bound, int index) {
                    // Starts the capture and returns. process_event() sees awaiting_scan_ and
                    // refreshes the rows when the input layer is no longer scanning. The kind of
                    // input is kept because by then the callback's argument is gone.
                    tavricinput::start_scanning(selected_player_, bound, index, edited_device());
                    awaiting_scan_ = true;
                    scan_is_menu_input_ = tavricinput::is_menu_input(bound);
                },
                [this](GameInput cleared, bool reset) {
                    if (reset) {
                        // Resetting needs the device, because the defaults to restore depend on
                        // it. Clearing empties the binding in the profile and needs none.
                        tavricinput::reset_input_binding(edited_profile_, edited_device(), cleared);
                    } else {
                        tavricinput::clear_input_binding(edited_profile_, cleared);
                    }
                    refresh_bindings();
                });
            rows_.push_back(row);
            row->set_as_navigation_container(NavigationType::HorizontalGrid);
        }
    }
    refresh_bindings();
    // Set by edit_player(), so the focus moves to the first binding when a player's bindings open
    // and not at each later redraw. While there are no rows the request stays pending.
    if (focus_first_binding_ && !rows_.empty()) {
        if (!rows_.front()->binding_buttons().empty()) {
            rows_.front()->binding_buttons().front()->focus();
        }
        focus_first_binding_ = false;
    }
}

// Brings existing rows up to date without rebuilding them: it picks the profile, shows or hides
// the menu group, sets the outer margins and loads the bindings. It runs after a capture, a reset,
// a clear or a change of the device toggle.
void ConfigPageControls::refresh_bindings() {
    if (!multiplayer_) {
        // Single player always edits player 0, with the profile that belongs to the selected
        // device.
        selected_player_ = 0;
        edited_profile_ = keyboard_selected_ ? tavricinput::get_sp_keyboard_profile_index()
                                             : tavricinput::get_sp_controller_profile_index();
    } else if (!editing_) {
        // The player cards are on screen, so there are no rows to fill.
        return;
    }
    for (GameInputRowsWrapper* wrapper : row_wrappers_) {
        // Cleared before the margins are set again below, because the first and last visible
        // groups change when the menu group is shown or hidden.
        wrapper->set_margin_top(0.0f, Unit::Dp);
        wrapper->set_margin_bottom(0.0f, Unit::Dp);
        if (wrapper->is_menu_group()) {
            // Menu inputs are mapped for controllers only.
            wrapper->set_display(edited_device() == InputDevice::Keyboard ? Display::None : Display::Block);
            break;
        }
    }
    // Finds the outer visible groups. With a controller the main group gets the top margin and the
    // menu group the bottom one. With a keyboard the menu group is hidden, so the main group is
    // both first and last and gets 8 dp at each end. last is set whenever first is, so one null
    // check covers both.
    GameInputRowsWrapper* first = nullptr;
    GameInputRowsWrapper* last = nullptr;
    for (GameInputRowsWrapper* wrapper : row_wrappers_) {
        if (wrapper->get_display() != Display::None) {
            if (first == nullptr) {
                first = wrapper;
            }
            last = wrapper;
        }
    }
    if (first != nullptr) {
        first->set_margin_top(8.0f, Unit::Dp);
        last->set_margin_bottom(8.0f, Unit::Dp);
    }
    for (GameInputRow* row : rows_) {
        std::vector<tavricinput::InputField> bindings;
        // Every slot is passed on, including empty ones, so a binding's place in the list matches
        // the index that start_scanning() receives.
        for (size_t index = 0; index < tavricinput::bindings_per_input; ++index) {
            bindings.push_back(tavricinput::get_input_binding(edited_profile_, row->input(), index));
        }
        row->set_bindings(bindings);
    }
}

// Player cards have no footer. In the bindings view both sides are cleared and made anew on each
// call, so the pointers are reset along with the elements they refer to.
void ConfigPageControls::render_footer() {
    if (multiplayer_ && !editing_) {
        hide_footer();
        device_toggle_ = nullptr;
        reset_button_ = nullptr;
        return;
    }
    ContextId context = get_current_context();
    ConfigHeaderFooter* footer = show_footer();
    footer->set_as_navigation_container(NavigationType::Horizontal);
    footer->get_left()->clear_children();
    device_toggle_ = nullptr;
    // In multiplayer the player's assigned device decides, so there is no toggle to choose one.
    if (!multiplayer_) {
        device_toggle_ =
            context.create_element<IconToggle>(footer->get_left(), "icons/Cont.svg", "icons/Keyboard.svg", true);
        // The state is set before the callback is added, so showing the current choice does not
        // count as a change by the player.
        device_toggle_->set_checked(keyboard_selected_);
        device_toggle_->add_checked_callback([this](bool on) {
            // The same rows serve both devices. refresh_bindings() switches the profile and hides
            // or shows the menu group, so no redraw is needed.
            keyboard_selected_ = on;
            refresh_bindings();
        });
    }
    footer->get_right()->clear_children();
    reset_button_ = context.create_element<Button>(footer->get_right(), "Reset to defaults", ButtonStyle::Warning, 72);
    reset_button_->add_pressed_callback([this] {
        // Applies to the whole profile for the current device, not to a single row, and the rows
        // are then loaded again from the input layer.
        tavricinput::reset_profile_bindings(edited_profile_, edited_device());
        refresh_bindings();
    });
}

// Polls once per Update for two things: a capture that has ended and a requested redraw. The
// capture is handled first, so its flag is settled even when the page is rebuilt in the same pass.
void ConfigPageControls::process_event(const Event& event) {
    if (event.type != EventType::Update) {
        return;
    }
    if (awaiting_scan_ && !tavricinput::is_scanning()) {
        // Cleared before the refresh so that the end of a capture is handled once. It does not
        // matter whether a binding was made, as the rows are read again from the profile either
        // way.
        awaiting_scan_ = false;
        refresh_bindings();
        if (scan_is_menu_input_) {
            // The modal's footer prompts show the menu inputs' bindings.
            config::get_modal()->update_footer();
        }
    }
    const int32_t counter = update_counter().load(std::memory_order_acquire);
    if (counter != rendered_counter_) {
        // Stores the value that was read, not a fresh one. A call to update() during the redraw
        // below therefore leaves a difference, and the next Update draws again.
        rendered_counter_ = counter;
        // The two flags have opposite meanings, so equal values mean the mode has changed:
        // multiplayer_ is true while the input layer reports single player, or the reverse. The
        // view then starts afresh with player 0. If they differ, the current view and selection
        // are kept.
        if (multiplayer_ == tavricinput::is_single_player_mode()) {
            sync_mode();
            selected_player_ = 0;
        }
        render_header();
        render_body();
        render_footer();
    }
    // Asks for the next Update, which keeps the polling going for as long as the page exists.
    // Without it, neither the end of a capture nor a call to update() would be noticed.
    queue_update();
}

namespace config {

// Used as create_contents of the controls tab, so opening the tab builds a new page inside the
// given parent.
void build_controls_page(ContextId context, Element* parent) {
    // The Update loop starts once the page is a resource of its context.
    context.create_element<ConfigPageControls>(parent)->queue_update();
}

} // namespace config

} // namespace tavricui
