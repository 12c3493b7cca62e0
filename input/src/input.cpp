#include "tavricinput/input.h"

#include <SDL2/SDL.h>

#include <array>
#include <atomic>

#include "tavric/game_start.h"

namespace tavricinput {

namespace {
std::atomic<bool> single_player{true};
std::array<std::atomic<bool>, 4> rumble_requested{};
} // namespace

void handle_events() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        const bool close = event.type == SDL_QUIT ||
                           (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE);
        if (close) {
            tavric::request_quit();
        }
    }
}

void poll_input() {}

bool get_n64_input(int, uint16_t& buttons, float& x, float& y) {
    buttons = 0;
    x = 0;
    y = 0;
    return false;
}

void set_rumble(int port, bool on) {
    if (port >= 0 && port < static_cast<int>(rumble_requested.size())) {
        rumble_requested[static_cast<size_t>(port)].store(on, std::memory_order_relaxed);
    }
}

void update_rumble() {}

bool game_input_disabled() {
    return false;
}

void get_mouse_deltas(float& dx, float& dy) {
    dx = 0;
    dy = 0;
}

bool is_single_player_mode() {
    return single_player.load(std::memory_order_relaxed);
}

void set_single_player_mode(bool value) {
    single_player.store(value, std::memory_order_relaxed);
}

bool is_player_assigned(int player, bool) {
    const int assigned = is_single_player_mode() ? 1 : 0;
    return player >= 0 && player < assigned && player < 128;
}

} // namespace tavricinput
