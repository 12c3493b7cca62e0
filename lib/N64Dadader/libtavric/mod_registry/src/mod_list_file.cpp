#include "tavric/mods/mod_list_file.h"

#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/file_backup.h"
#include "platform/log.h"
#include "tavric/mods/mod_json.h"

namespace tavric::mods {

namespace fs = std::filesystem;

namespace {

// NotRegular: a FIFO, device or folder stands at the path, and nothing was read from it.
enum class ReadResult { Missing, NotRegular, Damaged, Read };

ReadResult read_json(const fs::path& path, nlohmann::json& out) {
    std::string text;
    switch (platform::read_settings_file(path, text, {"mod list", "mods"})) {
    case platform::FileTextRead::Missing: return ReadResult::Missing;
    case platform::FileTextRead::NotRegular: return ReadResult::NotRegular;
    case platform::FileTextRead::Unreadable: return ReadResult::Damaged;
    case platform::FileTextRead::Read: break;
    }
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        platform::log_warning("mods", "Could not parse {}", path.string());
        return ReadResult::Damaged;
    }
    out = std::move(document);
    return ReadResult::Read;
}

// Neither the file nor its backup parses, so the next save would replace what is left of the
// player's choices: the damaged file is moved aside (renamed, never copied, never over an earlier
// kept file) for the player to mend.
void keep_damaged_file(const fs::path& path, ReadResult file) {
    const fs::path damaged = file == ReadResult::Damaged ? path : platform::backup_file_path(path);
    std::error_code ec;
    const std::optional<fs::path> kept = platform::set_aside_file_as(damaged, platform::file_behind_links(path), ec);
    if (!kept) {
        platform::log_error("mods", "Neither {} nor its backup could be parsed, and {} could not be kept aside: {}",
                            path.string(), damaged.string(), ec.message());
    } else {
        platform::log_error("mods", "Neither {} nor its backup could be parsed; the damaged file is kept as {}",
                            path.string(), kept->string());
    }
}

} // namespace

bool load_mod_list(const fs::path& path, std::string& latest_game_mode, std::set<std::string>& enabled,
                   std::vector<std::string>& order) {
    nlohmann::json document;
    const ReadResult file = read_json(path, document);
    if (file != ReadResult::Read) {
        if (file != ReadResult::Missing) {
            platform::log_warning("mods", "Reading the backup of {}", path.string());
        }
        const ReadResult backup = read_json(platform::backup_file_path(path), document);
        if (backup != ReadResult::Read) {
            if (file == ReadResult::Damaged || backup == ReadResult::Damaged) {
                keep_damaged_file(path, file);
            }
            return false;
        }
    }
    if (!document.is_object()) {
        platform::log_warning("mods", "{} does not hold a JSON object; no mod list is read from it", path.string());
        return true;
    }
    if (auto it = document.find("enabled_mods"); it != document.end()) {
        std::vector<std::string> ids;
        if (json_get_string_array(*it, ids)) {
            enabled.insert(ids.begin(), ids.end());
        } else {
            platform::log_warning("mods", "\"enabled_mods\" in {} is not a list of mod ids; no mod is enabled from it",
                                  path.string());
        }
    }
    if (auto it = document.find("mod_order"); it != document.end()) {
        if (!json_get_string_array(*it, order)) {
            platform::log_warning("mods", "\"mod_order\" in {} is not a list of mod ids; it is not used",
                                  path.string());
        }
    }
    if (auto it = document.find("latest_game_mode"); it != document.end()) {
        if (it->is_string()) {
            latest_game_mode = it->get<std::string>();
        } else {
            latest_game_mode.clear();
        }
    }
    return true;
}

bool save_mod_list(const fs::path& path, const std::string& latest_game_mode, const std::set<std::string>& enabled,
                   const std::vector<std::string>& order) {
    // The library keeps object keys sorted, which is the file's order.
    const nlohmann::json document = {
        {"enabled_mods", enabled},
        {"latest_game_mode", latest_game_mode},
        {"mod_order", order},
    };
    // An id made from a file name need not be UTF-8; it is written with its bad bytes replaced.
    std::string failure;
    if (platform::write_file_with_backup(path, document.dump(4, ' ', false, nlohmann::json::error_handler_t::replace),
                                         &failure)) {
        return true;
    }
    platform::log_warning("mods", "{}", failure);
    return false;
}

} // namespace tavric::mods
