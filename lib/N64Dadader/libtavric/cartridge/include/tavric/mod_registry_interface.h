#pragma once
// What the runtime needs of the program's mod registry, as an interface. The mod system's
// registry (tavric/mods/mod_registry.h) implements it; the program entry makes one and installs
// it with `set_mod_registry` before it registers its games; tests install a double. The runtime
// never calls it directly: every call goes through the facade of tavric/mod_facade.h, which holds
// `mod_mutex` around it.
//
// Every operation is called with `mod_mutex` held and must not call back into the facade (the
// mutex is not recursive).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavric/config.h"
#include "tavric/game.h"
#include "tavric/mods/mod_dependency.h"
#include "tavric/mods/mod_errors.h"
#include "tavric/version.h"

namespace tavric::mods {

class ModRegistryInterface;
class StagedFileLedger;

// One kind of content a mod may carry, addressed by its index in registration order. The
// callbacks run inside the registry's enabling and ordering, with its lock held: they may read the
// registry by mod index but must not change it.
struct ModContentKind {
    std::string content_filename; // marker file
    bool allow_runtime_toggle = false;
    std::function<void(ModRegistryInterface& registry, size_t mod_index)> on_enabled;
    std::function<void(ModRegistryInterface& registry, size_t mod_index)> on_disabled;
    std::function<void(ModRegistryInterface& registry)> on_reordered;
};

// The public facts of one opened mod, as the menus show them.
struct ModDetails {
    std::string mod_id;
    std::string display_name;
    std::string description;
    std::string short_description;
    Version version;
    std::vector<std::string> authors;
    std::vector<ModDependency> dependencies;
    bool runtime_toggleable = false;
    bool enabled_by_default = false;
    bool custom_gamemode = false;
};

// One folder or package of a scan that did not open.
struct ModOpenErrorDetails {
    std::filesystem::path mod_path;
    ModOpeningError error = ModOpeningError::Good;
    std::string error_param;
};

// One enabled mod that did not load.
struct ModLoadErrorDetails {
    std::string mod_id;
    ModLoadingError error = ModLoadingError::Good;
    std::string error_param;
};

inline constexpr size_t no_mod_index = SIZE_MAX;

enum class ModKnownIssueReason : uint32_t { None = 0, Integrated = 1, VersionCausesIssues = 2, CausesIssues = 3 };

enum class ModDependencyStatus : uint32_t { Met = 0, NotDeclared = 1, NotLoaded = 2, WrongVersion = 3 };

class ModRegistryInterface {
public:
    virtual ~ModRegistryInterface() = default;

    // --- Set-up, called by the runtime's start. ---
    virtual void reset_mod_paths() = 0;
    virtual void set_mod_list_path(const std::filesystem::path& path) = 0;
    virtual void set_mod_config_directory(const std::filesystem::path& path) = 0;
    // Opens every mod in the folder; returns the ones that did not open.
    virtual std::vector<ModOpenErrorDetails> scan_mod_folder(const std::filesystem::path& mods_folder) = 0;
    // Applies the stored enabled list and load order after a scan.
    virtual void apply_mod_list() = 0;
    // Adds the mod API and the hook-return getters to the runtime's export table.
    virtual void register_mod_api_exports() = 0;
    virtual void register_hook_return_exports() = 0;
    virtual void register_mod_game_id(const std::string& mod_game_id) = 0;

    // --- Failure texts. ---
    virtual std::string mod_open_error_to_string(ModOpeningError error) = 0;
    virtual std::string mod_load_error_to_string(ModLoadingError error) = 0;

    // --- Start of a game. ---
    virtual void set_latest_game_mode(const std::string& game_mode) = 0;
    // Loads every enabled mod of the game, its code from `base_address` upwards; `used` receives
    // the bytes of rdram the code occupies. Returns the mods that failed, in load order.
    virtual std::vector<ModLoadErrorDetails> load_mods(const GameEntry& game, const std::string& game_mode,
                                                       uint8_t* rdram, uint32_t base_address, uint32_t& used) = 0;

