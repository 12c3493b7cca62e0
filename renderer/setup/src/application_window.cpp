/*
 * Wraps one SDL window, created here or handed in by a host, and tracks its full-screen state,
 * position and refresh rate. Setup or attach comes first, because the other operations do nothing
 * useful without a window and listener. The event filter is then chained in front of the one SDL
 * already had, and the destructor unchains it. The refresh rate is atomic, so it can be read while
 * another thread updates it.
 */
#include "vexil/application_window.h"
#include "platform/log.h"

#include <cstdio>

namespace Vexil {

ApplicationWindow::~ApplicationWindow() {
    if (!eventFilterInstalled_) {
        return;
    }
    SDL_EventFilter current = nullptr;
    void* userdata = nullptr;
    // Both the callback and its user data must match: a filter installed later by other code, or
    // by another window object, is left in place.
    if (SDL_GetEventFilter(&current, &userdata) == SDL_TRUE && current == &ApplicationWindow::eventFilter &&
        userdata == this) {
        SDL_SetEventFilter(previousEventFilter_, previousEventFilterUserdata_);
    }
}

ApplicationWindow::Rect ApplicationWindow::centeredWindowRect(int screenWidth, int screenHeight) {
    // On a 1920 x 1080 screen this gives (320, 180). A screen smaller than the window gives
    // negative offsets.
    return {(screenWidth - DefaultWidth) / 2, (screenHeight - DefaultHeight) / 2, DefaultWidth, DefaultHeight};
}

uint32_t ApplicationWindow::adjustedRefreshRate(uint32_t reported) {
    return reported % 10 == 9 ? reported + 1 : reported;
}

bool ApplicationWindow::setup(const char* title, Listener* listener) {
    listener_ = listener;
    SDL_Rect screen;
    int x = SDL_WINDOWPOS_CENTERED;
    int y = SDL_WINDOWPOS_CENTERED;
    if (SDL_GetDisplayBounds(0, &screen) == 0) {
        const Rect rect = centeredWindowRect(screen.w, screen.h);
        // The bounds' origin is added because a display need not start at (0, 0) on the desktop.
        // If the bounds cannot be read, SDL's own centring constants remain.
        x = screen.x + rect.x;
        y = screen.y + rect.y;
    }
    sdlWindow_ = SDL_CreateWindow(title, x, y, DefaultWidth, DefaultHeight, SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN);
    if (sdlWindow_ == nullptr) {
        platform::log_error("renderer", "SDL_CreateWindow failed: {}", SDL_GetError());
        return false;
    }
    return true;
}

void ApplicationWindow::attach(SDL_Window* window, Listener* listener) {
    sdlWindow_ = window;
    listener_ = listener;
}

void ApplicationWindow::setupSdlEventFilter() {
    if (eventFilterInstalled_ || sdlWindow_ == nullptr || listener_ == nullptr || !listener_->usesInputFilters()) {
        return;
    }
    // SDL reports no filter by returning false. Both fields are then nulled, so the callback ends
    // the chain and the destructor restores "no filter".
    if (SDL_GetEventFilter(&previousEventFilter_, &previousEventFilterUserdata_) != SDL_TRUE) {
        previousEventFilter_ = nullptr;
        previousEventFilterUserdata_ = nullptr;
    }
    SDL_SetEventFilter(&ApplicationWindow::eventFilter, this);
    eventFilterInstalled_ = true;
}

int SDLCALL ApplicationWindow::eventFilter(void* userdata, SDL_Event* event) {
    auto* self = static_cast<ApplicationWindow*>(userdata);
    // Returning 0 makes SDL drop the event, so a consumed event reaches neither the earlier filter
    // nor the event queue. Otherwise the earlier filter decides, and without one the event is
    // kept.
    if (self->listener_->sdlEventFilter(event)) {
        return 0;
    }
    if (self->previousEventFilter_ != nullptr) {
        return self->previousEventFilter_(self->previousEventFilterUserdata_, event);
    }
    return 1;
}

void ApplicationWindow::setFullScreen(bool fullScreen) {
    if (fullScreen == fullScreen_ || sdlWindow_ == nullptr) {
        return;
    }
    if (fullScreen) {
        // State and rectangle are read before the switch, since afterwards SDL would describe the
        // full-screen window.
        wasMaximized_ = (SDL_GetWindowFlags(sdlWindow_) & SDL_WINDOW_MAXIMIZED) != 0;
        SDL_GetWindowPosition(sdlWindow_, &savedRect_.x, &savedRect_.y);
        SDL_GetWindowSize(sdlWindow_, &savedRect_.width, &savedRect_.height);
        SDL_SetWindowFullscreen(sdlWindow_, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
        // Full screen is left first, so that the size and position below apply to an ordinary
        // window. A window that was maximized is maximized again instead of getting the saved
        // rectangle.
        SDL_SetWindowFullscreen(sdlWindow_, 0);
        if (wasMaximized_) {
            SDL_MaximizeWindow(sdlWindow_);
        } else {
            SDL_RestoreWindow(sdlWindow_);
            SDL_SetWindowSize(sdlWindow_, savedRect_.width, savedRect_.height);
            SDL_SetWindowPosition(sdlWindow_, savedRect_.x, savedRect_.y);
        }
    }
    fullScreen_ = fullScreen;
}

void ApplicationWindow::detectRefreshRate() {
    if (sdlWindow_ == nullptr) {
        return;
    }
    const int display = SDL_GetWindowDisplayIndex(sdlWindow_);
    if (display < 0) {
        platform::log_error("renderer", "SDL_GetWindowDisplayIndex failed: {}", SDL_GetError());
        return;
    }
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(display, &mode) != 0) {
        platform::log_error("renderer", "SDL_GetCurrentDisplayMode failed: {}", SDL_GetError());
        return;
    }
    // 0 means the display did not say; the last known rate stays.
    if (mode.refresh_rate > 0) {
        refreshRate_.store(adjustedRefreshRate(static_cast<uint32_t>(mode.refresh_rate)), std::memory_order_release);
    }
}

bool ApplicationWindow::windowMoved() {
    if (sdlWindow_ == nullptr) {
        return false;
    }
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(sdlWindow_, &x, &y);
    // The stored position starts at 0x7FFFFFFF on both axes, a value no real window has, which
    // makes the first comparison fail.
    if (x == lastX_ && y == lastY_) {
        return false;
    }
    lastX_ = x;
    lastY_ = y;
    return true;
}

} // namespace Vexil
