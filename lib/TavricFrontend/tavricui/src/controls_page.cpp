// The controls page. The input layer is read and written only through its functions; a binding
// capture runs in the input layer and the page notices its end at its next Update.
#include "tavricui/controls_page.h"

#include <array>
#include <utility>

#include "core/ui_state.h"
#include "tavricinput/default_mappings.h"
#include "tavricinput/input_profiles.h"
#include "tavricinput/input_state.h"
#include "tavricinput/input_texts.h"
#include "tavricui/config_tabs.h"
#include "tavricui/elements/modal.h"

namespace tavricui {

namespace {

using tavricinput::GameInput;
using tavricinput::InputDevice;

// One counter is shared by the whole UI runtime. update() raises it and each page compares it with
// rendered_counter_, its own record of the value it last rendered for.
std::atomic<int32_t>& update_counter() { return ui_runtime().controls_page_updates; }

} // namespace

// Rebuilds nothing itself: it only raises the counter, and a page that sees the new value in
// process_event rebuilds itself there. The release half of the increment pairs with the page's
// acquire load, so what the caller wrote beforehand is visible to the rebuild.
void ConfigPageControls::update() { update_counter().fetch_add(1, std::memory_order_acq_rel); }

ConfigPageControls::ConfigPageControls(ResourceId id, Element* parent)
    : ConfigPage(id, parent, event_bit(EventType::Update)) {
    // Read before rendering, so that an update() arriving while the page is being built leaves the
    // counter different and causes a rebuild at the next Update instead of being lost.
    rendered_counter_ = update_counter().load(std::memory_order_acquire);
    sync_mode();
    set_as_navigation_container(NavigationType::Vertical);
    render_header();
    render_body();
    render_footer();
}

ConfigPageControls::~ConfigPageControls() = default;

// Caches the mode so that one render works with a single answer throughout; process_event compares
// the cached value with the live one to detect a switch.
void ConfigPageControls::sync_mode() {
    multiplayer_ = !tavricinput::is_single_player_mode();
}

// In single-player mode the footer toggle decides; in multiplayer the device assigned to the
// selected player does. It is worked out at each call, so callbacks that use it follow the latest
// toggle state.
InputDevice ConfigPageControls::edited_device() const {
    if (!multiplayer_) {
        return keyboard_selected_ ? InputDevice::Keyboard : InputDevice::Controller;
    }
    return tavricinput::get_player_input_device(selected_player_, false);
}

void ConfigPageControls::render_header() {
    // Only the single-player layout exists so far; it has no header.
    hide_header();
}

void ConfigPageControls::render_body() {
    ConfigBody* body = get_body();
    body->get_right()->set_display(Display::Flex);
    body->set_as_navigation_container(NavigationType::Horizontal);
    render_control_mappings();
    body->get_right()->clear_children();
    // The old paragraph went with clear_children, so the pointer has to be replaced on every
    // render; the row callbacks write through it.
    description_text_ = get_current_context().create_element<Element>(body->get_right(), 0u, "p", true);
    description_text_->set_text("");
}

// Sorts each enabled input into exactly one of the two groups, in GameInput order. The lists are
// emptied first because every render calls this again and would otherwise add duplicates.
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

// Returns a pointer into a group's vector, valid only until the next build_input_groups. An input
// that was disabled when the groups were built yields nullptr.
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

