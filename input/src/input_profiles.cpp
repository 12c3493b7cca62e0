/*
 * Keeps the binding profiles, the profile each player uses per device, and the profile given to
 * each known controller. The state lives in the context's BindingStore; functions that touch it
 * take its mutex and hand back copies. Profiles are addressed by index, and an index that matches
 * none gives a default result or is ignored. A controller reaches its bindings in steps: its SDL
 * handle becomes an identity, the identity's hash finds the known entry, and that entry holds the
 * profile index.
 */
#include "tavricinput/input_profiles.h"

#include <SDL2/SDL_joystick.h>
#include <xxhash.h>

#include <array>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "input_context.h"

namespace tavricinput {

namespace {

BindingStore& store() { return input_context().bindings; }
// The unsigned cast turns a negative value into a huge one, so one comparison rejects both ends.
// Callers run this before locking.
size_t checked_input(GameInput input) {
    const auto value = static_cast<uint32_t>(input);
    if (value >= game_input_count) {
        throw std::out_of_range("game input " + std::to_string(value) + " is outside 0-23");
    }
    return value;
}

} // namespace

// A key already present returns its existing index, and the name, device and custom flag passed
// here are then ignored. A new profile goes to the end, so earlier indexes stay valid.
int32_t add_input_profile(const std::string& key, const std::string& name, InputDevice device, bool custom) {
    BindingStore& s = store();
    std::lock_guard lock(s.mutex);
    return s.add(key, name, device, custom);
}

int32_t find_input_profile(const std::string& key) {
    BindingStore& s = store();
    std::lock_guard lock(s.mutex);
    return s.find(key);
}

std::string get_input_profile_name(int32_t profile) {
    BindingStore& s = store();
    std::lock_guard lock(s.mutex);
    const InputProfile* p = s.profile(profile);
    return p == nullptr ? std::string() : p->name;
}

InputDevice get_input_profile_device(int32_t profile) {
    BindingStore& s = store();
    std::lock_guard lock(s.mutex);
    const InputProfile* p = s.profile(profile);
    return p == nullptr ? InputDevice::None : p->device;
}

// Lists custom profiles only: the built-in and per-player keyboard ones are added with custom set
// to false and do not appear.
std::vector<int32_t> get_input_profiles_for_device(InputDevice device) {
    BindingStore& s = store();
    std::lock_guard lock(s.mutex);
    switch (device) {
    case InputDevice::Controller: return s.custom_controller_profiles;
    case InputDevice::Keyboard: return s.custom_keyboard_profiles;
    case InputDevice::None: break;
    }
    return {};
}

InputField get_input_binding(int32_t profile, GameInput input, size_t binding_index) {
    const size_t slot = checked_input(input);
    BindingStore& s = store();
    std::lock_guard lock(s.mutex);
    const InputProfile* p = s.profile(profile);
    if (p == nullptr || binding_index >= bindings_per_input) {
        return {};
    }
    return p->mappings[slot][binding_index];
}

// An unknown profile, such as no_profile, or a binding index past the end changes nothing, while a
// bad input throws before the lock is taken.
void set_input_binding(int32_t profile, GameInput input, size_t binding_index, InputField value) {
    const size_t slot = checked_input(input);
    BindingStore& s = store();
    std::lock_guard lock(s.mutex);
    InputProfile* p = s.profile(profile);
    if (p != nullptr && binding_index < bindings_per_input) {
        p->mappings[slot][binding_index] = value;
    }
}

void clear_input_binding(int32_t profile, GameInput input) {
    const size_t slot = checked_input(input);
    BindingStore& s = store();
    std::lock_guard lock(s.mutex);
    if (InputProfile* p = s.profile(profile)) {
        p->mappings[slot] = {};
    }
}

ProfileBindings get_profile_bindings(int32_t profile) {
    BindingStore& s = store();
    std::lock_guard lock(s.mutex);
    const InputProfile* p = s.profile(profile);
    return p == nullptr ? ProfileBindings{} : p->mappings;
}

// One lock covers both the choice of profiles and the copy of their mappings, so the result cannot
// mix two states. Single-player mode ignores the player number and uses the two single-player
// profiles.
PlayerBindings get_player_bindings(int32_t player, bool single_player) {
    BindingStore& s = store();
    std::lock_guard lock(s.mutex);
    PlayerBindings out;
    if (single_player) {
        out.controller_profile = s.sp_controller;
        out.keyboard_profile = s.sp_keyboard;
    } else if (const PlayerProfiles* entry = s.player(player)) {
        out.controller_profile = entry->controller_profile;
        out.keyboard_profile = entry->keyboard_profile;
    }
    if (const InputProfile* p = s.profile(out.controller_profile)) {
        out.controller = p->mappings;
    }
    if (const InputProfile* p = s.profile(out.keyboard_profile)) {
        out.keyboard = p->mappings;
    }
    return out;
}

std::string get_keyboard_player_profile_key(int32_t player) { return "keyboard_mp_player_" + std::to_string(player); }

std::string get_keyboard_player_profile_name(int32_t player) {
    // Keys count players from 0 and names from 1: player 0 has keyboard_mp_player_0 and "Keyboard
    // (Player 1)". Widening before the addition keeps the largest int32_t from overflowing.
    return "Keyboard (Player " + std::to_string(static_cast<int64_t>(player) + 1) + ")";
}

int32_t find_keyboard_player_profile(int32_t player) {
    const std::string key = get_keyboard_player_profile_key(player);
    BindingStore& s = store();
    std::lock_guard lock(s.mutex);
    return s.find(key);
}

int32_t get_or_create_keyboard_player_profile(int32_t player) {
    const std::string key = get_keyboard_player_profile_key(player);
    const std::string name = get_keyboard_player_profile_name(player);
    BindingStore& s = store();
    std::lock_guard lock(s.mutex);
    return s.add(key, name, InputDevice::Keyboard, false);
}

void create_builtin_profiles() {
    BindingStore& s = store();
    std::lock_guard lock(s.mutex);
    s.sp_keyboard = s.add("keyboard_sp", "Keyboard (SP)", InputDevice::Keyboard, false);
    s.sp_controller = s.add("controller_sp", "Controller (SP)", InputDevice::Controller, false);
    // Player 0 starts on the single-player pair, so a lookup by player number reaches the same
    // profiles until another is set for it.
    s.players[0] = {s.sp_controller, s.sp_keyboard};
}

int32_t get_sp_keyboard_profile_index() {
    BindingStore& s = store();
    std::lock_guard lock(s.mutex);
    return s.sp_keyboard;
}

int32_t get_sp_controller_profile_index() {
    BindingStore& s = store();
    std::lock_guard lock(s.mutex);
    return s.sp_controller;
}

void set_player_input_profile(int32_t player, int32_t profile, InputDevice device) {
    BindingStore& s = store();
    std::lock_guard lock(s.mutex);
    PlayerProfiles* entry = s.player(player);
    if (entry == nullptr) {
        return;
    }
    if (device == InputDevice::Controller) {
        entry->controller_profile = profile;
    } else if (device == InputDevice::Keyboard) {
        entry->keyboard_profile = profile;
    }
}

int32_t get_player_input_profile(int32_t player, InputDevice device) {
    BindingStore& s = store();
    std::lock_guard lock(s.mutex);
    const PlayerProfiles* entry = s.player(player);
    if (entry == nullptr) {
        return no_profile;
    }
    switch (device) {
    case InputDevice::Controller: return entry->controller_profile;
    case InputDevice::Keyboard: return entry->keyboard_profile;
    case InputDevice::None: break;
    }
    return no_profile;
}

ControllerGUID make_controller_guid(std::string serial, uint32_t vendor, uint32_t product, uint32_t version,
                                    uint32_t crc16) {
    // Written byte by byte so stored identities hash the same on any host.
    std::array<uint8_t, 16> bytes{};
    const std::array<uint32_t, 4> numbers{vendor, product, version, crc16};
    // Each number takes four bytes, lowest first: a vendor of 0x1234 fills bytes 0 to 3 with 34 12
    // 00 00, and the product starts at byte 4. Another order or width would change the hashes.
    for (size_t i = 0; i < numbers.size(); ++i) {
        for (size_t b = 0; b < 4; ++b) {
            bytes[i * 4 + b] = static_cast<uint8_t>(numbers[i] >> (8 * b));
        }
    }
    ControllerGUID guid;
    // Only the four numbers are hashed; the serial is carried beside them and enters the profile
    // key instead.
    guid.hash = XXH3_64bits(bytes.data(), bytes.size());
    guid.serial = std::move(serial);
    guid.vendor = vendor;
    guid.product = product;
    guid.version = version;
    guid.crc16 = crc16;
    return guid;
}

ControllerGUID get_controller_identity(SDL_GameController* controller) {
    SDL_Joystick* joystick = controller == nullptr ? nullptr : SDL_GameControllerGetJoystick(controller);
    if (joystick == nullptr) {
        return {};
    }
    const char* serial = SDL_JoystickGetSerial(joystick);
    Uint16 vendor = 0;
    Uint16 product = 0;
    Uint16 version = 0;
    Uint16 crc16 = 0;
    SDL_GetJoystickGUIDInfo(SDL_JoystickGetGUID(joystick), &vendor, &product, &version, &crc16);
    // SDL gives null when no serial is available, and a std::string must not be built from null.
    return make_controller_guid(serial == nullptr ? std::string() : std::string(serial), vendor, product, version,
                                crc16);
}

// Numbers are written in decimal: serial A1 with 1, 2, 3 and 4 gives
// SERIAL_A1_VID_1_PID_2_VERSION_3_CRC16_4. Profiles are found by this exact text, so its format
// must stay stable.
std::string get_controller_profile_key(const ControllerGUID& guid) {
    return "SERIAL_" + guid.serial + "_VID_" + std::to_string(guid.vendor) + "_PID_" + std::to_string(guid.product) +
           "_VERSION_" + std::to_string(guid.version) + "_CRC16_" + std::to_string(guid.crc16);
}

// The result is a position in the list of known controllers, or -1, and not a profile index.
int32_t find_known_controller(const ControllerGUID& guid) {
    BindingStore& s = store();
    std::lock_guard lock(s.mutex);
    return s.find_known(guid.hash);
}

int32_t set_controller_profile(const ControllerGUID& guid, int32_t profile) {
    BindingStore& s = store();
    std::lock_guard lock(s.mutex);
    // A known hash only has its profile replaced; its position and the identity first stored stay
    // as they were.
    if (const int32_t position = s.find_known(guid.hash); position != -1) {
        s.known_controllers[static_cast<size_t>(position)].profile = profile;
        return position;
    }
    const auto position = static_cast<int32_t>(s.known_controllers.size());
    s.known_controllers.push_back({guid, profile});
    s.known_by_hash.emplace(guid.hash, position);
    return position;
}

int32_t get_controller_profile_index(SDL_GameController* controller) {
    // SDL is asked outside the lock: its joystick lock and ours are never held together.
    return get_known_controller_profile(get_controller_identity(controller));
}

int32_t get_known_controller_profile(const ControllerGUID& guid) {
    // A hash of 0 counts as no identity and is answered without a lookup.
    if (guid.hash == 0) {
        return no_profile;
    }
    BindingStore& s = store();
    std::lock_guard lock(s.mutex);
    const int32_t position = s.find_known(guid.hash);
    return position == -1 ? no_profile : s.known_controllers[static_cast<size_t>(position)].profile;
}

// Both lists are copied under one lock, so the profile indexes held by the known controllers match
// the profile list returned with them.
StoredBindings get_stored_bindings() {
    BindingStore& s = store();
    std::lock_guard lock(s.mutex);
    return {s.profiles, s.known_controllers};
}

bool player_flag_stub(int32_t) { return false; }

} // namespace tavricinput
