// Scene matching: which scenes of two batches pair (only within paired workloads, finite cameras with
// finite ones, cheapest first, ties in the order they were collected), the camera states of a pair
// of scenes, the runs of equal draw keys and what they pair (world matrices, tiles, look-at
// vectors), and the draws the keys cannot tell apart.
#include <gtest/gtest.h>
#include <xxh_x86dispatch.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "interpolation_fixture.h"
#include "vexil/frame_matching.h"

namespace Vexil::test {
namespace {

constexpr uint32_t SceneImage = 0x200000;
constexpr uint32_t Lit = 0x20000;
constexpr uint32_t TextureGeneration = 0x40000;

// A draw of `triangles` triangles covering world matrices `first` to `last` (none when first is
// above last), with the given geometry mode, tiles and first face index.
DrawCall drawOf(uint32_t first, uint32_t last, uint32_t triangles = 1, uint32_t geometryMode = 0,
                uint32_t tileIndex = 0, uint32_t tileCount = 0, uint32_t faceStart = 0) {
    DrawCall draw;
    draw.minWorldMatrix = uint16_t(first);
    draw.maxWorldMatrix = uint16_t(last);
    draw.triangleCount = triangles;
    draw.colorCombiner = 0xFC121824FF33FFFFull;
    draw.otherMode = 0xEF0828000F0A4000ull;
    draw.geometryMode = geometryMode;
    draw.tileIndex = tileIndex;
    draw.tileCount = tileCount;
    draw.faceIndicesStart = faceStart;
    return draw;
}

DrawCall noMatrixDraw(uint32_t geometryMode, uint32_t faceStart, uint32_t triangles = 1) {
    return drawOf(0xFFFF, 0, triangles, geometryMode, 0, 0, faceStart);
}

TransformGroup orderedGroup(uint32_t id, uint8_t tile = 0) {
    TransformGroup group;
    group.matrixId = id;
    group.ordering = 1;
    group.tileInterpolation = tile;
    return group;
}

Matrix4 nanCamera() {
    Matrix4 m = IdentityMatrix;
    m.m[3][0] = std::numeric_limits<float>::quiet_NaN();
    return m;
}

class SceneMatchingTest : public ::testing::Test, public InterpolationWorkloads {
protected:
    // Workload `slot` with one pair and projections of the given cameras (view matrices, all with
    // the same perspective projection); returns the workload.
    Workload& sceneWorkload(uint32_t slot, const std::vector<Matrix4>& views) {
        Workload& w = workload(slot);
        FramebufferPair& pair = addPair(w, SceneImage);
        for (const Matrix4& view : views) {
            addProjection(pair, addCamera(w, view, perspective()), ProjectionType::Perspective);
        }
        return w;
    }
    static Projection& projectionOf(Workload& w, uint32_t index) { return w.fbPairs.pairs[0].projections[index]; }

    // Batches `before` then `now`, each matched with the one before.
    void matchBatches(const std::vector<uint32_t>& before, const std::vector<uint32_t>& now) {
        previous.processScene(ring, before);
        previous.matchPreviousFrame(nullptr, ring, current, nullptr, uploads, tilesChanged, lookAtsChanged);
        current.processScene(ring, now);
        current.matchPreviousFrame(nullptr, ring, previous, nullptr, uploads, tilesChanged, lookAtsChanged);
    }

    const TransformInterpolationState& cameraState(uint32_t slot, uint32_t transform) {
        return current.interpolations[slot].projectionStates.at(transform);
    }

