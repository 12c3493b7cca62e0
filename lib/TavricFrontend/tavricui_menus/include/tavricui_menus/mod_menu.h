#pragma once
// The configuration modal's "mods" page: the mods of the menus' game mod id in load order, one row
// per mod (thumbnail, name, short description) beside a details panel for the selected mod
// (thumbnail, name, version, authors, description, the enable toggle with its warning line and
// "Configure", which opens the mod's options in a modal of their own). Rows are reordered by
// dragging; a footer installs packages, rescans the mods folder and opens it.
//
// Everything the menu knows about mods comes from the registry through the `tavric::mods` facade,
// one call at a time; the menu holds no lock across calls.
//
// Threads. The menu, its rows, the details panel and the mod option modal belong to UI contexts
// and are touched only on the UI thread with their context open. `request_refresh` and
// `request_update` may run on any thread without a context open: they take the configuration
// modal's context (and with it the UI lock) before they look for the live menu, so a tab switch
// on the UI thread can never destroy the menu under them. The game mod id and the folder opener
// are program-wide and guarded by their own mutex.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tavric/mod_registry_interface.h"
#include "tavricui/core/element.h"
#include "tavricui/elements/basic.h"
#include "tavricui/elements/button.h"
#include "tavricui/elements/containers.h"
#include "tavricui/elements/modal.h"
#include "tavricui/elements/toggle.h"

namespace tavricui {

// The image name a mod's thumbnail is queued and referenced under: "?/mods/<id>/thumb".
std::string get_mod_thumbnail_name(const tavric::mods::ModDetails& details);

// "Authors:" followed by the names, the first after a blank and every further one after ", ".
std::string mod_authors_text(const std::vector<std::string>& authors);

// The warning under a locked mod's toggle: the known-issue reason's text, or for reason 0 (a mod
// that an enabled mod requires) "A currently enabled mod requires this mod".
std::string mod_lock_warning_text(tavric::mods::ModKnownIssueReason reason);

// Where a dragged row lands: walking from position 0 while the distance from `y` to the next
// entry's top is strictly smaller, the first local minimum (a tie keeps the lower position). No
// positions, or a first distance that is no finite number, give 0.
uint32_t mod_drop_position(std::span<const float> positions, float y);

// One row of the list: the element the player focuses, selects and drags.
class ModEntryView;
class ModEntryButton : public Element {
public:
    ModEntryButton(ResourceId id, Element* parent, uint32_t index);
    ~ModEntryButton() override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ModEntryButton"; }

    uint32_t index() const { return index_; }
    ModEntryView* view() const { return view_; }

    // Set by the menu right after the button is made.
    std::function<void(uint32_t)> selected_callback;
    std::function<void(uint32_t, const EventDrag&)> drag_callback;

private:
    uint32_t index_ = 0;
    ModEntryView* view_ = nullptr;
};

// What a row shows; its focus colour pulses on the UI clock while its button has the focus.
class ModEntryView : public Element {
public:
    ModEntryView(ResourceId id, Element* parent);
    ~ModEntryView() override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ModEntryView"; }

    // Name, short description and thumbnail name of one mod, faded when it is not enabled.
    void show_mod(const tavric::mods::ModDetails& details, bool enabled);

    Image* thumbnail() const { return thumbnail_; }
    Label* name_label() const { return name_label_; }
    Label* description_label() const { return description_label_; }

private:
    Image* thumbnail_ = nullptr;
    Element* body_ = nullptr;
    Label* name_label_ = nullptr;
    Label* description_label_ = nullptr;
    Style checked_style_{resource_id_none};
    Style hover_style_{resource_id_none};
    Style checked_hover_style_{resource_id_none};
    Style focus_style_{resource_id_none};
};

// The gap before a row (or after the last) that opens where a dragged row would land. Its height
// moves towards the target at 1000 dp per second on the UI clock, one step per Update.
class ModEntrySpacer : public Element {
public:
    static constexpr float speed_dp_per_second = 1000.0f;

    ModEntrySpacer(ResourceId id, Element* parent);
    ~ModEntrySpacer() override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ModEntrySpacer"; }

    void set_target_height(float target);
    // Both heights at once, without animation.
    void set_height_now(float height);
    float current_height() const { return current_height_; }
    float target_height() const { return target_height_; }

private:
    float current_height_ = 0.0f;
    float target_height_ = 0.0f;
    int64_t last_update_time_ = 0;
};

// The selected mod's details.
class ModDetailsPanel : public Element {
public:
    ModDetailsPanel(ResourceId id, Element* parent);
    ~ModDetailsPanel() override;
    std::string_view get_type_name() const override { return "ModDetailsPanel"; }

    void set_mod_details(const tavric::mods::ModDetails& details, const std::string& thumbnail, bool checked,
                         bool toggle_enabled, bool locked, bool configure_enabled,
                         tavric::mods::ModKnownIssueReason reason);
    void set_mod_toggled_callback(std::function<void(bool)> callback) { toggled_callback_ = std::move(callback); }
    void set_mod_configure_pressed_callback(std::function<void()> callback) {
        configure_callback_ = std::move(callback);
    }
    void disable_toggle();

