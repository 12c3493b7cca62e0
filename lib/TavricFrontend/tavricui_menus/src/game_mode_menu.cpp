// The game-mode menu: the base game and every enabled or auto-enabled game-mode mod of the
// launcher's game, each with its thumbnail. The list is rebuilt at the Update after each open, and
// the chosen entry is scrolled into view two Updates later, once the new list has been laid out.
#include <algorithm>

#include "tavric/mod_facade.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/elements/button.h"
#include "tavricui/elements/containers.h"
#include "tavricui_menus/launcher.h"
#include "tavricui_menus/mod_menu.h"

namespace tavricui {

// Builds a full-size overlay around a column of header, scrolling list and footer; the list stays
// empty until make_options fills it. launcher_ is null when the parent is not a LauncherMenu, so
// each use of it is checked first.
GameModeMenu::GameModeMenu(ResourceId id, Element* parent)
    : Element(id, parent, event_bit(EventType::MenuAction), "div", false),
      launcher_(dynamic_cast<LauncherMenu*>(parent)) {
    ContextId context = get_current_context();
    set_display(Display::Flex);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    set_position(Position::Absolute);
    set_left(0.0f, Unit::Dp);
    set_top(0.0f, Unit::Dp);
    set_height(100.0f, Unit::Percent);
    set_width(100.0f, Unit::Percent);
    set_background_color(theme::color::ModalOverlay);

    wrapper_ = context.create_element<Element>(this, 0u, "div", false);
    wrapper_->set_position(Position::Relative);
    wrapper_->set_height_auto();
    wrapper_->set_width(100.0f, Unit::Percent);
    wrapper_->set_max_width(1376.0f, Unit::Dp);
    wrapper_->set_as_navigation_container(NavigationType::Vertical);

    Element* header = context.create_element<Element>(wrapper_, 0u, "div", false);
    header->set_display(Display::Flex);
    header->set_align_items(AlignItems::Center);
    header->set_justify_content(JustifyContent::Center);
    header->set_height(112.0f, Unit::Dp);
    header->set_width(100.0f, Unit::Percent);
    header->set_gap(16.0f, Unit::Dp);
    context.create_element<Label>(header, "Select Game Mode", theme::Typography::Header3);

    Element* scroll = context.create_element<Element>(wrapper_, 0u, "div", false);
    scroll->set_position(Position::Relative);
    scroll->set_height_auto();
    // Header and footer take 112 dp each, so the column is at most 112 + 612 + 112 = 836 dp high.
    // Entries are 136 dp high, so 612 dp shows four and a half of them.
    scroll->set_max_height(612.0f, Unit::Dp);
    scroll->set_width(100.0f, Unit::Percent);
    scroll->set_overflow_y(Overflow::Scroll);

    // The entries get a parent of their own, so open() can clear them all without touching the
    // scroll box, header or footer.
    list_ = context.create_element<Element>(scroll, 0u, "div", false);
    list_->set_position(Position::Relative);
    list_->set_height_auto();
    list_->set_width(100.0f, Unit::Percent);
    list_->set_as_navigation_container(NavigationType::Vertical);

    Element* footer = context.create_element<Element>(wrapper_, 0u, "div", false);
    footer->set_display(Display::Flex);
    footer->set_justify_content(JustifyContent::SpaceBetween);
    footer->set_align_items(AlignItems::Center);
    footer->set_height(112.0f, Unit::Dp);
    footer->set_width(100.0f, Unit::Percent);
    footer->set_as_navigation_container(NavigationType::Horizontal);

    Element* group = context.create_element<Element>(footer, 0u, "div", false);
    group->set_flex(1.0f, 1.0f);
    group->set_flex_basis_auto();
    group->set_display(Display::Flex);
    group->set_flex_direction(FlexDirection::Row);
    group->set_justify_content(JustifyContent::FlexStart);
    group->set_align_items(AlignItems::Center);

    Button* back = context.create_element<Button>(group, "Go back", ButtonStyle::Basic, 48);
    back->set_width_auto();
    back->set_white_space(WhiteSpace::Nowrap);
    back->add_pressed_callback([this] {
        if (launcher_ != nullptr) {
            launcher_->close_game_mode_menu();
        }
    });
}

GameModeMenu::~GameModeMenu() { release_thumbnails(); }

// Only names whose bytes were queued are in thumbnail_names_, so each release matches an earlier
// queue_image_from_bytes. Clearing the set afterwards keeps a name from being released twice.
void GameModeMenu::release_thumbnails() {
    for (const std::string& name : thumbnail_names_) {
        release_image(name);
    }
    thumbnail_names_.clear();
}

void GameModeMenu::open(const std::string& game_id, const std::string& title, std::span<const uint8_t> thumbnail) {
    game_id_ = game_id;
    title_ = title;
    // The span is kept, not its bytes. make_options reads them at the next Update, so the caller's
    // buffer must live at least until then.
    thumbnail_ = thumbnail;
    show();
    list_->clear_children();
    // options_ and focus_target_ hold plain pointers to the entries just removed from list_, so
    // they must be emptied with it, or a later Update could focus or scroll to an entry that is
    // gone.
    options_.clear();
    focus_target_ = nullptr;
    rebuild_pending_ = true;
    queue_update();
}

void GameModeMenu::process_event(const Event& event) {
    switch (event.type) {
    case EventType::MenuAction: {
        const MenuAction action = std::get<EventMenuAction>(event.variant).action;
        if ((action == MenuAction::Back || action == MenuAction::Toggle) && launcher_ != nullptr) {
            launcher_->close_game_mode_menu();
        }
        break;
    }
    case EventType::Update:
        // After open(), the first Update builds the entries and sets the countdown to 2, the
        // second lowers it to 1 and asks for another, and the third lowers it to 0 and scrolls.
        // Later Updates do nothing.
        if (rebuild_pending_) {
            make_options();
            rebuild_pending_ = false;
            scroll_countdown_ = 2;
            queue_update();
        } else if (scroll_countdown_ > 0) {
            // A new entry takes the focus only once the engine has styled it.
            if (focus_target_ != nullptr && focus_target_->focus()) {
                // Clearing the target ends the retries; while focus() keeps failing, both
                // countdown Updates try again.
                focus_target_ = nullptr;
            }
            --scroll_countdown_;
            if (scroll_countdown_ > 0) {
                queue_update();
                break;
            }
            // make_options has set chosen_mode_id_ to the latest mode's id, or left it empty for
            // the base game, whose entry has an empty id and so is found the same way.
            const auto chosen = std::find_if(options_.begin(), options_.end(), [this](const GameModeOption* o) {
                return o->mode_id() == chosen_mode_id_;
            });
            if (chosen != options_.end()) {
                (*chosen)->scroll_into_view(false);
            }
        }
        break;
    default: break;
    }
}

// Fills list_ and options_, which open() has already emptied; it only appends. The base game's
// entry comes first, then the mods in the order the mod list gives them, and one entry is picked
// for the focus.
void GameModeMenu::make_options() {
    ContextId context = get_current_context();
    release_thumbnails();
    // Run by an entry's click: the id is stored first, since start_game_mode takes the mode from
    // chosen_mode_id_.
    const auto chosen = [this](const std::string& mode_id) {
        chosen_mode_id_ = mode_id;
        start_game_mode();
    };
    chosen_mode_id_.clear();
    const std::string latest = tavric::mods::get_latest_game_mode();

    const std::string base_image = "?/game/" + game_id_ + "/thumb";
    if (!thumbnail_.empty()) {
        queue_image_from_bytes(base_image, thumbnail_);
        thumbnail_names_.insert(base_image);
    }
    GameModeOption* base = context.create_element<GameModeOption>(list_, chosen, "", title_, base_image);
    options_.push_back(base);

    bool matched = false;
    for (const tavric::mods::ModDetails& mod : tavric::mods::get_mod_details_for_game(ModMenu::get_game_mod_id())) {
        if (!mod.custom_gamemode ||
            !(tavric::mods::is_mod_enabled(mod.mod_id) || tavric::mods::is_mod_auto_enabled(mod.mod_id))) {
            continue;
        }
        // A copy: the registry's bytes are only safe to read while it is locked.
        const std::vector<uint8_t> bytes = tavric::mods::get_mod_thumbnail(mod.mod_id);
        const std::string image = "?/mods/" + mod.mod_id + "/thumb";
        if (!bytes.empty()) {
            queue_image_from_bytes(image, bytes);
            thumbnail_names_.insert(image);
        }
        GameModeOption* entry =
            context.create_element<GameModeOption>(list_, chosen, mod.mod_id, mod.display_name, image);
        options_.push_back(entry);
        if (!latest.empty() && mod.mod_id == latest) {
            focus_entry(entry);
            matched = true;
        }
    }
    // A latest mode that is no longer enabled is not in the list. Then the base entry takes the
    // focus and chosen_mode_id_ stays empty, so the later scroll goes to the same entry.
    if (!matched) {
        focus_entry(base);
    } else {
        chosen_mode_id_ = latest;
    }
}

void GameModeMenu::focus_entry(GameModeOption* entry) {
    // The mark must be set before focus(), as the entry's Focus handler reads it to pick how to
    // scroll and then clears it.
    entry->set_programmatic_focus(true);
    // A failed focus() leaves the entry in focus_target_ for the next Updates to try.
    focus_target_ = entry->focus() ? nullptr : entry;
}

void GameModeMenu::start_game_mode() {
    if (launcher_ != nullptr) {
        launcher_->close_game_mode_menu();
    }
    const LauncherServices s = launcher_services();
    // game_id_ and chosen_mode_id_ are read after the close, so closing must leave this object
    // alive. Without a launcher the game still starts.
    s.start_game(game_id_, chosen_mode_id_);
    s.hide_all_contexts();
}

GameModeOption::GameModeOption(ResourceId id, Element* parent, std::function<void(const std::string&)> chosen,
                               const std::string& mode_id, const std::string& display_name,
                               const std::string& image_source)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Update),
              "div", false),
      mode_id_(mode_id), chosen_(std::move(chosen)) {
    ContextId context = get_current_context();
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_width(100.0f, Unit::Percent);
    set_height(136.0f, Unit::Dp);
    set_padding(8.0f, Unit::Dp);
    set_border_left_width(2.0f, Unit::Dp);
    set_border_color(theme::color::Transparent);
    set_background_color(theme::color::Transparent);
    set_cursor(Cursor::Pointer);
    set_color(theme::color::Text);
    set_focus_mode(true);
    set_tab_index_auto();

    image_ = context.create_element<Image>(this, image_source);
    image_->set_width(120.0f, Unit::Dp);
    image_->set_height(120.0f, Unit::Dp);
    image_->set_min_width(120.0f, Unit::Dp);
    image_->set_min_height(120.0f, Unit::Dp);

    text_column_ = context.create_element<Element>(this, 0u, "div", false);
    text_column_->set_display(Display::Flex);
    text_column_->set_flex_direction(FlexDirection::Column);
    text_column_->set_justify_content(JustifyContent::Center);
    text_column_->set_align_items(AlignItems::FlexStart);
    text_column_->set_width_auto();
    text_column_->set_margin_left(16.0f, Unit::Dp);
    text_column_->set_padding_top(8.0f, Unit::Dp);
    text_column_->set_padding_bottom(8.0f, Unit::Dp);
    text_column_->set_height(120.0f, Unit::Dp);
    text_column_->set_max_height(120.0f, Unit::Dp);
    text_column_->set_overflow_y(Overflow::Hidden);
    name_label_ = context.create_element<Label>(text_column_, display_name, theme::Typography::Header2);

    hover_style_.set_background_color(theme::color::Elevated);
    focus_style_.set_color(theme::color::SecondaryA80);
    // The styles are registered by address, so they have to live as long as the entry.
    // process_event switches them by these same names, hover and focus.
    add_style(&hover_style_, {"hover"});
    add_style(&focus_style_, {"focus"});
}

GameModeOption::~GameModeOption() = default;

void GameModeOption::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (chosen_) {
            // Copies: the callback closes the menu this entry belongs to.
            const auto chosen = chosen_;
            const std::string mode = mode_id_;
            chosen(mode);
        }
        break;
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.variant).active;
        set_style_enabled("focus", active);
        // Focus moved by the player passes true, focus given by the menu passes false, as in the
        // menu's own scroll. The mark holds for one Focus event only, so the next one counts as
        // the player's.
        scroll_into_view(!programmatic_focus_);
        programmatic_focus_ = false;
        // Brings the Update in which pulse_focus works on the focus style.
        queue_update();
        break;
    }
    case EventType::Hover: set_style_enabled("hover", std::get<EventHover>(event.variant).active); break;
    case EventType::Update: pulse_focus(*this, focus_style_); break;
    default: break;
    }
}

} // namespace tavricui
