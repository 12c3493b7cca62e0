// Single-player mode, the binding scan, the player assignment and the pending controllers, under
// the input-state lock (see input_state.h for the threads and the lock order).

#include "tavricinput/input_state.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "controller_store.h"
#include "input_context.h"
#include "input_state_internal.h"
#include "platform/clock.h"
#include "tavricinput/controller_state.h"
#include "tavricinput/default_mappings.h"
#include "tavricinput/input_profiles.h"

namespace tavricinput {

namespace {

InputState& state() { return input_context().state; }
} // namespace

// --- Player mode ---

void set_single_player_mode(bool single_player) {
    InputState& s = state();
    // Leaving single-player mode first gives the pending controllers their profiles, so a reader
    // that sees multi-player mode finds them in place. The call stays above the lock because
    // refresh_controller_profiles takes the same mutex, which is not recursive.
    if (!single_player && s.single_player.load(std::memory_order_acquire)) {
        refresh_controller_profiles();
    }
    std::lock_guard lock(s.mutex);
    s.single_player.store(single_player, std::memory_order_release);
}

// The acquire load pairs with the release store in set_single_player_mode, so a thread that reads
// the new mode also sees the profile changes made before it.
bool is_single_player_mode() { return state().single_player.load(std::memory_order_acquire); }

uint64_t get_num_players() {
    InputState& s = state();
    return is_single_player_mode() ? 1 : s.player_count;
}

// --- Binding scan ---

void start_scanning(int32_t player, GameInput input, int32_t binding_index, InputDevice device) {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    s.scan = {true, player, input, binding_index, device, false};
}

void stop_scanning() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    // The reset puts the device back to None, which makes scanning_accepts_controller answer
    // false. The finished flag then stays up until clear_scanning_finished or the next start.
    s.scan = ScanRecord{};
    s.scan.just_finished = true;
}

void finish_scanning(InputField field) {
    InputState& s = state();
    ScanRecord scan;
    {
        std::lock_guard lock(s.mutex);
        // Works on a copy, so the input-state lock is free again before the calls below take the
        // bindings lock and before stop_scanning takes this one again.
        scan = s.scan;
    }
    // The binding is in place before the scan reads as ended, so the controls page never shows
    // the old one after the scan.
    if (scan.scanning && static_cast<uint32_t>(scan.input) < game_input_count && scan.binding >= 0) {
        // The checks above matter: set_input_binding throws on a bad input, and a negative binding
        // would become a huge size_t. A player number outside the table gives profile -1, and the
        // field is then dropped.
        set_input_binding(get_player_input_profile(scan.player, scan.device), scan.input,
                          static_cast<size_t>(scan.binding), field);
    }
    stop_scanning();
}

bool scanning_accepts_controller(int32_t instance_id) {
    // Looked up before the input-state lock: the controller lock is never taken under it.
    SDL_GameController* controller = get_controller_by_instance_id(instance_id);
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.scan.device != InputDevice::Controller) {
        return false;
    }
    // Relaxed is enough, as the flag is written under the mutex held here. Single-player mode
    // takes any controller; otherwise it must be the one committed to the scanned player.
    if (s.single_player.load(std::memory_order_relaxed)) {
        return true;
    }
    const PlayerSlot* slot = s.committed.find(s.scan.player);
    return slot != nullptr && controller != nullptr && slot->controller == controller;
}

bool is_scanning() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    return s.scan.scanning;
}

InputDevice get_scanning_device() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    return s.scan.device;
}

GameInput get_scanning_input() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    return s.scan.input;
}

bool scanning_just_finished() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    return s.scan.just_finished;
}

void clear_scanning_finished() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    s.scan.just_finished = false;
}

// An assignment stops capturing once enough slots are claimed, here one, even though it still
// counts as assigning until it is stopped, ended or committed.
bool is_capturing_input() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    return s.capturing();
}

// --- Player assignment ---

