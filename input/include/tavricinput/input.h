#pragma once
// The input layer's answers to the runtime and the game module: the runtime's input hooks
// (poll, controller answer, rumble), with the event pump (event_handling.h) and the player-mode
// state (input_state.h). The controller state they read is in controller_state.h.

#include <cstdint>

#include "tavricinput/event_handling.h"
#include "tavricinput/input_state.h"

namespace tavricinput {

// The runtime's poll hook, at the start of the game's controller read, on that game thread:
// takes the keyboard snapshot and modifiers, rebuilds the controller list (releasing removed
// controllers' handles) and latches the mouse and gyro movement summed since the last poll.
void poll_input();

// The game's answer for one port, on the game thread that reads the controllers: the N64
// button word (libultra's bit layout) and the stick in [-1, 1] from the bindings of the
// player's controller and keyboard profiles (in single-player mode the two built-in ones).
// The controller's stick gets the joystick deadzone, keyboard directions are added after it at
// full strength. All zero while a UI context that captures input is shown, and while the
// player has no profile. Always returns true.
bool get_n64_input(int player, uint16_t& buttons, float& x, float& y);

// ORs into `buttons` the bits of the game inputs whose bindings in `profile` are held for
// `player`; the stick and menu inputs set no bit, and a profile below 0 adds nothing. Any
// thread holding no lock of the input layer.
void accumulate_buttons(uint16_t& buttons, int player, int32_t profile);

// The rumble hook: stores the port's request (ports 0 to 127; others are ignored). Any thread.
void set_rumble(int port, bool on);
// One step of every active port's rumble ramp, once per video interval, on the VI thread. Does
// nothing while the general options have no rumble strength.
void update_rumble();

// True while a shown UI context captures input (asked through ui_services.h). Any thread.
bool game_input_disabled();

// The mouse movement latched at the last poll times the mouse sensitivity / 100; zero without
// a mouse sensitivity option. Any thread.
void get_mouse_deltas(float& dx, float& dy);

} // namespace tavricinput
