#include "tavricui/launcher.h"

#include <mutex>

namespace tavricui {

namespace {

struct Callbacks {
    std::mutex mutex; // guards both slots
    LauncherCallback init;
    LauncherCallback update;
};

Callbacks& callbacks() {
    static Callbacks c;
    return c;
}

void run(LauncherCallback Callbacks::*slot, LauncherMenu& menu) {
    LauncherCallback callback;
    {
        std::lock_guard lock(callbacks().mutex);
        callback = callbacks().*slot;
    }
    // Run outside the lock: the callback may start a game or change the launcher.
    if (callback) {
        callback(menu);
    }
}

} // namespace

void set_launcher_init_callback(LauncherCallback callback) {
    std::lock_guard lock(callbacks().mutex);
    callbacks().init = std::move(callback);
}

void set_launcher_update_callback(LauncherCallback callback) {
    std::lock_guard lock(callbacks().mutex);
    callbacks().update = std::move(callback);
}

void run_launcher_init_callback(LauncherMenu& menu) { run(&Callbacks::init, menu); }

void run_launcher_update_callback(LauncherMenu& menu) { run(&Callbacks::update, menu); }

} // namespace tavricui
