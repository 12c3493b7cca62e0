/*
 * Judges relative path names by their text and, where asked, against the file system.
 * is_safe_relative_path and names_folder_entry touch no file, and folder_entry_path only joins its
 * arguments without checking them. lies_inside and resolve_inside go through resolve_within, which
 * follows the links in root and path and compares the results; resolve_inside_folder does so only
 * once it meets a link.
 */
#include "archive/safe_path.h"

#include <system_error>

namespace archive {

namespace {
// No root, no drive or stream name, no zero byte that would cut the name short in a system call.
bool has_safe_form(std::string_view path) {
    return !path.empty() && path.front() != '/' && path.front() != '\\' && path.find(':') == std::string_view::npos &&
           path.find('\0') == std::string_view::npos;
}
} // namespace

bool is_safe_relative_path(std::string_view path) {
    if (!has_safe_form(path)) {
        return false;
    }
    std::size_t start = 0;
    // Both slashes separate components, whatever the platform. For "a/.." the first round takes
    // "a" and sets `start` to 2, the second finds no slash, takes ".." and refuses; a name that
    // merely contains dots, such as "a..b", passes.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (path.substr(start, end - start) == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool names_folder_entry(std::string_view name) {
    return is_safe_relative_path(name) && name.find('/') == std::string_view::npos;
}

std::string folder_entry_path(const std::filesystem::path& folder, std::string_view name) {
    std::string path = folder.native();
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

namespace {
// Compares whole components, not characters, so "/data" is a start of "/data/x" but not of
// "/database". Equal paths match too.
bool starts_with_components(const std::filesystem::path& root, const std::filesystem::path& path) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (p == path.end() || *r != *p) {
            return false;
        }
    }
    return true;
}

// canonical fails on a path that does not exist, so a missing root or path gives nullopt just as
// one outside does.
std::optional<std::filesystem::path> resolve_within(const std::filesystem::path& root,
                                                    const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path real_root = std::filesystem::canonical(root, ec);
    if (ec) {
        return std::nullopt;
    }
    std::filesystem::path real_path = std::filesystem::canonical(path, ec);
    if (ec || !starts_with_components(real_root, real_path)) {
        return std::nullopt;
    }
    return real_path;
}
} // namespace

bool lies_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
    return resolve_within(root, path).has_value();
}

// Unlike resolve_inside_folder this lets ".." through: "a/../b" is accepted when its resolved form
// still lies under the resolved root.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& root, std::string_view relative) {
    if (!has_safe_form(relative)) {
        return std::nullopt;
    }
    return resolve_within(root, root / std::filesystem::path(relative));
}

std::optional<std::filesystem::path> resolve_inside_folder(const std::filesystem::path& root,
                                                           std::string_view relative) {
    if (!is_safe_relative_path(relative)) {
        return std::nullopt;
    }
    // A path of no ".." stays inside its folder unless one of its components is a link: each is
    // looked at without following it, and the first link sends the whole path through the full
    // resolution.
    std::filesystem::path path = root;
    for (const std::filesystem::path& component : std::filesystem::path(relative)) {
        if (component.empty() || component == ".") {
            continue;
        }
        path /= component;
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
        if (ec || status.type() == std::filesystem::file_type::not_found) {
            return std::nullopt;
        }
        if (status.type() == std::filesystem::file_type::symlink) {
            return resolve_within(root, root / std::filesystem::path(relative));
        }
    }
    // No link was met, so this is `root` as given plus the components, not the canonical form
    // resolve_within returns.
    return path;
}

} // namespace archive
