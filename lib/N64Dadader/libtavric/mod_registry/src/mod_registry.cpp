// The registry's records: registrations, the scan of the mods folder, what opening hands over,
// and the queries. Enabling and ordering are in mod_enabling.cpp, the option values and the save
// thread in mod_config_saving.cpp, loading in mod_loading.cpp.
#include "tavric/mods/mod_registry.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/log.h"
#include "platform/thread.h"
#include "tavric/mods/instruction_decoder_setup.h"
#include "tavric/mods/mod_api.h"
#include "tavric/mods/mod_errors.h"

namespace tavric::mods {

namespace fs = std::filesystem;

// Registers the two built-in content kinds and the package extension before starting the save
// thread, so the thread begins after these tables are filled.
ModRegistry::ModRegistry(std::chrono::milliseconds quiet_period) : quiet_period_(quiet_period) {
    ModContentKind code;
    code.content_filename = "mod_syms.bin";
    // The callback keeps a raw `this`, so the registry has to stay at the same address for as long
    // as the content kind can be called.
    code.on_enabled = [this](ModRegistryInterface&, size_t mod_index) { on_code_content_enabled(mod_index); };
    code_content_type_ = register_content_type(code);
    ModContentKind patch;
    patch.content_filename = "patch.bps";
    patch_content_type_ = register_content_type(patch);
    // The empty kind list is also what the scan gives a plain folder, and the manifest is
    // required. The extension is passed without its dot, which registration adds.
    register_container_type("kzp", {}, true);
    save_thread_ = platform::start_thread("Mod Config Saver", [this] { mod_config_save_thread(); });
}

ModRegistry::~ModRegistry() { shutdown(); }

// May be called before destruction: after the join the thread is no longer joinable, so the
// destructor's call returns at once. The join keeps the members alive until the thread has stopped
// using them.
void ModRegistry::shutdown() {
    if (!save_thread_.joinable()) {
        return;
    }
    // Saves held back by a scan are released before the end message is posted, so the thread is
    // not still under the hold when it is told to finish.
    release_save_hold();
    post(ModConfigQueueEnd{});
    save_thread_.join();
}

// ---- Set-up and registration ----

void ModRegistry::reset_mod_paths() {
    std::lock_guard lock(registry_mutex_);
    mod_list_path_.clear();
    mod_config_directory_.clear();
}

void ModRegistry::set_mod_list_path(const fs::path& path) {
    std::lock_guard lock(registry_mutex_);
    mod_list_path_ = path;
}

void ModRegistry::set_mod_config_directory(const fs::path& path) {
    {
        // The lock covers the path alone; the decoder set-up below runs without the registry
        // mutex.
        std::lock_guard lock(registry_mutex_);
        mod_config_directory_ = path;
    }
    // The decoder's switches are process-wide; they are set before any mod code can be read.
    if (!decoder_configured_) {
        configure_instruction_decoder();
        decoder_configured_ = true;
    }
}

// Game indices are handed out densely from zero. Registering "a", "b", "a" gives a=0 and b=1,
// because emplace leaves an existing entry untouched. registered_mod_game_ids relies on there
// being no gaps.
void ModRegistry::register_mod_game_id(const std::string& mod_game_id) {
    mod_game_ids_.emplace(mod_game_id, mod_game_ids_.size());
}

// The `mods::` qualifier picks the free function; without it the name would resolve to this
// member, which would call itself without end.
void ModRegistry::register_mod_api_exports() { mods::register_mod_api_exports(); }

void ModRegistry::register_hook_return_exports() { mods::register_hook_return_exports(); }

// The returned position is the kind's identity in container types and in each mod's content list,
// so entries must not be removed or reordered.
size_t ModRegistry::register_content_type(const ModContentKind& kind) {
    content_types_.push_back(kind);
    return content_types_.size() - 1;
}

// Returns false and changes nothing when a kind index is unknown, the extension contains a dot, or
// the extension is already registered, in which case the first registration stays.
bool ModRegistry::register_container_type(const std::string& extension, const std::vector<size_t>& content_types,
                                          bool requires_manifest) {
    for (size_t kind : content_types) {
        if (kind >= content_types_.size()) {
            return false;
        }
    }
    // The scan looks up path::extension(), which yields just the last dotted part: for "a.tar.gz"
    // that is ".gz", so an entry ".tar.gz" could not match.
    if (extension.find('.') != std::string::npos) {
        return false;
    }
    // Stored with the leading dot, "kzp" as ".kzp", to match the form path::extension() returns.
    return container_types_.emplace("." + extension, ModPackageType{content_types, requires_manifest}).second;
}

// ---- Scan ----

namespace {
// The type of a listed regular file or folder that is no link, read from the listing's record where
// the file system keeps one; nullopt for a link or anything else.
std::optional<fs::file_type> listed_file_or_folder(const fs::directory_entry& entry) {
    std::error_code ec;
    // Links are ruled out first because is_directory and is_regular_file follow them and would
    // report the target's type.
    if (entry.is_symlink(ec) || ec) {
        return std::nullopt;
    }
    if (entry.is_directory(ec)) {
        return fs::file_type::directory;
    }
    // An error from the folder test also ends in nullopt, which makes the scan query the path
    // itself.
    if (!ec && entry.is_regular_file(ec)) {
        return fs::file_type::regular;
    }
    return std::nullopt;
}

// An entry of the mods folder that is opened as a mod.
struct ListedMod {
    fs::path path;
    // Empty when the entry is a link or its listing record could not be read; the reader is then
    // not told a type.
    std::optional<fs::file_type> type;
    std::vector<size_t> content_kinds;
    bool requires_manifest = true;
};

// Mods read by each thread of a scan: a thread is started for every so many beyond the first.
constexpr size_t mods_per_scan_thread = 8;
// Counts the calling thread too, so at most seven helpers are started.
constexpr unsigned most_scan_threads = 8;

// Reads every listed mod, several at once where the machine has more than one processor: with
// hundreds of mods, the scan's time goes mostly to parsing manifests and option files. The
// results keep the listing's order. An exception on a helper thread is thrown again here.
std::vector<ReadMod> read_listed_mods(const ModOpeningRegistry& registry, const std::vector<ListedMod>& listed) {
    // Sized in advance so that each thread writes into its own slot: an index is taken by one
    // thread alone, and the vector is not resized, so no lock is needed.
    std::vector<ReadMod> read(listed.size());
    std::atomic<size_t> next{0};
    // Each thread reads the next mod not yet taken; the first exception ends every thread's reading.
    const auto read_some = [&](std::exception_ptr& failure) {
        try {
            for (size_t i = next.fetch_add(1); i < listed.size(); i = next.fetch_add(1)) {
                const ListedMod& mod = listed[i];
                read[i] = read_mod_from_path(registry, mod.path, mod.content_kinds, mod.requires_manifest, mod.type);
            }
        } catch (...) {
            // The exception is stored because one that left a helper's thread function would
            // terminate the process.
            failure = std::current_exception();
            // Moving the counter to the end makes the next fetch_add in each thread fail its bound
            // test; a mod already being read is still finished.
            next = listed.size();
        }
    };
    const unsigned processors = std::min(platform::usable_processor_count(), most_scan_threads);
    // With 4 usable processors and 20 mods this is min(3, 20 / 8) = 2 helpers, three threads with
    // the caller. Fewer than 8 mods are read by the caller alone.
    const size_t helpers = std::min<size_t>(processors - 1, listed.size() / mods_per_scan_thread);
    // One slot for each possible thread, slot 0 being the caller's. The helpers hold references
    // into this vector, so it must keep its size while they run.
    std::vector<std::exception_ptr> failures(helpers + 1);
    std::vector<std::thread> threads;
    for (size_t i = 1; i <= helpers; ++i) {
        try {
            threads.push_back(
                platform::start_thread("Mod scan", [&read_some, &failure = failures[i]] { read_some(failure); }));
        } catch (const std::system_error&) {
            break; // fewer threads, or this one alone, read the rest
        }
    }
    read_some(failures[0]);
    // Every helper is joined before anything is thrown again: they use this function's locals, and
    // destroying a joinable std::thread terminates the process.
    for (std::thread& thread : threads) {
        thread.join();
    }
    // If several threads failed, the lowest slot's exception is the one passed on, whichever
    // happened first.
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    return read;
}
} // namespace

// The id, path and order tables hold indices into opened_mods_, so they are emptied together with
// it under one lock; a table left behind would point at the wrong mods.
void ModRegistry::reset_opened_mods() {
    std::lock_guard lock(registry_mutex_);
    mod_ids_.clear();
    mod_paths_.clear();
    opened_mods_.clear();
    mod_order_.clear();
    mod_order_positions_.clear();
    opened_mod_ids_.clear();
    enabled_mods_.clear();
    auto_enabled_mods_.clear();
}

// Rebuilds the set of opened mods in stages: write out pending saves, empty the registry, list the
// folder, read the candidates in parallel, then add them one by one. The returned list holds the
// mods that could not be opened; skipped entries are just logged.
std::vector<ModOpenErrorDetails> ModRegistry::scan_mod_folder(const fs::path& mods_folder) {
    {
        // What is still waiting for the save thread is written from the state the scan is about
        // to empty; the thread writes nothing until apply_mod_list has rebuilt it.
        std::lock_guard hold(save_write_mutex_);
        scan_holds_saves_ = true;
        std::set<std::string> option_saves;
        {
            std::lock_guard lock(pending_saves_mutex_);
            // Swapping takes the whole set while the pending lock is held, so the files can be
            // written after it is released.
            option_saves.swap(pending_option_saves_);
        }
        write_mod_option_files(option_saves);
        // Reads and clears the flag in one call, so this list save is not written a second time by
        // the thread.
        if (list_save_pending_.exchange(false)) {
            write_mod_list_file();
        }
    }
    // Must follow the writes above, which still need the old mods and their order.
    reset_opened_mods();
    std::vector<ModOpenErrorDetails> failures;
    std::error_code ec;
    fs::directory_iterator it(mods_folder, fs::directory_options::skip_permission_denied, ec);
    // A folder that is missing or cannot be opened gives an empty failure list, and the registry
    // stays empty after the reset.
    if (ec) {
        return failures;
    }
    std::vector<ListedMod> listed;
    // When increment fails, the iterator becomes the end iterator, so the loop stops and `ec`
    // still holds the reason for the warning after it.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path path = it->path();
        const std::string stem = path.stem().string();
        const std::string extension = path.extension().string();
        // The type of what the entry points to: a link to a folder is a folder here, and opening
        // then refuses it. The listing already holds the type of an entry that is no link.
        std::error_code status_error;
        // Uses its own error code, since writing to `ec` here could hide or fake a listing error.
        const std::optional<fs::file_type> listed_type = listed_file_or_folder(*it);
        const fs::file_status status = listed_type ? fs::file_status(*listed_type) : fs::status(path, status_error);
        // `none` means the status query itself failed. A link whose target is gone gives
        // `not_found` instead and is skipped further down as a non-mod.
        if (status.type() == fs::file_type::none) {
            platform::log_warning("mods", "Skipping unreadable {}: {}", path.filename().string(),
                                  status_error.message());
            continue;
        }
        // These defaults stand for a folder: no content kinds named by a container type, and a
        // manifest required. A regular file replaces both from its container type.
        ListedMod mod{path, listed_type, {}, true};
        if (status.type() == fs::file_type::regular) {
            auto type = container_types_.find(extension);
            if (type == container_types_.end()) {
                platform::log_info("mods", "Skipping non-mod {}{}", stem, extension);
                continue;
            }
            mod.content_kinds = type->second.supported_content_types;
            mod.requires_manifest = type->second.requires_manifest;
        } else if (status.type() != fs::file_type::directory) {
            platform::log_info("mods", "Skipping non-mod {}{}", stem, extension);
            continue;
        }
        platform::log_info("mods", "Opening mod {}", stem);
        listed.push_back(std::move(mod));
    }
    // Entries listed before the error are still opened.
    if (ec) {
        platform::log_warning("mods", "The scan of {} stopped early: {}", mods_folder.string(), ec.message());
    }
    std::vector<ReadMod> read = read_listed_mods(*this, listed);
    for (size_t i = 0; i < listed.size(); ++i) {
        std::string error_param;
        // Adding runs on this thread in listing order, so the indices mods receive do not depend
        // on which reader finished first.
        const ModOpeningError error = add_read_mod(*this, std::move(read[i]), error_param);
        if (error != ModOpeningError::Good) {
            failures.push_back({listed[i].path, error, std::move(error_param)});
        }
    }
    return failures;
}

