#pragma once
// Guest threads and their scheduler. Every game thread has a host thread of its own, but only
// the one the scheduler chose runs game code; every other one sleeps on its `running`
// semaphore. A hand-over is always: signal the chosen thread's `running`, then wait on one's
// own. Hand-overs happen only inside the message calls, the thread calls and the idle loop.
//
// Game code, the run queue, the thread queues and the OSThread records are touched only by the
// game thread that holds the processor (or by the "Game Start Thread" before the first thread
// runs); the semaphores order those touches, so none of it is locked.

#include <cstdint>
#include <exception>
#include <string>
#include <thread>

#include "concurrentqueue.h"
#include "lightweightsemaphore.h"
#include "moravex/handover_semaphore.h"
#include "moravex/hooks.h"
#include "tavric/errors.h"

namespace moravex {

// Thrown inside a game thread to end it; caught at the thread's entry.
class thread_terminated : public std::exception {};

// The host side of one game thread; made by create_game_thread, freed by the thread cleaner.
struct UltraThreadContext {
    HandOverSemaphore running; // signalled at each hand-over to this thread
    std::thread host_thread;
    moodycamel::LightweightSemaphore initialized; // signalled once when the thread is ready
};

// --- Host side of the libultra thread calls. Called on game threads. ---
void create_game_thread(uint8_t* rdram, uint32_t thread, int32_t id, uint32_t entry, uint32_t arg, uint32_t stack,
                        int32_t priority);
void start_thread(uint8_t* rdram, uint32_t thread);
void destroy_thread(uint8_t* rdram, uint32_t thread);
void set_thread_priority(uint8_t* rdram, uint32_t thread, int32_t priority);
int32_t get_thread_priority(uint8_t* rdram, uint32_t thread);

// --- Scheduling. Called on the game thread that holds the processor. ---
void schedule_thread(uint8_t* rdram, uint32_t thread);
void check_preemption(uint8_t* rdram);
void run_next_thread_and_wait(uint8_t* rdram);
// Sleeps until the scheduler hands the processor back; throws thread_terminated when the
// thread was destroyed meanwhile.
void wait_for_resumed(uint8_t* rdram);
// The game thread that runs the idle loop; 0 until that thread has entered it. Any thread.
uint32_t idle_loop_thread();

// --- Thread queues: 0xFFFFFFFF names the run queue, any other value the console address of
// a head word. Popping an empty queue gives 0. Called on the game thread that holds the
// processor. ---
void thread_queue_insert(uint8_t* rdram, uint32_t queue, uint32_t thread);
uint32_t thread_queue_pop(uint8_t* rdram, uint32_t queue);
bool thread_queue_remove(uint8_t* rdram, uint32_t queue, uint32_t thread);
bool thread_queue_empty(uint8_t* rdram, uint32_t queue);
uint32_t thread_queue_peek(uint8_t* rdram, uint32_t queue);

// --- Thread-local state of the calling host thread. ---
uint32_t this_thread();
bool is_game_thread();
void set_is_game_thread();

// The host name of a game thread: the naming hook's answer, else "Game Thread <id>".
std::string get_thread_name(const uint8_t* rdram, uint32_t thread);
// Levels 0 to 4; above 4 throws "Invalid thread priority!". The host priority is unchanged.
void set_native_thread_priority(uint32_t level);
void set_thread_callbacks(const ThreadHooks& hooks);

// --- The thread cleaner: joins and frees the contexts of ended game threads. ---
// The cleaner sleeps until a thread ends; the join wakes it to end it. Runtime start/shutdown.
void start_thread_cleaner();
void join_thread_cleaner();
// One step of the cleaner: waits up to `timeout_usecs` for an ended thread, joins and frees it.
// Returns false on a timeout. Any thread (one at a time).
bool clean_one_ended_thread(int64_t timeout_usecs);

// --- Set-up of the OS emulation. ---
// Stores every hook. On the main thread, before any thread of the OS emulation exists.
void moravex_preinit(const RspSupport& rsp, const RendererHooks& renderer, const AudioHooks& audio,
                     const InputHooks& input, const VideoHooks& video, const tavric::ErrorHooks& error,
                     const ThreadHooks& threads);
// Starts the OS emulation's threads. On the "Game Start Thread".
void moravex_init(uint8_t* rdram, WindowHandle window);

} // namespace moravex

extern "C" {
// The translated idle loop; never returns. Declared by the translated-code contract.
[[noreturn]] void idle_scheduler_loop(uint8_t* rdram);
}
