#pragma once
// The live state of the physical inputs: one record per open SDL game controller, the list of
// controllers the game reads, the keyboard snapshot, the mouse and gyro movement, and what one
// binding currently gives for a player.
//
// Threads: the main thread adds and removes controllers and accumulates mouse and gyro
// movement; the game thread that reads the controllers polls and reads; the VI thread steps the
// rumble ramps (input.h); the UI thread looks controllers up.
//
// Locks: the controller lock guards the records' membership, their `controller` and
// `rumble_failed` members and the controller list; the motion lock guards the pending and
// latched mouse and gyro movement. The controller lock is always taken first. Neither is held
// while the input layer calls into the UI or the options (ui_services.h).
//
// Handles: add_controller takes over the caller's reference to the handle. A removed
// controller stays in the controller list until the next poll, which takes it out and then
// closes the handle; readers hold the controller lock, so none is using it at that moment.
//
// Players: in single-player mode every player reads every controller of the list. Otherwise a
// player reads the controller of its slot in the committed player assignment (input_state.h);
// a player without a committed controller reads nothing.

#include <SDL2/SDL_gamecontroller.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "tavricinput/input_types.h"
#include "tavricinput/motion.h"

namespace tavricinput {

// The record of one open controller.
struct ControllerState {
    // Null in a record created only by a lookup, which never enters the controller list.
    // Controller lock.
    SDL_GameController* controller = nullptr;
    // The last accelerometer reading in units of standard gravity. Main thread.
    std::array<float, 3> accel{};
    // SDL timestamp in milliseconds of the last gyro event, once there was one. Main thread.
    uint32_t last_sensor_time = 0;
    bool has_sensor_time = false;
    // The gyro's calibration and gravity tracking. Main thread.
    MotionState motion;
    // Gyro aim latched at the last poll, and summed since then. Motion lock.
    std::array<float, 2> latched_gyro{};
    std::array<float, 2> pending_gyro{};
    // SDL refused to rumble this controller: it is never asked again while the record exists.
    // Controller lock.
    bool rumble_failed = false;
};

// The keyboard as a poll sees it: a key-state array indexed by scancode (nonzero = down), its
// length, and the modifier bits.
struct KeyboardSnapshot {
    const uint8_t* keys = nullptr;
    int key_count = 0;
    uint16_t modifiers = 0;
};

// Where polls take the keyboard from; SDL's key-state array unless replaced. The array must
// stay valid and at the same address until the next poll or reset: readers on other threads
// may read it meanwhile, without a lock, as they read SDL's own array.
class KeyboardSource {
public:
    virtual ~KeyboardSource() = default;
    // Called on the polling thread.
    virtual KeyboardSnapshot snapshot() = 0;
};

// Null restores SDL's keyboard. Main thread at start-up (tests: while no other thread uses the
// input layer).
void set_keyboard_source(std::shared_ptr<KeyboardSource> source);

// --- Binding readers. Any thread; player numbers as described at the top. ---

// True when the button is held; buttons outside 0-20 read released.
bool get_controller_button(int player, int button);
// `axis_id` is the SDL axis + 1, negative for the negative direction. The deflection in that
// direction, 0 to 1 (the raw value / 32768, so -32768 reads exactly 1); over several
// controllers the largest. Ids beyond +-6 and 0 read 0.
float get_controller_axis(int player, int axis_id);
// The sum of what the bindings give, capped at 1: a held key or button gives 1, an axis its
// deflection; mouse and empty bindings give 0.
float get_analog_value(int player, std::span<const InputField> bindings);
// True when any binding is held; an axis counts from half deflection.
bool get_digital_state(int player, std::span<const InputField> bindings);
// Return held with either Alt key belongs to the program (full screen), never to a binding.
bool is_reserved_key(int scancode, uint16_t modifiers);
// Applies the joystick deadzone of the general options to each axis separately: 0 inside it,
// the rest stretched to the full range; a deadzone of 100 or more gives 0. Returns the deadzone
// used, 0 to 1.
float apply_joystick_deadzone(float x, float y, float& out_x, float& out_y);
// True while a binding scan runs or a player assignment is in progress (input_state.h).
bool is_capturing_input();

// --- Controller records. ---

// Main thread. The record of the handle's joystick instance id (created when absent) gets the
// handle; a handle the record held before is released at the next poll. Null is ignored.
void add_controller(SDL_GameController* controller);
// Main thread. Takes the record's handle out of every player slot, then erases the record; the
// handle is released at the next poll.
void remove_controller(int32_t instance_id);
// Any thread. The record's handle; null when there is no record or it has no handle.
SDL_GameController* get_controller_by_instance_id(int32_t instance_id);
// Main thread. The record, created when absent. The caller works on its main-thread members
// without a lock; the reference stays valid until the record is removed.
ControllerState& get_controller_motion(int32_t instance_id);
// Main thread. Adds to the mouse movement and to the record's gyro aim (the record is created
// when absent) that the next poll latches.
void add_mouse_delta(float dx, float dy);
void add_gyro_aim(int32_t instance_id, float x, float y);

} // namespace tavricinput
