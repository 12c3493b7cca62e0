// Framebuffer pair preparation on the recording device: what becomes of projections and draw calls
// (instructions, their RenderIndices, clear values, the screen mapping with its aspect squeeze,
// origins and stretching and a rectangle's own console-pixel grid, vertex-test groups), scaleScissor's rounding rules,
// and a pair without a colour image, whose draws are dropped with a warning so that only its clears are recorded.
#include <gtest/gtest.h>

#include <cmath>

#include "framebuffer_renderer_fixture.h"
#include "pixel_reference.h"
#include "text_format.h"
#include "vexil/render_worker.h"

namespace Vexil::test {
namespace {

using Kind = RenderInstructionKind;

// The left and right edges in target pixels that a rectangle instruction's screen transform places
// the unit quad at, on a target W pixels wide.
std::pair<float, float> edgesOf(const RenderInstruction& instruction, float W) {
    // The offset is in clip units, where -1 to 1 spans the target, so half the width turns it into
    // pixels. Taking off 1 / W removes a shift of half a pixel. With W = 320, an offset of
    // -0.184375 becomes -0.1875, and -0.1875 x 160 + 160 puts the centre at 130.
    const float halfW = W / 2.0f;
    const float centre = (instruction.screenOffset[0] - 1.0f / W) * halfW + halfW;
    // A scale of 1 covers the whole target, so 0.375 on 320 pixels is 120 wide.
    const float width = instruction.screenScale[0] * W;
    return {centre - width / 2.0f, centre + width / 2.0f};
}

// Each test fills a pair, calls prepareFramebufferPair and reads the renderer's instructions and
// renderIndices, which correspond by position. SetUp has already begun a first batch; tests that
// prepare several times rebuild the workload and call begin again for each.
class PairPreparationTest : public FramebufferRendererTest {
protected:
    void SetUp() override {
        FramebufferRendererTest::SetUp();
        begin();
        takeLines();
    }

    // A rectangle draw over console pixels [left, right) x [top, bottom) with both edges' origin.
    static DrawCall rectangle(uint32_t index, int32_t left, int32_t top, int32_t right, int32_t bottom,
                              uint16_t origin = NoOrigin) {
        DrawCall d = drawCall(index);
        d.triangleCount = 2;
        // Rectangle coordinates carry two fractional bits, so console pixel 40 is stored as 160.
        d.rect = FixedRect(left << 2, top << 2, right << 2, bottom << 2);
        d.rectLeftOrigin = origin;
        d.rectRightOrigin = origin;
        return d;
    }

    static DrawCall fill(uint32_t index, uint32_t color, uint32_t highlight = 0) {
        DrawCall d = drawCall(index, 0, FillCycle);
        // The right and bottom edges lie on the last quarter of pixels 319 and 239, so the fill
        // covers the full 320 x 240 picture.
        d.rect = FixedRect(0, 0, (319 << 2) | 3, (239 << 2) | 3);
        d.fillColor = color;
        d.highlightColor = highlight;
        return d;
    }

    // Makes a draw call that only marks a vertex-test group: kind 1 opens one that tests the given
    // vertex, kind 2 closes it.
    static DrawCall marker(uint32_t index, uint8_t kind, uint32_t faceIndicesStart = 0, uint32_t vertex = 0) {
        DrawCall d = drawCall(index);
        d.vertexTestZ = kind;
        d.faceIndicesStart = faceIndicesStart;
        d.vertexTestIndex = vertex;
        return d;
    }

