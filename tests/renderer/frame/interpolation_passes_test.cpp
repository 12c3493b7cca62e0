// The interpolation passes on the recording device: what each writes at a displayed frame's
// weights (unmatched data kept bit for bit, matched data between the two game frames, the aspect
// factor, the camera override, skipped projections), the upload requests each hands its uploader,
// the passes' uploaders, and the world-transform pass's constants and recording.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "frame_recording_test.h"
#include "interpolation_fixture.h"
#include "vexil/draw_buffers.h"
#include "vexil/interpolation_passes.h"
#include "vexil/world_transform_pass.h"

namespace Vexil::test {
namespace {

// One address serves nearly every pair in these tests. The camera override test also adds a pair
// at Image + 0x10000, so that its second camera is drawn into another image and becomes a scene of
// its own.
constexpr uint32_t Image = 0x100000;

// Compares bits and not values: 0.0f and -0.0f differ here, and a NaN equals itself when its bits
// match. Padding counts too, so elements pass only when they were copied whole. The empty case is
// answered before memcmp, since data() of an empty vector may be null.
template <typename T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The same bitwise rule for one matrix. Tests use it where the game's matrix must come through
// without arithmetic, and expectMatrixNear where a result was calculated.
bool sameBytes(const Matrix4& a, const Matrix4& b) { return std::memcmp(&a, &b, sizeof(Matrix4)) == 0; }

// a x b for row vectors, in double.
Matrix4 product(const Matrix4& a, const Matrix4& b) { return InterpolationWorkloads::multiply(a, b); }

// The tolerance is absolute for expected values up to 1 in size and relative above that: with
// 1e-6, an expected 0.5 may be off by 1e-6 and an expected 12 by 1.2e-5. This keeps large
// translations from failing on plain float rounding.
void expectMatrixNear(const Matrix4& actual, const Matrix4& expected, float tolerance, const std::string& what) {
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            EXPECT_NEAR(actual.m[r][c], expected.m[r][c], tolerance * std::max(1.0f, std::fabs(expected.m[r][c])))
                << what << " [" << r << "][" << c << "]";
        }
    }
}

Matrix4 movedTo(float x, float y, float z) { return makeTranslationMatrix(Float4{x, y, z, 1.0f}); }

// The fixture owns one pass of each kind and drives them as a frame would. A test fills workloads
// in the ring, lets a processor's processScene start the batch, and puts the match records in
// place. It then calls run, which writes the interpolated arrays in the workload, and, where
// uploads matter, finish, which hands those arrays to the pass's uploader. The records must be in
// place after processScene and before run.
class InterpolationPassesTest : public FrameRecordingTest, public InterpolationWorkloads {
protected:
    // A fatal failure in the base SetUp only returns from that function, so it is asked for here.
    // Without the check the passes would be reset on a fixture that is only half set up.
    void SetUp() override {
        FrameRecordingTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        tiles.reset(&device, generations);
        lookAts.reset(&device, generations);
        transforms.reset(&device, generations);
        projections.reset(&device, generations);
    }
    // Reverse of SetUp: the passes and their uploaders, which were reset with this device, end
    // before the base class takes its own state down.
    void TearDown() override {
        tiles.destroy();
        lookAts.destroy();
        transforms.destroy();
        projections.destroy();
        FrameRecordingTest::TearDown();
    }

    // Builds the arguments with `current` as the batch being drawn and `previous` as the one
    // before it. Tests that alternate the two processors swap these pointers afterwards. The
    // default aspect scale of 1 leaves projections unscaled for every group setting.
    InterpolationPassArgs args(float cur, float prev, float aspect = 1.0f) {
        InterpolationPassArgs a;
        a.worker = worker.get();
        a.ring = &ring;
        a.current = &current;
        a.previous = &previous;
        a.curFrameWeight = cur;
        a.prevFrameWeight = prev;
        a.aspectRatioScale = aspect;
        return a;
    }

    // Workload `slot` with random world matrices, tiles and look-at vectors (no NaN), one camera
    // drawn by one perspective projection, and its record valid or not.
    Workload& filledWorkload(uint32_t slot, bool valid) {
        // The seed depends only on the slot, so a slot gets the same values in every run while
        // different slots hold different data. A mix-up between workloads therefore shows as a
        // byte difference.
        Workload& w = workload(slot);
        std::mt19937 random(slot + 1);
        std::uniform_real_distribution<float> value(-50.0f, 50.0f);
        // Whatever transforms the workload starts with are dropped, so it has exactly four world
        // matrices. The upload test counts on that number.
        w.worldTransforms.clear();
        for (int i = 0; i < 4; i++) {
            Matrix4& m = w.worldTransforms.emplace_back();
            for (auto& row : m.m) {
                for (float& v : row) {
                    v = value(random);
                }
            }
        }
        // Negative zero equals zero in a float comparison but has other bits. Adding +0.0f to it
        // already gives +0.0f, so the byte comparison catches a pass that does arithmetic on an
        // unmatched matrix where it should copy it.
        w.worldTransforms[1].m[3][3] = -0.0f;
        for (int i = 0; i < 3; i++) {
            RDPTile& tile = w.rdpTiles.emplace_back();
            // Fields that are not coordinates get values as well, so the tests can see that a
            // moved tile keeps them.
            tile.fmt = uint32_t(i);
            tile.masks = 32;
            tile.uls = value(random);
            tile.ult = value(random);
            tile.lrs = value(random);
            tile.lrt = value(random);
            tile.cmt = 2;
            RSPLookAt& lookAt = w.rspLookAts.emplace_back();
            for (int k = 0; k < 3; k++) {
                lookAt.x[k] = value(random);
                lookAt.y[k] = value(random);
            }
            // The pads get random values too, because an interpolated look-at must carry them over
            // unchanged.
            lookAt.xPad = value(random);
            lookAt.yPad = value(random);
        }
        // Transform 0 is the workload's default one, so the camera lands at index 1. That is why
        // tests look at element 1 of the view and projection arrays.
        const uint32_t t = addCamera(w, camera(value(random)), perspective());
        addProjection(addPair(w, Image), t, ProjectionType::Perspective);
        WorkloadInterpolation& record = current.interpolations[slot];
        // Starts from a fresh record, then sizes each state list to the workload's arrays, one
        // state per element. The default states match nothing, so a test turns on just the
        // elements it wants to move.
        record = WorkloadInterpolation();
        record.valid = valid ? 1 : 0;
        record.transformStates.resize(w.worldTransforms.size());
        record.tileStates.resize(w.rdpTiles.size());
        record.lookAtStates.resize(w.rspLookAts.size());
        record.projectionStates.resize(w.viewTransforms.size());
        return w;
    }

