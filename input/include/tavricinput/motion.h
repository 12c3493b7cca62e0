#pragma once
// Motion-sensor processing of one controller: the gyroscope's bias is calibrated while the
// controller lies still, gravity is tracked from the accelerometer, and the calibrated rotation
// becomes a two-axis aim rate with the yaw measured around gravity.
//
// Stillness is judged over a window of samples: once it holds at least 10 samples and half a
// second, the spread of each sensor's readings is compared with the smallest spread seen so far
// (which slowly climbs while the calibration is not yet trusted) times a threshold. A window
// that stays still for two seconds calibrates the bias towards its mean rotation; movement
// empties the window.
//
// Units: degrees per second, units of standard gravity, seconds. Main thread only (the event
// pump); a step allocates nothing.

#include <array>
#include <cstdint>

namespace tavricinput {

using Vector3 = std::array<float, 3>;

// The settings every controller shares.
struct MotionSettings {
    static constexpr int still_min_samples = 10;
    static constexpr float still_min_collect_time = 0.5f;
    static constexpr float still_min_correct_time = 2.0f;
    static constexpr float still_max_error = 2.0f;
    static constexpr float still_delta_climb_rate = 0.2f;
    static constexpr float still_error_climb_rate = 0.1f;
    static constexpr float still_error_drop = 0.1f;
    static constexpr float still_ease_in_time = 3.0f;
    static constexpr float still_half_time = 0.1f;
    static constexpr float still_confidence_rate = 1.0f;
    static constexpr float still_gyro_delta = -1.0f;  // negative: learned
    static constexpr float still_accel_delta = -1.0f; // negative: learned
    static constexpr float grav_shaky_max = 0.4f;
    static constexpr float grav_shaky_min = 0.01f;
    static constexpr float grav_still_speed = 1.0f;
    static constexpr float grav_shaky_speed = 0.1f;
    static constexpr float grav_gyro_factor = 0.1f;
    static constexpr float grav_gyro_min = 0.05f;
    static constexpr float grav_gyro_max = 0.25f;
    static constexpr float grav_min_speed = 0.01f;
    static constexpr float smooth_half_time = 0.25f;
    static constexpr float yaw_relax_factor = 1.41f;
};

// The samples of one stillness judgement.
struct StillnessWindow {
    Vector3 gyro_min{};
    Vector3 gyro_max{};
    Vector3 gyro_mean{};
    Vector3 accel_min{};
    Vector3 accel_max{};
    Vector3 accel_mean{};
    Vector3 first_accel{};
    int sample_count = 0;
    float seconds = 0.0f;
};

// One controller's motion processing; lives in its controller record.
struct MotionState {
    Vector3 calibrated_gyro{}; // the last reading minus the bias
    Vector3 gravity{};         // in the controller's frame
    Vector3 smooth_accel{};
    float shakiness = 0.0f;
    Vector3 bias{};
    float bias_accel_length = 0.0f;
    int bias_samples = 0; // 0 before the first calibration, then 1
    StillnessWindow window;
    Vector3 min_gyro_delta{1.0f, 1.0f, 1.0f};
    Vector3 min_accel_delta{0.25f, 0.25f, 0.25f};
    float recalibrate_threshold = 1.0f;
    float time_still = 0.0f;
    float confidence = 0.0f; // 0 to 1
    bool steady = false;     // the last complete judgement found the controller still
};

// One processing step: rotation in degrees per second, acceleration in g, the step in seconds.
// A sample of six zeros changes nothing.
void update_motion(MotionState& state, const Vector3& gyro, const Vector3& accel, float dt);

// The aim rate of the last step: x the calibrated pitch rate, y the yaw around gravity.
std::array<float, 2> gyro_aim_rate(const MotionState& state);

// The dispatcher's gyroscope step for one controller: readings in radians per second and SDL's
// millisecond timestamp. Runs update_motion with the record's last accelerometer reading and the
// time since the record's previous gyroscope event (0 for its first), then adds the aim rate to
// the controller's pending gyro aim.
void process_gyro_reading(int32_t instance_id, const float (&radians_per_second)[3], uint32_t timestamp_ms);

// The dispatcher's accelerometer step: readings in metres per second squared.
void process_accel_reading(int32_t instance_id, const float (&metres_per_second_squared)[3]);

} // namespace tavricinput