    std::vector<Kind> kinds() const {
        std::vector<Kind> result;
        for (const RenderInstruction& instruction : renderer->instructions) {
            result.push_back(instruction.kind);
        }
        return result;
    }
};

TEST_F(PairPreparationTest, AProjectionWithANullScissorGivesNothing) {
    FramebufferPair& pair = openPair();
    pair.appendProjection(0, ProjectionType::Orthographic);
    DrawCall unscissored = drawCall(0);
    // An empty scissor leaves nothing visible, so the draw gets neither an instruction nor an
    // index entry.
    unscissored.scissorRect = FixedRect();
    pair.appendDrawCall(unscissored);
    pair.appendProjection(0, ProjectionType::Orthographic);
    append(pair, drawCall(1));
    TargetFramebufferCache::Entry& entry = pairTargets(320, 240);
    renderer->prepareFramebufferPair(pairParams(entry));
    ASSERT_EQ(renderer->instructions.size(), 1u);
    ASSERT_EQ(renderer->renderIndices.size(), 1u);
    // The entry keeps the draw's own index, 1, although it now comes first in the list:
    // instanceIndex refers to the draw call and not to the position among the instructions.
    EXPECT_EQ(renderer->renderIndices[0].instanceIndex, 1u);

    // A pair of such projections only: no instruction and no group.
    workload->begin(4);
    FramebufferPair& empty = openPair();
    empty.appendProjection(0, ProjectionType::Rectangle);
    empty.appendDrawCall(unscissored);
    begin();
    renderer->prepareFramebufferPair(pairParams(entry));
    EXPECT_TRUE(renderer->instructions.empty());
    EXPECT_TRUE(renderer->renderIndices.empty());
    // The pair still gets a record, so later steps can look it up by index, but the record holds
    // no group to draw.
    EXPECT_TRUE(renderer->pairRecords[0]->groups.empty());
}

// The five calls are a fill, an opening marker, a draw, a closing marker and a draw. A limit of 3
// cuts just before the closing marker, so preparation also has to cope with a group that is never
// closed. A limit of 0 yields no instruction group at all.
TEST_F(PairPreparationTest, TheDrawLimitCountsClearsAndMarkersAsWell) {
    const struct {
        uint32_t maxDrawCalls;
        std::vector<Kind> kinds;
    } cases[] = {
        {0, {}},
        {3, {Kind::Clear, Kind::VertexTest, Kind::Triangles}},
        {0xFFFFFFFFu, {Kind::Clear, Kind::VertexTest, Kind::Triangles, Kind::None, Kind::Triangles}},
    };
    TargetFramebufferCache::Entry& entry = pairTargets(320, 240);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxDrawCalls);
        // Restarts the workload, so that the pair added next is pair 0 again for each case.
        workload->begin(3);
        FramebufferPair& pair = openPair();
        pair.appendProjection(0, ProjectionType::Rectangle);
        append(pair, fill(0, 0xFFFF));
        pair.appendProjection(0, ProjectionType::Orthographic);
        append(pair, marker(1, 1));
        append(pair, drawCall(2));
        append(pair, marker(3, 2));
        append(pair, drawCall(4));
        begin();
        FramebufferPairDrawParams params = pairParams(entry);
        params.maxDrawCalls = c.maxDrawCalls;
        renderer->prepareFramebufferPair(params);
        EXPECT_EQ(kinds(), c.kinds);
        EXPECT_EQ(renderer->renderIndices.size(), c.kinds.size());
        EXPECT_EQ(renderer->pairRecords[0]->groups.size(), c.kinds.empty() ? 0u : 1u);
    }
}

// With zeroDrawCounts a draw keeps its instruction and its index entry and loses only its count.
// Dropping the instruction instead would shift the entries after it against their draws.
TEST_F(PairPreparationTest, ZeroDrawCountsKeepsEveryInstructionAlignedWithItsIndices) {
    FramebufferPair& pair = openPair();
    pair.appendProjection(0, ProjectionType::Orthographic);
    for (uint32_t i = 0; i < 3; i++) {
        // Numbering starts at 10, so a draw's index cannot be mistaken for its position in the
        // lists.
        DrawCall d = drawCall(10 + i);
        d.triangleCount = 4 + i;
        d.faceIndicesStart = 12 * i;
        d.tileIndex = i;
        d.tileCount = 2;
        d.highlightColor = i;
        append(pair, d);
    }
    pair.appendProjection(0, ProjectionType::Rectangle);
    append(pair, rectangle(13, 10, 10, 20, 20));
    pair.appendProjection(0, ProjectionType::Triangle);
    append(pair, drawCall(14));
    TargetFramebufferCache::Entry& entry = pairTargets(320, 240);
    FramebufferPairDrawParams params = pairParams(entry);
    params.zeroDrawCounts = true;
    renderer->prepareFramebufferPair(params);
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Triangles, Kind::Triangles, Kind::Triangles, Kind::Rectangle,
                                          Kind::ScreenTriangles}));
    ASSERT_EQ(renderer->renderIndices.size(), 5u);
    for (uint32_t i = 0; i < 5; i++) {
        EXPECT_EQ(renderer->instructions[i].count, 0u) << i;
        EXPECT_EQ(renderer->renderIndices[i].instanceIndex, 10 + i);
    }
    const RenderIndices& second = renderer->renderIndices[1];
    EXPECT_EQ(second.faceIndicesStart, 12u);
    EXPECT_EQ(second.rdpTileIndex, 1u);
    EXPECT_EQ(second.rdpTileCount, 2u);
    EXPECT_EQ(second.highlightColor, 1u);
    // The start of the indices is kept even though the count is 0.
    EXPECT_EQ(renderer->instructions[1].first, 12u);
}

