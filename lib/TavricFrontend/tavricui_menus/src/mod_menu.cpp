// The mod menu: the list of one game's mods with drag reordering, the details panel, the mod
// option modal, and the footer's install, rescan and open-folder buttons.
#include "tavricui_menus/mod_menu.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "config_tabs_internal.h"
#include "menus_state.h"
#include "platform/log.h"
#include "platform/open_folder.h"
#include "tavric/game_start.h"
#include "tavric/mod_facade.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui_menus/config_options_menu.h"
#include "tavricui_menus/file_dialog.h"
#include "tavricui_menus/mod_install.h"
#include "tavricui_menus/prompt.h"
#include "tavricui_menus/renderer_services.h"

namespace tavricui {

namespace {

// What the menus share across mod menus.
ModMenuShared& shared() { return menus_context().mod_menu; }

// Rows and the drag copy use this for their look: a mod that is only auto-enabled still counts as
// active, so its row stays at full opacity.
bool mod_is_active(const std::string& mod_id) {
    return tavric::mods::is_mod_enabled(mod_id) || tavric::mods::is_mod_auto_enabled(mod_id);
}

// Runs `work` with the configuration modal's context open on this thread, whatever context the
// caller had open (closed first, reopened afterwards). Nothing before the modal exists.
template <typename Work>
void in_config_modal_context(Work work) {
    // A null pointer means the modal has not been built, so the work is dropped, not deferred.
    // Callers must not count on it having run.
    TabbedModal* modal = config::modal_pointer().load(std::memory_order_acquire);
    if (modal == nullptr) {
        return;
    }
    ContextId context = modal->context();
    // The caller's context is closed before the modal's is opened, and reopened only after the
    // modal's is closed again, so the two are never open together here. The work runs
    // synchronously, which is why callers may capture locals by reference.
    const ContextId previous = try_close_current_context();
    context.open();
    work();
    context.close();
    if (!previous.is_null()) {
        ContextId(previous).open();
    }
}

// Used for the gap at the drop position and for the extra room kept at the end of the list during
// a drag.
constexpr float open_spacer_height = 128.0f;

} // namespace

// Must run before the first ModMenu is built. Each menu copies the id in its constructor, so a
// later change reaches only menus created afterwards.
void ModMenu::update_game_mod_id(const std::string& mod_game_id) {
    std::lock_guard lock(shared().mutex);
    shared().game_mod_id = mod_game_id;
}

// Returns a copy made under the lock, so the caller may keep it while another thread sets a new
// id.
std::string ModMenu::get_game_mod_id() {
    std::lock_guard lock(shared().mutex);
    return shared().game_mod_id;
}

// Replaces the way the footer button opens the mods folder. An empty opener brings back the
// platform's own, because open_mods_folder tests it on each press.
void ModMenu::set_folder_opener(FolderOpener opener) {
    std::lock_guard lock(shared().mutex);
    shared().opener = std::move(opener);
}

// Null until the first ModMenu has been constructed; that constructor creates the modal and later
// menus reuse it.
Modal* ModMenu::get_mod_option_modal() { return shared().option_modal.load(std::memory_order_acquire); }

// Null while no menu exists. The pointer is not owned and is good only as long as the menu is not
// destroyed.
ModMenu* ModMenu::get_live_menu() { return shared().current.load(std::memory_order_acquire); }

// Only leaves flags on the live menu and queues an update; process_event does the relisting when
// that update arrives. Without a live menu the request is lost, which does no harm to the list
// itself, since a new menu reads it in its constructor.
void ModMenu::request_refresh(bool scan) {
    in_config_modal_context([scan] {
        if (ModMenu* menu = shared().current.load(std::memory_order_acquire)) {
            menu->refresh_requested_ = true;
            menu->refresh_scans_ = scan;
            menu->queue_update();
        }
    });
}

// Queues an update without relisting: process_event then shows waiting install errors and rechecks
// the buttons and the toggle.
void ModMenu::request_update() {
    in_config_modal_context([] {
        if (ModMenu* menu = shared().current.load(std::memory_order_acquire)) {
            menu->queue_update();
        }
    });
}

ModMenu::ModMenu(ResourceId id, Element* parent) : Element(id, parent, 0u, "div", false) {
    game_mod_id_ = get_game_mod_id();
    // Thrown before the menu publishes itself in the shared state, so a failed construction leaves
    // no pointer to a dead menu. build_mods_page checks for the same condition first.
    if (game_mod_id_.empty()) {
        throw std::runtime_error("ModMenu created before game mod ID was set. call update_game_mod_id() first.");
    }
    // From here on the static functions find this menu. A newer menu simply takes over the place
    // of an older one that still exists.
    shared().current.store(this, std::memory_order_release);
    ContextId context = get_current_context();

    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    set_flex_direction(FlexDirection::Column);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::FlexStart);
    set_width(100.0f, Unit::Percent);
    set_height(100.0f, Unit::Percent);

