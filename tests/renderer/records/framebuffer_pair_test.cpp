// Framebuffer pairs and projections: opening and reusing pairs, appending projections and draw
// calls with the pair's depth, fill and dither bookkeeping, the blend-fill test, and the light
// accumulators of a projection; the small draw-call and flag-word helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vexil/draw_call.h"
#include "vexil/flag_words.h"
#include "vexil/framebuffer_pair.h"
#include "vexil/workload_message.h"

namespace Vexil {
namespace {

// Other-mode high word bits 20-21.
constexpr uint32_t OneCycle = 0u << 20;
constexpr uint32_t TwoCycle = 1u << 20;
constexpr uint32_t CopyCycle = 2u << 20;
constexpr uint32_t FillCycle = 3u << 20;
// Unlike the cycle constants, this bit belongs to the low mode word, so it goes into the first
// argument of drawWithModes.
constexpr uint32_t ForceBlend = 0x4000;

// Packs the two mode words into one 64-bit value, high word on top. The widening cast must come
// before the shift, since shifting a 32-bit value by 32 is undefined. The scissor keeps its null
// default, so these draws do not grow a projection's area.
DrawCall drawWithModes(uint32_t omL, uint32_t omH) {
    DrawCall d;
    d.otherMode = uint64_t(omH) << 32 | omL;
    d.triangleCount = 2;
    return d;
}

// The return value tells whether a new pair was opened: true adds one to the count, false means
// the last pair was still empty and took the new image addresses.
TEST(FramebufferPairList, ReusesAnEmptyLastPair) {
    FramebufferPairList list;
    // With no pairs the index is 0 rather than wrapping below zero, so the index alone does not
    // prove that a pair exists; the count does.
    EXPECT_EQ(list.currentIndex(), 0u);

    EXPECT_TRUE(list.addFramebufferPair(0x100000, 0, 2, 320, 0x200000));
    EXPECT_EQ(list.count, 1u);
    // Nothing drawn yet: the same pair is reopened for the new images.
    EXPECT_FALSE(list.addFramebufferPair(0x180000, 0, 3, 640, 0x280000));
    EXPECT_EQ(list.count, 1u);
    EXPECT_EQ(list.current().colorAddress, 0x180000u);
    EXPECT_EQ(list.current().colorSiz, 3);
    EXPECT_EQ(list.current().colorWidth, 640);
    EXPECT_EQ(list.current().depthAddress, 0x280000u);

    // A draw call needs a projection to land in, so one is appended first. Once drawn into, the
    // pair is no longer empty and the next request must open index 1.
    list.current().appendProjection(0, ProjectionType::Rectangle);
    list.current().appendDrawCall(drawWithModes(0, FillCycle));
    EXPECT_TRUE(list.addFramebufferPair(0x100000, 0, 2, 320, 0x200000));
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(list.currentIndex(), 1u);

    // An operation alone keeps a pair from being reused.
    list.current().startOperations.push_back(
        FramebufferOperation{FramebufferOperationType::WriteChanges, 0x100000, 3, {}, {}});
    EXPECT_TRUE(list.addFramebufferPair(0x100000, 0, 2, 320, 0x200000));
    EXPECT_EQ(list.currentIndex(), 2u);
    // The pending operation stays with pair 1; the pair opened at index 2 starts without
    // operations or draws.
    EXPECT_TRUE(list.current().startOperations.empty());
    EXPECT_EQ(list.current().drawCallCount, 0u);
}

// Each field is first moved away from its default, so that the checks after the reset mean
// something: the 0x30 draw sets both depth flags, and its one-cycle mode ends fillRectsOnly and
// counts dither slot 0.
TEST(FramebufferPair, ResetKeepsStorageAndTheChangeFlags) {
    FramebufferPair pair;
    pair.appendProjection(2, ProjectionType::Perspective);
    pair.appendDrawCall(drawWithModes(0x30, OneCycle));
    pair.discardAddresses.push_back(0x300000);
    pair.endOperations.resize(4);
    pair.colorChanged = true;
    pair.clearsDepth = true;
    pair.flushReason = FlushReason::ListsProcessed;
    pair.mergeScissor(FixedRect(0, 0, 8, 8));
    // Storage addresses are taken before the reset. Equal addresses afterwards show that the
    // arrays were kept for the next use, so projectionCount, not the array's size, tells how many
    // entries are live.
    const Projection* projections = pair.projections.data();
    const FramebufferOperation* operations = pair.endOperations.data();

    pair.reset();
    EXPECT_TRUE(pair.isEmpty());
    EXPECT_EQ(pair.projectionCount, 0u);
    EXPECT_EQ(pair.projections.data(), projections);
    EXPECT_EQ(pair.endOperations.data(), operations);
    EXPECT_TRUE(pair.discardAddresses.empty());
    EXPECT_FALSE(pair.depthRead || pair.depthWrite || pair.clearsDepth || pair.syncRequired);
    EXPECT_TRUE(pair.fillRectsOnly);
    EXPECT_EQ(pair.flushReason, FlushReason::None);
    EXPECT_EQ(pair.ditherModeCounts[0], 0u);
    EXPECT_TRUE(pair.scissorArea.isNull());
    EXPECT_TRUE(pair.colorChanged); // left for the pair's flush
}

TEST(FramebufferPair, ProjectionsAreMatchedByTransformAndType) {
    FramebufferPair pair;
    EXPECT_FALSE(pair.matchesLastProjection(0, ProjectionType::Perspective));
    // A value-initialised type must not match either: with no projections there is no last entry
    // to compare, whatever index and type are asked for.
    EXPECT_FALSE(pair.matchesLastProjection(0, ProjectionType{}));
    EXPECT_EQ(pair.appendProjection(4, ProjectionType::Perspective), 0u);
    EXPECT_TRUE(pair.matchesLastProjection(4, ProjectionType::Perspective));
    EXPECT_FALSE(pair.matchesLastProjection(4, ProjectionType::Orthographic));
    EXPECT_FALSE(pair.matchesLastProjection(3, ProjectionType::Perspective));
    EXPECT_EQ(pair.appendProjection(0, ProjectionType::Rectangle), 1u);
    EXPECT_TRUE(pair.matchesLastProjection(0, ProjectionType::Rectangle));
    // Only the last projection is compared. Transform 4 still sits at index 0, but returning to it
    // after the rectangle needs a new entry, which keeps the draws in submission order.
    EXPECT_FALSE(pair.matchesLastProjection(4, ProjectionType::Perspective));

    // A reused entry comes back reset.
    pair.appendDrawCall(drawWithModes(0, FillCycle));
    // Slot 1 now holds a draw call and a set flag. After the reset, the second append lands in
    // that same slot and must not inherit either of them.
    pair.projections[1].flag = 1;
    pair.reset();
    EXPECT_EQ(pair.appendProjection(0, ProjectionType::Triangle), 0u);
    EXPECT_EQ(pair.appendProjection(7, ProjectionType::Orthographic), 1u);
    const Projection& reused = pair.projections[1];
    EXPECT_EQ(reused.type, ProjectionType::Orthographic);
    EXPECT_EQ(reused.transformIndex, 7u);
    EXPECT_EQ(reused.drawCallCount, 0u);
    EXPECT_EQ(reused.flag, 0);
    EXPECT_TRUE(reused.area.isNull());
}

// Each row draws once into a new pair. Bits 0x10 and 0x20 of the low word set depthRead and
// depthWrite, and fillOnly survives only a fill-cycle draw in a Rectangle projection. The dither
// slot comes from bits 6-7 of the high word, so 2u << 6 counts in slot 2, while fill and copy
// cycles count in slot 3 whatever those bits hold.
TEST(FramebufferPair, AppendDrawCallFoldsDepthFillAndDither) {
    struct Case {
        const char* name;
        ProjectionType type;
        uint32_t omL;
        uint32_t omH;
        bool depthRead;
        bool depthWrite;
        bool fillOnly;
        int ditherIndex;
    };
    const Case cases[] = {
        {"fill rectangle", ProjectionType::Rectangle, 0, FillCycle, false, false, true, 3},
        {"copy rectangle", ProjectionType::Rectangle, 0, CopyCycle, false, false, false, 3},
        {"fill raw triangle", ProjectionType::Triangle, 0, FillCycle, false, false, false, 3},
        {"depth compare", ProjectionType::Perspective, 0x10, OneCycle, true, false, false, 0},
        {"depth update", ProjectionType::Orthographic, 0x20, TwoCycle, false, true, false, 0},
        {"both, dither 2", ProjectionType::Perspective, 0x30, OneCycle | (2u << 6), true, true, false, 2},
        {"one-cycle rectangle, dither 1", ProjectionType::Rectangle, 0, OneCycle | (1u << 6), false, false, false, 1},
        {"fill ignores the dither bits", ProjectionType::Rectangle, 0, FillCycle | (1u << 6), false, false, true, 3},
    };
    for (const Case& c : cases) {
        FramebufferPair pair;
        pair.appendProjection(0, c.type);
        pair.appendDrawCall(drawWithModes(c.omL, c.omH));
        EXPECT_EQ(pair.depthRead, c.depthRead) << c.name;
        EXPECT_EQ(pair.depthWrite, c.depthWrite) << c.name;
        EXPECT_EQ(pair.fillRectsOnly, c.fillOnly) << c.name;
        EXPECT_EQ(pair.drawCallCount, 1u) << c.name;
        // All four slots are checked, so a draw counted twice or in a second slot fails as well.
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(pair.ditherModeCounts[i], i == c.ditherIndex ? 1u : 0u) << c.name << " dither " << i;
        }
        EXPECT_EQ(pair.projections[0].drawCallCount, 1u) << c.name;
    }

