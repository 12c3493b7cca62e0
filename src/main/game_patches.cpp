/*
 * Holds the native functions behind the game's patches: audio throttling, mouse aim, thread
 * queues, frame patches and the registration of the patch section. Functions taking a CpuContext
 * read arguments with arg and answer with set_result; the others take plain values. Mouse motion
 * enters through accumulate_aim_delta and waits in the shared MouseAim until apply_mouse_aim
 * writes it to the camera angles in console memory. The audio calls likewise share one
 * AudioThrottle, whose submit count grows as query_audio_busy answers that there is room.
 */
#include "tavriciled/game_patches.h"

#include <bit>
#include <chrono>

#include "moravex/audio_input.h"
#include "moravex/os_records.h"
#include "moravex/threads.h"
#include "tavric/host_call.h"
#include "tavric/overlays.h"
#include "tavric/pi.h"
#include "tavric/rdram.h"
#include "tavriciled/frame_patches.h"

namespace tavriciled {

namespace {

namespace rd = tavric::rdram;

// Longest gap since the last apply for which gathered mouse motion is kept.
constexpr auto aim_hold = std::chrono::milliseconds(150);
// Longest gap between two applies for which the look offset is carried on.
constexpr auto look_hold = std::chrono::milliseconds(500);

// The limits apply as the camera code applies them: the upper one wins.
float clamp_to(float x, float low, float high) {
    if (high < x) {
        return high;
    }
    return low > x ? low : x;
}

} // namespace

// Busy means two 60 Hz frames of audio are queued, at four bytes per sample, or more than one
// submission is counted. At a rate of 32000 the limit is 64000 / 60 = 1066 samples, or 4264 bytes.
// A false answer counts as a submission, so asking changes the state.
bool AudioThrottle::busy(uint32_t queued_bytes) {
    const uint32_t two_frames = (2 * rate_.load(std::memory_order_relaxed)) / 60;
    if (queued_bytes / 4 >= two_frames || submit_count_.load(std::memory_order_acquire) > 1) {
        return true;
    }
    submit_count_.fetch_add(1, std::memory_order_acq_rel);
    return false;
}

void MouseAim::accumulate(float dx, float dy) {
    std::lock_guard lock(mutex_);
    // Motion gathered while the game was not applying aim is dropped, so the camera does not jump
    // by all of it when aiming starts.
    if (!last_apply_ || clock_.now() - *last_apply_ > aim_hold) {
        total_x_ = 0;
        total_y_ = 0;
    }
    total_x_ += dx;
    total_y_ += dy;
}

// Adds the gathered motion to yaw, which has no limits, and to pitch, which is kept between low
// and high. A null look means pitch takes the step directly; otherwise the step becomes an offset
// on the game's look angle.
void MouseAim::apply(uint8_t* rdram, uint32_t yaw_address, float yaw_scale, uint32_t pitch_address, float pitch_scale,
                     uint64_t* look, float low, float high) {
    // Mouse counts gathered since the last call.
    float counts_x = 0;
    float counts_y = 0;
    std::optional<platform::Clock::time_point> previous;
    const auto now = clock_.now();
    {
        std::lock_guard lock(mutex_);
        // Taking and clearing the totals under one lock means each count is used once, even if
        // accumulate runs on another thread.
        counts_x = std::exchange(total_x_, 0.0f);
        counts_y = std::exchange(total_y_, 0.0f);
        previous = last_apply_;
        last_apply_ = now;
    }

    if (counts_x != 0) {
        if (const auto yaw = rd::checked_read_u32(rdram, yaw_address)) {
            const float value = std::bit_cast<float>(*yaw) + counts_x * radians_per_count * yaw_scale;
            rd::checked_write_u32(rdram, yaw_address, std::bit_cast<uint32_t>(value));
        }
    }

    const auto pitch_bits = rd::checked_read_u32(rdram, pitch_address);
    if (!pitch_bits) {
        return;
    }
    const float pitch = std::bit_cast<float>(*pitch_bits);
    const float pitch_step = pitch_scale * (counts_y * -radians_per_count);
    const auto write_pitch = [&](float value) {
        rd::checked_write_u32(rdram, pitch_address, std::bit_cast<uint32_t>(value));
    };

    if (look == nullptr) {
        // With no vertical motion the pitch is not written at all, so a value outside the limits
        // is left as the game set it.
        if (pitch_step != 0) {
            write_pitch(clamp_to(pitch + pitch_step, low, high));
        }
        return;
    }

    // With a look register, the aim rides on the game's own look angle as an offset: the offset
    // applied by the last call still holds unless it has gone stale or the camera's pitch was reset.
    const bool stale = !previous || now - *previous > look_hold;
    const float held_offset = (stale || pitch == 0.0f) ? 0.0f : look_offset_;
    const float game_look = std::bit_cast<float>(static_cast<uint32_t>(*look));
    // The limits are shifted by the game's angle so that the sum stays in range. With limits -1
    // and 1, a look of 0.8 and a step of 0.5, the offset becomes 0.2.
    const float offset = clamp_to(pitch_step + held_offset, low - game_look, high - game_look);
    look_offset_ = offset;
    // The pitch already contains the held offset, so only the change is added: going from 0.2 to
    // 0.3 moves it by 0.1. Adding the full offset would make the camera drift on every call.
    if (offset - held_offset != 0) {
        write_pitch(clamp_to(pitch + offset - held_offset, low, high));
    }
    *look = tavric::host_call::sign_extend(std::bit_cast<uint32_t>(clamp_to(game_look + offset, low, high)));
}

AudioThrottle& audio_throttle() {
    static AudioThrottle throttle;
    return throttle;
}

MouseAim& mouse_aim() {
    static MouseAim aim;
    return aim;
}

} // namespace tavriciled

