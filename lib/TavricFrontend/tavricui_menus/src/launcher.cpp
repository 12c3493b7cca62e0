/*
 * Builds the launcher screen and runs what its options do. init_launcher_menu makes the context
 * and the LauncherMenu, then an init callback or the built-in population fills it through
 * init_game_options_menu; update_launcher_menu runs an update callback with that context open. A
 * press goes from GameOption::process_event to the option's stored action, which reaches the rest
 * of the program through a copy of LauncherServices. The services, callbacks, context and menu
 * pointer share one mutex in the menus' context, held just long enough to copy or store them.
 */
#include "tavricui_menus/launcher.h"

#include <mutex>
#include <stdexcept>

#include "menus_state.h"
#include "platform/log.h"
#include "tavric/game_start.h"
#include "tavric/mod_facade.h"
#include "tavric/version.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/elements/button.h"
#include "tavricui/elements/containers.h"
#include "tavricui/program_config.h"
#include "tavricui_menus/config_tabs.h"
#include "tavricui_menus/file_dialog.h"
#include "tavricui_menus/mod_menu.h"

namespace tavricui {

namespace {

// Hands out the state without locking it; callers take its mutex before they touch a member.
LauncherState& launcher_state() { return menus_context().launcher; }

// The default population: the first registered game with the standard options.
void populate_with_first_game(LauncherMenu* launcher) {
    const std::vector<std::string> ids = tavric::registered_game_ids();
    if (ids.empty()) {
        platform::log_warning("ui", "The launcher has no game to show: none is registered");
        return;
    }
    // If the id has no entry behind it, the launcher stays up with its title and version but
    // without options.
    const std::optional<tavric::GameEntry> game = tavric::find_game(ids.front());
    if (!game) {
        return;
    }
    // Layout 1 takes the default branches: the menu is centred a quarter of the way up the options
    // area, and its labels are centred too.
    GameOptionsMenu* menu =
        launcher->init_game_options_menu(game->game_id, game->mod_game_id, game->display_name, game->thumbnail, 1);
    menu->add_start_game_or_load_rom_option("Load ROM", "Start Game");
    menu->add_setup_controls_option("Controls");
    menu->add_settings_option("Settings");
    menu->add_mods_option("Mods");
    menu->add_exit_option("Exit");
}

// Maps the layout number to the label's place within an option: 0 start, 2 end, and 1 or an
// unknown number the centre. The switch in the GameOptionsMenu constructor uses the same numbers
// to place the menu, so the two must change together.
JustifyContent justify_for(int32_t layout) {
    switch (layout) {
    case 0: return JustifyContent::FlexStart;
    case 2: return JustifyContent::FlexEnd;
    default: return JustifyContent::Center;
    }
}

} // namespace

// LauncherState starts out with these, so the launcher works without a call to
// set_launcher_services. A replacement takes the place of the whole set, and the menu code calls
// the members without checking them, so each one must be filled.
LauncherServices default_launcher_services() {
    LauncherServices s;
    s.is_rom_valid = tavric::is_rom_valid;
    // An id that is not registered counts as having code; a registered game whose hash is
    // no_game_code_digest does not, and select_rom then refuses it.
    s.has_game_code = [](const std::string& game_id) {
        const std::optional<tavric::GameEntry> game = tavric::find_game(game_id);
        return !game || game->rom_hash != tavric::no_game_code_digest;
    };
    s.select_rom = tavric::select_rom;
    s.start_game = tavric::start_game;
    s.request_quit = config::quit_now;
    s.count_game_modes = [](const std::string& mod_game_id) {
        return tavric::mods::count_game_modes(mod_game_id, false);
    };
    s.set_config_tab = config::set_tab;
    s.open_config_modal = config::open;
    s.hide_all_contexts = hide_all_contexts;
    return s;
}

// Returns a copy, so a service runs with the mutex free and may itself call functions such as
// get_launcher_context, which lock it again. The mutex is not recursive.
LauncherServices launcher_services() {
    std::lock_guard lock(launcher_state().mutex);
    return launcher_state().services;
}

// Option actions fetch the services when pressed, so they see the new set at once; a menu built
// earlier keeps the ROM validity it read from the old one.
void set_launcher_services(LauncherServices services) {
    std::lock_guard lock(launcher_state().mutex);
    launcher_state().services = std::move(services);
}

// The swap leaves the old callback in the parameter, which outlives the lock, so whatever it
// captured is destroyed after the mutex is released. init_launcher_menu reads the callback once,
// so it must be stored before that.
void set_launcher_init_callback(LauncherMenuCallback callback) {
    std::lock_guard lock(launcher_state().mutex);
    std::swap(launcher_state().init, callback);
}

// Takes effect at the next update_launcher_menu, which copies the callback anew on each call.
void set_launcher_update_callback(LauncherMenuCallback callback) {
    std::lock_guard lock(launcher_state().mutex);
    std::swap(launcher_state().update, callback);
}

// Run this once: a second call would make another context and menu and overwrite the stored pair.
void init_launcher_menu() {
    ContextId context = create_context();
    // The player's keys and mouse belong to the launcher while it is shown.
    context.set_captures_input(true);
    context.set_captures_mouse(true);
    context.open();
    LauncherMenu* menu = context.create_element<LauncherMenu>(context.get_root_element(), context);
    LauncherMenuCallback init;
    {
        std::lock_guard lock(launcher_state().mutex);
        // Stored before the population runs, so an init callback can already use
        // get_launcher_context and get_launcher_menu.
        launcher_state().context = context;
        launcher_state().menu = menu;
        // Copied out so the menu is filled after the lock ends. Under the lock the population
        // would block on itself: init_game_options_menu calls launcher_services, which takes the
        // same mutex.
        init = launcher_state().init;
    }
    // An init callback replaces the default population; the two are not combined.
    if (init) {
        init(menu);
    } else {
        populate_with_first_game(menu);
    }
    context.close();
}

void update_launcher_menu() {
    ContextId context;
    LauncherMenu* menu = nullptr;
    LauncherMenuCallback update;
    {
        std::lock_guard lock(launcher_state().mutex);
        context = launcher_state().context;
        menu = launcher_state().menu;
        update = launcher_state().update;
    }
    // The context is null until init_launcher_menu has stored one, so an early update does
    // nothing.
    if (context.is_null()) {
        return;
    }
    // The callback needs an open context, because element code such as add_option finds it through
    // get_current_context.
    context.open();
    if (update) {
        update(menu);
    }
    context.close();
}

// Null until init_launcher_menu has run; start_or_load tests for that.
ContextId get_launcher_context() {
    std::lock_guard lock(launcher_state().mutex);
    return launcher_state().context;
}

LauncherMenu* get_launcher_menu() {
    std::lock_guard lock(launcher_state().mutex);
    return launcher_state().menu;
}

LauncherMenu::LauncherMenu(ResourceId id, Element* parent, ContextId context) : Element(id, parent, 0, "div", false) {
    set_position(Position::Relative);
    set_width(100.0f, Unit::Percent);
    set_height(100.0f, Unit::Percent);
    set_background_color(theme::color::Background1);

    // Made first, so siblings created later are drawn over it.
    background_ = context.create_element<Element>(this, 0u, "div", false);
    background_->set_position(Position::Absolute);
    background_->set_top(0.0f, Unit::Dp);
    background_->set_left(0.0f, Unit::Dp);
    background_->set_width(100.0f, Unit::Percent);
    background_->set_height(100.0f, Unit::Percent);

    title_wrapper_ = context.create_element<Element>(this, 0u, "div", false);
    title_wrapper_->set_position(Position::Absolute);
    title_wrapper_->set_top(25.0f, Unit::Percent);
    title_wrapper_->set_left(50.0f, Unit::Percent);
    // Top and left place the wrapper's corner; moving it back by half its own size puts its centre
    // 50% across and 25% down, whatever the length of the title.
    title_wrapper_->set_translate_2d(-50.0f, -50.0f, Unit::Percent);
    title_wrapper_->set_width_auto();
    title_wrapper_->set_height_auto();
    title_wrapper_->set_display(Display::Flex);
    title_wrapper_->set_flex_direction(FlexDirection::Column);
    title_wrapper_->set_align_items(AlignItems::Center);
    std::string name;
    // A missing program name is not fatal: the string stays empty and the label is created all the
    // same, so title_label_ is set either way.
    try {
        name = programconfig::get_program_name();
    } catch (const std::runtime_error& e) {
        platform::log_warning("ui", "The launcher shows no title: {}", e.what());
    }
    title_label_ = context.create_element<Label>(title_wrapper_, name, theme::Typography::Header1);
    title_label_->set_color(theme::color::Primary);

    options_area_ = context.create_element<Element>(this, 0u, "div", false);
    options_area_->set_position(Position::Absolute);
    // The offsets of the options menu add to this inset: with layout 0 the menu stands 24 + 24 =
    // 48 dp from the launcher's left and bottom edges.
    options_area_->set_top(24.0f, Unit::Dp);
    options_area_->set_right(24.0f, Unit::Dp);
    options_area_->set_bottom(24.0f, Unit::Dp);
    options_area_->set_left(24.0f, Unit::Dp);

    version_label_ =
        context.create_element<Label>(this, "v" + tavric::get_project_version().to_string(), LabelStyle::Normal);
    version_label_->set_position(Position::Absolute);
    version_label_->set_bottom(4.0f, Unit::Dp);
    version_label_->set_left(4.0f, Unit::Dp);
}

LauncherMenu::~LauncherMenu() = default;

// Replaces the menu of an earlier call, so callers should drop pointers to the old menu and its
// options. The launcher's context must be open.
GameOptionsMenu* LauncherMenu::init_game_options_menu(const std::string& game_id, const std::string& mod_game_id,
                                                      const std::string& title, std::span<const uint8_t> thumbnail,
                                                      int32_t layout) {
    ContextId context = get_current_context();
    if (game_options_menu_ != nullptr) {
        options_area_->remove_child(game_options_menu_->resource_id(), false);
    }
    game_options_menu_ =
        context.create_element<GameOptionsMenu>(options_area_, game_id, mod_game_id, title, thumbnail, layout);
    ModMenu::update_game_mod_id(mod_game_id);
    const bool has_code = launcher_services().has_game_code(game_id);
    // The note is made when a game first needs it and reused afterwards: a game without code
    // creates it, a following game with code hides it, and another without code shows it again.
    if (!has_code && note_label_ == nullptr) {
        note_label_ = context.create_element<Label>(title_wrapper_, no_game_code_text, LabelStyle::Normal);
        note_label_->set_color(theme::color::TextDim);
        note_label_->set_margin_top(16.0f, Unit::Dp);
    } else if (note_label_ != nullptr) {
        if (has_code) {
            note_label_->hide();
        } else {
            note_label_->show();
        }
    }
    return game_options_menu_;
}

// The mode menu is created at the first opening and kept for later ones; the options menu is
// hidden, not removed, so closing can bring it back.
void LauncherMenu::open_game_mode_menu(const std::string& game_id, const std::string& title,
                                       std::span<const uint8_t> thumbnail) {
    if (game_options_menu_ != nullptr) {
        game_options_menu_->hide();
    }
    if (game_mode_menu_ == nullptr) {
        game_mode_menu_ = get_current_context().create_element<GameModeMenu>(this);
    }
    game_mode_menu_->open(game_id, title, thumbnail);
}

void LauncherMenu::close_game_mode_menu() {
    if (game_mode_menu_ != nullptr) {
        game_mode_menu_->hide();
        game_mode_menu_->release_thumbnails();
    }
    if (game_options_menu_ != nullptr) {
        game_options_menu_->show();
        // focus() can fail while the option has only just been shown again. The flag then leaves
        // the attempt to process_event at the next Update.
        if (GameOption* start = game_options_menu_->start_option(); start != nullptr && !start->focus()) {
            // The menu shown again takes the focus once the engine has styled it.
            focus_start_pending_ = true;
            queue_update();
        }
    }
}

// Tries the postponed focus once per Update until it succeeds or there is no start option. Each
// failure queues one more Update, so the queueing ends as soon as the flag is down.
void LauncherMenu::process_event(const Event& event) {
    if (event.type != EventType::Update || !focus_start_pending_ || game_options_menu_ == nullptr) {
        return;
    }
    GameOption* start = game_options_menu_->start_option();
    focus_start_pending_ = start != nullptr && !start->focus();
    if (focus_start_pending_) {
        queue_update();
    }
}

GameOptionsMenu::GameOptionsMenu(ResourceId id, Element* parent, const std::string& game_id,
                                 const std::string& mod_game_id, const std::string& title,
                                 std::span<const uint8_t> thumbnail, int32_t layout)
    : Element(id, parent, 0, "div", false), game_id_(game_id), mod_game_id_(mod_game_id), title_(title),
      thumbnail_(thumbnail), layout_(layout) {
    // Asked once here; afterwards start_or_load sets it when a ROM has been stored, so a press
    // does not ask the service again.
    rom_valid_ = launcher_services().is_rom_valid(game_id);
    set_position(Position::Absolute);
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Column);
    set_gap(8.0f, Unit::Dp);
    set_align_items(AlignItems::Center);
    set_width(50.0f, Unit::Percent);
    set_height_auto();
    set_as_navigation_container(NavigationType::Vertical);
    set_nav_wrapping(true);
    switch (layout) {
    case 0:
        set_left(24.0f, Unit::Dp);
        set_bottom(24.0f, Unit::Dp);
        break;
    case 2:
        set_right(24.0f, Unit::Dp);
        set_bottom(24.0f, Unit::Dp);
        break;
    default:
        set_left(50.0f, Unit::Percent);
        set_bottom(25.0f, Unit::Percent);
        // Left 50% puts the menu's left edge on the middle, and moving back by half its width
        // centres it: at 50% width it spans 25% to 75% of the options area.
        set_translate_2d(-50.0f, 0.0f, Unit::Percent);
        break;
    }
}

