#pragma once
// The developer hot keys: in developer mode, F1 opens and closes the inspector, F2 is taken,
// F3 flips presenting from game memory and F4 flips the texture cache's debug view. Events go
// to the open inspector first. Every other key reaches the game and the menus untouched.

#include <atomic>
#include <mutex>

#include <SDL.h>

#include "vexil/application_window.h"

namespace Vexil {

// The inspector as the hot keys see it.
class InspectorHost {
public:
    virtual ~InspectorHost() = default;
    // Any thread.
    virtual bool fileDialogOpen() const = 0;
    // True when the open inspector consumed the event. Caller holds the inspector mutex.
    virtual bool processEvent(SDL_Event* event) = 0;
    // Opens the inspector when it is closed, closes it when open. Caller holds the inspector mutex.
    virtual void toggle() = 0;
};

// No inspector: nothing is ever open, nothing is consumed.
class NullInspectorHost final : public InspectorHost {
public:
    bool fileDialogOpen() const override { return false; }
    bool processEvent(SDL_Event*) override { return false; }
    void toggle() override {}
};

class DeveloperHotKeys : public ApplicationWindow::Listener {
public:
    static constexpr SDL_Scancode InspectorKey = SDL_SCANCODE_F1;
    static constexpr SDL_Scancode ReservedKey = SDL_SCANCODE_F2;
    static constexpr SDL_Scancode PresentFromRAMKey = SDL_SCANCODE_F3;
    static constexpr SDL_Scancode TextureDebugKey = SDL_SCANCODE_F4;
    static_assert(InspectorKey == 58 && ReservedKey == 59 && PresentFromRAMKey == 60 && TextureDebugKey == 61);

    explicit DeveloperHotKeys(InspectorHost& inspector) : inspector_(inspector) {}

    // Gfx Thread: follows the user configuration's developer mode.
    void setDeveloperMode(bool developerMode) { developerMode_.store(developerMode, std::memory_order_release); }
    // Gfx Thread: set once the present queue and the display-list state exist, cleared before
    // they are destroyed.
    void setTargetsReady(bool ready) { targetsReady_.store(ready, std::memory_order_release); }

    bool usesInputFilters() override { return developerMode_.load(std::memory_order_acquire); }
    bool sdlEventFilter(SDL_Event* event) override;
    // Without developer mode only prints why the inspector stays closed.
    void toggleInspector();

    // Read by the present thread and the texture cache; flipped on the event thread.
    std::atomic<bool>& presentFromRAM() { return presentFromRAM_; }
    std::atomic<bool>& textureCacheDebug() { return textureCacheDebug_; }
    // Guards the inspector; the present thread takes it around drawing the inspector.
    std::mutex& inspectorMutex() { return inspectorMutex_; }

private:
    InspectorHost& inspector_;
    std::atomic<bool> developerMode_{false};
    std::atomic<bool> targetsReady_{false};
    std::atomic<bool> presentFromRAM_{false};
    std::atomic<bool> textureCacheDebug_{false};
    std::mutex inspectorMutex_;
};

} // namespace Vexil