    // The flags accumulate: one non-fill draw ends fillRectsOnly for good.
    FramebufferPair pair;
    pair.appendProjection(0, ProjectionType::Rectangle);
    // The depth bits count in fill cycle too: the first draw sets depthRead and the third
    // depthWrite, each staying set. The two fill draws give slot 3 a count of 2 and the one-cycle
    // draw gives slot 0 a count of 1.
    pair.appendDrawCall(drawWithModes(0x10, FillCycle));
    pair.appendDrawCall(drawWithModes(0, OneCycle));
    pair.appendDrawCall(drawWithModes(0x20, FillCycle));
    EXPECT_TRUE(pair.depthRead);
    EXPECT_TRUE(pair.depthWrite);
    EXPECT_FALSE(pair.fillRectsOnly);
    EXPECT_EQ(pair.drawCallCount, 3u);
    EXPECT_EQ(pair.ditherModeCounts[3], 2u);
    EXPECT_EQ(pair.ditherModeCounts[0], 1u);
}

TEST(FramebufferPair, AppendDrawCallWithoutProjectionWritesNothing) {
    FramebufferPair pair;
#ifdef NDEBUG
    // With assertions compiled out the draw is dropped whole. Neither the count nor the depth and
    // fill flags change, although the 0x30 one-cycle draw would alter all of them if it were
    // folded in.
    pair.appendDrawCall(drawWithModes(0x30, OneCycle));
    EXPECT_EQ(pair.drawCallCount, 0u);
    EXPECT_EQ(pair.projectionCount, 0u);
    EXPECT_TRUE(pair.projections.empty());
    EXPECT_FALSE(pair.depthRead);
    EXPECT_TRUE(pair.fillRectsOnly);
#else
    // With assertions on, the call ends the process with a message containing "projection". The
    // death test runs it in a child process, so the remaining tests go on.
    EXPECT_DEATH(pair.appendDrawCall(drawWithModes(0x30, OneCycle)), "projection");
#endif
}

TEST(Projection, DrawCallsKeepStorageAndGrowTheArea) {
    Projection projection;
    projection.reset();
    DrawCall noScissor;
    // A draw with the default null scissor is still stored and counted, but leaves the area null
    // because the null rectangle is neutral in a union.
    projection.addDrawCall(noScissor);
    EXPECT_TRUE(projection.area.isNull());
    DrawCall first;
    first.scissorRect = FixedRect(0, 0, 64, 32);
    first.index = 1;
    projection.addDrawCall(first);
    DrawCall second;
    second.scissorRect = FixedRect(16, 8, 128, 16);
    second.index = 2;
    projection.addDrawCall(second);
    // The union takes its right edge 128 from the second scissor and its bottom edge 32 from the
    // first. The draw without a scissor accounts for the third count.
    EXPECT_EQ(projection.area, FixedRect(0, 0, 128, 32));
    EXPECT_EQ(projection.drawCallCount, 3u);
    EXPECT_EQ(projection.drawCalls[2].index, 2u);
    EXPECT_GE(projection.drawCalls.capacity(), 3u);

    // Reset sets the count to zero but keeps the allocation, so the next draw overwrites slot 0 in
    // place. Code reading drawCalls must stop at drawCallCount, since older records can remain
    // beyond it.
    const DrawCall* storage = projection.drawCalls.data();
    projection.reset();
    EXPECT_EQ(projection.drawCallCount, 0u);
    EXPECT_EQ(projection.drawCalls.data(), storage);
    projection.addDrawCall(first);
    EXPECT_EQ(projection.drawCalls.data(), storage);
    EXPECT_EQ(projection.drawCalls[0].index, 1u);

    // Slots beyond the count are value-initialised: zero, with null rectangles.
    Projection fresh;
    fresh.addDrawCall(first);
    fresh.drawCalls.resize(4);
    EXPECT_TRUE(fresh.drawCalls[3].rect.isNull());
    EXPECT_TRUE(fresh.drawCalls[3].scissorRect.isNull());
    EXPECT_EQ(fresh.drawCalls[3].otherMode, 0u);
}

// Every byte of a draw record reaches the stored copy, through both copies (the 32-byte moves only
// where the CPU has them) and through addDrawCall.
TEST(DrawCall, CopiesEveryByte) {
    DrawCall from;
    uint8_t pattern[sizeof(DrawCall)];
    for (size_t i = 0; i < sizeof(pattern); i++) {
        // The step of 7 is odd, so the byte values repeat only after 256 bytes. A block copied to
        // a place 32 bytes off therefore differs from the expected bytes.
        pattern[i] = uint8_t(i * 7 + 1);
    }
    std::memcpy(static_cast<void*>(&from), pattern, sizeof(pattern));
    for (const bool wide : {false, true}) {
        if (wide && !wideDrawCallCopies()) {
            continue;
        }
        SCOPED_TRACE(wide ? "32-byte moves" : "plain copy");
        DrawCall to;
        // The target is filled with a constant first, so a run of bytes the copy leaves out keeps
        // 0xEE and shows up in the comparison.
        std::memset(static_cast<void*>(&to), 0xEE, sizeof(to));
        copyDrawCall(to, from, wide);
        EXPECT_EQ(std::memcmp(&to, pattern, sizeof(pattern)), 0);
        // Source and target may be the same record; copying it onto itself must leave the bytes as
        // they were.
        copyDrawCall(to, to, wide);
        EXPECT_EQ(std::memcmp(&to, pattern, sizeof(pattern)), 0);
    }
    Projection projection;
    projection.reset();
    // A default draw takes slot 0, so the patterned record is stored at a non-zero offset in the
    // array.
    projection.addDrawCall(DrawCall());
    projection.addDrawCall(from);
    EXPECT_EQ(std::memcmp(&projection.drawCalls[1], pattern, sizeof(pattern)), 0);
}

// The pair's append stores every byte of each record in order, through both copies (the 32-byte
// moves only where the CPU has them), growing the projection's storage as it fills and its area by
// each scissor, and counts each draw once.
TEST(FramebufferPair, AppendDrawCallStoresEveryByteThroughBothCopies) {
    for (const bool wide : {false, true}) {
        if (wide && !wideDrawCallCopies()) {
            continue;
        }
        SCOPED_TRACE(wide ? "32-byte moves" : "plain copy");
        FramebufferPair pair;
        pair.appendProjection(0, ProjectionType::Perspective);
        pair.projections[0].drawCalls.reserve(2); // the third append grows the storage
        std::vector<std::vector<uint8_t>> patterns;
        for (uint32_t d = 0; d < 5; d++) {
            std::vector<uint8_t> pattern(sizeof(DrawCall));
            for (size_t i = 0; i < pattern.size(); i++) {
                // The term d * 13 gives each draw its own pattern, so records stored in the wrong
                // order or written over one another are noticed.
                pattern[i] = uint8_t(i * 7 + d * 13 + 1);
            }
            DrawCall draw;
            std::memcpy(static_cast<void*>(&draw), pattern.data(), pattern.size());
            // Raw pattern bytes would pick an arbitrary cycle type and dither mode. Setting
            // one-cycle mode with dither d % 3 makes the pair's counters predictable, while the
            // rest of the record keeps its pattern.
            draw.otherMode = uint64_t(OneCycle | (d % 3) << 6) << 32;
            draw.scissorRect = FixedRect(int32_t(d * 4), 0, int32_t(d * 4 + 8), int32_t(d + 1));
            // The expected bytes are read back after the mode and scissor were set; otherwise the
            // later comparison would fail on those two fields.
            std::memcpy(pattern.data(), static_cast<const void*>(&draw), pattern.size());
            patterns.push_back(pattern);
            pair.appendDrawCall(draw, wide);
        }
        const Projection& projection = pair.projections[0];
        ASSERT_EQ(projection.drawCallCount, 5u);
        ASSERT_GE(projection.drawCalls.size(), 5u);
        for (uint32_t d = 0; d < 5; d++) {
            EXPECT_EQ(std::memcmp(&projection.drawCalls[d], patterns[d].data(), sizeof(DrawCall)), 0) << "draw " << d;
        }
        // Scissors start at d * 4, are 8 wide and end at row d + 1. The last one, d = 4, spans 16
        // to 24 and ends at row 5, so the union is 0,0 to 24,5.
        EXPECT_EQ(projection.area, FixedRect(0, 0, 24, 5));
        EXPECT_EQ(pair.drawCallCount, 5u);
        // For draws 0 to 4, d % 3 is 0, 1, 2, 0, 1, which gives counts of 2, 2 and 1.
        EXPECT_EQ(pair.ditherModeCounts[0], 2u);
        EXPECT_EQ(pair.ditherModeCounts[1], 2u);
        EXPECT_EQ(pair.ditherModeCounts[2], 1u);
        EXPECT_FALSE(pair.fillRectsOnly);
    }
}

TEST(Projection, LightsAndTheirCount) {
    Projection projection;
    LightDescription light;
    for (int i = 0; i < 5; i++) {
        // One light object is changed and added again, so the list must store copies; the fifth
        // entry keeps the value 4.
        light.groupBits = uint32_t(i);
        projection.addLight(light);
    }
    EXPECT_EQ(projection.lightCount, 5u);
    EXPECT_EQ(projection.lights[4].groupBits, 4u);
    projection.reset();
    EXPECT_EQ(projection.lightCount, 0u);
    // As with draw calls, reset clears the count and leaves the array at its size, so lightCount
    // is the limit for reading lights.
    EXPECT_GE(projection.lights.size(), 5u);
    EXPECT_TRUE(projection.usesRSPTransforms() == false);
    projection.type = ProjectionType::Orthographic;
    EXPECT_TRUE(projection.usesRSPTransforms());
    projection.type = ProjectionType::Triangle;
    EXPECT_FALSE(projection.usesRSPTransforms());
}

// A pair is held back only when its single draw is a rectangle in one-cycle or two-cycle mode
// whose blender setting matches. In one-cycle mode force blend is required and the first cycle's
// bits are judged. In two-cycle mode force blend moves the judgement to the second cycle's bits;
// without it the first cycle's are used.
TEST(FramebufferPair, PresentableUnlessItsOnlyDrawIsABlendColorFill) {
    struct Case {
        const char* name;
        ProjectionType type;
        uint32_t omL;
        uint32_t omH;
        bool presentable;
    };
    // 0x3210000 is 0xC840000 shifted right by two, the same selection placed in the second cycle's
    // bits. 0xC880000 differs from the matching value only in bits 18-19, which hold 2 instead of
    // 1, and that is enough to make the pair presentable. Bits outside the judged cycle's fields
    // must be masked off before comparing, as the row with 0x30000000 and 0x3F shows.
    const Case cases[] = {
        {"one cycle, force blend, first cycle", ProjectionType::Rectangle, ForceBlend | 0xC840000, OneCycle, false},
        {"one cycle without force blend", ProjectionType::Rectangle, 0xC840000, OneCycle, true},
        {"two cycles without force blend judge the first", ProjectionType::Rectangle, 0xC840000, TwoCycle, false},
        {"two cycles without force blend ignore the second", ProjectionType::Rectangle, 0x3210000, TwoCycle, true},
        {"two cycles, force blend, second cycle", ProjectionType::Rectangle, ForceBlend | 0x3210000, TwoCycle, false},
        {"one cycle, force blend, second cycle only", ProjectionType::Rectangle, ForceBlend | 0x3210000, OneCycle,
         true},
        {"other bits around the blender do not matter", ProjectionType::Rectangle,
         ForceBlend | 0xC840000 | 0x30000000 | 0x3F, OneCycle, false},
        {"other second-alpha input", ProjectionType::Rectangle, ForceBlend | 0xC880000, OneCycle, true},
        {"fill cycle", ProjectionType::Rectangle, ForceBlend | 0xC840000, FillCycle, true},
        {"copy cycle", ProjectionType::Rectangle, ForceBlend | 0xC840000, CopyCycle, true},
        {"not a rectangle", ProjectionType::Triangle, ForceBlend | 0xC840000, OneCycle, true},
    };
    for (const Case& c : cases) {
        FramebufferPair pair;
        pair.appendProjection(0, c.type);
        pair.appendDrawCall(drawWithModes(c.omL, c.omH));
        EXPECT_EQ(pair.isPresentable(), c.presentable) << c.name;
    }

    // A pair with no draws is presentable, so the check must not assume that a first draw exists.
    FramebufferPair none;
    EXPECT_TRUE(none.isPresentable());
    FramebufferPair two;
    // Two draws make the pair presentable even though each of them alone would hold it back: the
    // blender is judged only for a count of exactly one.
    two.appendProjection(0, ProjectionType::Rectangle);
    two.appendDrawCall(drawWithModes(ForceBlend | 0xC840000, OneCycle));
    two.appendDrawCall(drawWithModes(ForceBlend | 0xC840000, OneCycle));
    EXPECT_TRUE(two.isPresentable());
    // The one draw may sit behind an empty projection.
    FramebufferPair behind;
    // The first projection has no draw calls, so the check has to find the projection that holds
    // the draw instead of reading the first one.
    behind.appendProjection(3, ProjectionType::Perspective);
    behind.appendProjection(0, ProjectionType::Rectangle);
    behind.appendDrawCall(drawWithModes(ForceBlend | 0xC840000, OneCycle));
    EXPECT_FALSE(behind.isPresentable());
}

// A light record laid out as the microcode keeps it: colour, type byte, colour copy, direction.
void makeLight(RSPLightBytes& light, uint8_t r, uint8_t g, uint8_t b, int8_t dx, int8_t dy, int8_t dz,
               uint8_t type = 0) {
    // Clearing first leaves byte 7 and the bytes after the direction at zero, whatever an earlier
    // call wrote into the reused record.
    for (uint8_t& byte : light) {
        byte = 0;
    }
    light[0] = r;
    light[1] = g;
    light[2] = b;
    light[3] = type;
    light[4] = r;
    light[5] = g;
    light[6] = b;
    // The conversion keeps the two's-complement bits: -127 is stored as 0x81 and must be read back
    // as a signed byte.
    light[8] = uint8_t(dx);
    light[9] = uint8_t(dy);
    light[10] = uint8_t(dz);
}

TEST(ProjectionLights, DirectionalLightsShareAnEntryPerDirection) {
    ProjectionLights lights;
    RSPLightBytes light;
    makeLight(light, 255, 0, 0, 127, 0, 0);
    lights.addDirectionalLight(light, false);
    // The direction equals the red light's, so this light is added to that entry instead of
    // opening a second one.
    makeLight(light, 0, 51, 0, 127, 0, 0);
    lights.addDirectionalLight(light, false);
    makeLight(light, 0, 0, 255, 0, -127, 0);
    lights.addDirectionalLight(light, false);
    makeLight(light, 255, 255, 255, 0, 0, 127, 1); // a point light
    lights.addDirectionalLight(light, true);

    // Four lights were passed in, but red and green share a direction and the point light is
    // skipped, which leaves two entries in order of first appearance.
    ASSERT_EQ(lights.directional.size(), 2u);
    const LightEstimateEntry& x = lights.directional[0];
    EXPECT_EQ(x.direction, (Float4{1.0f, 0.0f, 0.0f, 0.0f}));
    // Weights are the squared colour lengths: 1 for red, 0.04 for the dim green.
    EXPECT_FLOAT_EQ(x.weight, 1.04f);
    EXPECT_FLOAT_EQ(x.weightedColor.x, 1.0f);
    // Colours are scaled by their weight before they are summed: green is 51 / 255 = 0.2, its
    // weight 0.2 squared = 0.04, and the product 0.008.
    EXPECT_FLOAT_EQ(x.weightedColor.y, 0.2f * 0.04f);
    EXPECT_EQ(lights.directional[1].direction, (Float4{0.0f, -1.0f, 0.0f, 0.0f}));

    // Without skipping, a point light is taken like any other.
    lights.addDirectionalLight(light, false);
    EXPECT_EQ(lights.directional.size(), 3u);

    makeLight(light, 51, 102, 255, 0, 0, 0);
    // This call counts as the first of the two ambient lights, although it stands inside a check.
    // The returned 0.2 is 51 / 255.
    EXPECT_FLOAT_EQ(lights.addAmbientLight(light), 0.2f);
    lights.addAmbientLight(light);
    EXPECT_EQ(lights.ambientCount, 2u);
    // The sum is kept undivided: green is 102 / 255 = 0.4 per light and 0.8 after two. An average
    // needs ambientCount as the divisor.
    EXPECT_FLOAT_EQ(lights.ambientSum.y, 0.8f);

    const LightEstimateEntry* storage = lights.directional.data();
    lights.reset();
    EXPECT_TRUE(lights.directional.empty());
    EXPECT_EQ(lights.directional.data(), storage);
    EXPECT_EQ(lights.ambientCount, 0u);
    EXPECT_EQ(lights.ambientSum, Float4());
}

TEST(DrawCall, UnitTexelScale) {
    struct Case {
        uint16_t dsdx;
        uint16_t dtdy;
        bool unit;
    };
    // 0x0400 is 1024, and 0xFC00 read as a signed 16-bit value is -1024. Both steps must have that
    // magnitude, so mirrored rectangles count as unit scale, while a doubled, halved or zero step
    // on either axis does not.
    const Case cases[] = {{0x0400, 0x0400, true},  {0xFC00, 0x0400, true},  {0xFC00, 0xFC00, true},
                          {0x0400, 0x0800, false}, {0x0200, 0x0400, false}, {0, 0, false}};
    for (const Case& c : cases) {
        DrawCall d;
        d.rectDsdx = int16_t(c.dsdx);
        d.rectDtdy = int16_t(c.dtdy);
        EXPECT_EQ(d.hasUnitTexelScale(), c.unit) << std::hex << c.dsdx << " " << c.dtdy;
    }
}

TEST(FlagWords, BitsAreTakenModulo32) {
    uint32_t word = 0;
    storeValue(word, (1u << 5) | (1u << 27));
    EXPECT_TRUE(isNonZero(word));
    EXPECT_TRUE(testBit(word, 5));
    // Bit numbers wrap at the word size: 37 is 32 + 5, and 27 + 64 comes back to 27. Without the
    // reduction, a shift by 32 or more would be undefined.
    EXPECT_TRUE(testBit(word, 37));
    EXPECT_TRUE(testBit(word, 27 + 64));
    EXPECT_FALSE(testBit(word, 6));
    // Clearing zeroes the word in place and returns its address.
    EXPECT_EQ(clearValue(word), &word);
    EXPECT_FALSE(isNonZero(word));
}

TEST(WorkloadMessage, FormatsPrintfStyle) {
    WorkloadMessage message;
    formatString(message, "Texture tile #%u: size %ux%u at 0x%08X", 3u, 32u, 16u, 0x80123400u);
    EXPECT_EQ(message.text, "Texture tile #3: size 32x16 at 0x80123400");
    // Formatting replaces the previous text instead of appending to it, so an empty format leaves
    // an empty message even when the object is reused.
    formatString(message, "");
    EXPECT_TRUE(message.text.empty());
}

} // namespace
} // namespace Vexil