TEST_F(PairPreparationTest, FillDrawsBecomeClearsOfTheirColourDepthOrHighlight) {
    // Prepares a pair that holds a single fill and returns its instruction. The instruction is
    // returned by value, because the next call begins again and refills the renderer's list.
    const auto clearOf = [&](bool withColor, uint8_t colorSiz, const DrawCall& d) {
        workload->begin(3);
        FramebufferPair& pair = openPair(320, colorSiz);
        pair.appendProjection(0, ProjectionType::Rectangle);
        append(pair, d);
        begin();
        renderer->prepareFramebufferPair(pairParams(pairTargets(320, 240, withColor)));
        EXPECT_EQ(kinds(), std::vector<Kind>{Kind::Clear});
        return renderer->instructions.at(0);
    };
    // Both sides divide a byte by 255 in float, so an exact comparison is possible.
    const auto expectColor = [](const RenderInstruction& instruction, const Rgba8& bytes) {
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(instruction.clearValue[i], bytes[size_t(i)] / 255.0f) << i;
        }
    };

    {
        SCOPED_TRACE("16-bit colour");
        // A 16-bit target takes the low half of the fill colour: 0x5679 out of 0x12345679.
        expectColor(clearOf(true, 2, fill(0, 0x12345679)), referenceDecodePixel(2, 0x5679));
    }
    {
        SCOPED_TRACE("32-bit colour");
        // A 32-bit target uses the whole word as one pixel.
        expectColor(clearOf(true, 3, fill(0, 0x12345679)), referenceDecodePixel(3, 0x12345679));
    }
    {
        SCOPED_TRACE("highlighted");
        // A highlight colour other than 0 takes the place of the fill colour and is decoded as a
        // 32-bit pixel, even though the target here is 16-bit.
        expectColor(clearOf(true, 2, fill(0, 0x12345679, 0x11223344)), referenceDecodePixel(3, 0x11223344));
    }
    {
        SCOPED_TRACE("no colour target: depth");
        // Without a colour target the fill clears depth. The low half, 0x5678, is decoded as a
        // depth value into the first component.
        const RenderInstruction instruction = clearOf(false, 2, fill(0, 0xABCD5678));
        EXPECT_FLOAT_EQ(instruction.clearValue[0], float(referenceDecodeDepth(0x5678)));
    }
}

// Each edge moves to anchor + (x - anchor) x 0.75. Origins run from 0 at the left edge to 1024 at
// the right, so the anchors are 0, 160 and 320. For the right edge, 320 + (40 - 320) x 0.75 = 110
// and 320 + (200 - 320) x 0.75 = 230. Without an origin, or with a blend of 0, the anchor is the
// centre.
TEST_F(PairPreparationTest, RectanglesAreSqueezedTowardsTheirOriginsAnchors) {
    // Game 4:3 on a 16:9 target: the aspect factor is 0.75. The rectangle spans console x 40 to 200.
    const struct {
        const char* name;
        uint16_t origin;
        float blend;
        float left;
        float right;
    } cases[] = {
        {"no origin: the centre", NoOrigin, 1.0f, 70.0f, 190.0f},
        {"left edge", 0, 1.0f, 30.0f, 150.0f},
        {"right edge", 1024, 1.0f, 110.0f, 230.0f},
        {"left edge without blend: the centre", 0, 0.0f, 70.0f, 190.0f},
        {"centre", 512, 1.0f, 70.0f, 190.0f},
    };
    TargetFramebufferCache::Entry& entry = pairTargets(320, 240);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        workload->begin(3);
        FramebufferPair& pair = openPair();
        pair.appendProjection(0, ProjectionType::Rectangle);
        append(pair, rectangle(0, 40, 10, 200, 50, c.origin));
        begin();
        FramebufferPairDrawParams params = pairParams(entry);
        // The factor is the game's aspect over the target's: (4 / 3) / (16 / 9) = 0.75.
        params.targetAspect = 16.0f / 9.0f;
        params.aspectBlend = c.blend;
        renderer->prepareFramebufferPair(params);
        const RenderInstruction& instruction = renderer->instructions.at(0);
        const auto [left, right] = edgesOf(instruction, 320.0f);
        EXPECT_NEAR(left, c.left, 1e-3);
        EXPECT_NEAR(right, c.right, 1e-3);
        // The squeeze is horizontal only: the 40 rows of the rectangle keep their share of the
        // 240-row target.
        EXPECT_NEAR(instruction.screenScale[1], 40.0f / 240.0f, 1e-6);
        // The draw's own console-pixel grid (what a rectangle that is not upscaled samples on) puts
        // its console edges where it was placed, not at the pair's resolution scale.
        EXPECT_NEAR(instruction.gridOriginX + 40.0f * instruction.gridScaleX, c.left, 1e-3);
        // For the centred case a grid scale of 0.75 and an origin of 40 fit both edges: 40 + 40 x
        // 0.75 = 70 and 40 + 200 x 0.75 = 190.
        EXPECT_NEAR(instruction.gridOriginX + 200.0f * instruction.gridScaleX, c.right, 1e-3);
    }
}

