/*
 * Passes the program's mod calls on to the one installed registry and holds a single mutex around
 * each registry operation. The calls in `tavric::mods` go through `forward`, which takes the lock,
 * looks the registry up and throws when none is installed. The start, scan and shutdown functions
 * in `tavric` lock for themselves and skip the registry's part when there is none. The mutex is
 * not recursive, so code that already holds it must use the registry pointer directly and not call
 * another locking function here. Printing scan failures and installing packages happen with the
 * mutex released.
 */
#include "tavric/mod_facade.h"

#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "platform/log.h"
#include "tavric/config_path.h"
#include "tavric/mods/package_staging.h"

namespace tavric {

namespace {

// The null start value is a constant initialisation, done before any dynamic one, so a registry
// installed while another source file's statics are being built is not overwritten later. The
// release store and acquire loads let a thread that sees the pointer also see the registry object
// fully built.
std::atomic<mods::ModRegistryInterface*> registry{nullptr};

// For calls that cannot go on without a registry, since many must return a value. Callers that can
// do nothing instead test `installed_mod_registry` for null.
mods::ModRegistryInterface& required_registry() {
    mods::ModRegistryInterface* r = registry.load(std::memory_order_acquire);
    if (r == nullptr) {
        throw std::logic_error("No mod registry is installed");
    }
    return *r;
}

// One registry call under `mod_mutex`.
template <typename Call>
decltype(auto) forward(Call&& call) {
    // The lock comes before the lookup and is held until the result has been built; an exception
    // from the registry or from the lookup releases it too. `decltype(auto)` passes a reference
    // result through as a reference, so what it refers to is read by the caller after the unlock.
    std::lock_guard lock(mod_mutex());
    return call(required_registry());
}

// Creates a folder with its parents; a failure is a file-system error named after the operation.
void create_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    // A folder that already exists is no error here, so every start after the first passes through
    // unchanged.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        throw std::filesystem::filesystem_error("create_directories", folder, ec);
    }
}

} // namespace

std::mutex& mod_mutex() {
    // Built on first use, so a game registered during static initialisation can lock it whatever
    // the order in which source files are initialised.
    static std::mutex mutex;
    return mutex;
}

mods::ModRegistryInterface* installed_mod_registry() { return registry.load(std::memory_order_acquire); }

// The folders are made even without a registry. With one, its paths are reset first and set only
// after both folders exist: if creating either throws, the registry is left with its reset paths
// and not with a folder that could not be made.
void create_mod_folders() {
    const std::filesystem::path config = get_stored_config_path();
    const std::filesystem::path mods_folder = config / "mods";
    const std::filesystem::path mod_config_folder = config / "mod_config";
    std::lock_guard lock(mod_mutex());
    mods::ModRegistryInterface* r = installed_mod_registry();
    if (r != nullptr) {
        r->reset_mod_paths();
    }
    create_folder(mods_folder);
    create_folder(mod_config_folder);
    if (r != nullptr) {
        r->set_mod_list_path(config / "mods.json");
        r->set_mod_config_directory(mod_config_folder);
    }
}

void scan_mods() {
    std::vector<mods::ModOpenErrorDetails> failures;
    std::vector<std::string> texts;
    {
        // The error texts come from the registry, so they are collected in this locked block, one
        // per failure in the same order. The printing below pairs them by index and needs no lock.
        std::lock_guard lock(mod_mutex());
        mods::ModRegistryInterface* r = installed_mod_registry();
        if (r == nullptr) {
            return;
        }
        failures = r->scan_mod_folder(get_mods_path());
        for (const auto& failure : failures) {
            texts.push_back(r->mod_open_error_to_string(failure.error));
        }
    }
    for (size_t i = 0; i < failures.size(); ++i) {
        platform::log_line(platform::LogStream::StandardOutput, platform::LogLevel::Error, "mods",
                           "Error opening mod {}: {} ({})", failures[i].mod_path.string().c_str(), texts[i].c_str(),
                           failures[i].error_param.c_str());
    }
    std::lock_guard lock(mod_mutex());
    // The pointer is loaded again because the mutex was free during the printing, and the
    // installed registry may have changed since the scan.
    if (mods::ModRegistryInterface* r = installed_mod_registry()) {
        r->apply_mod_list();
    }
}

