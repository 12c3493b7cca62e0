/*
 * Runs the hooks that mods attach to numbered slots and lets a hook read the return value of the
 * function it hooked. Slots are sized, flagged and filled, then sorted by load order, and run_hook
 * finds them through one atomic pointer. Each run pushes the registers onto a stack of the calling
 * thread, calls the slot's hooks and restores the registers after each. The getters read the top
 * of that stack, so they see the registers as they were when the innermost run began, whatever the
 * hook has changed since.
 */
#include "tavric/mods/mod_hooks.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/log.h"
#include "tavric/errors.h"
#include "tavric/host_call.h"
#include "tavric/overlays.h"

namespace tavric::mods {

namespace {

std::atomic<ModHookTables*>& tables_pointer() {
    static std::atomic<ModHookTables*> tables{nullptr};
    return tables;
}

// The calling thread's saved contexts, one per run in progress, innermost last. Below them lies an
// implicit bottom of zeros, which the getters read outside any run. Freed when the thread ends; its
// storage stays allocated between runs.
std::vector<CpuContext>& hook_context_stack() {
    thread_local std::vector<CpuContext> stack;
    return stack;
}

constexpr CpuContext zero_context{};

void copy_context(CpuContext* to, const CpuContext* from) {
    std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), sizeof(CpuContext));
}

[[noreturn]] void hook_slot_out_of_bounds(uint64_t slot, size_t count) {
    platform::log_line(platform::LogStream::StandardOutput, platform::LogLevel::Error, "mods",
                       "Hook slot {} triggered, but only {} hook slots have been registered!", slot, count);
    report_error("Encountered an error with loaded mods: hook slot out of bounds");
    exit_with_status("lib/N64Dadader/libtavric/src/mod_hooks", 34, "run_hook", 1);
}

// The reference points into the thread's stack and holds only until the next push or pop there.
const CpuContext& saved_context() {
    const std::vector<CpuContext>& stack = hook_context_stack();
    return stack.empty() ? zero_context : stack.back();
}

uint32_t saved_v0() { return host_call::low_word(saved_context().r2); }

} // namespace

void ModHookTables::resize_hook_slots(uint64_t count) { hook_slots_.resize(count); }

// Must be set before sort_hooks, which picks the direction of the sort by it. The slot must
// already exist, as the index is not checked.
void ModHookTables::set_hook_slot_flag(uint64_t slot, uint8_t flag) { hook_slots_[slot].at_return = flag; }

void ModHookTables::add_hook(uint64_t slot, uint64_t mod_index, GameFunction* func) {
    hook_slots_[slot].entries.push_back(HookEntry{mod_index, func});
}

// Return slots run in reverse load order, so mods nest around the function: positions 0, 1, 2 run
// as 0, 1, 2 at entry and 2, 1, 0 at return. A position of -1 becomes the largest unsigned number,
// which puts it last at entry and first at return.
void ModHookTables::sort_hooks(const LoadOrderPosition& position) {
    auto key = [&](const HookEntry& e) { return static_cast<uint64_t>(position(e.mod_index)); };
    for (HookSlot& slot : hook_slots_) {
        if (slot.at_return == 1) {
            std::stable_sort(slot.entries.begin(), slot.entries.end(),
                             [&](const HookEntry& a, const HookEntry& b) { return key(a) > key(b); });
        } else {
            std::stable_sort(slot.entries.begin(), slot.entries.end(),
                             [&](const HookEntry& a, const HookEntry& b) { return key(a) < key(b); });
        }
    }
}

void ModHookTables::clear_hooks() { hook_slots_.clear(); }

// The release store pairs with the acquire load below, so a thread that sees the pointer also sees
// what was written to the tables before this call. Only the pointer is kept: the tables must
// outlive their time installed.
void install_mod_hook_tables(ModHookTables* tables) { tables_pointer().store(tables, std::memory_order_release); }

ModHookTables* installed_mod_hook_tables() { return tables_pointer().load(std::memory_order_acquire); }

size_t hook_context_depth() { return hook_context_stack().size(); }

