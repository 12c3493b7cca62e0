#pragma once
// The configuration tabs, their option groups and the configuration modal. The game module
// registers the tabs once at start-up (general, controls, graphics, sound, mods) and then calls
// finalize, which loads every group from its file and the input profiles from "controls.json".
// The UI's init step then builds the modal from the registered tabs (init_modal). Consumers on
// other threads find a group by id at the moment they read it.
//
// Calling order: the create functions (main thread, start-up), finalize once, init_modal once on
// the UI thread, then get_modal_context, set_tab, open and get_modal any number of times; misuse
// throws std::runtime_error with the texts given below. get_config works from the tab's creation.
//
// Threads and locks. The tab list and the group list do not change after start-up and have no
// lock. The option groups themselves are written on the UI thread (pages, prompt actions, tab
// changes), on the main thread (the full-screen key) and on the Gfx Thread (the renderer's
// reports), and read by the VI Thread, game threads and the main thread: every one of those
// reads and writes holds option_groups_mutex(), which is recursive because a group's change
// callbacks write the group again. Lock order: the UI lock, then this mutex, then the runtime's
// graphics-settings mutex; nothing holding it takes the UI lock or the prompt mutex.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tavric/config.h"
#include "tavricui/elements/modal.h"

namespace tavricui::config {

struct GeneralTabFeatures {
    bool has_rumble = false;
    bool has_gyro = false;
    bool has_mouse = false;
};

// Guards every tab's option group (and any other group an option page shows).
std::recursive_mutex& option_groups_mutex();

// One registered tab of the configuration modal.
struct ConfigModalTab {
    std::string name; // shown in the tab strip
    std::string id;
    // Builds the tab's page under the parent, with the context open.
    std::function<void(ContextId, Element*)> create_contents;
    // Asked before the tab is left or the modal closes; false keeps the tab. May be empty.
    std::function<bool(TabCloseContext)> can_close;
    // Runs when the tab is left or the modal closes. May be empty.
    std::function<void(TabCloseContext)> on_close;
};

// Registers a tab with an option group (its file: the id + ".json" in the config folder) and
// returns the group. The reference stays valid for the life of the program. The tab's page is an
// option page with mark-up descriptions; leaving a group without confirmation writes its file, and
// leaving one with unapplied changes asks "apply or discard" and stays.
tavric::config::Config& create_config_tab(const std::string& name, const std::string& id, bool requires_confirmation);
// Throws std::runtime_error "Could not find config with ID '<id>'." when no group has the id.
tavric::config::Config& get_config(const std::string& id);

tavric::config::Config& create_general_tab(const GeneralTabFeatures& features, const std::string& name);
// Leaving the controls tab, or closing the modal on it, writes "controls.json". Its page is an
// empty frame until the controls page exists.
void create_controls_tab(const std::string& name);
// Adds the renderer settings; every load and save of the group hands them to the renderer.
tavric::config::Config& create_graphics_tab(const std::string& name);
tavric::config::Config& create_sound_tab(const std::string& name);
// Its page is the mod menu (mod_menu.h), built anew each time the tab is shown.
void create_mods_tab(const std::string& name);

// Loads every option group from its file, then the input profiles from "controls.json" in the
// config folder (which also creates the built-in profiles), once. A second call throws
// std::runtime_error "Configurations have already been loaded.".
void finalize();

// Builds the modal (hidden, tab 0 selected) with a quit icon (before a game starts it ends the
// program at once, afterwards it asks first) and a close icon in its header. UI thread. Throws
// "Configurations have not been loaded. Call tavricui::config::finalize() first." before finalize
// and "Config modal has already been initialized." the second time.
void init_modal();
// Select the tab with the id (an unknown id changes nothing), show the modal, and answer its
// context or the modal. Any thread that may use the UI: a context open on the caller is closed
// first and reopened before they return. Before init_modal set_tab throws "No tab with ID '<id>'
// has been added to the config modal." and the other three "Config modal has not been
// initialized.".
void set_tab(const std::string& id);
void open();
ContextId get_modal_context();
TabbedModal* get_modal();

// Before the program is asked to end: a mod's option modal that is open is closed (its options
// stored), and while the modal is shown its current tab is left as a switch to another tab leaves
// it (its group applied and written, "controls.json" written), so no setting is lost. False when the tab refused
// (pending graphics changes: the apply-or-discard prompt is open), and the quit should not go on. True when nothing is
// shown or the modal was never built. Any thread that may use the UI, as set_tab.
bool leave_tab_before_quit();
// The quit paths of the UI, each after leave_tab_before_quit: the program ends at once before
// a game starts and asks with the quit prompt after (the configuration modal's quit icon, the
// window's close button). quit_or_ask holds the UI lock from the leaving to the prompt's opening.
void quit_or_ask();
// The launcher's Exit: the program ends.
void quit_now();

// Registered tabs in registration order: (name, id).
struct TabEntry {
    std::string name;
    std::string id;
};
std::vector<TabEntry> get_tabs();

// The applied values. The general getters throw std::runtime_error "General config has not
// been created yet. Call create_general_tab() first." before create_general_tab; the volume
// "sound config has not been created yet. Call create_sound_tab() first.". The rumble strength
// and the mouse sensitivity exist only when the general tab was created with that feature: ask
// the has_ getter first.
bool has_rumble_strength();
bool has_mouse_sensitivity();
double get_rumble_strength();
double get_mouse_sensitivity();
double get_joystick_deadzone();
double get_main_volume();
// Whether create_general_tab was called; the two getters after it throw like the ones above
// before then. The background input is on when its option reads "On".
bool has_general_tab();
bool get_debug_mode();
bool get_background_input_mode();

// The graphics operations below throw std::runtime_error "Graphics config has not been created
// yet. Call create_graphics_tab() first." before create_graphics_tab.
// Builds the renderer's settings from the graphics group's applied values and hands them over.
void apply_graphics_config();
// Flips the window mode and applies that one option alone (other pending changes stay pending);
// writes no file. Main thread (F11, Alt+Enter).
void toggle_fullscreen();
// What the device offers: without programmable sample positions the MSAA option is disabled with a
// note; otherwise the levels above the published maximum (renderer_services.h) become unavailable
// choices. Gfx Thread, once the device exists.
void update_msaa_availability(bool sample_positions_supported);
// The framerate texts for the display's new refresh rate. Gfx Thread.
void update_refresh_rate_option(uint32_t refresh_rate);
// The pending value for OptionChangeContext::Pending, the applied value otherwise.
tavric::config::ConfigValue get_graphics_option_value(const std::string& id,
                                                      tavric::config::OptionChangeContext context);
// Rewrites the downsampling details text for a resolution and the matching downsampling value.
void update_downsampling_details(uint32_t resolution, tavric::config::OptionChangeContext context);
// The framerate description naming the detected refresh rate.
std::string build_refresh_rate_description(uint32_t refresh_rate);
// The "ds_option" reader: a number is truncated toward zero; only 0, 2 and 4 read as themselves,
// anything else (other numbers, booleans, other types, a missing entry) reads as 0.
tavric::config::ConfigValue read_downsampling_option(const nlohmann::json& value);

} // namespace tavricui::config