    uint8_t uploads = 0;
    uint8_t tilesChanged = 0;
    uint8_t lookAtsChanged = 0;
};

// Which previous camera (transform index) each current camera continues; -1 when none.
using CameraMatches = std::vector<int>;

TEST_F(SceneMatchingTest, SceneTable) {
    struct Case {
        std::string name;
        std::function<void()> build;
        std::vector<uint32_t> previousSlots;
        std::vector<uint32_t> currentSlots;
        uint32_t slot; // the current workload looked at
        CameraMatches cameras;
    };
    const std::vector<Case> cases = {
        {"the scene of a workload that was not paired gets no candidate",
         [&] {
             sceneWorkload(0, {camera(0.0f)});
             sceneWorkload(1, {camera(100.0f)});
             sceneWorkload(10, {camera(100.0f)});
         },
         {10},
         {0, 1},
         0,
         {-1}},
        {"... and the paired one's scene matches",
         [&] {
             sceneWorkload(0, {camera(0.0f)});
             sceneWorkload(1, {camera(100.0f)});
             sceneWorkload(10, {camera(100.0f)});
         },
         {10},
         {0, 1},
         1,
         {0}},
        {"only the paired workload's scenes are candidates, however close another's camera",
         [&] {
             sceneWorkload(0, {camera(0.0f)});
             sceneWorkload(1, {camera(9.0f)});
             sceneWorkload(10, {camera(70.0f), camera(50.0f)});
             sceneWorkload(11, {camera(0.0f)});
         },
         {10, 11},
         {0, 1},
         0,
         {1}},
        {"a camera with a NaN does not pair with a finite one",
         [&] {
             sceneWorkload(0, {nanCamera()});
             sceneWorkload(10, {camera(0.0f)});
         },
         {10},
         {0},
         0,
         {-1}},
        {"a camera with a NaN pairs with another that is not finite",
         [&] {
             sceneWorkload(0, {nanCamera()});
             sceneWorkload(10, {camera(0.0f), nanCamera()});
         },
         {10},
         {0},
         0,
         {1}},
        {"of equally distant previous scenes the first collected",
         [&] {
             sceneWorkload(0, {camera(0.0f)});
             sceneWorkload(10, {camera(-1.0f), camera(1.0f), camera(-1.5f)});
         },
         {10},
         {0},
         0,
         {0}},
        {"of equally distant current scenes the first collected",
         [&] {
             sceneWorkload(0, {camera(5.0f), camera(1.0f), camera(-1.0f)});
             sceneWorkload(10, {camera(0.0f)});
         },
         {10},
         {0},
         0,
         {-1, 0, -1}},
        {"three projections of a scene against one: position 0 starts, 1 and 2 copy it",
         [&] {
             sceneWorkload(0, {camera(2.0f), camera(2.0f), camera(2.0f)});
             sceneWorkload(10, {camera(0.0f)});
         },
         {10},
         {0},
         0,
         {0, 0, 0}},
        {"a camera of no group starts nothing, and the rest of its scene has no partner",
         [&] {
             Workload& w = sceneWorkload(0, {camera(2.0f), camera(2.0f)});
             w.transformGroups[w.projGroupIndices[1]].matrixId = NoMatrixGroup;
             sceneWorkload(10, {camera(0.0f)});
         },
         {10},
         {0},
         0,
         {-1, -1}},
        {"a camera group matches its own id only",
         [&] {
             Workload& w = sceneWorkload(0, {camera(2.0f)});
             w.transformGroups[w.projGroupIndices[1]].matrixId = 4;
             Workload& p = sceneWorkload(10, {camera(0.0f)});
             p.transformGroups[p.projGroupIndices[1]].matrixId = 5;
         },
         {10},
         {0},
         0,
         {-1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ring = {};
        c.build();
        matchBatches(c.previousSlots, c.currentSlots);
        const WorkloadInterpolation& record = current.interpolations[c.slot];
        CameraMatches found;
        for (size_t t = 0; t < c.cameras.size(); t++) {
            if (record.valid == 0) {
                found.push_back(-1);
                continue;
            }
            // Transform 0 is the workload's own (unused) camera.
            const TransformInterpolationState& state = record.projectionStates.at(t + 1);
            found.push_back(state.matched == 1 ? int(state.previousIndex) - 1 : -1);
        }
        EXPECT_EQ(found, c.cameras);
    }
}

// The camera state of a matched scene continues its partner's: the translation mode sees the step
// from the previous view, and a decomposition of the view is made only when the group asks.
TEST_F(SceneMatchingTest, AMatchedCameraContinuesThePreviousState) {
    Workload& a = sceneWorkload(0, {camera(0.0f)});
    a.transformGroups[a.projGroupIndices[1]].matrixId = 9;
    Workload& b = sceneWorkload(10, {camera(1.0f)});
    b.transformGroups[b.projGroupIndices[1]].matrixId = 9;
    Workload& c = sceneWorkload(20, {camera(2.0f)});
    c.transformGroups[c.projGroupIndices[1]].matrixId = 9;
    c.transformGroups[c.projGroupIndices[1]].decompose = 1;
    c.transformGroups[c.projGroupIndices[1]].positionInterpolation = 1;
    matchBatches({0}, {10});
    previous.processScene(ring, std::vector<uint32_t>{20});
    previous.matchPreviousFrame(nullptr, ring, current, nullptr, uploads, tilesChanged, lookAtsChanged);
    const TransformInterpolationState& second = current.interpolations[10].projectionStates.at(1);
    const TransformInterpolationState& third = previous.interpolations[20].projectionStates.at(1);
    EXPECT_EQ(second.matched, 1);
    EXPECT_EQ(third.matched, 1);
    EXPECT_EQ(third.pos, 1);
    // The third frame's decomposition is in its current slot, the second frame's (carried over
    // from the second batch's state) in the other.
    EXPECT_EQ(second.slots[second.currentSlot].translation.x, -1.0f);
    EXPECT_EQ(third.slots[third.currentSlot].valid, 1);
    EXPECT_EQ(third.slots[third.currentSlot].translation.x, -2.0f);
    EXPECT_EQ(third.slots[1 - third.currentSlot].valid, 1);
    EXPECT_EQ(third.slots[1 - third.currentSlot].translation.x, -1.0f);
}

class DrawMatchingTest : public SceneMatchingTest {
protected:
    // Workload `slot` with one scene of one projection at the origin's camera.
    Workload& drawWorkload(uint32_t slot) { return sceneWorkload(slot, {camera(0.0f)}); }
    static void addTile(Workload& w, float uls) {
        RDPTile tile;
        tile.fmt = 2;
        tile.siz = 1;
        tile.masks = 32;
        tile.uls = uls;
        tile.lrs = uls + 60.0f;
        w.rdpTiles.push_back(tile);
        w.textureTiles.emplace_back();
    }
    // Vertex `vertex` of the face indices uses look-at vector `lookAt`.
    static void addLookAtVertex(Workload& w, uint32_t lookAt) {
        const uint32_t vertex = uint32_t(w.srcLookAtIndices.size());
        w.srcLookAtIndices.push_back(uint16_t(lookAt << 2));
        w.srcFaceIndices.insert(w.srcFaceIndices.end(), {vertex, vertex, vertex});
    }
    static void addLookAt(Workload& w, float x) {
        RSPLookAt lookAt;
        lookAt.x[0] = x;
        lookAt.y[1] = x;
        w.rspLookAts.push_back(lookAt);
    }
    // Starts `processor`'s batch of the one workload `slot` and matches it with `other`'s.
    void matchBatch(WorkloadProcessor& processor, const WorkloadProcessor& other, uint32_t slot) {
        processor.processScene(ring, std::vector<uint32_t>{slot});
        processor.matchPreviousFrame(nullptr, ring, other, nullptr, uploads, tilesChanged, lookAtsChanged);
    }
};

TEST_F(DrawMatchingTest, DrawsOfEqualKeysFallIntoRunsByTheGroupsTheyCover) {
    // Two draws alike in every keyed field, each with a tile; the group each covers has TILE 1.
    for (const uint32_t previousId : {5u, 6u}) {
        SCOPED_TRACE(previousId);
        ring = {};
        Workload& w = drawWorkload(0);
        const uint32_t m = addWorldMatrix(w, IdentityMatrix, addGroup(w, orderedGroup(5, 1)), {});
        addTile(w, 8.0f);
        projectionOf(w, 0).addDrawCall(drawOf(m, m, 1, 0, 0, 1));
        Workload& p = drawWorkload(10);
        addWorldMatrix(p, IdentityMatrix, addGroup(p, orderedGroup(previousId, 1)), {});
        addTile(p, 4.0f);
        projectionOf(p, 0).addDrawCall(drawOf(m, m, 1, 0, 0, 1));
        matchBatches({10}, {0});
        const bool sameGroup = previousId == 5;
        EXPECT_EQ(current.interpolations[0].tileStates.at(0).interpolate, sameGroup ? 1 : 0);
        EXPECT_EQ(current.interpolations[0].transformStates.at(m).matched, sameGroup ? 1 : 0);
        EXPECT_EQ(tilesChanged, sameGroup ? 1 : 0);
    }
}

TEST_F(DrawMatchingTest, WorldMatricesOfARunPairByLeastDifference) {
    // Three matrices of the automatic group, each drawn by one alike draw: the previous frame has
    // them in another order, and each finds the one nearest to it.
    Workload& w = drawWorkload(0);
    Workload& p = drawWorkload(10);
    const float now[3] = {10.0f, 50.0f, 90.0f};
    const float before[3] = {91.0f, 11.0f, 49.0f};
    // Matrix 0 is the workload's own, which no draw covers.
    for (uint32_t i = 0; i < 3; i++) {
        const uint32_t m = addWorldMatrix(w, makeTranslationMatrix(Float4{now[i], 0.0f, 0.0f, 1.0f}),
                                          addGroup(w, TransformGroup{}), {});
        projectionOf(w, 0).addDrawCall(drawOf(m, m));
        addWorldMatrix(p, makeTranslationMatrix(Float4{before[i], 0.0f, 0.0f, 1.0f}), addGroup(p, TransformGroup{}),
                       {});
        projectionOf(p, 0).addDrawCall(drawOf(m, m));
    }
    // A matrix of a group matched by id is not paired here.
    const uint32_t byId = addWorldMatrix(w, IdentityMatrix, addGroup(w, groupById(3)), {});
    projectionOf(w, 0).addDrawCall(drawOf(byId, byId));
    matchBatches({10}, {0});
    std::vector<int> partners;
    for (const TransformInterpolationState& state : current.interpolations[0].transformStates) {
        partners.push_back(state.matched == 1 ? int(state.previousIndex) : -1);
    }
    EXPECT_EQ(partners, (std::vector<int>{-1, 2, 3, 1, -1}));
}

// The matrices of the automatic group that pair write their vertex deltas, each against the
// vertices of its own partner (the previous frame has them in the other order): current minus
// previous, for runs that moved less than their own size.
TEST_F(DrawMatchingTest, PairedMatricesWriteTheDeltasOfTheirVertices) {
    Workload& w = drawWorkload(0);
    Workload& p = drawWorkload(10);
    const float now[2] = {10.0f, 50.0f};
    const float moves[2] = {0.5f, 0.25f};
    const auto vertices = [](float x) {
        return std::vector<float>{x, 0.0f, 0.0f, x + 1.0f, 0.0f, 1.0f, x + 2.0f, 1.0f, 0.0f};
    };
    for (uint32_t i = 0; i < 2; i++) {
        const uint32_t m = addWorldMatrix(w, makeTranslationMatrix(Float4{now[i], 0.0f, 0.0f, 1.0f}),
                                          addGroup(w, TransformGroup{}), vertices(now[i]));
        projectionOf(w, 0).addDrawCall(drawOf(m, m));
        const float before = now[1 - i] - moves[1 - i];
        addWorldMatrix(p, makeTranslationMatrix(Float4{before, 0.0f, 0.0f, 1.0f}), addGroup(p, TransformGroup{}),
                       vertices(before));
        projectionOf(p, 0).addDrawCall(drawOf(m, m));
    }
    matchBatches({10}, {0});
    ASSERT_EQ(current.interpolations[0].transformStates.at(1).previousIndex, 2u);
    ASSERT_EQ(current.interpolations[0].transformStates.at(2).previousIndex, 1u);
    std::vector<float> expected;
    for (const float move : moves) {
        for (int v = 0; v < 3; v++) {
            expected.insert(expected.end(), {move, 0.0f, 0.0f});
        }
    }
    EXPECT_EQ(std::vector<float>(w.srcVel.begin(), w.srcVel.end()), expected);
}

// 600 draws of 300 keys (triangle counts), two draws of each key on each side, the previous frame's
// draws in reverse order: every matrix pairs with the previous matrix of its own key that lies
// nearest, so no key may lose a draw of either side nor meet another key's draws (keys that share
// a slot of the matching's key table among them).
TEST_F(DrawMatchingTest, EveryKeyOfAManyKeyScenePairsItsOwnDraws) {
    constexpr uint32_t Keys = 300;
    Workload& w = drawWorkload(0);
    Workload& p = drawWorkload(10);
    const auto place = [](uint32_t draw, float shift) {
        return makeTranslationMatrix(
            Float4{100.0f * float(draw % Keys) + 10.0f * float(draw / Keys) + shift, 0.0f, 0.0f, 1.0f});
    };
    std::vector<uint32_t> currentMatrix(2 * Keys);
    std::vector<uint32_t> previousMatrix(2 * Keys);
    for (uint32_t i = 0; i < 2 * Keys; i++) {
        currentMatrix[i] = addWorldMatrix(w, place(i, 0.0f), addGroup(w, TransformGroup{}), {});
        projectionOf(w, 0).addDrawCall(drawOf(currentMatrix[i], currentMatrix[i], 1 + i % Keys));
    }
    for (uint32_t n = 0; n < 2 * Keys; n++) {
        const uint32_t i = 2 * Keys - 1 - n;
        previousMatrix[i] = addWorldMatrix(p, place(i, 0.5f), addGroup(p, TransformGroup{}), {});
        projectionOf(p, 0).addDrawCall(drawOf(previousMatrix[i], previousMatrix[i], 1 + i % Keys));
    }
    matchBatches({10}, {0});
    const std::vector<TransformInterpolationState>& states = current.interpolations[0].transformStates;
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < 2 * Keys; i++) {
        const TransformInterpolationState& state = states.at(currentMatrix[i]);
        if (state.matched != 1 || state.previousIndex != previousMatrix[i]) {
            ADD_FAILURE() << "draw " << i << " matched " << int(state.matched) << " to " << state.previousIndex;
            if (++wrong == 5) {
                break;
            }
        }
    }
}

// A batch reads the keys of its previous scenes that the previous processor kept. A processor's
// kept keys belong to its batch only: here processor A's scene was read as a previous scene (so
// its keys kept) in batch 2, then A starts batch 3 with other draws, whose scene finds no partner
// (its camera is not finite, the previous one's is), so A never remakes them itself; batch 4,
// drawn like batch 3, must meet batch 3's keys, not batch 1's.
TEST_F(DrawMatchingTest, KeptKeysBelongToTheirBatch) {
    const auto frame = [&](uint32_t slot, const Matrix4& view, uint32_t triangles) -> Workload& {
        Workload& w = sceneWorkload(slot, {view});
        const uint32_t m = addWorldMatrix(w, IdentityMatrix, addGroup(w, TransformGroup{}), {});
        projectionOf(w, 0).addDrawCall(drawOf(m, m, triangles));
        return w;
    };
    frame(0, camera(0.0f), 1);
    frame(1, camera(0.0f), 1);
    frame(2, nanCamera(), 2);
    frame(3, nanCamera(), 2);
    WorkloadProcessor& a = previous;
    WorkloadProcessor& b = current;
    matchBatch(a, b, 0);
    matchBatch(b, a, 1);
    ASSERT_EQ(b.interpolations[1].transformStates.at(1).matched, 1);
    matchBatch(a, b, 2);
    ASSERT_EQ(a.interpolations[2].transformStates.at(1).matched, 0);
    matchBatch(b, a, 3);
    EXPECT_EQ(b.interpolations[3].transformStates.at(1).matched, 1);
}

// A processor keeps the world-matrix traits of its scenes for the next batch as it keeps the
// keys, and they too belong to its batch only. As above, processor A's scene is read as a previous
// scene in batch 2 (its traits made then), and A's scene of batch 3 finds no partner; batches 3
// and 4 draw the two matrices of batch 1 turned the other way round, so with batch 1's traits each
// matrix of batch 4 would pair with the other one.
TEST_F(DrawMatchingTest, KeptTraitsBelongToTheirBatch) {
    Matrix4 quarterTurn = IdentityMatrix;
    quarterTurn.m[0][0] = 0.0f;
    quarterTurn.m[0][1] = 1.0f;
    quarterTurn.m[1][0] = -1.0f;
    quarterTurn.m[1][1] = 0.0f;
    std::vector<uint32_t> matrices;
    const auto frame = [&](uint32_t slot, const Matrix4& view, bool turnedFirst) {
        Workload& w = sceneWorkload(slot, {view});
        matrices.clear();
        for (const bool turned : {turnedFirst, !turnedFirst}) {
            const uint32_t m =
                addWorldMatrix(w, turned ? quarterTurn : IdentityMatrix, addGroup(w, TransformGroup{}), {});
            projectionOf(w, 0).addDrawCall(drawOf(m, m));
            matrices.push_back(m);
        }
    };
    frame(0, camera(0.0f), false);
    frame(1, camera(0.0f), false);
    frame(2, nanCamera(), true);
    frame(3, nanCamera(), true);
    WorkloadProcessor& a = previous;
    WorkloadProcessor& b = current;
    matchBatch(a, b, 0);
    matchBatch(b, a, 1);
    for (const uint32_t m : matrices) {
        ASSERT_EQ(b.interpolations[1].transformStates.at(m).previousIndex, m);
    }
    matchBatch(a, b, 2);
    ASSERT_EQ(a.interpolations[2].transformStates.at(matrices[0]).matched, 0);
    matchBatch(b, a, 3);
    for (const uint32_t m : matrices) {
        const TransformInterpolationState& state = b.interpolations[3].transformStates.at(m);
        EXPECT_EQ(state.matched, 1) << "matrix " << m;
        EXPECT_EQ(state.previousIndex, m) << "matrix " << m;
    }
}

TEST_F(DrawMatchingTest, LookAtVectorsOfLitDrawsWithTextureGeneration) {
    struct Case {
        const char* name;
        uint32_t geometryMode;
        std::vector<int> interpolated; // per current look-at vector
    };
    const Case cases[] = {
        {"lit with texture generation", Lit | TextureGeneration, {1, 0}},
        {"texture generation without lighting gives no look-at", TextureGeneration, {0, 0}},
        {"lighting alone gives none", Lit, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ring = {};
        // Two current look-ats in one run and one previous: both pairs are candidates; the first
        // takes the previous vector and the second finds it used.
        Workload& w = drawWorkload(0);
        addLookAt(w, 3.0f);
        addLookAt(w, 7.0f);
        addLookAtVertex(w, 0);
        addLookAtVertex(w, 1);
        projectionOf(w, 0).addDrawCall(noMatrixDraw(c.geometryMode, 0));
        projectionOf(w, 0).addDrawCall(noMatrixDraw(c.geometryMode, 3));
        Workload& p = drawWorkload(10);
        addLookAt(p, 1.0f);
        addLookAtVertex(p, 0);
        projectionOf(p, 0).addDrawCall(noMatrixDraw(c.geometryMode, 0));
        matchBatches({10}, {0});
        const WorkloadInterpolation& record = current.interpolations[0];
        std::vector<int> interpolated;
        for (const LookAtInterpolationState& state : record.lookAtStates) {
            interpolated.push_back(state.interpolate);
        }
        EXPECT_EQ(interpolated, c.interpolated);
        EXPECT_EQ(lookAtsChanged, c.interpolated[0]);
        if (c.interpolated[0] == 1) {
            const LookAtInterpolationState& state = record.lookAtStates[0];
            EXPECT_EQ(std::vector<float>(state.deltaX, state.deltaX + 4), (std::vector<float>{2.0f, 0.0f, 0.0f, 0.0f}));
            EXPECT_EQ(std::vector<float>(state.deltaY, state.deltaY + 4), (std::vector<float>{0.0f, 2.0f, 0.0f, 0.0f}));
            EXPECT_EQ(record.usedPreviousLookAts, std::vector<bool>{true});
        }
    }
}

// Lit draws with texture generation, all of one key, each covering a matrix of the automatic
// group at x: every current matrix may pair with every previous one, nearest first, whether a
// side has one draw of the key or several, and the look-at vectors of the two sides pair too.
TEST_F(DrawMatchingTest, RunsOfOneDrawOrOfSeveralOfferEveryPair) {
    struct Case {
        const char* name;
        std::vector<float> now;
        std::vector<float> before;
        std::vector<int> partners; // per current draw: the previous draw its matrix pairs with
    };
    const Case cases[] = {
        {"one draw on each side", {10.0f}, {11.0f}, {0}},
        {"one current draw and two previous ones, the nearer second", {10.0f}, {50.0f, 11.0f}, {1}},
        {"one current draw and two previous ones, the nearer first", {10.0f}, {11.0f, 50.0f}, {0}},
        {"two current draws and one previous one", {49.0f, 10.0f}, {11.0f}, {-1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ring = {};
        std::vector<uint32_t> currentMatrices;
        std::vector<uint32_t> previousMatrices;
        const auto draws = [&](Workload& w, const std::vector<float>& xs, std::vector<uint32_t>& matrices) {
            for (uint32_t i = 0; i < xs.size(); i++) {
                const uint32_t m = addWorldMatrix(w, makeTranslationMatrix(Float4{xs[i], 0.0f, 0.0f, 1.0f}),
                                                  addGroup(w, TransformGroup{}), {});
                matrices.push_back(m);
                addLookAt(w, xs[i]);
                addLookAtVertex(w, i);
                projectionOf(w, 0).addDrawCall(drawOf(m, m, 1, Lit | TextureGeneration, 0, 0, 3 * i));
            }
        };
        draws(drawWorkload(0), c.now, currentMatrices);
        draws(drawWorkload(10), c.before, previousMatrices);
        matchBatches({10}, {0});
        const WorkloadInterpolation& record = current.interpolations[0];
        for (size_t i = 0; i < c.now.size(); i++) {
            const TransformInterpolationState& state = record.transformStates.at(currentMatrices[i]);
            EXPECT_EQ(state.matched == 1 ? int(state.previousIndex) : -1,
                      c.partners[i] < 0 ? -1 : int(previousMatrices[size_t(c.partners[i])]))
                << "draw " << i;
        }
        // The first current vector takes the first previous one.
        EXPECT_EQ(record.lookAtStates.at(0).interpolate, 1);
        EXPECT_EQ(record.lookAtStates.at(0).deltaX[0], c.now[0] - c.before[0]);
        EXPECT_EQ(lookAtsChanged, 1);
    }
}

// A frame of many alike particles: 600 lit draws with texture generation and a tile, all of one
// key, each covering a matrix of the automatic group at 10 x i; the previous frame drew one more
// particle first and the others half a unit back. The run pairs in order, so each draw still
// meets its own partner one place on, while the pairs it offers grow with the draws, not with
// their square.
TEST_F(DrawMatchingTest, ALongRunOfOneKeyPairsNearbyDrawsOnly) {
    constexpr uint32_t Draws = 600;
    std::vector<uint32_t> currentMatrices;
    std::vector<uint32_t> previousMatrices;
    const auto draws = [&](Workload& w, uint32_t count, float shift, std::vector<uint32_t>& matrices) {
        for (uint32_t i = 0; i < count; i++) {
            const float x = 10.0f * float(i) + shift;
            const uint32_t m = addWorldMatrix(w, makeTranslationMatrix(Float4{x, 0.0f, 0.0f, 1.0f}),
                                              addGroup(w, TransformGroup{}), {});
            matrices.push_back(m);
            addLookAt(w, x);
            addLookAtVertex(w, i);
            addTile(w, x);
            projectionOf(w, 0).addDrawCall(drawOf(m, m, 1, Lit | TextureGeneration, i, 1, 3 * i));
        }
    };
    draws(drawWorkload(0), Draws, 10.0f, currentMatrices);
    draws(drawWorkload(10), Draws + 1, -0.5f, previousMatrices);
    matchBatches({10}, {0});

    const MatchingScratch& s = MatchingScratch::forThisThread();
    EXPECT_LE(s.transformPairs.size(), 5 * Draws);
    EXPECT_LE(s.tilePairs.size(), 5 * Draws);
    EXPECT_LE(s.lookAtPairs.size(), 5 * Draws);
    const WorkloadInterpolation& record = current.interpolations[0];
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < Draws && wrong < 5; i++) {
        const TransformInterpolationState& state = record.transformStates.at(currentMatrices[i]);
        if (state.matched != 1 || state.previousIndex != previousMatrices[i + 1]) {
            ADD_FAILURE() << "draw " << i << " matched " << int(state.matched) << " to " << state.previousIndex;
            wrong++;
        }
    }
}

// Emitters of alike particles (one key, a matrix of the automatic group and a tile each) over three
// game frames, each batch matched with the one before. Particle p sits at x = 10 p + 0.5 f in frame
// f; its tile's uls is a quarter of its place in the list. An emitter drops its k oldest particles
// and adds k new ones every frame (new ones at the end or at the front), or adds k once, in frame
// 1 (at the front or at the end); or two emitters follow one another in the run, the first
// replacing k particles every frame and the second 3 k, so the run's draws move by k places in its
// first half and by 3 k in its second. Every particle drawn since frame 0 is paired with its own
// previous matrix and drawn at weight 0.5 within one step of its true halfway place; tiles pair in
// list order, k-th with k-th, as when every pair is offered, so none moves. (A particle that came
// later may have taken a dropped one as its partner when it came, since what is left over pairs
// however far apart, and its next comparison then expects that jump again: that holds for runs
// short enough to offer every pair too, so such particles are not checked.)
TEST_F(DrawMatchingTest, EmittersPairEveryParticleWithItsOwnPreviousPlace) {
    constexpr float Spacing = 10.0f;
    constexpr float Step = 0.5f;
    enum class Emitter { EveryFrameAtEnd, EveryFrameAtFront, OnceAtFront, OnceAtEnd, TwoEveryFrame };
    const auto emitterName = [](Emitter emitter) {
        switch (emitter) {
        case Emitter::EveryFrameAtEnd: return "every frame, new ones at the end";
        case Emitter::EveryFrameAtFront: return "every frame, new ones at the front";
        case Emitter::OnceAtFront: return "once, at the front";
        case Emitter::OnceAtEnd: return "once, at the end";
        case Emitter::TwoEveryFrame: return "two emitters, every frame";
        }
        return "";
    };
    // The particles of frame f, in list order.
    const auto particlesOf = [](Emitter emitter, int n, int k, int f) {
        int first = 0;
        int count = n;
        switch (emitter) {
        case Emitter::EveryFrameAtEnd: first = k * f; break;
        case Emitter::EveryFrameAtFront: first = -k * f; break;
        case Emitter::OnceAtFront:
            first = f > 0 ? -k : 0;
            count = f > 0 ? n + k : n;
            break;
        case Emitter::OnceAtEnd: count = f > 0 ? n + k : n; break;
        case Emitter::TwoEveryFrame:
            first = k * f;
            count = n / 2;
            break;
        }
        std::vector<int> particles;
        for (int i = 0; i < count; i++) {
            particles.push_back(first + i);
        }
        if (emitter == Emitter::TwoEveryFrame) {
            constexpr int SecondEmitter = 20000; // its particles lie far past the first one's
            for (int i = 0; i < n - n / 2; i++) {
                particles.push_back(SecondEmitter + 3 * k * f + i);
            }
        }
        return particles;
    };
    for (const Emitter emitter : {Emitter::EveryFrameAtEnd, Emitter::EveryFrameAtFront, Emitter::OnceAtFront,
                                  Emitter::OnceAtEnd, Emitter::TwoEveryFrame}) {
        for (const int n : {12, 100, 600}) {
            for (const int k : {0, 1, 3, 5}) {
                SCOPED_TRACE(std::string(emitterName(emitter)) + ", n = " + std::to_string(n) +
                             ", k = " + std::to_string(k));
                ring = {};
                current = WorkloadProcessor();
                previous = WorkloadProcessor();
                // Per frame: the matrix of each particle.
                std::vector<std::map<int, uint32_t>> matrices(3);
                for (int f = 0; f < 3; f++) {
                    Workload& w = drawWorkload(uint32_t(f));
                    const std::vector<int> particles = particlesOf(emitter, n, k, f);
                    for (uint32_t i = 0; i < particles.size(); i++) {
                        const float x = Spacing * float(particles[i]) + Step * float(f);
                        const uint32_t m = addWorldMatrix(w, makeTranslationMatrix(Float4{x, 0.0f, 0.0f, 1.0f}),
                                                          addGroup(w, TransformGroup{}), {});
                        matrices[size_t(f)][particles[i]] = m;
                        addTile(w, 0.25f * float(i));
                        projectionOf(w, 0).addDrawCall(drawOf(m, m, 1, 0, i, 1));
                    }
                }
                WorkloadProcessor* now = &previous;
                WorkloadProcessor* before = &current;
                for (int f = 0; f < 3; f++) {
                    matchBatch(*now, *before, uint32_t(f));
                    if (f > 0) {
                        SCOPED_TRACE("frame " + std::to_string(f));
                        const Workload& w = *ring[size_t(f)];
                        const Workload& wp = *ring[size_t(f - 1)];
                        const WorkloadInterpolation& record = now->interpolations[size_t(f)];
                        uint32_t failures = 0;
                        for (const auto& [particle, m] : matrices[size_t(f)]) {
                            if (!matrices[0].contains(particle) || !matrices[1].contains(particle)) {
                                continue;
                            }
                            const TransformInterpolationState& state = record.transformStates.at(m);
                            const uint32_t partner = matrices[size_t(f - 1)].at(particle);
                            if (state.matched != 1 || state.previousIndex != partner) {
                                ADD_FAILURE() << "particle " << particle << " matched " << int(state.matched)
                                              << " to matrix " << state.previousIndex << ", not " << partner;
                                failures++;
                            }
                            Matrix4 halfway = w.worldTransforms[m];
                            if (state.matched == 1) {
                                state.interpolate(halfway, 0.5f, wp.worldTransforms.at(state.previousIndex),
                                                  w.worldTransforms[m], 1);
                            }
                            const float place = Spacing * float(particle) + Step * (float(f) - 0.5f);
                            if (!(std::fabs(halfway.m[3][0] - place) <= Step)) {
                                ADD_FAILURE() << "particle " << particle << " drawn at " << halfway.m[3][0]
                                              << " halfway to " << place;
                                failures++;
                            }
                            if (failures >= 5) {
                                break;
                            }
                        }
                        const size_t paired = std::min(w.rdpTiles.size(), wp.rdpTiles.size());
                        std::vector<bool> used(wp.rdpTiles.size(), false);
                        std::fill(used.begin(), used.begin() + ptrdiff_t(paired), true);
                        uint32_t pairedTiles = 0;
                        for (const TileInterpolationState& tile : record.tileStates) {
                            pairedTiles += tile.interpolate;
                        }
                        EXPECT_EQ(pairedTiles, paired);
                        EXPECT_EQ(record.usedPreviousTiles, used);
                        EXPECT_EQ(tilesChanged, 0);
                    }
                    std::swap(now, before);
                }
            }
        }
    }
}

// The run pairing's all-pairs limit of this thread's matching, lifted for a scope: every run of
// equal keys then offers every pair, which is the matching a long run must come close to.
class EveryRunPairScope {
public:
    EveryRunPairScope() { MatchingScratch::forThisThread().allRunPairsLimit = std::numeric_limits<size_t>::max(); }
    ~EveryRunPairScope() { MatchingScratch::forThisThread().allRunPairsLimit = kept_; }
    EveryRunPairScope(const EveryRunPairScope&) = delete;
    EveryRunPairScope& operator=(const EveryRunPairScope&) = delete;

private:
    size_t kept_ = MatchingScratch::forThisThread().allRunPairsLimit;
};

// Long runs of one-key particles (a matrix of the automatic group each) over three game frames,
// each batch matched with the one before, and each scene matched twice: with the run pairing as it
// is and with every pair offered. The list order changes from frame to frame: particles of a cloud
// drawn back to front under a view turning about the cloud's centre, two emitters drawn
// interleaved (one particle of each in turn) that drop their oldest and add new ones at different
// rates, a cloud shuffled within 6 places, shuffled whole, or reversed every frame. In every
// frame the long run makes at most 1 % of the run more wrong pairs (a particle of both frames not
// paired with its own previous matrix) than every pair makes, and no particle that every pair
// draws at weight 0.5 at least as near its true halfway place as no interpolation would is drawn
// further from it than that.
TEST_F(DrawMatchingTest, LongRunsPairByPlaceWhateverTheirOrder) {
    enum class Order { DepthSorted, Interleaved, LocalShuffle, WholeShuffle, Reversed };
    struct Row {
        std::string name;
        Order order;
        float turn = 0.0f;               // degrees per frame of the view (depth-sorted)
        int firstNew = 0, secondNew = 0; // particles each emitter adds per frame (interleaved)
    };
    const std::vector<Row> rows = {
        {"back to front, view turning 2 degrees", Order::DepthSorted, 2.0f},
        {"back to front, view turning 5 degrees", Order::DepthSorted, 5.0f},
        {"two emitters interleaved, 3 and 1 new", Order::Interleaved, 0.0f, 3, 1},
        {"two emitters interleaved, 7 and 2 new", Order::Interleaved, 0.0f, 7, 2},
        {"two emitters interleaved, 4 and 0 new", Order::Interleaved, 0.0f, 4, 0},
        {"shuffled within 6 places", Order::LocalShuffle},
        {"shuffled whole", Order::WholeShuffle},
        {"reversed every frame", Order::Reversed},
    };
    constexpr int Frames = 3;
    constexpr float Spacing = 10.0f;       // of the particles of a cloud and of an emitter
    constexpr int SecondEmitter = 1 << 20; // the ids of the second emitter's particles start here
    for (const Row& row : rows) {
        for (const int n : {100, 300, 1000}) {
            SCOPED_TRACE(row.name + ", n = " + std::to_string(n));
            // A cloud: particle p starts in a cube of n cells of Spacing and moves by its own step of
            // up to 1.5 a frame along each axis. An emitter: its particle q at x = Spacing q + 0.5 f,
            // the second's 40 units aside.
            const float side = Spacing * std::cbrt(float(n));
            std::mt19937 random(uint32_t(n) * 31u + uint32_t(row.order));
            std::uniform_real_distribution<float> inCube(0.0f, side);
            std::uniform_real_distribution<float> step(-1.5f, 1.5f);
            std::vector<std::array<float, 6>> cloud(static_cast<size_t>(n));
            for (std::array<float, 6>& particle : cloud) {
                particle = {inCube(random), inCube(random), inCube(random), step(random), step(random), step(random)};
            }
            const auto placeOf = [&](int id, float f) -> std::array<float, 3> {
                if (row.order != Order::Interleaved) {
                    const std::array<float, 6>& c = cloud[size_t(id)];
                    return {c[0] + f * c[3], c[1] + f * c[4], c[2] + f * c[5]};
                }
                const bool second = id >= SecondEmitter;
                const int q = second ? id - SecondEmitter : id;
                return {Spacing * float(q) + 0.5f * f, second ? 40.0f : 0.0f, 0.0f};
            };
            const auto turnOf = [&](int f) { return row.turn * float(f) * 3.14159265f / 180.0f; };
            // The particles of frame f, in list order.
            const auto particlesOf = [&](int f) {
                std::vector<int> ids;
                if (row.order == Order::Interleaved) {
                    for (int i = 0; i < n / 2; i++) {
                        ids.push_back(row.firstNew * f + i);
                        ids.push_back(SecondEmitter + row.secondNew * f + i);
                    }
                    return ids;
                }
                for (int p = 0; p < n; p++) {
                    ids.push_back(p);
                }
                std::mt19937 shuffle(uint32_t(f) + 100u);
                if (row.order == Order::DepthSorted) {
                    const float a = turnOf(f);
                    std::vector<float> depth(static_cast<size_t>(n));
                    for (int p = 0; p < n; p++) {
                        const std::array<float, 3> at = placeOf(p, float(f));
                        depth[size_t(p)] = (at[0] - 0.5f * side) * std::sin(a) + (at[2] - 0.5f * side) * std::cos(a);
                    }
                    std::stable_sort(ids.begin(), ids.end(), [&](int x, int y) { return depth[x] > depth[y]; });
                } else if (row.order == Order::LocalShuffle) {
                    std::uniform_real_distribution<float> within(0.0f, 6.0f);
                    std::vector<float> key(static_cast<size_t>(n));
                    for (int p = 0; p < n; p++) {
                        key[size_t(p)] = float(p) + within(shuffle);
                    }
                    std::stable_sort(ids.begin(), ids.end(), [&](int x, int y) { return key[x] < key[y]; });
                } else if (row.order == Order::WholeShuffle) {
                    std::shuffle(ids.begin(), ids.end(), shuffle);
                } else if (f % 2 == 1) {
                    std::reverse(ids.begin(), ids.end());
                }
                return ids;
            };
            // Per frame: the matrix of each particle.
            std::vector<std::map<int, uint32_t>> matrices(Frames);
            ring = {};
            for (int f = 0; f < Frames; f++) {
                // A view turning about the cloud's centre, which stands 2 sides in front of it.
                const float a = turnOf(f);
                Matrix4 turn = IdentityMatrix;
                turn.m[0][0] = std::cos(a);
                turn.m[0][2] = -std::sin(a);
                turn.m[2][0] = std::sin(a);
                turn.m[2][2] = std::cos(a);
                const Matrix4 view = multiply(
                    multiply(makeTranslationMatrix(Float4{-0.5f * side, -0.5f * side, -0.5f * side, 1.0f}), turn),
                    makeTranslationMatrix(Float4{0.0f, 0.0f, -2.0f * side, 1.0f}));
                Workload& w = sceneWorkload(uint32_t(f), {view});
                for (const int id : particlesOf(f)) {
                    const std::array<float, 3> at = placeOf(id, float(f));
                    const uint32_t m = addWorldMatrix(w, makeTranslationMatrix(Float4{at[0], at[1], at[2], 1.0f}),
                                                      addGroup(w, TransformGroup{}), {});
                    matrices[size_t(f)][id] = m;
                    projectionOf(w, 0).addDrawCall(drawOf(m, m));
                }
            }
            // Per matching and checked frame: the particles paired wrong, and those drawn at weight
            // 0.5 no nearer their true place than no interpolation would draw them.
            struct Outcome {
                uint32_t wrong = 0;
                std::vector<bool> worse;
            };
            const auto matchFrames = [&](bool everyPair) {
                std::optional<EveryRunPairScope> scope;
                if (everyPair) {
                    scope.emplace();
                }
                current = WorkloadProcessor();
                previous = WorkloadProcessor();
                std::vector<std::vector<Outcome>> outcomes(Frames);
                WorkloadProcessor* now = &previous;
                WorkloadProcessor* before = &current;
                for (int f = 0; f < Frames; f++) {
                    matchBatch(*now, *before, uint32_t(f));
                    if (f > 0) {
                        const Workload& w = *ring[size_t(f)];
                        const Workload& wp = *ring[size_t(f - 1)];
                        const WorkloadInterpolation& record = now->interpolations[size_t(f)];
                        Outcome outcome;
                        for (const auto& [id, m] : matrices[size_t(f)]) {
                            const auto partner = matrices[size_t(f - 1)].find(id);
                            if (partner == matrices[size_t(f - 1)].end()) {
                                outcome.worse.push_back(false);
                                continue;
                            }
                            const TransformInterpolationState& state = record.transformStates.at(m);
                            outcome.wrong += state.matched != 1 || state.previousIndex != partner->second;
                            Matrix4 halfway = w.worldTransforms[m];
                            if (state.matched == 1) {
                                state.interpolate(halfway, 0.5f, wp.worldTransforms.at(state.previousIndex),
                                                  w.worldTransforms[m], 1);
                            }
                            const std::array<float, 3> truth = placeOf(id, float(f) - 0.5f);
                            const std::array<float, 3> now3 = placeOf(id, float(f));
                            float drawn = 0.0f;
                            float still = 0.0f;
                            for (int k = 0; k < 3; k++) {
                                drawn += (halfway.m[3][k] - truth[size_t(k)]) * (halfway.m[3][k] - truth[size_t(k)]);
                                still += (now3[size_t(k)] - truth[size_t(k)]) * (now3[size_t(k)] - truth[size_t(k)]);
                            }
                            outcome.worse.push_back(!(std::sqrt(drawn) <= std::sqrt(still) + 1e-3f));
                        }
                        outcomes[size_t(f)].push_back(outcome);
                    }
                    std::swap(now, before);
                }
                return outcomes;
            };
            const std::vector<std::vector<Outcome>> bounded = matchFrames(false);
            const std::vector<std::vector<Outcome>> every = matchFrames(true);
            for (int f = 1; f < Frames; f++) {
                SCOPED_TRACE("frame " + std::to_string(f));
                const Outcome& b = bounded[size_t(f)].at(0);
                const Outcome& e = every[size_t(f)].at(0);
                EXPECT_LE(b.wrong, e.wrong + uint32_t(n / 100)) << "every pair: " << e.wrong << " wrong";
                uint32_t worse = 0;
                for (size_t k = 0; k < b.worse.size(); k++) {
                    worse += b.worse[k] && !e.worse[k];
                }
                EXPECT_EQ(worse, 0u) << "drawn worse than without interpolation, every pair drawing them right";
            }
        }
    }
}

// A long run of one key against a few draws of it on the other side (300 draws at x = i against two
// at x = 0.25 and x = 299.25, and the other way round): each of the few still pairs with its
// nearest draw of the many, the first and the last, as when every draw meets every other.
TEST_F(DrawMatchingTest, AFewDrawsOfAKeyMeetTheirNearestInALongRun) {
    constexpr uint32_t Many = 300;
    for (const bool fewNow : {false, true}) {
        SCOPED_TRACE(fewNow ? "few current draws" : "few previous draws");
        ring = {};
        current = WorkloadProcessor();
        previous = WorkloadProcessor();
        const auto draws = [&](Workload& w, const std::vector<float>& xs) {
            std::vector<uint32_t> matrices;
            for (const float x : xs) {
                const uint32_t m = addWorldMatrix(w, makeTranslationMatrix(Float4{x, 0.0f, 0.0f, 1.0f}),
                                                  addGroup(w, TransformGroup{}), {});
                matrices.push_back(m);
                projectionOf(w, 0).addDrawCall(drawOf(m, m));
            }
            return matrices;
        };
        std::vector<float> many;
        for (uint32_t i = 0; i < Many; i++) {
            many.push_back(float(i));
        }
        const std::vector<float> few = {0.25f, float(Many - 1) + 0.25f};
        const std::vector<uint32_t> now = draws(drawWorkload(0), fewNow ? few : many);
        const std::vector<uint32_t> before = draws(drawWorkload(10), fewNow ? many : few);
        matchBatches({10}, {0});
        const std::vector<TransformInterpolationState>& states = current.interpolations[0].transformStates;
        // (current draw, previous draw) of the two pairs.
        const std::vector<std::pair<size_t, size_t>> pairs =
            fewNow ? std::vector<std::pair<size_t, size_t>>{{0, 0}, {1, Many - 1}}
                   : std::vector<std::pair<size_t, size_t>>{{0, 0}, {Many - 1, 1}};
        for (const auto& [a, b] : pairs) {
            EXPECT_EQ(states.at(now[a]).matched, 1) << "draw " << a;
            EXPECT_EQ(states.at(now[a]).previousIndex, before[b]) << "draw " << a;
        }
    }
}

// A lit draw with texture generation but no triangles has no first vertex to read its look-at
// vector from (its face-index start is where the next draw's faces begin), and a look-at value past
// the workload's vectors names none: neither pairs anything.
TEST_F(DrawMatchingTest, DrawsWithoutAFirstVertexOrWithALookAtPastTheVectorsPairNone) {
    for (const bool zeroTriangles : {true, false}) {
        SCOPED_TRACE(zeroTriangles ? "no triangles" : "look-at past the vectors");
        ring = {};
        for (const uint32_t slot : {0u, 10u}) {
            Workload& w = drawWorkload(slot);
            addLookAt(w, slot == 0 ? 3.0f : 1.0f);
            // Faces of a later draw (not lit), or a vertex naming look-at 5 of 1.
            addLookAtVertex(w, zeroTriangles ? 0 : 5);
            projectionOf(w, 0).addDrawCall(noMatrixDraw(Lit | TextureGeneration, 0, zeroTriangles ? 0 : 1));
            projectionOf(w, 0).addDrawCall(noMatrixDraw(0, 0));
        }
        matchBatches({10}, {0});
        EXPECT_EQ(current.interpolations[0].lookAtStates.at(0).interpolate, 0);
        EXPECT_EQ(lookAtsChanged, 0);
    }
}

// Positions in a scene are packed in 10 bits: the draws of projection 1026 of a 1,100-projection
// scene cannot be told from those of projection 2 (packed whole, its draw 0 would read as projection
// 2's draw 1). They stay unmatched, and nothing is read of projection 2's draw storage beyond its
// count (draws left there from an earlier frame, at both indices).
TEST_F(DrawMatchingTest, DrawsOfPositionsPastTheKeysWidthStayUnmatched) {
    for (const uint32_t slot : {0u, 10u}) {
        Workload& w = workload(slot);
        FramebufferPair& pair = addPair(w, SceneImage);
        const uint32_t t = addCamera(w, camera(0.0f), perspective());
        for (uint32_t i = 0; i < 1100; i++) {
            addProjection(pair, t, ProjectionType::Perspective);
        }
        for (uint32_t i = 1; i <= 3; i++) { // 1: drawn at position 0, 2: at 1026, 3: the stale draw's
            addWorldMatrix(w, makeTranslationMatrix(Float4{float(i), 0.0f, 0.0f, 1.0f}), addGroup(w, TransformGroup{}),
                           {});
        }
        pair.projections[0].addDrawCall(drawOf(1, 1));
        pair.projections[1026].addDrawCall(drawOf(2, 2, 7));
        pair.projections[2].addDrawCall(drawOf(3, 3, 7));
        pair.projections[2].addDrawCall(drawOf(3, 3, 7));
        pair.projections[2].drawCallCount = 0;
    }
    matchBatches({10}, {0});
    ASSERT_EQ(current.perspectiveScenes.size(), 1u);
    ASSERT_EQ(current.perspectiveScenes[0].size(), 1100u);
    std::vector<int> matched;
    for (const TransformInterpolationState& state : current.interpolations[0].transformStates) {
        matched.push_back(state.matched);
    }
    EXPECT_EQ(matched, (std::vector<int>{0, 1, 0, 0}));
}

TEST(DrawKeys, PackPositionIndexAndGroupBits) {
    Workload w;
    w.begin(1);
    w.transformGroups = {orderedGroup(5, 2), InterpolationWorkloads::groupById(6), orderedGroup(NoMatrixGroup, 1)};
    w.modelGroupIndices = {0, 1, 2};
    w.worldTransforms.resize(3);
    Projection projection;
    projection.addDrawCall(drawOf(0, 0));
    projection.addDrawCall(drawOf(1, 2));
    projection.addDrawCall(drawOf(0xFFFF, 0));
    std::vector<DrawKey> keys;
    collectDrawKeys(3, w, projection, keys);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].packed, 3u | DrawKey::ByOrder | DrawKey::Tiled);
    EXPECT_EQ(keys[0].flags, DrawKey::TileMode2);
    // Group 6 matched by id and the no-group matrix: neither by order; the no-group's TILE counts.
    EXPECT_EQ(keys[1].packed, 3u | (1u << 10) | DrawKey::Tiled);
    EXPECT_EQ(keys[2].packed, 3u | (2u << 10));
    EXPECT_EQ(keys[2].flags, 0u);
    // Keys differ by the groups the draws cover: (6 x 33) ^ 0 for the second.
    const DrawCall& draw = projection.drawCalls[1];
    const uint32_t record[7] = {draw.combinerL(),  draw.combinerH(),   draw.otherModeL(), draw.otherModeH(),
                                draw.geometryMode, draw.triangleCount, 6u * 33u};
    EXPECT_EQ(keys[1].key, XXH3_64bits(record, sizeof(record)));
    collectDrawKeys(1024, w, projection, keys);
    EXPECT_EQ(keys.size(), 3u);
}

} // namespace
} // namespace Vexil::test