    body_ = context.create_element<Container>(this, FlexDirection::Row, JustifyContent::FlexStart, 0u);
    body_->set_as_navigation_container(NavigationType::Horizontal);
    body_->set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    body_->set_width(100.0f, Unit::Percent);
    body_->set_height(100.0f, Unit::Percent);
    // Lets the list scroll inside the body instead of stretching it.
    body_->set_min_height(0.0f, Unit::Dp);

    list_column_ = context.create_element<Container>(body_, FlexDirection::Column, JustifyContent::Center, 0u);
    list_column_->set_as_navigation_container(NavigationType::Vertical);
    list_column_->set_selected(true);
    list_column_->set_display(Display::Block);
    list_column_->set_flex_basis(100.0f, Unit::Percent);
    list_column_->set_align_items(AlignItems::Center);
    list_column_->set_height(100.0f, Unit::Percent);
    list_column_->set_background_color(theme::color::BGShadow);
    list_column_->set_border_bottom_left_radius(16.0f, Unit::Dp);

    list_ = context.create_element<ScrollContainer>(list_column_, ScrollDirection::Vertical);

    details_panel_ = context.create_element<ModDetailsPanel>(body_);
    // Both callbacks act on selected_index_, so the panel itself does not need to tell which mod
    // it shows.
    details_panel_->set_mod_toggled_callback([this](bool enabled) { mod_toggled(enabled); });
    details_panel_->set_mod_configure_pressed_callback([this] { mod_configure_requested(); });

    // Takes the body's place when there are no mods; create_mod_list shows exactly one of the two.
    // The empty elements before and after the label take the ends of the SpaceBetween column,
    // which leaves the label in the middle.
    empty_state_ = context.create_element<Container>(this, FlexDirection::Column, JustifyContent::SpaceBetween, 0u);
    empty_state_->set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    empty_state_->set_display(Display::None);
    context.create_element<Element>(empty_state_, 0u, "div", false);
    context.create_element<Label>(empty_state_, "You have no mods. Go get some!", LabelStyle::Header);
    context.create_element<Element>(empty_state_, 0u, "div", false);

    footer_ = context.create_element<Container>(this, FlexDirection::Row, JustifyContent::FlexStart, 0u);
    footer_->set_as_navigation_container(NavigationType::Horizontal);
    footer_->set_width(100.0f, Unit::Percent);
    footer_->set_align_items(AlignItems::Center);
    footer_->set_background_color(theme::color::BGShadow);
    footer_->set_border_top_width(1.1f, Unit::Dp);
    footer_->set_border_top_color(theme::color::BorderSoft);
    footer_->set_padding(20.0f, Unit::Dp);
    footer_->set_gap(20.0f, Unit::Dp);
    footer_->set_border_bottom_left_radius(16.0f, Unit::Dp);
    footer_->set_border_bottom_right_radius(16.0f, Unit::Dp);

    install_button_ = context.create_element<Button>(footer_, "Install Mods", ButtonStyle::Primary, 72);
    install_button_->add_pressed_callback([this] { open_install_dialog(); });
    // Grows to fill the free width, so the install button stays on the left and the other two move
    // to the right edge.
    Element* filler = context.create_element<Element>(footer_, 0u, "div", false);
    filler->set_flex(1.0f, 0.0f);
    filler->set_flex_basis_auto();
    refresh_button_ = context.create_element<IconButton>(footer_, "icons/Reset.svg", ButtonStyle::Secondary, 72);
    refresh_button_->add_pressed_callback([this] { refresh_mods(true); });
    open_folder_button_ = context.create_element<Button>(footer_, "Open Mods Folder", ButtonStyle::Tertiary, 72);
    open_folder_button_->add_pressed_callback([this] { open_mods_folder(); });

