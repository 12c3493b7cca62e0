// The runtime end to end: start_runtime with the fixture game, a fake render context and
// recording hooks, no window system. start_runtime ends the process when it has shut down, so
// every run is a death test: the child runs the scenario and prints its verdict, the parent
// checks the exit status and the order of the last lines.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_game.h"
#include "fake_mod_registry.h"
#include "moravex/renderer_context.h"
#include "moravex/tasks.h"
#include "moravex/video.h"
#include "runtime_test_support.h"
#include "sanitizer.h"
#include "synthetic_rom.h"
#include "tavric/game.h"
#include "tavric/game_start.h"
#include "tavric/runtime.h"
#include "tavricinput/controller_state.h"
#include "tavricinput/controls_file.h"
#include "tavricinput/input.h"

namespace {

constexpr const char* game_id = "e2egame";

// What the hooks saw. Written by the runtime's threads, read by the driver thread.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> problems; // guarded by mutex
    moravex::WindowHandle renderer_window{};
    std::atomic<int> contexts_created{0};
    std::atomic<int> windows_created{0};
    std::atomic<int> window_system_inits{0};
    std::atomic<int> window_updates{0};
    std::atomic<bool> dummy_first{false};
    std::atomic<bool> dummy_second{false};
    std::atomic<int> screen_updates{0};
    std::atomic<uint32_t> display_list{0};
    std::atomic<int> polls{0};
    std::atomic<size_t> samples{0};
    std::atomic<int64_t> sample_sum{0};
    std::atomic<uint32_t> frequency{0};
    std::atomic<uint32_t> first_frequency{0};
    std::atomic<int> error_boxes{0};
    std::atomic<int> vi_hooks{0};
    std::atomic<bool> verdict_printed{false};

    void problem(const std::string& text) {
        std::lock_guard lock(mutex);
        problems.push_back(text);
    }
};
Seen seen;

