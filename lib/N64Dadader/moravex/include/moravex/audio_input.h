#pragma once
// The host side of the audio interface and of controller reads. Called on game threads, one at
// a time; the hooks are stored before any game thread exists.

#include <cstdint>

#include "moravex/hooks.h"

namespace moravex {

// --- Audio ---
void set_audio_callbacks(const AudioHooks& hooks);
void audio_init_frequency();
void audio_set_frequency(uint32_t rate);
// Plays a buffer inside the game's 8 MiB; one warning per run for a buffer outside.
void audio_queue_buffer(uint8_t* rdram, uint32_t buffer, uint32_t size);
uint32_t audio_get_length();

// --- Controllers ---
// OSContStatus: 4 bytes per port; OSContPad: 6 bytes per port.
namespace os_cont_status {
inline constexpr uint32_t type = 0, status = 2, errno_ = 3, size = 4;
}
namespace os_cont_pad {
inline constexpr uint32_t button = 0, stick_x = 2, stick_y = 3, errno_ = 4, size = 6;
}
inline constexpr int controller_ports = 4;
inline constexpr uint8_t cont_no_response = 8;

struct ControllerPad {
    uint16_t button = 0;
    int8_t stick_x = 0;
    int8_t stick_y = 0;
    uint8_t errno_ = 0;
};

void set_input_callbacks(const InputHooks& hooks);
// Writes the status records at `status_array` and returns the bit pattern of present ports.
int32_t osContInit_core(uint8_t* rdram, uint32_t mq, uint8_t* bit_pattern, uint32_t status_array);
int32_t controller_start_read(uint8_t* rdram, uint32_t mq);
void controller_get_read_data(ControllerPad pads[controller_ports]);

struct StickPosition {
    int8_t x;
    int8_t y;
};
// Maps the host's round stick range (1.0 full deflection) onto the console's octagonal gate.
StickPosition octagonal_stick_gate(float x, float y);

} // namespace moravex