    // Starts the batch of `slots` on the current processor, keeping the records the test filled.
    void startBatch(const std::vector<uint32_t>& slots) {
        // The records are copied out before processScene and put back after it, so whatever it
        // does to them is undone and the passes see what the test filled in. Calling processScene
        // directly would lose that guarantee.
        std::array<WorkloadInterpolation, WorkloadRingSize> kept = current.interpolations;
        current.processScene(ring, slots);
        current.interpolations = kept;
    }

    BufferGenerationCounter generations;
    TileInterpolationPass tiles;
    LookAtInterpolationPass lookAts;
    TransformInterpolationPass transforms;
    ProjectionInterpolationPass projections;
};

TEST_F(InterpolationPassesTest, AtWeightsOneAndZeroUnmatchedDataIsKeptBitForBit) {
    for (const bool valid : {true, false}) {
        SCOPED_TRACE(valid ? "a paired workload with nothing matched" : "a workload without a partner");
        Workload& w = filledWorkload(0, valid);
        // Slot 0 is used by both rounds. Arrays left from the paired round would make the
        // emptiness checks of the round without a partner meaningless, so they are emptied first.
        w.interpolatedRDPTiles.clear();
        w.interpolatedLookAts.clear();
        startBatch({0});
        // At a previous weight of 0 a matched element would sit exactly on the older game frame.
        // These elements have no older counterpart, so their previous-frame arrays must hold the
        // current game data instead.
        const InterpolationPassArgs a = args(1.0f, 0.0f);
        tiles.run(a);
        lookAts.run(a);
        transforms.run(a);
        projections.run(a);

        if (valid) {
            EXPECT_TRUE(sameBytes(w.interpolatedRDPTiles, w.rdpTiles));
            EXPECT_TRUE(sameBytes(w.interpolatedLookAts, w.rspLookAts));
        } else {
            // Without a partner nothing is interpolated and nothing uploaded: the GPU keeps the game's.
            EXPECT_TRUE(w.interpolatedRDPTiles.empty());
            EXPECT_TRUE(w.interpolatedLookAts.empty());
        }
        // World and camera arrays are written in both rounds, unlike tiles and look-ats: a
        // workload without a partner still gets its current, previous and inverse transpose
        // matrices.
        EXPECT_TRUE(sameBytes(w.curWorldTransforms, w.worldTransforms));
        EXPECT_TRUE(sameBytes(w.prevWorldTransforms, w.worldTransforms));
        ASSERT_EQ(w.invTWorldTransforms.size(), w.worldTransforms.size());
        for (size_t i = 0; i < w.worldTransforms.size(); i++) {
            // Equal bytes are a fair demand here, since the expected value comes from the same
            // inverseTranspose on the same unchanged matrix.
            EXPECT_TRUE(sameBytes(w.invTWorldTransforms[i], inverseTranspose(w.worldTransforms[i])));
        }
        EXPECT_TRUE(sameBytes(w.interpolatedViewTransforms, w.viewTransforms));
        EXPECT_TRUE(sameBytes(w.interpolatedProjTransforms, w.projTransforms));
        EXPECT_TRUE(sameBytes(w.prevViewTransforms, w.viewTransforms));
        EXPECT_TRUE(sameBytes(w.prevProjTransforms, w.projTransforms));
        // The default transform 0 draws nothing: its merged projection stays. The camera's is
        // view x projection again.
        EXPECT_TRUE(sameBytes(w.interpolatedViewProjTransforms[0], w.viewProjTransforms[0]));
        // The expected product is worked out separately, in double, so the pass's result may
        // differ in the last bits and is compared with a tolerance.
        expectMatrixNear(w.interpolatedViewProjTransforms[1], product(w.viewTransforms[1], w.projTransforms[1]), 1e-6f,
                         "view x projection");
        // Unmatched views and projections are the same at both weights, so the two merged matrices
        // come from identical inputs and must agree to the bit.
        EXPECT_TRUE(sameBytes(w.prevViewProjTransforms[1], w.interpolatedViewProjTransforms[1]));
    }
}

// Four transforms take four ways through the pass. The first is matched and moves, the second is
// unmatched in a paired workload, the third has a NaN in its previous matrix, and the fourth
// points past the end of the previous workload. All but the first must come out as the game's own.
TEST_F(InterpolationPassesTest, MatchedWorldTransformsMoveBetweenTheTwoGameFrames) {
    Workload& w = filledWorkload(0, true);
    Workload& before = workload(9);
    // The previous workload has only three matrices, so index 7 is out of range for it. It lives
    // in slot 9, which the record names as previousSlot.
    before.worldTransforms = {movedTo(0.0f, 0.0f, 0.0f), movedTo(1.0f, 2.0f, 3.0f), IdentityMatrix};
    before.worldTransforms[2].m[1][1] = NAN;
    w.worldTransforms = {movedTo(8.0f, 0.0f, 0.0f), movedTo(5.0f, 2.0f, 3.0f), movedTo(1.0f, 1.0f, 1.0f),
                         IdentityMatrix};
    w.worldTransforms[3].m[0][0] = 0.0f; // a zero scale: no inverse
    WorkloadInterpolation& record = current.interpolations[0];
    record.previousSlot = 9;
    record.transformStates.assign(4, TransformInterpolationState());
    const uint32_t previousIndices[4] = {0, 1, 2, 7}; // 2: NaN; 7: not there
    for (uint32_t i = 0; i < 4; i++) {
        TransformInterpolationState& state = record.transformStates[i];
        // The clamp is only for this test's own read: index 7 takes matrix 2 here so that there is
        // something to decompose, while the state below still gets the 7 that the pass must
        // reject.
        const Matrix4& from = before.worldTransforms[std::min(previousIndices[i], 2u)];
        state.setTranslationMode(from, w.worldTransforms[i], 1);
        // The previous matrix is decomposed first and the current one second, the same order as in
        // the camera test further down. The two calls differ only in their matrix, so the order is
        // what tells them apart.
        state.decompose(from, 1);
        state.decompose(w.worldTransforms[i], 1);
        state.previousIndex = previousIndices[i];
        state.matched = 1;
    }
    // Its previous matrix exists and differs: blended at 0.75, the x translation would go from 1
    // to 5 and land on 4. Only the cleared flag keeps it at the game's 5.
    record.transformStates[1].matched = 0; // paired workload, unmatched transform
    startBatch({0});
    transforms.run(args(0.75f, 0.25f));

    // The x translation goes from 0 to 8, so weight 0.75 gives 6 for the current matrix and weight
    // 0.25 gives 2 for the previous one.
    expectMatrixNear(w.curWorldTransforms[0], movedTo(6.0f, 0.0f, 0.0f), 1e-6f, "current weight");
    expectMatrixNear(w.prevWorldTransforms[0], movedTo(2.0f, 0.0f, 0.0f), 1e-6f, "previous weight");
    // The inverse transpose follows the interpolated matrix at 6 and not the game's at 8, so the
    // pass must build it after the blend.
    expectMatrixNear(w.invTWorldTransforms[0], inverseTranspose(movedTo(6.0f, 0.0f, 0.0f)), 1e-6f, "inverse transpose");
    EXPECT_TRUE(sameBytes(w.curWorldTransforms[1], w.worldTransforms[1]));
    EXPECT_TRUE(sameBytes(w.curWorldTransforms[2], w.worldTransforms[2])) << "a NaN previous matrix";
    EXPECT_TRUE(sameBytes(w.prevWorldTransforms[2], w.worldTransforms[2]));
    EXPECT_TRUE(sameBytes(w.curWorldTransforms[3], w.worldTransforms[3])) << "a previous index past the workload";
    // A singular matrix has no inverse, so no exact result is asked for, only one without NaN or
    // infinity.
    EXPECT_TRUE(isFiniteMatrix(w.invTWorldTransforms[3])) << "the inverse transpose of a zero scale";
}

