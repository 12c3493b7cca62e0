// The frame patches' own command sequences walked by the renderer's interpreter: a frame whose
// list the patches finished (camera-cut marker, scissor push with the right-edge scissor and
// automatic alignment, the closing pop) run through a microcode of each display-list layout, the
// F3DEX2 layout this game's microcodes have and the F3D layout, with the patches told the layout
// the renderer identified: their control commands sit in that layout's G_SPNOOP slot and their
// end-of-list scan stops at its G_ENDDL.
#include <gtest/gtest.h>

#include <bit>
#include <memory>

#include "display_list_writer.h"
#include "game_memory.h"
#include "tavric/rdram.h"
#include "tavriciled/frame_patches.h"
#include "vexil/display_list_interpreter.h"
#include "vexil/state.h"
#include "vexil/workload.h"

namespace {

namespace rd = tavric::rdram;
using moravex::renderer::AspectRatio;
using moravex::renderer::RefreshRate;
using tavriciled::FramePatches;
using tavriciled::FrameSettings;

constexpr uint32_t FrameRecord = 0x10000;
constexpr uint32_t List = 0x50000;
constexpr uint32_t Camera = 0x30000;
constexpr uint32_t ColorImage = 0x100000;
constexpr uint32_t Text = 0x40000;
constexpr uint32_t Data = 0x42000;

class FramePatchesWalkTest : public ::testing::Test {
protected:
    FramePatchesWalkTest() { rebuild(); }

    // A fresh display-list state, interpreter and patches over the same game memory.
    void rebuild() {
        patches.reset();
        state.reset();
        interpreter = std::make_unique<Vexil::DisplayListInterpreter>();
        state = std::make_unique<Vexil::State>(rdram.get(), &miWord, std::function<void()>());
        state->setCurrentWorkload(&workload);
        workload.begin(1);
        Vexil::StateContext context;
        context.interpreter = interpreter.get();
        state->setupRenderResources(context);
        interpreter->setState(state.get());
        patches = std::make_unique<FramePatches>([this] { return settings; });
    }

    uint32_t console(uint32_t offset) const { return rd::address_of_physical(offset); }
    void setPointer(uint32_t offset) {
        rd::write_u32(rdram, console(FrameRecord + FramePatches::dl_pointer_offset), console(offset));
    }
    uint32_t pointer() const {
        return rd::offset(rd::read_u32(rdram, console(FrameRecord + FramePatches::dl_pointer_offset)));
    }
    // A camera at `x` on the x axis looking down z: its matrix as float rows.
    void writeCamera(float x) {
        const float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0.5f, 1}, {-x, 0, 0, 0}};
        for (uint32_t r = 0; r < 4; r++) {
            for (uint32_t c = 0; c < 4; c++) {
                rd::write_u32(rdram, console(Camera + 16 * r + 4 * c), std::bit_cast<uint32_t>(m[r][c]));
            }
        }
    }

    Vexil::test::TestRDRAM rdram;
    uint32_t miWord = 0;
    Vexil::Workload workload;
    std::unique_ptr<Vexil::DisplayListInterpreter> interpreter;
    std::unique_ptr<Vexil::State> state;
    FrameSettings settings{AspectRatio::Expand, RefreshRate::Display};
    std::unique_ptr<FramePatches> patches;
};

struct LayoutCase {
    const char* name;
    Vexil::GBIFamily family;
    Vexil::test::Layout layout;
    Vexil::ExtendedGBI::DisplayListOpcodes opcodes;
};

