#include "tavric/runtime.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "moravex/tasks.h"
#include "moravex/threads.h"
#include "platform/context_slot.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "runtime_state.h"
#include "tavric/audio/task_runner.h"
#include "tavric/game.h"
#include "tavric/game_start.h"
#include "tavric/mod_facade.h"
#include "tavric/mod_heap.h"
#include "tavric/rdram_block.h"
#include "tavric/saves.h"

namespace tavric {

namespace {

// What the "Game Start Thread" is handed; the thread owns and frees it.
struct GameStartArgs {
    uint8_t* rdram;
    moravex::WindowHandle window;
};

void game_start_thread_func(GameStartArgs* args) {
    moravex::moravex_init(args->rdram, args->window);
    // Reused by every attempt: a failed boot leaves the launcher up and the thread waits again.
    CpuContext ctx;
    std::memset(&ctx, 0, sizeof(ctx));
    while (!run_game_start(args->rdram, &ctx)) {
    }
    delete args;
}

void wait_for_gfx_exit() { gfx_exit_semaphore().wait(); }

moravex::WindowHandle open_window(const StartupConfig& config, uint64_t window_system_state) {
    const bool asks_for_window = config.window.window == nullptr && config.window.thread_id == no_window.thread_id;
    if (asks_for_window && config.window_hooks.create_window != nullptr) {
        moravex::WindowHandle created = config.window;
        config.window_hooks.create_window(created, window_system_state);
        return created;
    }
    return config.window;
}

void open_mods() {
    try {
        create_mod_folders();
    } catch (const std::filesystem::filesystem_error& e) {
        fatal_error(std::string("Failed to create the mods folders: ") + e.what(), "create_mod_folders");
    }
    scan_mods();
}

void shut_down(std::thread& game_start_thread) {
    // The Gfx Thread may already wait on it; it is signalled before any join, and the thread is
    // woken to see the exit flag.
    gfx_exit_semaphore().signal();
    moravex::wake_gfx_thread();
    game_start_thread.join();
    moravex::join_event_threads();
    moravex::join_thread_cleaner();
    join_save_thread();
    // The mod list and mod options changed in the last second are still queued.
    shutdown_mods();
}

} // namespace

moodycamel::LightweightSemaphore& gfx_exit_semaphore() { return runtime_context().gfx_exit; }

void select_game_from_command_line(int32_t argc, char** argv) {
    std::string game_id;
    std::string game_mode;
    bool has_game = false;
    for (int32_t i = 0; argv != nullptr && i + 1 < argc; ++i) {
        const char* option = argv[i];
        if (option == nullptr || argv[i + 1] == nullptr) {
            continue;
        }
        if (std::strcmp(option, "--game") == 0) {
            game_id = argv[++i];
            has_game = true;
        } else if (std::strcmp(option, "--game-mode") == 0) {
            game_mode = argv[++i];
        }
    }
    if (has_game && is_rom_valid(game_id)) {
        start_game(game_id, game_mode);
    }
}

void start_runtime(const StartupConfig& config) {
    set_project_version(config.version);
    check_stored_roms();

    moravex::set_runtime_links(moravex::RuntimeLinks{
        .exit_requested = exit_requested,
        .is_game_started = is_game_started,
        .run_thread_function = run_thread_function,
        .wait_for_gfx_exit = wait_for_gfx_exit,
    });
    moravex::set_rsp_microcode_callback(config.rsp_hooks);
    moravex::moravex_preinit(moravex::RspSupport{audio::init_rsp_tables, audio::run_rsp_task}, config.renderer_hooks,
                             config.audio_hooks, config.input_hooks, config.video_hooks, config.error_hooks,
                             config.thread_hooks);

    const WindowHooks& window_hooks = config.window_hooks;
    const uint64_t window_system_state =
        window_hooks.init_window_system != nullptr ? window_hooks.init_window_system() : 0;
    const moravex::WindowHandle window = open_window(config, window_system_state);

    moravex::set_message_requeue_flags(config.requeue_flags);
    open_mods();

    uint8_t* rdram = allocate_rdram();
    if (rdram == nullptr) {
        return;
    }

    register_heap_exports();
    register_mod_exports();

    std::thread game_start_thread;
    auto* args = new GameStartArgs{rdram, window};
    try {
        game_start_thread = platform::start_context_thread<RuntimeContext>("Game Start Thread",
                                                                           [args] { game_start_thread_func(args); });
    } catch (const std::system_error& e) {
        delete args;
        fatal_error(std::string("Failed to start the Game Start Thread: ") + e.what(), "start_runtime");
    }

    select_game_from_command_line(config.argc, config.argv);

    while (!exit_requested()) {
        if (window_hooks.wait_window_system != nullptr) {
            window_hooks.wait_window_system(window_system_state);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (window_hooks.update_window_system != nullptr) {
            window_hooks.update_window_system(window_system_state);
        }
    }

    shut_down(game_start_thread);
    // Game threads sleep on their semaphores and the Timer Thread is never joined: releasing
    // game memory or running static destructors beside them could crash, so the process ends
    // here. The reservation goes with the process.
    platform::quick_exit(0);
}

} // namespace tavric
