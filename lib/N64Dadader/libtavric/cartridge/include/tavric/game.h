#pragma once
// The games the runtime serves, the check of the player's ROM image and the stored copy of it.
//
// A good image is normalised to the console's byte order and stored in the config folder as
// game id + ".z64"; the game always starts from that copy, which is verified again at every
// program start and before every boot.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavric/contract.h"

namespace tavric {

// The digest of a game record in a build without game code: no image is accepted for it, and a
// stored image is neither checked nor removed.
inline constexpr uint64_t no_game_code_digest = 0;

struct GameEntry {
    uint64_t rom_hash = 0;     // XXH3-64 (seed 0) of the image in native order, zero-padded to 4 bytes
    std::string internal_name; // the name in the ROM header at 0x20
    std::string display_name;  // must not be empty
    std::string game_id;       // registry key and stored ROM file name
    std::string mod_game_id;   // empty: the game takes no mods
    int32_t save_type = 0;
    std::span<const uint8_t> thumbnail; // an encoded image
    bool supported_flag = false;
    std::function<std::vector<uint8_t>(std::span<const uint8_t>)> decompress_rom;
    bool has_compressed_code = false;
    uint64_t entrypoint_address = 0; // sign-extended console address of the boot code
    GameFunction* entrypoint = nullptr;
    GameFunction* on_thread_start = nullptr; // optional
    GameFunction* on_init = nullptr;         // optional
};

enum class select_rom_result : uint32_t {
    Good = 0,             // stored
    FailedToOpen = 1,     // unreadable or empty
    NotARom = 2,          // first word in none of the three byte orders
    IncorrectRom = 3,     // another game
    NotYet = 4,           // unsupported (no check produces it)
    IncorrectVersion = 5, // right game, other version
    UnknownGame = 6,      // game id not registered
    FailedToStore = 7,    // the right image, but the stored copy could not be written
};

// The message the launcher shows for a result ("" for Good).
const char* select_rom_result_text(select_rom_result result);

// Registers a game; an id registered before keeps its first record. Fatal when the display name
// is empty. Called on the main thread before the runtime starts.
bool register_game(const GameEntry& entry);

// A copy of the registered record of a game id. Any thread.
std::optional<GameEntry> find_game(const std::string& game_id);

// The registered game ids in the order of their registration. Any thread.
std::vector<std::string> registered_game_ids();

// Checks the chosen ROM file against the registered game and stores it when it is the right
// image. Called on the thread that runs the launcher.
select_rom_result select_rom(const std::filesystem::path& path, const std::string& game_id);

// True when the stored ROM exists and its digest matches. A file that was read whole and does
// not match is removed; a file that could not be read is left alone, and so is every file of a
// record without a digest (no_game_code_digest).
bool check_stored_rom(const GameEntry& entry);

// Checks every registered game's stored ROM and records the games whose copy is good. Called
// once by the runtime's start.
void check_stored_roms();

// Loads the stored ROM of a game into the ROM buffer. False for an unregistered game, a record
// without a digest, or a missing or wrong copy (a wrong copy read whole is removed). Called on the
// "Game Start Thread".
bool load_stored_rom(const std::string& game_id);

// True when the game's stored ROM passed the check at program start. Any thread.
bool is_rom_valid(const std::string& game_id);

// The XXH3-64 digest (seed 0) the stored ROM is compared with.
uint64_t rom_digest(std::span<const uint8_t> image);

} // namespace tavric