TEST_F(FramePatchesWalkTest, TheFinishedFrameSetsTheProjectionGroupAndTheRightEdgeScissor) {
    const LayoutCase cases[] = {
        {"F3DEX2", Vexil::GBIFamily::F3DEX2, Vexil::test::Layout::F3DEX2, Vexil::ExtendedGBI::f3dex2Opcodes},
        {"F3D", Vexil::GBIFamily::F3DEX, Vexil::test::Layout::F3D, Vexil::ExtendedGBI::f3dOpcodes},
    };
    uint32_t seed = 7;
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        settings.opcodes = c.opcodes;
        // A first frame sees the camera at 0, the second one far away: a camera cut.
        setPointer(List);
        patches->on_frame_start(rdram, console(FrameRecord));
        writeCamera(0);
        patches->patch_camera_matrices(rdram, console(Camera));
        patches->finish_frame_commands(rdram);

        setPointer(List);
        patches->on_frame_start(rdram, console(FrameRecord));
        writeCamera(1000);
        patches->patch_camera_matrices(rdram, console(Camera));
        ASSERT_TRUE(patches->camera_cut());
        // The game's commands: a 320-pixel colour image, a full-screen scissor and a side bar.
        Vexil::test::DisplayListWriter game(rdram, pointer(), c.layout);
        game.colorImage(0, 2, 320, ColorImage).scissor(0, 0, 0, 1276, 956);
        const uint32_t sideBar = game.address();
        game.fillRectangle(0, 0, 16, 956);
        setPointer(game.address());
        patches->expand_frame_scissors(rdram);
        ASSERT_TRUE(patches->tail_appended());
        // Between the two bursts the scissor the patches set is current.
        Vexil::test::DisplayListWriter middle(rdram, pointer(), c.layout);
        middle.end(); // a marker the walk stops at first
        setPointer(middle.address());
        patches->append_frame_end_commands(rdram);
        Vexil::test::DisplayListWriter tail(rdram, pointer(), c.layout);
        tail.end();
        // The pointer is not trusted (not a multiple of 8), so the frame's end is where the scan
        // finds the layout's first end-of-list command: the side bar before it goes, a bar after
        // it stays.
        const uint32_t bar = tail.address();
        Vexil::test::DisplayListWriter(rdram, bar, c.layout).fillRectangle(0, 0, 16, 956);
        setPointer(tail.address() + 4);
        patches->finish_frame_commands(rdram);
        EXPECT_EQ(rd::read_u32(rdram, console(sideBar)), 0u) << "the scan found no end of the list";
        EXPECT_NE(rd::read_u32(rdram, console(bar)), 0u) << "the scan ran past the end of the list";

        Vexil::test::plantMicrocode(rdram, &interpreter->registry.database(), "frame microcode", c.family, Text, 0x1390,
                                    Data, 0x420, seed++);
        interpreter->loadMicrocode(Text, Data, true);
        ASSERT_NE(interpreter->currentGBI, nullptr);
        ASSERT_EQ(interpreter->currentGBI->family, c.family);
        Vexil::RSP& rsp = *state->rsp;
        rsp.pushMatrixGroup(9, false, true, 1, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 1, false);

        interpreter->processDisplayList(List, reinterpret_cast<const Vexil::DisplayList*>(rdram.get() + List));
        // The cut marker: the projection group's top is group 0 with every setting 0, no push.
        ASSERT_EQ(rsp.projGroupStackSize, 1u);
        const Vexil::TransformGroup& group = rsp.projGroupStack[0];
        EXPECT_EQ(group.matrixId, 0u);
        EXPECT_EQ(group.decompose, 0);
        EXPECT_EQ(group.positionInterpolation, 0);
        EXPECT_EQ(group.editable, 0);
        // The scissor aligned to the right edge: x 0 with origin 1024 on 320 pixels.
        Vexil::RDP& rdp = *state->rdp;
        EXPECT_EQ(rdp.scissor().lrx, 1280);
        EXPECT_EQ(rdp.scissor().lry, 960) << "the widest scissor's bottom, widened with it";
        EXPECT_EQ(rdp.scissorRightOrigin(), 1024);
        EXPECT_EQ(rdp.depth(Vexil::RDPStack::Scissor), 2u);
        EXPECT_EQ(rdp.rectAutoAlignment, 1);
        EXPECT_EQ(interpreter->extendedOpcode, 0x64);

        // The frame's end: automatic alignment off and the game's scissor back.
        const uint32_t tailStart = middle.address();
        interpreter->processDisplayList(tailStart,
                                        reinterpret_cast<const Vexil::DisplayList*>(rdram.get() + tailStart));
        EXPECT_EQ(rdp.rectAutoAlignment, 0);
        EXPECT_EQ(rdp.depth(Vexil::RDPStack::Scissor), 1u);
        EXPECT_EQ(rdp.scissor().lrx, 1280) << "the frame's scissors were widened in the list";
    }
}

} // namespace
