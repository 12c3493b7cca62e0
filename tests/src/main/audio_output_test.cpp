#include <gtest/gtest.h>

#include <numeric>
#include <utility>
#include <vector>

#include "moravex/audio_input.h"
#include "moravex/os_context.h"
#include "moravex/replacements.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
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

constexpr uint32_t bytes_per_ms_48k = 48 * 8; // stereo float frames

// Queues samples given in stream order (left, right, left, ...) as the game leaves them in its
// memory: each pair of halfwords swapped within its word.
void queue_in_game_layout(tavriciled::AudioOutput& out, std::vector<int16_t> samples, float volume) {
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        std::swap(samples[i], samples[i + 1]);
    }
    out.queue_samples(samples.data(), samples.size(), volume);
}

} // namespace

TEST(AudioOutput, EqualRatesQueueCountFloatsContinuingThePreviousBlock) {
    RecordingSink sink;
    tavriciled::AudioOutput out(sink, 48000);
    const auto first = ramp(64, 1);
    const auto second = ramp(64, 1000);
    queue_in_game_layout(out, first, 1.0f);
    queue_in_game_layout(out, second, 1.0f);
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
    queue_in_game_layout(out, s, 0.5f);
    EXPECT_FLOAT_EQ(sink.blocks[0][4], 0.25f);
}

TEST(AudioOutput, BacklogThinsBlocksAndDropsBeyondTheBound) {
    struct Case {
        uint32_t queued_ms;
        size_t expected_floats; // for a block of 1024 frames (2048 samples)
    };
    const Case cases[] = {
        {50, 2048},  // under 100 ms: nothing dropped
        {150, 1024}, // every second frame
        {250, 512},  // every fourth
        {550, 64},   // every 32nd
        {650, 0},    // beyond the bound: the block is dropped
        {3200, 0},   // 3.2 s: used to shift by 32 and read far out of bounds
        {5000, 0},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        tavriciled::AudioOutput out(sink, 48000);
        sink.queued = c.queued_ms * bytes_per_ms_48k;
        const auto samples = ramp(2048, 0);
        queue_in_game_layout(out, samples, 1.0f);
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
        samples[f * 2] = static_cast<int16_t>(100 + f);                        // left
        samples[f * 2 + 1] = static_cast<int16_t>(-100 - static_cast<int>(f)); // right
    }
    queue_in_game_layout(out, samples, 1.0f);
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
    queue_in_game_layout(out, samples, 1.0f);
    ASSERT_EQ(sink.blocks.size(), 1u);
    // 512 input frames at 32 kHz are about 768 output frames at 48 kHz, less the trimmed edges.
    EXPECT_NEAR(static_cast<double>(sink.blocks[0].size()), 1536.0, 64.0);
    out.set_frequency(0); // refused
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
        {800 * 8, 0},         // exactly one video frame at 48 kHz
        {2000 * 8, 1200 * 1}, // 2000 frames queued: 1200 beyond one video frame
        {4000 * 8, 3200},
    };
    for (const Case& c : cases) {
        sink.queued = c.queued_bytes;
        EXPECT_EQ(out.get_frames_remaining(), c.frames) << c.queued_bytes;
    }
}

namespace {

tavriciled::AudioOutput* path_output = nullptr;

void queue_into_path_output(int16_t* samples, size_t count) { path_output->queue_samples(samples, count, 1.0f); }

} // namespace

// The whole path of a game's sound buffer: the game writes its stereo frames into its memory as
// big-endian halfwords (left first), hands the buffer to the audio interface, and the samples
// reach the output, left on the left.
TEST(AudioPath, AToneOnTheLeftComesOutOnTheLeft) {
    namespace rd = tavric::rdram;
    uint8_t* rdram = tavric::allocate_rdram();
    ASSERT_NE(rdram, nullptr);
    RecordingSink sink;
    tavriciled::AudioOutput output(sink, 48000);
    path_output = &output;
    const moravex::ScopedOsContext os_context;
    moravex::set_audio_callbacks(moravex::AudioHooks{queue_into_path_output, nullptr, nullptr});

    constexpr uint32_t buffer = 0x80200000;
    constexpr uint32_t frames = 64;
    const auto left = [](uint32_t frame) { return static_cast<int16_t>((frame & 8) != 0 ? 8000 : -8000); };
    for (uint32_t f = 0; f < frames; ++f) {
        rd::write_u16(rdram, buffer + 4 * f, static_cast<uint16_t>(left(f)));
        rd::write_u16(rdram, buffer + 4 * f + 2, 0);
    }
    CpuContext ctx;
    tavric_init_context(&ctx);
    ctx.r4 = 0xFFFFFFFF80200000ull;
    ctx.r5 = frames * 4;
    osAiSetNextBuffer_host(rdram, &ctx);

    ASSERT_EQ(sink.blocks.size(), 1u);
    const std::vector<float>& out = sink.blocks[0];
    ASSERT_EQ(out.size(), frames * 2);
    // Output frame j is game frame j - 2 (two frames of history lead the first block).
    for (uint32_t j = 2; j < frames; ++j) {
        EXPECT_FLOAT_EQ(out[2 * j], left(j - 2) / 32768.0f) << "left of frame " << j;
        EXPECT_EQ(out[2 * j + 1], 0.0f) << "right of frame " << j;
    }
    path_output = nullptr;
    tavric::free_rdram(rdram);
}
