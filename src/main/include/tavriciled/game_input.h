#pragma once
// The answer to the runtime's controller query for each port: the input layer's state, plus
// mouse aim and the input playback script on port 0, and the START latch (a START held when the
// game first reads the controller reaches the game only after it has been released once).
//
// Called on the game thread that reads the controllers; the playback list is read-only after
// start-up.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/clock.h"
#include "tavriciled/command_line.h"

namespace tavriciled {

inline constexpr uint16_t button_start = 0x1000;
inline constexpr uint16_t button_z = 0x2000;

// What the input layer and the options answer; the program wires these to the input layer.
struct InputSources {
    std::function<bool(int port, uint16_t& buttons, float& x, float& y)> get_n64_input;
    std::function<double()> mouse_sensitivity; // 0 turns mouse aim off
    std::function<bool()> game_input_disabled;
    std::function<void(float& dx, float& dy)> mouse_deltas;
    std::function<bool()> left_mouse_button_down;
    std::function<void(float dx, float dy)> accumulate_aim_delta;
};

class GameInput {
public:
    GameInput(InputSources sources, std::vector<InputPlaybackRecord> playback,
              platform::Clock& clock = platform::steady_clock());

    bool get_input(int port, uint16_t& buttons, float& x, float& y);

private:
    InputSources sources_;
    std::vector<InputPlaybackRecord> playback_;
    platform::Clock& clock_;
    bool playback_started_ = false;
    platform::Clock::time_point playback_start_{};
    bool first_query_done_ = false;
    bool start_held_since_boot_ = false;
};

} // namespace tavriciled