TEST_F(InterpolationPassesTest, TilesAndLookAtsOfPairedElementsMove) {
    Workload& w = filledWorkload(0, true);
    WorkloadInterpolation& record = current.interpolations[0];
    TileInterpolationState& tile = record.tileStates[1];
    // Only tile 1 and look-at 2 are switched on. Their neighbours keep a default state and serve
    // as the check that a paired workload does not move everything.
    tile.interpolate = 1;
    const float from[4] = {0.0f, 4.0f, 8.0f, -8.0f};
    const float to[4] = {4.0f, 4.0f, 16.0f, 0.0f};
    // The end points come from the state and not from the tile, whose own coordinates are random.
    // The results below therefore show that the pass blends previous and current from the record.
    std::copy(std::begin(from), std::end(from), tile.previous);
    std::copy(std::begin(to), std::end(to), tile.current);
    LookAtInterpolationState& lookAt = record.lookAtStates[2];
    lookAt.interpolate = 1;
    // A look-at state holds the change over the game frame instead of two end points. The drawn
    // vector is the game's minus (1 - weight) times that change: at weight 0.25 the x delta of 0.4
    // takes 0.3 off the game's value, and at weight 1 nothing would be taken off.
    const float deltaX[4] = {0.4f, -0.8f, 0.2f, 0.0f};
    const float deltaY[4] = {-0.1f, 0.0f, 1.0f, 0.0f};
    std::copy(std::begin(deltaX), std::end(deltaX), lookAt.deltaX);
    std::copy(std::begin(deltaY), std::end(deltaY), lookAt.deltaY);
    startBatch({0});
    tiles.run(args(0.25f, 0.0f));
    lookAts.run(args(0.25f, 0.0f));

    const RDPTile& moved = w.interpolatedRDPTiles[1];
    // At weight 0.25: 0 to 4 gives 1, 4 to 4 stays 4, 8 to 16 gives 10 and -8 to 0 gives -6. All
    // of these are exact in float, so plain equality holds.
    EXPECT_EQ(moved.uls, 1.0f);
    EXPECT_EQ(moved.ult, 4.0f);
    EXPECT_EQ(moved.lrs, 10.0f);
    EXPECT_EQ(moved.lrt, -6.0f);
    // The four coordinates are put back to the game's in a copy. Whatever still differs after that
    // is a field the pass should not have touched.
    RDPTile rest = moved;
    rest.uls = w.rdpTiles[1].uls;
    rest.ult = w.rdpTiles[1].ult;
    rest.lrs = w.rdpTiles[1].lrs;
    rest.lrt = w.rdpTiles[1].lrt;
    EXPECT_EQ(std::memcmp(&rest, &w.rdpTiles[1], sizeof(RDPTile)), 0) << "only the coordinates change";
    EXPECT_EQ(std::memcmp(&w.interpolatedRDPTiles[0], &w.rdpTiles[0], sizeof(RDPTile)), 0) << "interpolate 0";

    const RSPLookAt& game = w.rspLookAts[2];
    const RSPLookAt& drawn = w.interpolatedLookAts[2];
    for (int k = 0; k < 3; k++) {
        EXPECT_FLOAT_EQ(drawn.x[k], game.x[k] - 0.75f * deltaX[k]);
        EXPECT_FLOAT_EQ(drawn.y[k], game.y[k] - 0.75f * deltaY[k]);
    }
    EXPECT_EQ(drawn.xPad, game.xPad);
    EXPECT_EQ(drawn.yPad, game.yPad);
    EXPECT_EQ(std::memcmp(&w.interpolatedLookAts[0], &w.rspLookAts[0], sizeof(RSPLookAt)), 0);
}

