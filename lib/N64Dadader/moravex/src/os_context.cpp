// The OS emulation's context and the one accessor to the context in use.
#include "moravex/os_context.h"

#include "os_state.h"
#include "platform/context_slot.h"

namespace moravex {

namespace {

// A constant taken during static initialisation: the program's start, not the game's, from which
// the process's own context counts the console's time.
const TimePoint program_start = platform::steady_clock().now();

} // namespace

OsContext::OsContext() : OsContext(platform::steady_clock(), program_start) {}

OsContext::OsContext(platform::Clock& clock, TimePoint start) {
    timers.clock = &clock;
    timers.start = start;
}

// The context in use is the one root of the OS emulation's state. The process's own is never
// freed: the Timer Thread and the game threads are never joined and use it until the process ends.
OsContext& os() { return platform::ContextSlot<OsContext>::get(); }

ScopedOsContext::ScopedOsContext() : scope_("The OS emulation's context", std::make_unique<OsContext>()) {}

ScopedOsContext::ScopedOsContext(platform::Clock& clock, TimePoint start)
    : scope_("The OS emulation's context", std::make_unique<OsContext>(clock, start)) {}

ScopedOsContext::~ScopedOsContext() = default;

} // namespace moravex