// The aspect compared is that of the projection's scissored area. 300 / 240 = 1.25 is about 6 %
// below 4:3 and is still squeezed; 320 / 200 = 1.6 and 280 / 240 = 1.17 are too far off, so the
// rectangle keeps its 160 pixels.
TEST_F(PairPreparationTest, TheAspectFactorAppliesOnlyWithinTenPercentOfTheGamesAspect) {
    const struct {
        const char* name;
        int32_t areaWidth;
        int32_t areaHeight;
        float width; // of the rectangle's 160 console pixels
    } cases[] = {
        {"the game's aspect", 320, 240, 120.0f},
        {"6 % narrower", 300, 240, 120.0f},
        {"20 % wider", 320, 200, 160.0f},
        {"12 % narrower", 280, 240, 160.0f},
    };
    TargetFramebufferCache::Entry& entry = pairTargets(320, 240);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        workload->begin(3);
        FramebufferPair& pair = openPair();
        pair.appendProjection(0, ProjectionType::Rectangle);
        DrawCall d = rectangle(0, 40, 10, 200, 50);
        // Only the scissor changes between the cases. The rectangle lies inside each of these
        // areas, so a difference in width comes from the aspect rule alone.
        d.scissorRect = FixedRect(0, 0, c.areaWidth << 2, c.areaHeight << 2);
        append(pair, d);
        begin();
        FramebufferPairDrawParams params = pairParams(entry);
        params.targetAspect = 16.0f / 9.0f;
        renderer->prepareFramebufferPair(params);
        const auto [left, right] = edgesOf(renderer->instructions.at(0), 320.0f);
        EXPECT_NEAR(right - left, c.width, 1e-3);
    }
}

