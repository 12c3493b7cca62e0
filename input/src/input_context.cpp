// The input layer's context and the one accessor to the context in use.
#include "input_context.h"

#include "platform/context_slot.h"

namespace tavricinput {

InputContext::InputContext(platform::Clock* assignment_clock) { state.clock = assignment_clock; }

// The context in use is the one root of the input layer's state. The process's own is never
// freed: readers on game threads may still run while the process ends.
InputContext& input_context() { return platform::ContextSlot<InputContext>::get(); }

ScopedInputContext::ScopedInputContext(platform::Clock* assignment_clock)
    : scope_("The input layer's context", std::make_unique<InputContext>(assignment_clock)) {}

ScopedInputContext::~ScopedInputContext() = default;

} // namespace tavricinput
