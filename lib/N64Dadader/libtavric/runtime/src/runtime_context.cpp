// The runtime's context and the one accessor to the context in use.
#include "tavric/runtime_context.h"

#include "runtime_state.h"

namespace tavric {

namespace {

// The context in use: the process's own, made on first use and never freed (the main loop, the
// Gfx Thread and game threads poll the exit flag until the process ends), or the one a
// ScopedRuntimeContext put in use. Replaced only while no other thread uses the runtime. This
// pointer is the one root of the runtime's own state.
RuntimeContext*& in_use() {
    static RuntimeContext* context = new RuntimeContext();
    return context;
}

} // namespace

RuntimeContext& runtime_context() { return *in_use(); }

ScopedRuntimeContext::ScopedRuntimeContext() : context_(std::make_unique<RuntimeContext>()), previous_(in_use()) {
    in_use() = context_.get();
}

ScopedRuntimeContext::~ScopedRuntimeContext() { in_use() = previous_; }

} // namespace tavric
