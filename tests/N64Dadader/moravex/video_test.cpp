// The VI clock and the VI settings, driven interval by interval on a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <utility>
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

bool game_started = false;

nanoseconds grid(uint64_t n) { return nanoseconds((n * 1'000'000'000 + 59) / 60); }

class Video : public RdramTest {
protected:
    void SetUp() override {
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
        clock.set(vi.next_deadline() + late);
        vi.run_interval();
        renderer::GraphicsConfig applied;
        while (gfx_thread_step(fake, applied, 0)) {
        }
    }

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
    clock.set(start);
    EXPECT_EQ(vi.next_deadline(), start + grid(1));
}

TEST_F(Video, BeforeAGameDummyFramesAlternateAndTheFirstScreenIsAllZero) {
    set_vi_event(vi_mq, 0x51, 1);
    ViClock vi(clock, start);
    for (int i = 0; i < 4; ++i) {
        interval(vi);
    }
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
    std::vector<size_t> vi_messages_per_interval;
};

class Retrace : public Video, public ::testing::WithParamInterface<RetraceCase> {};

TEST_P(Retrace, VIMessagesFollowTheRetraceCountAndAIMessagesEveryInterval) {
    game_started = true;
    write_mode(0x311E);
    set_vi_mode(rdram, mode_addr);
    set_vi_event(vi_mq, 0x51, GetParam().retrace_count);
    ViClock vi(clock, start);
    std::vector<size_t> vi_counts, ai_counts;
    for (size_t i = 0; i < GetParam().vi_messages_per_interval.size(); ++i) {
        interval(vi);
        vi_counts.push_back(drain(vi_mq).size());
        ai_counts.push_back(drain(ai_mq).size());
    }
    EXPECT_EQ(vi_counts, GetParam().vi_messages_per_interval);
    EXPECT_EQ(ai_counts, std::vector<size_t>(vi_counts.size(), 1));
}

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
    EXPECT_EQ(drain(ai_mq).size(), 2u);
    EXPECT_EQ(fake.screens, (std::vector<ViRegisters>(2, ViRegisters{})));
}

// A renderer that cannot keep up: each screen update takes three VI periods, a graphics task 2 ms.
// The game runs at 30 frames a second with two frames in flight, as a game's scheduler does: at
// each VI message (every second interval) it starts the next frame when fewer than two are still
// drawn, and it shows each frame (osViSwapBuffer, one framebuffer per frame) once its DP message
// came. Time moves in 1 ms steps on the manual clock; while the renderer works on an action, the
// VI clock and the game go on (the renderer runs the world for the action's time).
// Intervals that pass while the Gfx Thread is busy merge into the screen update that waits: the
// renderer learns how many it stands for, those that came while an update ran start the next one,
// and every interval is counted once.
TEST_F(Video, AMergedScreenUpdateStandsForEachIntervalItTookIn) {
    game_started = true;
    write_mode(0x3216);
    set_vi_mode(rdram, mode_addr);
    ViClock vi(clock, start);
    const auto run_intervals = [&](uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            clock.set(vi.next_deadline());
            vi.run_interval();
        }
    };

    class BusyRenderer final : public FakeRenderContext {
    public:
        std::function<void()> while_shown;
        void update_screen() override {
            FakeRenderContext::update_screen();
            if (while_shown) {
                std::exchange(while_shown, nullptr)();
            }
        }
    };
    BusyRenderer renderer;
    renderer::GraphicsConfig applied;
    const auto serve = [&] {
        while (gfx_thread_step(renderer, applied, 0)) {
        }
    };

    // (intervals before the Gfx Thread runs, intervals while its first update is shown)
    const std::pair<uint32_t, uint32_t> rounds[] = {{1, 0}, {3, 0}, {2, 4}, {1, 1}};
    std::vector<uint32_t> expected;
    for (const auto& [before, during] : rounds) {
        run_intervals(before);
        renderer.while_shown = [&, during = during] { run_intervals(during); };
        serve();
        expected.push_back(before);
        if (during != 0) {
            expected.push_back(during);
        }
    }
    EXPECT_EQ(renderer.screen_intervals, expected);
}

TEST_F(Video, ARendererSlowerThanTheVIClockNeitherSlowsTheGameNorShowsAnOldFrame) {
    constexpr uint32_t dp_mq = 0x80003400, dp_ring = 0x80003500;
    constexpr uint32_t framebuffers = 0x80100000, framebuffer_size = 0x1000, origin_offset = 0x280;
    constexpr uint32_t task = 0x80006000;

    class SlowRenderer final : public FakeRenderContext {
    public:
        SlowRenderer(const uint32_t& swapped, std::function<void(nanoseconds)> world)
            : swapped_(swapped), world_(std::move(world)) {}
        void update_screen() override {
            FakeRenderContext::update_screen();
            const uint32_t origin = screens.back().origin;
            const uint32_t base = rd::offset(framebuffers) + origin_offset;
            const int shown = origin >= base ? int((origin - base) / framebuffer_size) : -1;
            lags.push_back(int(swapped_) - shown);
            world_(3 * grid(1));
        }
        void send_dl(const OSTask* task) override {
            FakeRenderContext::send_dl(task);
            world_(milliseconds(2));
        }
        std::vector<int> lags; // frames the game had shown beyond the one on screen, per update

    private:
        const uint32_t& swapped_;
        std::function<void(nanoseconds)> world_;
    };

    game_started = true;
    write_mode(0x3216);
    set_vi_mode(rdram, mode_addr);
    set_vi_event(vi_mq, 0x51, 2);
    create_mesg_queue(rdram, dp_mq, dp_ring, 16);
    set_event_message(9, dp_mq, 0xD);
    uint32_t started = 0, swapped = 0, vi_messages = 0;
    std::deque<uint32_t> in_flight;
    ViClock vi(clock, start);
    bool vi_runs = true;
    platform::Clock::time_point vi_due = start;

    // The VI Thread and the game, for `length` of time.
    const auto world = [&](nanoseconds length) {
        for (const platform::Clock::time_point end = clock.now() + length; clock.now() < end;
             clock.advance(milliseconds(1))) {
            if (vi_runs && clock.now() >= vi_due) {
                vi.run_interval();
                vi_due = vi.next_deadline();
            }
            for (size_t i = drain(dp_mq).size(); i > 0 && !in_flight.empty(); --i) {
                swapped = in_flight.front();
                in_flight.pop_front();
                set_vi_framebuffer(framebuffers + swapped * framebuffer_size);
            }
            for (size_t i = drain(vi_mq).size(); i > 0; --i) {
                ++vi_messages;
                if (in_flight.size() < 2) {
                    ++started;
                    rd::write_u32(rdram, task, task_type_graphics);
                    rd::write_u32(rdram, task + 0x30, 0x80200000 + started * 8);
                    submit_rsp_task(rdram, task);
                    in_flight.push_back(started);
                }
            }
        }
    };
    SlowRenderer renderer(swapped, world);
    renderer::GraphicsConfig applied;
    // The Gfx Thread: one action at a time, the world moving on while it waits for one.
    const auto run = [&](nanoseconds length) {
        for (const platform::Clock::time_point end = clock.now() + length; clock.now() < end;) {
            if (!gfx_thread_step(renderer, applied, 0)) {
                world(milliseconds(1));
            }
        }
    };

    run(seconds(10));
    EXPECT_GE(vi_messages, 299u);
    EXPECT_EQ(started, vi_messages) << "the game missed frames waiting for its tasks";
    EXPECT_GE(swapped + 2, started);
    // As many screen updates as the renderer manages: one per update time.
    EXPECT_GE(renderer.lags.size(), 180u);
    ASSERT_GT(renderer.lags.size(), 10u);
    // Warmed up (the first updates come before the game's first frame): never more than two game
    // frames between the frame on screen and the newest frame the game shows.
    EXPECT_LE(*std::max_element(renderer.lags.begin() + 10, renderer.lags.end()), 2);

    // The VI clock stops: what the Gfx Thread still has to do holds one screen update at most.
    vi_runs = false;
    const size_t updates = renderer.lags.size();
    run(seconds(1));
    EXPECT_LE(renderer.lags.size() - updates, 1u);
}

} // namespace
