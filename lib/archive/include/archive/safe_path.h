#pragma once
// Rules that keep a path taken from a package, a pack or an archive inside its root. Any thread.

#include <filesystem>
#include <optional>
#include <string_view>

namespace archive {

// True for a non-empty relative path whose components (split at '/' and '\\') are never "..",
// that starts with no separator, and that holds no ':' (a drive or a stream name) and no zero byte.
bool is_safe_relative_path(std::string_view path);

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
