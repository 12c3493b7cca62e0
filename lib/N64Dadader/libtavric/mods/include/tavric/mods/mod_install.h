#pragma once
// Installing mods in two phases, so that nothing installed changes until the user agrees:
//  1. `install_mods` hands every given package or zip to the staging, which writes each package,
//     texture pack or native library under its final name in the mods folder with ".new"
//     appended and records what it staged and every problem it met;
//  2. `commit_mod_install` moves each staged file onto its final name (keeping the replaced file
//     as ".old" until the move has succeeded), or `cancel_mod_install` deletes the staged files.
//
// Names inside a zip become paths in the mods folder, so every staged path passes one rule,
// `staged_destination`; commit and cancel touch no path that the rule would not give, whatever a
// record holds.
//
// Each function runs on its caller's thread and takes no lock; the caller closes opened mods
// before committing replacements.

#include <filesystem>
#include <functional>
#include <optional>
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

struct ModInstallResult {
    // The folder the staging wrote into; commit and cancel act only inside it.
    std::filesystem::path mods_folder;
    // Messages for the user, in the order the problems were met.
    std::vector<std::string> errors;
    // In staging order.
    std::vector<StagedModInstall> staged;

    // Commits every staged file, the package first and then its extra files; one failure does not
    // stop the others. `messages` is emptied, then receives "Unable to rename <name>." per failure.
    void commit_mod_install(std::vector<std::string>& messages) const;
    // Deletes every staged file, ignoring failures. `messages` is only emptied.
    void cancel_mod_install(std::vector<std::string>& messages) const;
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

// Stages `paths` in order into `mods_folder` through `stager`. Starts `result` afresh. When any
// path is a native library, the only outcome is the message asking for the zip files themselves.
// A path that is no readable zip gets "<file name> is not a valid zip or mod." and the next one is
// examined.
void install_mods(const std::filesystem::path& mods_folder, ModPackageStager& stager,
                  const std::vector<std::filesystem::path>& paths, const ModInstallCallback& callback,
                  ModInstallResult& result);

// Whether `path` names a native library: the platform's ".so", or ".dll", compared exactly (an
// upper-case extension does not match).
bool has_dll_extension(const std::filesystem::path& path);

// Where a file that a package or zip names `name` lands in the mods folder: the folder joined with
// the name. None for a name with a ".." component (split at '/' and '\\'), a leading '/' or '\\',
// a ':' or a zero byte, a name that ends in a folder, or one whose folders (links resolved) lead
// out of the mods folder.
std::optional<std::filesystem::path> staged_destination(const std::filesystem::path& mods_folder,
                                                        std::string_view name);

// Commits one staged file: `path` + ".new" becomes `path`, an existing `path` kept as ".old"
// until then. On failure the installed file stays (never moved, or moved back), the staged file
// is deleted and "Unable to rename <file name>." is appended to `messages`. A path that
// `staged_destination` would not give for `mods_folder` is refused with the same message and
// nothing is renamed or deleted.
void commit_staged_file(const std::filesystem::path& mods_folder, std::vector<std::string>& messages,
                        const std::filesystem::path& path);

} // namespace tavric::mods