GameOptionsMenu::~GameOptionsMenu() = default;

GameOption* GameOptionsMenu::add_option(const std::string& text, std::function<void()> pressed) {
    GameOption* option = get_current_context().create_element<GameOption>(this, text, std::move(pressed), layout_);
    options_.push_back(option);
    return option;
}

GameOption* GameOptionsMenu::add_start_game_or_load_rom_option(const std::string& load_rom_text,
                                                               const std::string& start_game_text) {
    // Created without an action, since the action needs the tile pointer that add_option returns.
    GameOption* tile = add_option(rom_valid_ ? start_game_text : load_rom_text, {});
    tile->set_selected(true);
    get_current_context().set_autofocus_element(tile);
    // The markup mark too: the first key after mouse mode focuses the element that carries it.
    tile->set_attribute("autofocus", "true");
    tile->set_pressed_callback([this, tile, start_game_text] { start_or_load(tile, start_game_text); });
    // Remembered so that LauncherMenu can give this option the focus back when the mode menu
    // closes.
    start_option_ = tile;
    return tile;
}

GameOption* GameOptionsMenu::add_config_option(const std::string& text, const std::string& tab) {
    return add_option(text, [this, tab] {
        const LauncherServices s = launcher_services();
        ModMenu::update_game_mod_id(mod_game_id_);
        // The order matters: the tab is chosen before the modal opens, and the contexts are hidden
        // first so that the hiding does not take the modal with it.
        s.set_config_tab(tab);
        s.hide_all_contexts();
        s.open_config_modal();
    });
}

