#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "tavriciled/audio_output.h"

namespace {

// Records what would go to the device, and pretends a given amount is already queued.
class RecordingSink : public tavriciled::AudioSink {
public:
    uint32_t queued = 0;
    std::vector<std::vector<float>> blocks;
    uint32_t queued_bytes() override { return queued; }
    void queue(const void* data, uint32_t bytes) override {
        const auto* f = static_cast<const float*>(data);
        blocks.emplace_back(f, f + bytes / sizeof(float));
    }
};

std::vector<int16_t> ramp(size_t count, int start) {
    std::vector<int16_t> s(count);
    std::iota(s.begin(), s.end(), static_cast<int16_t>(start));
    return s;
}

constexpr uint32_t bytes_per_ms_48k = 48 * 8;  // stereo float frames

} // namespace

TEST(AudioOutput, EqualRatesQueueCountFloatsContinuingThePreviousBlock) {
    RecordingSink sink;
    tavriciled::AudioOutput out(sink, 48000);
    const auto first = ramp(64, 1);
    const auto second = ramp(64, 1000);
    out.queue_samples(first.data(), first.size(), 1.0f);
    out.queue_samples(second.data(), second.size(), 1.0f);
    ASSERT_EQ(sink.blocks.size(), 2u);
    ASSERT_EQ(sink.blocks[0].size(), 64u);
    ASSERT_EQ(sink.blocks[1].size(), 64u);
    // The first block starts with four zeros of history; the second with the last four samples of
    // the first; then the samples themselves, delayed by two frames.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sink.blocks[0][i], 0.0f);
        EXPECT_FLOAT_EQ(sink.blocks[1][i], first[60 + i] / 32768.0f);
    }
    EXPECT_FLOAT_EQ(sink.blocks[1][4], second[0] / 32768.0f);
    EXPECT_FLOAT_EQ(sink.blocks[0][63], first[59] / 32768.0f);
}

TEST(AudioOutput, VolumeScalesSamples) {
    RecordingSink sink;
    tavriciled::AudioOutput out(sink, 48000);
    const std::vector<int16_t> s(16, 16384);
    out.queue_samples(s.data(), s.size(), 0.5f);
    EXPECT_FLOAT_EQ(sink.blocks[0][4], 0.25f);
}

TEST(AudioOutput, BacklogThinsBlocksAndDropsBeyondTheBound) {
    struct Case {
        uint32_t queued_ms;
        size_t expected_floats;  // for a block of 1024 frames (2048 samples)
    };
    const Case cases[] = {
        {50, 2048},   // under 100 ms: nothing dropped
        {150, 1024},  // every second frame
        {250, 512},   // every fourth
        {550, 64},    // every 32nd
        {650, 0},     // beyond the bound: the block is dropped
        {3200, 0},    // 3.2 s: used to shift by 32 and read far out of bounds
        {5000, 0},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        tavriciled::AudioOutput out(sink, 48000);
        sink.queued = c.queued_ms * bytes_per_ms_48k;
        const auto samples = ramp(2048, 0);
        out.queue_samples(samples.data(), samples.size(), 1.0f);
        const size_t got = sink.blocks.empty() ? 0 : sink.blocks[0].size();
        EXPECT_EQ(got, c.expected_floats) << c.queued_ms << " ms queued";
    }
}

TEST(AudioOutput, ThinnedFramesKeepLeftAndRightTogether) {
    RecordingSink sink;
    tavriciled::AudioOutput out(sink, 48000);
    sink.queued = 150 * bytes_per_ms_48k;
    std::vector<int16_t> samples(64);
    for (size_t f = 0; f < 32; ++f) {
        samples[f * 2] = static_cast<int16_t>(100 + f);       // left
        samples[f * 2 + 1] = static_cast<int16_t>(-100 - static_cast<int>(f));  // right
    }
    out.queue_samples(samples.data(), samples.size(), 1.0f);
    ASSERT_EQ(sink.blocks.size(), 1u);
    const auto& b = sink.blocks[0];
    ASSERT_EQ(b.size(), 32u);
    // Frame j of the result is frame 2j of the trimmed block (which starts two frames back).
    for (size_t j = 2; j < 16; ++j) {
        const int source_frame = static_cast<int>(2 * j) - 2;
        EXPECT_FLOAT_EQ(b[j * 2], (100 + source_frame) / 32768.0f);
        EXPECT_FLOAT_EQ(b[j * 2 + 1], (-100 - source_frame) / 32768.0f);
    }
}

TEST(AudioOutput, ResamplingKeepsTheStreamGoing) {
    RecordingSink sink;
    tavriciled::AudioOutput out(sink, 48000);
    out.set_frequency(32000);
    EXPECT_EQ(out.input_rate(), 32000u);
    ASSERT_TRUE(out.converter_ready());
    const auto samples = ramp(1024, 0);
    out.queue_samples(samples.data(), samples.size(), 1.0f);
    ASSERT_EQ(sink.blocks.size(), 1u);
    // 512 input frames at 32 kHz are about 768 output frames at 48 kHz, less the trimmed edges.
    EXPECT_NEAR(static_cast<double>(sink.blocks[0].size()), 1536.0, 64.0);
    out.set_frequency(0);  // refused
    EXPECT_EQ(out.input_rate(), 32000u);
}

TEST(AudioOutput, FramesRemainingIsQueuedAudioLessOneVideoFrame) {
    RecordingSink sink;
    tavriciled::AudioOutput out(sink, 48000);
    struct Case {
        uint32_t queued_bytes;
        uint32_t frames;
    };
    const Case cases[] = {
        {0, 0},
        {800 * 8, 0},            // exactly one video frame at 48 kHz
        {2000 * 8, 1200 * 1},    // 2000 frames queued: 1200 beyond one video frame
        {4000 * 8, 3200},
    };
    for (const Case& c : cases) {
        sink.queued = c.queued_bytes;
        EXPECT_EQ(out.get_frames_remaining(), c.frames) << c.queued_bytes;
    }
}
