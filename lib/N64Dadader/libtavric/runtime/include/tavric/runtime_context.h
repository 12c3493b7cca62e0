#pragma once
// The runtime keeps its own program-wide state (the start of a game with the exit flag, and the
// semaphore of the Gfx Thread's exit) in one context object, which every function of the runtime
// reaches through one accessor (internal to the runtime). The process has its own from first use
// to exit; a test that wants no game selected, no start pending and no quit requested puts a
// fresh one in use with ScopedRuntimeContext instead of resetting the parts one by one. The
// libraries below the runtime keep theirs apart (ScopedCartridgeContext, ScopedOverlayContext,
// moravex::ScopedOsContext), since they may not reach the runtime.

#include <memory>

#include "platform/context_slot.h"

namespace tavric {

struct RuntimeContext;

// Puts a new context in use for its lifetime and the one before back after it. Made and ended
// while no "Game Start Thread" and no other user of the game start runs (a running "Game Start
// Thread" is caught: platform/context_slot.h).
class ScopedRuntimeContext {
public:
    ScopedRuntimeContext();
    ~ScopedRuntimeContext();
    ScopedRuntimeContext(const ScopedRuntimeContext&) = delete;
    ScopedRuntimeContext& operator=(const ScopedRuntimeContext&) = delete;

private:
    platform::ScopedContext<RuntimeContext> scope_;
};

} // namespace tavric