// Each row is checked twice: directly through aspectFactor, and then through a run of the pass,
// which must apply that same factor to the matrices of both displayed weights.
TEST_F(InterpolationPassesTest, AspectFactorTable) {
    constexpr float Scale = 1.5f;
    struct Case {
        uint8_t aspect;
        bool covering;
        uint16_t origin;
        ProjectionType type;
        float factor;
    };
    // With a scale of 1.5 the factor is 1 / 1.5, about 0.667. It is computed by the same float
    // division the result is compared with, so EXPECT_EQ can be used.
    const float squeezed = 1.0f / Scale;
    // Read by group setting: 0 squeezes only when the viewport covers the image and its origin is
    // 2048, 1 leaves the projection alone, and 2 squeezes in every combination listed, whatever
    // the viewport or origin. The value 7 behaves like 1 in its row. A rectangle projection keeps
    // factor 1 even where a perspective one with the same settings is squeezed.
    const std::vector<Case> cases = {
        {0, true, 2048, ProjectionType::Perspective, squeezed},
        {0, true, 2048, ProjectionType::Orthographic, squeezed},
        {0, false, 2048, ProjectionType::Perspective, 1.0f},
        {0, true, 1024, ProjectionType::Perspective, 1.0f},
        {0, false, 1024, ProjectionType::Perspective, 1.0f},
        {0, true, 2048, ProjectionType::Rectangle, 1.0f},
        {1, true, 2048, ProjectionType::Perspective, 1.0f},
        {1, false, 2048, ProjectionType::Perspective, 1.0f},
        {1, true, 1024, ProjectionType::Perspective, 1.0f},
        {1, false, 1024, ProjectionType::Perspective, 1.0f},
        {2, true, 2048, ProjectionType::Perspective, squeezed},
        {2, false, 2048, ProjectionType::Perspective, squeezed},
        {2, true, 1024, ProjectionType::Perspective, squeezed},
        {2, false, 1024, ProjectionType::Orthographic, squeezed},
        {7, true, 2048, ProjectionType::Perspective, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ASPECT " << int(c.aspect) << (c.covering ? " covering" : " narrow")
                                          << " origin " << c.origin << " type " << uint32_t(c.type));
        Workload& w = workload(0);
        const uint32_t t = addCamera(w, camera(0.0f), perspective(), c.aspect);
        w.viewportOrigins[t] = c.origin;
        if (!c.covering) {
            w.rspViewports[t].translate[0] = 200.0f; // x from 40 to 360: wider than high, not from 0
        }
        Projection& projection = addProjection(addPair(w, Image), t, c.type);
        EXPECT_EQ(ProjectionInterpolationPass::aspectFactor(w, w.fbPairs.pairs[0], projection, Scale), c.factor);
        // With a display scale of 1 there is nothing to correct, so the factor is 1 even for the
        // rows that squeeze at 1.5.
        EXPECT_EQ(ProjectionInterpolationPass::aspectFactor(w, w.fbPairs.pairs[0], projection, 1.0f), 1.0f);

        // Through the pass: the projection's first column carries the factor.
        current.processScene(ring, std::vector<uint32_t>{0});
        // No transform is matched and the weight is 1, so the aspect factor is the only thing that
        // can change a projection here.
        projections.run(args(1.0f, 0.0f, Scale));
        // A rectangle projection is compared with the untouched copy and leaves the loop, so its
        // merged matrix is not checked.
        if (c.type == ProjectionType::Rectangle) {
            EXPECT_TRUE(sameBytes(w.interpolatedProjTransforms[t], w.projTransforms[t]));
            continue;
        }
        // With row vectors the output x is the dot product with the first column. Scaling that
        // column by the factor narrows the picture horizontally and leaves y, z and w as they
        // were.
        Matrix4 expected = w.projTransforms[t];
        for (auto& row : expected.m) {
            row[0] *= c.factor;
        }
        EXPECT_TRUE(sameBytes(w.interpolatedProjTransforms[t], expected));
        // The previous matrices get the same factor as the current ones. If only one of them were
        // squeezed, a still camera would appear to move sideways between the two.
        EXPECT_TRUE(sameBytes(w.prevProjTransforms[t], expected));
        expectMatrixNear(w.interpolatedViewProjTransforms[t], product(w.viewTransforms[t], expected), 1e-6f,
                         "view x proj");
    }
    // Taller than wide: no automatic squeeze.
    Workload& w = workload(0);
    // The setting is 0 again, which squeezes in the first row of the table, so the taller shape is
    // what brings the factor back to 1.
    const uint32_t t = addCamera(w, camera(0.0f), perspective(), 0);
    w.rspViewports[t].scale[1] = 480.0f;
    Projection& tall = addProjection(addPair(w, Image), t, ProjectionType::Perspective);
    // The scissor is raised along with the viewport. The shift by 2 makes room for two fraction
    // bits, so 480 << 2 stands for 480 lines.
    tall.area = FixedRect(0, 0, FullWidth, 480 << 2);
    EXPECT_EQ(ProjectionInterpolationPass::aspectFactor(w, w.fbPairs.pairs[0], tall, Scale), 1.0f);
}

