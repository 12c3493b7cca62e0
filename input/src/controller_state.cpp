/*
 * Gathers keyboard, controller, mouse and gyro input and answers what each player's bindings read.
 * Controllers are recorded and removed and motion is added up as events arrive; poll_input then
 * publishes the keyboard, rebuilds the controller list, closes released handles and turns the
 * motion totals into latched values. Readers resolve a binding through key_held,
 * get_controller_button or get_controller_axis. Records, list and release queue are guarded by the
 * controller lock, motion totals by the motion lock, which comes second when both are held. In
 * single-player mode a newly added controller is read only after the next poll has put it in the
 * list.
 */
#include "tavricinput/controller_state.h"

#include <SDL2/SDL_keyboard.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "controller_store.h"
#include "input_context.h"
#include "input_state_internal.h"
#include "tavricinput/input.h"
#include "tavricinput/ui_services.h"

namespace tavricinput {

namespace {

constexpr int max_button = 20;
// Axis ids are the SDL axis plus one with a sign for direction, so 6 is SDL axis 5 and 0 stays
// free to mean no axis.
constexpr int max_axis_id = 6;
constexpr int return_scancode = 40;
constexpr uint16_t alt_modifier_bits = 0x0300; // left and right Alt

class SdlKeyboard final : public KeyboardSource {
public:
    KeyboardSnapshot snapshot() override {
        int count = 0;
        // SDL owns this array and keeps it valid for the whole run, so the pointer can be
        // published to other threads without copying the keys.
        const uint8_t* keys = SDL_GetKeyboardState(&count);
        return {keys, count, static_cast<uint16_t>(SDL_GetModState())};
    }
};

// One controller's deflection in the direction of `axis_id` (already checked), 0 to 1.
float axis_reading(SDL_GameController* controller, int axis_id) {
    // Undoes the offset of one: id 1 and id -1 both read axis 0. With id -2, a raw reading of
    // -16384 on axis 1 becomes -0.5, is negated and returns 0.5; the same reading with id 2 clamps
    // to 0.
    const auto axis = static_cast<SDL_GameControllerAxis>(std::abs(axis_id) - 1);
    float value = static_cast<float>(SDL_GameControllerGetAxis(controller, axis)) * (1.0f / 32768.0f);
    if (axis_id < 0) {
        value = -value;
    }
    return std::clamp(value, 0.0f, 1.0f);
}

bool key_held(int scancode) {
    const ControllerStore& s = controller_store();
    // Null before the first poll and whenever the last snapshot had no key array; every key then
    // reads as released.
    const uint8_t* keys = s.keys.load(std::memory_order_acquire);
    if (keys == nullptr || scancode < 0 || scancode >= s.key_count.load(std::memory_order_relaxed)) {
        return false;
    }
    return !is_reserved_key(scancode, s.modifiers.load(std::memory_order_relaxed)) && keys[scancode] != 0;
}

// A key or button counts as full deflection, an axis as its own value. Keyboard bindings ignore
// the player. A type outside the enumeration, possible because the field is a plain integer, falls
// through to 0.
float binding_value(int player, InputField binding) {
    switch (static_cast<InputType>(binding.input_type)) {
    case InputType::Keyboard: return key_held(binding.input_id) ? 1.0f : 0.0f;
    case InputType::ControllerDigital: return get_controller_button(player, binding.input_id) ? 1.0f : 0.0f;
    case InputType::ControllerAnalog: return get_controller_axis(player, binding.input_id);
    case InputType::None:
    case InputType::Mouse: break;
    }
    return 0.0f;
}

bool binding_held(int player, InputField binding) {
    switch (static_cast<InputType>(binding.input_type)) {
    case InputType::Keyboard: return key_held(binding.input_id);
    case InputType::ControllerDigital: return get_controller_button(player, binding.input_id);
    // An axis counts as held from half deflection: a raw 16384 gives exactly 0.5 and is held,
    // 16383 is not.
    case InputType::ControllerAnalog: return get_controller_axis(player, binding.input_id) >= 0.5f;
    case InputType::None:
    case InputType::Mouse: break;
    }
    return false;
}

// Rescales what lies beyond the deadzone so that output starts at 0 at its edge and still reaches
// 1. With a deadzone of 0.2, 0.6 becomes 0.4 / 0.8 = 0.5, -0.6 becomes -0.5, and 0.1 becomes 0.
// The first test also keeps a deadzone of 1 from dividing by zero.
float apply_deadzone(float value, float deadzone) {
    if (deadzone >= 1.0f || deadzone > std::abs(value)) {
        return 0.0f;
    }
    return value > 0.0f ? (value - deadzone) / (1.0f - deadzone) : (value + deadzone) / (1.0f - deadzone);
}

} // namespace

ControllerStore::ControllerStore() : keyboard_source(std::make_shared<SdlKeyboard>()) {}

// The list is not walked here: it only repeats handles taken from the records, and closing them
// again would release a reference twice.
ControllerStore::~ControllerStore() {
    for (auto& [id, record] : records) {
        if (record.controller != nullptr) {
            SDL_GameControllerClose(record.controller);
        }
    }
    for (SDL_GameController* controller : to_release) {
        SDL_GameControllerClose(controller);
    }
}

ControllerStore& controller_store() { return input_context().controllers; }

bool ControllerStore::single_player() { return is_single_player_mode(); }

SDL_GameController* ControllerStore::committed_controller(int player) {
    // The namespace qualifier is needed: without it the name finds this member function, which
    // would call itself forever.
    return tavricinput::committed_controller(player);
}

int32_t instance_id_of(SDL_GameController* controller) {
    SDL_Joystick* joystick = controller == nullptr ? nullptr : SDL_GameControllerGetJoystick(controller);
    return joystick == nullptr ? -1 : SDL_JoystickInstanceID(joystick);
}

void set_keyboard_source(std::shared_ptr<KeyboardSource> source) {
    // A null source puts SDL's keyboard back, so poll_input can use the pointer without a check.
    controller_store().keyboard_source = source ? std::move(source) : std::make_shared<SdlKeyboard>();
}

void poll_input() {
    ControllerStore& s = controller_store();
    // Asked before any lock is taken. Keys typed into a developer window over the game stay there.
    const UiServices& services = ui_services();
    const bool keyboard_captured = services.is_overlay_capturing_keyboard && services.is_overlay_capturing_keyboard();
    const bool mouse_captured = services.is_overlay_capturing_mouse && services.is_overlay_capturing_mouse();
    const KeyboardSnapshot keyboard = keyboard_captured ? KeyboardSnapshot{} : s.keyboard_source->snapshot();
    s.key_count.store(keyboard.keys == nullptr ? 0 : keyboard.key_count, std::memory_order_relaxed);
    s.modifiers.store(keyboard.modifiers, std::memory_order_relaxed);
    s.keys.store(keyboard.keys, std::memory_order_release);

    // Held to the end of the function, so no reader sees a half-built list or uses a handle while
    // it is being closed.
    std::lock_guard controller_lock(s.controller_mutex);
    s.list.clear();
    for (const auto& [id, record] : s.records) {
        // A record can exist without a controller, because add_gyro_aim and get_controller_motion
        // create one for an id they do not find.
        if (record.controller != nullptr) {
            s.list.push_back(record.controller);
        }
    }
    // Removed controllers have just left the list and every reader holds the controller lock,
    // so nothing uses these references any more.
    for (SDL_GameController* controller : s.to_release) {
        SDL_GameControllerClose(controller);
    }
    s.to_release.clear();

    std::lock_guard motion_lock(s.motion_mutex);
    for (auto& [id, record] : s.records) {
        // Movement is handed over whole, once per poll: additions of 3 and 4 between two polls
        // latch 7, and the next poll latches 0 if nothing more arrived.
        record.latched_gyro = record.pending_gyro;
        record.pending_gyro = {};
    }
    s.latched_mouse = mouse_captured ? decltype(s.pending_mouse){} : s.pending_mouse;
    // Cleared even while the mouse is captured, so movement made over the developer window is
    // dropped and does not jump into the game later.
    s.pending_mouse = {};
}

bool get_controller_button(int player, int button) {
    if (button < 0 || button > max_button) {
        return false;
    }
    ControllerStore& s = controller_store();
    std::lock_guard lock(s.controller_mutex);
    bool held = false;
    // The visitor runs under the controller lock, which is not recursive, so it must not call a
    // function here that takes that lock.
    s.for_each_controller(player, [&](SDL_GameController* controller) {
        held = held || SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(button)) != 0;
    });
    return held;
}

