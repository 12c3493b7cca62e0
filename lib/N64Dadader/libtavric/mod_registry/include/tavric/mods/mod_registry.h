#pragma once
// The mod registry: the program's one record of the mods in the mods folder. It knows the kinds of
// content a mod may carry and the package extensions the folder may hold, keeps the mods the last
// scan opened (manifest, option group, content, thumbnail), which of them the player enabled and
// which are enabled because an enabled mod depends on them, their load order, and the state of
// loading a game's mods. The runtime reaches it only through the facade (tavric/mod_facade.h),
// which holds `mod_mutex` around every call; opening (tavric/mods/mod_opening.h) reaches it
// through `ModOpeningRegistry` during the scan.
//
// The mod list file ("mods.json") and the mods' option files are written by the registry's
// "Mod Config Saver" thread: changes post a message to its queue and never wait; the thread
// gathers the messages of one burst (until a quiet period passes without one) and writes each
// file once per burst. `shutdown` has it write the burst it is gathering, then joins it.
//
// A rescan empties the enabled set and the order and reads them back from "mods.json", so a save
// still waiting for its quiet period would be lost (or written from the emptied state). A scan
// therefore first writes whatever is still to be saved itself, and holds the save thread's writes
// off until `apply_mod_list` has rebuilt the state (`shutdown` also lets them go).
//
// Locks, in the order they may be taken: `mod_mutex` (the facade's), `registry_mutex_`,
// `config_mutex_`. `registry_mutex_` guards what the save thread reads (the opened mods' ids and
// option groups, the enabled set, the load order, the latest game mode, the mod list path) against
// the operations that change them; every other member is used only under `mod_mutex`.
// `config_mutex_` guards the option values of every mod's option group against game threads and
// the save thread. No file is written with either held.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <blockingconcurrentqueue.h>

#include "n64tavric/code_context.h"
#include "n64tavric/live_generator.h"
#include "n64tavric/mod_code.h"
#include "n64tavric/mod_symbols.h"
#include "platform/crash_handler.h"
#include "platform/native_library.h"
#include "tavric/config.h"
#include "tavric/mod_registry_interface.h"
#include "tavric/mods/base_hooks.h"
#include "tavric/mods/mod_code_handle.h"
#include "tavric/mods/mod_hooks.h"
#include "tavric/mods/mod_install.h"
#include "tavric/mods/mod_manifest.h"
#include "tavric/mods/mod_opening.h"
#include "tavric/version.h"

namespace tavric::mods {

// One registered package extension.
struct ModPackageType {
    // The content a package of this kind may carry; empty: any registered content.
    std::vector<size_t> supported_content_types;
    // False lets a package without "mod.json" open with a manifest made from its file name.
    bool requires_manifest = true;
};

// A mod known to cause problems up to a version.
struct ModKnownIssue {
    ModKnownIssueReason reason = ModKnownIssueReason::None;
    // The highest affected version; -1.-1.-1 without a suffix stands for every version.
    Version version;
};

// One mod the scan opened, addressed by its opened index until the next scan.
struct OpenedMod {
    ModManifest manifest; // owns the package's file handle
    // Shared with the save thread while it writes the group's file; values under config_mutex_.
    std::shared_ptr<config::Config> config;
    // Empty until the mod's code is loaded.
    std::unique_ptr<N64Tavric::CodeContext> code_context;
    // In registration order, or in the package type's order when it names its content.
    std::vector<size_t> mod_content_types;
    std::vector<uint8_t> thumbnail; // encoded; empty when the mod has none
    std::vector<size_t> mod_game_indices;
    // Every content kind the mod carries may be switched while a game runs (true for none).
    bool runtime_toggleable = true;

