#pragma once
// Hooks and events of loaded mods.
//
// A hook slot is one hooked position: a target function together with the choice of entry or
// return. Translated code of a hooked function calls `run_hook` with the slot's number at the start
// of its body (entry slot) and before each return (return slot); every hook of the slot then runs
// on the register state the slot was triggered with, and nothing a hook leaves in the registers
// reaches the next hook or the hooked function (what hooks write to `rdram` stays). Return hooks
// read the hooked function's results through the getters `tavrichook_get_return_*`, which read a
// per-thread stack of the contexts saved by the runs in progress.
//
// Mods raise their events through `tavric_trigger_event` with a global event index; every
// callback attached to the event runs, in load order, on the raising code's registers, restored
// from a copy private to the raise after each callback.
//
// Both tables live in one `ModHookTables`, owned by the mod registry. Generated code calls
// `run_hook` and `tavric_trigger_event` without a context, so they reach the tables through the
// one pointer `install_mod_hook_tables` sets, installed with the registry (tests install their
// own and remove it). The mod loader writes the tables on the thread that loads the mods, before
// any game thread runs mod code; afterwards game threads only read them, without a lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "tavric/contract.h"

namespace tavric::mods {

// One hook.
struct HookEntry {
    uint64_t mod_index = 0; // the owning mod's index among the opened mods
    GameFunction* func = nullptr;
};

// One hooked position.
struct HookSlot {
    std::vector<HookEntry> entries; // in the order they run
    uint8_t at_return = 0;          // 1: triggered when the hooked function returns; only the sort reads it
};

// One callback attached to an event.
struct EventCallbackEntry {
    uint64_t mod_index = 0;
    GameFunction* func = nullptr;
};

// A mod's position in the load order, by its opened index (the registry's
// `get_mod_order_index_by_mod_index`). Positions are compared as unsigned 64-bit numbers, so a mod
// without a position (-1) sorts after every other.
using LoadOrderPosition = std::function<int64_t(size_t mod_index)>;

class ModHookTables {
public:
    // --- Hook slots (the mod loader) ---
    // Makes the table hold exactly `count` slots: lower slots stay, higher ones go, new ones are
    // empty with `at_return` 0.
    void resize_hook_slots(uint64_t count);
    // The slot must exist.
    void set_hook_slot_flag(uint64_t slot, uint8_t flag);
    // Appends a hook to the slot, which must exist.
    void add_hook(uint64_t slot, uint64_t mod_index, GameFunction* func);
    // Orders every slot's hooks by load order: ascending for entry slots, descending for return
    // slots (so hooks nest around the hooked function). Hooks of one mod keep their registration
    // order.
    void sort_hooks(const LoadOrderPosition& position);
    void clear_hooks();

    // --- Events (the mod loader) ---
    // Makes the table hold exactly `count` events, like resize_hook_slots.
    void resize_event_callbacks(uint64_t count);
    // Appends a callback to the event, which must exist.
    void register_event_callback(uint64_t event_index, uint64_t mod_index, GameFunction* func);
    // Orders every event's callbacks by load order, ascending; one mod's keep their registration order.
    void sort_event_callbacks(const LoadOrderPosition& position);
    void clear_event_callbacks();

    // --- Reading (game threads) ---
    const std::vector<HookSlot>& hook_slots() const { return hook_slots_; }
    const std::vector<std::vector<EventCallbackEntry>>& event_callbacks() const { return event_callbacks_; }

private:
    std::vector<HookSlot> hook_slots_;
    std::vector<std::vector<EventCallbackEntry>> event_callbacks_;
};

// Installs the tables `run_hook` and `tavric_trigger_event` use (null removes them). Call while
// no game thread runs mod code.
void install_mod_hook_tables(ModHookTables* tables);
ModHookTables* installed_mod_hook_tables();

// The number of contexts the calling thread's runs in progress have saved (0 outside any run).
size_t hook_context_depth();

// Registers the eleven getters through `register_base_export`, s32 first and double last.
void register_hook_return_exports();

} // namespace tavric::mods

extern "C" {
// Runs every hook of the slot on ctx; ctx is afterwards exactly what it was on entry. A slot
// number beyond the installed table prints "Hook slot N triggered, but only M hook slots have been
// registered!", reports the error and ends the process with status 1.
void run_hook(uint8_t* rdram, CpuContext* ctx, uint64_t slot);
// Runs every callback of the event on ctx, restoring ctx after each. An index beyond the table
// ends the process like run_hook.
void tavric_trigger_event(uint8_t* rdram, CpuContext* ctx, uint32_t event_index);

// The hooked function's result, from the context saved by the innermost run of the calling thread
// (zeros outside any run), into the caller's v0 (v0 and v1 for the 64-bit forms, f0 for the
// floating-point forms). The float form writes only the low 32 bits of f0; the double form copies
// the saved f0 and f1 whole, which places a double where the caller reads it in either FPU mode.
void tavrichook_get_return_s32(uint8_t* rdram, CpuContext* ctx);
void tavrichook_get_return_u32(uint8_t* rdram, CpuContext* ctx);
void tavrichook_get_return_ptr(uint8_t* rdram, CpuContext* ctx);
void tavrichook_get_return_s16(uint8_t* rdram, CpuContext* ctx);
void tavrichook_get_return_u16(uint8_t* rdram, CpuContext* ctx);
void tavrichook_get_return_s8(uint8_t* rdram, CpuContext* ctx);
void tavrichook_get_return_u8(uint8_t* rdram, CpuContext* ctx);
void tavrichook_get_return_s64(uint8_t* rdram, CpuContext* ctx);
void tavrichook_get_return_u64(uint8_t* rdram, CpuContext* ctx);
void tavrichook_get_return_float(uint8_t* rdram, CpuContext* ctx);
void tavrichook_get_return_double(uint8_t* rdram, CpuContext* ctx);
}
