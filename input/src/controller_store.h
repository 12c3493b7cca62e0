#pragma once
// The controller state shared by the readers, the controller records, the poll and the rumble
// ramps (see controller_state.h for the locks and threads).

#include <SDL2/SDL_gamecontroller.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "tavricinput/controller_state.h"

namespace tavricinput {

inline constexpr size_t rumble_port_count = 128;

class ControllerStore {
public:
    ControllerStore();
    // Closes the controller references the records and the release list hold.
    ~ControllerStore();
    ControllerStore(const ControllerStore&) = delete;
    ControllerStore& operator=(const ControllerStore&) = delete;

    // Taken before `motion_mutex` whenever both are held.
    std::mutex controller_mutex;
    std::mutex motion_mutex;

    // Guarded by `controller_mutex`. A node map, so a record's address survives other
    // records' arrival.
    std::unordered_map<int32_t, ControllerState> records;
    std::vector<SDL_GameController*> list;       // rebuilt at every poll
    std::vector<SDL_GameController*> to_release; // references the next poll closes

    // Guarded by `motion_mutex`.
    std::array<float, 2> pending_mouse{};
    std::array<float, 2> latched_mouse{};

    // Written by the poll, read by readers on any thread. The key array itself is SDL's (or the
    // test source's) and read without a lock; `keys` is stored last with release order, so a
    // reader that sees it sees the count too.
    std::atomic<const uint8_t*> keys{nullptr};
    std::atomic<int> key_count{0};
    std::atomic<uint16_t> modifiers{0};
    // SDL's keyboard unless replaced at start-up; read by the poll.
    std::shared_ptr<KeyboardSource> keyboard_source;

    // Request flags from any thread; the levels belong to the VI thread.
    std::array<std::atomic<uint8_t>, rumble_port_count> rumble_requested{};
    std::array<float, rumble_port_count> rumble_level{};

    // Caller holds `controller_mutex`. The record of `instance_id`, created when absent.
    ControllerState& record(int32_t instance_id) { return records[instance_id]; }

    // Caller holds `controller_mutex`. Calls `visit` with every controller that `player` reads.
    template <class Visit>
    void for_each_controller(int player, Visit&& visit) {
        if (single_player()) {
            for (SDL_GameController* controller : list) {
                visit(controller);
            }
        } else if (SDL_GameController* controller = committed_controller(player)) {
            visit(controller);
        }
    }

private:
    static bool single_player();
    // The controller of the player's slot in the committed player assignment; null when the
    // slot has none. Caller holds `controller_mutex`.
    static SDL_GameController* committed_controller(int player);
};

// The store of the input context in use.
ControllerStore& controller_store();

// The joystick instance id of an open controller; -1 for null.
int32_t instance_id_of(SDL_GameController* controller);

} // namespace tavricinput
