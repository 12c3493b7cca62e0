#include <cmath>
#include <cstring>
#include <vector>

#include "event_fixture.h"
#include "tavricinput/motion.h"

namespace {

using namespace tavricinput;
using namespace input_test;

constexpr float step = 0.001f; // 1 kHz
constexpr float degrees_per_radian = 57.29578f;
constexpr float g = 9.80665f;

bool same(const Vector3& a, const Vector3& b) { return std::memcmp(a.data(), b.data(), sizeof(a)) == 0; }

bool same(const MotionState& a, const MotionState& b) {
    const StillnessWindow& w = a.window;
    const StillnessWindow& v = b.window;
    return same(a.calibrated_gyro, b.calibrated_gyro) && same(a.gravity, b.gravity) &&
           same(a.smooth_accel, b.smooth_accel) && a.shakiness == b.shakiness && same(a.bias, b.bias) &&
           a.bias_accel_length == b.bias_accel_length && a.bias_samples == b.bias_samples &&
           same(w.gyro_min, v.gyro_min) && same(w.gyro_max, v.gyro_max) && same(w.gyro_mean, v.gyro_mean) &&
           same(w.accel_min, v.accel_min) && same(w.accel_max, v.accel_max) && same(w.accel_mean, v.accel_mean) &&
           same(w.first_accel, v.first_accel) && w.sample_count == v.sample_count && w.seconds == v.seconds &&
           same(a.min_gyro_delta, b.min_gyro_delta) && same(a.min_accel_delta, b.min_accel_delta) &&
           a.recalibrate_threshold == b.recalibrate_threshold && a.time_still == b.time_still &&
           a.confidence == b.confidence && a.steady == b.steady;
}

// A controller lying flat with a gyro bias of 1.5 deg/s on every axis and a little noise.
Vector3 still_gyro(int i) {
    const float noise = i % 2 == 0 ? 0.02f : -0.02f;
    return {1.5f + noise, 1.5f - noise, 1.5f + noise};
}
constexpr Vector3 flat{0.0f, 1.0f, 0.0f};

TEST(MotionTest, SixZerosChangeNothing) {
    MotionState m;
    for (int i = 0; i < 700; ++i) {
        update_motion(m, still_gyro(i), flat, step);
    }
    const MotionState before = m;
    update_motion(m, {}, {}, step);
    EXPECT_TRUE(same(m, before));
    MotionState fresh;
    update_motion(fresh, {}, {}, step);
    EXPECT_TRUE(same(fresh, MotionState{}));
}

// Lying still calibrates once the window spans two seconds; the first calibration takes the
// window's mean unblended; a second of calibration settles on the bias. A spike then empties the
// window and lowers the threshold by 0.1, leaving the bias alone.
TEST(MotionTest, StillnessCalibratesAndASpikeRestartsTheWindow) {
    MotionState m;
    int first_calibration = -1;
    for (int i = 0; i < 3000; ++i) {
        update_motion(m, still_gyro(i), flat, step);
        if (first_calibration < 0 && m.bias_samples == 1) {
            first_calibration = i;
            for (size_t axis = 0; axis < 3; ++axis) {
                EXPECT_EQ(m.bias[axis], m.window.gyro_mean[axis]) << axis;
            }
        }
        if (i == 1900) {
            EXPECT_EQ(m.bias_samples, 0);
            EXPECT_FALSE(m.steady);
        }
    }
    EXPECT_GE(first_calibration, 1998);
    EXPECT_LE(first_calibration, 2001);
    EXPECT_TRUE(m.steady);
    EXPECT_GT(m.confidence, 0.99f);
    for (size_t axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(m.bias[axis], 1.5f, 0.03f) << axis;
        EXPECT_NEAR(m.calibrated_gyro[axis], 0.0f, 0.05f) << axis;
    }

    const float threshold = m.recalibrate_threshold;
    const Vector3 bias = m.bias;
    ASSERT_GT(m.time_still, 0.0f);
    ASSERT_GT(threshold - 0.1f, 1.0f);
    update_motion(m, {51.5f, 1.5f, 1.5f}, flat, step);
    EXPECT_NEAR(m.recalibrate_threshold, threshold - 0.1f, 1e-6f);
    EXPECT_EQ(m.window.sample_count, 0);
    EXPECT_EQ(m.window.seconds, 0.0f);
    EXPECT_EQ(m.time_still, 0.0f);
    EXPECT_FALSE(m.steady);
    EXPECT_TRUE(same(m.bias, bias));
    EXPECT_NEAR(m.calibrated_gyro[0], 50.0f, 0.05f);
}

class MotionEventsTest : public EventTest {
protected:
    static SDL_Event sensor(SDL_JoystickID which, SDL_SensorType type, Vector3 data, Uint32 timestamp) {
        SDL_Event e{};
        e.type = SDL_CONTROLLERSENSORUPDATE;
        e.csensor.which = which;
        e.csensor.sensor = type;
        e.csensor.timestamp = timestamp;
        for (size_t i = 0; i < 3; ++i) {
            e.csensor.data[i] = data[i];
        }
        return e;
    }
    static SDL_Event gyro(SDL_JoystickID which, Vector3 degrees, Uint32 timestamp) {
        return sensor(
            which, SDL_SENSOR_GYRO,
            {degrees[0] / degrees_per_radian, degrees[1] / degrees_per_radian, degrees[2] / degrees_per_radian},
            timestamp);
    }
    // The aim summed since the last poll.
    static std::array<float, 2> aim(SDL_JoystickID which) {
        poll_input();
        return get_controller_motion(which).latched_gyro;
    }
};

// Gravity grows towards the accelerometer's reading; with gravity along -y a turn about y is
// the aim's yaw rate, sign included. Without any accelerometer reading gravity stays zero and
// so does the yaw.
TEST_F(MotionEventsTest, AimFollowsTheTurnAroundGravity) {
    constexpr SDL_JoystickID pad = 11;
    Uint32 time = 1000;
    for (int i = 0; i < 6000; ++i, ++time) {
        handle_sdl_event(sensor(pad, SDL_SENSOR_ACCEL, {0.0f, g, 0.0f}, time));
        handle_sdl_event(gyro(pad, {}, time));
    }
    const MotionState& m = get_controller_motion(pad).motion;
    EXPECT_NEAR(m.gravity[0], 0.0f, 0.01f);
    EXPECT_NEAR(m.gravity[1], -1.0f, 0.05f);
    EXPECT_NEAR(m.gravity[2], 0.0f, 0.01f);

    for (const float rate : {30.0f, -30.0f, 200.0f}) {
        aim(pad);
        handle_sdl_event(gyro(pad, {0.0f, rate, 0.0f}, ++time));
        const std::array<float, 2> a = aim(pad);
        EXPECT_NEAR(a[0], 0.0f, 1e-4f) << rate;
        EXPECT_NEAR(a[1], rate, std::abs(rate) * 1e-5f) << rate;
    }

    constexpr SDL_JoystickID no_accel = 12;
    handle_sdl_event(gyro(no_accel, {10.0f, 30.0f, 0.0f}, 5000));
    const std::array<float, 2> a = aim(no_accel);
    EXPECT_NEAR(a[0], 10.0f, 1e-4f);
    EXPECT_EQ(a[1], 0.0f);
    EXPECT_TRUE(same(get_controller_motion(no_accel).motion.gravity, Vector3{}));
}

// The first reading of a record has no step: the window's time only counts from it. Events put
// into SDL's queue with their own timestamps keep them through the pump; the millisecond counter
// may wrap between two readings.
TEST_F(MotionEventsTest, TheFirstReadingHasNoStep) {
    struct Row {
        Uint32 first;
        Uint32 second;
        float seconds;
    };
    const Row rows[] = {{5000, 5010, 0.010f}, {0xFFFFFFF0u, 0x10u, 0.032f}};
    SDL_JoystickID pad = 20;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.first);
        SDL_Event events[] = {gyro(pad, {1.0f, 2.0f, 3.0f}, row.first), gyro(pad, {1.0f, 2.0f, 3.0f}, row.second)};
        ASSERT_EQ(SDL_PeepEvents(events, 2, SDL_ADDEVENT, 0, 0), 2) << SDL_GetError();
        handle_events();
        const ControllerState& record = get_controller_motion(pad);
        EXPECT_EQ(record.motion.window.sample_count, 2);
        EXPECT_NEAR(record.motion.window.seconds, row.seconds, 1e-6f);
        EXPECT_EQ(record.last_sensor_time, row.second);
        ++pad;
    }
}

} // namespace
