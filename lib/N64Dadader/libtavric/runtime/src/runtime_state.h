#pragma once
// The runtime's own state: the start of a game (the exit flag, the start state, the selected game
// and mode under `game_start_mutex`) and the semaphore the Gfx Thread waits on at shutdown. One
// RuntimeContext holds it, reached through runtime_context(); see tavric/runtime_context.h.

#include <concurrentqueue.h>
#include <lightweightsemaphore.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "tavric/game_start.h"

namespace tavric {

// Guarded by game_start_mutex.
struct GameSelection {
    std::optional<std::string> game_id;
    std::string game_mode;
    // The "Game Start Thread" has taken the start: the game is booting or running, and its id
    // stays for the rest of the run.
    bool taken = false;
    // start_game calls so far: a failed boot tells by it whether a newer start is pending.
    uint64_t start_count = 0;
};

struct GameStartState {
    // Sequentially consistent, both: request_quit sets the flag before it tries 0 -> 2, and a
    // failed boot stores 0 before it reads the flag, so one of the two always moves the state to 2.
    std::atomic<bool> exit_flag{false};
    std::atomic<int32_t> start_state{game_start_idle};
    std::mutex mutex; // game_start_mutex
    GameSelection selection;
};

struct RuntimeContext {
    GameStartState game_start;
    moodycamel::LightweightSemaphore gfx_exit;
};

// The context in use.
RuntimeContext& runtime_context();

} // namespace tavric
