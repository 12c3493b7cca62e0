// The RDP record: images and their masks, setters and their change kinds, the 16-deep stacks,
// scissor alignment, reset, and the framebuffer pair that an image change opens.
#include <gtest/gtest.h>

#include "state_fixture.h"

namespace Vexil::test {
namespace {

// Each test calls setters on the record reached through the shared state, while the change bits
// collect in the state itself.
class RDPTest : public StateTest {
protected:
    RDP& rdp() { return *state->rdp; }
    // Returns the pending change bits and clears them in one step, so a call reports only what was
    // marked since the last one. Tests also use it just to drop older bits.
    uint32_t takeChanges() {
        const uint32_t changes = state->drawStatusChanges;
        state->drawStatusChanges = 0;
        return changes;
    }
};

// The flags are cleared by hand because nothing here applies the image changes. A flag left at 1
// would not show whether the repeated call had raised it.
TEST_F(RDPTest, AColorImageIsChangedOnlyByADifferentValue) {
    takeChanges();
    rdp().setColorImage(0, 2, 320, 0x100000);
    EXPECT_EQ(rdp().colorImageChanged, 1);
    rdp().colorImageChanged = 0;
    rdp().setColorImage(0, 2, 320, 0x100000);
    EXPECT_EQ(rdp().colorImageChanged, 0); // the pair is not split
    rdp().setColorImage(0, 2, 640, 0x100000);
    EXPECT_EQ(rdp().colorImageChanged, 1);
    EXPECT_EQ(rdp().colorImage.width, 640);

    rdp().setDepthImage(0x200000);
    EXPECT_EQ(rdp().depthImageChanged, 1);
    rdp().depthImageChanged = 0;
    // The low 24 bits of 0x01200000 are 0x200000, the address already stored, so the comparison
    // has to use the masked address or one image would split the pair.
    rdp().setDepthImage(0x01200000); // the same after masking
    EXPECT_EQ(rdp().depthImageChanged, 0);
    EXPECT_EQ(takeChanges(), 0u); // image changes wait for the next draw
}

TEST_F(RDPTest, ImageAddressesKeep24BitsOr31ForPhysicalOnes) {
    // Only one combination keeps 31 bits: extended addressing on and bit 31 of the address set, so
    // 0x81400000 becomes 0x01400000. With either missing, 24 bits stay and both inputs become
    // 0x400000.
    struct Case {
        uint8_t extendedAddressing;
        uint32_t address;
        uint32_t stored;
    } cases[] = {
        {0, 0x81400000, 0x400000},
        {1, 0x81400000, 0x01400000},
        {0, 0x01400000, 0x400000},
        {1, 0x01400000, 0x400000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        state->setExtendedAddressing(c.extendedAddressing);
        rdp().setColorImage(0, 2, 320, c.address);
        rdp().setDepthImage(c.address);
        rdp().setTextureImage(0, 2, 32, c.address);
        EXPECT_EQ(rdp().colorImage.address, c.stored);
        EXPECT_EQ(rdp().depthImageAddress, c.stored);
        EXPECT_EQ(rdp().textureImage.address, c.stored);
    }
}

TEST_F(RDPTest, SettersMarkTheirKinds) {
    takeChanges();
    rdp().setOtherMode(0, 0); // the reset values: nothing
    EXPECT_EQ(takeChanges(), 0u);
    rdp().setOtherMode(0x00100000, 0);
    EXPECT_EQ(takeChanges(), drawAttributeBit(DrawAttribute::OtherMode));
    rdp().setCombine(0);
    EXPECT_EQ(takeChanges(), 0u);
    rdp().setCombine(0x00FFFFFF'FFFE793Cull);
    EXPECT_EQ(takeChanges(), drawAttributeBit(DrawAttribute::Combine));
    // Tiles always mark, even with unchanged values.
    for (uint32_t round = 0; round < 2; round++) {
        // After the palette the arguments run t before s: cmt 2 and cms 1, maskt 5 and masks 6,
        // shiftt 7 and shifts 8. The values of a pair differ so that a swap shows below.
        rdp().setTile(9, 2, 1, 4, 16, 3, 2, 1, 5, 6, 7, 8);
        EXPECT_EQ(takeChanges(), drawAttributeBit(DrawAttribute::Texture));
        rdp().setTileSize(1, 4, 8, 124, 60);
        EXPECT_EQ(takeChanges(), drawAttributeBit(DrawAttribute::Texture));
    }
    const TileDescriptor& tile = rdp().tiles[1]; // tile 9 wraps to 1
    EXPECT_EQ(tile.fmt, 2);
    EXPECT_EQ(tile.siz, 1);
    EXPECT_EQ(tile.line, 4);
    EXPECT_EQ(tile.tmem, 16);
    EXPECT_EQ(tile.palette, 3);
    EXPECT_EQ(tile.cmt, 2);
    EXPECT_EQ(tile.cms, 1);
    EXPECT_EQ(tile.maskt, 5);
    EXPECT_EQ(tile.masks, 6);
    EXPECT_EQ(tile.shiftt, 7);
    EXPECT_EQ(tile.shifts, 8);
    EXPECT_EQ(tile.uls, 4);
    EXPECT_EQ(tile.lrt, 60);

    rdp().setTileReplacementHash(2, 0xABCDEF);
    EXPECT_EQ(rdp().tileReplacementHash[2], 0xABCDEFu);
    EXPECT_EQ(takeChanges(), drawAttributeBit(DrawAttribute::Texture));
    rdp().clearTileReplacementHash(2);
    EXPECT_EQ(rdp().tileReplacementHash[2], 0u);
    EXPECT_EQ(takeChanges(), drawAttributeBit(DrawAttribute::Texture));
    rdp().setTextureImage(0, 2, 32, 0x1000);
    EXPECT_EQ(takeChanges(), drawAttributeBit(DrawAttribute::Texture));

    // The highest byte is red and the lowest alpha, each divided by 255: 0xFF800040 gives 1,
    // 128/255, 0 and 64/255.
    rdp().setEnvColor(0xFF800040);
    EXPECT_EQ(takeChanges(), drawAttributeBit(DrawAttribute::EnvColor));
    EXPECT_EQ(rdp().envColor()[0], 1.0f);
    EXPECT_EQ(rdp().envColor()[1], float(0x80) / 255.0f);
    EXPECT_EQ(rdp().envColor()[2], 0.0f);
    EXPECT_EQ(rdp().envColor()[3], float(0x40) / 255.0f);
    rdp().setBlendColor(0x000000FF);
    EXPECT_EQ(takeChanges(), drawAttributeBit(DrawAttribute::BlendColor));
    EXPECT_EQ(rdp().blendColor()[3], 1.0f);
    rdp().setFogColor(0x10203040);
    EXPECT_EQ(takeChanges(), drawAttributeBit(DrawAttribute::FogColor));
    EXPECT_EQ(rdp().fogColor()[0], float(0x10) / 255.0f);
    rdp().setFillColor(0xF801F801);
    EXPECT_EQ(takeChanges(), drawAttributeBit(DrawAttribute::FillColor));
    EXPECT_EQ(rdp().fillColor(), 0xF801F801u);
    // The sixth coefficient reads back as 511. Storing it does no sign extension, which would turn
    // nine set bits into -1.
    rdp().setConvert(1, 2, 3, 4, 5, 0x1FF);
    EXPECT_EQ(takeChanges(), drawAttributeBit(DrawAttribute::Convert));
    EXPECT_EQ(rdp().convertK[5], 0x1FF);
    // Centre comes before scale in the arguments. The first call fills index 0 and the second
    // fills indices 1 and 2, and together they leave a single Key bit.
    rdp().setKeyR(0xFF, 0x80, 7);
    rdp().setKeyGB(0x40, 0x20, 7, 0x10, 0x08, 7);
    EXPECT_EQ(takeChanges(), drawAttributeBit(DrawAttribute::Key));
    EXPECT_EQ(rdp().keyCenter[0], 1.0f);
    EXPECT_EQ(rdp().keyScale[0], float(0x80) / 255.0f);
    EXPECT_EQ(rdp().keyCenter[1], float(0x40) / 255.0f);
    EXPECT_EQ(rdp().keyScale[2], float(0x08) / 255.0f);

    // The settings share four bits: upscaling is bit 0, the bilerp mode bits 1 and 2, the LOD
    // setting bit 3. Mode 7 contributes only 3, so the sum is 1 + 6 + 8 = 0xF.
    rdp().setForceUpscale2D(1);
    rdp().setBilerpMode(7);
    rdp().setForceScaleLOD(1);
    EXPECT_EQ(rdp().extendedFlags, 0xFu);
    EXPECT_EQ(takeChanges(), drawAttributeBit(DrawAttribute::ExtendedRDP));
    // A new mode replaces the old two bits and is not or-ed into them: mode 1 gives 2, the LOD bit
    // still gives 8 and upscaling now gives 0, which makes 0xA.
    rdp().setBilerpMode(1);
    rdp().setForceUpscale2D(0);
    EXPECT_EQ(rdp().extendedFlags, 0xAu);

    takeChanges();
    rdp().setRectAlignment(RectAlignment{0, 1024, 1, 2, 3, 4, 0, 0, 100, 100});
    rdp().setRectFlag(2);
    rdp().setRectAutoAlignment(1);
    EXPECT_EQ(takeChanges(), 0u);
}

TEST_F(RDPTest, PrimitiveColorAndDepthKeepEachOther) {
    rdp().setPrimDepth(0x4000, 0xFFFF);
    // The first LOD value keeps eight bits and is divided by 256, so 0x180 becomes 0x80 and then
    // 0.5. The second is divided by 32, so 0x28 gives 1.25 and may exceed 1.
    rdp().setPrimColor(0x180, 0x28, 0x00FF0000);
    EXPECT_EQ(rdp().primLOD()[0], float(0x80) / 256.0f);
    EXPECT_EQ(rdp().primLOD()[1], float(0x28) / 32.0f);
    EXPECT_EQ(rdp().primColor()[1], 1.0f);
    EXPECT_EQ(rdp().primDepth()[0], 0.5f);
    EXPECT_EQ(rdp().primDepth()[1], 1.0f);
    takeChanges();
    rdp().setPrimDepth(0xFFFF, 0); // the z field keeps 15 bits
    EXPECT_EQ(takeChanges(), drawAttributeBit(DrawAttribute::PrimDepth));
    EXPECT_EQ(rdp().primDepth()[0], float(0x7FFF) / 32768.0f);
    EXPECT_EQ(rdp().primColor()[1], 1.0f);

    // A push copies the colour and the LOD values, not the primitive depth.
    rdp().pushPrimColor();
    EXPECT_EQ(rdp().depth(RDPStack::PrimColor), 2u);
    EXPECT_EQ(rdp().depth(RDPStack::PrimDepth), 1u);
    EXPECT_EQ(rdp().primColor()[1], 1.0f);
    EXPECT_EQ(rdp().primLOD()[1], float(0x28) / 32.0f);
    // Writing to the pushed entry before the pop shows that the entry below is a separate copy,
    // which has to come back unchanged.
    rdp().setPrimColor(0, 0, 0xFF);
    rdp().popPrimColor();
    EXPECT_EQ(rdp().primColor()[1], 1.0f);
    EXPECT_EQ(rdp().primLOD()[0], float(0x80) / 256.0f);
}

TEST_F(RDPTest, StacksHoldSixteenAndPopsAtOneMarkNothing) {
    using Push = void (RDP::*)();
    struct Case {
        const char* name;
        RDPStack stack;
        Push push;
        Push pop;
        DrawAttribute kind;
    } cases[] = {
        {"combine", RDPStack::Combine, &RDP::pushCombine, &RDP::popCombine, DrawAttribute::Combine},
        {"env", RDPStack::EnvColor, &RDP::pushEnvColor, &RDP::popEnvColor, DrawAttribute::EnvColor},
        {"prim", RDPStack::PrimColor, &RDP::pushPrimColor, &RDP::popPrimColor, DrawAttribute::PrimColor},
        {"blend", RDPStack::BlendColor, &RDP::pushBlendColor, &RDP::popBlendColor, DrawAttribute::BlendColor},
        {"fog", RDPStack::FogColor, &RDP::pushFogColor, &RDP::popFogColor, DrawAttribute::FogColor},
        {"fill", RDPStack::FillColor, &RDP::pushFillColor, &RDP::popFillColor, DrawAttribute::FillColor},
        {"scissor", RDPStack::Scissor, &RDP::pushScissor, &RDP::popScissor, DrawAttribute::Scissor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        takeChanges();
        (rdp().*c.pop)();
        EXPECT_EQ(rdp().depth(c.stack), 1u);
        EXPECT_EQ(takeChanges(), 0u);
        // From depth 1, fifteen pushes fill the stack and the last two do not grow it. A push
        // copies the top, so the current value stays and nothing is marked; a pop marks its kind
        // even when the uncovered value is equal.
        for (uint32_t i = 0; i < 17; i++) {
            (rdp().*c.push)();
        }
        EXPECT_EQ(rdp().depth(c.stack), 16u);
        EXPECT_EQ(takeChanges(), 0u);
        (rdp().*c.pop)();
        EXPECT_EQ(rdp().depth(c.stack), 15u);
        EXPECT_EQ(takeChanges(), drawAttributeBit(c.kind));
        while (rdp().depth(c.stack) > 1) {
            (rdp().*c.pop)();
        }
    }
}

TEST_F(RDPTest, APoppedScissorComesBackWithItsModeAndOrigins) {
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().setScissor(1, 0, 0, 1280, 960);
    rdp().pushScissor();
    RectAlignment alignment;
    alignment.leftOrigin = 0;
    alignment.rightOrigin = 1024;
    // The left origin 0 adds nothing. The right origin adds (320 x 1024) >> 8 = 1280, so the right
    // edge 16 becomes 1296. The colour image's width must be known by then.
    rdp().setScissorAligned(2, 8, 8, 16, 16, alignment);
    EXPECT_EQ(rdp().scissor(), FixedRect(8, 8, 16 + 1280, 16));
    EXPECT_EQ(rdp().scissorRightOrigin(), 1024);
    rdp().popScissor();
    EXPECT_EQ(rdp().scissor(), FixedRect(0, 0, 1280, 960));
    EXPECT_EQ(rdp().scissorMode(), 1);
    EXPECT_EQ(rdp().scissorLeftOrigin(), 0x800);
    EXPECT_EQ(rdp().scissorRightOrigin(), 0x800);
}

TEST_F(RDPTest, ScissorAlignmentMovesAndClampsTheEdges) {
    const uint16_t width = 320;
    rdp().setColorImage(0, 2, width, 0x100000);
    // The alignment lists two origins, then the left, top, right and bottom offsets, then the
    // smallest x and y and the largest x and y. An edge gets its origin and offset first, then the
    // minimum, then the maximum: with limits 500 and 300, 40 rises to 500 and falls to 300.
    struct Case {
        const char* name;
        RectAlignment alignment;
        FixedRect expected;
    } cases[] = {
        {"no alignment", RectAlignment(), FixedRect(40, 20, 400, 300)},
        // The centre origin adds W x 4 and the offset takes it away again.
        {"centre origin with its offset undone",
         RectAlignment{0x400, 0x800, -int32_t(width) * 4, 0, 0, 0, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
         FixedRect(40, 20, 400, 300)},
        {"right origin", RectAlignment{0x800, 1024, 0, 0, 0, 0, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
         FixedRect(40, 20, 400 + 1280, 300)},
        {"offsets on every edge",
         RectAlignment{0x800, 0x800, -4, -8, 12, 16, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
         FixedRect(36, 12, 412, 316)},
        {"clamped", RectAlignment{0x800, 0x800, 0, 0, 0, 0, 100, 0, 200, 250}, FixedRect(100, 20, 200, 250)},
        {"min above max: max wins", RectAlignment{0x800, 0x800, 0, 0, 0, 0, 500, 0, 300, INT32_MAX},
         FixedRect(300, 20, 300, 300)},
        {"an offset that would overflow saturates",
         RectAlignment{0x800, 0x800, 0, 0, INT32_MAX, 0, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
         FixedRect(40, 20, INT32_MAX, 300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The alignment must come first: setting a scissor applies the alignment in force, and a
        // later change does not move the stored rectangle.
        rdp().setScissorAlignment(c.alignment);
        rdp().setScissor(0, 40, 20, 400, 300);
        EXPECT_EQ(rdp().scissor(), c.expected);
        EXPECT_EQ(rdp().scissorLeftOrigin(), c.alignment.leftOrigin);
    }
    // 0x800 means no origin; as a distance it would add 2560. The value just below it is a
    // distance: (320 x 0x7FF) >> 8 is 2558, so 10 becomes 2568.
    EXPECT_EQ(rdp().alignX(10, 0x800), 10);
    EXPECT_EQ(rdp().alignX(10, 0x7FF), 10 + int32_t((320u * 0x7FF) >> 8));
}

TEST_F(RDPTest, ResetKeepsTheImagesAndTheExtensionResetOnlyItsState) {
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp().tmem[100] = 7;
    // This push has no matching pop, so the reset must bring the stack back to one entry as well
    // as clear the value in it.
    rdp().pushCombine();
    rdp().setCombine(5);
    rdp().setScissor(1, 4, 4, 8, 8);
    rdp().setRectFlag(1);
    rdp().setForceUpscale2D(1);
    rdp().partialCommand.filled = 3;
    rdp().reset();
    EXPECT_EQ(rdp().scissor(), FixedRect(0, 0, 8192, 8192));
    EXPECT_EQ(rdp().scissorLeftOrigin(), 0x800);
    for (uint32_t i = 0; i < uint32_t(RDPStack::Count); i++) {
        EXPECT_EQ(rdp().stackSizes[i], 1);
    }
    EXPECT_EQ(rdp().combine(), 0u);
    EXPECT_EQ(rdp().rectFlag, 0);
    EXPECT_EQ(rdp().extendedFlags, 0u);
    EXPECT_EQ(rdp().partialCommand.filled, 0u);
    EXPECT_EQ(rdp().colorImage.address, 0x100000u);
    EXPECT_EQ(rdp().colorImage.width, 320);
    EXPECT_EQ(rdp().tiles[0].line, 8);
    EXPECT_EQ(rdp().tmem[100], 7);

    // The scissor is set while the alignment is still the default. In the other order the offsets
    // of 1 and the maximum of 9 would store 5, 5, 9, 9, and the last check would fail.
    rdp().setScissor(1, 4, 4, 8, 8);
    rdp().setScissorAlignment(RectAlignment{0, 0, 1, 1, 1, 1, 0, 0, 9, 9});
    rdp().setBilerpMode(2);
    rdp().setRectAutoAlignment(1);
    rdp().resetExtended();
    EXPECT_EQ(rdp().scissorAlignment, RectAlignment());
    EXPECT_EQ(rdp().extendedFlags, 0u);
    EXPECT_EQ(rdp().rectAutoAlignment, 0);
    EXPECT_EQ(rdp().scissor(), FixedRect(4, 4, 8, 8)); // the scissor itself stays
}

TEST_F(RDPTest, RawCommandLengths) {
    EXPECT_EQ(rdp().rawCommandWords[0x24], 2);
    EXPECT_EQ(rdp().rawCommandWords[0x25], 2);
    // Lengths count 64-bit words. The low three command bits add to 4 edge words: bit 0 adds 2 for
    // depth, bit 1 adds 8 for texture and bit 2 adds 8 for shade, so 0x0F takes 22.
    const uint8_t triangles[8] = {4, 6, 12, 14, 12, 14, 20, 22};
    for (uint32_t i = 0; i < 8; i++) {
        EXPECT_EQ(rdp().rawCommandWords[0x08 + i], triangles[i]) << i;
    }
    EXPECT_EQ(rdp().rawCommandWords[0x36], 1);
    EXPECT_EQ(rdp().rawCommandWords[0xFF], 1);
}

TEST_F(RDPTest, AnImageChangeClosesThePairAndOpensTheNext) {
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().setDepthImage(0x200000);
    rdp().applyImageChanges(); // no pair open yet: only the new one
    ASSERT_EQ(workload.fbPairs.count, 1u);
    EXPECT_EQ(workload.fbPairs.current().colorAddress, 0x100000u);
    EXPECT_EQ(workload.fbPairs.current().depthAddress, 0x200000u);
    EXPECT_EQ(rdp().colorImageChanged, 0);
    EXPECT_EQ(rdp().depthImageChanged, 0);
    EXPECT_NE(state->drawStatusChanges & drawAttributeBit(DrawAttribute::FramebufferPair), 0u);

    workload.fbPairs.current().appendProjection(0, ProjectionType::Perspective);
    state->pendingFramebufferChanges.push_back(0x300000);
    state->displayListAddress = 0x4000;
    draw(1);
    rdp().applyImageChanges(); // nothing changed: nothing happens
    // The draw is still pending and in no projection yet. A call that flushed although no image
    // had changed would give 1 here.
    EXPECT_EQ(lastProjection().drawCallCount, 0u);

    rdp().setDepthImage(0x280000);
    rdp().applyImageChanges();
    ASSERT_EQ(workload.fbPairs.count, 2u);
    const FramebufferPair& first = workload.fbPairs.pairs[0];
    EXPECT_EQ(first.flushReason, FlushReason::DepthImageChanged);
    EXPECT_EQ(first.drawCallCount, 1u); // the draw was flushed into it first
    EXPECT_EQ(first.discardAddresses, std::vector<uint32_t>{0x300000});
    EXPECT_EQ(first.displayListAddress, 0x4000u);
    EXPECT_TRUE(state->pendingFramebufferChanges.empty());
    EXPECT_EQ(workload.submittedPairCount, 1u);
    EXPECT_EQ(workload.fbPairs.current().depthAddress, 0x280000u);

    workload.fbPairs.current().appendProjection(0, ProjectionType::Perspective);
    draw(1);
    // Both images now differ from the open pair's. That still opens one pair, not two, and the
    // colour image supplies the reason when both have changed.
    rdp().setColorImage(0, 2, 320, 0x180000);
    rdp().setDepthImage(0x200000);
    rdp().applyImageChanges();
    ASSERT_EQ(workload.fbPairs.count, 3u);
    EXPECT_EQ(workload.fbPairs.pairs[1].flushReason, FlushReason::ColorImageChanged);
    EXPECT_EQ(workload.submittedPairCount, 2u);

    // A second submission of a closed pair changes nothing, not even the reason.
    workload.submittedPairCount = workload.fbPairs.count;
    state->submitFramebufferPair(FlushReason::ListsProcessed);
    EXPECT_EQ(workload.fbPairs.current().flushReason, FlushReason::None);
}

} // namespace
} // namespace Vexil::test
