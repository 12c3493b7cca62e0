// The State object: construction and reset, interrupts, the return stack, multisampling and the
// per-frame extension values.
#include <gtest/gtest.h>

#include "recording_device.h"
#include "state_fixture.h"
#include "vexil/user_configuration.h"

namespace Vexil::test {
namespace {

// Exercises a State directly, without running display lists, over the fixture's memory, interrupt
// word and workload. Most tests put values into public fields or call a setter, run one operation
// and read the fields back. Draw attributes pass from the RDP and RSP stacks into drawCall only
// for the kinds flagged in drawStatusChanges, so a draw must check the change set first and update
// afterwards. The multisampling test also lends the State a device and configuration that live
// only as long as the test, which is why it lets go of the front at its end.
TEST_F(StateTest, TheFirstDrawCopiesEveryAttributeAfterConstruction) {
    EXPECT_EQ(state->drawStatusChanges, 0x0FFFFFFFu);
    // Written behind the setters' backs: only the all-kinds change set brings them into the draw.
    RDP& rdp = *state->rdp;
    // Entry 0 is the current one on each of these stacks, as nothing has been pushed since
    // construction.
    rdp.combineStack[0] = 0x1122334455667788ull;
    rdp.otherMode.high = 0x00300000; // fill cycle: no texel is read
    rdp.otherMode.low = 0x0C184240;
    rdp.primColorStack[0][0] = 0.25f;
    rdp.primLODStack[0][1] = 0.5f;
    rdp.primDepthStack[0][0] = 0.75f;
    rdp.envColorStack[0][1] = 0.125f;
    rdp.fogColorStack[0][2] = 0.375f;
    rdp.fillColorStack[0] = 0xF801F801u;
    rdp.blendColorStack[0][3] = 0.625f;
    rdp.convertK[5] = 42;
    rdp.keyCenter[2] = 0.2f;
    rdp.keyScale[0] = 0.3f;
    rdp.scissorStack[0] = FixedRect(4, 8, 1280, 960);
    rdp.scissorModeStack[0] = 2;
    rdp.scissorLeftOriginStack[0] = 512;
    rdp.extendedFlags = 9;
    RSP& rsp = *state->rsp;
    rsp.geometryModeStack[0] = 0x00220405;
    rsp.objRenderMode = 0x10;
    rsp.vertexTestZ = 1;
    rsp.vertexTestIndex = 77;
    rsp.lightCount = 2;

    // The draw is recorded into the workload's current pair, so one has to be open first.
    openPair();
    // With every kind flagged, the check reports a change and updateDrawStatus copies the
    // attributes, then leaves the change set at zero.
    draw(1, 0);
    EXPECT_EQ(state->drawStatusChanges, 0u);
    const DrawCall& call = state->drawCall;
    EXPECT_EQ(call.colorCombiner, 0x1122334455667788ull);
    // The high word fills the upper 32 bits and the low word the lower 32.
    EXPECT_EQ(call.otherMode, 0x003000000C184240ull);
    EXPECT_EQ(call.primColor[0], 0.25f);
    EXPECT_EQ(call.primLOD[1], 0.5f);
    EXPECT_EQ(call.primDepth[0], 0.75f);
    EXPECT_EQ(call.envColor[1], 0.125f);
    EXPECT_EQ(call.fogColor[2], 0.375f);
    EXPECT_EQ(call.fillColor, 0xF801F801u);
    EXPECT_EQ(call.blendColor[3], 0.625f);
    EXPECT_EQ(call.convertK[5], 42);
    EXPECT_EQ(call.keyCenter[2], 0.2f);
    EXPECT_EQ(call.keyScale[0], 0.3f);
    EXPECT_EQ(call.scissorRect, FixedRect(4, 8, 1280, 960));
    EXPECT_EQ(call.scissorMode, 2);
    EXPECT_EQ(call.scissorLeftOrigin, 512);
    EXPECT_EQ(call.scissorRightOrigin, 0x800);
    EXPECT_EQ(call.extendedRDPFlags, 9u);
    EXPECT_EQ(call.geometryMode, 0x00220405u);
    EXPECT_EQ(call.objRenderMode, 0x10u);
    EXPECT_EQ(call.vertexTestZ, 1);
    EXPECT_EQ(call.vertexTestIndex, 77u);
    // A flag, not a count: two lights still give 1.
    EXPECT_EQ(state->lightsPresent, 1);
    // The combiner reads no texel and LOD is off: the tile list was rebuilt empty.
    EXPECT_EQ(call.tileCount, 0u);
}

// Each field gets a value that differs from its reset value, so one that reset skips fails its
// check. The recorded RDRAM changes outlive the reset, while pending writebacks and snapshots do
// not.
TEST_F(StateTest, ResetGivesTheEmptyDrawCallAndKeepsRDRAMChanges) {
    state->drawCall.triangleCount = 3;
    state->drawCall.rectDsdx = 5;
    state->drawStatusChanges = 0;
    state->checkFramebuffers = 0;
    state->displayListAddress = 0x1234;
    state->workloadStamp = 9;
    state->lightsPresent = 1;
    // Only its address is used, as a source pointer that is not null.
    int marker = 0;
    state->extendedDrawCallGroup.source = &marker;
    // Only the number of entries is checked, so a null one will do.
    state->rdramChanges.push_back(nullptr);
    state->ramWritebacks.push_back(RAMWriteback{0x100, 8, 0, 1});
    state->rdramSnapshots[0x100].words.push_back(1);
    state->reset();

    const DrawCall& call = state->drawCall;
    // Minimum above maximum marks an empty range: the first matrix index folded in sets both ends,
    // so index 5 gives 5 to 5.
    EXPECT_EQ(call.minWorldMatrix, 0xFFFF);
    EXPECT_EQ(call.maxWorldMatrix, 0);
    EXPECT_EQ(call.triangleCount, 0u);
    EXPECT_EQ(call.rectDsdx, 0);
    EXPECT_TRUE(call.rect.isNull());
    EXPECT_TRUE(call.scissorRect.isNull());
    EXPECT_EQ(call.rectLeftOrigin, 0x800);
    EXPECT_EQ(call.rectRightOrigin, 0x800);
    EXPECT_EQ(call.scissorLeftOrigin, 0x800);
    EXPECT_EQ(call.scissorRightOrigin, 0x800);
    // All 28 change kinds are flagged again, so the next draw copies everything into the emptied
    // draw call.
    EXPECT_EQ(state->drawStatusChanges, 0x0FFFFFFFu);
    EXPECT_EQ(state->checkFramebuffers, 1);
    EXPECT_EQ(state->displayListAddress, 0u);
    EXPECT_EQ(state->workloadStamp, 0u);
    EXPECT_EQ(state->lightsPresent, 0);
    EXPECT_EQ(state->extendedDrawCallGroup.source, nullptr);
    EXPECT_EQ(state->rdramChanges.size(), 1u);
    EXPECT_TRUE(state->ramWritebacks.empty());
    EXPECT_TRUE(state->rdramSnapshots.empty());
}

// The bits are ORed into the word, 0x01 for SP and 0x20 for DP, so the two together read 0x21. The
// third raise changes no bit but still calls back, so the callback can't be tied to the word
// changing.
TEST_F(StateTest, InterruptsSetTheirBitsAndCallTheCheckEachTime) {
    state->raiseSPInterrupt();
    EXPECT_EQ(miWord, 0x01u);
    EXPECT_EQ(interruptChecks, 1u);
    state->raiseDPInterrupt();
    EXPECT_EQ(miWord, 0x21u);
    EXPECT_EQ(interruptChecks, 2u);
    state->raiseSPInterrupt();
    EXPECT_EQ(miWord, 0x21u);
    EXPECT_EQ(interruptChecks, 3u);
}

// Calling an empty std::function throws, so the State has to test it first. The 0x100 already in
// the word must survive: 0x100 | 0x20 is 0x120.
TEST_F(StateTest, AnInterruptWithoutACallbackOnlySetsItsBit) {
    uint32_t word = 0x100;
    State bare(rdram.get(), &word, {});
    bare.raiseDPInterrupt();
    EXPECT_EQ(word, 0x120u);
}

// Null is how the stack says it is empty, and popping it then is allowed: the first pop here must
// not upset the pushes after it.
TEST_F(StateTest, TheReturnStackPopsInReverseAndThenNull) {
    EXPECT_EQ(state->popReturnAddress(), nullptr);
    // Only the addresses matter; the commands are not read.
    const DisplayList commands[2];
    state->pushReturnAddress(&commands[0]);
    state->pushReturnAddress(&commands[1]);
    EXPECT_EQ(state->popReturnAddress(), &commands[1]);
    EXPECT_EQ(state->popReturnAddress(), &commands[0]);
    EXPECT_EQ(state->popReturnAddress(), nullptr);
}

// The bridge points into the RDP's own arrays instead of holding copies, so it sees each load at
// once, but replacing the RDP object would leave it with stale addresses.
TEST_F(StateTest, FromRDRAMPointsIntoGameMemory) {
    EXPECT_EQ(state->fromRDRAM(0x400), rdram.get() + 0x400);
    EXPECT_EQ(state->textureBridge.rdram, rdram.get());
    EXPECT_EQ(state->textureBridge.tmem, state->rdp->tmem);
    EXPECT_EQ(state->textureBridge.lastLoadOperations, state->rdp->tmemLoadOperations);
}

// The shift is the base-2 logarithm of the sample count, so 8 samples give 3 and count << shift
// style arithmetic can replace a multiplication. The device has a say as well: without sample
// locations, a setting of 8 samples still yields one.
TEST_F(StateTest, SampleCountsGiveTheirShiftAndMultisamplingDropsEveryTarget) {
    RecordingDevice device;
    UserConfiguration configuration;
    StateContext context;
    context.device = &device;
    context.userConfiguration = &configuration;
    struct Case {
        UserConfiguration::Antialiasing antialiasing;
        bool sampleLocations;
        uint32_t samples;
        uint32_t shift;
    } cases[] = {
        {UserConfiguration::Antialiasing::None, true, 1, 0},
        {UserConfiguration::Antialiasing::MSAA8X, true, 8, 3},
        {UserConfiguration::Antialiasing::MSAA4X, true, 4, 2},
        {UserConfiguration::Antialiasing::MSAA8X, false, 1, 0}, // no sample locations: one sample
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.antialiasing));
        configuration.antialiasing = c.antialiasing;
        // Set before the set-up, which reads the capability and the setting anew each time.
        device.capabilities.sampleLocations = c.sampleLocations;
        state->setupRenderResources(context);
        EXPECT_EQ(state->renderTargetManager.multisampling.sampleCount, c.samples);
        EXPECT_EQ(state->sampleCountShift, c.shift);
        ASSERT_NE(state->renderTargetCopyCache, nullptr);
    }

