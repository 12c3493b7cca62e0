#pragma once
// The input state the event pump shares with the UI: single-player mode, the binding scan (the
// controls page waiting for the next key, button or stick as a new binding), the player
// assignment (players claiming a controller or the keyboard on the assign-players screen) and
// the controllers met in single-player mode before they had a profile.
//
// Threads: the main thread (the event pump) and the UI thread (the controls page and the
// assign-players screen) call these at the same time; game threads read single-player mode and
// the committed assignment through the binding readers. Every operation takes the input-state
// lock for its own duration and copies its result out. Lock order: the controller lock
// (controller_state.h) may be held when the input-state lock is taken, never the other way
// round; the binding-state lock (input_profiles.h) is never held with it.
//
// Handles in slots: a slot's controller handle is the one the controller records hold. When a
// controller is removed, every slot that holds its handle loses it before the handle is
// released, so no slot ever holds a closed handle. A handle copied out of a slot
// (get_player_slot) is for comparison with other handles: once its controller is removed it may
// be released at any poll.

#include <SDL2/SDL_gamecontroller.h>

#include <array>
#include <cstdint>
#include <vector>

#include "tavricinput/input_types.h"

namespace tavricinput {

inline constexpr size_t player_slot_count = 128;

// One player's claim in an assignment. A slot with a controller belongs to that controller; one
// with `keyboard` set and no controller to the keyboard. Slots beyond a set's count are zero.
struct PlayerSlot {
    SDL_GameController* controller = nullptr;
    bool keyboard = false;
    // Monotonic nanoseconds of the last claim.
    int64_t time = 0;
};

// --- Player mode. Any thread. ---

// False at start; the game module sets it at start-up. In single-player mode every controller
// and the two built-in profiles serve player 0. Switching it off first gives every pending
// controller its profile.
void set_single_player_mode(bool single_player);
bool is_single_player_mode();
// 1 in single-player mode, otherwise the number of players of the multi-player mode (4).
uint64_t get_num_players();

// --- Binding scan. Any thread. ---

void start_scanning(int32_t player, GameInput input, int32_t binding_index, InputDevice device);
// Ends the scan without a binding; the events of the current pump pass no longer reach the UI.
void stop_scanning();
// Stores the field as the scanned binding in the profile the scanned player uses for the
// scanned device, then ends the scan as stop_scanning does. Without a running scan only ends it.
void finish_scanning(InputField field);
// Whether a controller scan takes input from this joystick instance: in single-player mode from
// any controller, otherwise only from the controller of the scanned player's committed slot.
bool scanning_accepts_controller(int32_t instance_id);
bool is_scanning();
InputDevice get_scanning_device();
GameInput get_scanning_input();
bool scanning_just_finished();
void clear_scanning_finished();

// --- Player assignment. Any thread. ---

// Clears the slots being assigned and starts taking claims.
void start_player_assignment();
// Ends the assignment without committing; the assign-players screen closes at the next event.
void stop_player_assignment();
// Makes the slots being assigned the committed assignment and gives each committed player its
// profiles: a controller's known profile, or the player's own keyboard profile. The
// assign-players screen closes at the next event.
void commit_player_assignment();
bool is_assigning_players();
// The committed assignment holds every player an assignment needs (1).
bool all_players_assigned();
// The assignment being made holds every player it needs.
bool player_assignment_full();
bool player_assignment_in_progress();
// `player` is below 128 and below the count of the committed set, or of the set being assigned.
bool is_player_assigned(int32_t player, bool use_assignment_in_progress);
// The empty slot for a player outside the set.
PlayerSlot get_player_slot(int32_t player, bool use_assignment_in_progress);
// Controller for a slot with a controller, Keyboard for a keyboard slot, None otherwise.
InputDevice get_player_input_device(int32_t player, bool use_assignment_in_progress);
// The assignment runs and `player` is the next one to claim.
bool is_player_being_assigned(int32_t player);
// Some slot being assigned belongs to the keyboard.
bool keyboard_assigned();
// Nanoseconds since the player's slot being assigned was last claimed; 0 outside the set.
int64_t get_player_assignment_age(int32_t player);
// Appends a keyboard slot to the set being assigned while it has room.
void assign_keyboard_player();
// The number of committed players.
size_t committed_player_count();

// --- Controller profiles. Any thread holding no lock of the input layer. ---

// The profile keyed by the controller's identity, created with the controller defaults when
// missing.
int32_t get_or_create_controller_profile(const ControllerGUID& guid);
// Gives every pending controller its profile and empties the pending controllers.
void refresh_controller_profiles();
// Main thread. Records a controller met in single-player mode without a profile (one per hash).
void add_pending_controller(const ControllerGUID& guid);
// The pending controllers in hash order.
std::vector<ControllerGUID> get_pending_controllers();

} // namespace tavricinput
