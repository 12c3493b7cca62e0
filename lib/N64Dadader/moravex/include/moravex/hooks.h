#pragma once
// The hooks through which the OS emulation reaches the game module, the renderer and the
// runtime's start. Every hook is a plain function pointer; null is an absent hook. They are
// stored before any thread of the OS emulation starts and never change afterwards.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tavric/contract.h"

namespace moravex {

struct OSTask;
namespace renderer {
class RendererContext;
}

// A native window handle and the id of the thread that created the window.
struct WindowHandle {
    void* window = nullptr;
    uint32_t thread_id = 0;
};

// A translated microcode: takes rdram and the task's microcode address, returns an exit
// reason (1 is a normal end).
using RspMicrocode = int (*)(uint8_t* rdram, uint32_t ucode_addr);

struct RspHooks {
    RspMicrocode (*get_rsp_microcode)(const OSTask* task) = nullptr;
};

// The runtime's own signal-processor support: table set-up, called once on the Gfx Thread at its
// start, and the runner of a task's microcode (true when the microcode ended normally), called
// on the SP Task Thread.
struct RspSupport {
    void (*init)() = nullptr;
    bool (*run_task)(uint8_t* rdram, const OSTask* task, RspMicrocode ucode) = nullptr;
};

struct RendererHooks {
    void (*create_render_context)(std::unique_ptr<renderer::RendererContext>& out, uint8_t* rdram, WindowHandle window,
                                  bool developer_mode) = nullptr;
    void (*get_graphics_api_name)(std::string& out, uint32_t api) = nullptr;
};

struct AudioHooks {
    // Samples lie in game memory under the halfword rule; `count` is the number of 16-bit samples.
    void (*queue_samples)(int16_t* samples, size_t count) = nullptr;
    uint32_t (*get_frames_remaining)() = nullptr;
    void (*set_frequency)(uint32_t rate) = nullptr;
};

struct ConnectedDeviceInfo {
    uint32_t kind = 0;      // 0 none, 1 controller
    uint32_t accessory = 0; // 0 none
};

struct InputHooks {
    void (*poll_input)() = nullptr;
    bool (*get_input)(int port, uint16_t* buttons, float* stick_x, float* stick_y) = nullptr;
    void (*set_rumble)(int port, bool on) = nullptr;
    ConnectedDeviceInfo (*get_connected_device_info)(int port) = nullptr;
};

struct VideoHooks {
    void (*on_vi)() = nullptr;
    void (*on_gfx_init)() = nullptr;
    // The game's per-frame screen hand-off (its buffer swap), on the game thread that made it, with
    // that thread's registers: what the hook leaves in them must be what it found.
    void (*on_screen_handoff)(uint8_t* rdram, CpuContext* ctx) = nullptr;
};

struct ThreadHooks {
    // Receives the host location of the thread's OSThread record in rdram.
    void (*get_game_thread_name)(std::string& out, const uint8_t* thread_record) = nullptr;
};

// What the OS emulation needs of the runtime's start and game start, handed over by the
// runtime before any thread of the OS emulation exists. Absent entries fall back as noted.
struct RuntimeLinks {
    // The program-wide exit flag. Absent: never set.
    bool (*exit_requested)() = nullptr;
    // True once a game has been started. Absent: false.
    bool (*is_game_started)() = nullptr;
    // Runs a game thread's entry function on a fresh context. Absent: a zeroed context with
    // a0 = argument and sp = stack, the entry looked up with get_function.
    void (*run_thread_function)(uint8_t* rdram, uint32_t entry, uint32_t sp, uint32_t arg) = nullptr;
    // Blocks until the main thread has left its loop (the Gfx Thread's last wait). Absent: returns.
    void (*wait_for_gfx_exit)() = nullptr;
};

// Stores the links. Called once by the runtime's start, before moravex_preinit.
void set_runtime_links(const RuntimeLinks& links);
const RuntimeLinks& runtime_links();
// The links' answers, with their fallbacks. Any thread.
bool runtime_exit_requested();
bool runtime_game_started();

} // namespace moravex
