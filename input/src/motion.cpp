// Motion-sensor processing (see motion.h for the outline). Everything is plain float arithmetic
// on the controller's record; only adding the aim rate takes a lock.

#include "tavricinput/motion.h"

#include <algorithm>
#include <cmath>

#include "tavricinput/controller_state.h"

namespace tavricinput {

namespace {

using S = MotionSettings;

constexpr float pi = 3.1415927f;
constexpr float degrees_per_radian = 57.29578f;
constexpr float standard_gravity = 9.80665f;

Vector3 operator+(const Vector3& a, const Vector3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vector3 operator-(const Vector3& a, const Vector3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vector3 operator*(const Vector3& a, float k) { return {a[0] * k, a[1] * k, a[2] * k}; }
float dot(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vector3 cross(const Vector3& a, const Vector3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float length(const Vector3& a) { return std::sqrt(dot(a, a)); }
// A zero vector stays zero.
Vector3 normalized(const Vector3& a) {
    const float l = length(a);
    return l > 0.0f ? a * (1.0f / l) : a;
}

// A unit quaternion: w and the vector part.
struct Quaternion {
    float w = 1.0f;
    Vector3 v{};
};

// Rotates `p` by the inverse of the unit quaternion `q`.
Vector3 rotate_by_inverse(const Quaternion& q, const Vector3& p) {
    // The inverse of a unit quaternion is its conjugate, so negating the vector part is enough.
    // The result is wrong for a quaternion that is not of unit length.
    const Vector3 u = q.v * -1.0f;
    const Vector3 t = cross(u, p) * 2.0f;
    return p + t * q.w + cross(u, t);
}

float raise_threshold(float threshold, float dt) {
    return std::min(threshold + S::still_error_climb_rate * dt, S::still_max_error);
}

void add_to_window(StillnessWindow& w, const Vector3& g, const Vector3& a) {
    // The first sample overwrites every statistic, which is why a window can be restarted by
    // clearing only its count and time.
    if (w.sample_count == 0) {
        w.gyro_min = w.gyro_max = w.gyro_mean = g;
        w.accel_min = w.accel_max = w.accel_mean = a;
        w.first_accel = a;
        w.sample_count = 1;
        return;
    }
    ++w.sample_count;
    const float inverse_count = 1.0f / static_cast<float>(w.sample_count);
    for (size_t i = 0; i < 3; ++i) {
        w.gyro_min[i] = std::min(w.gyro_min[i], g[i]);
        w.gyro_max[i] = std::max(w.gyro_max[i], g[i]);
        // Running mean without a stored sum: with two samples averaging 4, a third of 10 gives 4 +
        // (10 - 4) / 3 = 6.
        w.gyro_mean[i] += (g[i] - w.gyro_mean[i]) * inverse_count;
        w.accel_min[i] = std::min(w.accel_min[i], a[i]);
        w.accel_max[i] = std::max(w.accel_max[i], a[i]);
        w.accel_mean[i] += (a[i] - w.accel_mean[i]) * inverse_count;
    }
}

// Grows the window by one sample and leaves early while it is too short, when it shows movement,
// or while stillness has not lasted long enough. Only a call that passes all three tests changes
// the bias.
void calibrate_when_still(MotionState& m, const Vector3& g, const Vector3& a, float dt) {
    StillnessWindow& w = m.window;
    add_to_window(w, g, a);
    w.seconds += dt;
    const Vector3 gyro_delta = w.gyro_max - w.gyro_min;
    const Vector3 accel_delta = w.accel_max - w.accel_min;

    // The smallest spreads seen so far slowly climb until the calibration is trusted, so that one
    // unusually quiet window does not make stillness unreachable.
    const float climb = S::still_delta_climb_rate * dt;
    // A negative setting means the allowed spread is learned from the data; otherwise the setting
    // itself is the spread.
    if constexpr (S::still_gyro_delta < 0.0f) {
        if (m.confidence < 1.0f) {
            m.min_gyro_delta = m.min_gyro_delta + Vector3{climb, climb, climb};
        }
    } else {
        m.min_gyro_delta = {S::still_gyro_delta, S::still_gyro_delta, S::still_gyro_delta};
    }
    if constexpr (S::still_accel_delta < 0.0f) {
        if (m.confidence < 1.0f) {
            m.min_accel_delta = m.min_accel_delta + Vector3{climb, climb, climb};
        }
    } else {
        m.min_accel_delta = {S::still_accel_delta, S::still_accel_delta, S::still_accel_delta};
    }

    if (w.sample_count < S::still_min_samples || w.seconds < S::still_min_collect_time) {
        m.recalibrate_threshold = raise_threshold(m.recalibrate_threshold, dt);
        return;
    }
    bool still = true;
    for (size_t i = 0; i < 3; ++i) {
        // The minimum is lowered before the comparison, so a new smallest spread passes at any
        // threshold of 1 or more. With a minimum of 0.5, a spread of 0.8 passes only once the
        // threshold reaches 1.6.
        m.min_gyro_delta[i] = std::min(m.min_gyro_delta[i], gyro_delta[i]);
        m.min_accel_delta[i] = std::min(m.min_accel_delta[i], accel_delta[i]);
        still = still && gyro_delta[i] <= m.min_gyro_delta[i] * m.recalibrate_threshold &&
                accel_delta[i] <= m.min_accel_delta[i] * m.recalibrate_threshold;
    }
    if (!still) {
        // Movement that ends a still period makes the test stricter, though not below 1. Movement
        // without one loosens it, so that stillness is eventually found on a noisy sensor.
        if (m.time_still > 0.0f) {
            m.recalibrate_threshold = std::max(1.0f, m.recalibrate_threshold - S::still_error_drop);
            m.time_still = 0.0f;
        } else {
            m.recalibrate_threshold = raise_threshold(m.recalibrate_threshold, dt);
        }
        w.sample_count = 0;
        w.seconds = 0.0f;
        m.steady = false;
        return;
    }
    // Still so far, but too briefly to correct: the window is kept and goes on growing.
    if (w.seconds < S::still_min_correct_time) {
        m.recalibrate_threshold = raise_threshold(m.recalibrate_threshold, dt);
        m.steady = false;
        return;
    }

    m.time_still = std::min(m.time_still + dt, S::still_ease_in_time);
    const float ease = S::still_ease_in_time > 0.0f ? m.time_still / S::still_ease_in_time : 1.0f;
    // The maximum avoids a division by zero before the first calibration, when no bias sample is
    // counted yet.
    const Vector3 old_bias = m.bias * (1.0f / static_cast<float>(std::max(m.bias_samples, 1)));
    const float half_time = S::still_half_time * m.confidence;
    // Share of the old bias that survives this step. At zero confidence it is 0 and the window
    // mean is taken whole; at full confidence and ease, a step as long as the half time keeps 0.5.
    // The confidence is raised only afterwards.
    const float keep = half_time <= 0.0f ? 0.0f : std::exp2(-ease * dt / half_time);
    Vector3 new_bias = w.gyro_mean + (old_bias - w.gyro_mean) * keep;
    m.confidence = std::min(m.confidence + dt * S::still_confidence_rate, 1.0f);

    // A slow turn can pass as stillness; the turn the accelerometer saw over the window is taken
    // out of the mean, on the axes that are not close to the gravity axis.
    const Vector3 p = normalized(w.first_accel);
    const Vector3 n = normalized(a);
    Vector3 turn = cross(n, p);
    const float turn_length = length(turn);
    if (turn_length > 0.0f) {
        // The clamp keeps a rounding error from pushing the cosine past 1, where acos gives NaN. A
        // tilt of 2 degrees over a window of 0.5 seconds becomes a rate of 4 degrees per second.
        const float angle = std::acos(std::clamp(dot(n, p), -1.0f, 1.0f)) * 180.0f / pi;
        turn = turn * (angle / w.seconds / turn_length);
    }
    const Vector3 fused_mean = w.gyro_mean - turn;
    const Vector3 fusion_bias = fused_mean + (old_bias - fused_mean) * keep;
    for (size_t i = 0; i < 3; ++i) {
        // A component above 0.7 puts the axis within about 45 degrees of gravity. The
        // accelerometer hardly sees a turn around such an axis, so the plain window mean stands
        // there.
        if (std::abs(n[i]) <= 0.7f) {
            new_bias[i] = fusion_bias[i];
        }
    }
    m.bias = new_bias;
    // The length of the resting reading becomes the length of the gravity vector in update_motion.
    m.bias_accel_length = length(w.accel_mean);
    m.bias_samples = 1;
    m.steady = true;
}

// First turns the stored vectors by the gyro step, inverted because gravity stays fixed while the
// controller's axes move. Then it pulls gravity towards the accelerometer reading, at a speed that
// depends on shaking and turning. The rate is in degrees per second.
void track_gravity(MotionState& m, const Vector3& rate, const Vector3& a, float gravity_length, float dt) {
    const float rate_length = length(rate);
    const float speed = rate_length * pi / 180.0f;
    const float half_angle = speed * dt * 0.5f;
    const Vector3 axis = rate_length > 0.0f ? rate * (1.0f / rate_length) : rate;
    const Quaternion step{std::cos(half_angle), axis * std::sin(half_angle)};

    const float accel_length = length(a);
    // Without an accelerometer reading there is no direction to correct towards, so the gyro alone
    // carries gravity on.
    if (accel_length <= 0.0f) {
        m.gravity = rotate_by_inverse(step, m.gravity);
        return;
    }
    m.smooth_accel = rotate_by_inverse(step, m.smooth_accel);
    m.gravity = rotate_by_inverse(step, m.gravity);
    const float k = std::exp2(-dt / S::smooth_half_time);
    // Jumps up at once on a jolt and halves per half time afterwards. It must be measured before
    // smooth_accel moves towards the new sample, or the jolt would look smaller.
    m.shakiness = std::max(m.shakiness * k, length(a - m.smooth_accel));
    m.smooth_accel = a + (m.smooth_accel - a) * k;

    // At rest an accelerometer reads the upward push against gravity, hence the minus sign.
    const Vector3 target = a * (-gravity_length / accel_length);
    const Vector3 gap = target - m.gravity;
    const float gap_length = length(gap);
    const Vector3 direction = gap_length > 0.0f ? gap * (1.0f / gap_length) : Vector3{};

    float correction;
    if constexpr (S::grav_shaky_min < S::grav_shaky_max) {
        const float shaky =
            std::clamp((m.shakiness - S::grav_shaky_min) / (S::grav_shaky_max - S::grav_shaky_min), 0.0f, 1.0f);
        correction = S::grav_still_speed + (S::grav_shaky_speed - S::grav_still_speed) * shaky;
    } else {
        correction = m.shakiness < S::grav_shaky_max ? S::grav_still_speed : S::grav_shaky_speed;
    }
    // While the controller turns slowly, gravity follows slowly too, unless it is far off.
    const float limit = std::max(speed * S::grav_gyro_factor, S::grav_min_speed);
    if (correction > limit) {
        float t;
        if constexpr (S::grav_gyro_min < S::grav_gyro_max) {
            t = std::clamp((gap_length - S::grav_gyro_min) / (S::grav_gyro_max - S::grav_gyro_min), 0.0f, 1.0f);
        } else {
            t = gap_length < S::grav_gyro_max ? 0.0f : 1.0f;
        }
        correction = limit + (correction - limit) * t;
    }
    const Vector3 delta = direction * (correction * dt);
    // A step that would reach or pass the target lands on it instead, which prevents oscillation
    // and also covers a gap of zero.
    if (dot(delta, delta) < gap_length * gap_length) {
        m.gravity = m.gravity + delta;
    } else {
        m.gravity = target;
    }
}

} // namespace

// Two zero readings count as no data and leave the state untouched. Calibration runs before the
// bias is read, so a correction already applies to the sample that caused it, and gravity is then
// tracked with the corrected rate.
void update_motion(MotionState& state, const Vector3& gyro, const Vector3& accel, float dt) {
    if (gyro == Vector3{} && accel == Vector3{}) {
        return;
    }
    calibrate_when_still(state, gyro, accel, dt);
    Vector3 bias{};
    float gravity_length = 1.0f;
    if (state.bias_samples >= 1) {
        const float inverse = 1.0f / static_cast<float>(state.bias_samples);
        bias = state.bias * inverse;
        gravity_length = state.bias_accel_length * inverse;
    }
    state.calibrated_gyro = gyro - bias;
    track_gravity(state, state.calibrated_gyro, accel, gravity_length, dt);
}

std::array<float, 2> gyro_aim_rate(const MotionState& state) {
    const Vector3& r = state.calibrated_gyro;
    const Vector3& g = state.gravity;
    // The yaw is the turn around gravity, relaxed so that a controller held at an angle still
    // turns the view as much as the player's wrist turns.
    const float around_gravity = g[1] * r[1] + g[2] * r[2];
    // The relaxed rate is capped by the real turn rate across the y and z axes, so relaxing cannot
    // exceed the actual motion. With gravity at (0, -1, 0), a rate of 10 around y and a factor of
    // at least 1, the result is +10.
    const float yaw = std::min(std::abs(around_gravity) * S::yaw_relax_factor, std::sqrt(r[1] * r[1] + r[2] * r[2]));
    return {r[0], around_gravity > 0.0f ? -yaw : yaw};
}

// Gyro readings drive the processing, each paired with the latest stored acceleration. Across the
// counter's wrap, a step from 4294967290 to 4 still gives 10 ms, thus 0.01 seconds.
void process_gyro_reading(int32_t instance_id, const float (&radians_per_second)[3], uint32_t timestamp_ms) {
    ControllerState& record = get_controller_motion(instance_id);
    const Vector3 gyro{radians_per_second[0] * degrees_per_radian, radians_per_second[1] * degrees_per_radian,
                       radians_per_second[2] * degrees_per_radian};
    // SDL's millisecond counter wraps after 49 days; the difference stays right across it. The
    // first reading has no previous one to measure from.
    const float dt =
        record.has_sensor_time ? static_cast<float>(timestamp_ms - record.last_sensor_time) * 0.001f : 0.0f;
    update_motion(record.motion, gyro, record.accel, dt);
    record.last_sensor_time = timestamp_ms;
    record.has_sensor_time = true;
    const std::array<float, 2> aim = gyro_aim_rate(record.motion);
    add_gyro_aim(instance_id, aim[0], aim[1]);
}

// Only stores the reading, in units of standard gravity (9.80665 becomes 1); it takes effect with
// the next gyro reading.
void process_accel_reading(int32_t instance_id, const float (&metres_per_second_squared)[3]) {
    ControllerState& record = get_controller_motion(instance_id);
    for (size_t i = 0; i < 3; ++i) {
        record.accel[i] = metres_per_second_squared[i] / standard_gravity;
    }
}

} // namespace tavricinput