TEST_F(PairPreparationTest, FullWidthProjectionsAreStretchedAndNarrowOnesSqueezed) {
    // Scale 2 x 1.5 on a 640 x 360 target (16:9) for a 320 x 240 game (4:3): A is 0.75, the game's
    // picture is 480 pixels wide with 80 on each side, xRatio 0.75.
    const struct {
        // A viewport scale is half the viewport's width, so 160 is the full 320 and 80 covers
        // console x 80 to 240. Squeezed about the centre, that becomes 100 to 220, or 200 to 440
        // at scale 2. Anchored left it becomes 60 to 180, or 120 to 360, and the picture's centre
        // moves from 320 to 240 pixels: -80 / 320 = -0.25 in clip units.
        const char* name;
        float viewportScaleX;
        uint16_t origin;
        float blend;
        float screenScaleX;
        float offsetX;
        trelm::RenderRect scissor;
    } cases[] = {
        {"full width, no origin: stretched", 160.0f, NoOrigin, 1.0f, 1.0f, 1.0f / 640.0f, {0, 0, 640, 360}},
        {"half width: squeezed towards the centre", 80.0f, NoOrigin, 1.0f, 0.75f, 1.0f / 640.0f, {200, 0, 440, 360}},
        {"full width with an origin: squeezed", 160.0f, 512, 1.0f, 0.75f, 1.0f / 640.0f, {80, 0, 560, 360}},
        {"half width at the left edge", 80.0f, 0, 1.0f, 0.75f, -0.25f + 1.0f / 640.0f, {120, 0, 360, 360}},
    };
    TargetFramebufferCache::Entry& entry = pairTargets(640, 360);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        workload->begin(3);
        // The projection below refers to viewport 0, so the viewport and its origin are filled in
        // after the workload restarts and before the pair is prepared.
        workload->rspViewports[0] = RSPViewport{{c.viewportScaleX, 120.0f, 0.5f}, 0.0f, {160.0f, 120.0f, 0.5f}, 0.0f};
        workload->viewportOrigins[0] = c.origin;
        FramebufferPair& pair = openPair();
        pair.appendProjection(0, ProjectionType::Perspective);
        append(pair, drawCall(0));
        begin();
        FramebufferPairDrawParams params = pairParams(entry, 320, 640, 360);
        // The factors are the target size over the console size: 640 / 320 = 2 and 360 / 240 =
        // 1.5.
        params.resolutionScale.x = 2.0f;
        params.resolutionScale.y = 1.5f;
        params.targetAspect = 16.0f / 9.0f;
        params.aspectBlend = c.blend;
        renderer->prepareFramebufferPair(params);
        const RenderInstruction& instruction = renderer->instructions.at(0);
        EXPECT_EQ(instruction.kind, Kind::Triangles);
        EXPECT_FLOAT_EQ(instruction.screenScale[0], c.screenScaleX);
        EXPECT_FLOAT_EQ(instruction.screenScale[1], 1.0f);
        EXPECT_NEAR(instruction.screenOffset[0], c.offsetX, 1e-6);
        // This is the same half-pixel shift as in x, with the opposite sign because clip space
        // points up while pixel rows count down.
        EXPECT_FLOAT_EQ(instruction.screenOffset[1], -1.0f / 360.0f);
        EXPECT_EQ(instruction.rect.left, c.scissor.left);
        EXPECT_EQ(instruction.rect.top, c.scissor.top);
        EXPECT_EQ(instruction.rect.right, c.scissor.right);
        EXPECT_EQ(instruction.rect.bottom, c.scissor.bottom);
        // The viewport spans the whole target in each case; stretching and squeezing go through
        // the instruction's scale, offset and scissor instead.
        const trelm::RenderViewport& viewport = renderer->pairRecords[0]->viewport;
        EXPECT_EQ(viewport.width, 640.0f);
        EXPECT_EQ(viewport.height, 360.0f);
    }
}

