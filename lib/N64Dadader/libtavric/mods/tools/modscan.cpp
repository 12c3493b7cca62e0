// modscan: opens every mod in a mods folder as the program's scan would, so a mod author can see
// which packages open, what they carry and why the others do not.
//
//   modscan MODS_FOLDER
//
// The scan registers the game's mod game id "karvo1" and the three content kinds (code
// "mod_syms.bin", ROM patch "patch.bps", texture pack "vexil.json"); sub-folders and ".kzp"
// packages must hold "mod.json" and may carry every kind, ".qpz" packages may lack it and are
// tested only for the texture-pack kind. Entries are taken in name order. Stored mod options are
// read from "mod_config" beside the mods folder; nothing is written.
//
// Prints one line per entry: "Error opening mod <path>: <text> (<parameter>)" for a failure, and
// "Opened <id>: content kinds: <kinds>; thumbnail: <n> bytes" for an opened mod.
// Exit status: 0 when every entry opened, 1 when one did not, 2 for a wrong command line or a
// folder that cannot be listed.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "tavric/config_path.h"
#include "tavric/mods/mod_errors.h"
#include "tavric/mods/mod_opening.h"

namespace {

namespace fs = std::filesystem;
using tavric::mods::ModOpeningError;

struct ContentKind {
    const char* name;
    const char* marker;
};

constexpr ContentKind content_kinds[] = {
    {"code", "mod_syms.bin"},
    {"patch", "patch.bps"},
    {"texture pack", "vexil.json"},
};
constexpr std::size_t texture_pack_kind = 2;

class ScanRegistry final : public tavric::mods::ModOpeningRegistry {
public:
    std::size_t content_kind_count() const override { return std::size(content_kinds); }
    std::string content_kind_marker(std::size_t kind) const override { return content_kinds[kind].marker; }
    std::vector<std::string> registered_mod_game_ids() const override { return {"karvo1"}; }
    std::optional<std::size_t> find_mod_game_index(const std::string& mod_game_id) const override {
        return mod_game_id == "karvo1" ? std::optional<std::size_t>(0) : std::nullopt;
    }
    bool add_seen_mod_id(const std::string& mod_id) override { return seen.insert(mod_id).second; }
    void mod_context_add_opened_mod(tavric::mods::ModManifest&& manifest, std::unique_ptr<tavric::config::Config>,
                                    std::vector<std::size_t>, std::vector<std::size_t> kinds,
                                    std::vector<std::uint8_t> thumbnail) override {
        std::string kind_names;
        for (std::size_t kind : kinds) {
            kind_names += (kind_names.empty() ? "" : ", ") + std::string(content_kinds[kind].name);
        }
        std::printf("Opened %s: content kinds: %s; thumbnail: %zu bytes\n", manifest.mod_id.c_str(),
                    kind_names.empty() ? "none" : kind_names.c_str(), thumbnail.size());
    }

private:
    std::set<std::string> seen;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: modscan MODS_FOLDER\n");
        return 2;
    }
    const fs::path mods_folder = argv[1];
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(mods_folder, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(it->path());
    }
    if (ec) {
        std::fprintf(stderr, "modscan: cannot list %s: %s\n", mods_folder.c_str(), ec.message().c_str());
        return 2;
    }
    std::sort(entries.begin(), entries.end());
    tavric::set_config_path((fs::absolute(mods_folder, ec) / "..").lexically_normal());

    ScanRegistry registry;
    bool all_opened = true;
    for (const fs::path& entry : entries) {
        // A link to a folder is taken for a folder here and refused by the opening.
        const bool folder = fs::is_directory(entry, ec);
        const fs::path extension = entry.extension();
        std::vector<std::size_t> kinds;
        bool requires_manifest = true;
        if (!folder && extension == ".qpz") {
            kinds = {texture_pack_kind};
            requires_manifest = false;
        } else if (!folder && extension != ".kzp") {
            continue;
        }
        std::string error_param;
        const ModOpeningError error =
            tavric::mods::open_mod_from_path(registry, entry, error_param, kinds, requires_manifest);
        if (error != ModOpeningError::Good) {
            all_opened = false;
            std::printf("Error opening mod %s: %s (%s)\n", entry.c_str(),
                        tavric::mods::mod_open_error_to_string(error).c_str(), error_param.c_str());
        }
    }
    return all_opened ? 0 : 1;
}
