/*
 * Writes the window's _NET_WM_STATE property directly, as a window manager would, so a window can
 * count as hidden without being really minimised.
 */
#include "x11_window_state.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace trelm::test {

bool setX11WindowHidden(SDL_Window* window, bool hidden) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return false;
    }
    Display* display = info.info.x11.display;
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    if (hidden) {
        Atom hiddenAtom = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
        XChangeProperty(display, info.info.x11.window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&hiddenAtom), 1);
    } else {
        XDeleteProperty(display, info.info.x11.window, state);
    }
    // Waits until the X server has handled the request, so later reads see it; False keeps queued
    // events.
    XSync(display, False);
    return true;
}

} // namespace trelm::test
