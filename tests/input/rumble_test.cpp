#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "device_fixture.h"

namespace {

using namespace tavricinput;
using input_test::DeviceTest;
using input_test::Pad;

class RumbleTest : public DeviceTest {
protected:
    // The motor amplitude at a level, from the closed form of the ramp written apart from the
    // input layer: smoothstep of the level times strength / 100 of the full range.
    static double amplitude_at(double level, double strength) {
        const double s = level * level * (3.0 - 2.0 * level);
        return std::floor(strength * 65535.0 / 100.0 * s);
    }
};

struct RampCase {
    double strength;
    Uint16 full;
    int last_nonzero_interval; // after the release
};

void PrintTo(const RampCase& c, std::ostream* out) { *out << "strength " << c.strength; }

class RumbleRampTest : public RumbleTest, public ::testing::WithParamInterface<RampCase> {};

TEST_P(RumbleRampTest, ReachesFullInSixIntervalsAndDecaysToZero) {
    const RampCase c = GetParam();
    options_.rumble_strength = c.strength;
    const Pad pad = attach_pad();
    add(pad);
    poll_input();

    set_rumble(0, true);
    std::vector<Uint16> rising;
    for (int i = 1; i <= 6; ++i) {
        update_rumble();
        rising.push_back(pad.rumble->last_high());
    }
    for (size_t i = 1; i < rising.size(); ++i) {
        EXPECT_LT(rising[i - 1], rising[i]) << "interval " << i + 1;
    }
    EXPECT_LT(rising[4], c.full);
    EXPECT_EQ(rising[5], c.full);
    update_rumble();
    EXPECT_EQ(pad.rumble->last_high(), c.full);

    set_rumble(0, false);
    // 1, 0.91, 0.8272, ... : level(n) = 1.125 * 0.92^n - 0.125.
    for (int n = 1; n <= 30; ++n) {
        update_rumble();
        const double level = std::max(1.125 * std::pow(0.92, n) - 0.125, 0.0);
        const Uint16 got = pad.rumble->last_high();
        EXPECT_NEAR(got, amplitude_at(level, c.strength), 1.0) << "interval " << n;
        if (n <= c.last_nonzero_interval) {
            EXPECT_GT(got, 0) << "interval " << n;
        } else {
            EXPECT_EQ(got, 0) << "interval " << n;
        }
    }
    std::lock_guard lock(pad.rumble->mutex);
    EXPECT_EQ(pad.rumble->low, std::vector<Uint16>(pad.rumble->low.size(), 0)) << "low motor always off";
}

// The level itself reaches 0 at the 27th interval after a release; with a weaker motor the
// amplitude truncates to 0 one interval earlier.
INSTANTIATE_TEST_SUITE_P(Strengths, RumbleRampTest,
                         ::testing::Values(RampCase{25, 16383, 25}, RampCase{100, 65535, 26}),
                         [](const auto& test) { return "Strength" + std::to_string(int(test.param.strength)); });

TEST_F(RumbleTest, PadThatRefusedIsNotAskedAgainUntilReadded) {
    const Pad refusing = attach_pad(-1);
    const Pad willing = attach_pad();
    add(refusing);
    add(willing);
    poll_input();
    set_rumble(0, true);

    update_rumble();
    EXPECT_EQ(refusing.rumble->calls(), 1u);
    for (int i = 0; i < 4; ++i) {
        update_rumble();
    }
    EXPECT_EQ(refusing.rumble->calls(), 1u);
    EXPECT_EQ(willing.rumble->calls(), 5u) << "the other pad keeps its commands";

    remove_controller(refusing.id);
    poll_input();
    add(refusing);
    poll_input();
    update_rumble();
    EXPECT_EQ(refusing.rumble->calls(), 2u);
}

TEST_F(RumbleTest, NoStrengthOptionNoCommand) {
    options_.has_rumble_strength = false;
    const Pad pad = attach_pad();
    add(pad);
    poll_input();
    set_rumble(0, true);
    for (int i = 0; i < 10; ++i) {
        update_rumble();
    }
    EXPECT_EQ(pad.rumble->calls(), 0u);

    // The ramp did not move meanwhile: the first step with the option is the first of the ramp.
    options_.has_rumble_strength = true;
    update_rumble();
    ASSERT_EQ(pad.rumble->calls(), 1u);
    EXPECT_NEAR(pad.rumble->last_high(), amplitude_at(0.17, 25), 1.0);
}

TEST_F(RumbleTest, SinglePlayerSendsPortZeroToEveryListedPad) {
    const Pad first = attach_pad();
    const Pad second = attach_pad();
    add(first);
    poll_input();
    add(second);
    // Only port 0 is stepped with one player; other ports' requests and ports out of range change
    // nothing.
    set_rumble(1, true);
    set_rumble(127, true);
    set_rumble(128, true);
    set_rumble(-1, true);
    update_rumble();
    EXPECT_EQ(first.rumble->calls(), 0u);

    set_rumble(0, true);
    update_rumble();
    EXPECT_GT(first.rumble->last_high(), 0);
    EXPECT_EQ(second.rumble->calls(), 0u) << "added after the last poll";
    poll_input();
    update_rumble();
    EXPECT_EQ(second.rumble->last_high(), first.rumble->last_high());
}

} // namespace