float get_controller_axis(int player, int axis_id) {
    // Compared without std::abs, which has no value for the lowest int a controls file can hold.
    if (axis_id == 0 || axis_id < -max_axis_id || axis_id > max_axis_id) {
        return 0.0f;
    }
    ControllerStore& s = controller_store();
    std::lock_guard lock(s.controller_mutex);
    float largest = 0.0f;
    s.for_each_controller(player, [&](SDL_GameController* controller) {
        // Several controllers serving one player do not add up: deflections of 0.3 and 0.7 give
        // 0.7.
        largest = std::max(largest, axis_reading(controller, axis_id));
    });
    return std::min(largest, 1.0f);
}

// Bindings of one input do add up, unlike controllers: 0.3 and 0.4 give 0.7, and a held key with
// any deflection stops at 1. An empty span gives 0.
float get_analog_value(int player, std::span<const InputField> bindings) {
    float sum = 0.0f;
    for (const InputField& binding : bindings) {
        sum += binding_value(player, binding);
    }
    return std::clamp(sum, 0.0f, 1.0f);
}

bool get_digital_state(int player, std::span<const InputField> bindings) {
    return std::any_of(bindings.begin(), bindings.end(),
                       [player](const InputField& binding) { return binding_held(player, binding); });
}

bool is_reserved_key(int scancode, uint16_t modifiers) {
    // Either Alt key is enough, since one common bit makes the mask non-zero. key_held uses this
    // to hide Return from the game while Alt is down.
    return scancode == return_scancode && (modifiers & alt_modifier_bits) != 0;
}

