/*
 * Keeps the registry of configuration tabs and their option groups, and gives the rest of the
 * program typed access to a few settings. At start-up the create functions add groups and tabs,
 * then finalize() loads the stored values once. After that the getters read values by group and
 * option id. A ConfigModalTab carries the callbacks that build a tab's page, decide whether it may
 * be left and store its data on closing. The option groups are read and changed under one
 * recursive mutex, and both mutex and registry live in the menus context.
 */
#include "tavricui_menus/config_tabs.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "config_tabs_internal.h"
#include "menus_state.h"
#include "platform/log.h"
#include "tavric/config_path.h"
#include "tavricinput/controls_file.h"
#include "tavricui_menus/controls_page.h"
#include "tavricui_menus/mod_menu.h"
#include "tavricui_menus/save_failures.h"

namespace tavricui::config {

namespace {

using tavric::config::Config;
using tavric::config::ConfigOptionEnumOption;
using Lock = std::lock_guard<std::recursive_mutex>;

// The number in each entry is the stored value. 1 stands for On, which is what
// get_background_input_mode() compares with.
const std::vector<ConfigOptionEnumOption>& background_input_choices() {
    static const std::vector<ConfigOptionEnumOption> choices{{0, "Off", "Off"}, {1, "On", "On"}};
    return choices;
}

// Expects a number option and the lock held by the caller. get_config() throws for an unknown
// group, and std::get throws std::bad_variant_access if the value is not a double.
double read_double(const std::string& group, const std::string& id) {
    return std::get<double>(get_config(group).get_option_value(id));
}

// Caller holds option_groups_mutex().
void require_general() {
    if (!tab_registry().general_created) {
        throw std::runtime_error("General config has not been created yet. Call create_general_tab() first.");
    }
}

} // namespace

// It has to be recursive: create_general_tab() and create_sound_tab() hold it while they call
// create_config_tab(), which locks it again.
std::recursive_mutex& option_groups_mutex() { return menus_context().config_tabs.option_groups_mutex; }

TabRegistry& tab_registry() { return menus_context().config_tabs.registry; }

// Creates the group and the tab that shows it. The tab's callbacks keep the id and look the group
// up when they run, so they hold no pointer to it.
Config& create_config_tab(const std::string& name, const std::string& id, bool requires_confirmation) {
    Lock lock(option_groups_mutex());
    TabRegistry& r = tab_registry();
    r.configs.emplace_back(id, std::make_unique<Config>(name, id, requires_confirmation));
    // Set before the group is handed out, so that a failed save of any group is reported in the
    // same way.
    r.configs.back().second->save_failure_callback = report_save_failure;
    ConfigModalTab tab;
    tab.name = name;
    tab.id = id;
    // name and id are captured by value in these callbacks, because the references passed in need
    // not outlive this call while the tab does.
    tab.create_contents = [id](ContextId context, Element* parent) { build_options_page(id, context, parent); };
    tab.can_close = [name, id](TabCloseContext context) { return config_tab_can_close(name, id, context); };
    tab.on_close = [id](TabCloseContext) {
        Lock groups(option_groups_mutex());
        Config& config = get_config(id);
        // Groups without confirmation are applied when the tab closes. A group with confirmation
        // is left alone here, as its changes wait for Apply or for the prompt behind
        // config_tab_can_close().
        if (!config.get_requires_confirmation()) {
            config.apply();
        }
    };
    r.tabs.push_back(std::move(tab));
    // The reference points to the Config behind the unique_ptr and not into the vector, so it
    // stays valid when later groups make the vector grow.
    return *r.configs.back().second;
}

// Linear search in the order of creation. If two groups share an id, the first one is returned. An
// unknown id throws, so the result always refers to a real group. It takes no lock itself.
Config& get_config(const std::string& id) {
    for (auto& [config_id, config] : tab_registry().configs) {
        if (config_id == id) {
            return *config;
        }
    }
    throw std::runtime_error("Could not find config with ID '" + id + "'.");
}

Config& create_general_tab(const GeneralTabFeatures& features, const std::string& name) {
    Lock lock(option_groups_mutex());
    // The flag is set before the options exist, but the lock is held until the end, so a getter on
    // another thread waits and then sees the finished group.
    tab_registry().general_created = true;
    Config& config = create_config_tab(name, "general", false);
    config.add_bool_option("debug_mode", "Debug Mode", "Enables debugging features.", false, true);
    // The feature flags decide whether an option exists at all. has_rumble_strength() and
    // has_mouse_sensitivity() tell callers whether theirs was added.
    if (features.has_rumble) {
        config.add_percent_option("rumble_strength", "Rumble Strength",
                                  "Controls the strength of rumble when using a controller that supports it. "
                                  "<b>Setting this to zero will disable rumble.</b>",
                                  25);
    }
    if (features.has_gyro) {
        config.add_percent_option("gyro_sensitivity", "Gyro Sensitivity",
                                  "Controls the sensitivity of gyro aiming when using items in first person for "
                                  "controllers that support it.<b>Setting this to zero will disable gyro.</b><br /><br "
                                  "/><b>Note: To recalibrate controller gyro, set the controller down on a still, flat "
                                  "surface for 5 seconds.</b>",
                                  25);
    }
    if (features.has_mouse) {
        config.add_percent_option("mouse_sensitivity", "Mouse Sensitivity",
                                  "Controls the sensitivity of mouse aiming when using items in first person. "
                                  "<b>Setting this to zero will disable mouse aiming.</b><br /><br /><b>Note: This "
                                  "option does not allow mouse buttons to activate items. Mouse aiming is intended to "
                                  "be used with inputs that are mapped to mouse movement, such as gyro on Steam "
                                  "Deck.</b>",
                                  0);
    }
    config.add_percent_option("joystick_deadzone", "Joystick Deadzone", "Applies a deadzone to joystick inputs.", 5);
    // The default of 1 selects On from background_input_choices().
    config.add_enum_option("background_input_mode", "Background Input Mode",
                           "Allows the game to read controller input when out of focus.<br/><b>This setting does "
                           "not affect keyboard input.</b>",
                           background_input_choices(), 1);
    return config;
}

// This tab has no option group. Its data are the input layer's bindings, which are written to
// their own file when the tab closes, so neither an Apply step nor a close check is set up.
void create_controls_tab(const std::string& name) {
    ConfigModalTab tab;
    tab.name = name;
    tab.id = "controls";
    tab.create_contents = build_controls_page;
    tab.on_close = [](TabCloseContext) {
        // A file that cannot be written keeps the previous one; the bindings stay in memory until
        // the program ends, and the player is told they will not be there at the next start.
        const std::filesystem::path file = tavric::get_stored_config_path() / "controls.json";
        if (!tavricinput::save_input_profiles(file)) {
            platform::log_error("ui", "[ERROR] Could not write the controls file {}", file.c_str());
            report_save_failure(file);
        }
    };
    tab_registry().tabs.push_back(std::move(tab));
}

Config& create_sound_tab(const std::string& name) {
    // Held across the flag and the option, so get_main_volume() cannot see sound_created set while
    // main_volume is still missing.
    Lock lock(option_groups_mutex());
    tab_registry().sound_created = true;
    Config& config = create_config_tab(name, "sound", false);
    config.add_percent_option("main_volume", "Main Volume", "Controls the main volume of the game.", 100);
    return config;
}

void create_mods_tab(const std::string& name) {
    ConfigModalTab tab;
    tab.name = name;
    tab.id = "mods";
    tab.create_contents = [](ContextId context, Element* parent) {
        build_mods_page(context, parent);
        // Asks for a refresh each time the page is built, after build_mods_page() has created it.
        ModMenu::request_refresh(false);
    };
    tab_registry().tabs.push_back(std::move(tab));
}

// Loads stored values into the registered groups and reads the bindings. Call it after the create
// functions: a group added later is not in this loop and keeps its defaults. A second call after a
// successful one throws.
void finalize() {
    Lock lock(option_groups_mutex());
    TabRegistry& r = tab_registry();
    if (r.loaded) {
        throw std::runtime_error("Configurations have already been loaded.");
    }
    for (auto& [id, config] : r.configs) {
        config->load_config();
    }
    // A file that cannot be read leaves the default bindings, which is all the caller could do.
    tavricinput::load_input_profiles(tavric::get_stored_config_path() / "controls.json");
    // Set last. If load_config() throws, the flag stays false and finalize() can be called again.
    r.loaded = true;
}

// Returns copies of the names and ids in the order of registration, so the caller's list does not
// change with the registry.
std::vector<TabEntry> get_tabs() {
    std::vector<TabEntry> entries;
    for (const ConfigModalTab& tab : tab_registry().tabs) {
        entries.push_back({tab.name, tab.id});
    }
    return entries;
}

bool has_rumble_strength() {
    Lock lock(option_groups_mutex());
    // Separates two cases: a general group that was never created throws, while one created
    // without this option returns false.
    require_general();
    return get_config("general").has_option("rumble_strength");
}

bool has_mouse_sensitivity() {
    Lock lock(option_groups_mutex());
    require_general();
    return get_config("general").has_option("mouse_sensitivity");
}

// The value is the option's stored double, unscaled. Check has_rumble_strength() first, because
// the option is added just for games with the rumble feature.
double get_rumble_strength() {
    Lock lock(option_groups_mutex());
    require_general();
    return read_double("general", "rumble_strength");
}

double get_mouse_sensitivity() {
    Lock lock(option_groups_mutex());
    require_general();
    return read_double("general", "mouse_sensitivity");
}

double get_joystick_deadzone() {
    Lock lock(option_groups_mutex());
    require_general();
    return read_double("general", "joystick_deadzone");
}

// The one query on the general group that does not throw when the group is absent, so it can be
// asked before the getters.
bool has_general_tab() {
    Lock lock(option_groups_mutex());
    return tab_registry().general_created;
}

bool get_debug_mode() {
    Lock lock(option_groups_mutex());
    require_general();
    const tavric::config::ConfigValue value = get_config("general").get_option_value("debug_mode");
    // Checks the type before reading, so a value that is not a bool counts as off instead of
    // throwing.
    return std::holds_alternative<bool>(value) && std::get<bool>(value);
}

bool get_background_input_mode() {
    Lock lock(option_groups_mutex());
    require_general();
    const tavric::config::ConfigValue value = get_config("general").get_option_value("background_input_mode");
    // An enum value is held as uint32_t. 1 gives true, while 0 or a value of another type gives
    // false.
    return std::holds_alternative<uint32_t>(value) && std::get<uint32_t>(value) == 1;
}

double get_main_volume() {
    Lock lock(option_groups_mutex());
    // The sound group has its own flag, since either group can be created without the other.
    if (!tab_registry().sound_created) {
        throw std::runtime_error("sound config has not been created yet. Call create_sound_tab() first.");
    }
    return read_double("sound", "main_volume");
}

} // namespace tavricui::config
