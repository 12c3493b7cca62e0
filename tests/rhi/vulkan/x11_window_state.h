// Window-manager state of an SDL window on X11, kept apart because Xlib's macros clash with test headers.
#pragma once

struct SDL_Window;

namespace trelm::test {

// Sets or clears the hidden (minimised) mark that a window manager puts on a window. False when the
// window is not an X11 window.
bool setX11WindowHidden(SDL_Window* window, bool hidden);

} // namespace trelm::test
