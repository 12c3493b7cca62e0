#pragma once
// The fixture game's ROM image: 2 MiB in the console's byte order with this game's header name,
// the scene's asset block at its fixed offset (scene/scene.h), the rest a byte pattern. Its digest
// is the one the fixture translation reports (translated_rom_digest); the tests check that before
// they store it.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "scene.h"

namespace fixture {

inline std::vector<uint8_t> make_rom() {
    std::vector<uint8_t> rom(0x200000);
    for (size_t i = 0; i < rom.size(); ++i) {
        rom[i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
    }
    const uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
    std::memcpy(rom.data(), magic, sizeof(magic));
    std::memcpy(rom.data() + 0x20, "KARVO_MELDRANE_TOSKI", 20);
    const std::vector<uint8_t> assets = scene::asset_block();
    std::copy(assets.begin(), assets.end(), rom.begin() + scene::kAssetsRom);
    return rom;
}

} // namespace fixture