void register_hook_return_exports() {
    overlays::register_base_export("tavrichook_get_return_s32", tavrichook_get_return_s32);
    overlays::register_base_export("tavrichook_get_return_u32", tavrichook_get_return_u32);
    overlays::register_base_export("tavrichook_get_return_ptr", tavrichook_get_return_ptr);
    overlays::register_base_export("tavrichook_get_return_s16", tavrichook_get_return_s16);
    overlays::register_base_export("tavrichook_get_return_u16", tavrichook_get_return_u16);
    overlays::register_base_export("tavrichook_get_return_s8", tavrichook_get_return_s8);
    overlays::register_base_export("tavrichook_get_return_u8", tavrichook_get_return_u8);
    overlays::register_base_export("tavrichook_get_return_s64", tavrichook_get_return_s64);
    overlays::register_base_export("tavrichook_get_return_u64", tavrichook_get_return_u64);
    overlays::register_base_export("tavrichook_get_return_float", tavrichook_get_return_float);
    overlays::register_base_export("tavrichook_get_return_double", tavrichook_get_return_double);
}

} // namespace tavric::mods

using tavric::host_call::sign_extend;
using tavric::mods::saved_context;
using tavric::mods::saved_v0;

extern "C" void run_hook(uint8_t* rdram, CpuContext* ctx, uint64_t slot) {
    const tavric::mods::ModHookTables* tables = tavric::mods::installed_mod_hook_tables();
    const size_t count = tables == nullptr ? 0 : tables->hook_slots().size();
    // Without installed tables the count is zero, so any slot number ends the program here.
    if (slot >= count) {
        tavric::mods::hook_slot_out_of_bounds(slot, count);
    }
    const std::vector<tavric::mods::HookEntry>& entries = tables->hook_slots()[slot].entries;
    if (entries.empty()) {
        return;
    }
    std::vector<CpuContext>& stack = tavric::mods::hook_context_stack();
    // Pushed before the first hook, since this copy is both what the getters read and what the
    // registers are restored from.
    stack.push_back(*ctx);
    for (const tavric::mods::HookEntry& entry : entries) {
        entry.func(rdram, ctx);
        // Nested runs on this thread push and pop their own elements and may have moved the
        // storage: look the top up again.
        tavric::mods::copy_context(ctx, &stack.back());
    }
    // The registers were already restored after the last hook, so the element can go, and an
    // enclosing run's context is on top again.
    stack.pop_back();
}

extern "C" void tavrichook_get_return_s32(uint8_t*, CpuContext* ctx) { ctx->r2 = sign_extend(saved_v0()); }

// Sign-extended although the value is unsigned, because MIPS keeps 32-bit values that way in
// 64-bit registers: 0x80000000 becomes 0xFFFFFFFF80000000.
extern "C" void tavrichook_get_return_u32(uint8_t*, CpuContext* ctx) { ctx->r2 = sign_extend(saved_v0()); }

extern "C" void tavrichook_get_return_ptr(uint8_t*, CpuContext* ctx) { ctx->r2 = sign_extend(saved_v0()); }

// Narrowed to 16 bits first, then widened with its sign: a low half of 0xFFFE gives -2, where the
// unsigned getter below gives 65534.
extern "C" void tavrichook_get_return_s16(uint8_t*, CpuContext* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<int64_t>(static_cast<int16_t>(saved_v0())));
}

extern "C" void tavrichook_get_return_u16(uint8_t*, CpuContext* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<uint16_t>(saved_v0()));
}

// A low byte of 0x80 gives -128 here and 128 in the unsigned getter below.
extern "C" void tavrichook_get_return_s8(uint8_t*, CpuContext* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<int64_t>(static_cast<int8_t>(saved_v0())));
}

extern "C" void tavrichook_get_return_u8(uint8_t*, CpuContext* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<uint8_t>(saved_v0()));
}

// The 32-bit MIPS calling convention returns a 64-bit integer in two registers, the high word in
// r2 and the low word in r3, so each half is copied and sign-extended by itself.
extern "C" void tavrichook_get_return_s64(uint8_t*, CpuContext* ctx) {
    const CpuContext& saved = saved_context();
    ctx->r2 = sign_extend(tavric::host_call::low_word(saved.r2));
    ctx->r3 = sign_extend(tavric::host_call::low_word(saved.r3));
}

extern "C" void tavrichook_get_return_u64(uint8_t* rdram, CpuContext* ctx) { tavrichook_get_return_s64(rdram, ctx); }

// Copies the raw bits of the low word, without any floating-point conversion.
extern "C" void tavrichook_get_return_float(uint8_t*, CpuContext* ctx) { ctx->f0.u32l = saved_context().f0.u32l; }

// Both registers are copied, so a double split across the pair arrives as well as one held whole
// in f0.
extern "C" void tavrichook_get_return_double(uint8_t*, CpuContext* ctx) {
    const CpuContext& saved = saved_context();
    ctx->f0.u64 = saved.f0.u64;
    ctx->f1.u64 = saved.f1.u64;
}
