#pragma once
// The input layer's program-wide state: one context object holds the state of each of its parts
// (the controller records, the binding profiles, the default mappings, the input state, the
// event pump and the UI's services), reached through input_context(). The process has its own
// from first use to exit; a test puts a fresh one in use with ScopedInputContext
// (tavricinput/input_context.h). Shared between the sources of the input layer; not part of its
// interface. Each part says which threads touch it and what guards it.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "controller_store.h"
#include "platform/clock.h"
#include "platform/file_backup.h"
#include "tavricinput/input_context.h"
#include "tavricinput/input_profiles.h"
#include "tavricinput/input_state.h"
#include "tavricinput/input_types.h"
#include "tavricinput/ui_services.h"

namespace tavricinput {

inline constexpr int32_t no_profile = -1;

// --- The binding profiles (input_profiles.cpp) ---

// Everything the binding operations share, under one lock.
class BindingStore {
public:
    std::mutex mutex;

    // Guarded by `mutex`.
    std::vector<InputProfile> profiles;
    std::unordered_map<std::string, int32_t> index_by_key;
    std::vector<int32_t> custom_controller_profiles;
    std::vector<int32_t> custom_keyboard_profiles;
    int32_t sp_keyboard = no_profile;
    int32_t sp_controller = no_profile;
    std::array<PlayerProfiles, player_table_size> players{};
    std::vector<KnownController> known_controllers;
    std::unordered_map<uint64_t, int32_t> known_by_hash;

    // Caller holds `mutex`.
    InputProfile* profile(int32_t index) {
        if (index < 0 || static_cast<size_t>(index) >= profiles.size()) {
            return nullptr;
        }
        return &profiles[static_cast<size_t>(index)];
    }

    // Caller holds `mutex`.
    int32_t find(const std::string& key) const {
        const auto found = index_by_key.find(key);
        return found == index_by_key.end() ? no_profile : found->second;
    }

    // Caller holds `mutex`.
    int32_t add(const std::string& key, const std::string& name, InputDevice device, bool custom) {
        if (const int32_t existing = find(key); existing != no_profile) {
            return existing;
        }
        const auto index = static_cast<int32_t>(profiles.size());
        InputProfile& added = profiles.emplace_back();
        added.key = key;
        added.name = name;
        added.device = device;
        added.custom = custom;
        index_by_key.emplace(key, index);
        if (custom && device == InputDevice::Controller) {
            custom_controller_profiles.push_back(index);
        } else if (custom && device == InputDevice::Keyboard) {
            custom_keyboard_profiles.push_back(index);
        }
        return index;
    }

    // Caller holds `mutex`.
    PlayerProfiles* player(int32_t number) {
        if (number < 0 || number >= player_table_size) {
            return nullptr;
        }
        return &players[static_cast<size_t>(number)];
    }

    // Caller holds `mutex`.
    int32_t find_known(uint64_t hash) const {
        const auto found = known_by_hash.find(hash);
        return found == known_by_hash.end() ? -1 : found->second;
    }
};

// --- The default mappings (default_mappings.cpp) ---

using Table = std::map<GameInput, std::vector<InputField>>;

struct Defaults {
    // The built-in mappings.
    Defaults();

    Table keyboard;
    Table controller;
    // Set by every read, which may come from several threads at once.
    std::atomic<bool> used{false};
};

// --- Single-player mode, the binding scan and the player assignment (input_state.cpp) ---

struct ScanRecord {
    bool scanning = false;
    int32_t player = -1;
    GameInput input = GameInput::COUNT;
    int32_t binding = -1;
    InputDevice device = InputDevice::None;
    bool just_finished = false;
};

struct SlotSet {
    std::array<PlayerSlot, player_slot_count> slots{};
    size_t count = 0;

    // Null for a player outside the set.
    const PlayerSlot* find(int32_t player) const {
        if (player < 0 || static_cast<size_t>(player) >= std::min(count, player_slot_count)) {
            return nullptr;
        }
        return &slots[static_cast<size_t>(player)];
    }
};

class InputState {
public:
    std::mutex mutex;

    // Written under `mutex`; read without it by the binding readers on any thread.
    std::atomic<bool> single_player{false};

    // Guarded by `mutex`.
    ScanRecord scan;
    bool assigning = false;
    // Set once and never changed: an assignment needs one player; multi-player mode has four.
    const uint64_t players_to_assign = 1;
    const uint64_t player_count = 4;
    SlotSet committed;
    SlotSet in_progress;
    bool assignment_changed = false;
    std::map<uint64_t, ControllerGUID> pending;
    platform::Clock* clock = nullptr; // set when the context is made; null: the real clock

    // Caller holds `mutex`.
    int64_t now() const {
        const platform::Clock& c = clock != nullptr ? *clock : platform::steady_clock();
        return c.now().time_since_epoch().count();
    }
    // Caller holds `mutex`.
    const SlotSet& set(bool use_in_progress) const { return use_in_progress ? in_progress : committed; }
    // Caller holds `mutex`.
    bool capturing() const { return scan.scanning || (assigning && in_progress.count < players_to_assign); }
};

// --- The event pump's own state (event_pump.cpp). Main thread only. ---

struct EventPump {
    bool quit = false;               // an event asked to quit; never cleared
    bool mod_menu_refreshed = false; // the one refresh after a game started happened
    bool close_requested = false;    // the last window event was a close request
    std::vector<std::filesystem::path> dropped_files;
};

// --- "controls.json" as the controls file last found it (controls_file.cpp). ---

struct ControlsFileState {
    std::mutex mutex; // a leaf lock: guards `unreadable`
    // The file and backup the last load found but could not read: moved aside before a save.
    platform::UnreadableFiles unreadable{"controls file", "input"};
};

struct InputContext {
    // The player assignment's times come from `assignment_clock`, the real clock when null.
    explicit InputContext(platform::Clock* assignment_clock = nullptr);

    // Installed at start-up (see ui_services.h); read-only afterwards.
    UiServices ui_services;
    ControllerStore controllers;
    BindingStore bindings;
    Defaults defaults;
    InputState state;
    EventPump pump;
    ControlsFileState controls_file;
};

// The context in use. Any thread.
InputContext& input_context();

} // namespace tavricinput
