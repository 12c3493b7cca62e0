#pragma once
// The menus keep their program-wide state (the launcher, the prompt, the configuration tabs and
// their modal, the mod menu and a waiting mod install, the mod textures, the controls page and the
// player assignment, the file dialog, what they hand the renderer) in one context object, which
// every function of the menus reaches through one accessor (internal to the library). The process
// has its own from first use to exit; a test that wants menus with nothing registered puts a fresh
// one in use with ScopedMenusContext instead of resetting the parts one by one.

#include <memory>

#include "platform/context_slot.h"

namespace tavricui {

struct MenusContext;

// Puts a new context in use for its lifetime and the one before back after it; at its end a mod
// staging that still waits for an answer is cancelled. Made and ended while the UI does not run
// and no other thread uses the menus.
class ScopedMenusContext {
public:
    ScopedMenusContext();
    ~ScopedMenusContext();
    ScopedMenusContext(const ScopedMenusContext&) = delete;
    ScopedMenusContext& operator=(const ScopedMenusContext&) = delete;

private:
    platform::ScopedContext<MenusContext> scope_;
};

} // namespace tavricui
