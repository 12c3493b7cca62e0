#pragma once
// The runtime's one way to the program's mod registry. Every function here (apart from the texts
// and get_mods_path) takes `mod_mutex`, makes exactly one registry call and releases it, so the
// menus, the UI, the mod installer, game threads and the "Game Start Thread" see each registry
// operation whole. Lock order: `game_start_mutex` before `mod_mutex`.
//
// With no registry installed (a build without the mod system), the runtime's own start-up and
// game-start calls skip the registry, and every forwarder throws std::logic_error.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavric/mod_registry_interface.h"

namespace tavric {

// The mutex held around every registry call. Not recursive.
std::mutex& mod_mutex();

// The installed registry, or null. Only with `mod_mutex` held may it be called.
mods::ModRegistryInterface* installed_mod_registry();

// Clears the registry's paths, creates config folder / "mods" and / "mod_config" with their
// parents (a failure throws std::filesystem::filesystem_error of "create_directories"), and hands
// the registry "mods.json" and the "mod_config" folder. Called by the runtime's start.
void create_mod_folders();

// Opens every mod of the mods folder, prints "Error opening mod %ls: %s (%s)\n" to standard
// output per mod that did not open, then applies the stored mod list. Called by the runtime's
// start.
void scan_mods();

// config folder / "mods". Any thread, no lock.
std::filesystem::path get_mods_path();

// Adds a mod game id to the registry. Called when a game is registered.
void register_mod_game_id(const std::string& mod_game_id);

// Registers the mod API and the hook-return getters as exports. Called once by the runtime's start.
void register_mod_exports();

// Has the registry write what it has queued and stop its threads. Called once by the runtime's
// shutdown, before its quick exit.
void shutdown_mods();

} // namespace tavric

namespace tavric::mods {

struct ModInstallResult;

// Any thread (each takes `mod_mutex`; never call with it held).
void reset_opened_mods();
size_t register_content_type(const ModContentKind& kind);
bool register_container_type(const std::string& extension, const std::vector<size_t>& content_types,
                             bool requires_manifest);
std::string get_mod_display_name(size_t mod_index);
std::filesystem::path get_mod_file_path(size_t mod_index);
std::pair<std::string, std::string> get_mod_function_name(size_t mod_index, size_t import_index);
ModDependencyStatus is_dependency_met(size_t calling_mod_index, const std::string& dependency_id);
void enable_mod(const std::string& mod_id, bool enabled);
void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, size_t position);
bool is_mod_enabled(const std::string& mod_id);
bool is_mod_auto_enabled(const std::string& mod_id);
bool get_mod_known_issue(const std::string& mod_id, const Version& version);
ModKnownIssueReason get_mod_known_issue_reason(const std::string& mod_id);
const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id);
config::Config* get_mod_config(const std::string& mod_id);
const std::vector<uint8_t>& get_mod_thumbnail(const std::string& mod_id);
config::ConfigValue get_mod_config_value(const std::string& mod_id, const std::string& option_id);
config::ConfigValue get_mod_config_value(size_t mod_index, const std::string& option_id);
void set_mod_config_value(const std::string& mod_id, const std::string& option_id, const config::ConfigValue& value);
void apply_mod_config(const std::string& mod_id);
std::string get_latest_game_mode();
std::string get_mod_id_from_path(const std::filesystem::path& path);
std::filesystem::path get_mod_path_by_id(const std::string& mod_id);
int64_t get_mod_order_index(const std::string& mod_id);
std::optional<ModDetails> get_details_for_mod(const std::string& mod_id);
std::vector<ModDetails> get_mod_details_for_game(const std::string& mod_game_id);
size_t count_game_modes(const std::string& mod_game_id, bool include_disabled);
int64_t get_mod_order_index_by_mod_index(size_t mod_index);
size_t get_mod_index(const std::string& mod_id, bool only_enabled);
Version get_mod_version(size_t mod_index);
std::string get_mod_id(size_t mod_index);

// Stages `paths` into the mods folder (`get_mods_path`) through the program's staging, which
// holds its files in the registry's ledger and asks the registry's known-issue table about each
// package. The caller commits or cancels `result`. Takes `mod_mutex` per registry call; never
// call with it held.
// (`ModInstallResult` and the callback type are those of tavric/mods/mod_install.h.)
void install_mods(const std::vector<std::filesystem::path>& paths, const std::function<void()>& callback,
                  ModInstallResult& result);

// The text of a known-issue reason code (1 to 3; anything else "Reason is unknown"). No lock.
const char* get_mod_known_issue_reason_text(uint32_t reason);

} // namespace tavric::mods
