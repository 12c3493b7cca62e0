#pragma once
// Installing mods in two phases, so that nothing installed changes until the user agrees:
//  1. `install_mods` hands every given package or zip to the staging, which writes each package,
//     texture pack or native library under its final name in the mods folder with ".new"
//     appended and records what it staged and every problem it met;
//  2. `commit_mod_install` moves each record's staged files onto their final names, the whole
//     record or none of it (each replaced file is kept as ".old" until the record is in place), or
//     `cancel_mod_install` deletes the staged files.
//
// Names inside a zip become paths in the mods folder, so every staged path passes one rule,
// `staged_destination`; commit and cancel touch no path that the rule would not give, whatever a
// record holds.
//
// Two installations may be pending at once (a second drop while the first waits for the user).
// The program's one `StagedFileLedger` lists every staged file a live result holds; a result
// renames or deletes only the staged files it holds itself, and staging never touches one that
// another result holds.
//
// Each function runs on its caller's thread; only the ledger takes a lock. The caller closes
// opened mods before committing replacements.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tavric/mods/mod_file_handle.h"
#include "tavric/version.h"

namespace tavric::mods {

// One staged package with the files staged beside it.
struct StagedModInstall {
    std::string mod_id;
    std::string display_name;
    Version version{-1, -1, -1, {}};
    // The package's final path in the mods folder; the staged file is this path with ".new".
    std::filesystem::path path;
    // Final paths of further files staged with the package (native libraries from the same zip).
    std::vector<std::filesystem::path> extra_paths;
    // Set when a staged file replaces one that exists.
    bool replaces_existing = false;
};

// The staged files that live install results hold, one per program. Any thread.
class StagedFileLedger {
public:
    // Takes `staged` for one result; false when some result holds it already.
    bool claim(const std::filesystem::path& staged);
    void release(const std::filesystem::path& staged);
    bool is_held(const std::filesystem::path& staged) const;

private:
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> held_; // guarded by mutex_
};

// The staged files one result created, held in a ledger until committed, cancelled or dropped.
// Move-only: a file has one holder.
class StagedFileClaims {
public:
    StagedFileClaims() = default;
    explicit StagedFileClaims(std::shared_ptr<StagedFileLedger> ledger) : ledger_(std::move(ledger)) {}
    ~StagedFileClaims() { release_all(); }
    StagedFileClaims(StagedFileClaims&& other) noexcept;
    StagedFileClaims& operator=(StagedFileClaims&& other) noexcept;
    StagedFileClaims(const StagedFileClaims&) = delete;
    StagedFileClaims& operator=(const StagedFileClaims&) = delete;

    const std::shared_ptr<StagedFileLedger>& ledger() const { return ledger_; }
    // False without a ledger or when another holder has `staged`.
    bool claim(const std::filesystem::path& staged);
    void release(const std::filesystem::path& staged);
    void release_all();
    bool holds(const std::filesystem::path& staged) const;
    // As claimed, in the order claimed.
    const std::vector<std::filesystem::path>& files() const { return files_; }

private:
    std::shared_ptr<StagedFileLedger> ledger_;
    std::vector<std::filesystem::path> files_;
    std::vector<std::filesystem::path> keys_; // the ledger's form of each of files_
};

struct ModInstallResult {
    // The folder the staging wrote into; commit and cancel act only inside it.
    std::filesystem::path mods_folder;
    // Messages for the user, in the order the problems were met.
    std::vector<std::string> errors;
    // In staging order.
    std::vector<StagedModInstall> staged;
    // Exactly the staged (".new") files this result created.
    StagedFileClaims claims;

    // Commits each record whole: its package and extra files all take their final names, or none
    // does (every file of the record already replaced is put back and its staged files are
    // deleted). A failed record does not stop the others. Only staged files in `claims` are
    // used; all claims are released afterwards. `messages` is emptied, then receives
    // "Unable to rename <name>." per failed record, naming the file that failed.
    void commit_mod_install(std::vector<std::string>& messages);
    // Deletes the staged files in `claims`, ignoring failures, and releases them. `messages` is
    // only emptied.
    void cancel_mod_install(std::vector<std::string>& messages);
};

// Handed on to the staging, which does not call it; the menus pass none.
using ModInstallCallback = std::function<void()>;

// The staging of packages, which `install_mods` dispatches to.
class ModPackageStager {
public:
    virtual ~ModPackageStager() = default;
    // A ".kzp" or ".qpz" file: checks it and stages a copy.
    virtual void install_single_package(const std::filesystem::path& path, ZipModFileHandle& package,
                                        const ModInstallCallback& callback, ModInstallResult& result) = 0;
    // Any other zip: stages the packages and native libraries among its entries.
    virtual void install_packages_from_zip(const std::filesystem::path& path, ZipModFileHandle& package,
                                           const ModInstallCallback& callback, ModInstallResult& result) = 0;
};

// Stages `paths` in order into `mods_folder` through `stager`. Starts `result` afresh (releasing
// the claims it held). When any
// path is a native library, the only outcome is the message asking for the zip files themselves.
// A path that is no readable zip gets "<file name> is not a valid zip or mod." and the next one is
// examined.
void install_mods(const std::filesystem::path& mods_folder, ModPackageStager& stager,
                  const std::vector<std::filesystem::path>& paths, const ModInstallCallback& callback,
                  ModInstallResult& result);

// Whether `path` names a native library: the platform's library extension, or ".dll", compared
// exactly (an upper-case extension does not match).
bool has_dll_extension(const std::filesystem::path& path);

// Where a file that a package or zip names `name` lands in the mods folder: the folder joined with
// the name. None for a name with a ".." component (split at '/' and '\\'), a leading '/' or '\\',
// a ':' or a zero byte, a name that ends in a folder, or one whose folders (links resolved) lead
// out of the mods folder.
std::optional<std::filesystem::path> staged_destination(const std::filesystem::path& mods_folder,
                                                        std::string_view name);

// Commits one record's files (`paths`, in order): each `path` + ".new" becomes `path`; an existing
// `path` is kept as `path` + ".old" (a second name, or a copy) before the staged file is moved onto
// it, so the final name never goes missing. When a file fails, every file of the record already
// moved is put back (from its ".old", or removed when there was none), every staged file of the
// record is deleted, "Unable to rename <file name>." is appended to `messages` and false is
// returned. ".old" files are removed once the whole record is in place. A path that
// `staged_destination` would not give for `mods_folder`, or whose staged file `claims` does not
// hold, fails the record; nothing outside the mods folder is renamed or deleted.
bool commit_staged_files(const std::filesystem::path& mods_folder, const StagedFileClaims& claims,
                         std::vector<std::string>& messages, const std::vector<std::filesystem::path>& paths);

// The staged name of a final path: its text with ".new" appended.
std::filesystem::path staged_name(const std::filesystem::path& path);

} // namespace tavric::mods
