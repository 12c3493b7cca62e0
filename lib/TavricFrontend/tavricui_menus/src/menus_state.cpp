// The menus' context and the one accessor to the context in use.
#include "menus_state.h"

#include "tavricui_menus/menus_context.h"

namespace tavricui {

namespace {

// The context in use: the process's own, made on first use and never freed (no static destructor
// may touch UI elements after the markup context is gone), or the one a ScopedMenusContext put in
// use. Replaced only while the UI does not run. This pointer is the one root of the menus' state.
MenusContext*& in_use() {
    static MenusContext* context = new MenusContext();
    return context;
}

} // namespace

MenusContext& menus_context() { return *in_use(); }

ScopedMenusContext::ScopedMenusContext() : context_(std::make_unique<MenusContext>()), previous_(in_use()) {
    in_use() = context_.get();
}

ScopedMenusContext::~ScopedMenusContext() {
    cancel_pending_install();
    in_use() = previous_;
}

} // namespace tavricui