// ---- ModOpeningRegistry ----

size_t ModRegistry::content_kind_count() const { return content_types_.size(); }

// An index outside the registered kinds throws std::out_of_range.
std::string ModRegistry::content_kind_marker(size_t kind) const { return content_types_.at(kind).content_filename; }

std::vector<std::string> ModRegistry::registered_mod_game_ids() const {
    std::vector<std::string> ids(mod_game_ids_.size());
    // Turns the id-to-index map around; every slot is filled because the indices are dense.
    for (const auto& [id, index] : mod_game_ids_) {
        ids[index] = id;
    }
    return ids;
}

std::optional<size_t> ModRegistry::find_mod_game_index(const std::string& mod_game_id) const {
    auto it = mod_game_ids_.find(mod_game_id);
    if (it == mod_game_ids_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// True the first time an id is seen since the last reset, false for a repeat; this is how a
// duplicate can be noticed.
bool ModRegistry::add_seen_mod_id(const std::string& mod_id) {
    std::lock_guard lock(registry_mutex_);
    return opened_mod_ids_.insert(mod_id).second;
}

void ModRegistry::mod_context_add_opened_mod(ModManifest&& manifest, std::unique_ptr<config::Config> options,
                                             std::vector<size_t> game_indices, std::vector<size_t> content_kinds,
                                             std::vector<uint8_t> thumbnail) {
    OpenedMod mod;
    mod.manifest = std::move(manifest);
    mod.config = std::move(options);
    mod.code_context = std::make_unique<N64Tavric::CodeContext>();
    mod.mod_content_types = std::move(content_kinds);
    mod.thumbnail = std::move(thumbnail);
    mod.mod_game_indices = std::move(game_indices);
    // One kind that forbids runtime toggling, or an unknown kind index, makes the whole mod not
    // toggleable. A mod with no content kinds counts as toggleable, since all_of is true for an
    // empty range.
    mod.runtime_toggleable = std::all_of(mod.mod_content_types.begin(), mod.mod_content_types.end(), [&](size_t k) {
        return k < content_types_.size() && content_types_[k].allow_runtime_toggle;
    });

    std::lock_guard lock(registry_mutex_);
    // The index is the size before the push, so the first mod gets 0. Both look-up tables must be
    // filled before `mod` is moved from.
    const size_t index = opened_mods_.size();
    mod_ids_.emplace(mod.manifest.mod_id, index);
    mod_paths_.emplace(mod.manifest.mod_root_path, index);
    opened_mods_.push_back(std::move(mod));
    // Positions are rebuilt by apply_mod_list after the scan.
    mod_order_.push_back(index);
}

// ---- Queries ----

const OpenedMod* ModRegistry::find_mod(const std::string& mod_id) const {
    auto it = mod_ids_.find(mod_id);
    return it == mod_ids_.end() ? nullptr : &opened_mods_[it->second];
}

// The signed form of the game look-up: -1 stands for an unregistered game, which is_mod_of_game
// then matches to no mod.
int64_t ModRegistry::game_index_of(const std::string& mod_game_id) const {
    auto it = mod_game_ids_.find(mod_game_id);
    return it == mod_game_ids_.end() ? -1 : static_cast<int64_t>(it->second);
}

// The mod index is not range-checked here; callers pass one taken from mod_order_ or from a loop
// over opened_mods_.
bool ModRegistry::is_mod_of_game(size_t mod_index, int64_t game_index) const {
    const std::vector<size_t>& games = opened_mods_[mod_index].mod_game_indices;
    return game_index >= 0 && std::find(games.begin(), games.end(), static_cast<size_t>(game_index)) != games.end();
}

std::string ModRegistry::get_mod_id(size_t mod_index) {
    return mod_index < opened_mods_.size() ? opened_mods_[mod_index].manifest.mod_id : std::string();
}

std::string ModRegistry::get_mod_display_name(size_t mod_index) {
    return mod_index < opened_mods_.size() ? opened_mods_[mod_index].manifest.display_name : std::string();
}

fs::path ModRegistry::get_mod_file_path(size_t mod_index) {
    return mod_index < opened_mods_.size() ? opened_mods_[mod_index].manifest.mod_root_path : fs::path();
}

// An index out of range gives -1.-1.-1, which no ordinary version equals.
Version ModRegistry::get_mod_version(size_t mod_index) {
    return mod_index < opened_mods_.size() ? opened_mods_[mod_index].manifest.version : Version{-1, -1, -1, {}};
}

int64_t ModRegistry::get_mod_order_index_by_mod_index(size_t mod_index) {
    // Mods opened since the last apply_mod_list have no position yet.
    return mod_index < mod_order_positions_.size() ? mod_order_positions_[mod_index] : -1;
}

// Gives the dependency's id and the imported function's name. Both are empty for an unknown mod or
// import; the dependency alone is empty when the import refers to no listed dependency.
std::pair<std::string, std::string> ModRegistry::get_mod_function_name(size_t mod_index, size_t import_index) {
    if (mod_index >= opened_mods_.size() || !opened_mods_[mod_index].code_context) {
        return {};
    }
    const N64Tavric::CodeContext& context = *opened_mods_[mod_index].code_context;
    if (import_index >= context.imports.size()) {
        return {};
    }
    const N64Tavric::ImportEntry& import = context.imports[import_index];
    std::string dependency =
        import.dependency_index < context.dependencies.size() ? context.dependencies[import.dependency_index] : "";
    return {std::move(dependency), import.name};
}

// Tests declaration, then loading, then version, and returns the first that fails. For a required
// 1.2.0, a loaded 1.1.0 gives WrongVersion and a loaded 1.2.0 gives Met. Whether the dependency is
// optional plays no part.
ModDependencyStatus ModRegistry::is_dependency_met(size_t calling_mod_index, const std::string& dependency_id) {
    if (calling_mod_index >= opened_mods_.size()) {
        return ModDependencyStatus::NotDeclared;
    }
    const ModManifest& manifest = opened_mods_[calling_mod_index].manifest;
    auto declared = manifest.dependencies_by_id.find(dependency_id);
    if (declared == manifest.dependencies_by_id.end() || declared->second >= manifest.dependencies.size()) {
        return ModDependencyStatus::NotDeclared;
    }
    auto loaded = loaded_mod_ids_.find(dependency_id);
    if (loaded == loaded_mod_ids_.end() || loaded->second >= opened_mods_.size()) {
        return ModDependencyStatus::NotLoaded;
    }
    const Version& required = manifest.dependencies[declared->second].version;
    return is_older(opened_mods_[loaded->second].manifest.version, required) ? ModDependencyStatus::WrongVersion
                                                                             : ModDependencyStatus::Met;
}

bool ModRegistry::is_mod_enabled(const std::string& mod_id) { return enabled_mods_.contains(mod_id); }

bool ModRegistry::is_mod_auto_enabled(const std::string& mod_id) { return auto_enabled_mods_.contains(mod_id); }

bool ModRegistry::get_mod_known_issue(const std::string& mod_id, const Version& version) {
    return is_blocked(mod_id, version);
}

// The stored version is the last one affected: with 1.2.0 on record, 1.1.9 and 1.2.0 are blocked
// and 1.2.1 is not. An entry whose reason is None blocks nothing.
bool ModRegistry::is_blocked(const std::string& mod_id, const Version& version) const {
    auto it = known_issues_.find(mod_id);
    if (it == known_issues_.end() || it->second.reason == ModKnownIssueReason::None) {
        return false;
    }
    const Version& affected = it->second.version;
    // -1.-1.-1 with no suffix marks every version as affected; the comparison below could not
    // express that.
    if (affected.major == -1 && affected.minor == -1 && affected.patch == -1 && affected.suffix.empty()) {
        return true;
    }
    return !is_older(affected, version);
}

// Takes no version, so a reason may be returned for a mod whose own version is_blocked lets
// through.
ModKnownIssueReason ModRegistry::get_mod_known_issue_reason(const std::string& mod_id) {
    auto it = known_issues_.find(mod_id);
    return it == known_issues_.end() ? ModKnownIssueReason::None : it->second.reason;
}

fs::path ModRegistry::get_mod_path_by_id(const std::string& mod_id) {
    const OpenedMod* mod = find_mod(mod_id);
    return mod ? mod->manifest.mod_root_path : fs::path();
}

// Looks up the path the manifest recorded as the mod's root when it was added; an unknown path
// gives an empty id.
std::string ModRegistry::get_mod_id_from_path(const fs::path& path) {
    auto it = mod_paths_.find(path);
    return it == mod_paths_.end() ? std::string() : opened_mods_[it->second].manifest.mod_id;
}

// -1 covers two cases: the id is not opened, or its mod has no position yet.
int64_t ModRegistry::get_mod_order_index(const std::string& mod_id) {
    auto it = mod_ids_.find(mod_id);
    return it == mod_ids_.end() ? -1 : get_mod_order_index_by_mod_index(it->second);
}

ModDetails ModRegistry::make_mod_details(const OpenedMod& mod) const {
    const ModManifest& m = mod.manifest;
    // Initialised by position, so the values must follow the member order of ModDetails. The
    // toggle flag comes from the opened mod, the rest from its manifest.
    return ModDetails{m.mod_id,  m.display_name, m.description,          m.short_description,  m.version,
                      m.authors, m.dependencies, mod.runtime_toggleable, m.enabled_by_default, m.custom_gamemode};
}

std::optional<ModDetails> ModRegistry::get_details_for_mod(const std::string& mod_id) {
    const OpenedMod* mod = find_mod(mod_id);
    if (mod == nullptr) {
        return std::nullopt;
    }
    return make_mod_details(*mod);
}

// Lists mods in their current order. An empty game id selects every mod, while an unregistered one
// selects none.
std::vector<ModDetails> ModRegistry::get_mod_details_for_game(const std::string& mod_game_id) {
    const int64_t game_index = game_index_of(mod_game_id);
    std::vector<ModDetails> details;
    for (size_t mod_index : mod_order_) {
        if (mod_game_id.empty() || is_mod_of_game(mod_index, game_index)) {
            details.push_back(make_mod_details(opened_mods_[mod_index]));
        }
    }
    return details;
}

size_t ModRegistry::count_game_modes(const std::string& mod_game_id, bool include_disabled) {
    const int64_t game_index = game_index_of(mod_game_id);
    size_t count = 0;
    for (size_t i = 0; i < opened_mods_.size(); ++i) {
        const ModManifest& manifest = opened_mods_[i].manifest;
        // The game filter follows get_mod_details_for_game: an empty id skips the test, and an
        // unregistered id excludes every mod.
        if (!manifest.custom_gamemode || (!mod_game_id.empty() && !is_mod_of_game(i, game_index))) {
            continue;
        }
        // Automatically enabled mods count as enabled, as they do in get_mod_index.
        if (include_disabled || enabled_mods_.contains(manifest.mod_id) ||
            auto_enabled_mods_.contains(manifest.mod_id)) {
            ++count;
        }
    }
    return count;
}

// An unknown id yields the shared empty vector, so there is always something to refer to. A
// reference to a mod's own thumbnail ends with the next reset.
const std::vector<uint8_t>& ModRegistry::get_mod_thumbnail(const std::string& mod_id) {
    const OpenedMod* mod = find_mod(mod_id);
    return mod ? mod->thumbnail : empty_thumbnail_;
}

// no_mod_index means either an unknown id or, with `only_enabled`, a mod enabled neither by choice
// nor automatically; callers must test for it before indexing.
size_t ModRegistry::get_mod_index(const std::string& mod_id, bool only_enabled) {
    auto it = mod_ids_.find(mod_id);
    if (it == mod_ids_.end()) {
        return no_mod_index;
    }
    if (only_enabled && !enabled_mods_.contains(mod_id) && !auto_enabled_mods_.contains(mod_id)) {
        return no_mod_index;
    }
    return it->second;
}

std::string ModRegistry::mod_open_error_to_string(ModOpeningError error) {
    // Qualified for the same reason as the export registrations: the unqualified name is this
    // member.
    return mods::mod_open_error_to_string(error);
}

std::string ModRegistry::mod_load_error_to_string(ModLoadingError error) {
    return mods::mod_load_error_to_string(error);
}

} // namespace tavric::mods