void start_player_assignment() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    s.assigning = true;
    s.in_progress = SlotSet{};
}

void stop_player_assignment() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    s.assigning = false;
    s.assignment_changed = true;
}

void commit_player_assignment() {
    InputState& s = state();
    SlotSet committed;
    std::array<ControllerGUID, player_slot_count> identities;
    {
        // A removal takes a handle out of the slots before it queues the handle for release,
        // and the release waits for the controller lock: every handle read from a slot here
        // stays open until the identities are taken.
        ControllerStore& controllers = controller_store();
        // Lock order: the controller lock first, the input-state lock inside it. Taking them the
        // other way round elsewhere could deadlock.
        std::lock_guard controller_lock(controllers.controller_mutex);
        {
            std::lock_guard lock(s.mutex);
            s.assigning = false;
            s.assignment_changed = true;
            s.committed = s.in_progress;
            committed = s.committed;
        }
        for (size_t i = 0; i < committed.count; ++i) {
            if (committed.slots[i].controller != nullptr) {
                identities[i] = get_controller_identity(committed.slots[i].controller);
            }
        }
    }
    // Runs on the local copies with both locks released, since the profile functions take the
    // bindings lock. A controller without a known profile leaves the player's earlier choice in
    // place.
    for (size_t i = 0; i < committed.count; ++i) {
        const auto player = static_cast<int32_t>(i);
        if (committed.slots[i].controller != nullptr) {
            if (const int32_t profile = get_known_controller_profile(identities[i]); profile != -1) {
                set_player_input_profile(player, profile, InputDevice::Controller);
            }
        } else {
            set_player_input_profile(player, get_or_create_keyboard_player_profile(player), InputDevice::Keyboard);
        }
    }
}

bool is_assigning_players() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    return s.assigning;
}

bool all_players_assigned() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    return s.committed.count >= s.players_to_assign;
}

bool player_assignment_full() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    return s.in_progress.count >= s.players_to_assign;
}

bool player_assignment_in_progress() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    return s.assigning && s.in_progress.count < s.players_to_assign;
}

bool is_player_assigned(int32_t player, bool use_assignment_in_progress) {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    return s.set(use_assignment_in_progress).find(player) != nullptr;
}

PlayerSlot get_player_slot(int32_t player, bool use_assignment_in_progress) {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    // Bounded by the table's size and not by the claimed count, so an unclaimed slot comes back as
    // stored, where is_player_assigned would answer false.
    if (player < 0 || static_cast<size_t>(player) >= player_slot_count) {
        return {};
    }
    return s.set(use_assignment_in_progress).slots[static_cast<size_t>(player)];
}

InputDevice get_player_input_device(int32_t player, bool use_assignment_in_progress) {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    const PlayerSlot* slot = s.set(use_assignment_in_progress).find(player);
    if (slot == nullptr) {
        return InputDevice::None;
    }
    if (slot->controller != nullptr) {
        return InputDevice::Controller;
    }
    return slot->keyboard ? InputDevice::Keyboard : InputDevice::None;
}

bool is_player_being_assigned(int32_t player) {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    // Slots fill in order, so the next player is the one whose number equals the count: with none
    // claimed, player 0.
    return s.assigning && player >= 0 && static_cast<size_t>(player) == s.in_progress.count;
}

bool keyboard_assigned() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    return std::any_of(s.in_progress.slots.begin(), s.in_progress.slots.end(),
                       [](const PlayerSlot& slot) { return slot.keyboard; });
}

int64_t get_player_assignment_age(int32_t player) {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    const PlayerSlot* slot = s.in_progress.find(player);
    // The age is in the clock's own ticks, without conversion: claimed at 100 and read at 350
    // gives 250. An unclaimed player gives 0.
    return slot == nullptr ? 0 : s.now() - slot->time;
}

void assign_keyboard_player() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    // Takes the next slot whether or not an assignment runs or the keyboard has one already,
    // unlike claim_keyboard; a full table ignores the call.
    if (s.in_progress.count < player_slot_count) {
        s.in_progress.slots[s.in_progress.count++] = {nullptr, true, s.now()};
    }
}