    // ---- Filled by the latest load of the mod's code; kept until the next load or scan. ----
    // The entry of the registry's prebuilt code table for the mod's code and symbol files, if any.
    const PrebuiltCodeRecord* prebuilt_code = nullptr;
    std::unique_ptr<ModCodeHandle> code_handle;
    // One console address per section of the mod's code.
    std::vector<int32_t> section_load_addresses;
    std::unordered_map<std::string, uint64_t> exports_by_name;     // -> function index
    std::unordered_map<std::string, uint64_t> events_by_name;      // -> the mod's local event index
    std::unordered_map<std::string, void*> native_exports_by_name; // from the manifest's libraries
    std::vector<std::unique_ptr<platform::DynamicLibrary>> native_libraries;
};

// The save thread's messages.
struct ModConfigQueueSaveMod {
    std::string mod_id; // write this mod's option file
};
struct ModConfigQueueSave {};         // write the mod list file
struct ModConfigQueueEnd {};          // write what was gathered and end
struct ModConfigSetLatestGamemode {}; // write the mod list file (the mode is already stored)
using ModConfigQueueItem =
    std::variant<ModConfigQueueSaveMod, ModConfigQueueSave, ModConfigQueueEnd, ModConfigSetLatestGamemode>;

class ModRegistry final : public ModRegistryInterface, public ModOpeningRegistry {
    // The only way to add prebuilt code: the program itself adds none. Defined by tests alone.
    friend struct PrebuiltCodeTableTestAccess;

public:
    // Registers the content kinds "mod_syms.bin" (code) and "patch.bps" (ROM patch) and the
    // package extension "kzp", then starts the save thread, which ends a burst of save messages
    // after `quiet_period` without one (the program uses 1000 ms). A thread that cannot be made
    // throws std::system_error.
    explicit ModRegistry(std::chrono::milliseconds quiet_period);
    // Shuts down when `shutdown` was not called.
    ~ModRegistry() override;
    ModRegistry(const ModRegistry&) = delete;
    ModRegistry& operator=(const ModRegistry&) = delete;

    // The content kinds the constructor registers.
    size_t code_content_type() const { return code_content_type_; }
    size_t patch_content_type() const { return patch_content_type_; }

    // ---- Set-up and registration (before the first scan) ----
    void reset_mod_paths() override;
    void set_mod_list_path(const std::filesystem::path& path) override;
    // Also sets up the instruction decoder for mod code, the first time.
    void set_mod_config_directory(const std::filesystem::path& path) override;
    void register_mod_game_id(const std::string& mod_game_id) override;
    size_t register_content_type(const ModContentKind& kind) override;
    // False, changing nothing, for a content index that is not registered, an extension that
    // holds a '.' or one registered before. The empty extension is stored as ".".
    bool register_container_type(const std::string& extension, const std::vector<size_t>& content_types,
                                 bool requires_manifest) override;
    // Register the mod API (tavric/mods/mod_api.h) and the hook-return getters as exports.
    void register_mod_api_exports() override;
    void register_hook_return_exports() override;
    // The hook slots and event callbacks of the loaded mods. The program installs them with the
    // registry (install_mod_hook_tables).
    ModHookTables& hook_tables() { return hook_tables_; }
    // The host code of the loaded code mods, by mod, for crash reports: a frame in it is named
    // "mod <id>, function <name>"; one in a game function translated again with its hooks,
    // "hooked game function func_<address>". The program installs it (platform::set_crash_code_owners).
    const platform::CrashCodeOwners& crash_code_owners() const { return crash_code_owners_; }

    // ---- Scan ----
    // Forgets every opened mod (closing its package), the load order and both enabled sets.
    void reset_opened_mods() override;
    // Opens every folder and registered package of the folder (not recursively), printing
    // "Opening mod <stem>" for each and "Skipping non-mod <file name>" for the other entries; an
    // entry whose type cannot be read is skipped with one line. The mods are read on several
    // threads where there are processors for them and added in the folder's order, so what opens
    // and what fails is as when they are opened one after another. Returns the entries that did
    // not open, in the folder's order. A missing folder opens nothing and fails nothing.
    std::vector<ModOpenErrorDetails> scan_mod_folder(const std::filesystem::path& mods_folder) override;
    // Reads the mod list file, orders the opened mods by it (mods it does not name first, in scan
    // order) and enables the stored ones and, among those it does not name, the ones enabled by
    // default. Posts no save.
    void apply_mod_list() override;

