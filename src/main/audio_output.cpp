#include "tavriciled/audio_output.h"
#include "platform/log.h"
#include "tavric/rdram.h"

#include <SDL2/SDL_error.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tavriciled {

AudioOutput::AudioOutput(AudioSink& sink, uint32_t output_rate) : sink_(sink), output_rate_(output_rate) {
    build_converter();
}

void AudioOutput::set_frequency(uint32_t input_rate) {
    if (input_rate == 0) {
        platform::log_info("game", "Ignoring an audio sample rate of 0 Hz");
        return;
    }
    input_rate_ = input_rate;
    build_converter();
}

void AudioOutput::build_converter() {
    converter_ = SDL_AudioCVT{};
    converter_ready_ = SDL_BuildAudioCVT(&converter_, AUDIO_F32, 2, static_cast<int>(input_rate_), AUDIO_F32, 2,
                                         static_cast<int>(output_rate_)) >= 0;
    if (!converter_ready_) {
        // Audio stays silent until the next rate change builds a working converter.
        platform::log_line(platform::LogStream::StandardOutput, platform::LogLevel::Error, "game",
                           "Error creating SDL audio converter: {}", SDL_GetError());
        return;
    }
    edge_ = static_cast<uint32_t>(uint64_t{output_rate_} * 4 / input_rate_);
}

void AudioOutput::queue_samples(const int16_t* samples, size_t count, float volume) {
    // Whole stereo frames only: the halfword rule reads a frame's two samples as a pair.
    count &= ~size_t{1};
    if (!converter_ready_) {
        return;
    }
    const size_t floats_in = count + 8;
    const size_t multiple = static_cast<size_t>(std::max(1, converter_.len_mult));
    const size_t needed = floats_in * multiple;
    if (work_.size() < needed) {
        work_.resize(needed, 0.0f);
    }
    std::copy(std::begin(history_), std::end(history_), work_.begin());
    const float scale = volume / 32768.0f;
    // The samples are a stream of big-endian halfwords in game memory, read by the halfword rule.
    const auto* stream = reinterpret_cast<const uint8_t*>(samples);
    for (size_t i = 0; i < count; ++i) {
        int16_t sample;
        std::memcpy(&sample, stream + tavric::rdram::halfword_offset(static_cast<uint32_t>(i * 2)), sizeof(sample));
        work_[8 + i] = static_cast<float>(sample) * scale;
    }
    std::copy(work_.begin() + static_cast<ptrdiff_t>(count), work_.begin() + static_cast<ptrdiff_t>(count + 8),
              std::begin(history_));

    converter_.buf = reinterpret_cast<Uint8*>(work_.data());
    converter_.len = static_cast<int>(floats_in * sizeof(float));
    if (SDL_ConvertAudio(&converter_) < 0) {
        platform::log_line(platform::LogStream::StandardOutput, platform::LogLevel::Error, "game",
                           "Error using SDL audio converter: {}", SDL_GetError());
        return;
    }

    // Leave out what corresponds to the first and the last two input frames of the block.
    const uint64_t converted_bytes = static_cast<uint64_t>(std::max(0, converter_.len_cvt));
    const uint64_t trim = uint64_t{8} * edge_;
    if (converted_bytes <= trim) {
        return;
    }
    float* data = work_.data() + edge_;
    uint64_t bytes = converted_bytes - trim;

    // Thin the block while whole 100 ms are already queued.
    const uint64_t queued = sink_.queued_bytes();
    const uint64_t steps = (queued / 8) * 1000000 / output_rate_ / 100000;
    if (steps > max_thinning_steps) {
        return; // far too much queued: drop this block
    }
    if (steps != 0) {
        bytes = (bytes >> steps) & ~uint64_t{7};
        const uint64_t frames = bytes / 8;
        for (uint64_t j = 0; j < frames; ++j) {
            const uint64_t from = j << steps;
            data[j * 2] = data[from * 2];
            data[j * 2 + 1] = data[from * 2 + 1];
        }
    }
    if (bytes != 0) {
        sink_.queue(data, static_cast<uint32_t>(bytes));
    }
}

uint32_t AudioOutput::get_frames_remaining() {
    const uint64_t queued = sink_.queued_bytes();
    const uint64_t scaled = (queued * input_rate_ * 2 / output_rate_) / 2;
    const float video_frame = static_cast<float>(input_rate_ / 60);
    const float queued_f = static_cast<float>(scaled);
    if (queued_f > video_frame * 8) {
        return static_cast<uint32_t>(queued_f - video_frame * 8) >> 3;
    }
    return 0;
}

} // namespace tavriciled
