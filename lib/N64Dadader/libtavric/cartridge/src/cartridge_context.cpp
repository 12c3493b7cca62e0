// The cartridge library's context and the one accessor to the context in use.
#include "tavric/cartridge_context.h"

#include "cartridge_state.h"
#include "tavric/saves.h"

namespace tavric {

namespace {

// The context in use: the process's own, made on first use and never freed (game threads and the
// "Save Writer" use it until the process ends), or the one a ScopedCartridgeContext put in use.
// Replaced only while nothing else uses the library. This pointer is the one root of the
// cartridge's state.
CartridgeContext*& in_use() {
    static CartridgeContext* context = new CartridgeContext();
    return context;
}

} // namespace

CartridgeContext& cartridge() { return *in_use(); }

ScopedCartridgeContext::ScopedCartridgeContext() : context_(std::make_unique<CartridgeContext>()), previous_(in_use()) {
    in_use() = context_.get();
}

ScopedCartridgeContext::~ScopedCartridgeContext() {
    join_save_thread();
    in_use() = previous_;
}

} // namespace tavric
