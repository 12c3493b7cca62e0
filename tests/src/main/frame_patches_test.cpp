/*
 * Drives the per-frame display list patches against emulated game memory and compares the
 * resulting command words. A typical test sets the options, starts a frame so that the write
 * pointer is picked up, writes matrices or commands, and then finishes the frame or appends a
 * tail. One patches object lives through a whole test, so cameras from one frame are compared with
 * those of the next. Many expectations depend on offsets: a command is two 32-bit words, so
 * command n of a list starts 8 * n bytes in. Later tests cover bad pointers, other opcode layouts
 * and addresses outside game memory.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "tavriciled/frame_patches.h"

namespace {

namespace rd = tavric::rdram;
using moravex::renderer::AspectRatio;
using moravex::renderer::RefreshRate;
using tavriciled::FramePatches;
using tavriciled::FrameSettings;

constexpr uint32_t frame_record = 0x80100000u;
// The word that holds the game's current write position in the display list. Tests pass the record
// to on_frame_start but move the position through this word, as the game would while adding
// commands.
constexpr uint32_t pointer_word = frame_record + FramePatches::dl_pointer_offset;
constexpr uint32_t list = 0x80200000u;
constexpr uint32_t matrix = 0x80300000u;

// These two words open the cut marker and both tails. The top byte of the first is the no-op
// opcode of the active layout, here 0, and the layout test below rebuilds it as noop | 0x56584C.
constexpr uint32_t enable_w0 = 0x0056584Cu;
constexpr uint32_t enable_w1 = 0x10000064u;

struct Vec3 {
    double x, y, z;
};

class FramePatchesTest : public ::testing::Test {
protected:
    // The memory is allocated once per suite and not per test, so its contents carry over from
    // test to test. A test may rely only on what it writes itself and on the part of the list that
    // SetUp clears.
    static void SetUpTestSuite() { rdram = tavric::allocate_rdram(); }
    static void TearDownTestSuite() { tavric::free_rdram(rdram); }

    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use
        // a null memory pointer.
        ASSERT_NE(rdram, nullptr);
        std::fill_n(rdram + rd::offset(list), 0x1000, uint8_t{0});
    }

    // Stores the words one after another, 4 bytes apart, so a braced list of pairs reads as
    // consecutive 8-byte commands.
    void write(uint32_t addr, std::vector<uint32_t> words) {
        for (uint32_t w : words) {
            rd::write_u32(rdram, addr, w);
            addr += 4;
        }
    }
    std::vector<uint32_t> read(uint32_t addr, size_t count) {
        std::vector<uint32_t> words;
        for (size_t i = 0; i < count; ++i) {
            words.push_back(rd::read_u32(rdram, addr + static_cast<uint32_t>(4 * i)));
        }
        return words;
    }
    uint32_t pointer() { return rd::read_u32(rdram, pointer_word); }
    // Puts the write pointer at the start of the list before the patches look at it. The list
    // itself is not cleared here, so commands from an earlier frame of the same test remain unless
    // placeholders overwrite them.
    void start_frame(uint32_t start = list) {
        rd::write_u32(rdram, pointer_word, start);
        patches.on_frame_start(rdram, frame_record);
    }

    // A look-at camera at `eye` turned `yaw` degrees about the vertical axis: clip x and y are
    // the distances along its right and up axes, w the distance along its forward axis.
    void write_camera(Vec3 eye, double yaw_degrees) {
        const double yaw = yaw_degrees * std::numbers::pi / 180.0;
        // Each axis becomes a matrix column, and the fourth row holds minus the dot product of
        // axis and eye, so a point at the eye maps to zero. With eye (10, 20, 30) and yaw 0, the x
        // column is 1, 0, 0, -10. The third axis is the forward axis at half length, so depth
        // stays parallel to w without being equal to it.
        const Vec3 axes[4] = {{std::cos(yaw), 0, -std::sin(yaw)},
                              {0, 1, 0},
                              {0.5 * std::sin(yaw), 0, 0.5 * std::cos(yaw)},
                              {std::sin(yaw), 0, std::cos(yaw)}};
        for (uint32_t c = 0; c < 4; ++c) {
            const Vec3& a = axes[c];
            const double rows[4] = {a.x, a.y, a.z, -(a.x * eye.x + a.y * eye.y + a.z * eye.z)};
            for (uint32_t r = 0; r < 4; ++r) {
                rd::write_u32(rdram, matrix + 16 * r + 4 * c, std::bit_cast<uint32_t>(static_cast<float>(rows[r])));
            }
        }
    }
    float matrix_at(uint32_t r, uint32_t c) {
        return std::bit_cast<float>(rd::read_u32(rdram, matrix + 16 * r + 4 * c));
    }

    static inline uint8_t* rdram = nullptr;
    FrameSettings settings{AspectRatio::Original, RefreshRate::Display};
    // The options are fetched through this callback, so a test can assign to settings at any point
    // and the patches see the change without being rebuilt.
    FramePatches patches{[this] { return settings; }};
};

TEST_F(FramePatchesTest, PlaceholdersOnlyWithInterpolation) {
    settings.rr_option = RefreshRate::Original;
    start_frame();
    EXPECT_EQ(patches.placeholder_position(), 0u);
    EXPECT_EQ(pointer(), list);

    settings.rr_option = RefreshRate::Manual;
    // SetUp leaves the list zeroed, and the placeholders are zero too. These non-zero words make
    // sure that the zeros read back were really written by the frame start.
    write(list, {0xAAAAAAAA, 0xBBBBBBBB});
    start_frame();
    EXPECT_EQ(patches.placeholder_position(), list);
    // Three no-ops of 8 bytes each are reserved, which is exactly the size of the six-word cut
    // marker that may replace them later.
    EXPECT_EQ(pointer(), list + 24);
    EXPECT_EQ(read(list, 6), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0}));

    // A pointer that is not a multiple of 8 makes the frame unusable.
    start_frame(list + 4);
    EXPECT_EQ(patches.placeholder_position(), 0u);
    EXPECT_EQ(pointer(), list + 4);
}

struct CameraCase {
    const char* name;
    double move;
    double turn;
    bool cut;
};

// GoogleTest finds this by argument lookup and prints the case name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const CameraCase& c, std::ostream* os) { *os << c.name; }

class CameraCutTest : public FramePatchesTest, public ::testing::WithParamInterface<CameraCase> {};

// Runs two frames with one camera each. The first only gives the second something to compare with,
// and the decision is read between patching and finishing because finishing the frame resets it.
TEST_P(CameraCutTest, MarkerFollowsTheCutDecision) {
    const CameraCase& c = GetParam();
    start_frame();
    write_camera({10, 20, 30}, 15);
    patches.patch_camera_matrices(rdram, matrix);
    patches.finish_frame_commands(rdram);

    start_frame();
    // The factors 0.6 and 0.8 form a unit vector, so the eye moves exactly c.move units: 200 gives
    // 120 along x and 160 along z, and sqrt(120² + 160²) = 200.
    write_camera({10 + c.move * 0.6, 20, 30 + c.move * 0.8}, 15 + c.turn);
    patches.patch_camera_matrices(rdram, matrix);
    EXPECT_EQ(patches.camera_cut(), c.cut);
    patches.finish_frame_commands(rdram);

    const std::vector<uint32_t> marker{enable_w0, enable_w1, 0x6400000C, 0, 2, 0};
    const std::vector<uint32_t> noops{0, 0, 0, 0, 0, 0};
    // Without a cut the placeholders must survive as no-ops, since the game's own commands follow
    // directly after them.
    EXPECT_EQ(read(list, 6), c.cut ? marker : noops);
    EXPECT_FALSE(patches.camera_cut());
}

// The cases bracket both limits: a move between 100 and 200 units and a turn between 30 and 60
// degrees becomes a cut. The combined case shows that two changes below their limits do not add up
// to one. The names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Moves, CameraCutTest,
                         ::testing::Values(CameraCase{"still", 0, 0, false}, CameraCase{"move100", 100, 0, false},
                                           CameraCase{"turn30", 0, 30, false},
                                           CameraCase{"move100turn30", 100, 30, false},
                                           CameraCase{"move200", 200, 0, true}, CameraCase{"turn60", 0, 60, true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(FramePatchesTest, NoMarkerWithoutPlaceholders) {
    settings.rr_option = RefreshRate::Original;
    start_frame();
    write_camera({0, 0, 0}, 0);
    patches.patch_camera_matrices(rdram, matrix);
    patches.finish_frame_commands(rdram);
    // With no placeholders reserved, the start of the list belongs to the game's own commands. The
    // jump of 1000 units and 90 degrees below would count as a cut, so these words would change if
    // the marker were written regardless.
    write(list, {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666});
    start_frame();
    write_camera({1000, 0, 0}, 90);
    patches.patch_camera_matrices(rdram, matrix);
    patches.finish_frame_commands(rdram);
    EXPECT_EQ(read(list, 2), (std::vector<uint32_t>{0x11111111, 0x22222222}));
}

TEST_F(FramePatchesTest, DegenerateMatrixClearsItsSlot) {
    start_frame();
    write_camera({0, 0, 0}, 0);
    patches.patch_camera_matrices(rdram, matrix);
    patches.finish_frame_commands(rdram);

    start_frame();
    // An all-zero matrix has no axes from which to derive an eye or a direction. It must neither
    // count as a cut nor leave the older camera in place for the next frame.
    for (uint32_t i = 0; i < 16; ++i) {
        rd::write_u32(rdram, matrix + 4 * i, 0);
    }
    patches.patch_camera_matrices(rdram, matrix);
    EXPECT_FALSE(patches.camera_cut());
    patches.finish_frame_commands(rdram);

    // Compared with nothing: even a far jump is no cut.
    start_frame();
    write_camera({5000, 0, 0}, 120);
    patches.patch_camera_matrices(rdram, matrix);
    EXPECT_FALSE(patches.camera_cut());
}

TEST_F(FramePatchesTest, OnlyTheFirstFourMatricesOfAFrameAreCompared) {
    start_frame();
    // The first frame also patches five matrices, so a fifth camera would be available for
    // comparison if more than four were kept.
    for (int i = 0; i < 5; ++i) {
        write_camera({0, 0, 0}, 0);
        patches.patch_camera_matrices(rdram, matrix);
    }
    patches.finish_frame_commands(rdram);

    start_frame();
    for (int i = 0; i < 4; ++i) {
        write_camera({0, 0, 0}, 0);
        patches.patch_camera_matrices(rdram, matrix);
    }
    // Fifth matrix of the frame: 900 units and 90 degrees are both far past the limits, so only
    // its position in the frame keeps this from being a cut.
    write_camera({900, 0, 0}, 90);
    patches.patch_camera_matrices(rdram, matrix);
    EXPECT_FALSE(patches.camera_cut());
}

TEST_F(FramePatchesTest, ExpandedAspectScalesCameraAndProjection) {
    settings.ar_option = AspectRatio::Expand;
    write_camera({3, 4, 5}, 10);
    const float before[4] = {matrix_at(0, 0), matrix_at(1, 0), matrix_at(2, 0), matrix_at(3, 0)};
    const float column1 = matrix_at(0, 1);
    patches.patch_camera_matrices(rdram, matrix);
    for (uint32_t r = 0; r < 4; ++r) {
        // The bit pattern is about 0.571429, or 4/7, and the one for the projection floats below
        // is just under 1.75, so the two scales are nearly reciprocal. Using the bits allows an
        // exact comparison. Only column 0, the clip x column, may change.
        EXPECT_EQ(matrix_at(r, 0), before[r] * std::bit_cast<float>(0x3F124925u)) << r;
    }
    EXPECT_EQ(matrix_at(0, 1), column1);

    constexpr uint32_t floats = 0x80310000u;
    // Six entries are laid out 12 bytes apart but only five are passed for scaling. The sixth, at
    // offset 60, catches a run that goes one too far, and the second word of each entry shows that
    // only the first is scaled.
    for (uint32_t i = 0; i < 6; ++i) {
        rd::write_u32(rdram, floats + 12 * i, std::bit_cast<uint32_t>(2.0f));
        rd::write_u32(rdram, floats + 12 * i + 4, std::bit_cast<uint32_t>(2.0f));
    }
    patches.scale_projection_floats(rdram, floats, 5);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(std::bit_cast<float>(rd::read_u32(rdram, floats + 12 * i)), 2.0f * std::bit_cast<float>(0x3FDFFFFFu));
        EXPECT_EQ(std::bit_cast<float>(rd::read_u32(rdram, floats + 12 * i + 4)), 2.0f);
    }
    EXPECT_EQ(std::bit_cast<float>(rd::read_u32(rdram, floats + 60)), 2.0f);

    settings.ar_option = AspectRatio::Original;
    patches.scale_projection_floats(rdram, floats, 5);
    // Still scaled exactly once: under the original aspect the second call must leave the value
    // from the first alone.
    EXPECT_EQ(std::bit_cast<float>(rd::read_u32(rdram, floats + 12)), 2.0f * std::bit_cast<float>(0x3FDFFFFFu));
}

// A 320 x 240 frame: colour image, full scissor one column short, bars and a detail fill.
constexpr uint32_t color_image = 0xFF10013Fu;              // width 320
constexpr uint32_t short_scissor_w1 = (1276u << 12) | 956; // right (320 - 1) * 4, lower 956
// Coordinates are in quarter pixels, so the full frame is 320 * 4 = 1280 by 240 * 4 = 960.
// Widening the short scissor adds one pixel, 4 units, to both its right and its lower edge.
constexpr uint32_t wide_scissor_w1 = (1280u << 12) | 960;
constexpr uint32_t left_bar_w0 = 0xF6000000u | (16u << 12) | 960;
constexpr uint32_t left_bar_w1 = 0;
// Fill rectangles carry the lower right corner in the first word and the upper left in the second.
// This one spans x 150 to 165 and y 100 to 125, touching no edge of the frame.
constexpr uint32_t middle_fill_w0 = 0xF6000000u | (660u << 12) | 500;
constexpr uint32_t middle_fill_w1 = (600u << 12) | 400;
// Its upper left corner is at pixel (2, 2), so it is not a full-frame scissor even though it
// shares the right and lower edge of one.
constexpr uint32_t inset_scissor_w0 = 0xED000000u | (8u << 12) | 8;

TEST_F(FramePatchesTest, FrameEndRemovesBarsAndWidensScissors) {
    settings.ar_option = AspectRatio::Expand;
    settings.rr_option = RefreshRate::Original;
    start_frame();
    write(list, {color_image, 0x00100000,             // set colour image
                 0xED000000, short_scissor_w1,        // full scissor, one column short
                 0xF6000000 | (1276u << 12) | 960, 0, // full-screen clear: no bar
                 left_bar_w0, left_bar_w1,            // 4 pixels wide, full height, left edge
                 middle_fill_w0, middle_fill_w1,      // small fill in the middle
                 inset_scissor_w0, short_scissor_w1,  // scissor not at the corner
                 0xB8000000, 0});
    // The fourteen words above take 56 bytes, so the write pointer stands just behind the
    // end-of-list command, as it would after the game has built the list.
    rd::write_u32(rdram, pointer_word, list + 56);
    patches.finish_frame_commands(rdram);

    EXPECT_EQ(read(list + 8, 2), (std::vector<uint32_t>{0xED000000, wide_scissor_w1}));
    EXPECT_EQ(read(list + 16, 2), (std::vector<uint32_t>{0xF6000000 | (1276u << 12) | 960, 0}));
    // A removed bar is overwritten with a no-op in place. Taking the command out would shift the
    // ones behind it and break any address that points into the list.
    EXPECT_EQ(read(list + 24, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(read(list + 32, 2), (std::vector<uint32_t>{middle_fill_w0, middle_fill_w1}));
    EXPECT_EQ(read(list + 40, 2), (std::vector<uint32_t>{inset_scissor_w0, short_scissor_w1}));
}

TEST_F(FramePatchesTest, FrameEndLeavesTheListWithOriginalAspect) {
    settings.ar_option = AspectRatio::Original;
    start_frame();
    // Display rate is the fixture's default, so the first 24 bytes hold the placeholders and the
    // game's commands start behind them.
    write(list + 24, {color_image, 0, 0xED000000, short_scissor_w1, left_bar_w0, left_bar_w1, 0xB8000000, 0});
    rd::write_u32(rdram, pointer_word, list + 56);
    patches.finish_frame_commands(rdram);
    EXPECT_EQ(read(list + 32, 4), (std::vector<uint32_t>{0xED000000, short_scissor_w1, left_bar_w0, left_bar_w1}));
}

TEST_F(FramePatchesTest, UntrustedEndNeedsAnEndOfList) {
    settings.ar_option = AspectRatio::Expand;
    settings.rr_option = RefreshRate::Original;
    start_frame();
    // No end-of-list command follows, and SetUp has zeroed the words behind these, so the end of
    // the frame stays unknown and nothing may be changed.
    write(list, {color_image, 0, 0xED000000, short_scissor_w1, left_bar_w0, left_bar_w1});
    // The pointer lies beyond the bound: the walk must find an end-of-list itself.
    rd::write_u32(rdram, pointer_word, list + FramePatches::max_list_bytes + 8);
    patches.finish_frame_commands(rdram);
    EXPECT_EQ(read(list + 8, 4), (std::vector<uint32_t>{0xED000000, short_scissor_w1, left_bar_w0, left_bar_w1}));

    start_frame();
    rd::write_u32(rdram, list + 24, 0xB8000000);
    // An offset of 3 is not a multiple of 8, so the pointer still cannot serve as the end. This
    // time the walk meets the end command at offset 24, and the scissor and bar left from the
    // first frame are both patched.
    rd::write_u32(rdram, pointer_word, list + 3);
    patches.finish_frame_commands(rdram);
    EXPECT_EQ(read(list + 8, 4), (std::vector<uint32_t>{0xED000000, (1280u << 12) | 960, 0, 0}));
}

TEST_F(FramePatchesTest, ColourImageBeyondTheListIsNotUsed) {
    settings.ar_option = AspectRatio::Expand;
    settings.rr_option = RefreshRate::Original;
    start_frame();
    // The pointer is set to offset 16, so the list covers only the scissor and its end command.
    // The colour image at 16 is outside it, and without a width there is nothing to measure the
    // scissor against.
    write(list, {0xED000000, short_scissor_w1, 0xB8000000, 0, color_image, 0});
    rd::write_u32(rdram, pointer_word, list + 16);
    patches.finish_frame_commands(rdram);
    EXPECT_EQ(read(list, 2), (std::vector<uint32_t>{0xED000000, short_scissor_w1}));
}

TEST_F(FramePatchesTest, DetourIsSkippedWhenLookingForTheEnd) {
    settings.ar_option = AspectRatio::Expand;
    settings.rr_option = RefreshRate::Original;
    start_frame();
    // 0: branch to 24; 8: end (inside the detour, not the frame's end); 16: filler;
    // 24: call back to 8; 32: colour image; 40: scissor; 48: end.
    write(list, {0x06010000, list + 24, 0xB8000000, 0, 0, 0, 0x06000000, list + 8, color_image, 0, 0xED000000,
                 short_scissor_w1, 0xB8000000, 0});
    // The bad pointer forces the search for the end. A search that ignored the branch would stop
    // at offset 8, never reach the colour image at 32, and leave the scissor short.
    rd::write_u32(rdram, pointer_word, list + FramePatches::max_list_bytes + 8);
    patches.finish_frame_commands(rdram);
    EXPECT_EQ(read(list + 40, 2), (std::vector<uint32_t>{0xED000000, (1280u << 12) | 960}));
}

// The patches write and read in the layout of the identified microcode, taken when the frame
// starts: its no-op carries the placeholders, the control command and the cut marker, and its
// call-or-branch and end-of-list commands are what the end-of-list scan follows.
TEST_F(FramePatchesTest, CommandsFollowTheIdentifiedLayout) {
    const struct {
        const char* name;
        Vexil::ExtendedGBI::DisplayListOpcodes opcodes;
    } layouts[] = {{"F3DEX2", Vexil::ExtendedGBI::f3dex2Opcodes}, {"F3D", Vexil::ExtendedGBI::f3dOpcodes}};
    // Kept across both layouts on purpose. The second pass starts at 500, where the first one
    // ended; going back to 0 would be a 500-unit jump against any camera still remembered and
    // could turn the expected no-ops into a marker.
    double camera_x = 0;
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        std::fill_n(rdram + rd::offset(list), 0x1000, uint8_t{0});
        const uint32_t noop = uint32_t{layout.opcodes.noop} << 24;
        const uint32_t branch = uint32_t{layout.opcodes.branch} << 24;
        const uint32_t end = uint32_t{layout.opcodes.end} << 24;
        // Replaces the settings as a whole, which also undoes the aspect and rate that the scan
        // part of the previous pass has set.
        settings = FrameSettings{AspectRatio::Original, RefreshRate::Display, layout.opcodes};
        start_frame();
        write_camera({camera_x, 0, 0}, 0);
        patches.patch_camera_matrices(rdram, matrix);
        patches.finish_frame_commands(rdram);
        EXPECT_EQ(read(list, 6), (std::vector<uint32_t>{noop, 0, noop, 0, noop, 0}));
        start_frame();
        camera_x += 500;
        write_camera({camera_x, 0, 0}, 0);
        patches.patch_camera_matrices(rdram, matrix);
        patches.finish_frame_commands(rdram);
        EXPECT_EQ(read(list, 6), (std::vector<uint32_t>{noop | 0x56584C, enable_w1, 0x6400000C, 0, 2, 0}));

        // The scan: a detour through a branch and a call back, an end inside the detour, then the
        // list's own end; the other layout's end opcode means nothing.
        std::fill_n(rdram + rd::offset(list), 0x1000, uint8_t{0});
        settings.ar_option = AspectRatio::Expand;
        settings.rr_option = RefreshRate::Original;
        start_frame();
        // Placed at offset 40, in front of the scissor at 48. If it were taken for an end, that
        // scissor would lie outside the list and keep its right edge of 1276.
        const uint32_t other_end = layout.opcodes.end == 0xDF ? 0xB8000000u : 0xDF000000u;
        write(list, {branch | 0x010000,
                     list + 24,
                     end,
                     0,
                     0,
                     0,
                     branch,
                     list + 8,
                     color_image,
                     0,
                     other_end,
                     0,
                     0xED000000,
                     short_scissor_w1,
                     end,
                     0,
                     color_image,
                     0,
                     0xED000000,
                     short_scissor_w1});
        rd::write_u32(rdram, pointer_word, list + FramePatches::max_list_bytes + 8);
        patches.finish_frame_commands(rdram);
        EXPECT_EQ(read(list + 48, 2), (std::vector<uint32_t>{0xED000000, wide_scissor_w1}));
        // This scissor sits behind the real end at offset 56 and has its own colour image, so it
        // would be widened too if the walk ran on.
        EXPECT_EQ(read(list + 72, 2), (std::vector<uint32_t>{0xED000000, short_scissor_w1})) << "past the end";
    }
}

TEST_F(FramePatchesTest, WideScissorThatCannotFitTwelveBitsIsKept) {
    settings.ar_option = AspectRatio::Expand;
    settings.rr_option = RefreshRate::Original;
    start_frame();
    // A 1024-pixel colour image: the widened edge 4096 does not fit the scissor's 12 bits.
    const uint32_t scissor_w1 = (4092u << 12) | 100;
    write(list, {0xFF1003FFu, 0, 0xED000000, scissor_w1, 0xB8000000, 0});
    rd::write_u32(rdram, pointer_word, list + 24);
    patches.finish_frame_commands(rdram);
    EXPECT_EQ(read(list + 8, 2), (std::vector<uint32_t>{0xED000000, scissor_w1}));
}

TEST_F(FramePatchesTest, TailsAreFortyAndTwentyFourBytes) {
    settings.ar_option = AspectRatio::Expand;
    settings.rr_option = RefreshRate::Original;
    start_frame();
    write(list, {color_image, 0, 0xED000000, short_scissor_w1});
    rd::write_u32(rdram, pointer_word, list + 16);
    // Widens the scissors written so far and appends ten words at the write pointer, which then
    // moves on by 40 bytes.
    patches.expand_frame_scissors(rdram);
    ASSERT_TRUE(patches.tail_appended());
    EXPECT_EQ(pointer(), list + 16 + 40);
    EXPECT_EQ(read(list + 8, 2), (std::vector<uint32_t>{0xED000000, (1280u << 12) | 960}));
    EXPECT_EQ(read(list + 16, 10), (std::vector<uint32_t>{enable_w0, enable_w1, 0x64000017, 0, 0x64000005, 0x01000000,
                                                          0, 960, 0x64000034, 1}));

    // Stands for the game adding more commands, from offset 56 to 80, between the two tails. The
    // second tail must go to the current pointer and not directly behind the first.
    rd::write_u32(rdram, pointer_word, list + 80);
    patches.append_frame_end_commands(rdram);
    EXPECT_FALSE(patches.tail_appended());
    EXPECT_EQ(pointer(), list + 80 + 24);
    // The command 0x64000034 carries 1 in the first tail and 0 here, so the two tails belong
    // together and the second is only written while the first is outstanding.
    EXPECT_EQ(read(list + 80, 6), (std::vector<uint32_t>{enable_w0, enable_w1, 0x64000034, 0, 0x64000018, 0}));

    // Only once per expand.
    patches.append_frame_end_commands(rdram);
    EXPECT_EQ(pointer(), list + 80 + 24);
}

// One way in which the write pointer can be unusable as the place for a tail.
struct PointerCase {
    const char* name;
    uint32_t offset; // of the write pointer from the frame's start
};

void PrintTo(const PointerCase& c, std::ostream* os) { *os << c.name; }

class BadPointerTest : public FramePatchesTest, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(BadPointerTest, StopsTheAppending) {
    settings.ar_option = AspectRatio::Expand;
    settings.rr_option = RefreshRate::Original;
    start_frame();
    // The same commands as in the tail test, where a pointer at offset 16 does lead to a tail, so
    // here the pointer alone makes the difference.
    write(list, {color_image, 0, 0xED000000, short_scissor_w1});
    const uint32_t q = list + GetParam().offset;
    rd::write_u32(rdram, pointer_word, q);
    patches.expand_frame_scissors(rdram);
    EXPECT_FALSE(patches.tail_appended());
    EXPECT_EQ(pointer(), q);
}

// 20 is not a multiple of 8, 0 means that the frame holds no commands yet, and the last case lies
// one command past the largest accepted list.
INSTANTIATE_TEST_SUITE_P(Pointers, BadPointerTest,
                         ::testing::Values(PointerCase{"misaligned", 20}, PointerCase{"at_start", 0},
                                           PointerCase{"beyond_bound", FramePatches::max_list_bytes + 8}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(FramePatchesTest, AddressesOutsideGameMemoryAreIgnored) {
    settings.ar_option = AspectRatio::Expand;
    settings.rr_option = RefreshRate::Display;
    const uint32_t end = rd::address(static_cast<uint32_t>(rd::committed_size)); // first address past game memory
    const uint32_t last = end - 16;
    // A non-zero pattern, because a stray placeholder or cleared command would write zeros and go
    // unnoticed in zeroed memory.
    write(end - 64, std::vector<uint32_t>(16, 0x01010101u));
    const std::vector<uint32_t> tail = read(end - 64, 16);

    // A frame record whose pointer word lies outside game memory: no frame, nothing written.
    patches.on_frame_start(rdram, 0x7FFF0000u);
    EXPECT_EQ(patches.frame_start(), 0u);
    patches.finish_frame_commands(rdram);
    EXPECT_EQ(read(end - 64, 16), tail);

    // A list that starts 16 bytes before the end: no placeholder fits, the pointer stays, and the
    // walk over the list stops at the end of game memory.
    start_frame(last);
    EXPECT_EQ(patches.placeholder_position(), 0u);
    EXPECT_EQ(pointer(), last);
    patches.expand_frame_scissors(rdram);
    EXPECT_FALSE(patches.tail_appended());
    patches.finish_frame_commands(rdram);
    EXPECT_EQ(pointer(), last);
    EXPECT_EQ(read(end - 64, 16), tail);

    // Matrices and projection floats outside game memory are neither read nor written; a run of
    // floats that crosses the end is scaled up to the end only.
    patches.patch_camera_matrices(rdram, 0xFFFFFFF0u);
    EXPECT_FALSE(patches.camera_cut());
    patches.scale_projection_floats(rdram, 0xFFFFFFF0u, 5);
    rd::write_u32(rdram, list, std::bit_cast<uint32_t>(2.0f));
    // Scales one float inside game memory to learn the expected value, and the assertion after it
    // proves that scaling is active, so the boundary check cannot pass by doing nothing.
    patches.scale_projection_floats(rdram, list, 1);
    const uint32_t scaled = rd::read_u32(rdram, list);
    ASSERT_NE(scaled, std::bit_cast<uint32_t>(2.0f));
    rd::write_u32(rdram, end - 12, std::bit_cast<uint32_t>(2.0f));
    patches.scale_projection_floats(rdram, end - 12, 5);
    std::vector<uint32_t> expected = tail;
    // The float at end - 12 is word (64 - 12) / 4 = 13 of the 16 compared. The next one would be
    // at end itself, so it is the only word of the run that may change.
    expected[13] = scaled;
    EXPECT_EQ(read(end - 64, 16), expected);

    // The patches still serve the next frame in game memory.
    start_frame(list);
    EXPECT_EQ(patches.placeholder_position(), list);
    EXPECT_EQ(pointer(), list + 24);
}

} // namespace
