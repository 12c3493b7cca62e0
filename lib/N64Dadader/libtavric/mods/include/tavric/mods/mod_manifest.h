#pragma once
// "mod.json", the manifest at the root of a mod package: who the mod is, which games it is for, its
// version and the lowest program version it accepts, its authors, the mods it depends on, the
// native libraries it ships, a few flags, and its options (which go straight into the mod's option
// group, see mod_option_schema.h).
//
// The reader is strict and stops at the first problem with a `ModOpeningError` code and an error
// parameter naming the key or text at fault; nothing is printed or thrown. The manifest is outside
// input: names that later become file names (the id, the native libraries) must be plain file names.
// Any thread; a manifest and its option group are used by one thread at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "tavric/config.h"
#include "tavric/mods/mod_dependency.h"
#include "tavric/mods/mod_errors.h"
#include "tavric/mods/mod_file_handle.h"
#include "tavric/version.h"

namespace tavric::mods {

struct NativeLibraryManifest {
    std::string name;                 // as the manifest writes it; a plain file name
    std::vector<std::string> exports; // the functions the mod takes from it
};

struct ModManifest {
    std::filesystem::path mod_root_path; // the package file or folder; empty for one in memory
    std::vector<std::string> mod_game_ids;
    std::string mod_id;
    std::string display_name;
    std::string description;
    std::string short_description;
    std::vector<std::string> authors;
    // Those of "dependencies" first, then those of "optional_dependencies", each in file order.
    std::vector<ModDependency> dependencies;
    // Dependency id -> its first position in `dependencies`.
    std::unordered_map<std::string, size_t> dependencies_by_id;
    Version minimum_tavric_version{-1, -1, -1, {}};
    Version version{-1, -1, -1, {}};
    bool enabled_by_default = false;
    bool custom_gamemode = false;
    std::vector<NativeLibraryManifest> native_libraries;
    std::unique_ptr<ModFileHandle> file_handle; // set by the opener
};

// Fills `manifest` from the bytes of "mod.json". With an option group, the declared options are
// added to it and their dependencies recorded; without one (validation before installing) the
// options are only checked and their dependencies are not read. Returns Good, leaving
// `error_param` untouched, or the first failure's code with its parameter; on failure the manifest
// may hold the fields read before it and is to be discarded.
ModOpeningError parse_manifest(ModManifest& manifest, std::span<const std::uint8_t> manifest_bytes,
                               std::string& error_param, config::Config* config);

// Reads "id" or "id:version" (see the definition for the rule). True and `out` filled when valid;
// `out` is untouched otherwise.
bool parse_dependency(const std::string& text, ModDependency& out);

} // namespace tavric::mods
