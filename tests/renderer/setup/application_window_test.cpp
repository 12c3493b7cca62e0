// The application window on SDL under the X server the test run provides (xvfb-run): its own
// window, the event filter in front of the runtime's, full screen and back, moves, refresh rate.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "vexil/application_window.h"
#include "x11_video.h"

namespace {

using Vexil::ApplicationWindow;

// Stands for the filter the runtime installed before the renderer's: records and keeps events.
struct PreviousFilter {
    // Events are copied in arrival order; a copy is needed because the event SDL hands to a filter
    // is only good during the call.
    std::vector<SDL_Event> seen;
    // Static because SDL takes a plain C function pointer. The object comes back through userdata,
    // so it must stay alive as long as the filter is installed.
    static int SDLCALL filter(void* userdata, SDL_Event* event) {
        static_cast<PreviousFilter*>(userdata)->seen.push_back(*event);
        // Nonzero tells SDL to keep the event, so a push that gets this far is queued and returns
        // 1.
        return 1;
    }
};

// A listener that takes F1 to F4 as the application's hot keys do (F3 and F4 flip a flag each).
class HotKeyListener final : public Vexil::ApplicationWindow::Listener {
public:
    // With this false, setupSdlEventFilter installs nothing, which
    // NoFilterWithoutDeveloperModeOrWindow relies on.
    bool usesInputFilters() override { return developerMode; }
    bool sdlEventFilter(SDL_Event* event) override {
        // Checked first because the key member of the event union has meaning only for keyboard
        // events. Key releases leave here too: F3 going up is passed on although F3 going down is
        // taken.
        if (event->type != SDL_KEYDOWN) {
            return false;
        }
        switch (event->key.keysym.scancode) {
        case SDL_SCANCODE_F1:
        case SDL_SCANCODE_F2: return true;
        // Two presses bring the flag back to false. Load and store are separate atomic steps,
        // which is enough here because SDL_PushEvent runs the filter on the thread that pushes.
        case SDL_SCANCODE_F3: presentFromRAM_.store(!presentFromRAM_.load()); return true;
        case SDL_SCANCODE_F4: textureCacheDebug_.store(!textureCacheDebug_.load()); return true;
        default: return false;
        }
    }
    void setDeveloperMode(bool on) { developerMode = on; }
    std::atomic<bool>& presentFromRAM() { return presentFromRAM_; }
    std::atomic<bool>& textureCacheDebug() { return textureCacheDebug_; }

private:
    bool developerMode = true;
    std::atomic<bool> presentFromRAM_{false};
    std::atomic<bool> textureCacheDebug_{false};
};

// Puts a known filter in place before a test creates its ApplicationWindow, so the window finds
// something to chain to and to restore. The window is a local of the test body, so its destructor
// runs before TearDown destroys the host window.
class ApplicationWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        // An empty DISPLAY counts as unset. After a skip gtest leaves out the test body but still
        // runs TearDown, where hostWindow is then null.
        if (display == nullptr || display[0] == '\0') {
            GTEST_SKIP() << "no DISPLAY is set: the window tests need an X server (run them under xvfb-run)";
        }
        ASSERT_EQ(test_support::init_x11_video(), 0) << SDL_GetError();
        // Has to follow the video setup and precede the test body. SDL also discards pending
        // events when a filter is set, so the test starts with an empty queue.
        SDL_SetEventFilter(&PreviousFilter::filter, &previous);
    }

    void TearDown() override {
        if (hostWindow != nullptr) {
            SDL_DestroyWindow(hostWindow);
        }
        // The filter's userdata points into this fixture, which is destroyed right after TearDown,
        // so SDL must let go of it first.
        SDL_SetEventFilter(nullptr, nullptr);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Keeps the window in hostWindow for TearDown to destroy. Call it once per test: a second call
    // would overwrite the pointer and the first window would never be destroyed.
    SDL_Window* makeHostWindow(int x, int y, int width, int height) {
        hostWindow = SDL_CreateWindow("host window", x, y, width, height, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be
        // used in a function that returns one.
        EXPECT_NE(hostWindow, nullptr) << SDL_GetError();
        pump();
        return hostWindow;
    }

    // Lets SDL process what the X server has sent, then empties the queue. The events still pass
    // through the installed filter on the way, so PreviousFilter::seen may grow here.
    static void pump() {
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }

    // Returns 1 when the event was queued, 0 when the filter dropped it and a negative value on
    // error, so the result alone shows whether a key was consumed.
    static int push(SDL_EventType type, SDL_Scancode scancode) {
        SDL_Event event = {};
        event.type = type;
        event.key.keysym.scancode = scancode;
        return SDL_PushEvent(&event);
    }

    PreviousFilter previous;
    HotKeyListener hotKeys;
    SDL_Window* hostWindow = nullptr;
};

// Here setup creates the window itself. The expected position is worked out from display 0, so the
// test does not depend on the size of the virtual screen.
TEST_F(ApplicationWindowTest, OwnWindowIsCentredAndSized) {
    ApplicationWindow window;
    ASSERT_TRUE(window.setup("Vexil", &hotKeys));
    ASSERT_NE(window.sdlWindow(), nullptr);
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window.sdlWindow(), &width, &height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    EXPECT_NE(SDL_GetWindowFlags(window.sdlWindow()) & SDL_WINDOW_RESIZABLE, 0u);
    SDL_Rect screen;
    ASSERT_EQ(SDL_GetDisplayBounds(0, &screen), 0);
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(window.sdlWindow(), &x, &y);
    // The display's own origin is added, since its bounds need not start at 0. On a 1920 wide
    // screen at 0 this gives (1920 - 1280) / 2 = 320.
    EXPECT_EQ(x, screen.x + (screen.w - 1280) / 2);
    EXPECT_EQ(y, screen.y + (screen.h - 720) / 2);
    // TearDown knows only hostWindow, so the test has to destroy this one.
    SDL_DestroyWindow(window.sdlWindow());

    EXPECT_EQ(ApplicationWindow::centeredWindowRect(1920, 1080), (ApplicationWindow::Rect{320, 180, 1280, 720}));
    EXPECT_EQ(ApplicationWindow::centeredWindowRect(1280, 1024), (ApplicationWindow::Rect{0, 152, 1280, 720}));
    // A screen narrower than the window gives a negative x, (1024 - 1280) / 2 = -128, so the
    // subtraction must be signed.
    EXPECT_EQ(ApplicationWindow::centeredWindowRect(1024, 768), (ApplicationWindow::Rect{-128, 24, 1280, 720}));
}

TEST_F(ApplicationWindowTest, FilterTakesTheHotKeysAndPassesTheRestOn) {
    ApplicationWindow window;
    window.attach(makeHostWindow(10, 10, 320, 240), &hotKeys);
    window.setupSdlEventFilter();
    window.setupSdlEventFilter(); // installs once: a second install would chain to itself
    ASSERT_TRUE(window.eventFilterInstalled());
    // Creating the host window may have sent events through the filter; without this the counts
    // below would include them.
    previous.seen.clear();

    EXPECT_EQ(push(SDL_KEYDOWN, SDL_SCANCODE_F3), 0) << "consumed events are dropped";
    EXPECT_TRUE(hotKeys.presentFromRAM().load());
    EXPECT_EQ(push(SDL_KEYDOWN, SDL_SCANCODE_F4), 0);
    EXPECT_TRUE(hotKeys.textureCacheDebug().load());
    EXPECT_EQ(push(SDL_KEYDOWN, SDL_SCANCODE_F1), 0);
    EXPECT_EQ(push(SDL_KEYDOWN, SDL_SCANCODE_F2), 0);
    EXPECT_EQ(push(SDL_KEYDOWN, SDL_SCANCODE_F3), 0);
    EXPECT_FALSE(hotKeys.presentFromRAM().load());
    // Five keys were pushed and none reached the previous filter: a consumed event is not handed
    // down the chain.
    EXPECT_TRUE(previous.seen.empty());

    EXPECT_EQ(push(SDL_KEYDOWN, SDL_SCANCODE_A), 1);
    EXPECT_EQ(push(SDL_KEYUP, SDL_SCANCODE_F3), 1);
    ASSERT_EQ(previous.seen.size(), 2u) << "the previous filter saw each event once";
    EXPECT_EQ(previous.seen[0].type, SDL_KEYDOWN);
    EXPECT_EQ(previous.seen[0].key.keysym.scancode, SDL_SCANCODE_A);
    EXPECT_EQ(previous.seen[1].type, SDL_KEYUP);
    SDL_Event event;
    // SDL_PeepEvents does not pump, so it sees just what was queued. The first key press found is
    // the letter, so none of the function keys pushed before it got in.
    ASSERT_EQ(SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_KEYDOWN, SDL_KEYDOWN), 1) << "the letter stays in the queue";
    EXPECT_EQ(event.key.keysym.scancode, SDL_SCANCODE_A);
}

