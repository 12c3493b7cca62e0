/*
 * Exercises the native replacements for game functions: audio pacing, mouse aim, and small patches
 * for memory, ROM copies and thread queues. Most tests call a patch as the game would, with
 * arguments in the registers of a CpuContext and data in emulated memory, then check r2 or the
 * memory words. Registers are 64 bits wide, so 32-bit results are expected in sign-extended form.
 * The audio throttle and the ROM are shared beyond a single test, which is why tests empty or
 * reset them.
 */
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <vector>

#include "manual_clock.h"
#include "moravex/audio_input.h"
#include "moravex/os_context.h"
#include "moravex/os_records.h"
#include "platform/clock.h"
#include "tavric/overlays.h"
#include "tavric/pi.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "tavriciled/game_patches.h"
#include "tavriciled/sdl_hooks.h"

namespace {

namespace rd = tavric::rdram;
using namespace std::chrono_literals;

class GamePatchesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rdram = tavric::allocate_rdram(); }
    static void TearDownTestSuite() { tavric::free_rdram(rdram); }
    void SetUp() override {
        ASSERT_NE(rdram, nullptr);
        tavric_init_context(&ctx);
    }

    float read_float(uint32_t addr) { return std::bit_cast<float>(rd::read_u32(rdram, addr)); }
    void write_float(uint32_t addr, float v) { rd::write_u32(rdram, addr, std::bit_cast<uint32_t>(v)); }

    // One block serves a whole suite and is not cleared between tests, so a test must first write
    // each word whose old value matters. The context below is new for each test.
    static inline uint8_t* rdram = nullptr;
    CpuContext ctx{};
};

// --- Audio throttle ---

TEST(AudioThrottleTest, BusyWhileTwoVideoFramesAreQueued) {
    tavriciled::AudioThrottle throttle;
    // 48000 Hz: two video frames are 1600 stereo frames of 4 bytes.
    EXPECT_TRUE(throttle.busy(6400));
    // One stereo frame short of the limit. Only this free answer counts as an announced buffer;
    // the busy one before it does not, hence the count of 1.
    EXPECT_FALSE(throttle.busy(6396));
    EXPECT_EQ(throttle.take_submit_count(), 1);

    // Two video frames at 32000 Hz are 32000 / 30, cut to 1066 stereo frames, or 4264 bytes; 4260
    // is one frame less.
    throttle.set_sample_rate(32000); // 1066 frames
    EXPECT_TRUE(throttle.busy(4264));
    EXPECT_FALSE(throttle.busy(4260));
}

TEST(AudioThrottleTest, BusyAfterTwoAnnouncedBuffersUntilTheyAreTaken) {
    tavriciled::AudioThrottle throttle;
    EXPECT_FALSE(throttle.busy(0));
    EXPECT_FALSE(throttle.busy(0));
    // The queue is empty, yet two free answers have promised two buffers that nobody has taken, so
    // the third query must wait. Taking the count resets it to 0 and frees the throttle.
    EXPECT_TRUE(throttle.busy(0));
    EXPECT_EQ(throttle.take_submit_count(), 2);
    EXPECT_EQ(throttle.take_submit_count(), 0);
    EXPECT_FALSE(throttle.busy(0));
}

TEST_F(GamePatchesTest, QueryAudioBusyAnswersSignExtendedStatus) {
    const moravex::ScopedOsContext os_context;
    moravex::AudioHooks hooks;
    hooks.get_frames_remaining = [] { return uint32_t{10000}; };
    moravex::set_audio_callbacks(hooks);
    // Drops announcements left by earlier tests, which would otherwise spoil the count of 1
    // expected at the end.
    take_audio_submit_count();

    ctx.r2 = 0x1234;
    query_audio_busy(rdram, &ctx);
    // The status is 0x80000000; bit 31 is set, so sign extension fills the upper half with ones.
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF80000000ull);

    hooks.get_frames_remaining = [] { return uint32_t{0}; };
    moravex::set_audio_callbacks(hooks);
    query_audio_busy(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(take_audio_submit_count(), 1);
}

TEST_F(GamePatchesTest, AudioHooksFeedTheThrottle) {
    const moravex::ScopedOsContext os_context;
    moravex::AudioHooks hooks;
    hooks.get_frames_remaining = [] { return uint32_t{0}; };
    moravex::set_audio_callbacks(hooks);
    take_audio_submit_count();
    query_audio_busy(rdram, &ctx);
    query_audio_busy(rdram, &ctx);
    query_audio_busy(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF80000000ull);

    // A buffer that reaches the host clears the count, whatever the output did with it.
    int16_t samples[4] = {};
    tavriciled::queue_samples(samples, 4);
    query_audio_busy(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);

    tavriciled::set_frequency(32000);
    // Needed for the free answers below: the query above left the count at 1, and the two calls
    // with 4264 bytes at 48000 Hz add one each. Without this reset the second of them would find
    // two buffers announced and answer busy.
    take_audio_submit_count();
    EXPECT_TRUE(tavriciled::audio_throttle().busy(4264));
    tavriciled::set_frequency(48000);
    EXPECT_FALSE(tavriciled::audio_throttle().busy(4264));
    // A rate of 0 is refused: with it every queue would count as two frames long and the game
    // would wait for ever.
    tavriciled::set_frequency(0);
    EXPECT_FALSE(tavriciled::audio_throttle().busy(4264));
    take_audio_submit_count();
}

