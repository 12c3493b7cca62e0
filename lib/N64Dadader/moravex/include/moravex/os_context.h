#pragma once
// The OS emulation's program-wide state lives in one context object: the threads and their
// scheduler, the messages and events, the tasks and the render settings, the VI, the timers,
// audio and the controllers, each subsystem's state a member of it. Every function of the OS
// emulation reaches it through one accessor (internal to the library). The process has its own
// context from first use to exit; a test that wants a clean OS emulation puts a fresh one in use
// with ScopedOsContext instead of resetting the subsystems one by one.

#include <memory>

#include "moravex/timers.h"
#include "platform/clock.h"
#include "platform/context_slot.h"

namespace moravex {

struct OsContext;

// Puts a new context in use for its lifetime and the one before back after it. Made and ended
// while no thread of the OS emulation runs (a thread it started and never joined would outlive
// the context it uses): made while one runs it throws std::logic_error, ended while one runs it
// reports and aborts (platform/context_slot.h). Its runtime clock is the real one, or `clock`
// with the console's time counted from `start`.
class ScopedOsContext {
public:
    ScopedOsContext();
    ScopedOsContext(platform::Clock& clock, TimePoint start);
    ~ScopedOsContext();
    ScopedOsContext(const ScopedOsContext&) = delete;
    ScopedOsContext& operator=(const ScopedOsContext&) = delete;

private:
    platform::ScopedContext<OsContext> scope_;
};

} // namespace moravex
