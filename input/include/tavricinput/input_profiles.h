#pragma once
// The binding state: input profiles, the player table and the controllers the program has met.
//
// Profiles are only ever appended, so a profile's index never changes. One program-wide store
// holds all three under one lock: the main thread (events, binding scans, controller arrival),
// the UI thread (the controls page) and the game thread that reads the controllers use them at
// the same time, and appending a profile can move the list. Every operation here takes the lock
// for its whole duration and copies its result out under it, so all of them may be called from
// any thread.
//
// Profile indices are signed; -1 stands for no profile. A profile index outside the store reads
// as a profile with empty bindings and an empty name, and writes to it do nothing. A player
// number outside 0-127 reads as -1 and is never written. A GameInput outside 0-23 passed to a
// binding operation throws std::out_of_range and touches nothing.

#include <SDL2/SDL_gamecontroller.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tavricinput/input_types.h"

namespace tavricinput {

// Returns the index of the profile with `key` when one exists (its name, device, custom flag
// and bindings stay as they are). Otherwise appends a profile with every binding empty and
// returns its index; a custom profile of Controller or Keyboard joins that device's list.
int32_t add_input_profile(const std::string& key, const std::string& name, InputDevice device, bool custom);

// -1 when no profile has the key.
int32_t find_input_profile(const std::string& key);

std::string get_input_profile_name(int32_t profile);
// None for an index outside the store.
InputDevice get_input_profile_device(int32_t profile);

// The custom profiles of the device in creation order; empty for None.
std::vector<int32_t> get_input_profiles_for_device(InputDevice device);

// A binding index of 2 or more reads as the empty binding and is never written.
InputField get_input_binding(int32_t profile, GameInput input, size_t binding_index);
void set_input_binding(int32_t profile, GameInput input, size_t binding_index, InputField value);
// Empties both bindings of the input.
void clear_input_binding(int32_t profile, GameInput input);

// Every binding of one profile.
using ProfileBindings = std::array<std::array<InputField, bindings_per_input>, game_input_count>;

// What one controller read needs of the binding state, copied under one hold of the lock so
// that the devices are read after it is released.
struct PlayerBindings {
    int32_t controller_profile = -1;
    int32_t keyboard_profile = -1;
    ProfileBindings controller{}; // empty when the profile index is below 0
    ProfileBindings keyboard{};
};

// The bindings of a profile; all empty for an index outside the store.
ProfileBindings get_profile_bindings(int32_t profile);
// In single-player mode the two built-in profiles, otherwise the player's entry of the player
// table, with their bindings.
PlayerBindings get_player_bindings(int32_t player, bool single_player);

// "keyboard_mp_player_<player>" and "Keyboard (Player <player + 1>)".
std::string get_keyboard_player_profile_key(int32_t player);
std::string get_keyboard_player_profile_name(int32_t player);
int32_t find_keyboard_player_profile(int32_t player);
// Creates the player's keyboard profile (not custom, every binding empty) when it is missing.
int32_t get_or_create_keyboard_player_profile(int32_t player);

// The loader's first step: creates "keyboard_sp" then "controller_sp" (not custom, bindings
// empty), records them as the single-player profiles and gives them to player 0.
void create_builtin_profiles();
// -1 until create_builtin_profiles ran.
int32_t get_sp_keyboard_profile_index();
int32_t get_sp_controller_profile_index();

// Controller sets the player's controller profile, Keyboard its keyboard profile; None
// changes nothing. Every entry starts at -1.
void set_player_input_profile(int32_t player, int32_t profile, InputDevice device);
// -1 for None.
int32_t get_player_input_profile(int32_t player, InputDevice device);

// The identity with its hash: XXH3-64 of vendor, product, version and crc16, each four bytes
// little-endian. The serial is not part of the hash. The controls file's loader rebuilds
// stored identities with it.
ControllerGUID make_controller_guid(std::string serial, uint32_t vendor, uint32_t product, uint32_t version,
                                    uint32_t crc16);
// The identity of an open controller from SDL's serial and joystick GUID; the all-zero
// identity (hash 0) for null or a controller without a joystick. Any thread that may call SDL's
// joystick functions.
ControllerGUID get_controller_identity(SDL_GameController* controller);
// "SERIAL_<serial>_VID_<vendor>_PID_<product>_VERSION_<version>_CRC16_<crc16>", numbers in
// decimal.
std::string get_controller_profile_key(const ControllerGUID& guid);

// Position of the known controller with the same hash, or -1.
int32_t find_known_controller(const ControllerGUID& guid);
// Sets the profile of the known controller with the same hash, or records a new one; returns
// its position.
int32_t set_controller_profile(const ControllerGUID& guid, int32_t profile);
// The profile of the known controller with the same hash; -1 for hash 0 and for an identity the
// program has not met.
int32_t get_known_controller_profile(const ControllerGUID& guid);
// The profile of the known controller with this controller's identity; -1 for null, for an
// identity with hash 0 and for a controller the program has not met.
int32_t get_controller_profile_index(SDL_GameController* controller);

// Every profile in index order and every known controller in store order, copied under one
// hold of the lock (what the controls file writes).
struct StoredBindings {
    std::vector<InputProfile> profiles;
    std::vector<KnownController> controllers;
};
StoredBindings get_stored_bindings();

// Whether the controls page shows the player's controller bindings: never, for any player.
bool player_flag_stub(int32_t player);

} // namespace tavricinput