// --- Mouse aim ---

constexpr uint32_t yaw_addr = 0x80400064u;
constexpr uint32_t pitch_addr = 0x80400070u;
// Pitch limits in radians, about -78 and 90 degrees. Mouse motion with a negative y raises the
// pitch towards hi.
constexpr float lo = -1.3613569f;
constexpr float hi = 1.5707964f;
constexpr float k = tavriciled::MouseAim::radians_per_count;

class MouseAimTest : public GamePatchesTest {
protected:
    void SetUp() override {
        GamePatchesTest::SetUp();
        write_float(yaw_addr, 1.0f);
        write_float(pitch_addr, 0.25f);
    }
    void apply(uint64_t* look) { aim.apply(rdram, yaw_addr, 1.0f, pitch_addr, 1.0f, look, lo, hi); }

    // Must stay declared before aim, since members are initialised in this order and aim is built
    // from the clock.
    test_support::ManualClock clock;
    tavriciled::MouseAim aim{clock};
};

TEST_F(MouseAimTest, TurnsYawAndPitchWithoutLookSlot) {
    apply(nullptr); // the camera runs
    aim.accumulate(10, 0);
    aim.accumulate(5, 20);
    clock.advance(16ms);
    apply(nullptr);
    EXPECT_FLOAT_EQ(read_float(yaw_addr), 1.0f + 15 * k);
    EXPECT_FLOAT_EQ(read_float(pitch_addr), 0.25f + 20 * -k);

    // Totals were taken: a second update changes nothing.
    apply(nullptr);
    EXPECT_FLOAT_EQ(read_float(yaw_addr), 1.0f + 15 * k);

    // Pitch is limited, the upper limit first.
    aim.accumulate(0, -100000);
    apply(nullptr);
    // Exact comparison is right here: a limited pitch is the limit itself, not a computed sum.
    EXPECT_EQ(read_float(pitch_addr), hi);
    aim.accumulate(0, 100000);
    apply(nullptr);
    EXPECT_EQ(read_float(pitch_addr), lo);
}

TEST_F(MouseAimTest, MotionDuringAPauseIsDropped) {
    apply(nullptr);
    clock.advance(100ms);
    aim.accumulate(30, 0); // still within 150 ms of the last camera update
    clock.advance(100ms);
    aim.accumulate(5, 0); // 200 ms without a camera update: the earlier motion is stale
    apply(nullptr);
    // Only the 5 counts that arrived last remain; had the 30 survived, the yaw would have turned
    // by 35 * k.
    EXPECT_FLOAT_EQ(read_float(yaw_addr), 1.0f + 5 * k);
}

TEST_F(MouseAimTest, LookSlotKeepsItsOffsetAndIsSignExtended) {
    // The slot models a 64-bit register with a float's bits in its low half. -0.5f is 0xBF000000,
    // so its sign bit makes the upper half all ones.
    uint64_t look = 0xFFFFFFFF00000000ull | std::bit_cast<uint32_t>(-0.5f);
    aim.accumulate(0, -100);
    apply(&look);
    const float o = 100 * k;
    EXPECT_FLOAT_EQ(read_float(pitch_addr), 0.25f + o);
    EXPECT_FLOAT_EQ(std::bit_cast<float>(static_cast<uint32_t>(look)), -0.5f + o);
    EXPECT_EQ(look >> 32, 0xFFFFFFFFu); // a negative float's bits, sign-extended

    // Within 500 ms the saved offset stands: no further motion moves nothing.
    clock.advance(100ms);
    const float pitch = read_float(pitch_addr);
    apply(&look);
    EXPECT_FLOAT_EQ(read_float(pitch_addr), pitch);

    // The offset is limited so that the look slot stays within the bounds.
    look = std::bit_cast<uint32_t>(1.5f);
    clock.advance(100ms);
    aim.accumulate(0, -1000);
    apply(&look);
    EXPECT_FLOAT_EQ(std::bit_cast<float>(static_cast<uint32_t>(look)), hi);
    EXPECT_EQ(look >> 32, 0u);
}