size_t committed_player_count() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    return s.committed.count;
}

// --- The assignment's step, called by the event pump ---

namespace detail {

bool take_assignment_changed() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    // Reads and clears in one locked step, so a change is reported to one caller; several changes
    // before that call merge into one.
    return std::exchange(s.assignment_changed, false);
}

void claim_controller(SDL_GameController* controller) {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    // Keyboard slots hold a null handle, so a null controller let through here would match one in
    // the loop below.
    if (!s.assigning || controller == nullptr) {
        return;
    }
    SlotSet& set = s.in_progress;
    for (PlayerSlot& slot : set.slots) {
        if (slot.controller == controller) {
            // A controller that already has a slot only renews its time, so repeated input takes
            // no second one.
            slot.time = s.now();
            return;
        }
    }
    if (set.count < player_slot_count) {
        set.slots[set.count++] = {controller, false, s.now()};
    }
}

void claim_keyboard() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.assigning) {
        return;
    }
    SlotSet& set = s.in_progress;
    const bool claimed =
        std::any_of(set.slots.begin(), set.slots.end(), [](const PlayerSlot& slot) { return slot.keyboard; });
    if (!claimed) {
        if (set.count < player_slot_count) {
            set.slots[set.count++] = {nullptr, true, s.now()};
        }
        return;
    }
    for (PlayerSlot& slot : set.slots) {
        if (slot.keyboard && slot.controller == nullptr) {
            slot.time = s.now();
        }
    }
}

void end_assignment_without_commit() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    // Unlike stop_player_assignment, this does not raise the changed flag; the claims stay in the
    // set in progress.
    s.assigning = false;
}

} // namespace detail

SDL_GameController* committed_controller(int32_t player) {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    const PlayerSlot* slot = s.committed.find(player);
    // The lock covers only the read of the slot and does not keep the handle open after the
    // return.
    return slot == nullptr ? nullptr : slot->controller;
}

void forget_controller_in_slots(SDL_GameController* controller) {
    if (controller == nullptr) {
        return;
    }
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    // Both sets are searched, and their counts are left alone so that later players keep their
    // numbers.
    for (SlotSet* set : {&s.committed, &s.in_progress}) {
        for (PlayerSlot& slot : set->slots) {
            if (slot.controller == controller) {
                slot.controller = nullptr;
            }
        }
    }
}

// --- Controller profiles ---

int32_t get_or_create_controller_profile(const ControllerGUID& guid) {
    const std::string key = get_controller_profile_key(guid);
    // A profile found under the key keeps its bindings; only a new one is passed to
    // reset_profile_bindings.
    if (const int32_t existing = find_input_profile(key); existing != -1) {
        return existing;
    }
    const int32_t profile = add_input_profile(key, "Controller", InputDevice::Controller, false);
    reset_profile_bindings(profile, InputDevice::Controller);
    return profile;
}

void refresh_controller_profiles() {
    std::map<uint64_t, ControllerGUID> pending;
    {
        InputState& s = state();
        std::lock_guard lock(s.mutex);
        // The swap empties the shared list in one step. The loop then runs unlocked, and a
        // controller added meanwhile waits for the next refresh.
        pending.swap(s.pending);
    }
    for (const auto& [hash, guid] : pending) {
        set_controller_profile(guid, get_or_create_controller_profile(guid));
    }
}

void add_pending_controller(const ControllerGUID& guid) {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    // Keyed by hash, so adding the same controller twice keeps one entry with the latest identity.
    s.pending.insert_or_assign(guid.hash, guid);
}

std::vector<ControllerGUID> get_pending_controllers() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<ControllerGUID> out;
    out.reserve(s.pending.size());
    for (const auto& [hash, guid] : s.pending) {
        out.push_back(guid);
    }
    return out;
}

} // namespace tavricinput
