#pragma once
// The cartridge library keeps its program-wide state (the game registry, the stored ROM's bytes,
// save memory and its "Save Writer", the mod heap) in one context object, which every function of
// the library reaches through one accessor (internal to the library). The process has its own
// from first use to exit; a test that wants a clean cartridge puts a fresh one in use with
// ScopedCartridgeContext instead of resetting the parts one by one.

#include <memory>

#include "platform/context_slot.h"

namespace tavric {

struct CartridgeContext;

// Puts a new context in use for its lifetime and the one before back after it; at its end the
// context's "Save Writer" is joined. Made and ended while no game thread and no other user of the
// library runs (a running "Save Writer" of the context before is caught: platform/context_slot.h).
class ScopedCartridgeContext {
public:
    ScopedCartridgeContext();
    ~ScopedCartridgeContext();
    ScopedCartridgeContext(const ScopedCartridgeContext&) = delete;
    ScopedCartridgeContext& operator=(const ScopedCartridgeContext&) = delete;

private:
    platform::ScopedContext<CartridgeContext> scope_;
};

} // namespace tavric