TEST_F(MouseAimTest, StaleLookOffsetIsForgotten) {
    uint64_t look = std::bit_cast<uint32_t>(0.0f);
    aim.accumulate(0, -100);
    apply(&look);
    const float pitch = read_float(pitch_addr);
    // After more than 500 ms the previous offset counts as 0, so applying the same (zero) motion
    // moves the pitch back by nothing and the slot by the whole current offset.
    clock.advance(600ms);
    apply(&look);
    EXPECT_FLOAT_EQ(read_float(pitch_addr), pitch);
    // look was not reset between the calls, so it still carries the 100 * k from the first one;
    // the second adds nothing.
    EXPECT_FLOAT_EQ(std::bit_cast<float>(static_cast<uint32_t>(look)), 100 * k);
}

TEST_F(MouseAimTest, AddressesOutsideGameMemoryAreIgnored) {
    aim.accumulate(10, 10);
    uint64_t look = 0;
    aim.apply(rdram, 0x7FFFFFF0u, 1.0f, 0xFFFFFFF0u, 1.0f, &look, lo, hi);
    // Motion was waiting, but with neither address in game memory the look slot stays untouched
    // too.
    EXPECT_EQ(look, 0u);
}

// --- Small patches ---

TEST_F(GamePatchesTest, StubsAndVersionAnswer) {
    struct Case {
        GameFunction* func;
        gpr v0;
    };
    for (const Case& c : {Case{stub_return_1, 1}, Case{stub_return_0, 0}, Case{k1_patches_version, 1}}) {
        // A value no case expects, so a function that leaves r2 alone fails.
        ctx.r2 = 0xDEADBEEF;
        c.func(rdram, &ctx);
        EXPECT_EQ(ctx.r2, c.v0);
    }
}

TEST_F(GamePatchesTest, StoreCountRateWritesTheConsoleRate) {
    store_count_rate(rdram, 0x800EE420u);
    EXPECT_EQ(rd::read_u32(rdram, 0x800EE420u), 0u);
    // The rate is a 64-bit big-endian value: the high word at the lower address is 0, the low word
    // is 46,875,000 counts per second.
    EXPECT_EQ(rd::read_u32(rdram, 0x800EE424u), 0x02CB4178u);
    store_count_rate(rdram, 0xFFFFFFFCu); // outside: ignored
}

TEST_F(GamePatchesTest, BootCopyRomCopiesWholeWords) {
    std::vector<uint8_t> rom(0x2000, 0);
    for (size_t i = 0; i < 16; ++i) {
        rom[0x1000 + i] = static_cast<uint8_t>(0xA0 + i);
    }
    tavric::set_rom(std::move(rom));
    // Guard word just behind the copy: with 7 rounded down to 4, bytes 0xA0 to 0xA3 form the first
    // word and this one must survive.
    rd::write_u32(rdram, 0x80500004u, 0x11111111);
    ctx.r4 = 0x1000;
    ctx.r5 = 0xFFFFFFFF80500000ull;
    ctx.r6 = 7; // rounded down to 4
    boot_copy_rom(rdram, &ctx);
    EXPECT_EQ(rd::read_u32(rdram, 0x80500000u), 0xA0A1A2A3u);
    EXPECT_EQ(rd::read_u32(rdram, 0x80500004u), 0x11111111u);
    // The ROM is global, so it is emptied again for the tests that follow.
    tavric::set_rom({});
}

TEST_F(GamePatchesTest, ThreadQueueOperationsSignExtend) {
    constexpr uint32_t queue = 0x80600000u;
    constexpr uint32_t thread = 0x80600100u;
    // A zero head means an empty queue. Insertion stores the thread's address here, and popping
    // the only thread empties it again, so the second pop returns 0.
    rd::write_u32(rdram, queue, 0);
    rd::write_u32(rdram, thread + moravex::os_thread::next, 0);
    rd::write_u32(rdram, thread + moravex::os_thread::priority, 10);
    ctx.r4 = 0xFFFFFFFF00000000ull | queue;
    ctx.r5 = 0xFFFFFFFF00000000ull | thread;
    queue_thread_insert(rdram, &ctx);
    EXPECT_EQ(rd::read_u32(rdram, queue), thread);

    queue_thread_pop(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF00000000ull | thread);
    queue_thread_pop(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);

    ctx.r4 = 0x10000000; // not game memory
    ctx.r2 = 5;
    queue_thread_pop(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    // Nothing to compare: the call only has to return without touching memory through the bad
    // queue address.
    queue_thread_insert(rdram, &ctx);
}

TEST_F(GamePatchesTest, PatchCodeIsRegistered) {
    const tavric::overlays::ScopedOverlayContext overlays;
    // Runs inside the scoped context above, and the lookups that follow read back what it
    // registered.
    register_game_patches();
    EXPECT_EQ(tavric::overlays::find_base_export("k1_patches_version"), &k1_patches_version);
    EXPECT_EQ(tavric::overlays::get_patch_data().size(), 8u);
    EXPECT_EQ(tavric::overlays::get_patch_section_ram_address(0), 0x80801000u);
    EXPECT_EQ(tavric::overlays::num_base_events(), 0u);
}

} // namespace
