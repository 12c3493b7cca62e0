#pragma once
// Scalar models of the four filter commands, written per sample from their formulas, over a
// DMEM kept in console byte order and a copy of the test rdram.

#include <cstdint>
#include <unordered_map>

#include "audio_fixture.h"

namespace audio_test {

struct RefMachine {
    uint8_t d[0x1000] = {};
    // Game memory as the model sees it: the test rdram as it was, under the bytes written since,
    // keyed by host offset.
    const TestRdram* ram = nullptr;
    std::unordered_map<uint32_t, uint8_t> written;

    // Takes the current dmem; reads `rdram`, which must not change while the model runs.
    void capture(const TestRdram& rdram);
    uint8_t ram_byte(uint32_t host_offset) const;

    uint8_t b(uint32_t a) const { return d[a & 0xFFF]; }
    void set_b(uint32_t a, uint8_t v) { d[a & 0xFFF] = v; }
    uint16_t u16(uint32_t a) const { return static_cast<uint16_t>((b(a) << 8) | b(a + 1)); }
    int16_t s16(uint32_t a) const { return static_cast<int16_t>(u16(a)); }
    void set16(uint32_t a, int64_t v) {
        set_b(a, static_cast<uint8_t>(v >> 8));
        set_b(a + 1, static_cast<uint8_t>(v));
    }
    uint32_t u32(uint32_t a) const { return (uint32_t{u16(a)} << 16) | u16(a + 2); }
    void set32(uint32_t a, uint32_t v) {
        set16(a, v >> 16);
        set16(a + 2, v);
    }
    void copy(uint32_t to, uint32_t from, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            set_b(to + i, b(from + i));
        }
    }

    void dma_read(uint32_t dmem_addr, uint32_t rdram_addr, uint32_t length);
    void dma_write(uint32_t dmem_addr, uint32_t rdram_addr, uint32_t length);
    uint32_t resolve(uint32_t w) const { return u32(0x320 + 4 * (w >> 24)) + (w & 0xFFFFFF); }

    // What the command loop does before it dispatches a one-command list at `list_phys`.
    void fetch_single(uint32_t list_phys);

    void adpcm(uint32_t w0, uint32_t w1);
    void polef(uint32_t w0, uint32_t w1);
    void resample(uint32_t w0, uint32_t w1);
    void envmixer(uint32_t w0, uint32_t w1);
};

} // namespace audio_test
