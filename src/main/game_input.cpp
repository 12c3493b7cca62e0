/*
 * Builds a controller reading in layers: mapped N64 input, then mouse, then recorded playback,
 * then a filter on the Start button. Ports other than 0 get the first layer alone. Later layers
 * change the same buttons and stick values, so their order decides which one wins.
 */
#include "tavriciled/game_input.h"

namespace tavriciled {

GameInput::GameInput(InputSources sources, std::vector<InputPlaybackRecord> playback, platform::Clock& clock)
    : sources_(std::move(sources)), playback_(std::move(playback)), clock_(clock) {}

bool GameInput::get_input(int port, uint16_t& buttons, float& x, float& y) {
    bool given = sources_.get_n64_input ? sources_.get_n64_input(port, buttons, x, y) : false;
    if (port != 0) {
        return given;
    }

    const bool disabled = sources_.game_input_disabled && sources_.game_input_disabled();
    if (sources_.mouse_sensitivity && sources_.mouse_sensitivity() != 0 && !disabled) {
        float dx = 0;
        float dy = 0;
        if (sources_.mouse_deltas) {
            sources_.mouse_deltas(dx, dy);
        }
        if (sources_.accumulate_aim_delta) {
            sources_.accumulate_aim_delta(dx, dy);
        }
        if (sources_.left_mouse_button_down && sources_.left_mouse_button_down()) {
            buttons |= button_z;
            given = true;
        }
    }

    if (!playback_.empty()) {
        const auto now = clock_.now();
        if (!playback_started_) {
            playback_started_ = true;
            playback_start_ = now;
        }
        const double elapsed = std::chrono::duration<double>(now - playback_start_).count();
        const InputPlaybackRecord* current = nullptr;
        // The last listed record whose time has come wins, so records must be in time order. With
        // times 0, 1 and 2, the second is current at 1.5 seconds, and the third stays current
        // afterwards.
        for (const auto& record : playback_) {
            if (record.time <= elapsed) {
                current = &record;
            }
        }
        if (current != nullptr) {
            // A record with no buttons and a centred stick leaves the live input in place.
            if (current->buttons != 0 || current->stick_x != 0 || current->stick_y != 0) {
                buttons = static_cast<uint16_t>(current->buttons);
                x = current->stick_x;
                y = current->stick_y;
                given = true;
            }
            if ((current->aim_x != 0 || current->aim_y != 0) && sources_.accumulate_aim_delta) {
                sources_.accumulate_aim_delta(current->aim_x, current->aim_y);
            }
        }
    }

    // Start held at the first port 0 query is masked until one query finds it released, so that
    // press never reaches the game.
    if (!first_query_done_) {
        first_query_done_ = true;
        start_held_since_boot_ = (buttons & button_start) != 0;
    }
    if (start_held_since_boot_) {
        if (buttons & button_start) {
            buttons = static_cast<uint16_t>(buttons & ~button_start);
        } else {
            start_held_since_boot_ = false;
        }
    }
    return given;
}

} // namespace tavriciled