    // The floating copy of the row being dragged. It is a child of the menu and not of the list,
    // so list scrolling does not move it, and its absolute position is measured from the menu,
    // which is positioned Relative.
    drag_view_ = context.create_element<ModEntryView>(this);
    drag_view_->set_display(Display::None);
    drag_view_->set_position(Position::Absolute);
    drag_view_->set_style_enabled("checked", true);

    // One option modal serves every menu, so only the first one constructed creates it. It is kept
    // in the shared state and not in the element tree of this menu, so it outlives a tab switch.
    if (shared().option_modal.load(std::memory_order_acquire) == nullptr) {
        const ContextId previous = try_close_current_context();
        Modal* modal = Modal::create(ModalType::Normal);
        // Shown over the configuration modal: the list and the tab strip must not show through.
        ContextId modal_context = modal->context();
        modal_context.open();
        modal->set_opaque();
        modal_context.close();
        shared().option_modal.store(modal, std::memory_order_release);
        if (!previous.is_null()) {
            ContextId(previous).open();
        }
    }

    // Comes last because building the list needs the list, the body, the empty state and the
    // details panel. It reads what the registry already knows and does not scan the folder.
    refresh_mods(false);
}

ModMenu::~ModMenu() {
    ModMenu* self = this;
    // Clears the shared pointer only while it still names this menu. If menu B was built before
    // menu A is destroyed, the pointer already holds B, the exchange fails and B stays reachable.
    shared().current.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void ModMenu::refresh_mods(bool scan) {
    for (const std::string& name : queued_thumbnails_) {
        release_image(name);
    }
    // A running game blocks the scan even when the caller asked for one; the list is still read
    // again from the registry.
    if (scan && !tavric::is_game_started()) {
        tavric::scan_mods();
    }
    // Row i shows mods_[i], so replacing the vector must be followed at once by rebuilding the
    // rows.
    mods_ = tavric::mods::get_mod_details_for_game(game_mod_id_);
    create_mod_list();
}

// Builds spacer, row, spacer, row and so on, with two spacers after the last row. For 3 mods that
// is 3 rows and 5 spacers: spacers_[i] lies directly above row i, spacers_[3] below the last row,
// and spacers_[4] only adds room at the end while dragging. spacer_for relies on this layout.
void ModMenu::create_mod_list() {
    ContextId context = get_current_context();
    list_->clear_children();
    // These vectors hold plain pointers to the elements just cleared from the list, so they must
    // be emptied before anything uses them.
    entry_buttons_.clear();
    spacers_.clear();
    // Without this reset, select_mod would take the old index as a row of the new list and clear
    // the selection there.
    selected_index_ = -1;
    for (size_t i = 0; i < mods_.size(); ++i) {
        const tavric::mods::ModDetails& mod = mods_[i];
        // A copy: the registry's bytes are only safe to read while it is locked.
        const std::vector<uint8_t> thumbnail = tavric::mods::get_mod_thumbnail(mod.mod_id);
        const std::string name = get_mod_thumbnail_name(mod);
        if (!thumbnail.empty()) {
            queue_image_from_bytes(name, thumbnail);
            queued_thumbnails_.insert(name);
        }
        spacers_.push_back(context.create_element<ModEntrySpacer>(list_));
        // The index given here belongs to the row for its whole life. A drop does not move buttons
        // but refills their views, so the index passed to the callbacks keeps matching mods_.
        ModEntryButton* button = context.create_element<ModEntryButton>(list_, static_cast<uint32_t>(i));
        button->selected_callback = [this](uint32_t index) { select_mod(static_cast<int32_t>(index)); };
        button->drag_callback = [this](uint32_t index, const EventDrag& drag) { mod_dragged(index, drag); };
        button->view()->show_mod(mod, mod_is_active(mod.mod_id));
        entry_buttons_.push_back(button);
    }
    spacers_.push_back(context.create_element<ModEntrySpacer>(list_));
    spacers_.push_back(context.create_element<ModEntrySpacer>(list_));
    // Sized here so that the start of a drag can write one offset per row; the real values are
    // measured only then.
    entry_positions_.resize(entry_buttons_.size(), 0.0f);
    if (!mods_.empty()) {
        body_->set_display(Display::Flex);
        empty_state_->set_display(Display::None);
        select_mod(0);
    } else {
        body_->set_display(Display::None);
        empty_state_->set_display(Display::Flex);
    }
}

// Keeps the rule the other methods index by: selected_index_ is either -1 or a valid index into
// mods_. An index out of range, such as the -1 passed for an empty list, clears the selection and
// leaves the details panel as it was.
void ModMenu::select_mod(int32_t index) {
    if (selected_index_ >= 0 && static_cast<size_t>(selected_index_) < entry_buttons_.size()) {
        ModEntryButton* previous = entry_buttons_[static_cast<size_t>(selected_index_)];
        previous->view()->set_style_enabled("checked", false);
        previous->set_selected(false);
    }
    selected_index_ = index;
    if (index < 0 || static_cast<size_t>(index) >= mods_.size()) {
        selected_index_ = -1;
        return;
    }
    const tavric::mods::ModDetails& mod = mods_[static_cast<size_t>(index)];
    const bool auto_enabled = tavric::mods::is_mod_auto_enabled(mod.mod_id);
    const bool checked = tavric::mods::is_mod_enabled(mod.mod_id) || auto_enabled;
    // Locked means the player may not decide at all: the mod is auto-enabled or has a known issue.
    // That is separate from a toggle that is merely unavailable for now.
    const bool locked = auto_enabled || tavric::mods::get_mod_known_issue(mod.mod_id, mod.version);
    // An unlocked mod that cannot be toggled at runtime can be switched before the game starts but
    // not after; one that can be toggled at runtime stays switchable in both cases.
    const bool toggle_enabled = !locked && (mod.runtime_toggleable || !tavric::is_game_started());
    const bool configure_enabled = !tavric::mods::get_mod_config_schema(mod.mod_id).options.empty();
    const tavric::mods::ModKnownIssueReason reason = tavric::mods::get_mod_known_issue_reason(mod.mod_id);
    details_panel_->set_mod_details(mod, get_mod_thumbnail_name(mod), checked, toggle_enabled, locked,
                                    configure_enabled, reason);
    if (static_cast<size_t>(index) < entry_buttons_.size()) {
        ModEntryButton* button = entry_buttons_[static_cast<size_t>(index)];
        button->view()->set_style_enabled("checked", true);
        button->set_selected(true);
    }
}

// The bound on both vectors matters because the registry may have returned fewer mods than there
// are rows.
void ModMenu::update_row_opacity() {
    for (size_t i = 0; i < entry_buttons_.size() && i < mods_.size(); ++i) {
        entry_buttons_[i]->view()->set_opacity(mod_is_active(mods_[i].mod_id) ? 1.0f : 0.5f);
    }
}

// All rows are updated and not just the selected one, since enabling one mod may change which
// others count as auto-enabled.
void ModMenu::mod_toggled(bool enabled) {
    if (selected_index_ < 0) {
        return;
    }
    tavric::mods::enable_mod(mods_[static_cast<size_t>(selected_index_)].mod_id, enabled);
    update_row_opacity();
}

void ModMenu::process_event(const Event& event) {
    if (event.type != EventType::Update) {
        return;
    }
    // The flags are copied and cleared before the refresh runs, so a request made during it is
    // kept for the next update.
    if (refresh_requested_) {
        const bool scan = refresh_scans_;
        refresh_requested_ = false;
        refresh_scans_ = false;
        refresh_mods(scan);
    }
    // Confirming an overwrite stores its commit failures and then requests a refresh, so they
    // surface here, where opening a prompt is allowed. Taking the text also empties it, so each
    // failure is shown once.
    if (const std::string errors = take_unshown_install_errors(); !errors.empty()) {
        open_notification_prompt("Error Installing Mods", errors, "OK", nullptr, ButtonStyle::Tertiary);
    }
    const bool started = tavric::is_game_started();
    if (started) {
        install_button_->set_enabled(false);
        refresh_button_->set_enabled(false);
    }
    // select_mod worked out the toggle when the row was selected. The game may have started or the
    // mod may have become auto-enabled since, so the conditions are checked again; this step only
    // ever disables the toggle.
    if (selected_index_ >= 0) {
        const tavric::mods::ModDetails& mod = mods_[static_cast<size_t>(selected_index_)];
        if (tavric::mods::is_mod_auto_enabled(mod.mod_id) ||
            tavric::mods::get_mod_known_issue(mod.mod_id, mod.version) || (!mod.runtime_toggleable && started)) {
            details_panel_->disable_toggle();
        }
    }
}

// Maps a final list position to the gap to open while row `dragged` is hidden. Moving down, the
// rows in between shift up by one, so the gap lies below the row at that position: row 1 dropped
// at 3 uses spacers_[4], under row 3. Moving up or staying put uses the spacer above: row 1
// dropped at 0 uses spacers_[0].
ModEntrySpacer* ModMenu::spacer_for(uint32_t position, uint32_t dragged) const {
    const size_t index = dragged < position ? size_t(position) + 1 : size_t(position);
    return index < spacers_.size() ? spacers_[index] : nullptr;
}

// Expects Start before Move and End, because Start records the pointer, the row's top, the row
// offsets and the drop position that the later phases read.
void ModMenu::mod_dragged(uint32_t index, const EventDrag& drag) {
    if (index >= entry_buttons_.size() || index >= mods_.size()) {
        return;
    }
    ModEntryButton* dragged = entry_buttons_[index];
    switch (drag.phase) {
    case DragPhase::Start: {
        const float menu_top = get_absolute_top();
        // All geometry is read before the row is hidden. Hiding it would shift the rows below and
        // leave its own size and position unusable.
        for (size_t i = 0; i < entry_buttons_.size(); ++i) {
            entry_positions_[i] = entry_buttons_[i]->get_offset_top();
        }
        const float width = dragged->get_client_width();
        const float height = dragged->get_client_height();
        const float top = dragged->get_absolute_top();
        dragged->set_display(Display::None);
        dragged->view()->set_style_enabled("focus", false);
        dragged->view()->queue_update();

        drag_view_->set_display(Display::Flex);
        drag_view_->show_mod(mods_[index], mod_is_active(mods_[index].mod_id));
        drag_view_->set_left(0.0f, Unit::Px);
        drag_view_->set_top(top - menu_top, Unit::Px);
        drag_view_->set_width(width, Unit::Px);
        drag_view_->set_height(height, Unit::Px);

        drag_start_y_ = drag.y;
        drag_start_top_ = top;
        drop_index_ = index;

        // The gap opens at once where the hidden row was, whereas gaps opened during Move are
        // given a target height.
        ModEntrySpacer* opened = spacers_[index];
        opened->set_height_now(open_spacer_height);
        opened->set_border_color(theme::color::PrimaryL);
        opened->set_background_color(theme::color::PrimaryL, 63);
        spacers_.back()->set_height_now(open_spacer_height);
        break;
    }
    case DragPhase::Move: {
        const float menu_top = get_absolute_top();
        const float scroll = list_->get_scroll_top();
        const float dy = drag.y - drag_start_y_;
        drag_view_->set_left(0.0f, Unit::Px);
        drag_view_->set_top(drag_start_top_ + dy - menu_top, Unit::Px);
        // The top of the floating copy in list coordinates, comparable with the offsets saved at
        // Start. With the row's top at 300, the menu's at 100, the pointer moved by 60 and the
        // list scrolled by 50, the copy is drawn at 260 and y is 310.
        const float y = scroll + dy + drag_start_top_ - menu_top;
        const uint32_t position = mod_drop_position(entry_positions_, y);
        if (position == drop_index_) {
            break;
        }
        // The old gap must be looked up before drop_index_ changes, or it would stay open.
        if (ModEntrySpacer* old_spacer = spacer_for(drop_index_, index)) {
            old_spacer->set_target_height(0.0f);
            old_spacer->set_border_color(theme::color::Transparent);
            old_spacer->set_background_color(theme::color::Transparent);
        }
        drop_index_ = position;
        if (ModEntrySpacer* new_spacer = spacer_for(drop_index_, index)) {
            new_spacer->set_target_height(open_spacer_height);
            new_spacer->scroll_into_view(true);
            new_spacer->set_border_color(theme::color::PrimaryL);
            new_spacer->set_background_color(theme::color::PrimaryL, 63);
        }
        break;
    }
    case DragPhase::End: {
        dragged->set_display(Display::Block);
        dragged->view()->set_style_enabled("checked", false);
        dragged->set_selected(false);
        if (ModEntrySpacer* spacer = spacer_for(drop_index_, index)) {
            spacer->set_height_now(0.0f);
            spacer->set_border_color(theme::color::Transparent);
            spacer->set_background_color(theme::color::Transparent);
        }
        drag_view_->set_display(Display::None);
        // drop_index_ is already the position the mod has after the move, so it goes to the
        // registry unadjusted. The registry owns the order, hence the list is read back and not
        // reordered locally.
        tavric::mods::set_mod_index(game_mod_id_, mods_[index].mod_id, drop_index_);
        mods_ = tavric::mods::get_mod_details_for_game(game_mod_id_);
        // The rows are refilled in place. Rebuilding the list here would clear the very row whose
        // drag callback is running.
        for (size_t i = 0; i < entry_buttons_.size() && i < mods_.size(); ++i) {
            entry_buttons_[i]->view()->show_mod(mods_[i], mod_is_active(mods_[i].mod_id));
        }
        // The registry may list fewer mods than rows (a concurrent rescan): select within both.
        const uint32_t drop = std::min<uint32_t>(drop_index_, static_cast<uint32_t>(mods_.size() - 1));
        // For an empty list the size minus one wraps to the largest 32-bit value, so `drop` just
        // keeps drop_index_, and -1 is passed instead of it.
        select_mod(mods_.empty() ? -1 : static_cast<int32_t>(drop));
        // With 4 rows, a drop at 2 scrolls to row 2, while a drop at 3, the last place, scrolls to
        // the end of the list.
        if (drop_index_ + 1 < entry_buttons_.size()) {
            entry_buttons_[drop_index_]->scroll_into_view(true);
        } else {
            spacers_.back()->scroll_into_view(true);
        }
        spacers_.back()->set_height_now(0.0f);
        break;
    }
    }
}

// Fills the shared option modal for the selected mod and opens it. Nothing happens when no row is
// selected or the mod has no configuration group.
void ModMenu::mod_configure_requested() {
    if (selected_index_ < 0) {
        return;
    }
    Modal* modal = shared().option_modal.load(std::memory_order_acquire);
    const tavric::mods::ModDetails mod = mods_[static_cast<size_t>(selected_index_)];
    tavric::config::Config* group = tavric::mods::get_mod_config(mod.mod_id);
    if (modal == nullptr || group == nullptr) {
        return;
    }
    const ContextId previous = try_close_current_context();
    ContextId modal_context = modal->context();
    modal_context.open();
    // Not bound to this menu: a tab switch may destroy it while the modal is open.
    modal->set_on_close_callback([id = mod.mod_id] { mod_options_closed(id); });

    Element* header = modal->header()->get_left();
    header->set_padding(16.0f, Unit::Dp);
    header->set_padding_left(20.0f, Unit::Dp);
    header->set_gap(24.0f, Unit::Dp);
    header->set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    // The modal is reused for every mod, so the header and, further down, the body still hold the
    // previous mod's elements.
    header->clear_children();
    Button* back = modal_context.create_element<Button>(header, "Back", ButtonStyle::Secondary, 48);
    back->add_pressed_callback([modal] { modal->close(); });
    // The back action works in two steps: the first press moves the focus to the Back button, and
    // a press while that button has the focus closes the modal.
    modal->set_menu_action_callback(
        MenuAction::Back,
        [modal, back] {
            if (modal->context().get_focused_element() == back) {
                modal->close();
            } else {
                back->focus();
            }
        },
        "");
    modal_context.create_element<Label>(header, mod.display_name, LabelStyle::Large);

    modal->body()->clear_children();
    ConfigPageOptionsMenu* page = modal_context.create_element<ConfigPageOptionsMenu>(modal->body(), group, false);
    // The group's values are shared with game threads: they change only through the registry.
    page->set_value_writer([id = mod.mod_id](const std::string& option_id, const tavric::config::ConfigValue& value) {
        tavric::mods::set_mod_config_value(id, option_id, value);
    });
    // A context shown for the first time takes its focus once it is laid out.
    modal_context.set_autofocus_element(back);
    modal->open();
    back->focus();
    modal_context.close();
    if (!previous.is_null()) {
        ContextId(previous).open();
    }
}

// Applies the changed options even when the menu has gone in the meantime. Restoring the focus and
// the texture pack handling need a live menu and are skipped without one.
void ModMenu::mod_options_closed(const std::string& mod_id) {
    tavric::mods::apply_mod_config(mod_id);
    in_config_modal_context([&mod_id] {
        ModMenu* menu = shared().current.load(std::memory_order_acquire);
        if (menu == nullptr) {
            return;
        }
        menu->details_panel_->configure_button()->focus();
        const tavric::config::ConfigSchema schema = tavric::mods::get_mod_config_schema(mod_id);
        for (const tavric::config::ConfigOption& option : schema.options) {
            const tavric::config::ConfigValue value = tavric::mods::get_mod_config_value(mod_id, option.id);
            // Stops at the first option that controls a texture pack; later options of the schema
            // are not looked at.
            if (menu->apply_texture_pack_option(option, value)) {
                break;
            }
        }
    });
}

// Tells whether the option controls a texture pack, also when no row is selected and nothing is
// changed. A bool switches the pack directly; for a numeric choice 0 disables it and any other
// value, such as 2, enables it. Values of other types leave the renderer alone.
bool ModMenu::apply_texture_pack_option(const tavric::config::ConfigOption& option,
                                        const tavric::config::ConfigValue& value) {
    const bool special = renderer::is_hd_texture_pack_option(option, true);
    if (!special || selected_index_ < 0) {
        return special;
    }
    const std::string& mod_id = mods_[static_cast<size_t>(selected_index_)].mod_id;
    if (const bool* on = std::get_if<bool>(&value)) {
        *on ? renderer::secondary_enable_texture_pack(mod_id) : renderer::secondary_disable_texture_pack(mod_id);
    } else if (const uint32_t* choice = std::get_if<uint32_t>(&value)) {
        *choice != 0 ? renderer::secondary_enable_texture_pack(mod_id)
                     : renderer::secondary_disable_texture_pack(mod_id);
    }
    return special;
}

void ModMenu::open_install_dialog() {
    const platform::FileDialogStatus status =
        open_file_dialog_multiple([](bool chosen, const std::list<std::filesystem::path>& paths) {
            if (!chosen) {
                return;
            }
            // drop_files opens the configuration and prompts itself, so the caller's context is
            // closed around it.
            const ContextId previous = try_close_current_context();
            drop_files(paths);
            if (!previous.is_null()) {
                ContextId(previous).open();
            }
        });
    if (status == platform::FileDialogStatus::NotAvailable) {
        open_notification_prompt(no_mod_dialog_header, no_mod_dialog_text, "OK", nullptr, ButtonStyle::Tertiary);
    }
}

void ModMenu::open_mods_folder() {
    FolderOpener opener;
    {
        // The opener is copied and then called without the lock, so a slow one does not block
        // other users of the shared state and it may itself call set_folder_opener.
        std::lock_guard lock(shared().mutex);
        opener = shared().opener;
    }
    const std::filesystem::path folder = tavric::get_mods_path();
    const bool opened = opener ? opener(folder) : platform::open_folder(folder);
    if (!opened) {
        open_notification_prompt(folder_not_opened_header, folder_not_opened_text + folder.string(), "OK", nullptr,
                                 ButtonStyle::Tertiary);
    }
}

namespace config {

// Chooses between the mod menu and an empty page. Without the check for an empty id, the ModMenu
// constructor would throw while the tab is being built.
void build_mods_page(ContextId context, Element* parent) {
    // The launcher names the game before anything opens the modal; a program without a game or
    // without the mod system shows the empty page instead of failing.
    if (ModMenu::get_game_mod_id().empty() || tavric::installed_mod_registry() == nullptr) {
        platform::log_warning("ui", "[WARN] The Mods tab has nothing to list: no game mod id or no mod registry");
        context.create_element<ConfigPage>(parent, 0u);
        return;
    }
    context.create_element<ModMenu>(parent);
}

} // namespace config

} // namespace tavricui
