#pragma once
// Starts SDL's video on X11 for a window test. Only the x11 driver will do: SDL would otherwise
// fall back to its offscreen driver, which has no Vulkan surface. A busy X server refuses a new
// connection now and then (each window test opens one), so the connection is tried a few times.
// Returns SDL_InitSubSystem's result: 0 once video is up, else SDL_GetError() says why.

#include <SDL.h>

namespace test_support {

inline int init_x11_video() {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    int initialised = -1;
    for (int attempt = 0; attempt < 10 && initialised != 0; attempt++) {
        initialised = SDL_InitSubSystem(SDL_INIT_VIDEO);
        if (initialised != 0) {
            SDL_Delay(100);
        }
    }
    return initialised;
}

} // namespace test_support
