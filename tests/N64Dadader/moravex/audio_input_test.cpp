// Audio buffers and lengths, controller status and reads, and the stick gate.
#include <gtest/gtest.h>

#include <vector>

#include "moravex/audio_input.h"
#include "moravex/replacements.h"
#include "rdram_fixture.h"

namespace {

namespace rd = tavric::rdram;
using namespace moravex;

struct Played {
    const int16_t* samples;
    size_t count;
};
std::vector<Played> played;
uint32_t frames_remaining = 0;

class Audio : public RdramTest {
protected:
    void SetUp() override {
        RdramTest::SetUp();
        played.clear();
        AudioHooks hooks;
        hooks.queue_samples = [](int16_t* samples, size_t count) { played.push_back({samples, count}); };
        hooks.get_frames_remaining = [] { return frames_remaining; };
        set_audio_callbacks(hooks);
    }
};

TEST_F(Audio, OnlyBuffersInsideTheGameMemoryArePlayedAndOneWarningCoversTheRun) {
    struct Case {
        uint32_t address, size;
        bool played;
    };
    const Case cases[] = {
        {0x807FFF00, 0x100, true},                          // ends exactly at 8 MiB
        {0xA0100000, 0x40, true},                           // the uncached view of the same memory
        {0x807FFF00, 0x104, false},                         // one word beyond
        {0x00100000, 0x100, false},                         // not a memory address
        {0xC0000000, 0x10, false},  {0x80100000, 1, false}, // not even one sample: not played, not warned
    };
    ::testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        played.clear();
        CpuContext ctx;
        tavric_init_context(&ctx);
        ctx.r4 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(c.address)));
        ctx.r5 = c.size;
        ctx.r2 = 0x55;
        osAiSetNextBuffer_host(rdram, &ctx);
        EXPECT_EQ(ctx.r2, 0u);
        ASSERT_EQ(played.size(), c.played ? 1u : 0u) << std::hex << c.address;
        if (c.played) {
            EXPECT_EQ(played[0].samples, reinterpret_cast<int16_t*>(rdram + ((c.address & 0x1FFFFFFF))));
            EXPECT_EQ(played[0].count, c.size / 2);
        }
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "moravex: a sound buffer outside RDRAM (0x807FFF00, 260 bytes) isn't played\n");
}

TEST_F(Audio, LengthIsTheQueuedAudioLessOneVideoFrame) {
    struct Case {
        uint32_t rate, frames, length;
    };
    const Case cases[] = {{48000, 2000, 7200}, {48000, 100, 0}, {48000, 200, 0}, {32000, 1000, 3467}};
    for (const Case& c : cases) {
        audio_set_frequency(c.rate);
        frames_remaining = c.frames;
        CpuContext ctx;
        tavric_init_context(&ctx);
        osAiGetLength_host(rdram, &ctx);
        EXPECT_EQ(ctx.r2, c.length) << c.frames;
    }
    set_audio_callbacks({});
    audio_set_frequency(6000); // 100 frames a video frame: the fallback of 100 bytes leaves 0
    EXPECT_EQ(audio_get_length(), 0u);
    audio_set_frequency(600);
    EXPECT_EQ(audio_get_length(), 90u);
}

TEST_F(Audio, SetFrequencyAnswersTheRequestedRateAndTellsTheHook) {
    static uint32_t told = 0;
    AudioHooks hooks;
    hooks.set_frequency = [](uint32_t rate) { told = rate; };
    set_audio_callbacks(hooks);
    CpuContext ctx;
    tavric_init_context(&ctx);
    ctx.r4 = 22050;
    osAiSetFrequency_host(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 22050u);
    EXPECT_EQ(told, 22050u);
    audio_init_frequency();
    EXPECT_EQ(told, 48000u);
}

TEST(StickGate, MapsTheRoundRangeOntoTheOctagon) {
    struct Case {
        float x, y;
        int x_out, y_out;
    };
    const Case cases[] = {
        {1.0f, 0.0f, 82, 0}, {0.0f, 1.0f, 0, 82}, {0.7071f, 0.7071f, 69, 69}, {0.3f, 0.2f, 26, 17},
        {2.0f, 0.0f, 82, 0}, {0.5f, 0.0f, 41, 0}, {-1.0f, 0.0f, -82, 0},      {0.0f, 0.0f, 0, 0},
    };
    for (const Case& c : cases) {
        const StickPosition p = octagonal_stick_gate(c.x, c.y);
        EXPECT_EQ(p.x, c.x_out) << c.x << "," << c.y;
        EXPECT_EQ(p.y, c.y_out) << c.x << "," << c.y;
    }
}