    // --- Queries and changes the menus, the UI and the mod API make. ---
    virtual void reset_opened_mods() = 0;
    virtual size_t register_content_type(const ModContentKind& kind) = 0;
    virtual bool register_container_type(const std::string& extension, const std::vector<size_t>& content_types,
                                         bool requires_manifest) = 0;
    virtual std::string get_mod_display_name(size_t mod_index) = 0;
    virtual std::filesystem::path get_mod_file_path(size_t mod_index) = 0;
    // The dependency id and the function name of one import of the mod's code; both empty for an
    // import the mod's code does not have (before its code is loaded, every import).
    virtual std::pair<std::string, std::string> get_mod_function_name(size_t mod_index, size_t import_index) = 0;
    virtual ModDependencyStatus is_dependency_met(size_t calling_mod_index, const std::string& dependency_id) = 0;
    // Enables or disables a mod and queues the mod list's save.
    virtual void enable_mod(const std::string& mod_id, bool enabled) = 0;
    // Moves a mod to `position` among the mods of a game (every mod for an empty id) and queues
    // the mod list's save; a mod that is not one of the game's mods stays where it is.
    virtual void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, size_t position) = 0;
    virtual bool is_mod_enabled(const std::string& mod_id) = 0;
    virtual bool is_mod_auto_enabled(const std::string& mod_id) = 0;
    virtual bool get_mod_known_issue(const std::string& mod_id, const Version& version) = 0;
    virtual ModKnownIssueReason get_mod_known_issue_reason(const std::string& mod_id) = 0;
    // References stay owned by the registry.
    virtual const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id) = 0;
    // Null for an unknown mod. The group's values are shared with game threads: change them only
    // through set_mod_config_value.
    virtual config::Config* get_mod_config(const std::string& mod_id) = 0;
    virtual const std::vector<uint8_t>& get_mod_thumbnail(const std::string& mod_id) = 0;
    virtual config::ConfigValue get_mod_config_value(const std::string& mod_id, const std::string& option_id) = 0;
    // The same by opened index (the mod API's form); empty for an index out of range.
    virtual config::ConfigValue get_mod_config_value(size_t mod_index, const std::string& option_id) = 0;
    virtual void set_mod_config_value(const std::string& mod_id, const std::string& option_id,
                                      const config::ConfigValue& value) = 0;
    // Makes the group's pending values current and queues its file's save (the close of a mod's
    // option page). An unknown mod changes nothing.
    virtual void apply_mod_config(const std::string& mod_id) = 0;
    virtual std::string get_latest_game_mode() = 0;
    virtual std::string get_mod_id_from_path(const std::filesystem::path& path) = 0;
    virtual std::filesystem::path get_mod_path_by_id(const std::string& mod_id) = 0;
    virtual int64_t get_mod_order_index(const std::string& mod_id) = 0;
    virtual std::optional<ModDetails> get_details_for_mod(const std::string& mod_id) = 0;
    virtual std::vector<ModDetails> get_mod_details_for_game(const std::string& mod_game_id) = 0;
    // The game modes among the mods of a game (every mod for an empty id); without
    // `include_disabled` only the enabled or auto-enabled ones.
    virtual size_t count_game_modes(const std::string& mod_game_id, bool include_disabled) = 0;
    // The mod's position in the load order, -1 when it has none.
    virtual int64_t get_mod_order_index_by_mod_index(size_t mod_index) = 0;
    // The mod's opened index; `no_mod_index` for an unknown mod and, with `only_enabled`, for one
    // that is neither enabled nor auto-enabled.
    virtual size_t get_mod_index(const std::string& mod_id, bool only_enabled) = 0;
    virtual Version get_mod_version(size_t mod_index) = 0;
    virtual std::string get_mod_id(size_t mod_index) = 0;

    // The ledger of the files that pending mod installations staged; one for the program's life.
    virtual std::shared_ptr<StagedFileLedger> staged_file_ledger() = 0;

    // --- End of the program. ---
    // Writes what is queued for saving and stops the registry's threads. Called once by the
    // runtime's shutdown before its quick exit; later changes are no longer saved.
    virtual void shutdown() = 0;
};

// Installs the program's registry (null removes it). The registry must outlive every facade
// call. Any thread; normally during static initialisation.
void set_mod_registry(ModRegistryInterface* registry);

} // namespace tavric::mods
