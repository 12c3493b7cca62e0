#pragma once
// What the controller records and the rumble ramps need of the player assignment.

#include <SDL2/SDL_gamecontroller.h>

#include <cstdint>

namespace tavricinput {

// The controller of the player's committed slot; null when the player is not committed or its
// slot has none. The caller holds the controller lock, which keeps the handle open while it is
// used.
SDL_GameController* committed_controller(int32_t player);

// Takes the handle out of every committed and in-progress slot. Called before the handle is
// queued for release, with no lock of the input layer held.
void forget_controller_in_slots(SDL_GameController* controller);

// The player assignment's step (event_pump.cpp), each under the input-state lock.
namespace detail {
// Takes and clears the flag that an assignment was stopped or committed.
bool take_assignment_changed();
// While assigning: refreshes the time of the controller's slot, or appends one for it.
void claim_controller(SDL_GameController* controller);
// While assigning: refreshes the keyboard slots' time, or appends the first keyboard slot.
void claim_keyboard();
// Ends the assignment; the assign-players screen is not told.
void end_assignment_without_commit();
} // namespace detail

} // namespace tavricinput
