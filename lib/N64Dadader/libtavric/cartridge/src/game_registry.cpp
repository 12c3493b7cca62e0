#include "tavric/game.h"
#include "tavric/mod_facade.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "cartridge_state.h"
#include "platform/file_backup.h"
#include "platform/file_read.h"
#include "platform/log.h"
#include "tavric/config_path.h"
#include "tavric/errors.h"
#include "tavric/pi.h"

namespace tavric {

namespace {

enum class ReadStatus { Ok, Missing, Failed };

ReadStatus read_status(const platform::FileReadResult& result) {
    switch (result.status) {
    case platform::FileReadStatus::Read: return ReadStatus::Ok;
    case platform::FileReadStatus::Missing: return ReadStatus::Missing;
    case platform::FileReadStatus::NotRegular:
    case platform::FileReadStatus::TooLarge:
    case platform::FileReadStatus::Failed: break;
    }
    return ReadStatus::Failed;
}

// Reads a whole ROM file: no image larger than the cartridge's ROM window is read. Missing means
// nothing is there; Failed means it is no regular file, is too large, or could not be read to its
// end (`why` says which).
ReadStatus read_whole_file(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* why = nullptr) {
    const platform::FileReadResult result = platform::read_regular_file(path, max_rom_size, out);
    if (why != nullptr) {
        *why = platform::describe_file_read(result, max_rom_size);
    }
    return read_status(result);
}

// Reads at most `count` bytes from the start of a regular file.
ReadStatus read_file_start(const std::filesystem::path& path, size_t count, std::vector<uint8_t>& out) {
    out.assign(count, 0);
    size_t read = 0;
    const ReadStatus status = read_status(platform::read_regular_file_start(path, out, read));
    out.resize(status == ReadStatus::Ok ? read : 0);
    return status;
}

std::filesystem::path stored_rom_path(const std::string& game_id) {
    return get_stored_config_path() / (game_id + ".z64");
}

// Brings an image into the console's byte order in place. False when its first word is in none
// of the three byte orders.
bool normalise_byte_order(std::vector<uint8_t>& image) {
    const uint8_t* b = image.data();
    if (b[0] == 0x80 && b[1] == 0x37 && b[2] == 0x12 && b[3] == 0x40) {
        return true;
    }
    if (b[0] == 0x37 && b[1] == 0x80 && b[2] == 0x40 && b[3] == 0x12) {
        for (size_t i = 0; i < image.size(); i += 2) {
            std::swap(image[i], image[i + 1]);
        }
        return true;
    }
    if (b[0] == 0x40 && b[1] == 0x12 && b[2] == 0x37 && b[3] == 0x80) {
        for (size_t i = 0; i < image.size(); i += 4) {
            std::reverse(image.begin() + static_cast<std::ptrdiff_t>(i),
                         image.begin() + static_cast<std::ptrdiff_t>(i + 4));
        }
        return true;
    }
    return false;
}

// Reads the stored ROM and compares its digest. Removes the file only when it was read whole and
// its digest differs. A record without a digest belongs to a build without game code: no image
// can match it, and the player's stored copy is left alone for a build that can run it.
bool verify_stored_rom(const GameEntry& entry, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (entry.rom_hash == no_game_code_digest) {
        return false;
    }
    const std::filesystem::path path = stored_rom_path(entry.game_id);
    std::string why;
    switch (read_whole_file(path, bytes, &why)) {
    case ReadStatus::Missing: return false;
    case ReadStatus::Failed:
        platform::log_warning("cartridge", "[WARN] Could not read the stored ROM {} ({}); it is kept", path.c_str(),
                              why.c_str());
        return false;
    case ReadStatus::Ok: break;
    }
    if (rom_digest(bytes) == entry.rom_hash) {
        return true;
    }
    // A copy that cannot be removed (a folder the player cannot write) is only not valid: the
    // launcher asks for a ROM, and storing one reports the folder.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        platform::log_warning("cartridge", "[WARN] The stored ROM {} does not match and could not be removed: {}",
                              path.c_str(), ec.message().c_str());
    }
    return false;
}

} // namespace

const char* select_rom_result_text(select_rom_result result) {
    switch (result) {
    case select_rom_result::Good: return "";
    case select_rom_result::FailedToOpen: return "Failed to open ROM file.";
    case select_rom_result::NotARom: return "This is not a valid ROM file.";
    case select_rom_result::IncorrectRom: return "This ROM is not the correct game.";
    case select_rom_result::NotYet: return "This game isn't supported yet.";
    case select_rom_result::IncorrectVersion:
        return "This ROM is the correct game, but the wrong version.\n"
               "This project requires the NTSC-U N64 version of the game.";
    case select_rom_result::UnknownGame: break;
    case select_rom_result::FailedToStore:
        return "The ROM is correct, but it could not be saved to the config folder.\n"
               "Check your file permissions and free disk space.";
    }
    return "An unknown error has occurred.";
}