// A pair whose colour image is not as wide as the VI's view holds a view the game draws to sample
// it, drawn at the game's aspect: none of its projections is scaled, whatever its group says. A pair
// as wide as the view, or any while the view's width is unknown, follows the table above.
TEST_F(InterpolationPassesTest, AViewDrawnAtTheGamesAspectKeepsItsProjections) {
    constexpr float Scale = 1.5f;
    const struct {
        const char* name;
        int32_t viewWidth;
        uint16_t pairWidth;
        uint8_t aspect;
        float factor;
    } cases[] = {
        {"as wide as the view", 320, 320, 0, 1.0f / Scale},   {"the view's width unknown", 0, 64, 0, 1.0f / Scale},
        {"narrower than the view", 320, 64, 0, 1.0f},         {"narrower, ASPECT 2", 320, 64, 2, 1.0f},
        {"wider than the view, ASPECT 2", 320, 640, 2, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workload& w = workload(0);
        // A width of 0 stands for a view whose size is not known. In that case even a 64 wide pair
        // follows the normal table and is squeezed.
        w.viRectangle[0] = c.viewWidth;
        w.viRectangle[1] = 240;
        const uint32_t t = addCamera(w, camera(0.0f), perspective(), c.aspect);
        // The pair is built by hand because its width has to vary. Its drawn area stays full size
        // in each case, so a narrow pair is told apart by its width alone and not by what was
        // drawn into it.
        w.addFramebufferPair(Image, 0, 2, c.pairWidth, 0);
        FramebufferPair& pair = w.fbPairs.current();
        pair.drawColorArea = FixedRect(0, 0, FullWidth, FullHeight);
        pair.drawCallCount = 1;
        Projection& projection = addProjection(pair, t, ProjectionType::Perspective);
        EXPECT_EQ(ProjectionInterpolationPass::aspectFactor(w, pair, projection, Scale), c.factor);

        current.processScene(ring, std::vector<uint32_t>{0});
        projections.run(args(1.0f, 0.0f, Scale));
        Matrix4 expected = w.projTransforms[t];
        for (auto& row : expected.m) {
            row[0] *= c.factor;
        }
        EXPECT_TRUE(sameBytes(w.interpolatedProjTransforms[t], expected));
    }
}

TEST_F(InterpolationPassesTest, AProjectionWithoutAScissorKeepsTheCopies) {
    Workload& w = workload(0);
    // Setting 2 with a scale of 1.5 would squeeze this projection if it were processed, so
    // unchanged bytes show that it was skipped.
    const uint32_t t = addCamera(w, camera(3.0f), perspective(), 2);
    Projection& projection = addProjection(addPair(w, Image), t, ProjectionType::Perspective);
    projection.area = FixedRect();           // no draw gave it a scissor
    // Acts as a marker: if the pass rebuilt the merged matrix from view and projection, the 42
    // would be gone.
    w.viewProjTransforms[t].m[0][0] = 42.0f; // a merged projection that view x projection would not give
    current.processScene(ring, std::vector<uint32_t>{0});
    // The scene must still exist. Otherwise the pass would have nothing to walk over, and the
    // untouched copies would not show that the projection itself is skipped.
    ASSERT_EQ(current.perspectiveScenes.size(), 1u);
    projections.run(args(1.0f, 0.0f, 1.5f));
    EXPECT_TRUE(sameBytes(w.interpolatedViewTransforms, w.viewTransforms));
    EXPECT_TRUE(sameBytes(w.interpolatedProjTransforms, w.projTransforms));
    EXPECT_TRUE(sameBytes(w.interpolatedViewProjTransforms, w.viewProjTransforms));
    EXPECT_TRUE(sameBytes(w.prevViewProjTransforms, w.viewProjTransforms));
}

// Both rounds use the same matched camera, so the second one also shows that the override wins
// over a match. The other camera in the workload is there to show that neither the match nor the
// override leaks into the next scene.
TEST_F(InterpolationPassesTest, AMatchedCameraMovesAndTheOverrideReplacesIt) {
    Workload& before = workload(4);
    // The matching camera sits at index 2 here but at index 1 in the current workload. The pass
    // has to follow previousIndex; using its own index would blend from the identity matrix.
    before.viewTransforms = {IdentityMatrix, IdentityMatrix, camera(0.0f)};
    before.projTransforms = {IdentityMatrix, IdentityMatrix, perspective(1.0f)};
    for (const bool overridden : {false, true}) {
        SCOPED_TRACE(overridden ? "with the camera override" : "matched");
        Workload& w = workload(0);
        const uint32_t t = addCamera(w, camera(8.0f), perspective(2.0f));
        const uint32_t other = addCamera(w, camera(8.0f), perspective(4.0f));
        addProjection(addPair(w, Image), t, ProjectionType::Perspective);
        addProjection(addPair(w, Image + 0x10000), other, ProjectionType::Perspective);
        const Matrix4 overrideView = movedTo(0.0f, 0.0f, -3.0f);
        const Matrix4 overrideProjection = perspective(0.5f);
        if (overridden) {
            w.cameraOverride = 1;
            w.cameraValue32 = 0; // the first scene only
            // The eight override rows hold the view in rows 0 to 3 and the projection in rows 4 to
            // 7.
            for (int r = 0; r < 4; r++) {
                for (int c = 0; c < 4; c++) {
                    w.cameraRows[r][c] = overrideView.m[r][c];
                    w.cameraRows[4 + r][c] = overrideProjection.m[r][c];
                }
            }
        }
        current.processScene(ring, std::vector<uint32_t>{0});
        ASSERT_EQ(current.perspectiveScenes.size(), 2u);
        // The record is filled after processScene, so nothing that call does can disturb it. The
        // second camera's state is left at its default, which means unmatched.
        WorkloadInterpolation& record = current.interpolations[0];
        record.valid = 1;
        record.previousSlot = 4;
        record.projectionStates.resize(w.viewTransforms.size());
        TransformInterpolationState& state = record.projectionStates[t];
        state.setTranslationMode(before.viewTransforms[2], w.viewTransforms[t], 1);
        state.decompose(before.viewTransforms[2], 1);
        state.decompose(w.viewTransforms[t], 1);
        state.previousIndex = 2;
        state.matched = 1;

        projections.run(args(0.75f, 0.25f, 1.5f)); // ASPECT 0 over the whole image: factor 2/3
        const float factor = 1.0f / 1.5f;
        // The aspect factor comes after everything else: it is applied to the blended, the
        // overriding and the unmatched projection alike.
        const auto squeezed = [&](Matrix4 m) {
            for (auto& row : m.m) {
                row[0] *= factor;
            }
            return m;
        };
        if (overridden) {
            // The override is copied and not blended, so it must match to the bit, and the
            // previous view is the same matrix as the current one. Its projection is still
            // squeezed.
            EXPECT_TRUE(sameBytes(w.interpolatedViewTransforms[t], overrideView));
            EXPECT_TRUE(sameBytes(w.interpolatedProjTransforms[t], squeezed(overrideProjection)));
            EXPECT_TRUE(sameBytes(w.prevViewTransforms[t], overrideView));
        } else {
            // The camera goes from 0 to 8, giving 6 at weight 0.75 and 2 at 0.25. The x scale of
            // the projection goes from 1 to 2, giving 1.75 and 1.25 before the squeeze.
            expectMatrixNear(w.interpolatedViewTransforms[t], camera(6.0f), 1e-6f, "current view");
            expectMatrixNear(w.prevViewTransforms[t], camera(2.0f), 1e-6f, "previous view");
            expectMatrixNear(w.interpolatedProjTransforms[t], squeezed(perspective(1.75f)), 1e-6f,
                             "current projection");
            expectMatrixNear(w.prevProjTransforms[t], squeezed(perspective(1.25f)), 1e-6f, "previous projection");
            // The tolerance is ten times wider because the rounding of two blended matrices adds
            // up in their product.
            expectMatrixNear(w.prevViewProjTransforms[t], product(camera(2.0f), squeezed(perspective(1.25f))), 1e-5f,
                             "previous view x projection");
        }
        // The second scene is neither matched nor the override's.
        EXPECT_TRUE(sameBytes(w.interpolatedViewTransforms[other], w.viewTransforms[other]));
        EXPECT_TRUE(sameBytes(w.interpolatedProjTransforms[other], squeezed(w.projTransforms[other])));
    }
}

// The determinant by cofactor expansion along the first row, in double.
double determinantOf(const Matrix4& m) {
    // The lambda calls itself through the std::function it is stored in, which it captures by
    // reference. Each level drops the first remaining row and one column until a single element is
    // left.
    const std::function<double(const std::vector<int>&, const std::vector<int>&)> minor =
        [&](const std::vector<int>& rows, const std::vector<int>& columns) {
            if (rows.size() == 1) {
                return double(m.m[rows[0]][columns[0]]);
            }
            double sum = 0.0;
            for (size_t c = 0; c < columns.size(); c++) {
                std::vector<int> rest = columns;
                rest.erase(rest.begin() + std::ptrdiff_t(c));
                const double term = double(m.m[rows[0]][columns[c]]) * minor({rows.begin() + 1, rows.end()}, rest);
                // The sign alternates with the position among the remaining columns, not with the
                // original column number. With columns 0, 2 and 3 left, column 2 is at position 1
                // and is subtracted.
                sum += c % 2 == 0 ? term : -term;
            }
            return sum;
        };
    return minor({0, 1, 2, 3}, {0, 1, 2, 3});
}

// A camera looking along the turned axes (rows 0 to 2 turned by `degrees` about x or y), at `at`.
Matrix4 turnedCamera(char axis, float degrees, Float4 at) {
    // At 180 degrees the cosine is -1, so the two turned rows point the opposite way. Averaged
    // element by element with an unturned camera they cancel to about zero, and that is the
    // collapse the cut test provokes.
    const float radians = degrees * 3.14159265f / 180.0f;
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    Matrix4 m = IdentityMatrix;
    if (axis == 'y') {
        m.m[0][0] = c;
        m.m[0][2] = -s;
        m.m[2][0] = s;
        m.m[2][2] = c;
    } else {
        m.m[1][1] = c;
        m.m[1][2] = s;
        m.m[2][1] = -s;
        m.m[2][2] = c;
    }
    m.m[3][0] = at.x;
    m.m[3][1] = at.y;
    m.m[3][2] = at.z;
    return m;
}

// Flipping one diagonal element reverses the handedness of an axis-aligned camera. A blend from -1
// to 1 in that place passes through 0 halfway, so the view is flat there without any turn.
Matrix4 mirroredAlongX(Matrix4 m) {
    m.m[0][0] = -m.m[0][0];
    return m;
}

// A camera cut matched as a continuing camera: where the way from the previous game frame's camera
// to the current one passes through a view or projection flattened below a tenth of the game's own
// volume, or one not finite (a half turn interpolated element by element flattens the view at
// weight 0.5), every displayed frame of the pair draws the game's own matrices; other cameras are
// interpolated as before and keep a tenth at every displayed weight, eighths of the way apart.
// The camera holds still over the first two batches and cuts in the third.
TEST_F(InterpolationPassesTest, ACameraCutThatWouldCollapseDrawsTheGamesOwnMatrices) {
    struct Case {
        const char* what;
        Matrix4 before;         // the view of the first two batches
        Matrix4 after;          // the view of the third
        float projectionBefore; // the projections' x scale
        float projectionAfter;
        bool byIdWithDecomposition; // a group matched by id through decompositions, not the automatic one
        bool gamesOwn;              // drawn with the game's matrices
    };
    // Close to the largest float, about 3.4e38. The single values are finite, but the difference
    // between huge and -huge is 6e38 and overflows to infinity.
    const float huge = 3.0e38f;
    const Case cases[] = {
        {"a cut turning half round about y and moving", camera(0.0f), turnedCamera('y', 180.0f, {4, -1.5f, 12, 1}),
         1.2f, 1.2f, false, true},
        {"a cut turning half round about x", camera(0.0f), turnedCamera('x', 180.0f, {0, 2, -6, 1}), 1.2f, 1.2f, false,
         true},
        {"the previous camera mirrored", mirroredAlongX(camera(0.0f)), camera(1.0f), 1.2f, 1.2f, false, true},
        {"projections whose blend overflows", camera(0.0f), camera(1.0f), -huge, huge, false, true},
        {"a quarter turn", camera(0.0f), turnedCamera('y', 90.0f, {1, -1.5f, -10, 1}), 1.2f, 1.6f, false, false},
        // Blended element by element, a turn by a keeps cos^2(a / 2) of the volume halfway: a
        // quarter of it at 120 degrees, 0.067 at 150, 0.0076 at 170, 0.0019 at 175.
        {"a turn by 120 degrees", camera(0.0f), turnedCamera('y', 120.0f, {2, -1.5f, -4, 1}), 1.2f, 1.2f, false, false},
        {"a cut turning by 150 degrees", camera(0.0f), turnedCamera('y', 150.0f, {3, -1.5f, 6, 1}), 1.2f, 1.2f, false,
         true},
        {"a cut turning by 170 degrees about x", camera(0.0f), turnedCamera('x', 170.0f, {0, 2, -6, 1}), 1.2f, 1.2f,
         false, true},
        {"a cut turning by 175 degrees", camera(0.0f), turnedCamera('y', 175.0f, {4, -1.5f, 12, 1}), 1.2f, 1.6f, false,
         true},
        {"a half turn blended through decompositions", camera(0.0f), turnedCamera('y', 180.0f, {4, -1.5f, 12, 1}), 1.2f,
         1.2f, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Matrix4& before = c.before;
        // Builds one batch's workload in the given slot: a single camera with its perspective
        // projection. The group is replaced only for the case that blends through decompositions,
        // where the rotation itself is interpolated and a half turn keeps its volume.
        const auto cameraWorkload = [&](uint32_t slot, const Matrix4& view, float xScale) -> Workload& {
            Workload& w = workload(slot);
            const uint32_t t = addCamera(w, view, perspective(xScale));
            if (c.byIdWithDecomposition) {
                TransformGroup& group = w.transformGroups[w.projGroupIndices[t]];
                group = groupById(5);
                group.positionInterpolation = 1;
                group.rotationInterpolation = 1;
            }
            addProjection(addPair(w, Image), t, ProjectionType::Perspective);
            return w;
        };
        // Three slots for three batches in a row. Slots 10 and 20 hold the still camera, and `w`
        // in slot 0 is the cut whose output is checked.
        cameraWorkload(10, before, c.projectionBefore);
        cameraWorkload(20, before, c.projectionBefore);
        Workload& w = cameraWorkload(0, c.after, c.projectionAfter);
        uint8_t uploads = 0;
        uint8_t tilesChanged = 0;
        uint8_t lookAtsChanged = 0;
        // The processors alternate: the third batch is on `previous`, matched with `current`'s.
        previous.processScene(ring, std::vector<uint32_t>{10});
        previous.matchPreviousFrame(nullptr, ring, current, nullptr, uploads, tilesChanged, lookAtsChanged);
        current.processScene(ring, std::vector<uint32_t>{20});
        current.matchPreviousFrame(nullptr, ring, previous, nullptr, uploads, tilesChanged, lookAtsChanged);
        previous.processScene(ring, std::vector<uint32_t>{0});
        previous.matchPreviousFrame(nullptr, ring, current, nullptr, uploads, tilesChanged, lookAtsChanged);
        const uint32_t t = 1; // transform 0 is the workload's default one
        // Without a match the pass would keep the game's matrices anyway, and the cases that
        // expect them would pass without testing the collapse check.
        ASSERT_EQ(previous.interpolations[0].projectionStates.at(t).matched, 1) << "the cut is matched";

        const Matrix4& view = w.viewTransforms[t];
        const Matrix4& projection = w.projTransforms[t];
        // The eight steps cover the whole way from 0 to 1. The halfway point, where a turn
        // flattens most, is reached twice: as the current weight in step 4 and as the previous
        // weight in step 5.
        for (int eighth = 1; eighth <= 8; eighth++) {
            const float cur = float(eighth) / 8.0f;
            const float prev = float(eighth - 1) / 8.0f;
            SCOPED_TRACE("weights " + std::to_string(cur) + " and " + std::to_string(prev));
            InterpolationPassArgs a = args(cur, prev);
            // The third batch was processed on `previous`, so the two processors trade places in
            // the arguments.
            a.current = &previous;
            a.previous = &current;
            projections.run(a);
            // The two arrays run in parallel: each drawn matrix is judged against the game's
            // matrix at the same index, for the current and the previous weight.
            const Matrix4* drawn[] = {&w.interpolatedViewTransforms[t], &w.interpolatedProjTransforms[t],
                                      &w.prevViewTransforms[t], &w.prevProjTransforms[t]};
            const Matrix4* game[] = {&view, &projection, &view, &projection};
            for (size_t i = 0; i < std::size(drawn); i++) {
                EXPECT_TRUE(isFiniteMatrix(*drawn[i])) << "matrix " << i;
                // Not flattened: at least a tenth of the game's own volume, the same way round.
                EXPECT_GE(determinantOf(*drawn[i]) / determinantOf(*game[i]), 0.1) << "matrix " << i;
                // The choice holds for the whole pair of game frames and not for one weight. A
                // turn by 150 degrees still keeps about 0.125 of the volume at weight 3/8, above a
                // tenth, yet it must draw the game's matrices there too because it drops to 0.067
                // halfway. Switching between the two within a pair would make the camera jump.
                if (c.gamesOwn) {
                    EXPECT_TRUE(sameBytes(*drawn[i], *game[i])) << "matrix " << i;
                }
            }
            if (c.gamesOwn) {
                expectMatrixNear(w.interpolatedViewProjTransforms[t], product(view, projection), 1e-6f,
                                 "view x projection");
            } else if (cur < 1.0f) {
                EXPECT_FALSE(sameBytes(w.interpolatedViewTransforms[t], view)) << "interpolated";
            }
            if (!c.gamesOwn && !c.byIdWithDecomposition) {
                // The element-wise interpolation: the first three values of every row blended.
                Matrix4 expected = view;
                for (int r = 0; r < 4; r++) {
                    for (int k = 0; k < 3; k++) {
                        expected.m[r][k] = before.m[r][k] + (view.m[r][k] - before.m[r][k]) * cur;
                    }
                }
                expectMatrixNear(w.interpolatedViewTransforms[t], expected, 1e-6f, "blended view");
                // Only the x scale differs between the two projections, so blending the matrices
                // equals building one from the blended scale: 1.2 to 1.6 at weight 0.5 gives 1.4.
                expectMatrixNear(w.interpolatedProjTransforms[t],
                                 perspective(c.projectionBefore + (c.projectionAfter - c.projectionBefore) * cur),
                                 1e-6f, "blended projection");
            }
        }
    }
}

// Workloads 0 and 2 are paired and workload 1 is not, so the lists show which passes leave out a
// workload without a partner. Every pass runs first, because finish hands over pointers into the
// arrays that run has filled.
TEST_F(InterpolationPassesTest, EachPassHandsItsUploaderTheStatedRequests) {
    filledWorkload(0, true);
    filledWorkload(1, false);
    filledWorkload(2, true);
    startBatch({0, 1, 2});
    const InterpolationPassArgs a = args(0.5f, 0.25f);
    for (const auto& run : std::vector<std::function<void()>>{
             [&] { tiles.run(a); }, [&] { lookAts.run(a); }, [&] { transforms.run(a); }, [&] { projections.run(a); }}) {
        run();
    }
    struct Expected {
        const void* data;
        uint64_t count;
        uint64_t stride;
        BufferPair* target;
    };
    // Compares the requests in order, field by field. The data pointers must be those of the
    // workload's own arrays, so the uploader reads them in place and the arrays have to stay
    // unchanged until it is done.
    const auto check = [&](const InterpolationPassUploads& pass, const std::vector<Expected>& expected) {
        const std::vector<BufferUploader::Upload>& requests = pass.requests();
        // Ends only this lambda when the counts differ, which keeps the loop from indexing past
        // the shorter list.
        ASSERT_EQ(requests.size(), expected.size());
        for (size_t i = 0; i < expected.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(requests[i].data, expected[i].data);
            EXPECT_EQ(requests[i].begin, 0u);
            EXPECT_EQ(requests[i].end, expected[i].count);
            EXPECT_EQ(requests[i].stride, expected[i].stride);
            EXPECT_EQ(requests[i].bufferFlags, trelm::RenderBufferFlags(4));
            EXPECT_TRUE(requests[i].formats.empty());
            EXPECT_EQ(requests[i].target, expected[i].target);
        }
        // The uploader has them: it made their buffers on the worker's device.
        pass.uploader()->wait();
        for (const Expected& e : expected) {
            EXPECT_NE(e.target->gpuBuffer, nullptr);
        }
    };
    // Finds the draw buffer that normally holds the game's array. Interpolated tiles, look-ats,
    // world matrices and merged projections go into that same buffer, so the draws need no other
    // binding.
    const auto slot = [&](uint32_t s, DrawArray array) { return &ring[s]->drawBuffers[drawBufferSlot(array)]; };

    EXPECT_TRUE(tiles.finish(a));
    // Three tiles of 64 bytes for each of slots 0 and 2. Slot 1 has no partner, so its buffer
    // keeps the game's tiles.
    check(tiles, {{ring[0]->interpolatedRDPTiles.data(), 3, 64, slot(0, DrawArray::RDPTiles)},
                  {ring[2]->interpolatedRDPTiles.data(), 3, 64, slot(2, DrawArray::RDPTiles)}});
    EXPECT_TRUE(lookAts.finish(a));
    check(lookAts, {{ring[0]->interpolatedLookAts.data(), 3, 32, slot(0, DrawArray::RSPLookAts)},
                    {ring[2]->interpolatedLookAts.data(), 3, 32, slot(2, DrawArray::RSPLookAts)}});
    EXPECT_TRUE(transforms.finish(a));
    std::vector<Expected> matrices;
    // Slot 1 is included this time, since the transform pass fills its arrays for unpaired
    // workloads too. Each workload contributes three requests in a fixed order: current, previous,
    // then inverse transpose, with four matrices of 64 bytes each.
    for (uint32_t s : {0u, 1u, 2u}) {
        Workload& w = *ring[s];
        matrices.push_back({w.curWorldTransforms.data(), 4, 64, slot(s, DrawArray::WorldTransforms)});
        matrices.push_back({w.prevWorldTransforms.data(), 4, 64, &w.prevWorldTransformBuffer});
        matrices.push_back({w.invTWorldTransforms.data(), 4, 64, &w.invTWorldTransformBuffer});
    }
    check(transforms, matrices);
    EXPECT_TRUE(projections.finish(a));
    std::vector<Expected> cameras;
    for (uint32_t s : {0u, 1u, 2u}) {
        // Of the camera matrices only the merged current ones are handed over, two per workload:
        // the default transform and the camera.
        cameras.push_back(
            {ring[s]->interpolatedViewProjTransforms.data(), 2, 64, slot(s, DrawArray::ViewProjTransforms)});
    }
    check(projections, cameras);

    // Without a paired workload the tile and look-at passes hand over nothing; the other two
    // always hand over their (here empty) lists.
    for (uint32_t s : {0u, 1u, 2u}) {
        // The records change after run, and finish alone must notice it. It reads the valid flags
        // itself and does not reuse the previous request list.
        current.interpolations[s].valid = 0;
    }
    EXPECT_FALSE(tiles.finish(a));
    EXPECT_TRUE(tiles.requests().empty());
    EXPECT_FALSE(lookAts.finish(a));
    EXPECT_TRUE(lookAts.requests().empty());
    // With no slots in the batch the transform pass still returns true, so its result says that a
    // list was handed over and not that the list held anything.
    current.slots.clear();
    EXPECT_TRUE(transforms.finish(a));
    EXPECT_TRUE(transforms.requests().empty());
    EXPECT_TRUE(projections.finish(a));
    transforms.uploader()->wait();
    projections.uploader()->wait();
}

TEST_F(InterpolationPassesTest, ResetReplacesTheUploaderAndDestroyEndsIt) {
    TileInterpolationPass pass;
    pass.init();
    // After init the pass has no uploader yet; reset is the call that creates it, because it is
    // the one given a device.
    EXPECT_EQ(pass.uploader(), nullptr);
    pass.reset(&device, generations);
    const BufferUploader* first = pass.uploader();
    ASSERT_NE(first, nullptr);
    // A second reset needs no destroy in between. The run and finish that follow show that the
    // uploader it leaves is usable.
    pass.reset(&device, generations);
    EXPECT_NE(pass.uploader(), nullptr);
    filledWorkload(0, true);
    startBatch({0});
    pass.run(args(1.0f, 0.0f));
    EXPECT_TRUE(pass.finish(args(1.0f, 0.0f)));
    pass.uploader()->wait();
    pass.destroy();
    EXPECT_EQ(pass.uploader(), nullptr);
    EXPECT_TRUE(pass.requests().empty());
    // The workload is still paired, and the same call returned true before destroy, so the missing
    // uploader alone explains the false.
    EXPECT_FALSE(pass.finish(args(1.0f, 0.0f))) << "no uploader, nothing handed over";
}

// The output buffers keep a running byte offset. The pass handles only the vertices beyond it, and
// preparing it moves the offset to the end.
TEST_F(InterpolationPassesTest, TheWorldTransformPassCoversTheVerticesAfterItsRunningOffset) {
    Workload& w = workload(0);
    for (uint32_t i = 0; i < 100; i++) {
        w.srcPos.insert(w.srcPos.end(), {float(i), 0.0f, 0.0f});
        w.srcWorldIndices.push_back(uint16_t(i % 3));
    }
    // What the full sync and the transform pass leave: the draw buffers and the matrices' buffers.
    DrawBuffers buffers(w);
    // The counts are recorded before the buffers are sized and filled from them, and the wait
    // makes sure the uploads are done before anything uses the buffers.
    buffers.recordCounts();
    buffers.ensureCapacity(&device);
    BufferUploader drawUploader(&device, generations);
    buffers.upload(worker.get(), drawUploader);
    drawUploader.wait();
    current.interpolations[0] = WorkloadInterpolation();
    startBatch({0});
    transforms.run(args(0.5f, 0.25f));
    transforms.finish(args(0.5f, 0.25f));
    // The world-transform pass reads the matrix buffers this uploader fills, so they have to be
    // complete before it is prepared and recorded.
    transforms.uploader()->wait();
    WorldTransformPass pass(&device);
    // Throws away the lines recorded during setup.
    takeLines();

    struct Case {
        const char* name;
        uint64_t writtenBytes; // output buffer 3's running offset before prepare
        uint32_t start;
        uint32_t count;
        // A hundred vertices take two groups and 64 take one, which fits groups of 64 with the
        // count rounded up.
        uint32_t groups;
    };
    // A transformed vertex takes 16 bytes in the output. An offset of 36 * 16 = 576 bytes
    // therefore means that 36 vertices are done: the pass starts at vertex 36 and covers the
    // remaining 100 - 36 = 64.
    for (const Case& c : {Case{"every vertex", 0, 0, 100, 2}, Case{"after the first 36", 36 * 16, 36, 64, 1},
                          Case{"nothing left", 100 * 16, 100, 0, 0}}) {
        SCOPED_TRACE(c.name);
        // The three outputs of the pass advance together, so they all get the same starting
        // offset.
        for (uint32_t o = 3; o < 6; o++) {
            w.outputBuffers[o].writtenBytes = c.writtenBytes;
        }
        pass.prepare(args(0.5f, 0.25f), w);
        EXPECT_EQ(pass.constants.vertexStart, c.start);
        EXPECT_EQ(pass.constants.vertexCount, c.count);
        EXPECT_EQ(pass.constants.curFrameWeight, 0.5f);
        EXPECT_EQ(pass.constants.prevFrameWeight, 0.25f);
        // The offset moves in prepare, before anything is recorded, and ends at 1600 bytes in
        // every case. With nothing left it was there already and must not grow.
        for (uint32_t o = 3; o < 6; o++) {
            EXPECT_EQ(w.outputBuffers[o].writtenBytes, 100u * 16);
        }
        // Only what record itself writes should be counted below, so the lines from prepare are
        // dropped.
        takeLines();
        pass.record(worker.get(), *library, w.outputBuffers);
        const std::vector<std::string> lines = takeLines();
        // A dispatch of zero groups would do nothing, so the pass leaves out the barriers and
        // constants as well.
        if (c.count == 0) {
            EXPECT_TRUE(lines.empty()) << "nothing is recorded without vertices";
            continue;
        }
        EXPECT_EQ(countWith(lines, "dispatch " + std::to_string(c.groups) + " 1 1"), 1u);
        EXPECT_EQ(countWith(lines, "barriers stages=0x2 "), 2u); // write access before, read access after
        EXPECT_EQ(countWith(lines, "setComputePushConstants"), 1u);
    }
    // Checked once at the end, so it covers the calls made during setup as well as those of all
    // three cases.
    EXPECT_TRUE(device.log.refusals().empty());
}

} // namespace
} // namespace Vexil::test