// Polls `done` every millisecond; the child's watchdog ends a wait that never succeeds.
template <typename Condition>
void wait_until(Condition done) {
    while (!done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

constexpr uint64_t window_system_state = 0x5EED;
const moravex::WindowHandle created_window{reinterpret_cast<void*>(0xABC0), 77};

class FakeRenderContext final : public moravex::renderer::RendererContext {
public:
    ~FakeRenderContext() override { std::fprintf(stderr, "render context destroyed\n"); }
    bool valid() override { return true; }
    uint32_t get_setup_result() override { return 0; }
    uint32_t get_chosen_api() override { return 2; }
    bool update_config(const moravex::renderer::GraphicsConfig&, const moravex::renderer::GraphicsConfig&) override {
        return false;
    }
    void enable_instant_present() override {}
    void send_dl(const moravex::OSTask* task) override { seen.display_list = task->data_ptr; }
    void send_dummy_workload(uint32_t framebuffer) override {
        if (framebuffer == moravex::dummy_framebuffers[0]) {
            seen.dummy_first = true;
        } else if (framebuffer == moravex::dummy_framebuffers[1]) {
            seen.dummy_second = true;
        } else {
            seen.problem("dummy workload on an unknown framebuffer");
        }
    }
    void update_screen() override { ++seen.screen_updates; }
    void shutdown() override {
        // The driver's verdict comes first, so the order of the lines is fixed.
        wait_until([] { return seen.verdict_printed.load(); });
        std::fprintf(stderr, "render context shut down\n");
    }
    uint32_t get_display_framerate() override { return 60; }
    float get_resolution_scale() override { return 1.0f; }
};

void create_render_context(std::unique_ptr<moravex::renderer::RendererContext>& out, uint8_t*,
                           moravex::WindowHandle window, bool) {
    {
        std::lock_guard lock(seen.mutex);
        seen.renderer_window = window;
    }
    ++seen.contexts_created;
    out = std::make_unique<FakeRenderContext>();
}

moravex::RspMicrocode get_rsp_microcode(const moravex::OSTask* task) {
    return task->type == 2 ? e2e::audio_microcode : nullptr;
}

void queue_samples(int16_t* samples, size_t count) {
    int64_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        sum += samples[i];
    }
    seen.samples = count;
    seen.sample_sum = sum;
}
uint32_t get_frames_remaining() { return 0; }
void set_frequency(uint32_t rate) {
    uint32_t none = 0;
    seen.first_frequency.compare_exchange_strong(none, rate);
    seen.frequency = rate;
}

void poll_input() { ++seen.polls; }

uint64_t init_window_system() {
    ++seen.window_system_inits;
    return window_system_state;
}
void create_window(moravex::WindowHandle& out, uint64_t state) {
    if (state != window_system_state) {
        seen.problem("create_window got another window system state");
    }
    ++seen.windows_created;
    out = created_window;
}
void update_window_system(uint64_t state) {
    if (state != window_system_state) {
        seen.problem("update_window_system got another window system state");
    }
    ++seen.window_updates;
}
void on_vi() { ++seen.vi_hooks; }
void show_error_box(const char* text) {
    ++seen.error_boxes;
    seen.problem(std::string("error box: ") + text);
}

// The full record of the program entry.
tavric::StartupConfig full_config() {
    tavric::StartupConfig config;
    config.version = {0, 2, 6, ""};
    config.rsp_hooks.get_rsp_microcode = get_rsp_microcode;
    config.renderer_hooks.create_render_context = create_render_context;
    config.audio_hooks = {queue_samples, get_frames_remaining, set_frequency};
    config.input_hooks = {poll_input, e2e::get_input, nullptr, e2e::get_connected_device_info};
    config.window_hooks = {init_window_system, create_window, update_window_system};
    config.video_hooks.on_vi = on_vi;
    config.error_hooks.show_error_box = show_error_box;
    return config;
}

// Ends a child that hangs: a deadlock fails the death test instead of hanging it.
void start_child_watchdog() {
    std::thread([] {
        std::this_thread::sleep_for(test_support::watchdog_limit);
        std::fprintf(stderr, "watchdog: the runtime did not end in time\n");
        std::fflush(stderr);
        _exit(3);
    }).detach();
}

void expect(bool ok, const std::string& what) {
    if (!ok) {
        seen.problem(what);
    }
}

// Prints the verdict on standard error: "<label> OK" or the problems found.
void print_verdict(const char* label) {
    {
        std::lock_guard lock(seen.mutex);
        if (seen.problems.empty()) {
            std::fprintf(stderr, "%s OK\n", label);
        } else {
            for (const auto& p : seen.problems) {
                std::fprintf(stderr, "%s PROBLEM: %s\n", label, p.c_str());
            }
        }
    }
    seen.verdict_printed = true;
}

// The game, its stored ROM and the config folder, as the program entry sets them up. A game
// without a mod game id never reaches the mod registry's loader.
void prepare_game(const std::filesystem::path& config_folder, bool takes_mods) {
    tavric::set_config_path(config_folder);
    const std::vector<uint8_t> rom = runtime_test::make_rom();
    tavric::GameEntry entry = runtime_test::make_game_entry(game_id, rom, e2e::boot_vram, e2e::boot_function());
    if (!takes_mods) {
        entry.mod_game_id.clear();
    }
    tavric::register_game(entry);
    runtime_test::store_rom(config_folder, game_id, rom);
    e2e::register_tables();
}

bool launcher_frames_seen() { return seen.dummy_first && seen.dummy_second && seen.screen_updates > 0; }

// Every registry call the runtime makes in a run, in order, each under mod_mutex.
std::vector<std::string> expected_registry_calls(const std::filesystem::path& config) {
    return {
        "reset_mod_paths",
        "set_mod_list_path " + (config / "mods.json").string(),
        "set_mod_config_directory " + (config / "mod_config").string(),
        "scan_mod_folder " + (config / "mods").string(),
        "apply_mod_list",
        "register_mod_api_exports",
        "register_hook_return_exports",
        "set_latest_game_mode ",
        std::string("load_mods ") + game_id + "  0x81000000",
    };
}

bool all_locked(runtime_test::FakeModRegistry& registry) {
    for (const auto& call : registry.calls()) {
        if (!call.locked) {
            return false;
        }
    }
    return true;
}

void run_game_to_the_end() {
    start_child_watchdog();
    runtime_test::TempConfig config;
    prepare_game(config.path(), true);
    // Lives until the process ends.
    static runtime_test::FakeModRegistry registry;
    // The shutdown reaches the registry after every thread that could still use it has ended.
    registry.on_shutdown = [] { std::fputs("mod registry shut down\n", stderr); };
    tavric::mods::set_mod_registry(&registry);
    std::thread driver([&config] {
        wait_until(launcher_frames_seen);
        expect(!tavric::is_game_started(), "a game started before start_game");
        tavric::start_game(game_id, "");
        wait_until([] { return e2e::report().finished.load(); });

        expect(e2e::report().steps() == e2e::expected_steps(), "the game's steps differ from the expected ones");
        expect(seen.display_list == e2e::display_list, "the graphics task did not reach the render context");
        expect(seen.samples == e2e::sample_count, "the sample buffer did not reach queue_samples");
        expect(seen.sample_sum == e2e::sample_count * (e2e::sample_count + 1) / 2, "the samples are not the task's");
        expect(seen.first_frequency == 48000, "the audio frequency was not set to 48000 at start");
        expect(seen.frequency == 32000, "the game's audio frequency did not reach set_frequency");
        expect(seen.polls > 0, "poll_input was not called");
        expect(seen.vi_hooks > 0, "on_vi was not called");
        expect(seen.windows_created == 1, "create_window was not called once");
        expect(seen.window_updates > 0, "the main loop did not pump the window system");
        expect(registry.call_texts() == expected_registry_calls(config.path()), "the registry calls differ");
        expect(all_locked(registry), "a registry call was made without mod_mutex");
        {
            std::lock_guard lock(seen.mutex);
            expect(seen.renderer_window.window == created_window.window &&
                       seen.renderer_window.thread_id == created_window.thread_id,
                   "the render context did not get the created window");
        }
        tavric::request_quit();
        // A quit after a successful boot keeps the game and its id for its threads (a lost id
        // throws here and aborts the child).
        expect(tavric::get_current_game_id() == game_id, "the quit request changed the selected game");
        expect(tavric::get_game_start_state() == tavric::game_start_requested, "the quit request changed the state");
        print_verdict("E2E");
    });
    driver.detach();
    tavric::start_runtime(full_config());
    std::fprintf(stderr, "start_runtime returned instead of ending the process\n");
    std::exit(4);
}

TEST(RuntimeEndToEnd, AGameRunsAndAQuitEndsTheProgramWithStatusZero) {
    EXPECT_EXIT(run_game_to_the_end(), ::testing::ExitedWithCode(0),
                "E2E OK\n(.|\n)*render context shut down\nrender context destroyed\nmod registry shut down\n$");
}

// The input layer's own hooks in place of the recording ones: the real event pump on the main
// loop, the real poll and controller answer on the game's read.
bool input_layer_answer(int port, uint16_t* buttons, float* x, float* y) {
    return port == 0 && tavricinput::get_n64_input(0, *buttons, *x, *y);
}
void pump_events(uint64_t state) {
    update_window_system(state);
    tavricinput::handle_events();
}

// A virtual pad with A held and the left stick pushed right, added by the pump; the game's
// controller read then reports what the recording hooks report.
void play_with_a_virtual_pad() {
    start_child_watchdog();
    runtime_test::TempConfig config;
    prepare_game(config.path(), false);
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        std::exit(5);
    }
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "end-to-end pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    tavricinput::set_single_player_mode(true);
    tavricinput::load_input_profiles(config.path() / "controls.json");

    std::thread driver([id] {
        SDL_GameController* pad = nullptr;
        wait_until([&] { return (pad = tavricinput::get_controller_by_instance_id(id)) != nullptr; });
        SDL_Joystick* joystick = SDL_GameControllerGetJoystick(pad);
        SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 32767);
        // Released triggers sit at the bottom of their raw range.
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
        // The main loop's pump hands the new state to SDL's controller.
        wait_until([&] { return SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_A) == 1; });
        wait_until(launcher_frames_seen);
        tavric::start_game(game_id, "");
        wait_until([] { return e2e::report().finished.load(); });
        expect(e2e::report().steps() == e2e::expected_steps(), "the game's steps differ from the expected ones");
        tavric::request_quit();
        print_verdict("PAD");
    });
    driver.detach();
    tavric::StartupConfig record = full_config();
    record.input_hooks.poll_input = tavricinput::poll_input;
    record.input_hooks.get_input = input_layer_answer;
    record.window_hooks.update_window_system = pump_events;
    tavric::start_runtime(record);
    std::exit(4);
}

