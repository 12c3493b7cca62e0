#pragma once
// The configuration tabs and their option groups. The game module registers the tabs once at
// start-up (general, controls, graphics, sound, mods) and then calls finalize, which loads every
// group from its file. Consumers on other threads find a group by id at the moment they read it.
//
// The create functions and finalize run on the main thread at start-up; the getters run on any
// thread afterwards. The lists do not change after start-up, so they have no lock.

#include <string>
#include <vector>

#include "tavric/config.h"

namespace tavricui::config {

struct GeneralTabFeatures {
    bool has_rumble = false;
    bool has_gyro = false;
    bool has_mouse = false;
};

// Registers a tab with an option group (its file: the id + ".json" in the config folder) and
// returns the group. The reference stays valid for the life of the program.
tavric::config::Config& create_config_tab(const std::string& name, const std::string& id, bool requires_confirmation);
// Throws std::runtime_error "Could not find config with ID '<id>'." when no group has the id.
tavric::config::Config& get_config(const std::string& id);

tavric::config::Config& create_general_tab(const GeneralTabFeatures& features, const std::string& name);
void create_controls_tab(const std::string& name);
// Adds the renderer settings; every load and save of the group hands them to the renderer.
tavric::config::Config& create_graphics_tab(const std::string& name);
tavric::config::Config& create_sound_tab(const std::string& name);
void create_mods_tab(const std::string& name);

// Loads every option group from its file, then the input profiles from "controls.json" in the
// config folder (which also creates the built-in profiles), once. A second call throws
// std::runtime_error "Configurations have already been loaded.".
void finalize();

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

// Builds the renderer's settings from the graphics group's applied values and hands them over.
// Throws std::runtime_error "Graphics config has not been created yet. Call
// create_graphics_tab() first." before create_graphics_tab.
void apply_graphics_config();

// Forgets every tab and group, for tests.
void reset_config_tabs_for_tests();

} // namespace tavricui::config