// The vertex test writes the indices of a group's draws into an output that runs on through the
// pair. Draws inside a group therefore start at their offset in that output, while draws outside
// one keep their own faceIndicesStart.
TEST_F(PairPreparationTest, DrawsInAVertexTestGroupReadTheTestedIndicesAtTheRunningOffset) {
    FramebufferPair& pair = openPair();
    pair.appendProjection(0, ProjectionType::Orthographic);
    // The marker occupies one triangle itself, indices 30 to 32, so the tested range begins at 33,
    // where the first draw starts.
    append(pair, marker(0, 1, 30, 7));
    DrawCall a = drawCall(1);
    a.triangleCount = 2;
    a.faceIndicesStart = 33;
    append(pair, a);
    DrawCall b = drawCall(2);
    b.triangleCount = 3;
    b.faceIndicesStart = 39;
    append(pair, b);
    append(pair, marker(3, 2));
    DrawCall outside = drawCall(4);
    outside.faceIndicesStart = 48;
    append(pair, outside);
    // A second group stays open across projections until the pair ends.
    append(pair, marker(5, 1, 60, 9));
    pair.appendProjection(0, ProjectionType::Perspective);
    DrawCall d = drawCall(6);
    // Four triangles make the 12 indices of the second group, which is counted although its draw
    // belongs to another projection than its marker.
    d.triangleCount = 4;
    d.faceIndicesStart = 63;
    append(pair, d);
    TargetFramebufferCache::Entry& entry = pairTargets(320, 240);
    FramebufferPairDrawParams params = pairParams(entry);
    params.resolutionScale.x = 2.0f;
    params.resolutionScale.y = 2.0f;
    renderer->prepareFramebufferPair(params);

    // The closing marker becomes an instruction of kind None, which draws nothing but keeps the
    // instructions in step with their index entries.
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::VertexTest, Kind::Triangles, Kind::Triangles, Kind::None,
                                          Kind::Triangles, Kind::VertexTest, Kind::Triangles}));
    const std::vector<RenderInstruction>& instructions = renderer->instructions;
    const RSPVertexTestZCB& first = instructions[0].vertexTest;
    EXPECT_EQ(first.resolutionScale[0], 2.0f);
    EXPECT_EQ(first.vertexIndex, 7u);
    // The group's two draws hold 2 + 3 triangles, so 15 indices are read from 33 on and written
    // from 0 on.
    EXPECT_EQ(first.srcIndexStart, 33u);
    EXPECT_EQ(first.dstIndexStart, 0u);
    EXPECT_EQ(first.indexCount, 15u);
    // The first draw starts the output at 0, and the second follows its 2 x 3 indices at 6. The
    // draw outside the groups keeps 48 and flag 0. The draw of the second group starts at 15,
    // after all the indices of the first.
    const struct {
        uint32_t instruction;
        uint32_t first;
        uint8_t flags;
    } draws[] = {{1, 0, 1}, {2, 6, 1}, {4, 48, 0}, {6, 15, 1}};
    for (const auto& draw : draws) {
        SCOPED_TRACE(draw.instruction);
        EXPECT_EQ(instructions[draw.instruction].first, draw.first);
        EXPECT_EQ(instructions[draw.instruction].flags, draw.flags);
    }
    const RSPVertexTestZCB& second = instructions[5].vertexTest;
    EXPECT_EQ(second.vertexIndex, 9u);
    EXPECT_EQ(second.srcIndexStart, 63u);
    // The offset carries on from the first group. Starting again at 0 would overwrite indices that
    // the earlier draws read.
    EXPECT_EQ(second.dstIndexStart, 15u);
    EXPECT_EQ(second.indexCount, 12u);
    const FramebufferPairRecord& record = *renderer->pairRecords[0];
    // The vertex tests do not split the pair: one group lists all seven instructions in order, the
    // empty one included.
    ASSERT_EQ(record.groups.size(), 1u);
    EXPECT_EQ(record.instructionLists.at(0), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
}

// Draws and markers between the two fills become None instead of disappearing, so the six index
// entries still match the six calls.
TEST_F(PairPreparationTest, APairWithoutAColourImageRecordsOnlyItsClearsWithOneWarning) {
    FramebufferPair& pair = openPair();
    pair.appendProjection(0, ProjectionType::Rectangle);
    append(pair, fill(0, 0x5678));
    pair.appendProjection(0, ProjectionType::Orthographic);
    append(pair, marker(1, 1));
    append(pair, drawCall(2, DecalMode | DepthCompare));
    append(pair, marker(3, 2));
    pair.appendProjection(0, ProjectionType::Rectangle);
    append(pair, rectangle(4, 0, 0, 10, 10));
    append(pair, fill(5, 0x1234));
    TargetFramebufferCache::Entry& entry = pairTargets(320, 240, false);
    renderer->prepareFramebufferPair(pairParams(entry));
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Clear, Kind::None, Kind::None, Kind::None, Kind::None, Kind::Clear}));
    EXPECT_EQ(renderer->renderIndices.size(), 6u);
    // Four calls are dropped but the pair warns once. The indices fit the first of them: pair 0,
    // projection 1, call 0 within that projection.
    ASSERT_EQ(workload->warnings.size(), 1u);
    const WorkloadMessage& warning = workload->warnings[0];
    EXPECT_EQ(warning.kind, WorkloadMessageKind::DrawCall);
    EXPECT_EQ(warning.text, "A framebuffer pair without a color image holds draws: only its clears were drawn.");
    EXPECT_EQ(warning.indices[0], 0u);
    EXPECT_EQ(warning.indices[1], 1u);
    EXPECT_EQ(warning.indices[2], 0u);

    // A pair can be recorded only after its workload is submitted and the setup recorded, in this
    // order.
    renderer->submitWorkload(worker.get(), *workload);
    renderer->recordSetup(worker.get(), {}, nullptr, workload->outputBuffers);
    renderer->waitForUploaders(); // its thread's buffer mappings are logged too
    // Clears the lines of submission and setup, since the comparison below is of the complete log.
    // It therefore also shows that no pipeline is bound and nothing is drawn.
    takeLines();
    renderer->recordFramebufferPair(worker.get(), 0);
    const std::string list = nameOf(worker->commandList.get()) + " ";
    // The one barrier expected names this texture alone, because the pair has no colour target to
    // move into a state.
    const std::string depth = nameOf(entry.depthTarget->texture.get());
    EXPECT_EQ(
        takeLines(),
        (std::vector<std::string>{
            list + "barriers stages=0x1 buffers=[] textures=[" + depth + ":4]",
            list + "setFramebuffer " + nameOf(entry.framebuffer.get()),
            list + "clearDepthStencil 1 0 " + format("%g", double(float(referenceDecodeDepth(0x5678)))) + " 0 all",
            list + "clearDepthStencil 1 0 " + format("%g", double(float(referenceDecodeDepth(0x1234)))) + " 0 all",
        }));
}

