#pragma once
// The game's audio on its way to the output device: 16-bit stereo samples from the game at the
// game's rate become 32-bit float stereo at the device's rate. Each block keeps the last two
// stereo frames of the previous one as history, so the resampler sees a continuous signal; the
// output is delayed by two input frames. When too much audio is already queued, blocks are
// thinned (every 2^k-th frame for k whole 100 ms queued) and dropped beyond a bound, so the
// latency cannot grow without limit.
//
// Called from the game thread that runs (one at a time), and once from the Game Start Thread; it
// takes no lock of its own: the program's audio hooks call it under theirs (sdl_hooks.h), which
// the VI Thread also takes to close the device in quiet.

#include <SDL2/SDL_audio.h>

#include <cstdint>
#include <vector>

namespace tavriciled {

// Where converted audio goes: the SDL device in the program, a recording queue in tests.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual uint32_t queued_bytes() = 0;
    virtual void queue(const void* data, uint32_t bytes) = 0;
};

class AudioOutput {
public:
    // Beyond this many whole 100 ms already queued, a block is dropped instead of thinned.
    static constexpr uint32_t max_thinning_steps = 5;

    AudioOutput(AudioSink& sink, uint32_t output_rate);

    // A new game sample rate; rebuilds the converter. A rate of 0 is refused with a message.
    void set_frequency(uint32_t input_rate);

    // Converts and queues `count` interleaved 16-bit samples (stereo pairs, left first) at `volume`
    // (0 to 1). The samples lie as the game left them in its memory, from a word boundary on, and
    // are read by the rdram halfword rule. An odd last sample is not played.
    void queue_samples(const int16_t* samples, size_t count, float volume);

    // Queued audio in game frames, less one video frame; 0 when less than that is queued.
    uint32_t get_frames_remaining();

    uint32_t input_rate() const { return input_rate_; }
    uint32_t output_rate() const { return output_rate_; }
    bool converter_ready() const { return converter_ready_; }

private:
    void build_converter();

    AudioSink& sink_;
    uint32_t output_rate_;
    uint32_t input_rate_ = 48000;
    SDL_AudioCVT converter_{};
    bool converter_ready_ = false;
    uint32_t edge_ = 4;
    float history_[8] = {};
    std::vector<float> work_;
};

} // namespace tavriciled