TEST(RuntimeEndToEnd, AVirtualPadDrivesTheGameThroughTheEventPump) {
    EXPECT_EXIT(play_with_a_virtual_pad(), ::testing::ExitedWithCode(0),
                "PAD OK\n(.|\n)*render context shut down\nrender context destroyed\n$");
}

struct WindowCase {
    const char* name;
    bool only_render_context_factory; // every other hook null
    moravex::WindowHandle record_window;
    int expected_windows_created;
    moravex::WindowHandle expected_renderer_window;
};

const WindowCase window_cases[] = {
    {"created through the hooks", false, tavric::no_window, 1, created_window},
    {"carried by the record", false, {reinterpret_cast<void*>(0x1230), 5}, 0, {reinterpret_cast<void*>(0x1230), 5}},
    {"null with a thread id", false, {nullptr, 9}, 0, {nullptr, 9}},
    {"only the render-context factory", true, tavric::no_window, 0, tavric::no_window},
};

void quit_from_the_launcher(const WindowCase& c) {
    start_child_watchdog();
    runtime_test::TempConfig config;
    prepare_game(config.path(), false);
    std::thread driver([c] {
        wait_until(launcher_frames_seen);
        expect(seen.windows_created == c.expected_windows_created, "create_window calls differ");
        expect(seen.window_system_inits == (c.only_render_context_factory ? 0 : 1), "init_window_system calls differ");
        {
            std::lock_guard lock(seen.mutex);
            expect(seen.renderer_window.window == c.expected_renderer_window.window &&
                       seen.renderer_window.thread_id == c.expected_renderer_window.thread_id,
                   "the render context got another window");
        }
        tavric::request_quit();
        expect(tavric::get_game_start_state() == tavric::game_start_quit, "the quit request did not reach the state");
        print_verdict("LAUNCHER");
    });
    driver.detach();
    tavric::StartupConfig record = full_config();
    if (c.only_render_context_factory) {
        record = tavric::StartupConfig{};
        record.renderer_hooks.create_render_context = create_render_context;
    }
    record.window = c.record_window;
    tavric::start_runtime(record);
    std::exit(4);
}

