#include "tavric/mods/mod_install.h"

#include <system_error>

#include "archive/safe_path.h"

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
        if (p == path.end() || *p != component) {
            return std::nullopt;
        }
        ++p;
    }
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
        name += (name.empty() ? "" : "/") + p->string();
    }
    return name;
}

// A record's path as the rule for staged names gives it, or none: commit and cancel act on
// nothing else.
std::optional<fs::path> checked_destination(const fs::path& mods_folder, const fs::path& path) {
    if (mods_folder.empty()) {
        return std::nullopt;
    }
    const std::optional<std::string> name = name_below(mods_folder, path);
    if (!name) {
        return std::nullopt;
    }
    return staged_destination(mods_folder, *name);
}

bool exists_as_entry(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

} // namespace

bool has_dll_extension(const fs::path& path) {
    const fs::path extension = path.extension();
    return extension == ".so" || extension == ".dll";
}

std::optional<fs::path> staged_destination(const fs::path& mods_folder, std::string_view name) {
    if (!archive::is_safe_relative_path(name)) {
        return std::nullopt;
    }
    const fs::path relative{std::string(name)};
    const fs::path last = relative.filename();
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
    const fs::path real_parent = fs::weakly_canonical(destination.parent_path(), ec);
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

void commit_staged_file(const fs::path& mods_folder, std::vector<std::string>& messages, const fs::path& path) {
    const std::string failure = "Unable to rename " + path.filename().string() + ".";
    const std::optional<fs::path> destination = checked_destination(mods_folder, path);
    if (!destination) {
        messages.push_back(failure);
        return;
    }
    const fs::path staged = with_suffix(*destination, ".new");
    const fs::path kept = with_suffix(*destination, ".old");
    std::error_code ec;
    if (exists_as_entry(*destination)) {
        fs::remove(kept, ec);
        fs::rename(*destination, kept, ec);
        if (ec) {
            fs::remove(staged, ec);
            messages.push_back(failure);
            return;
        }
    }
    fs::rename(staged, *destination, ec);
    if (!ec) {
        fs::remove(kept, ec);
        return;
    }
    fs::remove(staged, ec);
    fs::rename(kept, *destination, ec);
    messages.push_back(failure);
}

void ModInstallResult::commit_mod_install(std::vector<std::string>& messages) const {
    messages.clear();
    for (const StagedModInstall& install : staged) {
        commit_staged_file(mods_folder, messages, install.path);
        for (const fs::path& extra : install.extra_paths) {
            commit_staged_file(mods_folder, messages, extra);
        }
    }
}

void ModInstallResult::cancel_mod_install(std::vector<std::string>& messages) const {
    messages.clear();
    const auto remove_staged = [this](const fs::path& path) {
        if (const std::optional<fs::path> destination = checked_destination(mods_folder, path)) {
            std::error_code ec;
            fs::remove(with_suffix(*destination, ".new"), ec);
        }
    };
    for (const StagedModInstall& install : staged) {
        remove_staged(install.path);
        for (const fs::path& extra : install.extra_paths) {
            remove_staged(extra);
        }
    }
}

} // namespace tavric::mods