using tavriciled::frame_patches;

namespace {

namespace rd = tavric::rdram;
using tavric::host_call::arg;
using tavric::host_call::set_result;

constexpr uint32_t busy_status = 0x80000000u;
constexpr uint64_t count_rate = 46875000; // the console CPU's count rate

// The game's patch code: one 8-byte section at 0x80801000 holding k1_patches_version.
constexpr uint32_t patch_address = 0x80801000u;
// The li sits in the delay slot of the jr, so it still runs and the code returns 1, as the native
// k1_patches_version does.
alignas(8) const uint8_t patch_code[8] = {0x03, 0xE0, 0x00, 0x08, 0x24, 0x02, 0x00, 0x01}; // jr ra; li v0, 1
FunctionRecord patch_functions[] = {{k1_patches_version, 0, 8}};
SectionRecord patch_sections[] = {{0, patch_address, sizeof(patch_code), patch_functions, 1, nullptr, 0, 0}};
// The export address is the section start because the function lies at offset 0. A null name ends
// the list.
const tavric::overlays::PatchExport patch_exports[] = {{"k1_patches_version", patch_address}, {nullptr, 0}};
const char* const base_events[] = {nullptr};
const tavric::overlays::ManualPatchSymbol manual_symbols[] = {{0, nullptr}};

} // namespace

extern "C" {

// Arguments are the cartridge offset, the console memory destination and the size. The size is
// rounded down to whole words, so 10 bytes copies 8.
void boot_copy_rom(uint8_t* rdram, CpuContext* ctx) {
    tavric::copy_rom_to_rdram(rdram, arg(ctx, 1), tavric::cart_rom_base + arg(ctx, 0), arg(ctx, 2) & ~3u);
}

void query_audio_busy(uint8_t* rdram, CpuContext* ctx) {
    (void)rdram;
    set_result(ctx, tavriciled::audio_throttle().busy(moravex::audio_get_length()) ? busy_status : 0);
}

void queue_thread_insert(uint8_t* rdram, CpuContext* ctx) {
    const uint32_t queue = arg(ctx, 0);
    const uint32_t thread = arg(ctx, 1);
    // The thread must be in range up to the end of its id field; a bad address makes the call do
    // nothing.
    if (!rd::in_range(queue, 4) || !rd::in_range(thread, moravex::os_thread::id + 4)) {
        return;
    }
    moravex::thread_queue_insert(rdram, queue, thread);
}

// An out-of-range queue gives 0 without touching memory.
void queue_thread_pop(uint8_t* rdram, CpuContext* ctx) {
    const uint32_t queue = arg(ctx, 0);
    if (!rd::in_range(queue, 4)) {
        set_result(ctx, 0);
        return;
    }
    set_result(ctx, moravex::thread_queue_pop(rdram, queue));
}

void stub_return_1(uint8_t*, CpuContext* ctx) { set_result(ctx, 1); }

void stub_return_0(uint8_t*, CpuContext* ctx) { set_result(ctx, 0); }

void k1_patches_version(uint8_t*, CpuContext* ctx) { set_result(ctx, 1); }

void on_frame_start(uint8_t* rdram, uint32_t frame_record) { frame_patches().on_frame_start(rdram, frame_record); }

void patch_camera_matrices(uint8_t* rdram, uint32_t matrix) { frame_patches().patch_camera_matrices(rdram, matrix); }

void scale_projection_floats(uint8_t* rdram, uint32_t start, uint32_t count) {
    frame_patches().scale_projection_floats(rdram, start, count);
}

void expand_frame_scissors(uint8_t* rdram) { frame_patches().expand_frame_scissors(rdram); }

void append_frame_end_commands(uint8_t* rdram) { frame_patches().append_frame_end_commands(rdram); }

void finish_frame_commands(uint8_t* rdram) { frame_patches().finish_frame_commands(rdram); }

void set_audio_sample_rate(uint32_t rate) { tavriciled::audio_throttle().set_sample_rate(rate); }

int32_t take_audio_submit_count() { return tavriciled::audio_throttle().take_submit_count(); }

void accumulate_aim_delta(float dx, float dy) { tavriciled::mouse_aim().accumulate(dx, dy); }

void apply_mouse_aim(uint8_t* rdram, uint32_t yaw_address, float yaw_scale, uint32_t pitch_address, float pitch_scale,
                     uint64_t* look, float low, float high) {
    tavriciled::mouse_aim().apply(rdram, yaw_address, yaw_scale, pitch_address, pitch_scale, look, low, high);
}

void store_count_rate(uint8_t* rdram, uint32_t address) { rd::checked_write_u64(rdram, address, count_rate); }

// The tables are passed by pointer and live at namespace scope, so they stay valid for the whole
// run. The event and manual symbol lists hold only their null entry.
void register_game_patches() {
    tavric::overlays::register_patches(patch_code, sizeof(patch_code), patch_sections, 1);
    tavric::overlays::register_patch_exports(patch_exports);
    tavric::overlays::register_base_events(base_events);
    tavric::overlays::register_manual_patch_symbols(manual_symbols);
}

} // extern "C"
