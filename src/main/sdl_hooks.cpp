#include "tavriciled/sdl_hooks.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/log.h"
#include "tavric/errors.h"
#include "tavriciled/folders.h"
#include "tavriciled/game_patches.h"

namespace tavriciled {

namespace {

SDL_Window* window = nullptr; // main thread only

struct Audio {
    std::mutex mutex; // the device's closing and opening against its use
    SDL_AudioDeviceID device = 0;
    uint32_t device_rate = 0;
    uint32_t quiet_intervals = 0;       // VI intervals since samples were last queued
    bool reopen_failure_logged = false; // until the device opens again
    std::unique_ptr<SdlAudioSink> sink;
    std::unique_ptr<AudioOutput> output;
    std::function<double()> main_volume = [] { return 100.0; };
};

Audio& audio() {
    static Audio a;
    return a;
}

[[noreturn]] void exit_error() { tavric::exit_with_status(__FILE__, __LINE__, "exit_error", 1); }

// Set once the connection to the X server broke. Any thread: Xlib reports it on the thread whose
// call found the connection gone.
std::atomic<bool>& display_lost() {
    static std::atomic<bool> lost{false};
    return lost;
}

void note_display_lost() {
    if (!display_lost().exchange(true, std::memory_order_acq_rel)) {
        static constexpr char text[] = "The connection to the display was lost; quitting.\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, sizeof(text) - 1);
    }
}

// Xlib's own handlers end the process with an ordinary exit, which would meet the runtime's
// running threads in static destructors. These return instead: Xlib then marks the connection
// broken, every later call on it returns at once, and the program quits the ordinary way.
int on_x_io_error(Display*) {
    note_display_lost();
    return 0;
}

void on_x_io_error_exit(Display*, void*) { note_display_lost(); }

void watch_display_connection(SDL_Window* w) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(w, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return;
    }
    XSetIOErrorHandler(on_x_io_error);
    XSetIOErrorExitHandler(info.info.x11.display, on_x_io_error_exit, nullptr);
}

} // namespace

uint64_t init_sdl() {
    SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS4_RUMBLE, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS5_RUMBLE, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC | SDL_INIT_GAMECONTROLLER) != 0) {
        platform::log_error("game", "Failed to initialize SDL2: {}", SDL_GetError());
        exit_error();
    }
    platform::log_info("game", "SDL Video Driver: {}", SDL_GetCurrentVideoDriver());
    return 0;
}

NativeWindow create_game_window(int width, int height) {
    window = SDL_CreateWindow(program_name, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                              SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN);
    if (window == nullptr) {
        platform::log_error("game", "Failed to create window: {}", SDL_GetError());
        exit_error();
    }
    watch_display_connection(window);
    // Surfaces are made from the SDL window itself, so it is the handle the renderer receives.
    NativeWindow result;
    result.window = window;
    result.thread_id = static_cast<uint32_t>(SDL_ThreadID());
    return result;
}

SDL_Window* game_window() { return window; }

bool display_connection_lost() { return display_lost().load(std::memory_order_acquire); }

namespace {

// Opens and starts the playback device at the given rate; 0 when it cannot be opened.
SDL_AudioDeviceID open_playback_device(uint32_t sample_rate) {
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(sample_rate);
    wanted.format = AUDIO_F32LSB;
    wanted.channels = 2;
    wanted.samples = 256;
    wanted.callback = nullptr;
    SDL_AudioSpec obtained{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device != 0) {
        SDL_PauseAudioDevice(device, 0);
    }
    return device;
}

} // namespace

void open_audio_device(uint32_t sample_rate) {
    Audio& a = audio();
    std::lock_guard lock(a.mutex);
    a.device = open_playback_device(sample_rate);
    if (a.device == 0) {
        tavric::report_error(
            std::string("No audio device could be found. Please make sure an audio device is available.\nError opening "
                        "audio device: ") +
            SDL_GetError());
        platform::log_error("game", "SDL error opening audio device: {}", SDL_GetError());
        exit_error();
    }
    a.device_rate = sample_rate;
    a.quiet_intervals = 0;
    a.sink = std::make_unique<SdlAudioSink>(a.device);
    a.output = std::make_unique<AudioOutput>(*a.sink, sample_rate);
}

void set_main_volume_source(std::function<double()> main_volume) { audio().main_volume = std::move(main_volume); }

void set_frequency(uint32_t sample_rate) {
    // A rate of 0 keeps the last one, here as in the output: with 0 the throttle would find every
    // queue two frames long and hold the game's audio thread for ever.
    if (sample_rate != 0) {
        set_audio_sample_rate(sample_rate);
    }
    Audio& a = audio();
    std::lock_guard lock(a.mutex);
    if (a.output) {
        a.output->set_frequency(sample_rate);
    }
}

void queue_samples(const int16_t* samples, size_t count) {
    Audio& a = audio();
    const auto volume = static_cast<float>(a.main_volume() / 100.0);
    {
        std::lock_guard lock(a.mutex);
        a.quiet_intervals = 0;
        if (a.output && a.device == 0) {
            a.device = open_playback_device(a.device_rate);
            if (a.device == 0 && !a.reopen_failure_logged) {
                platform::log_error("game", "SDL error opening audio device again: {}", SDL_GetError());
            }
            a.reopen_failure_logged = a.device == 0;
            a.sink->set_device(a.device);
        }
        if (a.output && a.device != 0) {
            a.output->queue_samples(samples, count, volume);
        }
    }
    // The buffer has reached the host, also when the backlog control dropped it: the game's
    // audio throttle must not keep counting it, or the game would wait for it for ever.
    take_audio_submit_count();
}

void audio_interval() {
    Audio& a = audio();
    std::lock_guard lock(a.mutex);
    if (a.device == 0 || ++a.quiet_intervals < quiet_intervals_before_close || SDL_GetQueuedAudioSize(a.device) != 0) {
        return;
    }
    SDL_CloseAudioDevice(a.device);
    a.device = 0;
    a.sink->set_device(0);
}

bool audio_device_open() {
    Audio& a = audio();
    std::lock_guard lock(a.mutex);
    return a.device != 0;
}

int load_controller_mappings(const std::filesystem::path& file) {
    SDL_RWops* stream = SDL_RWFromFile(file.c_str(), "rb");
    const int added = stream != nullptr ? SDL_GameControllerAddMappingsFromRW(stream, 1) : -1;
    if (added < 0) {
        platform::log_error("game", "Failed to load controller mappings: {}", SDL_GetError());
    }
    return added;
}

uint32_t get_frames_remaining() {
    Audio& a = audio();
    std::lock_guard lock(a.mutex);
    return a.output ? a.output->get_frames_remaining() : 0;
}

} // namespace tavriciled
