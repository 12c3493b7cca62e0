/*
 * Opens a mod from a folder, a package file or memory in two stages. Reading opens the file
 * handle, parses or makes up the manifest, and collects content kinds, saved options and
 * thumbnail, with the registry passed as const. Adding then checks the result against the registry
 * and hands it over. A failed read travels between the stages as a ReadMod carrying its error,
 * which add_read_mod returns before it touches the registry.
 */
#include "tavric/mods/mod_opening.h"

#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "tavric/mods/mod_config_storage.h"
#include "tavric/mods/mod_file_handle.h"

namespace tavric::mods {

namespace fs = std::filesystem;

namespace {

// A package type that may lack "mod.json" (a texture pack) stands in with a manifest named after
// its file, for every registered game.
void make_default_manifest(ModManifest& manifest, const ModOpeningRegistry& registry) {
    ModManifest defaults;
    // Only the path and the handle are carried over; everything else in the old manifest is
    // dropped by the assignment at the end. The path must be moved first, because the id is made
    // from it.
    defaults.mod_root_path = std::move(manifest.mod_root_path);
    defaults.file_handle = std::move(manifest.file_handle);
    defaults.mod_game_ids = registry.registered_mod_game_ids();
    defaults.mod_id = mod_id_from_file_name(defaults.mod_root_path);
    defaults.display_name = defaults.mod_id;
    defaults.authors = {"Unknown"};
    defaults.minimum_tavric_version = Version{0, 0, 0, {}};
    defaults.version = Version{0, 0, 0, {}};
    defaults.enabled_by_default = true;
    defaults.custom_gamemode = false;
    manifest = std::move(defaults);
}

std::vector<std::size_t> find_content_kinds(const ModOpeningRegistry& registry, ModFileHandle& handle,
                                            const std::vector<std::size_t>& content_kinds) {
    const std::size_t kind_count = registry.content_kind_count();
    std::vector<std::size_t> candidates = content_kinds;
    // An empty list stands for no restriction, so every registered kind is tried.
    if (candidates.empty()) {
        for (std::size_t kind = 0; kind < kind_count; ++kind) {
            candidates.push_back(kind);
        }
    }
    std::vector<std::size_t> found;
    for (std::size_t kind : candidates) {
        // Kinds beyond the registered count are skipped before the marker lookup. The result keeps
        // the order of the candidates.
        if (kind < kind_count && handle.file_exists(registry.content_kind_marker(kind))) {
            found.push_back(kind);
        }
    }
    return found;
}

std::vector<std::uint8_t> read_thumbnail(ModFileHandle& handle) {
    bool exists = false;
    std::vector<std::uint8_t> thumbnail = handle.read_file("thumb.dds", exists, thumbnail_size_limit);
    // The PNG is a fallback for an absent DDS and is not looked for when the DDS exists.
    if (!exists) {
        thumbnail = handle.read_file("thumb.png", exists, thumbnail_size_limit);
    }
    return thumbnail;
}

ReadMod failed_read(ModOpeningError error) {
    ReadMod read;
    read.error = error;
    return read;
}

// The file handle for a folder or a package file, or the error that refuses the path.
ModOpeningError open_handle(const fs::path& path, std::optional<fs::file_type> own_type, ModManifest& manifest) {
    manifest.mod_root_path = path;
    if (!own_type) {
        std::error_code ec;
        // Used when the caller has not passed a type. symlink_status does not follow links, so a
        // link has its own type and is refused below as neither file nor folder. If the query
        // fails the type is none, which counts as not existing.
        own_type = fs::symlink_status(path, ec).type();
    }
    if (*own_type == fs::file_type::none || *own_type == fs::file_type::not_found) {
        return ModOpeningError::DoesNotExist;
    }
    ModOpeningError error = ModOpeningError::Good;
    if (*own_type == fs::file_type::regular) {
        // The constructor reports through `error`, which is returned at the end; a handle is
        // stored even when opening failed.
        manifest.file_handle = std::make_unique<ZipModFileHandle>(path, error);
    } else if (*own_type == fs::file_type::directory) {
        manifest.file_handle = std::make_unique<LooseModFileHandle>(path);
    } else {
        return ModOpeningError::NotModFileOrFolder;
    }
    return error;
}

ReadMod read_mod(const ModOpeningRegistry& registry, ModManifest manifest,
                 const std::vector<std::size_t>& content_kinds, bool requires_manifest) {
    ReadMod read;
    // The mod form of a group: "Mod Config", stored under "mod_config".
    read.options = std::make_unique<config::Config>();

    bool manifest_found = false;
    // The handle must be set already: it is dereferenced here without a test.
    const std::vector<std::uint8_t> manifest_bytes =
        manifest.file_handle->read_file("mod.json", manifest_found, manifest_size_limit);
    if (manifest_found) {
        read.error = parse_manifest(manifest, manifest_bytes, read.error_param, read.options.get());
        if (read.error != ModOpeningError::Good) {
            // Parsing may have stopped with some options added, so the half-filled group is
            // dropped.
            read.options.reset();
            return read;
        }
    } else if (requires_manifest) {
        return failed_read(ModOpeningError::NoManifest);
    } else {
        make_default_manifest(manifest, registry);
    }

    // An empty result is no error here; the mod is still read.
    read.content_kinds = find_content_kinds(registry, *manifest.file_handle, content_kinds);

    // The id and version are known only once the manifest has been parsed or made up, and the
    // saved options are looked up by that id.
    read.options->set_id(manifest.mod_id);
    read.options->set_mod_version(manifest.version.to_string());
    // A missing, damaged or foreign file leaves the defaults; the opening goes on either way.
    load_mod_config(manifest.mod_id, *read.options);

    // Read through the handle that the manifest owns, so it has to come before the manifest is
    // moved away.
    read.thumbnail = read_thumbnail(*manifest.file_handle);
    read.manifest = std::move(manifest);
    return read;
}

} // namespace

std::string mod_id_from_file_name(const fs::path& path) {
    // The round trip through JSON text makes the id valid UTF-8: dump with the replace handler
    // puts U+FFFD in place of bad bytes, where the default handler would throw. stem drops one
    // extension, so "a.b.kzp" gives "a.b".
    const nlohmann::json stored = nlohmann::json::parse(
        nlohmann::json(path.stem().string()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return stored.get<std::string>();
}

ReadMod read_mod_from_path(const ModOpeningRegistry& registry, const fs::path& path,
                           const std::vector<std::size_t>& content_kinds, bool requires_manifest,
                           std::optional<fs::file_type> own_type) {
    ModManifest manifest;
    if (const ModOpeningError error = open_handle(path, own_type, manifest); error != ModOpeningError::Good) {
        return failed_read(error);
    }
    return read_mod(registry, std::move(manifest), content_kinds, requires_manifest);
}

ModOpeningError add_read_mod(ModOpeningRegistry& registry, ReadMod read, std::string& error_param) {
    // Assigned on success too, so text from an earlier call does not linger.
    error_param = std::move(read.error_param);
    if (read.error != ModOpeningError::Good) {
        return read.error;
    }
    ModManifest& manifest = read.manifest;
    // The id is tested and recorded in one call, so of two mods with the same id the one added
    // first wins.
    if (!registry.add_seen_mod_id(manifest.mod_id)) {
        error_param = manifest.mod_id;
        return ModOpeningError::DuplicateMod;
    }

    std::vector<std::size_t> game_indices;
    // Every id must be registered: one unknown game refuses the mod, with that id as the
    // parameter. The indices keep the order of the ids.
    for (const std::string& game_id : manifest.mod_game_ids) {
        const std::optional<std::size_t> index = registry.find_mod_game_index(game_id);
        if (!index) {
            error_param = game_id;
            return ModOpeningError::WrongGame;
        }
        game_indices.push_back(*index);
    }

    // `manifest` refers into `read`, and all its parts are moved out here, so neither may be used
    // afterwards.
    registry.mod_context_add_opened_mod(std::move(manifest), std::move(read.options), std::move(game_indices),
                                        std::move(read.content_kinds), std::move(read.thumbnail));
    return ModOpeningError::Good;
}

ModOpeningError open_mod_from_path(ModOpeningRegistry& registry, const fs::path& path, std::string& error_param,
                                   const std::vector<std::size_t>& content_kinds, bool requires_manifest,
                                   std::optional<fs::file_type> own_type) {
    // The read finishes before add_read_mod runs, so the two stages can also be called separately
    // with the same outcome.
    return add_read_mod(registry, read_mod_from_path(registry, path, content_kinds, requires_manifest, own_type),
                        error_param);
}

ModOpeningError open_mod_from_memory(ModOpeningRegistry& registry, const void* data, std::size_t size,
                                     std::string& error_param, const std::vector<std::size_t>& content_kinds,
                                     bool requires_manifest) {
    ModManifest manifest;
    // Cleared here because the early return below does not reach add_read_mod, which otherwise
    // sets it.
    error_param.clear();
    ModOpeningError error = ModOpeningError::Good;
    manifest.file_handle = std::make_unique<ZipModFileHandle>(data, size, error);
    if (error != ModOpeningError::Good) {
        // Whatever code the handle gave, the caller gets InvalidZip.
        return ModOpeningError::InvalidZip;
    }
    return open_mod(registry, std::move(manifest), error_param, content_kinds, requires_manifest);
}

// For a manifest whose file_handle the caller has already set. Other fields are overwritten by the
// parse or dropped for the defaults, except lists that the parse appends to, so pass a manifest
// that is otherwise empty.
ModOpeningError open_mod(ModOpeningRegistry& registry, ModManifest manifest, std::string& error_param,
                         const std::vector<std::size_t>& content_kinds, bool requires_manifest) {
    return add_read_mod(registry, read_mod(registry, std::move(manifest), content_kinds, requires_manifest),
                        error_param);
}

} // namespace tavric::mods