    // The same sample count again still drops every target and the dummy depth target.
    state->renderTargetManager.get(RenderTargetKey{0x100000, 320, 2, 1});
    state->dummyDepthTarget = std::make_unique<RenderTarget>(0, 2, state->renderTargetManager.multisampling, false);
    // The last case left one sample. applyMultisampling reads the setting and the capability again
    // through the pointers kept from set-up, so changing both here is enough to reach 8.
    configuration.antialiasing = UserConfiguration::Antialiasing::MSAA8X;
    device.capabilities.sampleLocations = true;
    state->applyMultisampling();
    EXPECT_TRUE(state->renderTargetManager.targets.empty());
    EXPECT_EQ(state->dummyDepthTarget, nullptr);
    EXPECT_EQ(state->renderTargetManager.multisampling.sampleCount, 8u);
    EXPECT_EQ(state->sampleCountShift, 3u);
    // The front's descriptor sets belong to the device, which goes before the fixture's State.
    state->framebufferRenderer.reset();
}

// The defaults are checked before anything is set, then each value is moved off its default so
// that the frame reset has something to undo.
TEST_F(StateTest, ExtensionValuesHaveTheirDefaultsAndComeBackToThem) {
    EXPECT_EQ(state->texcoordWrapPeriod[0], 8092.0f);
    EXPECT_EQ(state->texcoordWrapPeriod[1], 8092.0f);
    EXPECT_EQ(state->gameFrameRateOverride, 0xFFFF);
    EXPECT_EQ(state->renderToRAMOverride, 0xFF);
    EXPECT_EQ(state->ditherNoiseStrength, 1.0f);
    EXPECT_EQ(state->extendedAddressing, 0);

    // Extension command 50 with (-4, 8) in 10.2.
    state->setTexcoordWrap(-4, 8);
    // 10.2 has two fraction bits, so -4 / 4 is -1 and 8 / 4 is 2; the sign is kept.
    EXPECT_EQ(state->texcoordWrapPeriod[0], -1.0f);
    EXPECT_EQ(state->texcoordWrapPeriod[1], 2.0f);
    EXPECT_EQ(state->texcoordWrapPadding[0], 0u);
    EXPECT_EQ(state->texcoordWrapPadding[1], 0u);
    state->setGameFrameRateOverride(30);
    // Zero is a real override here, distinct from the default 0xFF, so code must compare with 0xFF
    // and not test for zero.
    state->setRenderToRAMOverride(0);
    state->setDitherNoiseStrength(0.5f);
    state->setExtendedAddressing(1);
    // Set directly on the field; the frame reset has to clear it along with the values that have
    // setters.
    state->vertexTestZActive = 1;
    EXPECT_EQ(state->gameFrameRateOverride, 30);
    EXPECT_EQ(state->renderToRAMOverride, 0);
    EXPECT_EQ(state->ditherNoiseStrength, 0.5f);
    EXPECT_EQ(state->extendedAddressing, 1);

    state->resetFrameExtensionValues();
    EXPECT_EQ(state->texcoordWrapPeriod[0], 8092.0f);
    EXPECT_EQ(state->gameFrameRateOverride, 0xFFFF);
    EXPECT_EQ(state->renderToRAMOverride, 0xFF);
    EXPECT_EQ(state->vertexTestZActive, 0);
    EXPECT_EQ(state->ditherNoiseStrength, 1.0f);
    EXPECT_EQ(state->extendedAddressing, 0);
}

} // namespace
} // namespace Vexil::test
