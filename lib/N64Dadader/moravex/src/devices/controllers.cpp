// The host side of controller reads, and the console stick's octagonal gate.
#include <algorithm>
#include <cmath>

#include "internal.h"
#include "moravex/audio_input.h"
#include "moravex/messages.h"
#include "os_state.h"
#include "tavric/rdram.h"

namespace moravex {

namespace rd = tavric::rdram;

void set_input_callbacks(const InputHooks& hooks) { os().controllers.hooks = hooks; }

// Fills one status record per port and sets that port's bit for each device found: devices in
// ports 0 and 2 give a pattern of 5. Without a device-info hook, every port reports no response.
int32_t osContInit_core(uint8_t* rdram, uint32_t, uint8_t* bit_pattern, uint32_t status_array) {
    ControllersState& controllers = os().controllers;
    const InputHooks& input_hooks = controllers.hooks;
    // Counts empty ports too, so later reads visit them as well. While the count is still 0, a
    // read touches no pad.
    controllers.count = controller_ports;
    *bit_pattern = 0;
    for (int port = 0; port < controller_ports; ++port) {
        const uint32_t status = status_array + static_cast<uint32_t>(port) * os_cont_status::size;
        const ConnectedDeviceInfo info = input_hooks.get_connected_device_info != nullptr
                                             ? input_hooks.get_connected_device_info(port)
                                             : ConnectedDeviceInfo{};
        if (input_hooks.get_connected_device_info == nullptr || info.kind == 0) {
            // Only the error byte is written here; type and status keep whatever game memory held.
            rd::write_u8(rdram, status + os_cont_status::errno_, cont_no_response);
            continue;
        }
        rd::write_u16(rdram, status + os_cont_status::type, info.kind == 1 ? 5 : 0);
        rd::write_u8(rdram, status + os_cont_status::status, info.accessory != 0 ? 1 : 0);
        rd::write_u8(rdram, status + os_cont_status::errno_, 0);
        *bit_pattern |= static_cast<uint8_t>(1u << port);
    }
    return 0;
}

int32_t controller_start_read(uint8_t*, uint32_t) {
    if (const InputHooks& input_hooks = os().controllers.hooks; input_hooks.poll_input != nullptr) {
        input_hooks.poll_input();
    }
    // Posted after the poll, because a game thread woken by this message may read the pads at
    // once.
    send_si_message();
    return 0;
}

void controller_get_read_data(ControllerPad pads[controller_ports]) {
    const ControllersState& controllers = os().controllers;
    const InputHooks& input_hooks = controllers.hooks;
    for (int port = 0; port < controllers.count; ++port) {
        uint16_t buttons = 0;
        float x = 0.0f, y = 0.0f;
        if (input_hooks.get_input != nullptr && input_hooks.get_input(port, &buttons, &x, &y)) {
            const StickPosition stick = octagonal_stick_gate(x, y);
            pads[port] = {buttons, stick.x, stick.y, 0};
        } else {
            // Buttons and stick keep the caller's old values when the read fails.
            pads[port].errno_ = cont_no_response;
        }
    }
}

StickPosition octagonal_stick_gate(float x, float y) {
    constexpr float two_pi = 6.2831855f;
    constexpr float half_pi = 1.5707964f;
    constexpr float quarter_pi = 0.7853982f;
    constexpr float pi = 3.1415927f;
    constexpr float gate_angle = 1.3941457f;
    constexpr float gate_radius = 80.7239f;

    const float magnitude = std::min(1.0f, std::sqrt(x * x + y * y));
    const float theta = std::atan2(y, x);
    // Adding a full turn keeps fmod's operand positive; the next line then folds the angle into an
    // eighth of a turn, because the gate's shape repeats and mirrors there.
    const float d = std::fmod(theta + two_pi, half_pi);
    const float e = d > quarter_pi ? half_pi - d : d;
    // Law of sines for the distance to the gate's edge: about 82 along an axis (e = 0) and 98.4 on
    // a diagonal, where each component truncates to 69. The sine stays above 0.8, so r never
    // divides by zero.
    const float g = std::sin(pi - e - gate_angle);
    const float r = gate_radius / g * magnitude;
    return {static_cast<int8_t>(static_cast<int32_t>(std::cos(theta) * r)),
            static_cast<int8_t>(static_cast<int32_t>(std::sin(theta) * r))};
}

} // namespace moravex