    // ---- ModOpeningRegistry (called by opening during the scan) ----
    size_t content_kind_count() const override;
    std::string content_kind_marker(size_t kind) const override;
    std::vector<std::string> registered_mod_game_ids() const override;
    std::optional<size_t> find_mod_game_index(const std::string& mod_game_id) const override;
    bool add_seen_mod_id(const std::string& mod_id) override;
    void mod_context_add_opened_mod(ModManifest&& manifest, std::unique_ptr<config::Config> options,
                                    std::vector<size_t> game_indices, std::vector<size_t> content_kinds,
                                    std::vector<uint8_t> thumbnail) override;

    // ---- Enabling and order ----
    void enable_mod(const std::string& mod_id, bool enabled) override { enable_mod(mod_id, enabled, true); }
    // Enables or disables a mod and rebuilds the set of mods its enabled mods depend on. While a
    // game's mods are loaded only mods that may be switched at run time and are for that game
    // change, and the content kinds hear of every mod that becomes active or inactive. With
    // `save`, queues the mod list's save unless the change was refused.
    void enable_mod(const std::string& mod_id, bool enabled, bool save);
    void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, size_t position) override;

    // ---- Queries by opened index (an index out of range answers the empty value) ----
    std::string get_mod_id(size_t mod_index) override;
    std::string get_mod_display_name(size_t mod_index) override;
    std::filesystem::path get_mod_file_path(size_t mod_index) override;
    Version get_mod_version(size_t mod_index) override;
    int64_t get_mod_order_index_by_mod_index(size_t mod_index) override;
    std::pair<std::string, std::string> get_mod_function_name(size_t mod_index, size_t import_index) override;
    ModDependencyStatus is_dependency_met(size_t calling_mod_index, const std::string& dependency_id) override;

    // ---- Queries by mod id (an unknown id answers the empty value) ----
    bool is_mod_enabled(const std::string& mod_id) override;
    bool is_mod_auto_enabled(const std::string& mod_id) override;
    bool get_mod_known_issue(const std::string& mod_id, const Version& version) override;
    ModKnownIssueReason get_mod_known_issue_reason(const std::string& mod_id) override;
    std::filesystem::path get_mod_path_by_id(const std::string& mod_id) override;
    std::string get_mod_id_from_path(const std::filesystem::path& path) override;
    int64_t get_mod_order_index(const std::string& mod_id) override;
    std::optional<ModDetails> get_details_for_mod(const std::string& mod_id) override;
    std::vector<ModDetails> get_mod_details_for_game(const std::string& mod_game_id) override;
    size_t count_game_modes(const std::string& mod_game_id, bool include_disabled) override;
    // Valid until the next scan.
    const std::vector<uint8_t>& get_mod_thumbnail(const std::string& mod_id) override;
    size_t get_mod_index(const std::string& mod_id, bool only_enabled) override;
    std::string mod_open_error_to_string(ModOpeningError error) override;
    std::string mod_load_error_to_string(ModLoadingError error) override;