TEST(RuntimeEndToEnd, AQuitFromTheLauncherEndsTheWaitForAStart) {
    for (const WindowCase& c : window_cases) {
        SCOPED_TRACE(c.name);
        // The game's boot code never runs: its report stays empty, so "boot values" never shows.
        EXPECT_EXIT(quit_from_the_launcher(c), ::testing::ExitedWithCode(0),
                    "LAUNCHER OK\n(.|\n)*render context shut down\nrender context destroyed\n$");
    }
}

size_t thread_count() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

void start_without_game_memory() {
    runtime_test::TempConfig config;
    runtime_test::FakeModRegistry registry;
    tavric::mods::set_mod_registry(&registry);
    // Room for the program as it is, not for another 4 GiB of address space.
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) {
            pages = 0;
        }
        std::fclose(statm);
    }
    limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
    setrlimit(RLIMIT_AS, &limit);

    const size_t threads_before = thread_count();
    tavric::start_runtime(full_config());
    expect(thread_count() == threads_before, "a thread was started");
    expect(seen.contexts_created == 0, "a render context was created");
    expect(seen.error_boxes == 1, "the error box was not shown once");
    // The mods were opened before the reservation; nothing was registered after it.
    std::vector<std::string> opened = expected_registry_calls(config.path());
    opened.resize(5);
    expect(registry.call_texts() == opened, "the registry calls differ");
    {
        std::lock_guard lock(seen.mutex);
        // The error box is the one expected problem; take it out before the verdict.
        std::erase(seen.problems, std::string("error box: Failed to allocate memory!"));
    }
    print_verdict("NO MEMORY");
    std::fflush(stderr);
    _exit(0);
}

TEST(RuntimeEndToEnd, AFailedReservationOfGameMemoryStartsNoThread) {
    if (test_support::thread_sanitized) {
        GTEST_SKIP() << "ThreadSanitizer runs a thread of its own";
    }
    if (test_support::address_sanitized && !test_support::built_by_clang) {
        GTEST_SKIP() << "GCC's AddressSanitizer needs more address space than the limit leaves";
    }
    EXPECT_EXIT(start_without_game_memory(), ::testing::ExitedWithCode(0),
                "^Failed to allocate memory!\nNO MEMORY OK\n$");
}

void start_without_mods_folder() {
    runtime_test::TempConfig config;
    // "mods" cannot be made where a plain file of that name lies.
    runtime_test::write_file(config.path() / "mods", std::string("not a folder"));
    tavric::start_runtime(full_config());
    std::exit(4);
}

TEST(RuntimeEndToEnd, AModsFolderThatCannotBeMadeEndsTheProgramInOrder) {
    EXPECT_EXIT(start_without_mods_folder(), ::testing::ExitedWithCode(1),
                "^Failed to create the mods folders: .*create_directories.*\n"
                "Exiting with exit status '1'. Function create_mod_folders, at file .*runtime.cpp:[0-9]+\n$");
}

} // namespace
