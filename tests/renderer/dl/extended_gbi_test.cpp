// The display-list extension as lists carry it: the control command's operations in both layouts'
// slots, the extension commands' word layouts and their effects on the RSP, the RDP and the
// State's per-frame values, and what a full sync leaves.
#include <gtest/gtest.h>

#include <functional>

#include "interpreter_fixture.h"
#include "tavric/rdram.h"
#include "vexil/extended_gbi.h"

namespace Vexil::test {
namespace {

namespace Ext = ExtendedGBI;
using Ext::Command;
using Ext::Operation;

// Each test writes a display list into game memory, has the interpreter walk it, and then compares
// what the walk left in the RSP, the RDP and the State. Extension commands are recognised by an
// opcode that the control command's Enable operation stores in the interpreter, so lists using
// them begin with enabledList(). The control operations themselves are tried without enabling
// first. Some tests walk twice and build on the state of the first walk, so the order of their
// lists matters.
constexpr uint8_t Opcode = 0x64;

class ExtendedGBITest : public InterpreterTest {
protected:
    // F3DEX uses the F3D layout, which control() and the lists written with Layout::F3D depend on.
    // A test for another family has to load its own microcode.
    ExtendedGBITest() { loadFamily(GBIFamily::F3DEX); }

    // The control command in the F3D layout's G_SPNOOP slot.
    static uint32_t control() { return Ext::controlWord0(Ext::f3dNoopOpcode); }
    static uint32_t command(Command which) { return Ext::commandWord0(Opcode, which); }
    // A list that enables the extension; the caller adds commands and ends it.
    DisplayListWriter enabledList(uint32_t address = ListAddress) {
        DisplayListWriter writer = list(address, Layout::F3D);
        // Enable carries the opcode in the low byte of word 1, so the extension commands after it
        // must use the same Opcode in their word 0.
        writer.raw(control(), Ext::controlWord1(Operation::Enable, Opcode));
        return writer;
    }
};

TEST_F(ExtendedGBITest, TheControlCommandSwitchesTheExtensionInBothLayoutsSlots) {
    struct Case {
        const char* name;
        GBIFamily family;
        uint8_t noop;
        // The low 24 bits of word 0, where the signature belongs; the loop puts the no-op opcode
        // above them.
        uint32_t word0Low;
        // The top four bits choose the operation (1 enables, 2 disables, 5 lies past Branch), and
        // for Enable the low byte is the opcode to listen for.
        uint32_t word1;
        // The interpreter's opcode after the walk. Zero means off, which is why enabling with
        // opcode 0 enables nothing.
        uint8_t expected;
    } cases[] = {
        {"enable in the F3D layout", GBIFamily::F3DEX, 0x00, Ext::signature, 0x10000064, 0x64},
        {"enable in the two-dimensional F3D layout", GBIFamily::S2DEX, 0x00, Ext::signature, 0x10000064, 0x64},
        {"enable in the F3DEX2 layout", GBIFamily::F3DEX2, 0xE0, Ext::signature, 0x10000064, 0x64},
        {"enable in S2DEX2", GBIFamily::S2DEX2, 0xE0, Ext::signature, 0x10000064, 0x64},
        {"enable with opcode 0 leaves it off", GBIFamily::F3DEX, 0x00, Ext::signature, 0x10000000, 0x00},
        {"without the signature", GBIFamily::F3DEX, 0x00, 0x56584D, 0x10000064, 0x00},
        {"an operation above Branch", GBIFamily::F3DEX, 0x00, Ext::signature, 0x50000064, 0x00},
    };
    // Each microcode at addresses of its own, so that every load identifies it.
    uint32_t seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seed 10 gives text at 0x98000 and data at 0x9A000, and seed 11 starts at 0x9C000, so the
        // planted ranges start 0x4000 apart.
        const uint32_t text = 0x70000 + seed * 0x4000;
        plant(c.family, seed++, text, text + 0x2000);
        interpreter.loadMicrocode(text, text + 0x2000, true);
        // Stops here if the wrong family was identified, since the control command would then be
        // tried in the wrong layout's slot.
        ASSERT_EQ(interpreter.currentGBI->family, c.family);
        // Cleared so that the 0x64 left by an earlier case cannot show up in a case that expects
        // 0.
        interpreter.extendedOpcode = 0;
        // 0xDF ends a list in the F3DEX2 layout and 0xB8 in the F3D layout, so the same list ends
        // under each family in the table.
        list().raw((uint32_t(c.noop) << 24) | c.word0Low, c.word1).raw(0xDF000000, 0).raw(0xB8000000, 0);
        walk();
        EXPECT_EQ(interpreter.extendedOpcode, c.expected);
    }