TEST_F(ApplicationWindowTest, DestroyedWindowPutsThePreviousFilterBack) {
    {
        ApplicationWindow window;
        window.attach(makeHostWindow(10, 10, 320, 240), &hotKeys);
        window.setupSdlEventFilter();
        SDL_EventFilter current = nullptr;
        void* userdata = nullptr;
        ASSERT_EQ(SDL_GetEventFilter(&current, &userdata), SDL_TRUE);
        EXPECT_NE(current, &PreviousFilter::filter);
    }
    SDL_EventFilter current = nullptr;
    void* userdata = nullptr;
    ASSERT_EQ(SDL_GetEventFilter(&current, &userdata), SDL_TRUE);
    EXPECT_EQ(current, &PreviousFilter::filter);
    // The userdata must come back along with the function, because PreviousFilter::filter casts it
    // and writes through it.
    EXPECT_EQ(userdata, &previous);
    previous.seen.clear();
    EXPECT_EQ(push(SDL_KEYDOWN, SDL_SCANCODE_F3), 1) << "hot keys are no longer taken";
    EXPECT_EQ(previous.seen.size(), 1u);
}

TEST_F(ApplicationWindowTest, NoFilterWithoutDeveloperModeOrWindow) {
    hotKeys.setDeveloperMode(false);
    ApplicationWindow window;
    window.attach(makeHostWindow(10, 10, 320, 240), &hotKeys);
    window.setupSdlEventFilter();
    EXPECT_FALSE(window.eventFilterInstalled());
    ApplicationWindow noWindow;
    // Developer mode is on again, so only the null window can hold back the second install.
    hotKeys.setDeveloperMode(true);
    noWindow.attach(nullptr, &hotKeys);
    noWindow.setupSdlEventFilter();
    EXPECT_FALSE(noWindow.eventFilterInstalled());
    SDL_EventFilter current = nullptr;
    void* userdata = nullptr;
    ASSERT_EQ(SDL_GetEventFilter(&current, &userdata), SDL_TRUE);
    EXPECT_EQ(current, &PreviousFilter::filter);
    EXPECT_EQ(push(SDL_KEYDOWN, SDL_SCANCODE_F3), 1);
}

