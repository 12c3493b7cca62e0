#pragma once
// The main thread's SDL event pump. Every event goes through one dispatcher: controllers are
// opened and closed, mouse and motion-sensor readings accumulated, binding scans and the player
// assignment fed, full screen and the window's close handled, dropped files handed to the mod
// installer, and every other event queued for the UI (ui_services.h).
//
// Events the UI never sees: all of them while a binding scan or a player assignment captures
// input (input_state.h), and those of the pump pass in which a scan ended, so that the key or
// button that made a binding does not also act on the menu.
//
// All of it runs on the main thread; the pump's own flags have no lock.

#include <SDL2/SDL_events.h>

namespace tavricinput {

// Drains SDL's event queue through the dispatcher until it is empty or an event asked to quit;
// after that quit, later calls dispatch nothing. After each event the cursor is shown or hidden
// and relative mouse mode set for mouse aiming while a game runs; the first call that finds a
// game running asks the mod menu to rebuild.
void handle_events();

// The dispatcher. True when the event asked the program to quit (SDL_QUIT outside a game, or
// without a window close before it); every other event then goes to the player assignment's
// step. A window close while a game runs opens the quit prompt instead (with no prompt
// installed, the program quits at once).
bool handle_sdl_event(const SDL_Event& event);

// Queues the event for the UI unless input is captured or a scan ended in this pump pass.
void queue_ui_event(const SDL_Event& event);

// The player assignment's step for one event: closes the assign-players screen after an
// assignment ended; while assigning, a controller button claims that controller (or refreshes
// its claim) and a key other than the arrows and Escape claims the keyboard once; Escape ends
// the assignment without committing.
void update_player_assignment(const SDL_Event& event);

} // namespace tavricinput