    const uint32_t text = 0x70000 + seed * 0x4000;
    plant(GBIFamily::F3DEX, seed, text, text + 0x2000);
    interpreter.loadMicrocode(text, text + 0x2000, true);
    // The list enables the extension before disabling it, so the 0 below comes from Disable and
    // not from a switch that was never on.
    enabledList().raw(control(), 0x20000000).raw(0xB8000000, 0);
    walk();
    EXPECT_EQ(interpreter.extendedOpcode, 0) << "Disable";
}

TEST_F(ExtendedGBITest, WriteVersionStoresOneAtTheTranslatedAddressRoundedDownToEight) {
    constexpr uint32_t Segment = 0x3000;
    // Two different patterns in neighbouring words show which one was stored to, and that the
    // store is a single word wide.
    writeU32(rdram, Segment + 0x10, 0xAAAAAAAA);
    writeU32(rdram, Segment + 0x14, 0xBBBBBBBB);
    // Segment 1 plus offset 0x14 translates to 0x3014, which rounds down to 0x3010; the word at
    // 0x3014 must survive. The list has no Enable, so the operation works with the extension off.
    list(ListAddress, Layout::F3D)
        .segment(1, Segment)
        .raw(control(), Ext::controlWord1(Operation::WriteVersion, 0x01000014))
        .end();
    walk();
    EXPECT_EQ(tavric::rdram::read_u32(rdram, tavric::rdram::address_of_physical(Segment + 0x10)), Ext::protocolVersion);
    EXPECT_EQ(tavric::rdram::read_u32(rdram, tavric::rdram::address_of_physical(Segment + 0x14)), 0xBBBBBBBBu);
}

TEST_F(ExtendedGBITest, CallReturnsAfterTheControlCommandAndBranchDoesNot) {
    constexpr uint32_t Sub = ListAddress + 0x1000;
    // Written once for both cases, 0x1000 bytes past the calling list so that the two do not
    // overlap.
    list(Sub, Layout::F3D).fillColor(0x22).end();
    struct Case {
        Operation operation;
        uint32_t expectedFill;
    } cases[] = {{Operation::Call, 0x11}, {Operation::Branch, 0x22}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.operation));
        list(ListAddress, Layout::F3D).raw(control(), Ext::controlWord1(c.operation, Sub)).fillColor(0x11).end();
        walk();
        // After Call the sub-list sets 0x22, returns, and the caller's 0x11 is set last. After
        // Branch the sub-list's end finishes the walk, so 0x11 is never reached and 0x22 stays.
        EXPECT_EQ(rdp().fillColor(), c.expectedFill);
    }
}

TEST_F(ExtendedGBITest, AnIndexAbove52IsSkippedAndItsWordsRunAsCommands) {
    // 52 is the highest index accepted. An unknown command has no known length, so the walk steps
    // over its first two words alone and the fill colour right behind it takes effect.
    enabledList().raw(Ext::commandWord0(Opcode, Command(53)), 0).fillColor(0x33).end();
    walk();
    EXPECT_EQ(rdp().fillColor(), 0x33u);
    // An unknown index must not switch the extension off.
    EXPECT_EQ(interpreter.extendedOpcode, Opcode);
}