TEST_F(ApplicationWindowTest, MovesAreReportedOnce) {
    ApplicationWindow window;
    window.attach(makeHostWindow(40, 30, 320, 240), &hotKeys);
    EXPECT_TRUE(window.windowMoved()) << "the first check always reports a move";
    EXPECT_FALSE(window.windowMoved());
    // Only y changes, from 30 to 90; the later move changes only x, from 40 to 140. Each
    // coordinate is thus tested alone.
    SDL_SetWindowPosition(window.sdlWindow(), 40, 90);
    pump();
    EXPECT_TRUE(window.windowMoved()) << "a vertical move counts";
    EXPECT_FALSE(window.windowMoved());
    SDL_SetWindowPosition(window.sdlWindow(), 140, 90);
    pump();
    EXPECT_TRUE(window.windowMoved());
}

TEST_F(ApplicationWindowTest, FullScreenAndBackRestoresTheRectangle) {
    ApplicationWindow window;
    window.attach(makeHostWindow(100, 80, 400, 300), &hotKeys);
    window.setFullScreen(true);
    pump();
    EXPECT_TRUE(window.isFullScreen());
    // SDL_WINDOW_FULLSCREEN_DESKTOP includes the bit of SDL_WINDOW_FULLSCREEN, so the whole mask
    // is compared; a test for nonzero would also accept plain full screen.
    EXPECT_EQ(SDL_GetWindowFlags(window.sdlWindow()) & SDL_WINDOW_FULLSCREEN_DESKTOP, SDL_WINDOW_FULLSCREEN_DESKTOP);

    // Someone else leaves full screen and moves the window; a second request for full screen
    // must not touch the window or save its rectangle again.
    SDL_SetWindowFullscreen(window.sdlWindow(), 0);
    SDL_SetWindowPosition(window.sdlWindow(), 300, 200);
    SDL_SetWindowSize(window.sdlWindow(), 200, 150);
    pump();
    window.setFullScreen(true);
    pump();
    EXPECT_EQ(SDL_GetWindowFlags(window.sdlWindow()) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);

    // The rectangle saved on first entering comes back, 100, 80, 400, 300. Had the second request
    // saved again, this would restore 300, 200, 200, 150.
    window.setFullScreen(false);
    pump();
    EXPECT_FALSE(window.isFullScreen());
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    SDL_GetWindowPosition(window.sdlWindow(), &x, &y);
    SDL_GetWindowSize(window.sdlWindow(), &width, &height);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 80);
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 300);
    window.setFullScreen(false); // already windowed: nothing
    EXPECT_FALSE(window.isFullScreen());
}

TEST_F(ApplicationWindowTest, RefreshRate) {
    EXPECT_EQ(ApplicationWindow::adjustedRefreshRate(59), 60u);
    EXPECT_EQ(ApplicationWindow::adjustedRefreshRate(119), 120u);
    // 143 stays while 59 and 119 go up by one, so the adjustment is not applied to every odd rate.
    EXPECT_EQ(ApplicationWindow::adjustedRefreshRate(143), 143u);
    EXPECT_EQ(ApplicationWindow::adjustedRefreshRate(60), 60u);
    EXPECT_EQ(ApplicationWindow::adjustedRefreshRate(29), 30u);

    ApplicationWindow window;
    // Zero means that no rate is known, as before detection.
    EXPECT_EQ(window.getRefreshRate(), 0u);
    window.attach(makeHostWindow(10, 10, 320, 240), &hotKeys);
    window.detectRefreshRate();
    SDL_DisplayMode mode;
    ASSERT_EQ(SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(window.sdlWindow()), &mode), 0);
    // SDL reports 0 when the display does not give a rate, and that 0 must stay. The expectation
    // follows whatever mode the X server has.
    const uint32_t expected =
        mode.refresh_rate > 0 ? ApplicationWindow::adjustedRefreshRate(uint32_t(mode.refresh_rate)) : 0u;
    EXPECT_EQ(window.getRefreshRate(), expected);
}

} // namespace
