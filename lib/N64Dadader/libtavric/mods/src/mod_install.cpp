/*
 * Installs mod packages in two phases. install_mods opens each package and has the stager write
 * its files under names ending in ".new"; the result then either commits them, renaming them to
 * their final names, or cancels, deleting them. Both ways go by the claims the result holds, which
 * are entries in a mutex-guarded ledger that keeps two installs from staging one file. Paths are
 * checked again against the mods folder before a staged file is touched. Claims are released last,
 * since the commit looks its files up in them.
 */
#include "tavric/mods/mod_install.h"

#include <algorithm>
#include <system_error>

#include "archive/safe_path.h"
#include "platform/native_library.h"
#include "staging_folder.h"

namespace tavric::mods {

namespace fs = std::filesystem;

namespace {

constexpr const char* extracted_files_message = "The provided mod(s) must be installed without extracting the ZIP "
                                                "file(s). Please install the mod ZIP file(s) directly.";

// The staged and kept names are formed on the path's text, so "x.kzp" gives "x.kzp.new".
fs::path with_suffix(const fs::path& path, const char* suffix) { return fs::path(path.string() + suffix); }

// Where `path` goes on after the components of `folder` (a trailing separator of the folder
// aside); none when it does not begin with them.
std::optional<fs::path::iterator> skip_components(const fs::path& folder, const fs::path& path) {
    auto p = path.begin();
    for (const fs::path& component : folder) {
        if (component.empty()) {
            continue;
        }
        // Whole components are compared, not text: for folder "/a/mods" the path "/a/mods2/x"
        // fails at "mods2", though its text begins the same way.
        if (p == path.end() || *p != component) {
            return std::nullopt;
        }
        ++p;
    }
    // The iterator points into `path`, so `path` must outlive it.
    return p;
}

// The name `path` has below `mods_folder`: its remaining components joined by '/'.
std::optional<std::string> name_below(const fs::path& mods_folder, const fs::path& path) {
    std::optional<fs::path::iterator> rest = skip_components(mods_folder, path);
    if (!rest) {
        return std::nullopt;
    }
    auto p = *rest;
    std::string name;
    for (; p != path.end(); ++p) {
        // A path equal to the folder gives an empty name, which staged_destination refuses because
        // it has no last component.
        name += (name.empty() ? "" : "/") + p->string();
    }
    return name;
}

// A record's path as the rule for staged names gives it, or none: commit and cancel act on
// nothing else.
std::optional<fs::path> checked_destination(const fs::path& mods_folder, const fs::path& path) {
    // An empty folder has no components, so skip_components would take any path as lying below it.
    if (mods_folder.empty()) {
        return std::nullopt;
    }
    const std::optional<std::string> name = name_below(mods_folder, path);
    if (!name) {
        return std::nullopt;
    }
    return staged_destination(mods_folder, *name);
}

} // namespace

bool has_dll_extension(const fs::path& path) {
    const fs::path extension = path.extension();
    return extension == platform::library_extension() || extension == ".dll";
}

std::optional<fs::path> staged_destination(const fs::path& mods_folder, std::string_view name) {
    if (!archive::is_safe_relative_path(name)) {
        return std::nullopt;
    }
    const fs::path relative{std::string(name)};
    const fs::path last = relative.filename();
    // "a/" has an empty last component and "a/." has "."; neither names a file that could be
    // staged.
    if (last.empty() || last == ".") {
        return std::nullopt;
    }
    fs::path destination = mods_folder / relative;
    // The final component is renamed or deleted itself, never followed; the folders on the way
    // may be links and are resolved.
    std::error_code ec;
    const fs::path real_root = fs::weakly_canonical(mods_folder, ec);
    if (ec) {
        return std::nullopt;
    }
    // weakly_canonical resolves the part that exists and only normalizes the rest, so a subfolder
    // that has yet to be created passes.
    const fs::path real_parent = fs::weakly_canonical(destination.parent_path(), ec);
    // If "mods/a" is a link to "/other", the name "a/x.kzp" has the real parent "/other", which
    // does not begin with the real root, and is refused.
    if (ec || !skip_components(real_root, real_parent)) {
        return std::nullopt;
    }
    return destination;
}

void install_mods(const fs::path& mods_folder, ModPackageStager& stager, const std::vector<fs::path>& paths,
                  const ModInstallCallback& callback, ModInstallResult& result) {
    result.mods_folder = mods_folder;
    result.errors.clear();
    result.staged.clear();
    // The move assignment releases claims left from an earlier use of this result.
    result.claims = StagedFileClaims();
    // All paths are looked at before the first package is opened, so one library in the list means
    // nothing is staged.
    for (const fs::path& path : paths) {
        if (has_dll_extension(path)) {
            result.errors.emplace_back(extracted_files_message);
            return;
        }
    }
    for (const fs::path& path : paths) {
        ModOpeningError error = ModOpeningError::Good;
        ZipModFileHandle package(path, error);
        if (error != ModOpeningError::Good) {
            // A bad package costs only itself: it is reported and the loop goes on.
            result.errors.push_back(path.filename().string() + " is not a valid zip or mod.");
            continue;
        }
        const fs::path extension = path.extension();
        if (extension == ".qpz" || extension == ".kzp") {
            stager.install_single_package(path, package, callback, result);
        } else {
            stager.install_packages_from_zip(path, package, callback, result);
        }
    }
}

namespace {

// The ledger's form of a staged path: its folder with links resolved, so two spellings of one
// folder name one file.
fs::path ledger_key(const fs::path& staged) {
    std::error_code ec;
    const fs::path parent = staged.parent_path();
    if (parent.empty()) {
        return staged.lexically_normal();
    }
    // Only the folder is resolved. The last component stays as written, so a link at that name is
    // keyed by its own name and not by its target.
    const fs::path real_parent = fs::weakly_canonical(parent, ec);
    return ec ? staged.lexically_normal() : real_parent / staged.filename();
}

// One file of a record being committed, in the folder it lives in.
struct CommitStep {
    StagingFolder folder;
    std::string name;      // the final name in the folder
    bool kept = false;     // an existing file was kept as ".old"
    bool replaced = false; // the staged file has taken the final name
};

std::optional<CommitStep> open_step(const fs::path& mods_folder, const StagedFileClaims& claims, const fs::path& path) {
    const std::optional<fs::path> destination = checked_destination(mods_folder, path);
    // The claim is looked up under the staged name: acting on "a/x.kzp" needs "a/x.kzp.new" among
    // these claims, which keeps a commit off files another install has staged.
    if (!destination || !claims.holds(staged_name(*destination))) {
        return std::nullopt;
    }
    std::optional<StagingFolder> folder = StagingFolder::open(mods_folder, destination->parent_path());
    if (!folder) {
        return std::nullopt;
    }
    return CommitStep{std::move(*folder), destination->filename().string()};
}

bool move_into_place(CommitStep& step) {
    const std::string kept = step.name + ".old";
    // The existing file is kept before the rename, because put_back needs it if a later file of
    // the record fails.
    if (step.folder.exists(step.name)) {
        // A ".old" left by an earlier commit goes first; a folder there stays and fails the step.
        step.folder.remove(kept);
        if (!step.folder.keep_copy(step.name, kept)) {
            return false;
        }
        step.kept = true;
    }
    if (!step.folder.rename(step.name + ".new", step.name)) {
        // Nothing took the final name, so the kept file is not needed, and with `replaced` still
        // false put_back will pass this step over.
        if (step.kept) {
            step.folder.remove(kept);
            step.kept = false;
        }
        return false;
    }
    step.replaced = true;
    return true;
}

void put_back(CommitStep& step) {
    if (!step.replaced) {
        return;
    }
    // With a kept file, "x.kzp.old" is renamed over the new "x.kzp". Without one the name was free
    // before, so removing the new file restores that state.
    if (step.kept) {
        step.folder.rename(step.name + ".old", step.name);
        step.kept = false;
    } else {
        step.folder.remove(step.name);
    }
}

} // namespace

fs::path staged_name(const fs::path& path) { return with_suffix(path, ".new"); }

bool StagedFileLedger::claim(const fs::path& staged) {
    std::lock_guard lock(mutex_);
    // insert reports false for a path already held, so a second claim fails. Claims are not
    // counted: one release frees the path.
    return held_.insert(staged).second;
}

void StagedFileLedger::release(const fs::path& staged) {
    std::lock_guard lock(mutex_);
    held_.erase(staged);
}

bool StagedFileLedger::is_held(const fs::path& staged) const {
    // The answer may be out of date once the lock is dropped; taking a path needs claim(), which
    // tests and inserts under one lock.
    std::lock_guard lock(mutex_);
    return held_.contains(staged);
}

StagedFileClaims::StagedFileClaims(StagedFileClaims&& other) noexcept
    : ledger_(std::move(other.ledger_)), files_(std::move(other.files_)), keys_(std::move(other.keys_)) {
    // The source ends up with no entries, so a release_all on it cannot free what the new owner
    // holds.
    other.files_.clear();
    other.keys_.clear();
}

StagedFileClaims& StagedFileClaims::operator=(StagedFileClaims&& other) noexcept {
    if (this != &other) {
        // Must come before ledger_ is replaced: the old keys belong to the old ledger.
        release_all();
        ledger_ = std::move(other.ledger_);
        files_ = std::move(other.files_);
        keys_ = std::move(other.keys_);
        other.files_.clear();
        other.keys_.clear();
    }
    return *this;
}

bool StagedFileClaims::claim(const fs::path& staged) {
    const fs::path key = ledger_key(staged);
    // Without a ledger every claim fails.
    if (!ledger_ || !ledger_->claim(key)) {
        return false;
    }
    // The two lists run in parallel: files_ has the path as given, keys_ its ledger form at the
    // same index. Add and erase in both together.
    files_.push_back(staged);
    keys_.push_back(key);
    return true;
}

void StagedFileClaims::release(const fs::path& staged) {
    const auto it = std::find(keys_.begin(), keys_.end(), ledger_key(staged));
    // A path not claimed here is ignored, so this cannot free another holder's entry. The index is
    // taken from `it` before keys_.erase invalidates it.
    if (it != keys_.end()) {
        ledger_->release(*it);
        files_.erase(files_.begin() + (it - keys_.begin()));
        keys_.erase(it);
    }
}

void StagedFileClaims::release_all() {
    // Keys are added only after a ledger accepted them, so ledger_ is not used when there is none.
    for (const fs::path& key : keys_) {
        ledger_->release(key);
    }
    files_.clear();
    keys_.clear();
}

bool StagedFileClaims::holds(const fs::path& staged) const {
    return std::find(keys_.begin(), keys_.end(), ledger_key(staged)) != keys_.end();
}

// Commits one record as a unit: the files are moved into place in order, and at the first failure
// the moved ones are put back, the staged ones deleted and the failed path reported.
bool commit_staged_files(const fs::path& mods_folder, const StagedFileClaims& claims,
                         std::vector<std::string>& messages, const std::vector<fs::path>& paths) {
    std::vector<CommitStep> steps;
    std::optional<fs::path> failed;
    for (const fs::path& path : paths) {
        std::optional<CommitStep> step = open_step(mods_folder, claims, path);
        if (!step) {
            failed = path;
            break;
        }
        // Stored before the move, so that the flags it sets are seen by the clean-up and undo
        // loops below.
        steps.push_back(std::move(*step));
        if (!move_into_place(steps.back())) {
            failed = path;
            break;
        }
    }
    if (!failed) {
        // The ".old" files go only now, as any of them could have been needed until the last
        // rename succeeded.
        for (CommitStep& step : steps) {
            if (step.kept) {
                step.folder.remove(step.name + ".old");
            }
        }
        return true;
    }
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        put_back(*step);
    }
    // Every staged file of the record goes, also those not reached.
    for (const fs::path& path : paths) {
        // Opened afresh from `paths`, because `steps` ends at the file that failed.
        if (std::optional<CommitStep> step = open_step(mods_folder, claims, path)) {
            step->folder.remove(step->name + ".new");
        }
    }
    messages.push_back("Unable to rename " + failed->filename().string() + ".");
    return false;
}