// Must not take `mod_mutex`: `scan_mods` calls it while holding that mutex.
std::filesystem::path get_mods_path() { return get_stored_config_path() / "mods"; }

void register_mod_game_id(const std::string& mod_game_id) {
    std::lock_guard lock(mod_mutex());
    // Without a registry the id is dropped, not kept for later, so the registry has to be
    // installed before games are registered.
    if (mods::ModRegistryInterface* r = installed_mod_registry()) {
        r->register_mod_game_id(mod_game_id);
    }
}

void register_mod_exports() {
    std::lock_guard lock(mod_mutex());
    if (mods::ModRegistryInterface* r = installed_mod_registry()) {
        r->register_mod_api_exports();
        r->register_hook_return_exports();
    }
}

void shutdown_mods() {
    // Held for the whole shutdown, so other locked calls wait until it has finished. The pointer
    // stays installed afterwards.
    std::lock_guard lock(mod_mutex());
    if (mods::ModRegistryInterface* r = installed_mod_registry()) {
        r->shutdown();
    }
}

} // namespace tavric

namespace tavric::mods {

using Registry = ModRegistryInterface;

// Takes no lock, so it does not wait for a call in progress: that call goes on with the registry
// it has already loaded.
void set_mod_registry(ModRegistryInterface* r) { registry.store(r, std::memory_order_release); }

void reset_opened_mods() {
    forward([](Registry& r) { r.reset_opened_mods(); });
}

size_t register_content_type(const ModContentKind& kind) {
    return forward([&](Registry& r) { return r.register_content_type(kind); });
}

bool register_container_type(const std::string& extension, const std::vector<size_t>& content_types,
                             bool requires_manifest) {
    return forward([&](Registry& r) { return r.register_container_type(extension, content_types, requires_manifest); });
}

std::string get_mod_display_name(size_t mod_index) {
    return forward([&](Registry& r) { return r.get_mod_display_name(mod_index); });
}

std::filesystem::path get_mod_file_path(size_t mod_index) {
    return forward([&](Registry& r) { return r.get_mod_file_path(mod_index); });
}

std::pair<std::string, std::string> get_mod_function_name(size_t mod_index, size_t import_index) {
    return forward([&](Registry& r) { return r.get_mod_function_name(mod_index, import_index); });
}

ModDependencyStatus is_dependency_met(size_t calling_mod_index, const std::string& dependency_id) {
    return forward([&](Registry& r) { return r.is_dependency_met(calling_mod_index, dependency_id); });
}

void enable_mod(const std::string& mod_id, bool enabled) {
    forward([&](Registry& r) { r.enable_mod(mod_id, enabled); });
}

void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, size_t position) {
    forward([&](Registry& r) { r.set_mod_index(mod_game_id, mod_id, position); });
}

bool is_mod_enabled(const std::string& mod_id) {
    return forward([&](Registry& r) { return r.is_mod_enabled(mod_id); });
}

bool is_mod_auto_enabled(const std::string& mod_id) {
    return forward([&](Registry& r) { return r.is_mod_auto_enabled(mod_id); });
}

bool get_mod_known_issue(const std::string& mod_id, const Version& version) {
    return forward([&](Registry& r) { return r.get_mod_known_issue(mod_id, version); });
}

ModKnownIssueReason get_mod_known_issue_reason(const std::string& mod_id) {
    return forward([&](Registry& r) { return r.get_mod_known_issue_reason(mod_id); });
}

const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id) {
    // The lambda's return type must be spelled out. Left to deduction it would return a copy, and
    // this function would hand out a reference to a temporary.
    return forward([&](Registry& r) -> const config::ConfigSchema& { return r.get_mod_config_schema(mod_id); });
}

config::Config* get_mod_config(const std::string& mod_id) {
    // The lock covers only the lookup; the caller uses the pointer after it is released.
    return forward([&](Registry& r) { return r.get_mod_config(mod_id); });
}

