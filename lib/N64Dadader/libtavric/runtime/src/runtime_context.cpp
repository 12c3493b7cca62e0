// The runtime's context and the one accessor to the context in use.
#include "tavric/runtime_context.h"

#include "platform/context_slot.h"
#include "runtime_state.h"

namespace tavric {

// The context in use is the one root of the runtime's own state. The process's own is never
// freed: the main loop, the Gfx Thread and game threads poll the exit flag until the process ends.
RuntimeContext& runtime_context() { return platform::ContextSlot<RuntimeContext>::get(); }

ScopedRuntimeContext::ScopedRuntimeContext() : scope_("The runtime's context", std::make_unique<RuntimeContext>()) {}

ScopedRuntimeContext::~ScopedRuntimeContext() = default;

} // namespace tavric
