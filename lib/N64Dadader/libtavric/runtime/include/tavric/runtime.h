#pragma once
// The runtime's start: the record the program entry fills, the start itself with its main loop
// and its fixed shutdown order, and the semaphore that holds the Gfx Thread until the main loop
// has ended.
//
// Threads: start_runtime runs on the main thread (the one that pumps the window system) and
// starts the "Game Start Thread", which starts the OS emulation's threads and boots the game.

#include <array>
#include <cstdint>

#include "concurrentqueue.h"
#include "lightweightsemaphore.h"
#include "moravex/hooks.h"
#include "moravex/messages.h"
#include "tavric/errors.h"
#include "tavric/version.h"

namespace tavric {

// The window system, reached only by the runtime's start on the main thread.
struct WindowHooks {
    uint64_t (*init_window_system)() = nullptr;
    void (*create_window)(moravex::WindowHandle& out, uint64_t window_system_state) = nullptr;
    void (*update_window_system)(uint64_t window_system_state) = nullptr;
    // Waits until the window system has an event for the main thread or a short while (a few
    // milliseconds) has passed. Absent, the main loop sleeps a millisecond between updates.
    void (*wait_window_system)(uint64_t window_system_state) = nullptr;
};

// A handle that asks the runtime to create the window through the hooks.
inline constexpr moravex::WindowHandle no_window{nullptr, 0xFFFFFFFFu};

// Built by the program entry and read once by start_runtime. Null hooks are absent; only the
// render-context factory is mandatory.
struct StartupConfig {
    int32_t argc = 0;
    char** argv = nullptr;
    Version version;
    moravex::WindowHandle window = no_window;
    moravex::RspHooks rsp_hooks;
    moravex::RendererHooks renderer_hooks;
    moravex::AudioHooks audio_hooks;
    moravex::InputHooks input_hooks;
    WindowHooks window_hooks;
    moravex::VideoHooks video_hooks;
    ErrorHooks error_hooks;
    moravex::ThreadHooks thread_hooks;
    // Per message kind (timer, SP, SI, AI, VI, PI, DP): keep (true) or drop a message that finds
    // the game's queue full.
    std::array<bool, moravex::message_kind_count> requeue_flags{true, true, true, false, false, false, true};
};

// Runs the program: checks the stored ROMs, hands the hooks to the OS emulation, creates the
// window, opens the mods, reserves game memory, registers the mod exports, starts the "Game
// Start Thread" and pumps the window system whenever it has events, and at least every few
// milliseconds, until the exit flag is set.
// Then it signals gfx_exit_semaphore, joins the Game Start, Gfx, VI, SP Task, cleaner and save
// threads in that order, has the mod registry write what it queued and stop its save thread, and
// ends the process with status 0 by a quick exit: game threads and the Timer Thread are never
// joined, so neither static destructors nor the release of game memory may run beside them.
// Returns only when game memory cannot be reserved ("Failed to allocate memory!", no thread
// started). Called once, on the main thread.
void start_runtime(const StartupConfig& config);

// Signalled once by the main thread after its loop; the Gfx Thread's last wait. Any thread.
moodycamel::LightweightSemaphore& gfx_exit_semaphore();

// The runtime's command-line game selection: "--game <id>" and "--game-mode <mode>"; a game
// whose stored ROM passed the check is started. Other arguments are ignored. Called on the main
// thread.
void select_game_from_command_line(int32_t argc, char** argv);

} // namespace tavric
