#pragma once
// The renderer's handle on the SDL window it draws into: its own 1280 x 720 window, or the
// runtime's window it attaches to. Input reaches a listener (the application's hot keys and
// inspector) through an SDL event filter chained in front of the one installed before.
//
// Threads: setup, attach, setFullScreen and setupSdlEventFilter on the Gfx Thread;
// windowMoved, detectRefreshRate and getRefreshRate on the present thread (detectRefreshRate
// also once during set-up, before that thread starts); the event filter on the thread that
// pumps SDL events.

#include <atomic>
#include <cstdint>

#include <SDL.h>

namespace Vexil {

class ApplicationWindow {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // Whether input should reach the listener at all. Gfx Thread.
        virtual bool usesInputFilters() = 0;
        // True when the listener consumed the event. The thread that pumps SDL events.
        virtual bool sdlEventFilter(SDL_Event* event) = 0;
    };

    struct Rect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Rect&) const = default;
    };

    static constexpr int DefaultWidth = 1280;
    static constexpr int DefaultHeight = 720;

    ApplicationWindow() = default;
    // Puts back the event filter that was installed before ours when ours is still SDL's filter:
    // the filter's user data is this object. The SDL window itself is not destroyed.
    ~ApplicationWindow();
    ApplicationWindow(const ApplicationWindow&) = delete;
    ApplicationWindow& operator=(const ApplicationWindow&) = delete;

    // Creates a resizable window of 1280 x 720 centred on the primary display. SDL's video must
    // be initialised. False, with SDL's reason printed, when the window cannot be made.
    bool setup(const char* title, Listener* listener);
    // Uses a window the host owns.
    void attach(SDL_Window* window, Listener* listener);
    // Installs the event filter once, when the listener uses input filters and there is a window.
    void setupSdlEventFilter();
    // Borderless full screen on the window's display and back; nothing when already in that state.
    void setFullScreen(bool fullScreen);
    void detectRefreshRate();
    uint32_t getRefreshRate() const { return refreshRate_.load(std::memory_order_acquire); }
    // True when the window's position changed since the last call (and on the first call).
    bool windowMoved();

    SDL_Window* sdlWindow() const { return sdlWindow_; }
    bool isFullScreen() const { return fullScreen_; }
    bool eventFilterInstalled() const { return eventFilterInstalled_; }

    // The window rectangle `setup` asks for on a screen of the given size.
    static Rect centeredWindowRect(int screenWidth, int screenHeight);
    // Displays that report one less than a round rate (59, 119) run at the round rate.
    static uint32_t adjustedRefreshRate(uint32_t reported);

private:
    static int SDLCALL eventFilter(void* userdata, SDL_Event* event);

    SDL_Window* sdlWindow_ = nullptr;
    Listener* listener_ = nullptr;
    std::atomic<uint32_t> refreshRate_{0};
    bool fullScreen_ = false;
    bool wasMaximized_ = false;
    int lastX_ = 0x7FFFFFFF;
    int lastY_ = 0x7FFFFFFF;
    SDL_EventFilter previousEventFilter_ = nullptr;
    void* previousEventFilterUserdata_ = nullptr;
    bool eventFilterInstalled_ = false;
    Rect savedRect_;
};

} // namespace Vexil
