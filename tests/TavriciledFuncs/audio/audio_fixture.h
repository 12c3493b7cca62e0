#pragma once
// A synthetic audio task: a data image with the microcode's known handler targets and plausible
// constants, a test `rdram`, and helpers that load DMEM as the task runner does.

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tavric/audio/asp_main.h"
#include "tavric/rdram.h"

namespace audio_test {

enum Command : uint8_t {
    A_SPNOOP,
    A_ADPCM,
    A_CLEARBUFF,
    A_ENVMIXER,
    A_LOADBUFF,
    A_RESAMPLE,
    A_SAVEBUFF,
    A_SEGMENT,
    A_SETBUFF,
    A_SETVOL,
    A_DMEMMOVE,
    A_LOADADPCM,
    A_MIXER,
    A_INTERLEAVE,
    A_POLEF,
    A_SETLOOP,
};
inline constexpr uint8_t A_INIT = 0x01, A_LOOP = 0x02, A_LEFT = 0x02, A_VOL = 0x04, A_AUX = 0x08;

inline constexpr uint16_t handler_targets[16] = {
    0x1118, 0x1470, 0x11DC, 0x1B38, 0x1214, 0x187C, 0x1254, 0x12D0,
    0x12EC, 0x1328, 0x140C, 0x1294, 0x1E24, 0x138C, 0x170C, 0x144C,
};

// DMEM 0x000-0xF7F in console byte order.
struct DataImage {
    std::array<uint8_t, 0xF80> bytes{};

    void u16(uint32_t a, uint16_t v) {
        bytes[a] = static_cast<uint8_t>(v >> 8);
        bytes[a + 1] = static_cast<uint8_t>(v);
    }
    void u32(uint32_t a, uint32_t v) {
        u16(a, static_cast<uint16_t>(v >> 16));
        u16(a + 2, static_cast<uint16_t>(v));
    }
    void vec(uint32_t a, const int16_t (&e)[8]) {
        for (int i = 0; i < 8; ++i) {
            u16(a + 2 * i, static_cast<uint16_t>(e[i]));
        }
    }

    // Handler table with the known targets, and constants in the roles the commands give them.
    static DataImage standard() {
        DataImage d;
        d.vec(0x000, {0, 0, 0, 0, 0x0020, 0x0800, 0x7FFF, 0}); // K4 = 1/2048, K5 = 2048, K6 ~ 1.0
        for (int c = 0; c < 16; ++c) {
            d.u16(0x010 + 2 * c, handler_targets[c]);
        }
        d.vec(0x030, {static_cast<int16_t>(0xF000), 0x0F00, 0x00F0, 0x000F, 1, 16, 256, 4096});
        d.vec(0x040, {2, 3, 4, 5, 6, 7, 8, 9});
        d.vec(0x050, {1, 1, 1, 1, 1, 1, 1, 1});
        d.vec(0x060, {0, 0, 2, 0, 8, 0, 0, 0}); // C0 = 0, K2 = 2 bytes per sample, K4 = 8 bytes per entry
        for (int k = 0; k < 4; ++k) {
            int16_t sel[8] = {};
            sel[k] = 1;
            sel[k + 4] = 1;
            d.vec(0x070 + 16 * k, sel);
        }
        d.vec(0x0B0, {0x2000, 0x4000, 0x6000, static_cast<int16_t>(0x8000), static_cast<int16_t>(0xA000),
                      static_cast<int16_t>(0xC000), static_cast<int16_t>(0xE000), static_cast<int16_t>(0xFFFF)});
        for (int e = 0; e < 64; ++e) {
            // A smooth interpolation kernel: weights sum to about 1.0 in VMULF terms.
            const int x = e * 512;
            d.u16(0x0C0 + 8 * e, static_cast<uint16_t>(0x0800 - x / 16));
            d.u16(0x0C0 + 8 * e + 2, static_cast<uint16_t>(0x7000 - x / 4));
            d.u16(0x0C0 + 8 * e + 4, static_cast<uint16_t>(0x0800 + x / 4));
            d.u16(0x0C0 + 8 * e + 6, static_cast<uint16_t>(x / 16));
        }
        return d;
    }
};

inline uint32_t command_word(uint8_t cmd, uint8_t flags, uint16_t param) {
    return (uint32_t{cmd} << 24) | (uint32_t{flags} << 16) | param;
}

// DMEM in console order, and back.
inline uint8_t dmem_byte(uint32_t a) { return dmem[(a & 0xFFF) ^ 3u]; }
inline void set_dmem_byte(uint32_t a, uint8_t v) { dmem[(a & 0xFFF) ^ 3u] = v; }
inline uint16_t dmem_half(uint32_t a) { return static_cast<uint16_t>((dmem_byte(a) << 8) | dmem_byte(a + 1)); }
inline void set_dmem_half(uint32_t a, uint16_t v) {
    set_dmem_byte(a, static_cast<uint8_t>(v >> 8));
    set_dmem_byte(a + 1, static_cast<uint8_t>(v));
}
inline uint32_t dmem_word(uint32_t a) { return (uint32_t{dmem_half(a)} << 16) | dmem_half(a + 2); }
inline void set_dmem_word(uint32_t a, uint32_t v) {
    set_dmem_half(a, static_cast<uint16_t>(v >> 16));
    set_dmem_half(a + 2, static_cast<uint16_t>(v));
}

// Game memory for a task: physical offsets from 0, under the `rdram` rules.
struct TestRdram {
    std::vector<uint8_t> mem;

    explicit TestRdram(size_t size) : mem(size) {}
    uint8_t* data() { return mem.data(); }

    uint8_t byte(uint32_t phys) const { return mem[phys ^ 3u]; }
    void set_byte(uint32_t phys, uint8_t v) { mem[phys ^ 3u] = v; }
    uint16_t half(uint32_t phys) const { return static_cast<uint16_t>((byte(phys) << 8) | byte(phys + 1)); }
    void set_half(uint32_t phys, uint16_t v) {
        set_byte(phys, static_cast<uint8_t>(v >> 8));
        set_byte(phys + 1, static_cast<uint8_t>(v));
    }
    void set_word(uint32_t phys, uint32_t v) {
        tavric::rdram::write_u32(mem.data(), tavric::rdram::base_address + phys, v);
    }

    // Writes commands (pairs of words) from `phys` on; returns the list's size in bytes.
    uint32_t put_list(uint32_t phys, const std::vector<std::pair<uint32_t, uint32_t>>& cmds) {
        for (size_t i = 0; i < cmds.size(); ++i) {
            set_word(phys + static_cast<uint32_t>(8 * i), cmds[i].first);
            set_word(phys + static_cast<uint32_t>(8 * i + 4), cmds[i].second);
        }
        return static_cast<uint32_t>(8 * cmds.size());
    }
};

// What the task runner does before the call: the data image to DMEM 0 and the task record's
// command-list address and size to 0xFF0 / 0xFF4. DMEM 0xF80-0xFBF keeps its contents.
inline void load_task(const DataImage& image, uint32_t list_phys, int32_t list_size) {
    for (uint32_t a = 0; a < image.bytes.size(); ++a) {
        set_dmem_byte(a, image.bytes[a]);
    }
    for (uint32_t a = 0xFC0; a < 0x1000; a += 4) {
        set_dmem_word(a, 0);
    }
    set_dmem_word(0xFC0, 2); // type: audio
    set_dmem_word(0xFF0, 0x80000000u | list_phys);
    set_dmem_word(0xFF4, static_cast<uint32_t>(list_size));
}

} // namespace audio_test
