#pragma once
// Rules that keep a path taken from a package, a pack or an archive inside its root. Any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace archive {

// True for a non-empty relative path whose components (split at '/' and '\\') are never "..",
// that starts with no separator, and that holds no ':' (a drive or a stream name) and no zero byte.
bool is_safe_relative_path(std::string_view path);

// True for a safe relative path (above) without '/': one entry of a folder, which passes through
// no link on its way, so only the entry itself needs looking at. On this system '\\' is part of a
// name, not a separator.
bool names_folder_entry(std::string_view name);

// The entry `name` of `folder` as the text a system call takes, joined as `folder / name` would be.
std::string folder_entry_path(const std::filesystem::path& folder, std::string_view name);

// Joins `relative` under `root` and resolves links, "." and ".."; returns the resolved path when
// `relative` starts with no separator and holds no ':' or zero byte, the resolved path exists and
// it lies inside the resolved root; nullopt otherwise. Never throws.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& root, std::string_view relative);

// As resolve_inside, resolving links only where `relative` passes through one: a caller that reads
// many files under one folder pays for no resolution of the folder or of a plain path. `root` must
// name a folder (links in it or above it are followed as they are); a `relative` that passes
// is_safe_relative_path and none of whose components below `root` is a link names a path inside
// it as it stands, and one that meets a link is resolved and checked as resolve_inside does.
// Returns that path (resolved where a link was met) when it exists; nullopt otherwise. Never throws.
std::optional<std::filesystem::path> resolve_inside_folder(const std::filesystem::path& root,
                                                           std::string_view relative);

// Whether the existing path `path` (links resolved) lies inside the existing folder `root`
// (links resolved). Never throws.
bool lies_inside(const std::filesystem::path& root, const std::filesystem::path& path);

} // namespace archive
