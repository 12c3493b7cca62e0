#pragma once
// Signal-processor tasks: graphics tasks go to the render context on the Gfx Thread, every
// other task runs as translated microcode on the SP Task Thread. Also the Gfx Thread's action
// queue and the start and end of the event threads.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "moravex/hooks.h"

namespace moravex {

namespace renderer {
class GraphicsConfig;
class RendererContext;
} // namespace renderer

// The game's task record: sixteen words, as game memory holds them.
struct OSTask {
    uint32_t type; // 1 graphics, 2 audio
    uint32_t flags;
    uint32_t ucode_boot;
    uint32_t ucode_boot_size;
    uint32_t ucode;
    uint32_t ucode_size;
    uint32_t ucode_data;
    uint32_t ucode_data_size;
    uint32_t dram_stack;
    uint32_t dram_stack_size;
    uint32_t output_buff;
    uint32_t output_buff_size;
    uint32_t data_ptr;
    uint32_t data_size;
    uint32_t yield_data_ptr;
    uint32_t yield_data_size;
};
static_assert(sizeof(OSTask) == 64);

inline constexpr uint32_t task_type_graphics = 1;

// The 14 VI registers in hardware order.
struct ViRegisters {
    uint32_t status = 0, origin = 0, width = 0, intr = 0, current = 0, burst = 0, vsync = 0, hsync = 0, leap = 0,
             hstart = 0, vstart = 0, vburst = 0, xscale = 0, yscale = 0;
    bool operator==(const ViRegisters&) const = default;
};

// --- Gfx Thread actions, handled in the order queued. A screen update waits outside the queue:
// at most one waits, a newer one replaces its registers, and it comes after the actions queued
// before it and those queued while the screen update before it ran (GfxMailbox). ---
struct SpTaskAction {
    OSTask task; // copied when the task was submitted
};
struct ScreenUpdateAction {
    ViRegisters registers;
    // The VI intervals it stands for: 1, or more when newer updates replaced a waiting one.
    uint32_t vi_intervals = 1;
};
struct UpdateConfigAction {};
struct DummyWorkloadAction {
    uint32_t framebuffer;
};
// Does nothing: it wakes the Gfx Thread so that it sees the exit request at once.
struct WakeAction {};
using GfxAction = std::variant<SpTaskAction, ScreenUpdateAction, UpdateConfigAction, DummyWorkloadAction, WakeAction>;

// osSpTaskStartGo: routes the task at console address `task` by type. Never waits. Game threads.
void submit_rsp_task(uint8_t* rdram, uint32_t task);
// Puts the action in the Gfx Thread's mailbox. Any thread.
void enqueue_gfx_action(const GfxAction& action);
void send_update_config();
// Wakes the Gfx Thread once: the runtime's shutdown, after the exit flag is set. Any thread.
void wake_gfx_thread();
// Stores the graphics settings and asks the Gfx Thread to apply them. Any thread.
void set_graphics_config(const renderer::GraphicsConfig& config);
renderer::GraphicsConfig get_graphics_config();
// The registers of the last screen update, overwritten by the Gfx Thread at each one.
const ViRegisters* get_vi_registers();
// The VI intervals the last screen update stands for (see ScreenUpdateAction), so that the
// renderer counts the game's frame time in intervals, not in updates. Read on the Gfx Thread.
uint32_t get_vi_interval_count();

// Creates the render context through the renderer hook; ends the program when the hook is absent.
void create_render_context(std::unique_ptr<renderer::RendererContext>& out, uint8_t* rdram, WindowHandle window,
                           bool developer_mode);
std::string get_graphics_api_name(uint32_t api);
// The start-up error text for a failed render context ("" for a result without text).
std::string startup_error_text(uint32_t setup_result, uint32_t chosen_api);

// --- The Gfx Thread's steps, for the thread and for tests. Called on the Gfx Thread. ---
// Creates the render context and, when it is valid, runs the start-up calls. Returns the
// context (invalid ones included) and stores the setup result and the chosen API.
std::unique_ptr<renderer::RendererContext> gfx_thread_setup(uint8_t* rdram, WindowHandle window,
                                                            renderer::GraphicsConfig& applied);
// Waits up to `timeout_usecs` for one action and handles it. False on a timeout.
bool gfx_thread_step(renderer::RendererContext& context, renderer::GraphicsConfig& applied, int64_t timeout_usecs);

// The SP Task Thread's step: runs one task (null: the thread ends, false) with the microcode the
// microcode hook names for it. Ends the program when there is none or the task fails.
bool sp_task_step(uint8_t* rdram, OSTask* task);

// Starts the Gfx and SP Task threads, waits until both are ready, then the VI Thread; a
// renderer that fails to start ends the program with its start-up text. On the "Game Start Thread".
void start_event_threads(uint8_t* rdram, WindowHandle window);
// Joins the Gfx and VI threads, then ends and joins the SP Task Thread. Runtime shutdown.
void join_event_threads();

void set_renderer_callbacks(const RendererHooks& hooks);
void set_rsp_callbacks(const RspSupport& support);
void set_rsp_microcode_callback(const RspHooks& hooks);

} // namespace moravex
