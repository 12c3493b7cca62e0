#include "menus_state.h"

namespace tavricui {

MenusRuntime& menus_runtime() {
    static MenusRuntime* runtime = new MenusRuntime();
    return *runtime;
}

} // namespace tavricui
