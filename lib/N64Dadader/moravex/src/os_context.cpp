// The OS emulation's context and the one accessor to the context in use.
#include "moravex/os_context.h"

#include "os_state.h"

namespace moravex {

namespace {

// A constant taken during static initialisation: the program's start, not the game's, from which
// the process's own context counts the console's time.
const TimePoint program_start = platform::steady_clock().now();

// The context in use: the process's own, made on first use and never freed (the Timer Thread and
// the game threads are never joined and use it until the process ends), or the one a
// ScopedOsContext put in use. Replaced only while no thread of the OS emulation runs. This
// pointer is the one root of the OS emulation's state.
OsContext*& in_use() {
    static OsContext* context = new OsContext();
    return context;
}

} // namespace

OsContext::OsContext() : OsContext(platform::steady_clock(), program_start) {}

OsContext::OsContext(platform::Clock& clock, TimePoint start) {
    timers.clock = &clock;
    timers.start = start;
}

OsContext& os() { return *in_use(); }

ScopedOsContext::ScopedOsContext() : context_(std::make_unique<OsContext>()), previous_(in_use()) {
    in_use() = context_.get();
}

ScopedOsContext::ScopedOsContext(platform::Clock& clock, TimePoint start)
    : context_(std::make_unique<OsContext>(clock, start)), previous_(in_use()) {
    in_use() = context_.get();
}

ScopedOsContext::~ScopedOsContext() { in_use() = previous_; }

} // namespace moravex