    // ---- Option groups and the latest game mode ----
    // Valid until the next scan.
    const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id) override;
    config::Config* get_mod_config(const std::string& mod_id) override;
    // The option's current value (its default when none is stored), under config_mutex_; empty
    // for an index out of range or an option the group does not have. Any thread.
    config::ConfigValue get_mod_config_value(size_t mod_index, const std::string& option_id) override;
    config::ConfigValue get_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id);
    config::ConfigValue get_mod_config_value(const std::string& mod_id, const std::string& option_id) override {
        return get_mod_config_value_by_id(mod_id, option_id);
    }
    // Stores the value under config_mutex_ and queues the mod's option file for saving; an unknown
    // mod or option changes nothing.
    void set_mod_config_value(const std::string& mod_id, const std::string& option_id,
                              const config::ConfigValue& value) override;
    // Makes the group's pending values current under config_mutex_ and queues its file's save.
    void apply_mod_config(const std::string& mod_id) override;
    std::string get_latest_game_mode() override;
    // Stores the mode and queues the mod list's save.
    void set_latest_game_mode(const std::string& game_mode) override;

    // ---- Loading (mod_loading.cpp, mod_code_loading.cpp, mod_linking.cpp, base_hooks.cpp) ----
    // Selects the enabled mods of the game (game modes only when started as that mode), checks
    // their minimum program version, applies at most one ROM patch, checks dependencies, places
    // every code mod's sections in `rdram` from `base_address` up, makes its host code, links it
    // and translates again the base functions that mods hook. Every failure of the first failing
    // stage is returned and the whole load is undone. While a load has redirected base functions
    // a further call prints "Mods already loaded!", changes nothing and reports the loaded size.
    std::vector<ModLoadErrorDetails> load_mods(const GameEntry& game, const std::string& game_mode, uint8_t* rdram,
                                               uint32_t base_address, uint32_t& used) override;
    // Returns the loading state to empty: restores every redirected function and empties the tables.
    // The content kinds hear nothing: the mods a load told them of stay active. A failed load calls
    // it; a successful one is kept for the rest of the run.
    void unload_mods();
    // The game index whose mods are loaded, -1 when none.
    int64_t loaded_game_index() const { return loaded_game_index_; }
    // Host address -> the 16 bytes that stood there before a jump was written, and the replacing
    // mod's id (empty for a hooked base function).
    struct PatchedFunction {
        std::array<uint8_t, 16> original{};
        std::string mod_id;
    };
    const std::map<uint64_t, PatchedFunction>& patched_functions() const { return patched_functions_; }
    // The code of the latest regeneration of hooked base functions: pass 0 the game's functions, pass
    // 1 the patch code's; null when that pass made none.
    const LiveDovoviilerCodeHandle* base_hook_code_handle(size_t pass) const {
        return pass < 2 ? base_hook_code_handles_[pass].get() : nullptr;
    }
    // The section addresses of a mod's latest load (empty for an unknown id).
    std::vector<int32_t> mod_section_load_addresses(const std::string& mod_id) const;
    // The libraries a mod's manifest names, as its latest load holds them (0 for an unknown id).
    size_t native_library_count(const std::string& mod_id) const;
    size_t hook_slot_count() const { return hook_slots_.size(); }
    size_t trampoline_count() const { return trampolines_.size(); }
    // The limit on the 32-bit words of one mod's code image "mod_binary.bin" (n64tavric/mod_code.h).
    static constexpr uint64_t max_mod_code_words = N64Tavric::max_mod_code_words;

    // ---- Installation ----
    std::shared_ptr<StagedFileLedger> staged_file_ledger() override { return staged_files_; }

    // ---- End ----
    // Posts the end to the save thread and joins it; the thread writes what it gathered first.
    // Later calls do nothing.
    void shutdown() override;

    // Told the path of every mod list file or mod option file that could not be written (the
    // failure is logged as well), on the writing thread with the registry's save lock held: it
    // must take no lock but a leaf lock of its own. Any thread; none by default.
    void set_save_failure_handler(std::function<void(const std::filesystem::path&)> handler);

