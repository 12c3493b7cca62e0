// The input layer's context and the one accessor to the context in use.
#include "input_context.h"

namespace tavricinput {

namespace {

// The context in use: the process's own, made on first use and never freed (readers on game
// threads may still run while the process ends), or the one a ScopedInputContext put in use.
// Replaced only while no other thread uses the input layer. This pointer is the one root of the
// input layer's state.
InputContext*& in_use() {
    static InputContext* context = new InputContext();
    return context;
}

} // namespace

InputContext::InputContext(platform::Clock* assignment_clock) { state.clock = assignment_clock; }

InputContext& input_context() { return *in_use(); }

ScopedInputContext::ScopedInputContext(platform::Clock* assignment_clock)
    : context_(std::make_unique<InputContext>(assignment_clock)), previous_(in_use()) {
    in_use() = context_.get();
}

ScopedInputContext::~ScopedInputContext() { in_use() = previous_; }

} // namespace tavricinput