GameOption* GameOptionsMenu::add_setup_controls_option(const std::string& text) {
    return add_config_option(text, "controls");
}

GameOption* GameOptionsMenu::add_settings_option(const std::string& text) { return add_config_option(text, "general"); }

GameOption* GameOptionsMenu::add_mods_option(const std::string& text) { return add_config_option(text, "mods"); }

GameOption* GameOptionsMenu::add_exit_option(const std::string& text) {
    return add_option(text, [] { launcher_services().request_quit(); });
}

// Acts on rom_valid_ at the time of the press, so one tile serves both to load a ROM and to start
// the game.
void GameOptionsMenu::start_or_load(GameOption* tile, const std::string& start_game_text) {
    const LauncherServices s = launcher_services();
    if (rom_valid_) {
        ModMenu::update_game_mod_id(mod_game_id_);
        // Without game modes the game starts at once and the UI is hidden; with one or more, even
        // a single one, the mode menu opens instead.
        if (s.count_game_modes(mod_game_id_) == 0) {
            s.start_game(game_id_, "");
            s.hide_all_contexts();
        } else if (auto* launcher = dynamic_cast<LauncherMenu*>(parent_element()->parent_element())) {
            // The menu sits in the options area and that area in the launcher, hence the two steps
            // up. Under another parent the cast gives null and the press does nothing.
            launcher->open_game_mode_menu(game_id_, title_, thumbnail_);
        }
        return;
    }
    // Storing a ROM does not start the game: the tile is renamed and the next press starts it.
    // After a failure both flag and text stay, so the player can try again.
    select_rom([this, tile, start_game_text](bool stored) {
        if (!stored) {
            return;
        }
        rom_valid_ = true;
        ContextId launcher = get_launcher_context();
        // Closes the context below only if this call opened it; otherwise the code that had it
        // open would lose it midway.
        const bool opened = !launcher.is_null() && launcher.open_if_not_already();
        tile->set_name(start_game_text);
        if (opened) {
            launcher.close();
        }
    });
}

