// Display-list patches of the frame builder. The game builds each frame's display list in one
// buffer whose write pointer it keeps in its frame record; these functions read and extend that
// list in place. Commands are two 32-bit words, opcode in the top byte of word 0; the no-op, the
// call-or-branch and the end-of-list opcodes are those of the identified microcode's layout, the
// RDP's commands (scissor, fill rectangle, colour image) are the same in every layout.
#include "tavriciled/frame_patches.h"

#include <bit>
#include <cmath>
#include <initializer_list>
#include <optional>

#include "moravex/renderer_context.h"
#include "moravex/tasks.h"
#include "tavric/rdram.h"
#include "vexil/extended_gbi.h"
#include "vexil/vexil_context.h"

namespace tavriciled {

namespace {

namespace rd = tavric::rdram;
namespace gbi = Vexil::ExtendedGBI;

constexpr uint8_t op_set_scissor = 0xED;
constexpr uint8_t op_fill_rectangle = 0xF6;
constexpr uint8_t op_set_color_image = 0xFF;
constexpr auto expand_aspect = moravex::renderer::AspectRatio::Expand;
constexpr auto original_rate = moravex::renderer::RefreshRate::Original;
// Camera x scale and projection scale for the expanded aspect ratio, bit-exact.
constexpr uint32_t camera_x_scale_bits = 0x3F124925;   // 0.5714286
constexpr uint32_t projection_scale_bits = 0x3FDFFFFF; // 1.7499999

struct Command {
    uint32_t w0;
    uint32_t w1;
    uint8_t opcode() const { return static_cast<uint8_t>(w0 >> 24); }
};

std::optional<Command> read_command(const uint8_t* rdram, uint32_t addr) {
    if (!rd::in_range(addr, 8) || (addr & 7u) != 0) {
        return std::nullopt;
    }
    return Command{rd::read_u32(rdram, addr), rd::read_u32(rdram, addr + 4)};
}

// Writes consecutive words, all or none.
bool write_words(uint8_t* rdram, uint32_t addr, std::initializer_list<uint32_t> words) {
    if (!rd::in_range(addr, words.size() * 4) || (addr & 3u) != 0) {
        return false;
    }
    for (uint32_t w : words) {
        rd::write_u32(rdram, addr, w);
        addr += 4;
    }
    return true;
}

std::optional<float> read_float(const uint8_t* rdram, uint32_t addr) {
    const auto bits = rd::checked_read_u32(rdram, addr);
    return bits ? std::optional<float>(std::bit_cast<float>(*bits)) : std::nullopt;
}

bool write_float(uint8_t* rdram, uint32_t addr, float value) {
    return rd::checked_write_u32(rdram, addr, std::bit_cast<uint32_t>(value));
}

// The low 12 bits hold the image's width minus one. The result is in quarter pixels, the unit of
// scissor and rectangle edges: 319 gives 1280.
uint32_t color_image_width4(uint32_t w0) { return ((w0 & 0xFFFu) + 1) * 4; }

// Calls `visit(address, command)` for each 8-byte command of [start, end) until it returns
// false. False when a command lies outside game memory (the walk stops there).
template <typename Visit>
bool for_each_command(const uint8_t* rdram, uint32_t start, uint32_t end, Visit visit) {
    for (uint32_t c = start; c < end; c += 8) {
        const auto cmd = read_command(rdram, c);
        if (!cmd) {
            return false;
        }
        if (!visit(c, *cmd)) {
            break;
        }
    }
    return true;
}

// The set-scissor command with the greatest right edge over [start, end) (the first of equal
// ones): its right and lower edges. False when the list cannot be read.
bool find_largest_scissor(const uint8_t* rdram, uint32_t start, uint32_t end, uint32_t& right, uint32_t& bottom) {
    right = 0;
    bottom = 0;
    bool found = false;
    // Word 1 holds the right edge in bits 12 to 23 and the lower edge in bits 0 to 11. A readable
    // list without scissors gives true with both edges zero, so callers test for zero as well.
    return for_each_command(rdram, start, end, [&](uint32_t, const Command& cmd) {
        if (cmd.opcode() == op_set_scissor) {
            const uint32_t r = (cmd.w1 >> 12) & 0xFFFu;
            if (!found || r > right) {
                right = r;
                bottom = cmd.w1 & 0xFFFu;
                found = true;
            }
        }
        return true;
    });
}

// Scissors at the top-left corner that end 4 quarter-pixels short of the colour image's right
// edge become the full width and one row taller.
void widen_scissors(uint8_t* rdram, uint32_t start, uint32_t end) {
    uint32_t width4 = 0;
    // This first walk finds the width of the first colour image, because a scissor may come before
    // it in the list.
    const bool readable = for_each_command(rdram, start, end, [&](uint32_t, const Command& cmd) {
        if (cmd.opcode() != op_set_color_image) {
            return true;
        }
        width4 = color_image_width4(cmd.w0);
        return false;
    });
    if (!readable) {
        return;
    }
    // With a 320-pixel image, width4 is 1280, and edges of 1276 and 956 become 1280 and 960. A
    // widened scissor no longer ends 4 short, so a second pass over the same list leaves it alone;
    // expand_frame_scissors and finish_frame_commands can both run on one frame.
    for_each_command(rdram, start, end, [&](uint32_t c, const Command& cmd) {
        if (cmd.opcode() == op_set_color_image) {
            width4 = color_image_width4(cmd.w0);
        } else if (cmd.opcode() == op_set_scissor && (cmd.w0 & 0xFFFFFFu) == 0) {
            const uint32_t right = (cmd.w1 >> 12) & 0xFFFu;
            const uint32_t lower = cmd.w1 & 0xFFFu;
            // The widened right edge must fit its 12 bits, or it would spill into the mode bits.
            if (width4 > 4 && width4 <= 0xFFFu && right == width4 - 4 && lower >= 1 && lower <= 4091) {
                rd::write_u32(rdram, c + 4, (cmd.w1 & 0xFF000000u) | (width4 << 12) | (lower + 4));
            }
        }
        return true;
    });
}

// Thin full-height or full-width fill rectangles at the screen's edges (the original's side
// bars) become two zero words.
void remove_bars(uint8_t* rdram, uint32_t start, uint32_t end, uint32_t max_right, uint32_t max_bottom) {
    for_each_command(rdram, start, end, [&](uint32_t c, const Command& cmd) {
        if (cmd.opcode() != op_fill_rectangle) {
            return true;
        }
        const uint32_t right = (cmd.w0 >> 12) & 0xFFFu;
        const uint32_t lower = cmd.w0 & 0xFFFu;
        const uint32_t left = (cmd.w1 >> 12) & 0xFFFu;
        const uint32_t upper = cmd.w1 & 0xFFFu;
        // Edges are unsigned, so a reversed rectangle would give a huge width or height below.
        if (right < left || lower < upper) {
            return true;
        }
        const uint32_t width = right - left;
        const uint32_t height = lower - upper;
        // All values are quarter pixels: a bar is at most 16 (4 pixels) thin, lies within 16 of an
        // edge and spans at least a quarter of the other direction. With max_bottom at 960, a
        // height of 240 is enough.
        const bool vertical_bar = width <= 16 && 4 * height >= max_bottom && (left <= 16 || right + 16 >= max_right);
        const bool horizontal_bar = height <= 16 && 4 * width >= max_right && (upper <= 16 || lower + 16 >= max_bottom);
        if (vertical_bar || horizontal_bar) {
            write_words(rdram, c, {0, 0});
        }
        return true;
    });
}

double det3(double a, double b, double c, double d, double e, double f, double g, double h, double i) {
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

} // namespace

FramePatches::FramePatches(std::function<FrameSettings()> settings) : settings_(std::move(settings)) {}

bool FramePatches::read_pointer(const uint8_t* rdram, uint32_t& pointer) const {
    if (dl_pointer_address_ == 0) {
        return false;
    }
    const auto value = rd::checked_read_u32(rdram, dl_pointer_address_);
    if (!value) {
        return false;
    }
    pointer = *value;
    return true;
}

bool FramePatches::write_pointer(uint8_t* rdram, uint32_t pointer) const {
    return rd::checked_write_u32(rdram, dl_pointer_address_, pointer);
}

// Opens a frame; the later steps depend on the start, pointer address and opcodes noted here.
// Unless the refresh rate is the original one, it also puts three no-ops at the head of the list,
// since a camera cut is known only later and finish_frame_commands can then replace them in place.
void FramePatches::on_frame_start(uint8_t* rdram, uint32_t frame_record) {
    dl_pointer_address_ = frame_record + dl_pointer_offset;
    const gbi::DisplayListOpcodes opcodes = settings_().opcodes;
    noop_opcode_ = opcodes.noop;
    branch_opcode_ = opcodes.branch;
    end_opcode_ = opcodes.end;

    uint32_t p = 0;
    if (!read_pointer(rdram, p)) {
        p = 0;
    }
    frame_start_ = p;
    tail_appended_ = false;
    placeholder_position_ = 0;
    if (p == 0 || (p & 7u) != 0) {
        return;
    }
    if (settings_().rr_option == original_rate) {
        return; // no interpolation: a camera cut needs no marker
    }
    const uint32_t noop = uint32_t{noop_opcode_} << 24;
    if (write_words(rdram, p, {noop, 0, noop, 0, noop, 0})) {
        write_pointer(rdram, p + 24);
        placeholder_position_ = p;
    }
}

// Works out the camera's eye point and viewing direction from its matrix and compares them with
// those last kept in the slot. A large move or turn sets camera_cut_, which stays set until
// finish_frame_commands.
void FramePatches::update_camera_slot(CameraSlot& slot, const float m[4][4]) {
    // Clip w is x m[0][3] + y m[1][3] + z m[2][3] + m[3][3], so this column is the direction in
    // which w grows fastest: the camera's forward axis.
    const double f[3] = {m[0][3], m[1][3], m[2][3]};
    const double d = f[0] * f[0] + f[1] * f[1] + f[2] * f[2];
    // The eye is the point the matrix maps to clip x = y = w = 0: solve
    // x m[0][j] + y m[1][j] + z m[2][j] = -m[3][j] for j = 0, 1, 3.
    const double a[3][3] = {{m[0][0], m[1][0], m[2][0]}, {m[0][1], m[1][1], m[2][1]}, {m[0][3], m[1][3], m[2][3]}};
    const double b[3] = {-double{m[3][0]}, -double{m[3][1]}, -double{m[3][3]}};
    // Cramer's rule: each coordinate is a determinant with b in place of one column, divided by
    // det. A zero det means there is no single eye point, and the division is skipped.
    const double det = det3(a[0][0], a[0][1], a[0][2], a[1][0], a[1][1], a[1][2], a[2][0], a[2][1], a[2][2]);
    double e[3] = {};
    bool finite = det != 0;
    if (finite) {
        e[0] = det3(b[0], a[0][1], a[0][2], b[1], a[1][1], a[1][2], b[2], a[2][1], a[2][2]) / det;
        e[1] = det3(a[0][0], b[0], a[0][2], a[1][0], b[1], a[1][2], a[2][0], b[2], a[2][2]) / det;
        e[2] = det3(a[0][0], a[0][1], b[0], a[1][0], a[1][1], b[1], a[2][0], a[2][1], b[2]) / det;
        finite = std::isfinite(e[0]) && std::isfinite(e[1]) && std::isfinite(e[2]);
    }
    // The slot is emptied so that the next good matrix is stored without a comparison and can't
    // raise a false cut.
    if (d == 0 || !finite) {
        slot.valid = false;
        return;
    }
    const double length = std::sqrt(d);
    const double u[3] = {f[0] / length, f[1] / length, f[2] / length};
    if (slot.valid) {
        const double dx = e[0] - slot.eye[0];
        const double dy = e[1] - slot.eye[1];
        const double dz = e[2] - slot.eye[2];
        const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double cosine = u[0] * slot.forward[0] + u[1] * slot.forward[1] + u[2] * slot.forward[2];
        // Both directions have length 1, so the cosine is 1 for no turn, 0 for a right angle and
        // -1 for a reversal.
        if (distance > cut_distance || cosine < cut_cosine) {
            camera_cut_ = true;
        }
    }
    for (int i = 0; i < 3; ++i) {
        slot.eye[i] = e[i];
        slot.forward[i] = u[i];
    }
    slot.valid = true;
}

void FramePatches::patch_camera_matrices(uint8_t* rdram, uint32_t matrix) {
    // The count goes up even if the matrix can't be read, so the numbering of later calls in the
    // frame still matches their slots.
    const uint32_t n = matrix_calls_++;
    float m[4][4];
    for (uint32_t r = 0; r < 4; ++r) {
        for (uint32_t c = 0; c < 4; ++c) {
            const auto value = read_float(rdram, matrix + 16 * r + 4 * c);
            if (!value) {
                return;
            }
            m[r][c] = *value;
        }
    }
    if (n < camera_slots) {
        update_camera_slot(slots_[n], m);
    }
    // Column 0 produces clip x, so scaling only that column makes the view wider without changing
    // its height.
    if (settings_().ar_option == expand_aspect) {
        const float scale = std::bit_cast<float>(camera_x_scale_bits);
        for (uint32_t r = 0; r < 4; ++r) {
            write_float(rdram, matrix + 16 * r, m[r][0] * scale);
        }
    }
}

// Scales one float in every 12 bytes: a count of 3 changes start, start + 12 and start + 24 and
// leaves the words between them. It stops at the first address that can't be read; floats before
// it stay scaled.
void FramePatches::scale_projection_floats(uint8_t* rdram, uint32_t start, uint32_t count) {
    if (settings_().ar_option != expand_aspect || start == 0 || count == 0) {
        return;
    }
    const float scale = std::bit_cast<float>(projection_scale_bits);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t addr = start + 12 * i;
        const auto value = read_float(rdram, addr);
        if (!value) {
            return;
        }
        write_float(rdram, addr, *value * scale);
    }
}

// Widens the scissors written so far, then appends five commands that push the renderer's scissor
// and set one across the full width, down to the bottom of the widest one found. tail_appended_
// tells append_frame_end_commands that there is something to undo.
void FramePatches::expand_frame_scissors(uint8_t* rdram) {
    tail_appended_ = false;
    uint32_t q = 0;
    if (settings_().ar_option != expand_aspect || frame_start_ == 0 || !read_pointer(rdram, q)) {
        return;
    }
    if ((q & 7u) != 0 || q <= frame_start_ || q - frame_start_ > max_list_bytes) {
        return;
    }
    widen_scissors(rdram, frame_start_, q);
    uint32_t right = 0;
    uint32_t bottom = 0;
    if (!find_largest_scissor(rdram, frame_start_, q, right, bottom) || right == 0 || bottom == 0) {
        return;
    }
    const uint32_t scissor_w1 = gbi::setScissorWord1(0, gbi::originLeft, gbi::originRight);
    // Ten words make the 40 bytes added below. The first command enables the extension opcode, so
    // it must precede those that use it.
    const bool written =
        write_words(rdram, q,
                    {gbi::controlWord0(noop_opcode_), gbi::controlWord1(gbi::Operation::Enable, extension_opcode),
                     gbi::commandWord0(extension_opcode, gbi::Command::PushScissor), 0,
                     gbi::commandWord0(extension_opcode, gbi::Command::SetScissor), scissor_w1,
                     gbi::coordinatePair(0, 0), gbi::coordinatePair(0, static_cast<int32_t>(bottom)),
                     gbi::commandWord0(extension_opcode, gbi::Command::SetRectangleAutoAlignment), 1});
    if (written) {
        write_pointer(rdram, q + 40);
        tail_appended_ = true;
    }
}

// Undoes the tail of expand_frame_scissors in reverse order: alignment off, then the scissor
// popped. It goes by tail_appended_ and not by the aspect setting, so changing the setting in
// mid-frame doesn't by itself leave a scissor pushed.
void FramePatches::append_frame_end_commands(uint8_t* rdram) {
    if (!tail_appended_) {
        return;
    }
    tail_appended_ = false;
    uint32_t q = 0;
    if (frame_start_ == 0 || !read_pointer(rdram, q)) {
        return;
    }
    if ((q & 7u) != 0 || q < frame_start_ || q - frame_start_ > max_list_bytes) {
        return;
    }
    const bool written =
        write_words(rdram, q,
                    {gbi::controlWord0(noop_opcode_), gbi::controlWord1(gbi::Operation::Enable, extension_opcode),
                     gbi::commandWord0(extension_opcode, gbi::Command::SetRectangleAutoAlignment), 0,
                     gbi::commandWord0(extension_opcode, gbi::Command::PopScissor), 0});
    if (written) {
        write_pointer(rdram, q + 24);
    }
}

// Works on the completed list. The cut marker and the resets come before the aspect test because
// they apply at every aspect ratio; without the reset of matrix_calls_ the next frame would not
// start at slot 0.
void FramePatches::finish_frame_commands(uint8_t* rdram) {
    if (placeholder_position_ != 0 && camera_cut_) {
        write_words(rdram, placeholder_position_,
                    {gbi::controlWord0(noop_opcode_), gbi::controlWord1(gbi::Operation::Enable, extension_opcode),
                     gbi::commandWord0(extension_opcode, gbi::Command::MatrixGroup), 0, gbi::matrixGroupProjection, 0});
    }
    camera_cut_ = false;
    matrix_calls_ = 0;
    placeholder_position_ = 0;

    if (settings_().ar_option != expand_aspect || frame_start_ == 0) {
        return;
    }

    // The frame's list: up to the write pointer when that is plausible, else up to the first
    // end-of-list command within the bound.
    uint32_t end = frame_start_ + max_list_bytes;
    bool trusted = false;
    uint32_t q = 0;
    if (read_pointer(rdram, q) && q >= frame_start_ && q - frame_start_ <= max_list_bytes && (q & 7u) == 0) {
        end = q;
        trusted = true;
    }
    const uint32_t old_end = end;
    bool ended = false;
    for (uint32_t c = frame_start_; c < end;) {
        const auto cmd = read_command(rdram, c);
        if (!cmd) {
            return; // the list leaves game memory
        }
        // A list may carry another inside it: a branch (byte 1) jumps ahead to t, where a call
        // (byte 0) leads back to c + 8. The inner list's end command must not pass for the
        // frame's, so the walk goes on behind the call. With c = 0x1000 and t = 0x1040, the call
        // targets 0x1008 and the walk resumes at 0x1048.
        if (cmd->opcode() == branch_opcode_ && ((cmd->w0 >> 16) & 0xFFu) == 1) {
            const uint32_t t = cmd->w1;
            if (t > c && t < end && (t & 7u) == 0) {
                const auto target = read_command(rdram, t);
                if (target && target->opcode() == branch_opcode_ && ((target->w0 >> 16) & 0xFFu) == 0 &&
                    target->w1 == c + 8) {
                    c = t + 8;
                    continue;
                }
            }
        }
        if (cmd->opcode() == end_opcode_) {
            // The end command itself is counted in, and finding one makes up for a write pointer
            // that wasn't plausible.
            end = c + 8;
            trusted = true;
            ended = true;
            break;
        }
        c += 8;
    }
    // With neither a plausible pointer nor an end command, the list's extent is unknown and
    // nothing is patched.
    if (!ended && end == old_end && !trusted) {
        return;
    }

    uint32_t right = 0;
    uint32_t bottom = 0;
    if (!find_largest_scissor(rdram, frame_start_, end, right, bottom) || right == 0 || bottom == 0) {
        return;
    }
    // Both passes go straight through the range, so commands inside embedded lists are patched
    // too.
    remove_bars(rdram, frame_start_, end, right, bottom);
    widen_scissors(rdram, frame_start_, end);
}

FramePatches& frame_patches() {
    // Runs at each use of the settings, so changes take effect at once. Until a microcode has been
    // identified, the F3D opcodes stand in.
    static FramePatches patches([] {
        const moravex::renderer::GraphicsConfig config = moravex::get_graphics_config();
        const auto opcodes = tavricui::renderer::identified_display_list_opcodes();
        return FrameSettings{config.ar_option, config.rr_option, opcodes.value_or(gbi::f3dOpcodes)};
    });
    return patches;
}

} // namespace tavriciled
