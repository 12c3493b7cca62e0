#pragma once
// The input layer's answers to the runtime and the game module. What exists so far is the event
// pump and the player-mode state; devices, profiles, rumble and mouse aim arrive with the input
// layer's own work, and until then no controller or keyboard input reaches the game.

#include <cstdint>

namespace tavricinput {

// Drains the SDL event queue. A quit event (or the window's close) asks the runtime to quit.
// Main thread only.
void handle_events();

// Takes the snapshot of the host input that get_n64_input answers from. Game threads.
void poll_input();

// The player's buttons and stick. Gives no input yet (all zero, false).
bool get_n64_input(int player, uint16_t& buttons, float& x, float& y);

// Stores the port's rumble request; update_rumble runs once per VI interval.
void set_rumble(int port, bool on);
void update_rumble();

// True while a UI context that captures input is shown: none exists yet.
bool game_input_disabled();

// The mouse motion of the last poll times the sensitivity: none yet.
void get_mouse_deltas(float& dx, float& dy);

bool is_single_player_mode();
void set_single_player_mode(bool single_player);

// True when `player` is below the count of assigned players (in single-player mode one) and
// below 128.
bool is_player_assigned(int player, bool use_assignment_in_progress);

} // namespace tavricinput
