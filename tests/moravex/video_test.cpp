// The VI clock and the VI settings, driven interval by interval on a manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "fake_render_context.h"
#include "manual_clock.h"
#include "moravex/os_records.h"
#include "moravex/video.h"
#include "platform/clock.h"
#include "rdram_fixture.h"

namespace {

namespace rd = tavric::rdram;
using namespace moravex;
using namespace std::chrono;

constexpr uint32_t mode_addr = 0x80002000;
constexpr uint32_t vi_mq = 0x80003000, vi_ring = 0x80003100;
constexpr uint32_t ai_mq = 0x80003200, ai_ring = 0x80003300;

// Namespace-scope, so the lambda given to the runtime links reads it without a capture and a test
// can set it after SetUp; SetUp clears it because the tests of one process share it.
bool game_started = false;

// The offset of interval n from the start at 60 per second, rounded up to whole nanoseconds:
// grid(1) is 16666667 and grid(3) is exactly 50000000. Each point is computed from n itself, so
// rounding errors don't add up.
nanoseconds grid(uint64_t n) { return nanoseconds((n * 1'000'000'000 + 59) / 60); }

class Video : public RdramTest {
protected:
    void SetUp() override {
        // Must come first: it resets the OS emulation and allocates the game memory that the
        // queues below are created in.
        RdramTest::SetUp();
        game_started = false;
        RuntimeLinks links;
        links.is_game_started = [] { return game_started; };
        set_runtime_links(links);
        create_mesg_queue(rdram, vi_mq, vi_ring, 16);
        create_mesg_queue(rdram, ai_mq, ai_ring, 16);
        set_event_message(6, ai_mq, 0xA1);
    }

    // A game mode in game memory, like the console's NTSC modes.
    void write_mode(uint32_t ctrl) {
        // Starts from the runtime's own dummy mode so that every field is filled, then replaces
        // the control word and width. Copying goes word by word through write_u32, which puts each
        // value into game memory in the form the runtime reads.
        const uint8_t* dummy = dummy_vi_mode();
        for (uint32_t offset = 0; offset < os_vi_mode::size; offset += 4) {
            uint32_t word;
            std::memcpy(&word, dummy + offset, 4);
            rd::write_u32(rdram, mode_addr + offset, word);
        }
        rd::write_u32(rdram, mode_addr + os_vi_mode::ctrl, ctrl);
        rd::write_u32(rdram, mode_addr + os_vi_mode::width, 0x280);
    }

    // Runs one interval at its deadline (the VI Thread's sleep, on the manual clock) and hands
    // the queued actions to the fake renderer.
    void interval(ViClock& vi, nanoseconds late = nanoseconds::zero()) {
        // A positive `late` stands for a thread that woke after its deadline.
        clock.set(vi.next_deadline() + late);
        vi.run_interval();
        renderer::GraphicsConfig applied;
        // Steps until no action is left, so a test can check the fake's calls and screens as soon
        // as this returns.
        while (gfx_thread_step(fake, applied, 0)) {
        }
    }

    // Declared before the clock, which is initialised from it. The hour leaves room for a test to
    // set the clock back before the start.
    const platform::Clock::time_point start = platform::Clock::time_point{} + hours(1);
    test_support::ManualClock clock{start};
    FakeRenderContext fake;
};

TEST_F(Video, AStallGivesOneIntervalAndThenTheGridAgainWithoutABurst) {
    ViClock vi(clock, start);
    std::vector<nanoseconds> times;
    for (int i = 0; i < 10; ++i) {
        interval(vi, i == 5 ? milliseconds(100) : nanoseconds::zero());
        times.push_back(clock.now() - start);
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(times[i], grid(static_cast<uint64_t>(i))) << i;
    }
    EXPECT_EQ(times[5], grid(5) + milliseconds(100));
    // The first grid point after the late interval: 83333334 ns + 100 ms is 183333334 ns, which
    // gives 11 whole intervals, so the next is number 12, at 200 ms. Points 6 to 11 are skipped,
    // not caught up.
    const uint64_t after_stall = static_cast<uint64_t>(times[5].count()) * 60 / 1'000'000'000 + 1;
    for (int i = 6; i < 10; ++i) {
        EXPECT_EQ(times[i], grid(after_stall + static_cast<uint64_t>(i - 6))) << i;
    }
    for (int i = 1; i < 10; ++i) {
        EXPECT_GT(times[i], times[i - 1]) << "two intervals at one moment: a burst";
    }
}

TEST_F(Video, DeadlinesThatPassedOrLieFarAheadBecomeNow) {
    ViClock vi(clock, start);
    interval(vi);
    clock.set(start - seconds(5)); // the clock is behind the grid by more than 2 s
    EXPECT_EQ(vi.next_deadline(), clock.now());
    clock.set(start + seconds(1));
    EXPECT_EQ(vi.next_deadline(), clock.now());
    // Back at the start, the next grid point is less than 17 ms ahead and is kept; asking for the
    // deadline twice above did not move the grid.
    clock.set(start);
    EXPECT_EQ(vi.next_deadline(), start + grid(1));
}

TEST_F(Video, BeforeAGameDummyFramesAlternateAndTheFirstScreenIsAllZero) {
    set_vi_event(vi_mq, 0x51, 1);
    ViClock vi(clock, start);
    for (int i = 0; i < 4; ++i) {
        interval(vi);
    }
    // Each interval draws a dummy frame and then updates the screen, but the screen shows the
    // registers of the interval before. That is why the first one is all zero and the third shows
    // the second frame.
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"dummy 80700000", "update_screen", "dummy 80725800", "update_screen",
                                        "dummy 80700000", "update_screen", "dummy 80725800", "update_screen"}));
    ASSERT_EQ(fake.screens.size(), 4u);
    EXPECT_EQ(fake.screens[0], ViRegisters{});
    // The second screen shows the first dummy frame: its origin lies in it.
    EXPECT_EQ(fake.screens[1].origin, 0x00700000u + 0x280u);
    EXPECT_EQ(fake.screens[1].status, 0x311Eu);
    EXPECT_EQ(fake.screens[2].origin, 0x00725800u + 0x280u);
    EXPECT_TRUE(drain(vi_mq).empty());
    EXPECT_TRUE(drain(ai_mq).empty());
}

struct RetraceCase {
    uint32_t retrace_count;
    // Also sets how many intervals the test runs: one per element.
    std::vector<size_t> vi_messages_per_interval;
};

class Retrace : public Video, public ::testing::WithParamInterface<RetraceCase> {};

TEST_P(Retrace, VIMessagesFollowTheRetraceCountAndAIMessagesEveryInterval) {
    game_started = true;
    write_mode(0x311E);
    // Needed for the VI messages: without a mode none are posted, even in a started game.
    set_vi_mode(rdram, mode_addr);
    set_vi_event(vi_mq, 0x51, GetParam().retrace_count);
    ViClock vi(clock, start);
    std::vector<size_t> vi_counts, ai_counts;
    for (size_t i = 0; i < GetParam().vi_messages_per_interval.size(); ++i) {
        interval(vi);
        // Emptying both queues after every interval makes each count belong to that interval
        // alone.
        vi_counts.push_back(drain(vi_mq).size());
        ai_counts.push_back(drain(ai_mq).size());
    }
    EXPECT_EQ(vi_counts, GetParam().vi_messages_per_interval);
    EXPECT_EQ(ai_counts, std::vector<size_t>(vi_counts.size(), 1));
}

// The first interval posts at once and the countdown starts from there: a count of 3 gives
// messages in intervals 0 and 3.
INSTANTIATE_TEST_SUITE_P(Counts, Retrace,
                         ::testing::Values(RetraceCase{1, {1, 1, 1, 1}}, RetraceCase{2, {1, 0, 1, 0, 1, 0}},
                                           RetraceCase{3, {1, 0, 0, 1, 0, 0}},
                                           // 0 would wrap the countdown; it counts as 1.
                                           RetraceCase{0, {1, 1, 1, 1}}));

TEST_F(Video, GameSettingsReachTheScreenOneIntervalAfterTheyAreTurnedIntoRegisters) {
    game_started = true;
    write_mode(0x3216);
    set_vi_mode(rdram, mode_addr);
    set_vi_framebuffer(0x80100000);
    ViClock vi(clock, start);
    interval(vi); // registers computed, the screen still shows the old ones
    // Comes after the first interval computed its registers, so the second screen still shows the
    // picture and only the third is black, with hstart 0 and all else equal.
    set_vi_black(1);
    interval(vi);
    interval(vi);
    ASSERT_EQ(fake.screens.size(), 3u);
    EXPECT_EQ(fake.screens[0], ViRegisters{});
    EXPECT_EQ(fake.screens[1].status, 0x3216u);
    EXPECT_EQ(fake.screens[1].origin, 0x00100280u);
    EXPECT_EQ(fake.screens[1].width, 0x280u);
    EXPECT_EQ(fake.screens[1].hstart, 0x006C02ECu);
    ViRegisters black = fake.screens[1];
    black.hstart = 0;
    EXPECT_EQ(fake.screens[2], black);
}

TEST_F(Video, SpecialFeaturesChangeTheControlWordInOrder) {
    write_mode(0x311E);
    set_vi_mode(rdram, mode_addr);
    struct Step {
        uint32_t features;
        uint32_t control;
    };
    // The steps build on each other, so their order matters. For example, 0x02 clears bit 0x8
    // (0x311E to 0x3116), 0x08 | 0x20 clears 0x4 and 0x10 (0x3102), and 0x05 sets 0x8 and 0x4
    // again (0x310E).
    const Step steps[] = {
        {0x40, 0x1301E}, // dither filter on
        {0x80, 0x311E},  // off again: the mode's 0x300 bits come back
        {0x01, 0x311E},  // gamma on (already)
        {0x02, 0x3116},  // gamma off
        {0x04 | 0x10, 0x3116}, {0x08 | 0x20, 0x3102}, {0x05, 0x310E},
    };
    for (const Step& s : steps) {
        set_vi_special_features(s.features);
        EXPECT_EQ(next_vi_state().control, s.control) << std::hex << s.features;
    }
}

TEST_F(Video, AModeOutsideGameMemoryIsIgnored) {
    game_started = true;
    write_mode(0x3216);
    set_vi_mode(rdram, mode_addr);
    // The VI Thread reads the record later; one that is not in game memory never gets there.
    for (uint32_t bad : {0u, 0xA0000000u, 0x9FFFFFF0u}) {
        // The last address lies just 16 bytes below 0xA0000000, so a mode record starting there
        // would cross that boundary. After each refusal the earlier good mode must still be in
        // place.
        set_vi_mode(rdram, bad);
        EXPECT_EQ(next_vi_state().mode, rdram + rd::offset(mode_addr)) << std::hex << bad;
        EXPECT_EQ(next_vi_state().control, 0x3216u) << std::hex << bad;
    }
    ViClock vi(clock, start);
    interval(vi);
    interval(vi);
    ASSERT_EQ(fake.screens.size(), 2u);
    EXPECT_EQ(fake.screens[1].status, 0x3216u);
}

TEST_F(Video, WithoutAModeNothingSwapsAndNoVIMessageIsPosted) {
    game_started = true;
    set_vi_event(vi_mq, 0x51, 1);
    ViClock vi(clock, start);
    interval(vi);
    interval(vi);
    EXPECT_TRUE(drain(vi_mq).empty());
    // The audio messages don't depend on a mode: both intervals posted one, and they waited in the
    // queue until this drain.
    EXPECT_EQ(drain(ai_mq).size(), 2u);
    EXPECT_EQ(fake.screens, (std::vector<ViRegisters>(2, ViRegisters{})));
}

} // namespace