TEST_F(ExtendedGBITest, ACopyCycleTextureRectangleCoversItsLastPixelAtAQuarterOfTheStep) {
    // In quarter pixels this is 320 x 240, large enough to hold the rectangle in both cases.
    rdp().setScissor(0, 0, 0, 1280, 960);
    struct Case {
        const char* name;
        uint32_t cycle;
        int32_t lrx;
        int16_t dsdx;
    } cases[] = {{"one cycle", 0, 100, 4096}, {"copy", 2, 103, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cycle type sits at bit 20 of the high mode word: 0 is one cycle, 2 is copy.
        rdp().setOtherMode(c.cycle << 20, 0);
        // Word 1 holds the tile in its low three bits and the two origins at bits 3 and 15; the
        // tile, 2, is added below.
        const uint32_t noOrigins = (Ext::originNone << 3) | (Ext::originNone << 15);
        enabledList()
            .raw(command(Command::TextureRectangle), noOrigins | 2)
            .raw(Ext::coordinatePair(0, 0), Ext::coordinatePair(100, 100))
            .raw(Ext::coordinatePair(0, 0), Ext::coordinatePair(4096, 1024))
            .end();
        walk();
        // Copy mode includes the last pixel, so the right edge 100 grows by three quarter pixels
        // to 103. It also steps four texels at a time, so 4096 becomes 1024. One cycle leaves both
        // as given.
        EXPECT_EQ(state->drawCall.rect.lrx, c.lrx);
        EXPECT_EQ(state->drawCall.rectDsdx, c.dsdx);
        EXPECT_EQ(state->drawCall.textureTile, 2);
        EXPECT_EQ(state->drawCall.textureOn, 1);
    }
}

TEST_F(ExtendedGBITest, SaveStacksHoldSixteenLevelsAndKeepTheirLastOne) {
    DisplayListWriter writer = enabledList();
    // One more push than there are levels: the stacks must stop at 16 without writing past their
    // end.
    for (int i = 0; i < 17; i++) {
        writer.raw(command(Command::PushViewport), 0).raw(command(Command::PushScissor), 0);
    }
    writer.end();
    walk();
    EXPECT_EQ(rsp().viewportStackSize, 16u);
    EXPECT_EQ(rdp().depth(RDPStack::Scissor), 16u);

    // This walk starts from the 16 levels the first one left. Fifteen pops bring each stack down
    // to 1 and the other two must change nothing, because the current viewport and scissor live in
    // that last level.
    DisplayListWriter pops = enabledList();
    for (int i = 0; i < 17; i++) {
        pops.raw(command(Command::PopViewport), 0).raw(command(Command::PopScissor), 0);
    }
    pops.end();
    walk();
    EXPECT_EQ(rsp().viewportStackSize, 1u);
    EXPECT_EQ(rdp().depth(RDPStack::Scissor), 1u);
}

// Commands of one word: the field each reads and where it lands.
TEST_F(ExtendedGBITest, SingleWordCommandsSetTheirFields) {
    struct Case {
        const char* name;
        Command command;
        // Several operands have bits outside the field, which must be dropped: 0x1001E reads as
        // 30, 6 as rectangle flag 2 and 0x1FF as 0xFF. Others are scaled: dither strength 512 /
        // 1024 gives 0.5, and a wrap of -8 quarter units gives -2.0.
        uint32_t word1;
        std::function<bool(const State&)> check;
    } cases[] = {
        {"refresh rate", Command::SetRefreshRate, 0x1001E,
         [](const State& s) { return s.gameFrameRateOverride == 30; }},
        {"render to RAM", Command::SetRenderToRAM, 3, [](const State& s) { return s.renderToRAMOverride == 1; }},
        {"dither noise", Command::SetDitherNoiseStrength, 512,
         [](const State& s) { return s.ditherNoiseStrength == 0.5f; }},
        {"extended addressing", Command::SetExtendedAddressing, 1,
         [](const State& s) { return s.extendedAddressing == 1; }},
        {"texcoord wrap", Command::SetTexcoordWrap, Ext::coordinatePair(-8, 64),
         [](const State& s) { return s.texcoordWrapPeriod[0] == -2.0f && s.texcoordWrapPeriod[1] == 16.0f; }},
        {"upscale 2D", Command::ForceUpscale2D, 1, [](const State& s) { return s.rdp->extendedFlags == 0x1; }},
        {"bilerp mode", Command::SetBilerpMode, 3, [](const State& s) { return s.rdp->extendedFlags == 0x6; }},
        {"scale LOD", Command::ForceScaleLOD, 1, [](const State& s) { return s.rdp->extendedFlags == 0x8; }},
        {"rectangle flag", Command::SetRectangleFlag, 6, [](const State& s) { return s.rdp->rectFlag == 2; }},
        {"auto alignment", Command::SetRectangleAutoAlignment, 0x1FF,
         [](const State& s) { return s.rdp->rectAutoAlignment == 0xFF; }},
        {"force branch", Command::ForceBranch, 1, [](const State& s) { return s.rsp->extendedForceBranch == 1; }},
        {"near clipping off", Command::SetNearClipping, 0, [](const State& s) { return s.rsp->noNearClipping == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one State, and the checks on extendedFlags compare the whole value.
        // Without the resets, the upscale bit 0x1 would remain and bilerp's 0x6 would read as 0x7.
        state->fullSync();
        rdp().resetExtended();
        // Near clipping is turned on here because the last case checks that an operand of 0 turns
        // it off; the stored flag has the opposite sense.
        rsp().setNoNearClipping(false);
        enabledList().raw(command(c.command), c.word1).end();
        walk();
        EXPECT_TRUE(c.check(*state));
    }
}

TEST_F(ExtendedGBITest, AlignmentsAndScissorsTakeTheirWordsOrigins) {
    // A 320-pixel colour image: the right origin puts x 0 on its right edge.
    rdp().setColorImage(0, 2, 320, ColorAddress);
    // The coordinate pairs after a command belong to it: one further pair of words for SetScissor
    // and SetRectangleAlignment, two for SetScissorAlignment. A wrong count would make the walk
    // run data as commands.
    enabledList()
        .raw(command(Command::SetScissor), Ext::setScissorWord1(1, Ext::originLeft, Ext::originRight))
        .raw(Ext::coordinatePair(8, 4), Ext::coordinatePair(0, 960))
        .raw(command(Command::SetRectangleAlignment), Ext::originCenter | (Ext::originRight << 12))
        .raw(Ext::coordinatePair(-4, 8), Ext::coordinatePair(12, -16))
        .raw(command(Command::SetScissorAlignment), Ext::originLeft | (Ext::originNone << 12))
        .raw(Ext::coordinatePair(1, 2), Ext::coordinatePair(3, 4))
        .raw(Ext::coordinatePair(0xFFF0, 0), Ext::coordinatePair(1280, 960))
        .end();
    walk();
    // The scissor is stored with its origin already applied: right edge 0 plus 320 pixels times 4
    // gives 1280. The origin itself is kept beside it.
    EXPECT_EQ(rdp().scissor(), FixedRect(8, 4, 1280, 960));
    EXPECT_EQ(rdp().scissorMode(), 1);
    EXPECT_EQ(rdp().scissorRightOrigin(), Ext::originRight);

    // The four offsets all differ, so a swapped pair of fields would fail the comparison.
    RectAlignment rect;
    rect.leftOrigin = Ext::originCenter;
    rect.rightOrigin = Ext::originRight;
    rect.leftOffset = -4;
    rect.topOffset = 8;
    rect.rightOffset = 12;
    rect.bottomOffset = -16;
    EXPECT_EQ(rdp().rectAlignment, rect);

    RectAlignment scissor;
    scissor.leftOrigin = Ext::originLeft;
    scissor.rightOrigin = Ext::originNone;
    scissor.leftOffset = 1;
    scissor.topOffset = 2;
    scissor.rightOffset = 3;
    scissor.bottomOffset = 4;
    scissor.minX = 0xFFF0; // bounds are unsigned
    scissor.minY = 0;
    scissor.maxX = 1280;
    scissor.maxY = 960;
    EXPECT_EQ(rdp().scissorAlignment, scissor);
}

TEST_F(ExtendedGBITest, MatrixGroupsSetTheTopOfTheChosenStack) {
    // The projection bit chooses the stack, and there is no push bit, so the group replaces the
    // top and the size stays 1. The remaining fields start at bits 3, 19 and 24.
    const uint32_t settings = Ext::matrixGroupProjection | (2u << 3) | (1u << 19) | (3u << 24);
    enabledList()
        .raw(command(Command::MatrixGroup), 77)
        .raw(settings, 0)
        .raw(command(Command::MatrixGroup), 5)
        .raw(Ext::matrixGroupPush, 0)
        .end();
    walk();
    ASSERT_EQ(rsp().projGroupStackSize, 1u);
    const TransformGroup& projection = rsp().projGroupStack[0];
    EXPECT_EQ(projection.positionInterpolation, 2);
    EXPECT_EQ(projection.editable, 1);
    EXPECT_EQ(projection.lookAtInterpolation, 3);
    EXPECT_EQ(rsp().projGroupChanged, 1);
    // The second group has the push bit but not the projection bit, so it adds a level to the
    // model stack.
    EXPECT_EQ(rsp().modelGroupStackSize, 2u);

    // Pops the model level pushed by the previous walk, so this list has to run second.
    enabledList().raw(command(Command::PopMatrixGroup), 9).end();
    walk();
    EXPECT_EQ(rsp().modelGroupStackSize, 1u);
}

TEST_F(ExtendedGBITest, AFullSyncTurnsTheExtensionOffAndRestoresTheFramesValues) {
    // Each value is moved away from its default before the sync, within the same list, so the
    // checks below see a restoration and not an untouched field.
    enabledList()
        .raw(command(Command::SetRefreshRate), 30)
        .raw(command(Command::SetRenderToRAM), 1)
        .raw(command(Command::SetDitherNoiseStrength), 2048)
        .raw(command(Command::SetTexcoordWrap), Ext::coordinatePair(16, 16))
        .raw(command(Command::SetExtendedAddressing), 1)
        .raw(command(Command::SetRectangleFlag), 1)
        .fullSync()
        .end();
    walk();
    EXPECT_EQ(interpreter.extendedOpcode, 0);
    EXPECT_EQ(state->gameFrameRateOverride, State::NoFrameRateOverride);
    EXPECT_EQ(state->renderToRAMOverride, State::NoRenderToRAMOverride);
    EXPECT_EQ(state->ditherNoiseStrength, State::DefaultDitherNoiseStrength);
    EXPECT_EQ(state->texcoordWrapPeriod[0], DefaultTexcoordWrapPeriod);
    EXPECT_EQ(state->extendedAddressing, 0);
    EXPECT_EQ(rdp().rectFlag, 0);
}

TEST_F(ExtendedGBITest, ACommandWhoseWordsLeaveGameMemoryEndsTheWalk) {
    // Sixteen bytes hold exactly two commands: Enable and the first half of SetScissor. Its
    // coordinates would lie past the committed memory.
    const uint32_t last = uint32_t(tavric::rdram::committed_size) - 16;
    // The list has no end command, so the walk must stop by itself at the end of memory.
    list(last, Layout::F3D)
        .raw(control(), Ext::controlWord1(Operation::Enable, Opcode))
        .raw(command(Command::SetScissor), 0);
    const FixedRect before = rdp().scissor();
    walk(last);
    // The scissor is unchanged, so a command with missing words is dropped whole and not applied
    // in part.
    EXPECT_EQ(rdp().scissor(), before);
}

} // namespace
} // namespace Vexil::test