// Calls done exactly once on each path and before returning, with true only when the ROM was
// accepted.
void GameOptionsMenu::select_rom(const std::function<void(bool)>& done) {
    const LauncherServices s = launcher_services();
    if (!s.has_game_code(game_id_)) {
        message_box(no_game_code_text);
        done(false);
        return;
    }
    std::filesystem::path chosen_path;
    bool chosen = false;
    // The callback writes to locals by reference and chosen is read right after the call, so this
    // relies on the dialog being finished when open_file_dialog returns.
    const platform::FileDialogStatus status = open_file_dialog([&](bool picked, const std::filesystem::path& path) {
        chosen = picked;
        chosen_path = path;
    });
    if (status == platform::FileDialogStatus::NotAvailable) {
        message_box(no_file_dialog_text);
        done(false);
        return;
    }
    // A cancelled dialog is the player's own choice, so it ends without a message.
    if (!chosen) {
        done(false);
        return;
    }
    const tavric::select_rom_result result = s.select_rom(chosen_path, game_id_);
    if (result == tavric::select_rom_result::Good) {
        done(true);
        return;
    }
    // Every failure the check can report has its text; a stored copy that could not be written
    // is a failure the player must hear of too.
    const char* text = tavric::select_rom_result_text(result);
    if (text != nullptr && *text != '\0') {
        message_box(text);
    }
    done(false);
}