uint64_t rom_digest(std::span<const uint8_t> image) { return XXH3_64bits(image.data(), image.size()); }

bool register_game(const GameEntry& entry) {
    if (entry.display_name.empty()) {
        fatal_error("Game display name was not set.", "register_game");
    }
    {
        GameRegistryState& games = cartridge().games;
        std::lock_guard lock(games.mutex);
        if (games.entries.emplace(entry.game_id, entry).second) {
            games.registration_order.push_back(entry.game_id);
        }
    }
    // Outside the registry's mutex: the facade takes mod_mutex.
    if (!entry.mod_game_id.empty()) {
        register_mod_game_id(entry.mod_game_id);
    }
    return true;
}

std::optional<GameEntry> find_game(const std::string& game_id) {
    GameRegistryState& games = cartridge().games;
    std::lock_guard lock(games.mutex);
    auto it = games.entries.find(game_id);
    if (it == games.entries.end()) {
        return std::nullopt;
    }
    return it->second;
}

select_rom_result select_rom(const std::filesystem::path& path, const std::string& game_id) {
    const std::optional<GameEntry> entry = find_game(game_id);
    if (!entry) {
        return select_rom_result::UnknownGame;
    }
    // The first word tells a ROM from any other file, so a file chosen by mistake (a video, a disc
    // image) is refused without being read whole: it may not even fit in memory.
    std::vector<uint8_t> image;
    if (read_file_start(path, 4, image) != ReadStatus::Ok || image.empty()) {
        return select_rom_result::FailedToOpen;
    }
    image.resize(4, 0);
    if (!normalise_byte_order(image)) {
        return select_rom_result::NotARom;
    }
    if (read_whole_file(path, image) != ReadStatus::Ok || image.empty()) {
        return select_rom_result::FailedToOpen;
    }
    image.resize((image.size() + 3) & ~size_t{3}, 0);
    if (!normalise_byte_order(image)) {
        return select_rom_result::NotARom;
    }
    if (rom_digest(image) == entry->rom_hash) {
        const std::filesystem::path stored = stored_rom_path(game_id);
        std::string failure;
        if (!platform::write_file_atomically(stored, image, &failure)) {
            platform::log_error("cartridge", "[ERROR] Could not write the stored ROM {}: {}", stored.c_str(), failure);
            return select_rom_result::FailedToStore;
        }
        return select_rom_result::Good;
    }
    const std::string& name = entry->internal_name;
    if (name.empty()) {
        return select_rom_result::IncorrectVersion;
    }
    constexpr size_t name_offset = 0x20;
    if (image.size() >= name_offset + name.size() &&
        std::equal(name.begin(), name.end(), image.begin() + name_offset,
                   [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; })) {
        return select_rom_result::IncorrectVersion;
    }
    return select_rom_result::IncorrectRom;
}

bool check_stored_rom(const GameEntry& entry) {
    std::vector<uint8_t> bytes;
    return verify_stored_rom(entry, bytes);
}

void check_stored_roms() {
    GameRegistryState& games = cartridge().games;
    std::vector<GameEntry> entries;
    {
        std::lock_guard lock(games.mutex);
        for (const auto& [id, entry] : games.entries) {
            entries.push_back(entry);
        }
    }
    for (const GameEntry& entry : entries) {
        if (check_stored_rom(entry)) {
            std::lock_guard lock(games.mutex);
            games.valid_rom_games.insert(entry.game_id);
        }
    }
}

bool load_stored_rom(const std::string& game_id) {
    const std::optional<GameEntry> entry = find_game(game_id);
    if (!entry) {
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!verify_stored_rom(*entry, bytes)) {
        return false;
    }
    set_rom(std::move(bytes));
    return true;
}

bool is_rom_valid(const std::string& game_id) {
    GameRegistryState& games = cartridge().games;
    std::lock_guard lock(games.mutex);
    return games.valid_rom_games.contains(game_id);
}

std::vector<std::string> registered_game_ids() {
    GameRegistryState& games = cartridge().games;
    std::lock_guard lock(games.mutex);
    return games.registration_order;
}

} // namespace tavric