    // clear_children above has dropped the elements these pointers named, so rows_ and
    // row_wrappers_ are both emptied and refilled before refresh_bindings walks them.
    rows_.clear();
    build_input_groups();
    if (!multiplayer_) {
        edited_profile_ = keyboard_selected_ ? tavricinput::get_sp_keyboard_profile_index()
                                             : tavricinput::get_sp_controller_profile_index();
    }
    row_wrappers_.clear();
    for (const InputGroup* group : {&main_group_, &menu_group_}) {
        // An input group with nothing enabled gets no wrapper and so no title. row_wrappers_ can
        // therefore hold fewer than two entries, but the main group still comes before the menu
        // group.
        if (group->inputs.empty()) {
            continue;
        }
        auto* wrapper = context.create_element<GameInputRowsWrapper>(scroll, group->title, group == &menu_group_);
        row_wrappers_.push_back(wrapper);
        for (const GameInputContext& input : group->inputs) {
            // The row's callback captures this value rather than the loop's reference, which
            // points into a vector that the next render clears. The description is looked up when
            // the callback runs.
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
                    // The capture outlives this callback, so the new binding cannot be shown here.
                    // awaiting_scan_ makes process_event look for the end of the scan, and the
                    // menu flag is stored now because the input is no longer known there.
                    tavricinput::start_scanning(selected_player_, bound, index, edited_device());
                    awaiting_scan_ = true;
                    scan_is_menu_input_ = tavricinput::is_menu_input(bound);
                },
                [this](GameInput cleared, bool reset) {
                    // Reset restores the defaults of this one input for the edited device, while
                    // clear removes its bindings from the profile. Both act on the profile that is
                    // current when the callback runs.
                    if (reset) {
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
}

// Brings the existing rows up to date without rebuilding them. The profile is worked out again
// here because the device toggle calls this method directly, with no render in between.
void ConfigPageControls::refresh_bindings() {
    if (!multiplayer_) {
        selected_player_ = 0;
        edited_profile_ = keyboard_selected_ ? tavricinput::get_sp_keyboard_profile_index()
                                             : tavricinput::get_sp_controller_profile_index();
    }
    for (GameInputRowsWrapper* wrapper : row_wrappers_) {
        // Margins left from the previous pass are removed first, since the first and last visible
        // wrappers change with the device.
        wrapper->set_margin_top(0.0f, Unit::Dp);
        wrapper->set_margin_bottom(0.0f, Unit::Dp);
        if (wrapper->is_menu_group()) {
            // Menu inputs are mapped for controllers only.
            wrapper->set_display(edited_device() == InputDevice::Keyboard ? Display::None : Display::Block);
            // Stopping here skips no wrapper, because the menu group is created last.
            break;
        }
    }
    GameInputRowsWrapper* first = nullptr;
    GameInputRowsWrapper* last = nullptr;
    // Finds the outermost visible wrappers. With the keyboard selected the menu group is hidden,
    // so the main group is both first and last and gets 8dp above and below; with a controller the
    // main group gets the top margin and the menu group the bottom one.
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
        // Every slot is read, so each row receives exactly bindings_per_input entries in slot
        // order.
        for (size_t index = 0; index < tavricinput::bindings_per_input; ++index) {
            bindings.push_back(tavricinput::get_input_binding(edited_profile_, row->input(), index));
        }
        row->set_bindings(bindings);
    }
}

void ConfigPageControls::render_footer() {
    ContextId context = get_current_context();
    ConfigHeaderFooter* footer = show_footer();
    footer->set_as_navigation_container(NavigationType::Horizontal);
    footer->get_left()->clear_children();
    // clear_children has dropped the old toggle, and in multiplayer no new one is made, so the
    // pointer must not keep its former value.
    device_toggle_ = nullptr;
    if (!multiplayer_) {
        device_toggle_ =
            context.create_element<IconToggle>(footer->get_left(), "icons/Cont.svg", "icons/Keyboard.svg", true);
        // Set before the callback is added, so showing the initial state cannot trigger a refresh.
        device_toggle_->set_checked(keyboard_selected_);
        device_toggle_->add_checked_callback([this](bool on) {
            keyboard_selected_ = on;
            refresh_bindings();
        });
    }
    footer->get_right()->clear_children();
    reset_button_ =
        context.create_element<Button>(footer->get_right(), "Reset to defaults", ButtonStyle::Warning, 72);
    reset_button_->add_pressed_callback([this] {
        // Profile and device are read at the press, not when the button is created, so the reset
        // applies to whichever device the toggle currently shows.
        tavricinput::reset_profile_bindings(edited_profile_, edited_device());
        refresh_bindings();
    });
}

void ConfigPageControls::process_event(const Event& event) {
    if (event.type != EventType::Update) {
        return;
    }
    // Tests only that scanning has stopped, not how it ended; the bindings are read back from the
    // input layer either way. Clearing the flag makes this run once per capture.
    if (awaiting_scan_ && !tavricinput::is_scanning()) {
        awaiting_scan_ = false;
        refresh_bindings();
        if (scan_is_menu_input_) {
            // The modal's footer prompts show the menu inputs' bindings.
            config::get_modal()->update_footer();
        }
    }
    // Loaded once, and that same value is stored, so a later increment still counts as new.
    // Several calls collapse into one rebuild: if 4 was rendered and three update() calls make it
    // 7, the page renders once and records 7.
    const int32_t counter = update_counter().load(std::memory_order_acquire);
    if (counter != rendered_counter_) {
        rendered_counter_ = counter;
        const bool was_multiplayer = multiplayer_;
        // Equality means the mode has changed, because the two flags have opposite senses:
        // multiplayer_ true while the input layer reports single-player is a stale cache. The
        // selection then returns to player 0.
        if (was_multiplayer == tavricinput::is_single_player_mode()) {
            sync_mode();
            selected_player_ = 0;
        }
        render_header();
        render_body();
        render_footer();
    }
    // Queues the next Update, which keeps the polling loop started by build_controls_page going.
    // Both the end of a scan and a raised counter are noticed only through this loop.
    queue_update();
}

namespace config {

void build_controls_page(ContextId context, Element* parent) {
    // The Update loop starts once the page is a resource of its context.
    context.create_element<ConfigPageControls>(parent)->queue_update();
}

} // namespace config

} // namespace tavricui
