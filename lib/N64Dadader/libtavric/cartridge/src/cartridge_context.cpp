// The cartridge library's context and the one accessor to the context in use.
#include "tavric/cartridge_context.h"

#include "cartridge_state.h"
#include "platform/context_slot.h"
#include "tavric/saves.h"

namespace tavric {

// The context in use is the one root of the cartridge's state. The process's own is never freed:
// game threads and the "Save Writer" use it until the process ends.
CartridgeContext& cartridge() { return platform::ContextSlot<CartridgeContext>::get(); }

ScopedCartridgeContext::ScopedCartridgeContext()
    : scope_("The cartridge's context", std::make_unique<CartridgeContext>(), join_save_thread) {}

ScopedCartridgeContext::~ScopedCartridgeContext() = default;

} // namespace tavric
