#pragma once
// The fixture game's ROM image: 9 MiB in the console's byte order with this game's header name,
// the scene's asset block at its fixed offset (scene/scene.h), the MIPS code of the state update
// at its place in the main code section, the rest a byte pattern. The image holds the whole main
// code section (keyed at ROM 0x800000, as the game's own), so that mods can hook the fixture's
// functions: a hooked function is translated again from the ROM. Its digest is the one the
// fixture translation reports (translated_rom_digest); the tests check that before they store it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "scene.h"

namespace fixture {

inline constexpr uint32_t kRomSize = 0x900000;
inline constexpr uint32_t kMainCodeRom = 0x800000; // game/tables.cpp: section 1
inline constexpr uint32_t kMainCodeAddress = 0x80001300;
inline constexpr uint32_t kMainCodeSize = 0xF7D20;

// func_80002800, the state update of game/frames.cpp, as the MIPS code it stands for (44 words:
// its ROM size in the function table, the last four nops after the return).
inline constexpr uint32_t kStateUpdateAddress = 0x80002800;
inline constexpr std::array<uint32_t, 44> kStateUpdateCode = {
    0x3C088011u, // lui   t0, 0x8011          the state record
    0x8D090000u, // lw    t1, 0x00(t0)        frame + 1
    0x25290001u, // addiu t1, t1, 1
    0xAD090000u, // sw    t1, 0x00(t0)
    0x3C0A8010u, // lui   t2, 0x8010          controller 1's pad
    0x354A1720u, // ori   t2, t2, 0x1720
    0x954B0000u, // lhu   t3, 0(t2)           buttons, stick x, stick y
    0x814C0002u, // lb    t4, 2(t2)
    0x814D0003u, // lb    t5, 3(t2)
    0xAD0B0014u, // sw    t3, 0x14(t0)
    0xAD0C001Cu, // sw    t4, 0x1C(t0)
    0xAD0D0020u, // sw    t5, 0x20(t0)
    0x8D0E0018u, // lw    t6, 0x18(t0)        t6 = buttons pressed since the last frame
    0x01C07027u, // nor   t6, t6, zero
    0x01CB7024u, // and   t6, t6, t3
    0xAD0B0018u, // sw    t3, 0x18(t0)
    0x8D0F0010u, // lw    t7, 0x10(t0)        paused?
    0x15E00004u, // bnez  t7, turn
    0x00000000u, // nop
    0x8D090004u, // lw    t1, 0x04(t0)        angle + 1
    0x25290001u, // addiu t1, t1, 1
    0xAD090004u, // sw    t1, 0x04(t0)
    0x8D090008u, // turn: lw t1, 0x08(t0)     yaw += stick x >> 4
    0x000CC103u, // sra   t8, t4, 4
    0x01384821u, // addu  t1, t1, t8
    0xAD090008u, // sw    t1, 0x08(t0)
    0x31C18000u, // andi  at, t6, 0x8000      A: the next colour set
    0x10200005u, // beqz  at, start
    0x00000000u, // nop
    0x8D09000Cu, // lw    t1, 0x0C(t0)
    0x25290001u, // addiu t1, t1, 1
    0x31290003u, // andi  t1, t1, 3
    0xAD09000Cu, // sw    t1, 0x0C(t0)
    0x31C11000u, // start: andi at, t6, 0x1000  Start: pause or go on
    0x10200003u, // beqz  at, out
    0x00000000u, // nop
    0x39EF0001u, // xori  t7, t7, 1
    0xAD0F0010u, // sw    t7, 0x10(t0)
    0x03E00008u, // out: jr ra
    0x00000000u, // nop
    0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u,
};

inline std::vector<uint8_t> make_rom() {
    std::vector<uint8_t> rom(kRomSize);
    for (size_t i = 0; i < rom.size(); ++i) {
        rom[i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
    }
    const uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
    std::memcpy(rom.data(), magic, sizeof(magic));
    std::memcpy(rom.data() + 0x20, "KARVO_MELDRANE_TOSKI", 20);
    const std::vector<uint8_t> assets = scene::asset_block();
    std::copy(assets.begin(), assets.end(), rom.begin() + scene::kAssetsRom);
    uint8_t* code = rom.data() + kMainCodeRom + (kStateUpdateAddress - kMainCodeAddress);
    for (uint32_t word : kStateUpdateCode) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            *code++ = static_cast<uint8_t>(word >> shift);
        }
    }
    return rom;
}

} // namespace fixture
