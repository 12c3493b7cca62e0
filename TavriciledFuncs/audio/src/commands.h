#pragma once
// The command handlers of the audio microcode. Each takes the command's two words; DMEM
// addresses wrap at 4 KB and `rdram` is reached only through the DMA copies.
// Called on the SP Task Thread, from the command loop of aspMain.

#include <cstdint>

#include "tavric/audio/dmem.h"

namespace tavric::audio {

// DMEM map of the parameter area and scratch the commands share.
namespace dmem_map {
inline constexpr uint32_t constants = 0x000; // VC, eight signed halfwords
inline constexpr uint32_t vc_k4 = 0x008;
inline constexpr uint32_t vc_k5 = 0x00A;
inline constexpr uint32_t vc_k6 = 0x00C;
inline constexpr uint32_t handler_table = 0x010;
inline constexpr uint32_t nibble_masks = 0x030;
inline constexpr uint32_t nibble_factors = 0x038;
inline constexpr uint32_t lane_a = 0x050;
inline constexpr uint32_t lane_b = 0x040;
inline constexpr uint32_t resample_c0 = 0x060;
inline constexpr uint32_t resample_k2 = 0x064;
inline constexpr uint32_t resample_k4 = 0x068;
inline constexpr uint32_t resample_selectors = 0x070; // four vectors, 16 bytes apart
inline constexpr uint32_t ramp_weights = 0x0B0;
inline constexpr uint32_t filter_table = 0x0C0;
inline constexpr uint32_t segments = 0x320;
inline constexpr uint32_t in = 0x360;
inline constexpr uint32_t out = 0x362;
inline constexpr uint32_t count = 0x364;
inline constexpr uint32_t vol_left = 0x366;
inline constexpr uint32_t vol_right = 0x368;
inline constexpr uint32_t dry_right = 0x36A;
inline constexpr uint32_t wet_left = 0x36C;
inline constexpr uint32_t wet_right = 0x36E;
inline constexpr uint32_t env_params = 0x370; // 16 bytes: targets, rates, gains
inline constexpr uint32_t loop_address = 0x370;
inline constexpr uint32_t left_target = 0x370;
inline constexpr uint32_t left_rate = 0x372;
inline constexpr uint32_t right_target = 0x376;
inline constexpr uint32_t right_rate = 0x378;
inline constexpr uint32_t dry_gain = 0x37C;
inline constexpr uint32_t wet_gain = 0x37E;
inline constexpr uint32_t command_buffer = 0x380;
inline constexpr uint32_t command_buffer_size = 320;
inline constexpr uint32_t codebook = 0x4C0;
inline constexpr uint32_t buffer_base = 0x5C0;
inline constexpr uint32_t state = 0xF90;
inline constexpr uint32_t resample_addresses = 0xFB0;
inline constexpr uint32_t resample_table_addresses = 0xFC0;
inline constexpr uint32_t resample_state_address = 0xFD0;
inline constexpr uint32_t wet_sink = 0xFE0;
inline constexpr uint32_t task_data_ptr = 0xFF0;
inline constexpr uint32_t task_data_size = 0xFF4;
} // namespace dmem_map

// Command flags (w0 bits 23-16).
inline constexpr uint32_t flag_init = 0x01;
inline constexpr uint32_t flag_loop = 0x02; // also A_LEFT and the resampler's second flag
inline constexpr uint32_t flag_vol = 0x04;
inline constexpr uint32_t flag_aux = 0x08;

inline uint32_t command_flags(uint32_t w0) { return (w0 >> 16) & 0xFF; }
// A buffer offset of a command word made a DMEM address: + 0x5C0, wrapping at 16 bits.
inline uint32_t buffer_address(uint32_t offset) { return (offset + dmem_map::buffer_base) & 0xFFFF; }

// The segment table entry of w's top byte plus its low 24 bits. The top byte is used whole, so
// numbers above 15 read other DMEM words; the read still wraps inside DMEM.
inline uint32_t resolve_segment(uint32_t w) {
    return dmem_read_u32(dmem_map::segments + 4 * (w >> 24)) + (w & 0xFFFFFF);
}

// Buffer and parameter commands.
void clear_buffer(uint32_t w0, uint32_t w1);
void load_buffer(const uint8_t* rdram, uint32_t w1);
void save_buffer(uint8_t* rdram, uint32_t w1);
void load_adpcm_book(const uint8_t* rdram, uint32_t w0, uint32_t w1);
void move_dmem(uint32_t w0, uint32_t w1);
void interleave(uint32_t w0, uint32_t w1);
void mix(uint32_t w0, uint32_t w1);

// The parameter commands, inline in the command loop.
inline void set_segment(uint32_t w1) { dmem_write_u32(dmem_map::segments + 4 * (w1 >> 24), w1 & 0xFFFFFF); }

inline void set_buffers(uint32_t w0, uint32_t w1) {
    if ((command_flags(w0) & flag_aux) != 0) {
        dmem_write_u16(dmem_map::dry_right, static_cast<uint16_t>(buffer_address(w0 & 0xFFFF)));
        dmem_write_u16(dmem_map::wet_left, static_cast<uint16_t>(buffer_address(w1 >> 16)));
        dmem_write_u16(dmem_map::wet_right, static_cast<uint16_t>(buffer_address(w1 & 0xFFFF)));
        return;
    }
    dmem_write_u16(dmem_map::in, static_cast<uint16_t>(buffer_address(w0 & 0xFFFF)));
    dmem_write_u16(dmem_map::out, static_cast<uint16_t>(buffer_address(w1 >> 16)));
    dmem_write_u16(dmem_map::count, static_cast<uint16_t>(w1 & 0xFFFF));
}

inline void set_volume(uint32_t w0, uint32_t w1) {
    const uint32_t flags = command_flags(w0);
    const uint16_t value = static_cast<uint16_t>(w0 & 0xFFFF);
    if ((flags & flag_aux) != 0) {
        dmem_write_u16(dmem_map::dry_gain, value);
        dmem_write_u16(dmem_map::wet_gain, static_cast<uint16_t>(w1 & 0xFFFF));
    } else if ((flags & flag_vol) != 0) {
        dmem_write_u16((flags & flag_loop) != 0 ? dmem_map::vol_left : dmem_map::vol_right, value);
    } else if ((flags & flag_loop) != 0) {
        dmem_write_u16(dmem_map::left_target, value);
        dmem_write_u16(dmem_map::left_rate, static_cast<uint16_t>(w1 >> 16));
        dmem_write_u16(dmem_map::left_rate + 2, static_cast<uint16_t>(w1 & 0xFFFF));
    } else {
        dmem_write_u16(dmem_map::right_target, value);
        dmem_write_u32(dmem_map::right_rate, w1);
    }
}

inline void set_loop(uint32_t w1) { dmem_write_u32(dmem_map::loop_address, resolve_segment(w1)); }

// Filter commands. `load_state` false enters past the state load: the flags' A_INIT is ignored
// and the state is whatever DMEM already holds.
void adpcm(uint8_t* rdram, uint32_t w0, uint32_t w1, bool load_state);
void pole_filter(uint8_t* rdram, uint32_t w0, uint32_t w1, bool load_state);
void resample(uint8_t* rdram, uint32_t w0, uint32_t w1, bool load_state);
void envelope_mixer(uint8_t* rdram, uint32_t w0, uint32_t w1, bool load_state);

} // namespace tavric::audio
