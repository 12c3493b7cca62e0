#pragma once
// The window system and the audio device through SDL. init_sdl, create_game_window and
// update_sdl run on the main thread only; the audio hooks run on the one game thread that runs
// (and once on the Game Start Thread), audio_interval on the VI Thread, under the audio lock.

#include <SDL2/SDL.h>

#include <cstdint>
#include <filesystem>
#include <functional>

#include "tavriciled/audio_output.h"

namespace tavriciled {

// The window handle handed to the renderer (the SDL window: surfaces are made from it) and the id
// of the thread that created the window.
struct NativeWindow {
    void* window = nullptr;
    uint32_t thread_id = 0xFFFFFFFF;
};

// SDL hints and start-up of video, joysticks, haptics and game controllers. A failure prints
// "Failed to initialize SDL2: ..." and ends the process with status 1. Returns 0.
uint64_t init_sdl();

// Creates the game window ("Karvo: Tavriciled", centred, resizable, Vulkan-capable) of the
// given size and keeps it program-wide. A failure prints "Failed to create window: ..." and ends
// the process with status 1. On X11 the connection to the server is watched from then on.
NativeWindow create_game_window(int width, int height);
SDL_Window* game_window();

// True once the connection to the X server of the window broke ("The connection to the display
// was lost; quitting." went to standard error); the program then quits as on a quit request.
// Any thread.
bool display_connection_lost();

// Adds the controller mappings of `file` (SDL's mapping format, one pad a line, '#' comments) to
// SDL's own. Returns how many lines were added, or -1 after printing "Failed to load controller
// mappings: <reason>" when the file cannot be read or parsed.
int load_controller_mappings(const std::filesystem::path& file);

// The SDL audio device as an audio sink; a closed device (0) holds nothing.
class SdlAudioSink final : public AudioSink {
public:
    explicit SdlAudioSink(SDL_AudioDeviceID device) : device_(device) {}
    uint32_t queued_bytes() override { return device_ != 0 ? SDL_GetQueuedAudioSize(device_) : 0; }
    void queue(const void* data, uint32_t bytes) override { SDL_QueueAudio(device_, data, bytes); }
    void set_device(SDL_AudioDeviceID device) { device_ = device; }

private:
    SDL_AudioDeviceID device_;
};

// Opens the default playback device (32-bit float stereo, queued) at `sample_rate` and builds
// the program's audio output on it. A failure is reported and ends the process with status 1.
void open_audio_device(uint32_t sample_rate);

// The audio hooks, on the program's audio output. Volume comes from `main_volume` (0 to 100).
// queue_samples opens the device again when it was closed for quiet; should that fail, the
// block is not played and the next one tries again.
void set_main_volume_source(std::function<double()> main_volume);
void set_frequency(uint32_t sample_rate);
void queue_samples(const int16_t* samples, size_t count);
uint32_t get_frames_remaining();

// SDL's device thread wakes for every device buffer (256 frames) even while nothing plays. Once
// per VI interval (the VI Thread): after this many intervals without samples, with all audio
// handed to the device, the device is closed until the game queues samples again. A game that
// plays audio queues some every frame, so its device stays open.
constexpr uint32_t quiet_intervals_before_close = 60;
void audio_interval();
// Whether the audio device is open. Any thread.
bool audio_device_open();

} // namespace tavriciled
