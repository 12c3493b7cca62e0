#include "tavric/mods/mod_list_file.h"

#include <fstream>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "tavric/file_backup.h"
#include "tavric/mods/mod_json.h"

namespace tavric::mods {

namespace fs = std::filesystem;

namespace {

// NotRegular: a FIFO, device or folder stands at the path, and nothing was read from it.
enum class ReadResult { Missing, NotRegular, Damaged, Read };

// `why` tells why a file that is there was not read.
ReadResult read_json(const fs::path& path, nlohmann::json& out, std::string& why) {
    std::string text;
    switch (read_file_text(path, text, &why)) {
    case FileTextRead::Missing: return ReadResult::Missing;
    case FileTextRead::NotRegular: return ReadResult::NotRegular;
    case FileTextRead::Unreadable: return ReadResult::Damaged;
    case FileTextRead::Read: break;
    }
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        return ReadResult::Damaged;
    }
    out = std::move(document);
    return ReadResult::Read;
}

// Neither the file nor its backup parses, so the next save would replace what is left of the
// player's choices: a copy of the damaged file stays beside it for the player to mend.
void keep_damaged_copy(const fs::path& path, ReadResult file) {
    const fs::path damaged = file == ReadResult::Damaged ? path : backup_file_path(path);
    const fs::path kept = append_path_suffix(path, ".bad");
    std::error_code ec;
    fs::copy_file(damaged, kept, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        platform::log_error("mods", "Neither {} nor its backup could be parsed, and no copy could be kept: {}",
                            path.string(), ec.message());
    } else {
        platform::log_error("mods", "Neither {} nor its backup could be parsed; the damaged file is kept as {}",
                            path.string(), kept.string());
    }
}

} // namespace

bool load_mod_list(const fs::path& path, std::string& latest_game_mode, std::set<std::string>& enabled,
                   std::vector<std::string>& order) {
    nlohmann::json document;
    std::string why;
    const ReadResult file = read_json(path, document, why);
    if (file != ReadResult::Read) {
        if (file == ReadResult::Damaged) {
            platform::log_warning("mods", "Could not parse {}; reading its backup", path.string());
        } else if (file == ReadResult::NotRegular) {
            platform::log_warning("mods", "Could not read {}: {}; reading its backup", path.string(), why);
        }
        const ReadResult backup = read_json(backup_file_path(path), document, why);
        if (backup != ReadResult::Read) {
            if (file == ReadResult::Damaged || backup == ReadResult::Damaged) {
                keep_damaged_copy(path, file);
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
    bool written = false;
    {
        std::ofstream out = open_output_file_with_backup(path, std::ios::out | std::ios::binary);
        if (!out.is_open()) {
            return false;
        }
        // An id made from a file name need not be UTF-8; it is written with its bad bytes replaced.
        out << document.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
        out.close();
        written = !out.fail();
    }
    if (written && finalize_output_file_with_backup(path)) {
        return true;
    }
    // The temporary file was made by this write; what it would have replaced is untouched.
    std::error_code ec;
    fs::remove(temp_file_path(path), ec);
    return false;
}

} // namespace tavric::mods
