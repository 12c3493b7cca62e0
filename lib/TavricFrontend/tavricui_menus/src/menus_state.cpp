// The menus' context and the one accessor to the context in use.
#include "menus_state.h"

#include "platform/context_slot.h"

#include "tavricui_menus/menus_context.h"

namespace tavricui {

// The context in use is the one root of the menus' state. The process's own is never freed: no
// static destructor may touch UI elements after the markup context is gone.
MenusContext& menus_context() { return platform::ContextSlot<MenusContext>::get(); }

ScopedMenusContext::ScopedMenusContext()
    : scope_("The menus' context", std::make_unique<MenusContext>(), cancel_pending_install) {}

ScopedMenusContext::~ScopedMenusContext() = default;

} // namespace tavricui
