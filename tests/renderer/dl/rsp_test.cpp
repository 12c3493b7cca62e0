// The RSP record: addresses, viewports, lights, look-at, fog, modes and images, and its reset.
#include <gtest/gtest.h>

#include "state_fixture.h"

namespace Vexil::test {
namespace {

// Drives the RSP record of a StateTest fixture through its setters and compares the stored fields,
// with no drawing except in the last test. Inputs reach it either as plain arguments or as
// structures written to rdram first and then loaded by address, which passes through the segment
// table. Effects are checked in three places: the RSP's own fields and stacks, the RDP state it
// forwards to, and the change flags. Those flags stay set until cleared, so tests zero them just
// before the step whose marking matters.
class RSPTest : public StateTest {
protected:
    RSP& rsp() { return *state->rsp; }
};

TEST_F(RSPTest, SegmentedAddressesTranslateThroughTheirSegment) {
    rsp().setSegment(6, 0x00100000);
    rsp().setSegment(7, 0x80000000);
    // One address gives three results. For 0x86001235 the low four bits of the top byte pick
    // segment 6, whose base 0x00100000 plus the offset 0x001235 gives 0x00101235; the masked form
    // also drops the low three bits, giving 0x00101230. The image form keeps those bits.
    struct Case {
        const char* name;
        uint8_t extendedAddressing;
        uint32_t address;
        uint32_t translated;
        uint32_t masked;
        uint32_t image; // a texture image named by the address: translated, then 24 bits or 31 for a physical one
    } cases[] = {
        {"segment 6 with the top bit ignored", 0, 0x86001235, 0x00101235, 0x00101230, 0x00101235},
        {"segment 6 without the top bit", 0, 0x06001235, 0x00101235, 0x00101230, 0x00101235},
        {"only bits 24 to 27 pick the segment", 0, 0x76000010, 0x00100010, 0x00100010, 0x00100010},
        {"a physical address under extended addressing", 1, 0x80400000, 0x80400000, 0x00400000, 0x00400000},
        {"a segmented address under extended addressing", 1, 0x06000008, 0x00100008, 0x00100008, 0x00100008},
        {"a segment translating into a physical address", 1, 0x07000010, 0x80000010, 0x00000010, 0x00000010},
        {"a 24-bit result past 16 MiB", 0, 0x06FFFFFF, 0x010FFFFF, 0x000FFFF8, 0x000FFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every case, since the top bit is ignored without extended addressing but marks a
        // physical address with it.
        state->setExtendedAddressing(c.extendedAddressing);
        EXPECT_EQ(rsp().fromSegmented(c.address), c.translated);
        EXPECT_EQ(rsp().fromSegmentedMasked(c.address), c.masked);
        rsp().setTextureImage(0, 2, 32, c.address);
        EXPECT_EQ(state->rdp->textureImage.address, c.image);
    }
    rsp().setSegment(16, 0x1234); // past the table
    // Index 16 must be dropped, not wrapped round to entry 0.
    EXPECT_EQ(rsp().segments[0], 0u);
}

TEST_F(RSPTest, ViewportsScaleTranslateAndAlign) {
    // The x and y values are in quarter pixels, so 640 becomes 160 and 480 becomes 120, while z is
    // divided by 1024. Segment 2 then maps 0x02000000 onto this record.
    writeViewport(rdram, 0x1000, {640, 480, 511}, {640, 480, 512});
    rsp().setSegment(2, 0x1000);
    state->rdp->setColorImage(0, 2, 320, 0x100000);

    rsp().setViewport(0x02000000, 0x800, 0, 0);
    // A reference into the stack, so the checks after setViewportAligned see the same entry
    // rewritten in place.
    const RSPViewportEntry& top = rsp().viewportStack[0];
    EXPECT_EQ(top.scale[0], 160.0f);
    EXPECT_EQ(top.scale[1], 120.0f);
    EXPECT_EQ(top.scale[2], 511.0f / 1024.0f);
    EXPECT_EQ(top.translate[0], 160.0f);
    EXPECT_EQ(top.translate[1], 120.0f);
    EXPECT_EQ(top.translate[2], 0.5f);
    // 0x800 is the origin that leaves x unshifted: the translation above is still 640 / 4.
    EXPECT_EQ(rsp().viewportOriginStack[0], 0x800);
    EXPECT_EQ(rsp().viewportChanged, 1);

    // Centre origin on a 320-pixel image moves x by 320 x 512 / 256 = 640 in 10.2; offsets add.
    rsp().setViewportAlignment(512, -8, 4);
    rsp().setViewportAligned(0x02000000);
    // The sum is 1272 / 4 = 318 for x; y gets only its offset, 484 / 4 = 121. The alignment has to
    // be stored before the aligned load that uses it.
    EXPECT_EQ(top.translate[0], (640.0f + 640.0f - 8.0f) / 4.0f);
    EXPECT_EQ(top.translate[1], (480.0f + 4.0f) / 4.0f);
    EXPECT_EQ(rsp().viewportOriginStack[0], 512);
}

TEST_F(RSPTest, TheViewportStackHoldsSixteenAndPopsStopAtOne) {
    writeViewport(rdram, 0x1000, {4, 4, 4}, {8, 8, 8});
    rsp().setViewport(0x1000, 0x800, 0, 0);
    rsp().viewportChanged = 0;
    rsp().popViewport(); // depth 1: nothing, the flag stays as it was
    EXPECT_EQ(rsp().viewportChanged, 0);
    // From depth 1, fifteen pushes fill the stack and the last two are ignored.
    for (uint32_t i = 0; i < 17; i++) {
        rsp().pushViewport();
    }
    EXPECT_EQ(rsp().viewportStackSize, 16u);
    // A push copies the current top, scale and origin both, so the sixteenth entry still holds the
    // first viewport's scale of 4 / 4.
    EXPECT_EQ(rsp().viewportStack[15].scale[0], 1.0f);
    EXPECT_EQ(rsp().viewportOriginStack[15], 0x800);
    // A push leaves the current viewport equal to what it was, so it raises no flag; the pop below
    // does.
    EXPECT_EQ(rsp().viewportChanged, 0);
    rsp().popViewport();
    EXPECT_EQ(rsp().viewportStackSize, 15u);
    EXPECT_EQ(rsp().viewportChanged, 1);
}

TEST_F(RSPTest, ClipRatios) {
    // A single ratio fills all four entries, positive in the first two and negated in the last
    // two.
    rsp().setClipRatios(2);
    EXPECT_EQ(rsp().clipRatios[0], 2);
    EXPECT_EQ(rsp().clipRatios[1], 2);
    EXPECT_EQ(rsp().clipRatios[2], -2);
    EXPECT_EQ(rsp().clipRatios[3], -2);
    rsp().viewportChanged = 0;
    rsp().setClipRatio(0x103, 7); // the low byte is the index
    EXPECT_EQ(rsp().clipRatios[3], 7);
    // Clip ratios share the viewport's change flag.
    EXPECT_EQ(rsp().viewportChanged, 1);
}

TEST_F(RSPTest, LightsAreCopiedInTheConsoleOrder) {
    writeLight(rdram, 0x2000, {10, 20, 30}, {-1, 2, -3});
    rsp().setLight(2, 0x2000);
    // The colour is stored twice, each copy padded to four bytes, followed by the signed
    // direction: -1 is 0xFF and -3 is 0xFD.
    const uint8_t expected[16] = {10, 20, 30, 0, 10, 20, 30, 0, 0xFF, 2, 0xFD, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(rsp().lights[2], rsp().lights[2] + 16),
              std::vector<uint8_t>(expected, expected + 16));
    EXPECT_EQ(rsp().lightsChanged, 1);

    // One word per command, the one the word number names: the colour and its copy are two
    // commands, and a later word leaves the others alone.
    writeLight(rdram, 0x2100, {1, 2, 3}, {4, 5, 6});
    rsp().setLight(5, 0x2100);
    rsp().setLightWord(0x105, 0, 0x11223344); // the low byte is the index
    // Only bytes 0 to 3 change, with the word's most significant byte first; the second colour
    // copy keeps 1, 2, 3.
    const uint8_t firstOnly[16] = {0x11, 0x22, 0x33, 0x44, 1, 2, 3, 0, 4, 5, 6, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(rsp().lights[5], rsp().lights[5] + 16),
              std::vector<uint8_t>(firstOnly, firstOnly + 16));
    rsp().setLightWord(5, 1, 0x55667788);
    rsp().setLightWord(5, 2, 0x99AABBCC);
    rsp().setLightWord(5, 4, 0xFFFFFFFF); // past the record
    const uint8_t words[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(rsp().lights[5], rsp().lights[5] + 16), std::vector<uint8_t>(words, words + 16));
    // A record has four words, so word 4 would land at the start of light 6 if it were not
    // rejected.
    EXPECT_EQ(std::vector<uint8_t>(rsp().lights[6], rsp().lights[6] + 16), std::vector<uint8_t>(16, 0));

    rsp().lightsChanged = 0;
    rsp().setLightCount(3);
    EXPECT_EQ(rsp().lightCount, 3u);
    EXPECT_EQ(rsp().lightsChanged, 1);
    // The count is clamped to 7, which leaves room in eight records for the ambient light that
    // follows the counted ones.
    rsp().setLightCount(255); // the ambient light of the largest count is the eighth record
    EXPECT_EQ(rsp().lightCount, 7u);
}

TEST_F(RSPTest, LookAtDirectionsAreNormalised) {
    writeLookAt(rdram, 0x3000, {0, 0, 5});
    writeLookAt(rdram, 0x3010, {0, 0, 0});
    // The length is 5, so the result is (0.6, -0.8, 0).
    writeLookAt(rdram, 0x3020, {3, -4, 0});
    rsp().lookAtChanged = 0;
    rsp().setLookAt(false, 0x3000);
    EXPECT_EQ(rsp().lookAt[0].x, 0.0f);
    EXPECT_EQ(rsp().lookAt[0].y, 0.0f);
    EXPECT_EQ(rsp().lookAt[0].z, 1.0f);
    EXPECT_EQ(rsp().lookAtChanged, 1);
    rsp().setLookAt(true, 0x3020);
    EXPECT_FLOAT_EQ(rsp().lookAt[1].x, 0.6f);
    EXPECT_FLOAT_EQ(rsp().lookAt[1].y, -0.8f);
    // A zero vector has no direction: it must stay zero instead of being divided by its zero
    // length. It also replaces only entry 0, the one chosen by false.
    rsp().setLookAt(false, 0x3010);
    EXPECT_EQ(rsp().lookAt[0].z, 0.0f);
    EXPECT_EQ(rsp().lookAt[1].y, -0.8f);

    const float x[3] = {0, 1, 0};
    const float y[3] = {1, 0, 0};
    rsp().setLookAtVectors(x, y);
    EXPECT_EQ(rsp().lookAt[0].y, 1.0f);
    EXPECT_EQ(rsp().lookAt[1].x, 1.0f);
}

TEST_F(RSPTest, FogTakesTheLowHalvesAsSigned) {
    rsp().fogChanged = 0;
    // The upper halves are discarded: 0xFF00 reads as -256 and 0x8000 as -32768.
    rsp().setFog(int32_t(0x0001FF00), int32_t(0xFFFF8000));
    EXPECT_EQ(rsp().fogMul, -256.0f);
    EXPECT_EQ(rsp().fogOffset, -32768.0f);
    EXPECT_EQ(rsp().fogChanged, 1);
    rsp().setFog(256, 0);
    EXPECT_EQ(rsp().fogMul, 256.0f);
}

TEST_F(RSPTest, GeometryModesMarkTheirKindAndStack) {
    state->drawStatusChanges = 0;
    rsp().setGeometryMode(0x4);
    // The mode starts at 0x00800000, and setting ORs the new bit into it.
    EXPECT_EQ(rsp().geometryMode(), 0x00800004u);
    EXPECT_EQ(state->drawStatusChanges, drawAttributeBit(DrawAttribute::GeometryMode));
    rsp().clearGeometryMode(0x00800000);
    EXPECT_EQ(rsp().geometryMode(), 0x4u);
    // The first argument is the mask of bits to keep, the second the bits to add: (0x4 &
    // 0xFFFFFFF0) | 0x30 = 0x30.
    rsp().modifyGeometryMode(0xFFFFFFF0, 0x30);
    EXPECT_EQ(rsp().geometryMode(), 0x30u);

    state->drawStatusChanges = 0;
    rsp().pushGeometryMode(); // a push changes nothing a draw sees
    EXPECT_EQ(state->drawStatusChanges, 0u);
    rsp().setGeometryMode(0x1);
    rsp().popGeometryMode();
    EXPECT_EQ(rsp().geometryMode(), 0x30u);
    state->drawStatusChanges = 0;
    // The last entry cannot be popped, and an ignored pop must not mark the draw state as changed.
    rsp().popGeometryMode(); // depth 1
    EXPECT_EQ(state->drawStatusChanges, 0u);
    for (uint32_t i = 0; i < 20; i++) {
        rsp().pushGeometryMode();
    }
    EXPECT_EQ(rsp().geometryModeStackSize, 16u);
}

TEST_F(RSPTest, OtherModesReachTheRDP) {
    state->drawStatusChanges = 0;
    // A 32-bit field at bit 0 replaces the whole low word; the high word keeps its starting value.
    rsp().setOtherModeL(32, 0, 0x0C184240);
    EXPECT_EQ(rsp().otherMode().low, 0x0C184240u);
    EXPECT_EQ(state->rdp->otherMode.low, 0x0C184240u);
    EXPECT_EQ(state->rdp->otherMode.high, 0x00080CFFu);
    EXPECT_EQ(state->drawStatusChanges, drawAttributeBit(DrawAttribute::OtherMode));

    // A two-bit field at bit 20 (the cycle type).
    rsp().setOtherModeH(2, 20, 0x00100000);
    EXPECT_EQ(rsp().otherMode().high, 0x00180CFFu);
    rsp().setOtherModeH(2, 20, 0x00300000);
    EXPECT_EQ(rsp().otherMode().high, 0x00380CFFu);

    rsp().pushOtherMode();
    // The high word comes first, then the low word.
    rsp().setOtherMode(0x1, 0x2);
    EXPECT_EQ(state->rdp->otherMode.high, 0x1u);
    state->drawStatusChanges = 0;
    // A pop has to forward the restored pair to the RDP and mark it, or the RDP would keep 0x1 and
    // 0x2.
    rsp().popOtherMode();
    EXPECT_EQ(state->rdp->otherMode.high, 0x00380CFFu);
    EXPECT_EQ(state->rdp->otherMode.low, 0x0C184240u);
    EXPECT_EQ(state->drawStatusChanges, drawAttributeBit(DrawAttribute::OtherMode));
}

TEST_F(RSPTest, TextureSettingsAndObjectRenderMode) {
    state->drawStatusChanges = 0;
    rsp().setTexture(3, 2, 1, 0x8000, 0x4000);
    EXPECT_EQ(rsp().textureSettings.tile, 3);
    // The level argument counts from zero, so 2 is stored as 3 levels.
    EXPECT_EQ(rsp().textureSettings.levels, 3);
    EXPECT_EQ(rsp().textureSettings.on, 1);
    EXPECT_EQ(rsp().textureSettings.scaleS, 0x8000);
    EXPECT_EQ(rsp().textureSettings.scaleT, 0x4000);
    EXPECT_EQ(state->drawStatusChanges, 0u); // the triangle path compares the settings itself
    rsp().setObjRenderMode(0x8);
    EXPECT_EQ(rsp().objRenderMode, 0x8u);
    EXPECT_EQ(state->drawStatusChanges, drawAttributeBit(DrawAttribute::ObjRenderMode));
}

TEST_F(RSPTest, ImagesAreTranslatedHereAndMaskedByTheRDP) {
    rsp().setSegment(1, 0x00300000);
    rsp().setColorImage(0, 2, 320, 0x01000010);
    EXPECT_EQ(state->rdp->colorImage.address, 0x00300010u);
    EXPECT_EQ(state->rdp->colorImageChanged, 1);
    // The top bit is ignored here as well, so 0x81 still selects segment 1.
    rsp().setDepthImage(0x81000020);
    EXPECT_EQ(state->rdp->depthImageAddress, 0x00300020u);
    rsp().setTextureImage(2, 1, 64, 0x01000030);
    EXPECT_EQ(state->rdp->textureImage.address, 0x00300030u);
    EXPECT_EQ(state->rdp->textureImage.width, 64);
}

TEST_F(RSPTest, TheMicrocodeGivesItsConstantsAndResetKeepsThem) {
    GBI gbi;
    gbi.noNearClipping = 1;
    gbi.pointLighting = 1;
    // Each constant has a distinct value, so a mask filled from the wrong key shows up; a key
    // missing from the table gives a mask of 0.
    gbi.constants = {{10, 0x600}, {8, 0x200}, {1, 0x4}, {3, 0x2}, {5, 0x1}}; // no G_SHADING_SMOOTH
    rsp().adoptGBI(gbi);
    EXPECT_EQ(rsp().cullBothMask, 0x600u);
    EXPECT_EQ(rsp().cullFrontMask, 0x200u);
    EXPECT_EQ(rsp().projectionMask, 0x4u);
    EXPECT_EQ(rsp().loadMask, 0x2u);
    EXPECT_EQ(rsp().pushMask, 0x1u);
    EXPECT_EQ(rsp().shadingSmoothMask, 0u);
    EXPECT_EQ(rsp().noNearClipping, 1);
    EXPECT_EQ(rsp().pointLighting, 1);
    rsp().setObjRenderMode(5);

    // From here to the reset, state is moved away from its defaults and the change flags are
    // cleared, so the checks below see what reset itself does.
    rsp().setGeometryMode(0x7);
    rsp().pushOtherMode();
    rsp().setFog(1, 2);
    rsp().fogChanged = 0;
    rsp().lookAtChanged = 0;
    rsp().setSegment(3, 0x1000);
    rsp().vertexTestZ = 2;
    rsp().pushMatrixGroup(5, true, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false);
    rsp().reset();
    EXPECT_EQ(rsp().geometryMode(), 0x00800000u);
    EXPECT_EQ(rsp().otherModeStackSize, 1u);
    EXPECT_EQ(rsp().otherMode().high, 0x00080CFFu);
    EXPECT_EQ(rsp().otherMode().low, 0u);
    // Reset raises the fog and look-at flags because it changes those values too.
    EXPECT_EQ(rsp().fogChanged, 1);
    EXPECT_EQ(rsp().lookAtChanged, 1);
    EXPECT_EQ(rsp().fogMul, 0.0f);
    EXPECT_EQ(rsp().segments[3], 0u);
    EXPECT_EQ(rsp().clipRatios[0], 1);
    EXPECT_EQ(rsp().clipRatios[3], -1);
    EXPECT_EQ(rsp().curProjectionIndex, -1);
    EXPECT_EQ(rsp().vertexTestZ, 0);
    EXPECT_EQ(rsp().modelGroupStackSize, 1u);
    EXPECT_EQ(rsp().modelGroupStack[0], TransformGroup());
    EXPECT_EQ(rsp().viewportOriginStack[0], 0x800);
    // Kept: the microcode's constants and flags, and the object render mode.
    EXPECT_EQ(rsp().cullBothMask, 0x600u);
    EXPECT_EQ(rsp().noNearClipping, 1);
    EXPECT_EQ(rsp().objRenderMode, 5u);
}

TEST_F(RSPTest, ANearClippingChangeClosesTheDrawCall) {
    openPair();
    draw(1);
    rsp().setNoNearClipping(false); // unchanged: nothing
    // The draw is still pending, so no draw call has been recorded yet.
    EXPECT_EQ(lastProjection().drawCallCount, 0u);
    rsp().setNoNearClipping(true);
    EXPECT_EQ(lastProjection().drawCallCount, 1u);
    // The pending call is closed before the new value is stored, so it records the setting its
    // triangles were drawn with.
    EXPECT_EQ(lastProjection().drawCalls[0].noNearClipping, 0);
    EXPECT_EQ(rsp().noNearClipping, 1);
}

} // namespace
} // namespace Vexil::test
