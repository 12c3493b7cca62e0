#pragma once
// Host functions that the game's translated code calls in the middle of its own code: the boot
// loader's ROM copy, the audio status query and its throttle, mouse aim for the camera, two
// thread-queue operations, the count rate, stubs for pak routines, and the registration of the
// game's patch code. The frame builder's display-list patches are in frame_patches.h.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/clock.h"
#include "tavric/contract.h"

namespace tavriciled {

// The game waits for "not busy" before it submits an audio buffer. Busy while two video frames
// of audio are queued, or while more than one announced buffer has not reached the output.
// Any thread: the game's audio thread asks, the audio hooks store the rate and take the count.
class AudioThrottle {
public:
    // True when the game must wait; otherwise counts one buffer the game will submit.
    bool busy(uint32_t queued_bytes);
    void set_sample_rate(uint32_t rate) { rate_.store(rate, std::memory_order_relaxed); }
    int32_t take_submit_count() { return submit_count_.exchange(0, std::memory_order_acq_rel); }

private:
    // The runtime's first rate until the game sets its own; with 0 every answer would be busy.
    std::atomic<uint32_t> rate_{48000};
    std::atomic<int32_t> submit_count_{0};
};

// Mouse motion gathered between camera updates turns the camera. Motion older than 150 ms
// without a camera update is dropped (a paused game must not turn the camera on resume), and the
// look offset is forgotten after 500 ms.
// accumulate runs on the controller-reading game thread, apply on the camera's; both take the
// aim mutex.
class MouseAim {
public:
    static constexpr float radians_per_count = 0.0020943952f;

    explicit MouseAim(platform::Clock& clock = platform::steady_clock()) : clock_(clock) {}

    void accumulate(float dx, float dy);
    // `look` is a 64-bit register image whose low 32 bits hold a float, or null.
    void apply(uint8_t* rdram, uint32_t yaw_address, float yaw_scale, uint32_t pitch_address, float pitch_scale,
               uint64_t* look, float low, float high);

private:
    platform::Clock& clock_;
    std::mutex mutex_; // the aim mutex: guards the totals and last_apply_
    float total_x_ = 0;
    float total_y_ = 0;
    std::optional<platform::Clock::time_point> last_apply_;
    float look_offset_ = 0; // only apply() touches it, on the camera's thread
};

AudioThrottle& audio_throttle();
MouseAim& mouse_aim();

} // namespace tavriciled

extern "C" {
// Game functions (rdram, context): arguments in a0 to a3, result in v0.
void boot_copy_rom(uint8_t* rdram, CpuContext* ctx);
void query_audio_busy(uint8_t* rdram, CpuContext* ctx);
void queue_thread_insert(uint8_t* rdram, CpuContext* ctx);
void queue_thread_pop(uint8_t* rdram, CpuContext* ctx);
void stub_return_1(uint8_t* rdram, CpuContext* ctx);
void stub_return_0(uint8_t* rdram, CpuContext* ctx);
void k1_patches_version(uint8_t* rdram, CpuContext* ctx);

// Called with plain values by the translated callers and the audio and input hooks.
void on_frame_start(uint8_t* rdram, uint32_t frame_record);
void patch_camera_matrices(uint8_t* rdram, uint32_t matrix);
void scale_projection_floats(uint8_t* rdram, uint32_t start, uint32_t count);
void expand_frame_scissors(uint8_t* rdram);
void append_frame_end_commands(uint8_t* rdram);
void finish_frame_commands(uint8_t* rdram);
void set_audio_sample_rate(uint32_t rate);
int32_t take_audio_submit_count();
void accumulate_aim_delta(float dx, float dy);
void apply_mouse_aim(uint8_t* rdram, uint32_t yaw_address, float yaw_scale, uint32_t pitch_address, float pitch_scale,
                     uint64_t* look, float low, float high);
void store_count_rate(uint8_t* rdram, uint32_t address);

// Registers the game's patch code, its exports, base events and manual patch symbols.
void register_game_patches();
}