constexpr uint32_t status_array = 0x80008000;
constexpr uint32_t pads = 0x80008100;

class Controllers : public RdramTest {
protected:
    void SetUp() override {
        RdramTest::SetUp();
        InputHooks hooks;
        hooks.get_connected_device_info = [](int port) {
            return port == 0 ? ConnectedDeviceInfo{1, 1} : ConnectedDeviceInfo{};
        };
        hooks.get_input = [](int port, uint16_t* buttons, float* x, float* y) {
            if (port != 0) {
                return false;
            }
            *buttons = 0x8001;
            *x = 1.0f;
            *y = 0.0f;
            return true;
        };
        hooks.poll_input = [] { ++polls; };
        set_input_callbacks(hooks);
        for (uint32_t i = 0; i < 8; ++i) {
            rd::write_u32(rdram, pads + i * 4, 0xEEEEEEEE);
        }
    }
    void read_pads() {
        CpuContext ctx;
        tavric_init_context(&ctx);
        ctx.r4 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(pads)));
        osContGetReadData_host(rdram, &ctx);
    }
    static inline int polls = 0;
};

TEST_F(Controllers, InitReportsTheConnectedPortsAndWritesOnlyThePatternByte) {
    rd::write_u32(rdram, 0x800F0000, 0xAAAAAAAA);
    CpuContext ctx;
    tavric_init_context(&ctx);
    ctx.r4 = 0xFFFFFFFF80009000ull;
    ctx.r5 = 0xFFFFFFFF800F0001ull;
    ctx.r6 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(status_array)));
    ctx.r2 = 0x77;
    osContInit_host(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(rd::read_u32(rdram, 0x800F0000), 0xAA01AAAAu);
    EXPECT_EQ(rd::read_u16(rdram, status_array), 5);
    EXPECT_EQ(rd::read_u8(rdram, status_array + 2), 1);
    EXPECT_EQ(rd::read_u8(rdram, status_array + 3), 0);
    for (uint32_t port = 1; port < 4; ++port) {
        EXPECT_EQ(rd::read_u8(rdram, status_array + port * 4 + 3), 8) << port;
    }
}

TEST_F(Controllers, InitWithoutTheDeviceHookAnswersNoControllers) {
    set_input_callbacks({});
    uint8_t pattern = 0xFF;
    EXPECT_EQ(osContInit_core(rdram, 0, &pattern, status_array), 0);
    EXPECT_EQ(pattern, 0);
    for (uint32_t port = 0; port < 4; ++port) {
        EXPECT_EQ(rd::read_u8(rdram, status_array + port * 4 + 3), 8) << port;
    }
}

TEST_F(Controllers, ReadsWriteOnlyPortsWithInputAndNothingBeforeInit) {
    read_pads();
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(rd::read_u32(rdram, pads + i * 4), 0xEEEEEEEEu) << "before init, word " << i;
    }
    uint8_t pattern;
    osContInit_core(rdram, 0, &pattern, status_array);
    read_pads();
    EXPECT_EQ(rd::read_u16(rdram, pads), 0x8001);
    EXPECT_EQ(static_cast<int8_t>(rd::read_u8(rdram, pads + 2)), 82);
    EXPECT_EQ(rd::read_u8(rdram, pads + 3), 0);
    EXPECT_EQ(rd::read_u8(rdram, pads + 4), 0);
    EXPECT_EQ(rd::read_u8(rdram, pads + 5), 0xEE) << "padding is not written";
    for (uint32_t offset = 6; offset < 24; ++offset) {
        EXPECT_EQ(rd::read_u8(rdram, pads + offset), 0xEE) << "port without input, byte " << offset;
    }
}

TEST_F(Controllers, StartReadPollsAndPostsTheSIMessage) {
    constexpr uint32_t mq = 0x80003000;
    create_mesg_queue(rdram, mq, 0x80003100, 4);
    set_event_message(5, mq, 0x51);
    polls = 0;
    CpuContext ctx;
    tavric_init_context(&ctx);
    osContStartReadData_host(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(drain(mq), (std::vector<uint32_t>{0x51}));
}

} // namespace