// Each axis is cut on its own, not by the stick's distance from the centre: with the option at 20,
// x 0.1 and y 0.9 become 0 and 0.875. The return value is the deadzone as a fraction, here 0.2.
float apply_joystick_deadzone(float x, float y, float& out_x, float& out_y) {
    const UiServices& services = ui_services();
    const double percent = services.get_joystick_deadzone ? services.get_joystick_deadzone() : 0.0;
    const auto deadzone = static_cast<float>(percent / 100.0);
    out_x = apply_deadzone(x, deadzone);
    out_y = apply_deadzone(y, deadzone);
    return deadzone;
}

void get_mouse_deltas(float& dx, float& dy) {
    const UiServices& services = ui_services();
    // Stays 0 without the sensitivity option, which turns mouse movement off. A setting of 50
    // halves it: a latched 10 gives 5. Reading does not use up the latched value, so calls between
    // two polls agree.
    float sensitivity = 0.0f;
    if (services.has_mouse_sensitivity && services.has_mouse_sensitivity() && services.get_mouse_sensitivity) {
        sensitivity = static_cast<float>(services.get_mouse_sensitivity()) / 100.0f;
    }
    ControllerStore& s = controller_store();
    std::lock_guard lock(s.motion_mutex);
    dx = s.latched_mouse[0] * sensitivity;
    dy = s.latched_mouse[1] * sensitivity;
}

bool game_input_disabled() {
    const UiServices& services = ui_services();
    return services.is_context_capturing_input && services.is_context_capturing_input();
}

void add_controller(SDL_GameController* controller) {
    const int32_t id = instance_id_of(controller);
    if (id < 0) {
        return;
    }
    ControllerStore& s = controller_store();
    std::lock_guard lock(s.controller_mutex);
    ControllerState& record = s.record(id);
    if (record.controller != nullptr) {
        // The same instance was opened before. Its older reference waits for the next poll because
        // the list may still hold the handle.
        s.to_release.push_back(record.controller);
    }
    record.controller = controller;
}

void remove_controller(int32_t instance_id) {
    // Out of the slots before the handle is queued for release (input_state.h). Only the main
    // thread adds and removes, so the record still holds this handle below.
    forget_controller_in_slots(get_controller_by_instance_id(instance_id));
    ControllerStore& s = controller_store();
    // Locked only now: get_controller_by_instance_id above takes the same lock, and holding it
    // there would deadlock.
    std::lock_guard lock(s.controller_mutex);
    const auto found = s.records.find(instance_id);
    if (found == s.records.end()) {
        return;
    }
    if (found->second.controller != nullptr) {
        s.to_release.push_back(found->second.controller);
    }
    // The controller's motion state and any gyro aim not yet latched go with the record.
    s.records.erase(found);
}

SDL_GameController* get_controller_by_instance_id(int32_t instance_id) {
    ControllerStore& s = controller_store();
    std::lock_guard lock(s.controller_mutex);
    const auto found = s.records.find(instance_id);
    return found == s.records.end() ? nullptr : found->second.controller;
}

// Creates the record when the id is new. The reference survives changes to other records but ends
// when remove_controller erases this one.
ControllerState& get_controller_motion(int32_t instance_id) {
    ControllerStore& s = controller_store();
    std::lock_guard lock(s.controller_mutex);
    return s.record(instance_id);
}

void add_mouse_delta(float dx, float dy) {
    ControllerStore& s = controller_store();
    std::lock_guard lock(s.motion_mutex);
    s.pending_mouse[0] += dx;
    s.pending_mouse[1] += dy;
}

void add_gyro_aim(int32_t instance_id, float x, float y) {
    ControllerStore& s = controller_store();
    // A new record changes the map's membership, which belongs to the controller lock.
    std::lock_guard controller_lock(s.controller_mutex);
    ControllerState& record = s.record(instance_id);
    // The motion lock is added because the pending totals are guarded by it, in the same order as
    // in poll_input so that the two cannot deadlock.
    std::lock_guard motion_lock(s.motion_mutex);
    record.pending_gyro[0] += x;
    record.pending_gyro[1] += y;
}

} // namespace tavricinput