GameOption::GameOption(ResourceId id, Element* parent, const std::string& name, std::function<void()> pressed,
                       int32_t layout)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Enable),
              "button", false),
      name_(name), pressed_(std::move(pressed)) {
    set_opacity(1.0f);
    set_cursor(Cursor::Pointer);
    enable_focus();
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_align_items(AlignItems::Center);
    set_justify_content(justify_for(layout));
    set_height_auto();
    // Takes a disabled option out of the tab order, so keyboard navigation passes over it.
    disabled_style_.set_tab_index_none();
    disabled_style_.set_cursor(Cursor::None);
    label_ = get_current_context().create_element<Label>(this, name, theme::Typography::LabelLG);

    set_width(100.0f, Unit::Percent);
    set_padding(16.0f, Unit::Dp);
    set_border_radius(8.0f, Unit::Dp);
    set_background_color(theme::color::Transparent);
    set_color(theme::color::TextDim);
    for (Style* s : {&hover_style_, &focus_style_}) {
        s->set_background_color(theme::color::Elevated);
        s->set_color(theme::color::TextActive);
    }
    // The combined hover and disabled style repeats these values so that a disabled option under
    // the pointer does not light up.
    for (Style* s : {&disabled_style_, &hover_disabled_style_}) {
        s->set_opacity(0.5f);
        s->set_background_color(theme::color::Transparent);
    }
    add_style(&hover_style_, {"hover"});
    add_style(&focus_style_, {"focus"});
    add_style(&disabled_style_, {"disabled"});
    add_style(&hover_disabled_style_, {"hover", "disabled"});
}

GameOption::~GameOption() = default;

// Changes the stored name and the visible label together, so the two stay in step.
void GameOption::set_name(const std::string& name) {
    name_ = name;
    label_->set_text(name);
}

void GameOption::set_pressed_callback(std::function<void()> pressed) { pressed_ = std::move(pressed); }

void GameOption::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (is_enabled() && pressed_) {
            // A copy: the action may replace the callback.
            const std::function<void()> pressed = pressed_;
            pressed();
        }
        break;
    case EventType::Focus: show_focus(*this, std::get<EventFocus>(event.variant).active); break;
    case EventType::Hover:
        // The end of a hover clears the style whether or not the option is enabled; only the start
        // needs an enabled one.
        set_style_enabled("hover", std::get<EventHover>(event.variant).active && is_enabled());
        break;
    case EventType::Enable: apply_enabled_state(*this, std::get<EventEnable>(event.variant).active); break;
    case EventType::Update: pulse_focus(*this, focus_style_); break;
    default: break;
    }
}

} // namespace tavricui