TEST(ScaleScissorTest, EveryEdgeTakesItsOwnRounding) {
    // 321 console pixels (odd, so the anchors' integer halves truncate), scale 1.5 x 2.5: the
    // vertical scale rounds to 3 for the alignment of anchored edges. The rectangle's edges round up
    // to 11, 5, 201 and 151 pixels; its top and bottom scale to 12.5 and 377.5, which lroundf takes
    // away from zero.
    const FixedRect rect(41, 17, 801, 601);
    const float scale[2] = {1.5f, 2.5f};
    // An anchored edge moves outwards from its rounded pixel p to p - (p % 3 + 2), right edges
    // included. For the centre, 72 % 3 = 0 gives 70 and 287 % 3 = 2 gives 283. For the right edge,
    // 132 becomes 130 and 347 becomes 343. Each edge follows its own origin, so in the last case
    // the left edge is aligned and the right edge stays at 287.
    const struct {
        const char* name;
        float factor;
        float blend;
        uint16_t leftOrigin;
        uint16_t rightOrigin;
        trelm::RenderRect expected;
    } cases[] = {
        // Anchor 160: 48.25 x 1.5 = 72.375 floors, 190.75 x 1.5 = 286.125 ceils; no alignment.
        {"no origin", 0.75f, 1.0f, NoOrigin, NoOrigin, {72, 13, 287, 378}},
        {"no origin, no blend", 0.75f, 0.0f, NoOrigin, NoOrigin, {72, 13, 287, 378}},
        // Anchor 0: 12.375 floors to 12, less (12 % 3 + 2); 226.125 ceils to 227, less (2 + 227 % 3).
        {"left edge", 0.75f, 1.0f, 0, 0, {10, 13, 223, 378}},
        // Without blend an origin anchors at the centre, but anchored edges still align.
        {"left edge, no blend", 0.75f, 0.0f, 0, 0, {70, 13, 283, 378}},
        {"centre", 0.75f, 1.0f, 512, 512, {70, 13, 283, 378}},
        {"centre, no blend", 0.75f, 0.0f, 512, 512, {70, 13, 283, 378}},
        // Anchor 321: 88.5 x 1.5 = 132.75 floors to 132 (not rounded to 133); 346.5 ceils to 347.
        {"right edge", 0.75f, 1.0f, 1024, 1024, {130, 13, 343, 378}},
        {"right edge, no blend", 0.75f, 0.0f, 1024, 1024, {70, 13, 283, 378}},
        // Widened past the left border: -99.75 floors to -100, whose remainder by 3 is -1.
        {"right edge widened", 1.25f, 1.0f, 1024, 1024, {-101, 13, 253, 378}},
        {"left edge anchored, right edge free", 0.75f, 1.0f, 0, NoOrigin, {10, 13, 287, 378}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const trelm::RenderRect result =
            scaleScissor(rect, scale, 321, c.factor, c.blend, 2, c.leftOrigin, c.rightOrigin);
        EXPECT_EQ(result.left, c.expected.left);
        EXPECT_EQ(result.top, c.expected.top);
        EXPECT_EQ(result.right, c.expected.right);
        EXPECT_EQ(result.bottom, c.expected.bottom);
    }
    // An empty rectangle has to come back as zeros before any alignment: with these origins an
    // edge at 0 would otherwise turn into 0 - (0 + 2) = -2.
    const trelm::RenderRect null = scaleScissor(FixedRect(), scale, 321, 1.0f, 1.0f, 2, 0, 0);
    EXPECT_EQ(null.left, 0);
    EXPECT_EQ(null.top, 0);
    EXPECT_EQ(null.right, 0);
    EXPECT_EQ(null.bottom, 0);
}

} // namespace
} // namespace Vexil::test
