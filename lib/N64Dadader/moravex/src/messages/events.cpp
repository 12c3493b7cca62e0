// The Gfx Thread, the SP Task Thread and the start and end of the event threads.
//
// Graphics tasks are copied into the Gfx Thread's queue when submitted; the Gfx Thread hands
// them to the render context and then posts the SP and DP messages, in that order. Other tasks
// are queued by pointer for the SP Task Thread, which finds the task's microcode through the
// microcode hook, runs it through the RspSupport hook and posts the SP message.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "concurrentqueue.h"
#include "internal.h"
#include "lightweightsemaphore.h"
#include "moravex/messages.h"
#include "moravex/renderer_context.h"
#include "moravex/tasks.h"
#include "moravex/threads.h"
#include "moravex/video.h"
#include "os_state.h"
#include "platform/context_slot.h"
#include "platform/log.h"
#include "platform/thread.h"
#include "tavric/errors.h"
#include "tavric/rdram.h"

namespace moravex {

namespace rd = tavric::rdram;

namespace {

// How long the Gfx Thread waits for an action before it looks at the exit flag again.
constexpr int64_t gfx_exit_check_usecs = 100000;

void gfx_thread_func(uint8_t* rdram, moodycamel::LightweightSemaphore* ready, WindowHandle window) {
    set_native_thread_priority(1);
    renderer::GraphicsConfig applied;
    std::unique_ptr<renderer::RendererContext> context = gfx_thread_setup(rdram, window, applied);
    ready->signal();
    if (!context || !context->valid()) {
        return;
    }
    // The thread sleeps until an action arrives; the shutdown wakes it once the exit flag is set
    // (wake_gfx_thread). An exit that ends the process without the shutdown needs no wake, but
    // the wait still ends now and then to look at the flag.
    while (!runtime_exit_requested()) {
        gfx_thread_step(*context, applied, gfx_exit_check_usecs);
    }
    if (runtime_links().wait_for_gfx_exit != nullptr) {
        runtime_links().wait_for_gfx_exit();
    }
    context->shutdown();
}

void task_thread_func(uint8_t* rdram, moodycamel::LightweightSemaphore* ready) {
    set_native_thread_priority(1);
    ready->signal();
    TasksState& tasks = os().tasks;
    for (;;) {
        tasks.sp_task_count.wait();
        if (!sp_task_step(rdram, take_counted(tasks.sp_task_queue))) {
            return;
        }
    }
}

} // namespace

void set_rsp_callbacks(const RspSupport& support) { os().tasks.rsp_support = support; }

void set_rsp_microcode_callback(const RspHooks& hooks) { os().tasks.rsp_hooks = hooks; }

void enqueue_gfx_action(const GfxAction& action) { os().tasks.gfx_mailbox.push(action); }

void send_update_config() { enqueue_gfx_action(UpdateConfigAction{}); }

void wake_gfx_thread() { enqueue_gfx_action(WakeAction{}); }

const ViRegisters* get_vi_registers() { return &os().tasks.last_vi_registers; }

uint32_t get_vi_interval_count() { return os().tasks.last_vi_intervals; }

void submit_rsp_task(uint8_t* rdram, uint32_t task) {
    // The Gfx Thread or the SP Task Thread reads the record.
    if (!game_record_in_rdram(task, sizeof(OSTask), "a signal-processor task")) {
        return;
    }
    auto* host_task = reinterpret_cast<OSTask*>(rdram + rd::offset(task));
    if (host_task->type == task_type_graphics) {
        SpTaskAction action;
        std::memcpy(&action.task, host_task, sizeof(OSTask));
        enqueue_gfx_action(action);
        return;
    }
    TasksState& tasks = os().tasks;
    push_counted(tasks.sp_task_queue, tasks.sp_task_count, host_task);
}

std::unique_ptr<renderer::RendererContext> gfx_thread_setup(uint8_t* rdram, WindowHandle window,
                                                            renderer::GraphicsConfig& applied) {
    TasksState& tasks = os().tasks;
    applied = get_graphics_config();
    std::unique_ptr<renderer::RendererContext> context;
    create_render_context(context, rdram, window, applied.developer_mode);
    if (!context) {
        // A hook that made nothing: the renderer could not even say why.
        tasks.setup_result = static_cast<uint32_t>(renderer::SetupResult::GraphicsAPIFailure);
        return context;
    }
    tasks.chosen_api = context->get_chosen_api();
    if (!context->valid()) {
        tasks.setup_result = context->get_setup_result();
        return context;
    }
    if (video_hooks().on_gfx_init != nullptr) {
        video_hooks().on_gfx_init();
    }
    if (tasks.rsp_support.init != nullptr) {
        tasks.rsp_support.init();
    }
    return context;
}

bool gfx_thread_step(renderer::RendererContext& context, renderer::GraphicsConfig& applied, int64_t timeout_usecs) {
    TasksState& tasks = os().tasks;
    const std::optional<GfxAction> action = tasks.gfx_mailbox.take(std::chrono::microseconds(timeout_usecs));
    if (!action) {
        return false;
    }
    if (const auto* task = std::get_if<SpTaskAction>(&*action)) {
        context.send_dl(&task->task);
        send_sp_message();
        send_dp_message();
    } else if (const auto* update = std::get_if<ScreenUpdateAction>(&*action)) {
        tasks.last_vi_registers = update->registers;
        tasks.last_vi_intervals = update->vi_intervals;
        context.update_screen();
    } else if (std::holds_alternative<UpdateConfigAction>(*action)) {
        const renderer::GraphicsConfig current = get_graphics_config();
        if (context.update_config(applied, current)) {
            applied = current;
        }
    } else if (const auto* dummy = std::get_if<DummyWorkloadAction>(&*action)) {
        context.send_dummy_workload(dummy->framebuffer);
    }
    return true;
}

bool sp_task_step(uint8_t* rdram, OSTask* task) {
    if (task == nullptr) {
        return false;
    }
    const TasksState& tasks = os().tasks;
    const RspHooks& rsp_hooks = tasks.rsp_hooks;
    const RspMicrocode ucode = rsp_hooks.get_rsp_microcode != nullptr ? rsp_hooks.get_rsp_microcode(task) : nullptr;
    if (ucode == nullptr) {
        platform::log_error("moravex", "No registered RSP ucode for {} (returned `nullptr`)", task->type);
    }
    const RspSupport& rsp_support = tasks.rsp_support;
    const bool done = ucode != nullptr && rsp_support.run_task != nullptr && rsp_support.run_task(rdram, task, ucode);
    if (!done) {
        platform::log_error("moravex", "Failed to execute task type: {}", task->type);
        tavric::exit_with_status(__FILE__, __LINE__, "task_thread_func", 1);
    }
    send_sp_message();
    return true;
}

void start_event_threads(uint8_t* rdram, WindowHandle window) {
    TasksState& tasks = os().tasks;
    moodycamel::LightweightSemaphore gfx_ready, sp_ready;
    try {
        tasks.gfx_thread = platform::start_context_thread<OsContext>(
            "Gfx Thread", [rdram, &gfx_ready, window] { gfx_thread_func(rdram, &gfx_ready, window); });
        tasks.sp_task_thread = platform::start_context_thread<OsContext>(
            "SP Task Thread", [rdram, &sp_ready] { task_thread_func(rdram, &sp_ready); });
    } catch (const std::system_error& e) {
        tavric::fatal_error(std::string("Failed to start the event threads: ") + e.what(), "start_event_threads");
    }
    gfx_ready.wait();
    sp_ready.wait();
    const uint32_t result = tasks.setup_result;
    if (result == 0) {
        tasks.vi_thread = platform::start_context_thread<OsContext>("VI Thread", vi_thread_func);
        return;
    }
    // The Gfx Thread has ended after its failed set-up.
    tasks.gfx_thread.join();
    const std::string text = startup_error_text(result, tasks.chosen_api);
    if (!text.empty()) {
        tavric::report_error("An error has been encountered on startup: " + text);
    }
    platform::log_error("moravex", "Failed to initialize the renderer");
    tavric::exit_with_status(__FILE__, __LINE__, "start_event_threads", 1);
}

void join_event_threads() {
    TasksState& tasks = os().tasks;
    if (tasks.gfx_thread.joinable()) {
        tasks.gfx_thread.join();
    }
    if (tasks.vi_thread.joinable()) {
        tasks.vi_thread.join();
    }
    push_counted(tasks.sp_task_queue, tasks.sp_task_count, static_cast<OSTask*>(nullptr));
    if (tasks.sp_task_thread.joinable()) {
        tasks.sp_task_thread.join();
    }
}

} // namespace moravex
