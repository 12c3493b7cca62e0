#pragma once
// Opening one mod: a folder, a package file or a zip archive held in memory becomes an opened mod
// that the registry keeps, or a `ModOpeningError` code with its error parameter.
//
// Opening recognises the container and wraps it in a file handle, reads "mod.json" (or, for
// package types that may lack one, makes a default manifest), turns away duplicates and mods for
// other games, finds the content kinds the package carries by their marker files, names the mod's
// option group and loads its stored values, reads the thumbnail, and hands everything to the
// registry. Nothing is printed: the scan gathers and prints the failures.
//
// A failed opening leaves nothing behind but its id in the registry's set of ids seen in this
// scan: the handle and the option group are released, and no option file is written.
//
// Called with the registry's lock held: on the thread that holds it, or (the reading step of the
// scan, below) on threads it waits for.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavric/config.h"
#include "tavric/mods/mod_errors.h"
#include "tavric/mods/mod_manifest.h"

namespace tavric::mods {

// The most bytes read of "mod.json"; a larger manifest counts as unreadable.
inline constexpr std::uint64_t manifest_size_limit = std::uint64_t{1} << 20;
// The most bytes read of a thumbnail; a larger one is treated as absent.
inline constexpr std::uint64_t thumbnail_size_limit = std::uint64_t{32} << 20;

// What opening reads and changes of the mod registry. The registry implements it; every call is
// made with the registry's lock held.
class ModOpeningRegistry {
public:
    virtual ~ModOpeningRegistry() = default;

    // The registered content kinds, addressed by index in registration order.
    virtual std::size_t content_kind_count() const = 0;
    // The marker file whose presence in a package means the kind is carried.
    virtual std::string content_kind_marker(std::size_t kind) const = 0;

    // Every registered mod game id, in the order of their game indices.
    virtual std::vector<std::string> registered_mod_game_ids() const = 0;
    // The game index registered under `mod_game_id`, if any.
    virtual std::optional<std::size_t> find_mod_game_index(const std::string& mod_game_id) const = 0;

    // Adds `mod_id` to the ids seen in this scan; false when it was there already.
    virtual bool add_seen_mod_id(const std::string& mod_id) = 0;

    // Takes over an opened mod (its manifest with the file handle, its option group, its game
    // indices, the content kinds found and the thumbnail bytes). Reports no failure.
    virtual void mod_context_add_opened_mod(ModManifest&& manifest, std::unique_ptr<config::Config> options,
                                            std::vector<std::size_t> game_indices,
                                            std::vector<std::size_t> content_kinds,
                                            std::vector<std::uint8_t> thumbnail) = 0;
};

// The id of a package opened without "mod.json": its file name without the last extension. Bytes
// that are not UTF-8 become U+FFFD, as they do in the JSON the id is stored in (the mod list
// file), so the stored id names the package again at the next start.
std::string mod_id_from_file_name(const std::filesystem::path& path);

// Every entry takes the content kinds to look for (empty: every registered kind; an index the
// registry does not have is passed over) and whether the package must hold "mod.json" (true for
// folders, packages in memory and package types registered so; false lets a package without one
// open with a default manifest named after its file).

// Opens a folder or a package file. A symbolic link is refused (2), whatever it points to.
// `own_type`: the type of the path itself (links not followed) when the caller already knows it,
// as a folder listing does; the path is then not looked at again.
ModOpeningError open_mod_from_path(ModOpeningRegistry& registry, const std::filesystem::path& path,
                                   std::string& error_param, const std::vector<std::size_t>& content_kinds,
                                   bool requires_manifest,
                                   std::optional<std::filesystem::file_type> own_type = std::nullopt);

// Opens a zip archive held in memory. The block must stay valid and unchanged while the mod
// stays opened, since the mod's handle reads from it.
ModOpeningError open_mod_from_memory(ModOpeningRegistry& registry, const void* data, std::size_t size,
                                     std::string& error_param, const std::vector<std::size_t>& content_kinds,
                                     bool requires_manifest);

// Finishes an opening from a manifest record that holds only the root path and the file handle.
// On success the registry owns the opened mod; on failure everything passed in is released.
ModOpeningError open_mod(ModOpeningRegistry& registry, ModManifest manifest, std::string& error_param,
                         const std::vector<std::size_t>& content_kinds, bool requires_manifest);

// An opening in two steps, as the scan of a mods folder makes it: `read_mod_from_path` does what
// only reads (the handle, the manifest, the option group with its stored values, the content kinds
// and the thumbnail) and changes nothing of the registry, so several may run at once on different
// threads while the registry's lock is held for them; `add_read_mod` then turns away duplicates and
// mods for other games and hands the rest to the registry, one at a time in the listing's order.
// A duplicate's option file and thumbnail are read before it is turned away.
struct ReadMod {
    ModOpeningError error = ModOpeningError::Good;
    std::string error_param;
    ModManifest manifest;
    std::unique_ptr<config::Config> options;
    std::vector<std::size_t> content_kinds;
    std::vector<std::uint8_t> thumbnail;
};

ReadMod read_mod_from_path(const ModOpeningRegistry& registry, const std::filesystem::path& path,
                           const std::vector<std::size_t>& content_kinds, bool requires_manifest,
                           std::optional<std::filesystem::file_type> own_type = std::nullopt);

ModOpeningError add_read_mod(ModOpeningRegistry& registry, ReadMod read, std::string& error_param);

} // namespace tavric::mods