    const tavric::mods::ModDetails& shown_details() const { return details_; }
    Image* thumbnail() const { return thumbnail_; }
    Label* title_label() const { return title_label_; }
    Label* version_label() const { return version_label_; }
    Label* authors_label() const { return authors_label_; }
    Label* description_label() const { return description_label_; }
    Toggle* enable_toggle() const { return enable_toggle_; }
    Label* warning_label() const { return warning_label_; }
    Button* configure_button() const { return configure_button_; }

private:
    tavric::mods::ModDetails details_;
    Image* thumbnail_ = nullptr;
    Label* title_label_ = nullptr;
    Label* version_label_ = nullptr;
    Label* authors_label_ = nullptr;
    Label* description_label_ = nullptr;
    Toggle* enable_toggle_ = nullptr;
    Label* warning_label_ = nullptr;
    Button* configure_button_ = nullptr;
    std::function<void(bool)> toggled_callback_;
    std::function<void()> configure_callback_;
};

// Opens a folder in the system's file manager; false when it could not.
using FolderOpener = std::function<bool(const std::filesystem::path&)>;

// What the mod menu shows when "Install Mods" finds no dialog program, and when the mods folder
// could not be shown.
inline constexpr const char* no_mod_dialog_header = "Install Mods";
inline constexpr const char* no_mod_dialog_text =
    "No file dialog program was found. Install zenity to choose mods, or drop their files on the window.";
inline constexpr const char* folder_not_opened_header = "Open Mods Folder";
inline constexpr const char* folder_not_opened_text = "The mods folder could not be shown in a file manager:\n";

class ModMenu : public Element {
public:
    // Throws std::runtime_error "ModMenu created before game mod ID was set. call
    // update_game_mod_id() first." while the game mod id is empty.
    ModMenu(ResourceId id, Element* parent);
    ~ModMenu() override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ModMenu"; }

    // Any thread. A menu that exists keeps the id it copied.
    static void update_game_mod_id(const std::string& mod_game_id);
    static std::string get_game_mod_id();
    // Asks the live menu, if any, to refresh (rescanning when `scan`) at its next Update. Any
    // thread without a UI context open, or the UI thread with the modal's context open.
    static void request_refresh(bool scan);
    // Queues an Update for the live menu, if any, so it re-evaluates its buttons and the lock.
    static void request_update();
    // Replaces how the mods folder is opened; null restores xdg-open. Any thread.
    static void set_folder_opener(FolderOpener opener);
    // The modal a mod's options are shown in; null before the first menu. UI thread.
    static Modal* get_mod_option_modal();
    // The live menu; null when the Mods tab is not built. UI thread, or any thread with the
    // configuration modal's context open.
    static ModMenu* get_live_menu();

    // For tests and the text log, UI thread.
    const std::vector<tavric::mods::ModDetails>& mods() const { return mods_; }
    const std::vector<ModEntryButton*>& entry_buttons() const { return entry_buttons_; }
    const std::vector<ModEntrySpacer*>& spacers() const { return spacers_; }
    int32_t selected_index() const { return selected_index_; }
    uint32_t drop_index() const { return drop_index_; }
    Element* body() const { return body_; }
    Element* list() const { return list_; }
    Element* empty_state() const { return empty_state_; }
    ModDetailsPanel* details_panel() const { return details_panel_; }
    Button* install_button() const { return install_button_; }
    IconButton* refresh_button() const { return refresh_button_; }
    Button* open_folder_button() const { return open_folder_button_; }
    ModEntryView* drag_view() const { return drag_view_; }

    void refresh_mods(bool scan);
    void select_mod(int32_t index);
    void mod_dragged(uint32_t index, const EventDrag& drag);
    void mod_configure_requested();
    void open_install_dialog();
    void open_mods_folder();
    // Hands a changed special texture-pack option of the selected mod to the renderer; true when
    // it was that option.
    bool apply_texture_pack_option(const tavric::config::ConfigOption& option,
                                   const tavric::config::ConfigValue& value);

private:
    void create_mod_list();
    void mod_toggled(bool enabled);
    void update_row_opacity();
    // Runs after the mod option modal closed, on whichever menu is live then.
    static void mod_options_closed(const std::string& mod_id);
    ModEntrySpacer* spacer_for(uint32_t position, uint32_t dragged) const;

    Element* body_ = nullptr;
    Element* list_column_ = nullptr;
    Element* list_ = nullptr;
    ModDetailsPanel* details_panel_ = nullptr;
    Element* empty_state_ = nullptr;
    Element* footer_ = nullptr;
    Button* install_button_ = nullptr;
    IconButton* refresh_button_ = nullptr;
    Button* open_folder_button_ = nullptr;
    int32_t selected_index_ = -1;
    std::vector<ModEntryButton*> entry_buttons_;
    std::vector<ModEntrySpacer*> spacers_;
    std::vector<float> entry_positions_;
    ModEntryView* drag_view_ = nullptr;
    float drag_start_y_ = 0.0f;
    float drag_start_top_ = 0.0f;
    uint32_t drop_index_ = 0;
    std::vector<tavric::mods::ModDetails> mods_;
    std::set<std::string> queued_thumbnails_;
    std::string game_mod_id_;
    bool refresh_requested_ = false;
    bool refresh_scans_ = false;
};

namespace config {
// The Mods tab's page: the mod menu, or the empty page frame (with a warning) while no game mod id
// is set or no mod registry is installed.
void build_mods_page(ContextId context, Element* parent);
} // namespace config

} // namespace tavricui
