// The rumble ramps: one level per port, raised while the port's request is on and decaying
// after it, stepped once per video interval. Every step renews the motor command, so the long
// duration given to SDL only bridges the gap to the next interval.

#include <SDL2/SDL_joystick.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "controller_store.h"
#include "tavricinput/input.h"
#include "tavricinput/ui_services.h"

namespace tavricinput {

namespace {

constexpr float ramp_up = 0.17f;
constexpr float decay_factor = 0.92f;
constexpr float decay_step = 0.01f;
constexpr uint32_t command_duration_ms = 1'000'000;

// The number of ports with a player: one in single-player mode, otherwise the committed player
// count.
size_t active_ports() { return is_single_player_mode() ? 1 : committed_player_count(); }

} // namespace

void set_rumble(int port, bool on) {
    if (port >= 0 && static_cast<size_t>(port) < rumble_port_count) {
        controller_store().rumble_requested[static_cast<size_t>(port)].store(on ? 1 : 0, std::memory_order_relaxed);
    }
}

void update_rumble() {
    // The options are read before the controller lock is taken.
    const UiServices& services = ui_services();
    if (!services.has_rumble_strength || !services.has_rumble_strength()) {
        return;
    }
    const double strength = services.get_rumble_strength ? services.get_rumble_strength() : 0.0;
    const double full = strength * 65535.0 / 100.0;
    const size_t ports = std::min(active_ports(), rumble_port_count);

    ControllerStore& s = controller_store();
    for (size_t port = 0; port < ports; ++port) {
        float& level = s.rumble_level[port];
        if (s.rumble_requested[port].load(std::memory_order_relaxed) == 1) {
            level = std::min(level + ramp_up, 1.0f);
        } else {
            level = std::max(level * decay_factor - decay_step, 0.0f);
        }
        const float smooth = (3.0f - 2.0f * level) * level * level;
        // A strength outside 0-100 (a hand-edited options file) still gives a motor value.
        const auto amplitude = static_cast<Uint16>(std::clamp(full * smooth, 0.0, 65535.0));

        std::lock_guard lock(s.controller_mutex);
        s.for_each_controller(static_cast<int>(port), [&](SDL_GameController* controller) {
            ControllerState& record = s.record(instance_id_of(controller));
            if (record.rumble_failed) {
                return;
            }
            if (SDL_JoystickRumble(SDL_GameControllerGetJoystick(controller), 0, amplitude, command_duration_ms) != 0) {
                record.rumble_failed = true;
            }
        });
    }
}

} // namespace tavricinput
