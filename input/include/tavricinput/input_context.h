#pragma once
// The input layer keeps its program-wide state (controller records, binding profiles, default
// mappings, the input state, the event pump's state and the UI's services) in one context
// object, which every function of the layer reaches through one accessor (internal to the
// layer). The process has its own from first use to exit; a test that wants a clean input layer
// puts a fresh one in use with ScopedInputContext instead of resetting the parts one by one.

#include <memory>

#include "platform/context_slot.h"

namespace platform {
class Clock;
}

namespace tavricinput {

struct InputContext;

// Puts a new context in use for its lifetime and the one before back after it; at its end the
// controller references the context holds are closed. Made and ended while no other thread uses
// the input layer. The player assignment reads the time from `assignment_clock` (the real clock
// when null), which outlives the context.
class ScopedInputContext {
public:
    explicit ScopedInputContext(platform::Clock* assignment_clock = nullptr);
    ~ScopedInputContext();
    ScopedInputContext(const ScopedInputContext&) = delete;
    ScopedInputContext& operator=(const ScopedInputContext&) = delete;

private:
    platform::ScopedContext<InputContext> scope_;
};

} // namespace tavricinput
