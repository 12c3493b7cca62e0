/*
 * Keeps one list of mod callbacks per event index and calls a list when its event is raised. The
 * table is sized first, then filled, then sorted by load order. Registration does not check the
 * index, so the resize must come before it. Raising an event reads the table through the installed
 * tables pointer.
 */
#include <algorithm>
#include <cstring>

#include "platform/log.h"
#include "tavric/errors.h"
#include "tavric/mods/mod_hooks.h"

namespace tavric::mods {

namespace {

[[noreturn]] void event_out_of_bounds(uint32_t event_index, size_t count) {
    platform::log_line(platform::LogStream::StandardOutput, platform::LogLevel::Error, "mods",
                       "Event {} triggered, but only {} events have been registered!", event_index, count);
    report_error("Encountered an error with loaded mods: event index out of bounds");
    exit_with_status("lib/N64Dadader/libtavric/src/mod_events", 30, "tavric_trigger_event", 1);
}

} // namespace

void ModHookTables::resize_event_callbacks(uint64_t count) { event_callbacks_.resize(count); }

void ModHookTables::register_event_callback(uint64_t event_index, uint64_t mod_index, GameFunction* func) {
    event_callbacks_[event_index].push_back(EventCallbackEntry{mod_index, func});
}

void ModHookTables::sort_event_callbacks(const LoadOrderPosition& position) {
    for (std::vector<EventCallbackEntry>& callbacks : event_callbacks_) {
        std::stable_sort(
            callbacks.begin(), callbacks.end(), [&](const EventCallbackEntry& a, const EventCallbackEntry& b) {
                // As an unsigned number a position of -1 is the largest, so such a mod's callbacks
                // go last. The stable sort keeps one mod's callbacks in registration order.
                return static_cast<uint64_t>(position(a.mod_index)) < static_cast<uint64_t>(position(b.mod_index));
            });
    }
}

void ModHookTables::clear_event_callbacks() { event_callbacks_.clear(); }

} // namespace tavric::mods

extern "C" void tavric_trigger_event(uint8_t* rdram, CpuContext* ctx, uint32_t event_index) {
    const tavric::mods::ModHookTables* tables = tavric::mods::installed_mod_hook_tables();
    // Without installed tables the count is zero, so raising any event ends the program.
    const size_t count = tables == nullptr ? 0 : tables->event_callbacks().size();
    if (event_index >= count) {
        tavric::mods::event_out_of_bounds(event_index, count);
    }
    const std::vector<tavric::mods::EventCallbackEntry>& callbacks = tables->event_callbacks()[event_index];
    if (callbacks.empty()) {
        return;
    }
    // The copy belongs to this raise alone: the hook getters keep reading the innermost hook run.
    CpuContext saved;
    std::memcpy(static_cast<void*>(&saved), static_cast<const void*>(ctx), sizeof(CpuContext));
    for (const tavric::mods::EventCallbackEntry& entry : callbacks) {
        entry.func(rdram, ctx);
        // Restored after every callback, so each one starts from the registers of the raise and
        // the caller gets them back unchanged. Only what callbacks write to memory remains.
        std::memcpy(static_cast<void*>(ctx), static_cast<const void*>(&saved), sizeof(CpuContext));
    }
}
