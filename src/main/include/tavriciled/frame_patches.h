#pragma once
// The frame builder's display-list work for frame interpolation and wide screens. The game's
// translated frame code calls these in the middle of building each frame's display list:
//
//   on_frame_start            remember where the list starts; with interpolation on, reserve
//                             three no-op commands for a possible camera-cut marker
//   patch_camera_matrices     detect camera cuts from the first four camera matrices; with the
//   scale_projection_floats   expanded aspect ratio, narrow the camera's x scale
//   expand_frame_scissors     widen the full-width scissors, then push the renderer's scissor
//   append_frame_end_commands state and open a screen-wide rectangle around the frame's end
//   finish_frame_commands     turn the placeholders into the cut marker, remove the side bars
//                             and widen the scissors of the whole list
//
// The commands written are the renderer's display-list extension commands (vexil/extended_gbi.h),
// in the layout of the identified microcode, taken at the start of each frame.
// Every address comes from game memory and is checked against it: a list that leaves game
// memory is left alone.
//
// Called on the game thread that builds the frame (one at a time): no lock.

#include <cstdint>
#include <functional>

#include "moravex/renderer_context.h"
#include "vexil/extended_gbi.h"

namespace tavriciled {

// What the patches follow: the aspect ratio (expanded for wide screens), the frame rate (any other
// than the original interpolates frames), and the display-list layout of the graphics microcode
// the renderer identified, in which the patches write their commands and find the end of a list
// (the F3D layout until one is identified).
struct FrameSettings {
    moravex::renderer::AspectRatio ar_option = moravex::renderer::AspectRatio::Original;
    moravex::renderer::RefreshRate rr_option = moravex::renderer::RefreshRate::Original;
    Vexil::ExtendedGBI::DisplayListOpcodes opcodes = Vexil::ExtendedGBI::f3dOpcodes;
};

class FramePatches {
public:
    static constexpr uint32_t dl_pointer_offset = 0x1F810; // in the game's frame record
    static constexpr uint32_t max_list_bytes = 0x40000;
    static constexpr uint8_t extension_opcode = 0x64;
    static constexpr float cut_distance = 160.0f;
    static constexpr float cut_cosine = 0.70710677f;
    static constexpr uint32_t camera_slots = 4;

    // `settings` is asked at each call.
    explicit FramePatches(std::function<FrameSettings()> settings);

    void on_frame_start(uint8_t* rdram, uint32_t frame_record);
    void patch_camera_matrices(uint8_t* rdram, uint32_t matrix);
    void scale_projection_floats(uint8_t* rdram, uint32_t start, uint32_t count);
    void expand_frame_scissors(uint8_t* rdram);
    void append_frame_end_commands(uint8_t* rdram);
    void finish_frame_commands(uint8_t* rdram);

    uint32_t dl_pointer_address() const { return dl_pointer_address_; }
    uint32_t frame_start() const { return frame_start_; }
    uint32_t placeholder_position() const { return placeholder_position_; }
    bool camera_cut() const { return camera_cut_; }
    bool tail_appended() const { return tail_appended_; }

private:
    struct CameraSlot {
        double eye[3] = {};
        double forward[3] = {};
        bool valid = false;
    };

    // The current display-list write pointer, if it can be read.
    bool read_pointer(const uint8_t* rdram, uint32_t& pointer) const;
    bool write_pointer(uint8_t* rdram, uint32_t pointer) const;
    void update_camera_slot(CameraSlot& slot, const float m[4][4]);

    std::function<FrameSettings()> settings_;
    uint32_t dl_pointer_address_ = 0;
    uint8_t noop_opcode_ = 0x00;
    uint8_t branch_opcode_ = 0x06;
    uint8_t end_opcode_ = 0xB8;
    uint32_t frame_start_ = 0;
    uint32_t placeholder_position_ = 0;
    bool camera_cut_ = false;
    bool tail_appended_ = false;
    CameraSlot slots_[camera_slots];
    uint32_t matrix_calls_ = 0;
};

// The program's frame patches, following the renderer's current graphics settings.
FramePatches& frame_patches();

} // namespace tavriciled
