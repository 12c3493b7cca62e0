/*
 * Handles SDL events for the developer tools, offering them to the inspector before matching key
 * presses against the hot keys. Two atomic flags gate the filter, while the inspector's mutex
 * guards its event handling and toggling.
 */
#include "vexil/developer_hot_keys.h"
#include "platform/log.h"

#include <cstdio>

namespace Vexil {

namespace {

// A failed exchange reloads `value`, so the loop retries with the current state and concurrent
// flips are not lost.
void flip(std::atomic<bool>& flag) {
    bool value = flag.load(std::memory_order_relaxed);
    while (!flag.compare_exchange_weak(value, !value, std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
}

} // namespace

bool DeveloperHotKeys::sdlEventFilter(SDL_Event* event) {
    if (!developerMode_.load(std::memory_order_acquire) || !targetsReady_.load(std::memory_order_acquire)) {
        return false;
    }
    // While the inspector shows a file dialog, the dialog owns the input; the hot keys still act.
    if (!inspector_.fileDialogOpen()) {
        // Released at the end of this block, because toggleInspector() locks the same
        // non-recursive mutex.
        std::lock_guard lock(inspectorMutex_);
        if (inspector_.processEvent(event)) {
            return true;
        }
    }
    if (event->type != SDL_KEYDOWN) {
        return false;
    }
    switch (event->key.keysym.scancode) {
    case InspectorKey: toggleInspector(); return true;
    case ReservedKey: return true;
    case PresentFromRAMKey: flip(presentFromRAM_); return true;
    case TextureDebugKey: flip(textureCacheDebug_); return true;
    default: return false;
    }
}

void DeveloperHotKeys::toggleInspector() {
    if (!developerMode_.load(std::memory_order_acquire)) {
        platform::log_info("renderer",
                           "Inspector is not available: developer mode is not enabled in the configuration.");
        return;
    }
    std::lock_guard lock(inspectorMutex_);
    inspector_.toggle();
}

} // namespace Vexil