void ModInstallResult::commit_mod_install(std::vector<std::string>& messages) {
    messages.clear();
    for (const StagedModInstall& install : staged) {
        std::vector<fs::path> paths{install.path};
        paths.insert(paths.end(), install.extra_paths.begin(), install.extra_paths.end());
        // The return value is not used: a failed record adds its message and the next one is still
        // tried.
        commit_staged_files(mods_folder, claims, messages, paths);
    }
    // Released after the last record, because open_step refuses files that are not claimed.
    claims.release_all();
}

void ModInstallResult::cancel_mod_install(std::vector<std::string>& messages) {
    messages.clear();
    // Goes by the claims and not by the `staged` records, so a claimed file that no record lists
    // is deleted too.
    for (const fs::path& file : claims.files()) {
        const std::string name = file.filename().string();
        // "a.new" has five characters and gives "a"; ".new" alone would leave no final name.
        if (name.size() <= 4 || !name.ends_with(".new")) {
            continue;
        }
        const fs::path final_path = file.parent_path() / name.substr(0, name.size() - 4);
        if (!checked_destination(mods_folder, final_path)) {
            continue;
        }
        if (std::optional<StagingFolder> folder = StagingFolder::open(mods_folder, file.parent_path())) {
            folder->remove(name);
        }
    }
    claims.release_all();
}

} // namespace tavric::mods