private:
    // The code content kind's on_enabled: a loaded mod's code is to be loaded, in this order.
    void on_code_content_enabled(size_t mod_index);
    // Inserts into `into` the ids reachable from `root` through required dependencies that are
    // not blocked, depth first; `on_added` is called with the opened index of each added id that
    // is an opened mod. `root` itself is never added: a mod that depends on itself, directly or
    // through a cycle, is not required by another mod because of that. Caller holds
    // registry_mutex_.
    void collect_dependencies(const std::string& root, std::set<std::string>& into,
                              const std::function<void(size_t)>& on_added) const;
    void call_on_enabled(size_t mod_index);
    void call_on_disabled(size_t mod_index);
    // Caller holds registry_mutex_.
    void rebuild_order_positions();
    bool is_mod_of_game(size_t mod_index, int64_t game_index) const;
    // Whether the known issues block the mod at this version.
    bool is_blocked(const std::string& mod_id, const Version& version) const;
    int64_t game_index_of(const std::string& mod_game_id) const;
    const OpenedMod* find_mod(const std::string& mod_id) const;
    ModDetails make_mod_details(const OpenedMod& mod) const;

    // The steps of a load. Each stage returns the failures of all mods it ran for.
    // The enabled mods of the game and of the game mode, each checked against the program version.
    std::vector<ModLoadErrorDetails> select_mods(int64_t game_index, const std::string& game_mode,
                                                 std::vector<size_t>& selected);
    // Applies the one ROM patch among the selected mods, if any; `rom` then views `rom_copy`, the
    // image from before the patch.
    std::vector<ModLoadErrorDetails> apply_rom_patch(const std::vector<size_t>& selected, std::span<const uint8_t>& rom,
                                                     std::vector<uint8_t>& rom_copy);
    std::vector<ModLoadErrorDetails> check_all_dependencies(const std::vector<size_t>& selected);
    // Reads each code mod's symbols and places its sections from `base_address` on.
    std::vector<ModLoadErrorDetails> place_code_mods(uint8_t* rdram, uint32_t base_address, bool has_rom,
                                                     const std::vector<size_t>& code_mods,
                                                     std::vector<uint32_t>& first_event_index, uint32_t& total_used);
    // Sizes the hook and event tables, then loads every mod's host code and, when all loaded, links them.
    std::vector<ModLoadErrorDetails> load_and_link_code(const std::vector<size_t>& code_mods,
                                                        const std::vector<uint32_t>& first_event_index,
                                                        const PatchedGameFunctions& patched_game_functions);
    // Builds the base functions that mods hook, hooks and all, in ROM order.
    std::vector<ModLoadErrorDetails> hook_base_functions(const PatchedGameFunctions& patched_game_functions,
                                                         std::span<const uint8_t> rom);
    ModLoadingError check_minimum_program_version(size_t mod_index, std::string& error_param);
    void check_dependencies(size_t mod_index, std::vector<std::pair<ModLoadingError, std::string>>& out);
    // `error` receives what the failure's text adds after its code's text, if anything.
    CodeModLoadingError load_mod_symbols(uint8_t* rdram, const N64Tavric::SectionIndexByRom& sections_by_rom,
                                         OpenedMod& mod, uint32_t load_address, bool has_rom, uint32_t& used,
                                         std::string& error);
    CodeModLoadingError load_mod_code(OpenedMod& mod, uint32_t first_event_index, std::string& error);
    CodeModLoadingError load_native_libraries(OpenedMod& mod, const NativeLibraryManifest& entry, std::string& error);
    CodeModLoadingError link_mod(OpenedMod& mod, size_t mod_index, const PatchedGameFunctions& patched,
                                 std::string& error);
    std::optional<ModFunction> find_mod_export(const OpenedMod& mod, const std::string& name) const;
    std::optional<uint32_t> find_mod_event(const OpenedMod& mod, const std::string& name) const;
    // Saves the 16 bytes at `address` with the mod id, then writes the jump to `target`. A second
    // jump at one address, or a window that cannot be written, fails (nothing more is written).
    bool redirect_function(uint64_t address, uint64_t target, const std::string& mod_id);
    std::vector<ModLoadErrorDetails> regenerate_hooked_functions(const std::vector<HookTarget>& targets,
                                                                 const PatchedGameFunctions& patched,
                                                                 std::span<const uint8_t> rom);
    // Null on failure; `failure` then names the first mod hooking the function at fault and why.
    std::unique_ptr<LiveDovoviilerCodeHandle> create_base_hook_code_handle(const BaseHookInput& input,
                                                                           std::span<const uint8_t> code,
                                                                           ModLoadErrorDetails& failure);
    // The hook and event tables sorted by load order.
    void sort_by_load_order();

    void post(ModConfigQueueItem item);
    void mod_config_save_thread();
    // Write from copies taken under the locks, with none of them held. Caller holds
    // save_write_mutex_.
    void write_mod_option_files(const std::set<std::string>& mod_ids);
    void write_mod_list_file();
    // Hands a file that could not be written to the save failure handler, if one is set.
    void report_save_failure(const std::filesystem::path& path);
    // Lets the save thread write again after a scan.
    void release_save_hold();

    std::vector<ModContentKind> content_types_;
    std::map<std::string, ModPackageType> container_types_; // key "." + extension
    std::map<std::string, size_t> mod_game_ids_;            // id -> game index

    mutable std::mutex registry_mutex_;
    // Guarded by registry_mutex_ for writing, and for reading on the save thread.
    std::vector<OpenedMod> opened_mods_;
    std::unordered_map<std::string, size_t> mod_ids_;
    std::map<std::filesystem::path, size_t> mod_paths_;
    std::vector<size_t> mod_order_;
    std::vector<int64_t> mod_order_positions_; // by opened index; -1 when not ordered
    std::set<std::string> opened_mod_ids_;     // ids seen by the current scan
    std::set<std::string> enabled_mods_;
    std::set<std::string> auto_enabled_mods_;
    std::string latest_game_mode_;
    std::filesystem::path mod_list_path_;
    std::filesystem::path mod_config_directory_;

    // Shared with the install results that hold staged files; has its own lock.
    const std::shared_ptr<StagedFileLedger> staged_files_ = std::make_shared<StagedFileLedger>();

    // Empty: this program blocks no mod.
    std::map<std::string, ModKnownIssue> known_issues_;
    // Code fingerprint (hash_mod_code_files) -> code built into the program for those files. Empty:
    // no code is built into this program.
    std::unordered_map<uint64_t, PrebuiltCodeRecord> prebuilt_code_table_;
    std::unordered_map<std::string, size_t> loaded_mod_ids_; // mods selected by the running load
    std::vector<size_t> code_mods_to_load_;
    int64_t loaded_game_index_ = -1;
    // Hook target {section ROM address, function address, at return} -> hook slot.
    std::map<std::tuple<uint32_t, uint32_t, bool>, uint64_t> hook_slots_;
    std::vector<std::string> hook_slot_mod_ids_; // by slot: the mod whose hook made it
    std::vector<bool> hook_slot_flags_;          // set: a mod's replacement carries the slot's hooks
    std::vector<N64Tavric::Trampoline> trampolines_;
    std::map<uint64_t, PatchedFunction> patched_functions_;
    uint32_t event_count_ = 0;
    // The regenerated game functions and patch-code functions.
    std::unique_ptr<LiveDovoviilerCodeHandle> base_hook_code_handles_[2];
    uint32_t loaded_code_size_ = 0;
    bool decoder_configured_ = false;
    ModHookTables hook_tables_; // written only by loading, read by game threads
    // After opened_mods_: it goes, and with it its installation, before the code it describes.
    platform::CrashCodeOwners crash_code_owners_;

    size_t code_content_type_ = 0;
    size_t patch_content_type_ = 0;
    const config::ConfigSchema empty_config_schema_;
    const std::vector<uint8_t> empty_thumbnail_;

    mutable std::mutex config_mutex_; // guards the option values of every opened mod's group

    // Held by whoever writes the saved files (the save thread, or a scan writing what is still
    // pending before it empties the state).
    std::mutex save_write_mutex_;
    std::condition_variable save_hold_cv_;
    bool scan_holds_saves_ = false; // guarded by save_write_mutex_: from a scan until apply_mod_list
    // Guards save_failure_handler_ alone.
    std::mutex save_failure_mutex_;
    std::function<void(const std::filesystem::path&)> save_failure_handler_;
    // What has been posted but not written yet.
    std::mutex pending_saves_mutex_;
    std::set<std::string> pending_option_saves_; // guarded by pending_saves_mutex_
    std::atomic<bool> list_save_pending_{false};

    const std::chrono::milliseconds quiet_period_;
    moodycamel::BlockingConcurrentQueue<ModConfigQueueItem> save_queue_{192};
    std::thread save_thread_; // last: starts after the members it uses
};

} // namespace tavric::mods
