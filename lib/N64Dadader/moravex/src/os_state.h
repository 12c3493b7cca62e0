#pragma once
// The state of each subsystem of the OS emulation, and the context that holds them all (see
// moravex/os_context.h). Shared between the sources of the OS emulation; not part of its
// interface. Each member says which threads touch it and what guards it.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "concurrentqueue.h"
#include "lightweightsemaphore.h"
#include "moravex/gfx_mailbox.h"
#include "moravex/hooks.h"
#include "moravex/messages.h"
#include "moravex/os_context.h"
#include "moravex/renderer_context.h"
#include "moravex/tasks.h"
#include "moravex/threads.h"
#include "moravex/timers.h"
#include "moravex/video.h"
#include "platform/clock.h"

namespace moravex {

// Game threads, the scheduler's run queue and the thread cleaner (threads/threads.cpp,
// threads/thread_queue.cpp).
struct ThreadsState {
    // Stored before any game thread exists, read-only afterwards.
    ThreadHooks hooks;
    RuntimeLinks links;

    // Ended game threads, waiting to be joined and freed. Many producers, one consumer.
    moodycamel::ConcurrentQueue<UltraThreadContext*> deleted;
    moodycamel::LightweightSemaphore deleted_count;

    // Touched only by start_thread_cleaner and join_thread_cleaner (the runtime's start/shutdown).
    std::thread cleaner;

    // The host run queue's head word. Guarded by: holding the processor.
    uint32_t run_queue_head = 0;
    // The game thread that runs the idle loop (0: none yet). Written by that thread as it enters
    // the loop; atomic so that any thread may read it (idle_loop_thread).
    std::atomic<uint32_t> idle_thread{0};
    // Whether the duplicate-insertion warning has been printed. Guarded by: holding the processor.
    bool duplicate_warned = false;
};

// A message the hardware posts at an event (SP, SI, AI, DP): 0 for none.
struct EventSlot {
    uint32_t mq = 0;
    uint32_t msg = 0;
};

// The external message queue, the event registrations and the held-back messages
// (messages/messages.cpp).
struct MessagesState {
    moodycamel::ConcurrentQueue<QueuedMessage> external_queue{192};
    // The idle thread waits here for the next event (a VI, a task done, a timer), which comes
    // milliseconds later, not within a spin: it sleeps at once instead of spinning first.
    moodycamel::LightweightSemaphore external_count{0, 0};

    // Bit i keeps messages of kind i when their queue is full. Written once before any message
    // is posted; read by game threads afterwards.
    std::array<bool, message_kind_count> requeue_flags{};

    // Guards the event slots here and the VI records (VideoState); see events_mutex().
    std::mutex events_lock;
    EventSlot sp_event, si_event, ai_event, dp_event; // guarded by events_lock

    // Guarded by: holding the processor (only game threads deliver).
    std::deque<QueuedMessage> held_back;
};

// The Gfx Thread's actions, the SP Task Thread's tasks and the event threads
// (messages/events.cpp).
struct TasksState {
    // Graphics tasks, screen updates, configuration changes, dummy frames and wake-ups for the Gfx
    // Thread: many producers, the Gfx Thread the one consumer. Guarded by its own mutex.
    GfxMailbox gfx_mailbox;

    moodycamel::ConcurrentQueue<OSTask*> sp_task_queue{192};
    moodycamel::LightweightSemaphore sp_task_count;

    // Written by the Gfx Thread before its ready signal, read after it.
    std::atomic<uint32_t> setup_result{0};
    std::atomic<uint32_t> chosen_api{0};
    // Written by the Gfx Thread; read by the render context on the same thread.
    ViRegisters last_vi_registers{};
    uint32_t last_vi_intervals = 1;

    // Stored before any thread of the OS emulation starts; read-only afterwards.
    RspSupport rsp_support;
    RspHooks rsp_hooks;

    // Touched by start_event_threads and join_event_threads only.
    std::thread gfx_thread, sp_task_thread, vi_thread;
};

// The render context hook and the graphics settings (video/renderer_context.cpp).
struct RendererState {
    // Stored before any thread of the OS emulation starts; read-only afterwards.
    RendererHooks hooks;

    std::mutex config_mutex;
    renderer::GraphicsConfig config; // guarded by config_mutex
};

// The VI records the game's calls change and the VI Thread reads (video/video.cpp).
struct VideoState {
    // Guarded by events_mutex().
    ViState states[2];
    int current_index = 0;

    // Stored before any thread of the OS emulation starts; read-only afterwards.
    VideoHooks hooks;

    ViState& current() { return states[current_index]; }
    ViState& next() { return states[current_index ^ 1]; }
};

// The runtime clock and the Timer Thread's actions (timers/timers.cpp).
struct TimersState {
    // Set when the context is made; read-only afterwards.
    platform::Clock* clock;
    TimePoint start;

    moodycamel::ConcurrentQueue<AddTimerAction> actions{192};
    moodycamel::LightweightSemaphore action_count;
};

// The audio hooks and the sample rate (devices/audio.cpp).
struct AudioState {
    // Stored before any game thread exists; read-only afterwards.
    AudioHooks hooks;
    // Touched by game threads only, one at a time.
    uint32_t sample_rate = 48000;
    bool outside_warned = false;
};

// The controller hooks and the ports the game initialised (devices/controllers.cpp).
struct ControllersState {
    // Stored before any game thread exists; read-only afterwards.
    InputHooks hooks;
    // Touched by game threads only, one at a time.
    int32_t count = 0;
};

struct OsContext {
    // The real clock, the console's time counted from the program's start.
    OsContext();
    OsContext(platform::Clock& clock, TimePoint start);

    ThreadsState threads;
    MessagesState messages;
    TasksState tasks;
    RendererState renderer;
    VideoState video;
    TimersState timers;
    AudioState audio;
    ControllersState controllers;
};

// The context in use. Any thread.
OsContext& os();

} // namespace moravex
