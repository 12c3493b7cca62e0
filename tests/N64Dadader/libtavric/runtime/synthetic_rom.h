#pragma once
// A synthetic ROM image and its game record: console byte order, the header's internal name,
// boot code bytes from ROM offset 0x1000 in a pattern a test can check, stored in the config
// folder as the runtime's stored copy.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime_test_support.h"
#include "tavric/game.h"
#include "tavric/game_start.h"

namespace runtime_test {

inline constexpr const char* internal_name = "TAVRIC TEST";

inline uint8_t rom_pattern(size_t offset) { return static_cast<uint8_t>((offset * 7 + 3) & 0xFF); }

// An image of `size` bytes; by default just large enough for the 1 MiB of boot code.
inline std::vector<uint8_t> make_rom(size_t size = tavric::boot_rom_offset + tavric::boot_code_size) {
    std::vector<uint8_t> rom(size);
    for (size_t i = 0; i < size; ++i) {
        rom[i] = rom_pattern(i);
    }
    const uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
    std::copy(std::begin(magic), std::end(magic), rom.begin());
    const std::string name = internal_name;
    for (size_t i = 0; i < 20 && 0x20 + i < size; ++i) {
        rom[0x20 + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : ' ';
    }
    return rom;
}

inline tavric::GameEntry make_game_entry(const std::string& game_id, const std::vector<uint8_t>& rom,
                                         uint32_t entry_address, GameFunction* entrypoint) {
    tavric::GameEntry entry;
    entry.rom_hash = tavric::rom_digest(rom);
    entry.internal_name = internal_name;
    entry.display_name = "Test game " + game_id;
    entry.game_id = game_id;
    entry.mod_game_id = game_id + "_mods";
    entry.save_type = 0;
    entry.entrypoint_address = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(entry_address)));
    entry.entrypoint = entrypoint;
    return entry;
}

inline void store_rom(const std::filesystem::path& config, const std::string& game_id,
                      const std::vector<uint8_t>& rom) {
    write_file(config / (game_id + ".z64"), rom);
}

} // namespace runtime_test
