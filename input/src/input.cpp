/*
 * Drains SDL's event queue, turning a quit or window-close event into a quit request, and keeps an
 * atomic single-player flag that starts true and decides who counts as assigned.
 */
#include "tavricinput/input.h"

#include <SDL2/SDL.h>

#include <atomic>

#include "tavric/game_start.h"

namespace tavricinput {

namespace {

// Set by the game module at start-up, read by every reader.
std::atomic<bool>& single_player() {
    static std::atomic<bool> flag{true};
    return flag;
}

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

bool is_single_player_mode() {
    return single_player().load(std::memory_order_relaxed);
}

void set_single_player_mode(bool value) {
    single_player().store(value, std::memory_order_relaxed);
}

// Single-player mode assigns player 0 alone; otherwise the count is 0 and the answer is false for
// everyone.
bool is_player_assigned(int player, bool) {
    const int assigned = is_single_player_mode() ? 1 : 0;
    return player >= 0 && player < assigned && player < 128;
}

} // namespace tavricinput