const std::vector<uint8_t>& get_mod_thumbnail(const std::string& mod_id) {
    return forward([&](Registry& r) -> const std::vector<uint8_t>& { return r.get_mod_thumbnail(mod_id); });
}

config::ConfigValue get_mod_config_value(const std::string& mod_id, const std::string& option_id) {
    return forward([&](Registry& r) { return r.get_mod_config_value(mod_id, option_id); });
}

config::ConfigValue get_mod_config_value(size_t mod_index, const std::string& option_id) {
    return forward([&](Registry& r) { return r.get_mod_config_value(mod_index, option_id); });
}

void set_mod_config_value(const std::string& mod_id, const std::string& option_id, const config::ConfigValue& value) {
    forward([&](Registry& r) { r.set_mod_config_value(mod_id, option_id, value); });
}

void apply_mod_config(const std::string& mod_id) {
    forward([&](Registry& r) { r.apply_mod_config(mod_id); });
}

std::string get_latest_game_mode() {
    return forward([](Registry& r) { return r.get_latest_game_mode(); });
}

std::string get_mod_id_from_path(const std::filesystem::path& path) {
    return forward([&](Registry& r) { return r.get_mod_id_from_path(path); });
}

std::filesystem::path get_mod_path_by_id(const std::string& mod_id) {
    return forward([&](Registry& r) { return r.get_mod_path_by_id(mod_id); });
}

int64_t get_mod_order_index(const std::string& mod_id) {
    return forward([&](Registry& r) { return r.get_mod_order_index(mod_id); });
}

std::optional<ModDetails> get_details_for_mod(const std::string& mod_id) {
    return forward([&](Registry& r) { return r.get_details_for_mod(mod_id); });
}

std::vector<ModDetails> get_mod_details_for_game(const std::string& mod_game_id) {
    return forward([&](Registry& r) { return r.get_mod_details_for_game(mod_game_id); });
}

size_t count_game_modes(const std::string& mod_game_id, bool include_disabled) {
    return forward([&](Registry& r) { return r.count_game_modes(mod_game_id, include_disabled); });
}

int64_t get_mod_order_index_by_mod_index(size_t mod_index) {
    return forward([&](Registry& r) { return r.get_mod_order_index_by_mod_index(mod_index); });
}

size_t get_mod_index(const std::string& mod_id, bool only_enabled) {
    return forward([&](Registry& r) { return r.get_mod_index(mod_id, only_enabled); });
}

Version get_mod_version(size_t mod_index) {
    return forward([&](Registry& r) { return r.get_mod_version(mod_index); });
}

std::string get_mod_id(size_t mod_index) {
    return forward([&](Registry& r) { return r.get_mod_id(mod_index); });
}

void install_mods(const std::vector<std::filesystem::path>& paths, const std::function<void()>& callback,
                  ModInstallResult& result) {
    // The lock is held only while the ledger pointer is fetched, and is free again before the
    // stager is built. Holding it longer would deadlock, because the stager's callback locks again
    // for each of its two queries. With no registry installed this throws before any package is
    // handled.
    ZipPackageStager stager(forward([](Registry& r) { return r.staged_file_ledger(); }),
                            [](const std::string& mod_id, const Version& version) -> std::optional<std::string> {
                                // No value means no known issue. Otherwise the reason becomes its
                                // text: `VersionCausesIssues` is 2 and yields the request to
                                // update the mod.
                                if (!get_mod_known_issue(mod_id, version)) {
                                    return std::nullopt;
                                }
                                const auto reason = static_cast<uint32_t>(get_mod_known_issue_reason(mod_id));
                                return get_mod_known_issue_reason_text(reason);
                            });
    install_mods(get_mods_path(), stager, paths, callback, result);
}

// Takes the plain number, so 0 (`None`) and values outside the enum are accepted and share the
// default text. The results are string literals and stay valid for the program's life.
const char* get_mod_known_issue_reason_text(uint32_t reason) {
    switch (reason) {
    case 1: return "This mod has already been integrated into the game";
    case 2: return "This version of the mod is known to cause issues. Please update it";
    case 3: return "This mod is known to cause issues. Please uninstall it";
    default: return "Reason is unknown";
    }
}

} // namespace tavric::mods
