// The matching of a batch with the previous one, on the recording device: the pairing of the two
// batches' workloads (by position, or by the alignment of their cameras, with its costs), the
// records it fills, the vertex-delta uploads it hands the uploader, the working lists that keep
// their storage, and a chain of three batches through the processors and the transform pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frame_recording_test.h"
#include "interpolation_fixture.h"
#include "interpolation_sequence.h"
#include "vexil/frame_matching.h"
#include "vexil/interpolation_passes.h"

namespace Vexil {

void PrintTo(const SlotPair& pair, std::ostream* out) { *out << "(" << pair.current << ", " << pair.previous << ")"; }

namespace test {
namespace {

constexpr uint32_t MatchImage = 0x100000;

// A 320 x 240 screen as an orthographic projection (row vectors).
Matrix4 screenProjection() {
    Matrix4 m;
    m.m[0][0] = 2.0f / 320.0f;
    m.m[1][1] = -2.0f / 240.0f;
    m.m[2][2] = 1.0f;
    m.m[3][0] = -1.0f;
    m.m[3][1] = 1.0f;
    m.m[3][3] = 1.0f;
    return m;
}

// Turned by `degrees` about z and placed at (x, y).
Matrix4 placedAt(float x, float y, double degrees) {
    const double angle = degrees * std::numbers::pi / 180.0;
    Matrix4 m = makeTranslationMatrix(Float4{x, y, 0.0f, 1.0f});
    m.m[0][0] = float(std::cos(angle));
    m.m[0][1] = float(std::sin(angle));
    m.m[1][0] = float(-std::sin(angle));
    m.m[1][1] = float(std::cos(angle));
    return m;
}

void expectMatrixWithin(const Matrix4& actual, const Matrix4& expected, float tolerance) {
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            EXPECT_NEAR(actual.m[r][c], expected.m[r][c], tolerance * std::max(1.0f, std::fabs(expected.m[r][c])))
                << "[" << r << "][" << c << "]";
        }
    }
}

// A bar 40 wide and 8 high about its matrix's origin.
const std::vector<float> BarVertices = {-20.0f, -4.0f, 0.0f, 20.0f, -4.0f, 0.0f, 20.0f, 4.0f, 0.0f, -20.0f, 4.0f, 0.0f};

class FrameMatchingTest : public FrameRecordingTest, public InterpolationWorkloads {
protected:
    void SetUp() override {
        FrameRecordingTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        uploader = std::make_unique<BufferUploader>(&device, generations);
    }
    void TearDown() override {
        uploader.reset();
        FrameRecordingTest::TearDown();
    }

    // Workload `slot` drawing one projection into one pair: a camera at `x` of the given type, or
    // no camera at all (a rectangle).
    Workload& cameraWorkload(uint32_t slot, std::optional<float> x, ProjectionType type = ProjectionType::Perspective) {
        Workload& w = workload(slot);
        FramebufferPair& pair = addPair(w, MatchImage);
        if (!x.has_value()) {
            addProjection(pair, 0, ProjectionType::Rectangle);
            return w;
        }
        const Matrix4 projection = type == ProjectionType::Perspective ? perspective() : screenProjection();
        addProjection(pair, addCamera(w, camera(*x), projection), type);
        return w;
    }

    // Workload `slot` with the bar of group 7 (POS 1, ROT 1, decompose 1) at (x, 120) turned by
    // `degrees`, drawn by an orthographic projection of the screen.
    Workload& barWorkload(uint32_t slot, float x, double degrees) {
        Workload& w = workload(slot);
        addProjection(addPair(w, MatchImage), addCamera(w, IdentityMatrix, screenProjection()),
                      ProjectionType::Orthographic);
        TransformGroup group = groupById(7);
        group.positionInterpolation = 1;
        group.rotationInterpolation = 1;
        group.decompose = 1;
        addWorldMatrix(w, placedAt(x, 120.0f, degrees), addGroup(w, group), BarVertices);
        return w;
    }

    // Starts the batch of `slots` on `processor` and matches it with `before`.
    void match(WorkloadProcessor& processor, const WorkloadProcessor& before, const std::vector<uint32_t>& slots) {
        processor.processScene(ring, slots);
        processor.matchPreviousFrame(worker.get(), ring, before, uploader.get(), uploadsSubmitted, tilesChanged,
                                     lookAtsChanged);
    }

    BufferGenerationCounter generations;
    std::unique_ptr<BufferUploader> uploader;
    uint8_t uploadsSubmitted = 0;
    uint8_t tilesChanged = 0;
    uint8_t lookAtsChanged = 0;
};

TEST_F(FrameMatchingTest, PairingTable) {
    struct Case {
        const char* name;
        std::function<void()> build;
        std::vector<uint32_t> currentSlots;
        std::vector<uint32_t> previousSlots;
        std::vector<SlotPair> pairs;
    };
    const std::vector<Case> cases = {
        {"equal lengths pair by position whatever the cameras",
         [&] {
             cameraWorkload(0, 0.0f);
             cameraWorkload(1, 50.0f, ProjectionType::Orthographic);
             cameraWorkload(10, 50.0f);
             cameraWorkload(11, std::nullopt);
         },
         {0, 1},
         {10, 11},
         {{0, 10}, {1, 11}}},
        {"[a, b, c] against [x] where only b's camera is x's: (b, x)",
         [&] {
             cameraWorkload(0, 5.0f);
             cameraWorkload(1, 0.0f);
             cameraWorkload(2, 7.0f);
             cameraWorkload(10, 0.0f);
         },
         {0, 1, 2},
         {10},
         {{1, 10}}},
        {"equally cheap elements of the longer list: the earliest",
         [&] {
             cameraWorkload(0, 3.0f);
             cameraWorkload(1, 3.0f);
             cameraWorkload(2, 3.0f);
             cameraWorkload(10, 0.0f);
         },
         {0, 1, 2},
         {10},
         {{0, 10}}},
        {"the earliest of the cheapest run, after a dearer element",
         [&] {
             cameraWorkload(0, 9.0f);
             cameraWorkload(1, 2.0f);
             cameraWorkload(2, 2.0f);
             cameraWorkload(10, 0.0f);
         },
         {0, 1, 2},
         {10},
         {{1, 10}}},
        {"the previous list the longer one",
         [&] {
             cameraWorkload(0, 0.0f);
             cameraWorkload(10, 4.0f);
             cameraWorkload(11, 1.0f);
             cameraWorkload(12, 1.0f);
         },
         {0},
         {10, 11, 12},
         {{0, 11}}},
        {"two of three",
         [&] {
             cameraWorkload(0, 1.0f);
             cameraWorkload(1, 20.0f);
             cameraWorkload(2, 40.0f);
             cameraWorkload(10, 1.0f);
             cameraWorkload(11, 40.0f);
         },
         {0, 1, 2},
         {10, 11},
         {{0, 10}, {2, 11}}},
        {"an empty previous list: no pair", [&] { cameraWorkload(0, 0.0f); }, {0}, {}, {}},
        {"an empty current list: no pair", [&] { cameraWorkload(10, 0.0f); }, {}, {10}, {}},
        {"a workload without a camera against one with costs 1e12",
         [&] {
             cameraWorkload(0, 4.0f);
             cameraWorkload(1, std::nullopt);
             cameraWorkload(10, 0.0f);
         },
         {0, 1},
         {10},
         {{0, 10}}},
        {"cameras of two kinds cost 1e12",
         [&] {
             cameraWorkload(0, 4.0f);
             cameraWorkload(1, 0.0f, ProjectionType::Orthographic);
             cameraWorkload(10, 0.0f);
         },
         {0, 1},
         {10},
         {{0, 10}}},
        {"a NaN camera costs 1e12",
         [&] {
             cameraWorkload(0, 4.0f);
             cameraWorkload(1, NAN);
             cameraWorkload(10, 0.0f);
         },
         {0, 1},
         {10},
         {{0, 10}}},
        {"workloads without framebuffer pairs are left out",
         [&] {
             workload(0);
             cameraWorkload(1, 9.0f);
             workload(2);
             cameraWorkload(10, 0.0f);
             workload(11);
         },
         {0, 1, 2},
         {10, 11},
         {{1, 10}}},
        {"no framebuffer pairs: no pair",
         [&] {
             workload(0);
             workload(10);
         },
         {0},
         {10},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.build();
        previous = WorkloadProcessor();
        previous.processScene(ring, c.previousSlots);
        previous.processed = 1;
        uploadsSubmitted = 1;
        tilesChanged = 1;
        lookAtsChanged = 1;
        match(current, previous, c.currentSlots);

        EXPECT_EQ(MatchingScratch::forThisThread().pairs, c.pairs);
        EXPECT_EQ(current.processed, 1);
        for (uint32_t slot = 0; slot < WorkloadRingSize; slot++) {
            const WorkloadInterpolation& record = current.interpolations[slot];
            const auto pair =
                std::find_if(c.pairs.begin(), c.pairs.end(), [&](const SlotPair& p) { return p.current == slot; });
            if (pair == c.pairs.end()) {
                EXPECT_EQ(record.valid, 0) << "slot " << slot;
                continue;
            }
            EXPECT_EQ(record.valid, 1) << "slot " << slot;
            EXPECT_EQ(record.previousSlot, pair->previous) << "slot " << slot;
            const Workload& u = *ring[slot];
            const Workload& v = *ring[pair->previous];
            EXPECT_EQ(record.projectionStates.size(), u.viewTransforms.size());
            EXPECT_EQ(record.transformStates.size(), u.worldTransforms.size());
            EXPECT_EQ(record.usedPreviousTransforms, std::vector<bool>(v.worldTransforms.size(), false));
        }
        // Nothing moved: nothing uploaded, no tile or look-at vector to interpolate.
        EXPECT_EQ(uploadsSubmitted, 0);
        EXPECT_EQ(tilesChanged, 0);
        EXPECT_EQ(lookAtsChanged, 0);
        EXPECT_TRUE(MatchingScratch::forThisThread().deltaFlags.empty());
    }
    uploader->wait();
    EXPECT_TRUE(takeLinesWith("createBuffer").empty()) << "the uploader was handed nothing";
}

TEST_F(FrameMatchingTest, PairingCosts) {
    struct Case {
        const char* name;
        std::optional<float> current;
        ProjectionType currentType;
        std::optional<float> previous;
        ProjectionType previousType;
        double cost;
    };
    constexpr ProjectionType P = ProjectionType::Perspective;
    constexpr ProjectionType O = ProjectionType::Orthographic;
    const std::vector<Case> cases = {
        {"neither has a camera", std::nullopt, P, std::nullopt, P, 0.0},
        {"the current one has none", std::nullopt, P, 0.0f, P, 1e12},
        {"the previous one has none", 0.0f, P, std::nullopt, P, 1e12},
        {"perspective against orthographic", 0.0f, P, 0.0f, O, 1e12},
        {"a NaN in the current camera", NAN, P, 0.0f, P, 1e12},
        {"an infinity in the previous camera", 0.0f, O, INFINITY, O, 1e12},
        {"the same camera", 2.0f, O, 2.0f, O, 0.0},
        {"views 3 apart (L1)", 0.0f, P, 3.0f, P, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cameraWorkload(0, c.current, c.currentType);
        cameraWorkload(10, c.previous, c.previousType);
        EXPECT_EQ(workloadPairingCost(ring, 0, 10), c.cost);
    }

    // A perspective projection found after an orthographic one is the camera: views 1 apart
    // (against the orthographic camera the cost would be 1e12).
    Workload& w = cameraWorkload(0, 40.0f, O);
    addProjection(w.fbPairs.current(), addCamera(w, camera(1.0f), perspective()), P);
    cameraWorkload(10, 2.0f, P);
    EXPECT_EQ(workloadPairingCost(ring, 0, 10), 1.0);
    // And projections whose x scales differ by 0.3 (in single precision) on top.
    ring[10]->projTransforms.back().m[0][0] = 1.5f;
    EXPECT_NEAR(workloadPairingCost(ring, 0, 10), 1.3, 1e-6);
}

TEST_F(FrameMatchingTest, TheDeltaArraysGoToTheUploaderWholeOverTheirDrawBuffers) {
    // Slot 0: positions and texture coordinates moved (VERT, TC); slot 1: positions moved (VERT);
    // slot 2: nothing moved.
    TransformGroup both = groupById(7);
    both.vertexInterpolation = 1;
    both.texcoordInterpolation = 1;
    TransformGroup positions = groupById(7);
    positions.vertexInterpolation = 1;
    const std::vector<float> texcoords = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
    const std::vector<float> movedTexcoords = {0.5f, 0.0f, 1.5f, 0.0f, 1.5f, 1.0f, 0.5f, 1.0f};
    std::vector<float> moved = BarVertices;
    for (float& value : moved) {
        value += 2.0f;
    }
    const auto build = [&](uint32_t slot, const TransformGroup& group, const std::vector<float>& vertices,
                           const std::vector<float>& coordinates) {
        Workload& w = cameraWorkload(slot, 0.0f);
        addWorldMatrix(w, IdentityMatrix, addGroup(w, group), vertices, coordinates);
        return &w;
    };
    build(10, both, BarVertices, texcoords);
    build(11, positions, BarVertices, texcoords);
    build(12, positions, BarVertices, texcoords);
    Workload* w0 = build(0, both, moved, movedTexcoords);
    Workload* w1 = build(1, positions, moved, texcoords);
    Workload* w2 = build(2, positions, BarVertices, texcoords);
    match(previous, WorkloadProcessor(), {10, 11, 12});
    EXPECT_EQ(uploadsSubmitted, 0) << "the first batch has no partners";
    match(current, previous, {0, 1, 2});
    EXPECT_EQ(uploadsSubmitted, 1);
    EXPECT_EQ(w0->srcVel[3], 2.0f);
    EXPECT_EQ(w0->srcTcVel[0], 0.5f);

    struct Expected {
        const VertexArray<float>* array;
        BufferPair* target;
    };
    const auto slotOf = [](Workload* w, DrawArray array) { return &w->drawBuffers[drawBufferSlot(array)]; };
    const std::vector<Expected> expected = {
        {&w0->srcVel, slotOf(w0, DrawArray::Velocities)},
        {&w0->srcTcVel, slotOf(w0, DrawArray::TexCoordVelocities)},
        {&w1->srcVel, slotOf(w1, DrawArray::Velocities)},
    };
    const std::vector<BufferUploader::Upload>& requests = MatchingScratch::forThisThread().uploads;
    ASSERT_EQ(requests.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].data, expected[i].array->data());
        EXPECT_EQ(requests[i].begin, 0u);
        EXPECT_EQ(requests[i].end, expected[i].array->size());
        EXPECT_EQ(requests[i].stride, 4u);
        EXPECT_EQ(requests[i].bufferFlags, trelm::RenderBufferFlags(0x10));
        EXPECT_EQ(requests[i].formats, std::vector<trelm::RenderFormat>{trelm::R32_FLOAT});
        EXPECT_EQ(requests[i].target, expected[i].target);
    }

    // What the uploader saw: it made each flagged slot's buffers (formatted, one R32_FLOAT view,
    // sized for the whole array of floats) and copied the array into the upload buffer.
    uploader->wait();
    const std::vector<std::string> lines = takeLines();
    for (const Expected& e : expected) {
        const BufferPair& pair = *e.target;
        ASSERT_NE(pair.gpuBuffer, nullptr);
        EXPECT_EQ(recording(pair.gpuBuffer.get()).desc.flags, trelm::RenderBufferFlags(0x10));
        EXPECT_EQ(pair.capacity, BufferUploader::capacityFor(e.array->size() * sizeof(float)));
        ASSERT_EQ(pair.formattedViews.size(), 1u);
        EXPECT_EQ(countWith(lines, name(pair.gpuBuffer) + " createBufferFormattedView " + name(pair.formattedViews[0]) +
                                       " format=" + std::to_string(uint32_t(trelm::R32_FLOAT))),
                  1u);
        const std::vector<uint8_t>& memory = recording(pair.uploadBuffer.get()).memory;
        ASSERT_GE(memory.size(), e.array->size() * sizeof(float));
        EXPECT_EQ(std::memcmp(memory.data(), e.array->data(), e.array->size() * sizeof(float)), 0);
    }
    for (BufferPair* untouched : {slotOf(w1, DrawArray::TexCoordVelocities), slotOf(w2, DrawArray::Velocities),
                                  slotOf(w2, DrawArray::TexCoordVelocities)}) {
        EXPECT_EQ(untouched->gpuBuffer, nullptr);
    }

    // Without an uploader the deltas stay on the processor's side.
    match(current, previous, {0, 1, 2});
    EXPECT_EQ(uploadsSubmitted, 1);
    current.matchPreviousFrame(worker.get(), ring, previous, nullptr, uploadsSubmitted, tilesChanged, lookAtsChanged);
    EXPECT_EQ(uploadsSubmitted, 0);
}

TEST_F(FrameMatchingTest, ASecondBatchOfTheSameSizesKeepsTheStorageOfEveryList) {
    TransformGroup group = groupById(7);
    group.vertexInterpolation = 1;
    group.texcoordInterpolation = 1;
    const auto build = [&](uint32_t slot, float x, float shift) {
        Workload& w = cameraWorkload(slot, x);
        std::vector<float> vertices = BarVertices;
        vertices[0] += shift;
        addWorldMatrix(w, IdentityMatrix, addGroup(w, group), vertices, std::vector<float>(8, shift));
        w.rdpTiles.resize(2);
        w.rspLookAts.resize(3);
    };
    // Three workloads against two, so the lists are aligned and every list is used.
    const auto batch = [&](float shift) {
        for (uint32_t slot : {10u, 11u}) {
            build(slot, float(slot), 0.0f);
        }
        for (uint32_t slot : {0u, 1u, 2u}) {
            build(slot, float(slot + 10), shift);
        }
        previous.processScene(ring, std::vector<uint32_t>{10, 11});
        buildMatrixGroupMap(*ring[10]);
        buildMatrixGroupMap(*ring[11]);
        previous.processed = 1;
        match(current, previous, {0, 1, 2});
        uploader->wait();
    };

    struct Storage {
        size_t capacity;
        const void* data;
        bool operator==(const Storage& other) const = default;
    };
    const auto storage = [] {
        const MatchingScratch& s = MatchingScratch::forThisThread();
        std::vector<Storage> all = {
            {s.currentSlots.capacity(), s.currentSlots.data()},
            {s.previousSlots.capacity(), s.previousSlots.data()},
            {s.pairs.capacity(), s.pairs.data()},
            {s.uploads.capacity(), s.uploads.data()},
            {s.alignment.capacity(), s.alignment.data()},
            {s.deltaFlags.bucket_count(), nullptr},
        };
        for (const BufferUploader::Upload& upload : s.uploads) {
            all.push_back({upload.formats.capacity(), upload.formats.data()});
        }
        return all;
    };
    const auto recordCapacities = [&] {
        std::vector<size_t> all;
        for (uint32_t slot : {0u, 1u}) { // paired; slot 2 is left without a partner
            const WorkloadInterpolation& r = current.interpolations[slot];
            all.insert(all.end(), {r.projectionStates.capacity(), r.transformStates.capacity(), r.tileStates.capacity(),
                                   r.lookAtStates.capacity(), r.usedPreviousTransforms.capacity(),
                                   r.usedPreviousTiles.capacity(), r.usedPreviousLookAts.capacity()});
        }
        return all;
    };

    batch(1.0f);
    const std::vector<Storage> first = storage();
    const std::vector<size_t> firstRecords = recordCapacities();
    ASSERT_EQ(MatchingScratch::forThisThread().pairs, (std::vector<SlotPair>{{0, 10}, {1, 11}}));
    ASSERT_EQ(MatchingScratch::forThisThread().uploads.size(), 4u);
    for (const Storage& list : first) {
        EXPECT_NE(list.capacity, 0u);
    }
    for (size_t capacity : firstRecords) {
        EXPECT_NE(capacity, 0u);
    }

    batch(2.0f);
    EXPECT_EQ(storage(), first);
    EXPECT_EQ(recordCapacities(), firstRecords);
}

// Three game frames of a bar in group 7 (translation and rotation interpolated, through the
// decomposition): at (60, 120) turned 0 degrees, at (100, 120) turned 30 and at (140, 120) turned 60.
// Each batch is matched with the one before and drawn halfway.
TEST_F(FrameMatchingTest, ABarMatchedByItsGroupMovesHalfwayThroughThreeBatches) {
    TransformInterpolationPass pass;
    pass.reset(&device, generations);
    const auto drawnHalfway = [&](WorkloadProcessor& now, const WorkloadProcessor& before, uint32_t slot) {
        match(now, before, {slot});
        InterpolationPassArgs args;
        args.worker = worker.get();
        args.ring = &ring;
        args.current = &now;
        args.previous = &before;
        args.curFrameWeight = 0.5f;
        args.prevFrameWeight = 0.0f;
        pass.run(args);
        return ring[slot]->curWorldTransforms.at(1);
    };
    barWorkload(0, 60.0f, 0.0);
    barWorkload(1, 100.0f, 30.0);
    barWorkload(2, 140.0f, 60.0);

    // The first batch has nothing to continue: the game's matrix.
    EXPECT_EQ(drawnHalfway(current, previous, 0), placedAt(60.0f, 120.0f, 0.0));

    // The second batch continues the first, but only its own frame was decomposed: element by
    // element, halfway from 0 to 30 degrees.
    Matrix4 direct;
    direct.m[0][0] = 0.933013f;
    direct.m[0][1] = 0.25f;
    direct.m[1][0] = -0.25f;
    direct.m[1][1] = 0.933013f;
    direct.m[2][2] = 1.0f;
    direct.m[3][0] = 80.0f;
    direct.m[3][1] = 120.0f;
    direct.m[3][3] = 1.0f;
    expectMatrixWithin(drawnHalfway(previous, current, 1), direct, 1e-5f);
    const TransformInterpolationState& second = previous.interpolations[1].transformStates.at(1);
    EXPECT_EQ(second.matched, 1);
    EXPECT_EQ(second.previousIndex, 1u);
    EXPECT_EQ(second.slots[0].valid + second.slots[1].valid, 1);
    EXPECT_EQ(previous.interpolations[1].usedPreviousTransforms, (std::vector<bool>{false, true}));

    // The third continues the second's state: both frames decomposed, so the bar turns.
    expectMatrixWithin(drawnHalfway(current, previous, 2), placedAt(120.0f, 120.0f, 45.0), 1e-5f);
    const TransformInterpolationState& third = current.interpolations[2].transformStates.at(1);
    EXPECT_EQ(third.slots[0].valid + third.slots[1].valid, 2);
    pass.destroy();
}

// The interpolation sequence's three game frames, each matched with the one before: between frames 1
// and 2 the bar moves and turns along with the weight, and the rectangle's tile scrolls, through
// the transform and tile passes.
TEST_F(FrameMatchingTest, TheSequencesBarAndScrollMoveWithTheWeightBetweenItsGameFrames) {
    using Sequence = InterpolationSequence;
    for (uint32_t k = 0; k < 3; k++) {
        Sequence::buildFrame(workload(k), k, k + 1);
    }
    match(current, previous, {0});
    match(previous, current, {1});
    match(current, previous, {2});
    EXPECT_EQ(tilesChanged, 1);
    const WorkloadInterpolation& record = current.interpolations[2];
    ASSERT_EQ(record.valid, 1);
    EXPECT_EQ(record.transformStates.at(1).matched, 1); // by its group's id
    EXPECT_EQ(record.transformStates.at(2).matched, 1); // in the scene, by order
    EXPECT_EQ(record.tileStates.at(0).interpolate, 1);

    TransformInterpolationPass transforms;
    TileInterpolationPass tiles;
    transforms.reset(&device, generations);
    tiles.reset(&device, generations);
    for (const float w1 : {0.0f, 0.25f, 0.5f, 1.0f}) {
        SCOPED_TRACE(w1);
        InterpolationPassArgs args;
        args.worker = worker.get();
        args.ring = &ring;
        args.current = &current;
        args.previous = &previous;
        args.curFrameWeight = w1;
        args.prevFrameWeight = 0.0f;
        transforms.run(args);
        tiles.run(args);
        const Workload& w = *ring[2];
        expectMatrixWithin(w.curWorldTransforms.at(1), Sequence::barMatrix(1.0 + w1), 1e-5f);
        expectMatrixWithin(w.curWorldTransforms.at(2), Sequence::panelMatrix(), 1e-6f);
        EXPECT_NEAR(w.interpolatedRDPTiles.at(0).uls, Sequence::tileUls(1.0 + w1), 1e-4f);
        EXPECT_NEAR(w.interpolatedRDPTiles.at(0).lrs, Sequence::tileUls(1.0 + w1) + (Sequence::PanelWidth - 1) * 4.0f,
                    1e-4f);
    }
    transforms.destroy();
    tiles.destroy();
}

TEST_F(FrameMatchingTest, WithoutAMatchedPreviousBatchEveryStateStartsReset) {
    barWorkload(0, 60.0f, 0.0);
    barWorkload(1, 100.0f, 30.0);
    barWorkload(2, 140.0f, 60.0);
    match(current, previous, {0});
    match(previous, current, {1});
    ASSERT_EQ(previous.interpolations[1].valid, 1);

    // The previous batch's records are read only while its processed byte says it was matched:
    // then the state continues with the previous frame's decomposition, else it starts reset and
    // has only its own.
    for (const uint8_t processed : {uint8_t(1), uint8_t(0)}) {
        SCOPED_TRACE(int(processed));
        previous.processed = processed;
        match(current, previous, {2});
        const TransformInterpolationState& state = current.interpolations[2].transformStates.at(1);
        EXPECT_EQ(state.matched, 1);
        EXPECT_EQ(state.slots[0].valid + state.slots[1].valid, processed == 1 ? 2 : 1);
    }
}

// A batch that was not matched (it showed no frame between two game frames) built no group maps
// for its workloads; the next batch, which is matched, still pairs its bar with theirs by group.
TEST_F(FrameMatchingTest, ABatchAfterOneThatWasNotMatchedPairsByGroup) {
    barWorkload(0, 60.0f, 0.0);
    barWorkload(1, 100.0f, 30.0);
    previous.processScene(ring, std::vector<uint32_t>{0});
    ASSERT_EQ(previous.processed, 0);
    match(current, previous, {1});
    const TransformInterpolationState& state = current.interpolations[1].transformStates.at(1);
    EXPECT_EQ(state.matched, 1);
    EXPECT_EQ(state.previousIndex, 1u);
}

// The working lists keep their storage between batches (the test above), also past the bound they
// may keep while the batches need more (here 64 KB against batches of 2,000 alike draws): a run of
// heavy batches allocates nothing again. Once the batches need less, the lists still hold what
// they grew to for a few batches, then give it back, the two processors' kept scene draws
// included, and the matching goes on pairing.
TEST_F(FrameMatchingTest, ARunOfHeavyBatchesKeepsTheListsAndALightRunGivesThemBack) {
    constexpr size_t Bound = size_t(64) << 10;
    MatchingScratch& s = MatchingScratch::forThisThread();
    const auto build = [&](uint32_t slot, uint32_t draws, float shift) {
        Workload& w = workload(slot);
        FramebufferPair& pair = addPair(w, MatchImage);
        addProjection(pair, addCamera(w, IdentityMatrix, screenProjection()), ProjectionType::Orthographic);
        for (uint32_t i = 0; i < draws; i++) {
            const uint32_t m = addWorldMatrix(w, placedAt(float(i % 320) + shift, float(i / 320), 0.0),
                                              addGroup(w, TransformGroup{}), {});
            DrawCall draw;
            draw.minWorldMatrix = uint16_t(m);
            draw.maxWorldMatrix = uint16_t(m);
            draw.triangleCount = 1 + i % 7;
            pair.projections[0].addDrawCall(draw);
        }
    };
    // Heavy frames in slots 0 and 1, light ones in 2 and 3, each moved half a unit on.
    build(0, 2000, 0.0f);
    build(1, 2000, 0.5f);
    build(2, 10, 0.0f);
    build(3, 10, 0.5f);
    WorkloadProcessor* now = &current;
    WorkloadProcessor* before = &previous;
    const auto batch = [&](uint32_t slot) {
        match(*now, *before, {slot});
        if (!before->slots.empty()) {
            EXPECT_EQ(now->interpolations[slot].transformStates.at(1).matched, 1);
        }
        std::swap(now, before);
    };
    const auto held = [&] { return s.retainedBytes() + current.sceneDrawsBytes() + previous.sceneDrawsBytes(); };
    struct Storage {
        const void* data;
        size_t capacity;
        bool operator==(const Storage& other) const = default;
    };
    const auto storage = [&] {
        return std::vector<Storage>{
            {s.transformPairs.data(), s.transformPairs.capacity()},
            {s.comparisons.data(), s.comparisons.capacity()},
            {s.partners.data(), s.partners.capacity()},
            {s.keyRuns.data(), s.keyRuns.capacity()},
            {current.sceneDraws.at(0).keys.data(), current.sceneDraws.at(0).keys.capacity()},
            {previous.sceneDraws.at(0).traits.data(), previous.sceneDraws.at(0).traits.capacity()},
        };
    };

    const size_t kept = s.keptBytes;
    s.keptBytes = Bound;
    // The third batch is the first to continue states of a matched batch: the lists have grown.
    batch(0);
    batch(1);
    batch(0);
    const std::vector<Storage> grown = storage();
    for (uint32_t k = 0; k < 4; k++) {
        SCOPED_TRACE("heavy batch " + std::to_string(k));
        batch(k % 2 == 0 ? 1 : 0);
        EXPECT_GT(s.retainedBytes(), Bound);
        EXPECT_EQ(storage(), grown);
    }
    // The first light batch after a heavy one still reads the heavy one's draws; a heavy batch in
    // a light run starts the count again.
    const auto lightRun = [&](uint32_t count) {
        for (uint32_t k = 0; k < count; k++) {
            SCOPED_TRACE("light batch " + std::to_string(k));
            batch(k % 2 == 0 ? 2 : 3);
            EXPECT_GT(s.retainedBytes(), Bound);
        }
    };
    lightRun(MatchingScratch::LightBatchesBeforeRelease - 1);
    batch(0);
    lightRun(MatchingScratch::LightBatchesBeforeRelease);
    batch(2);
    EXPECT_LE(held(), Bound);
    EXPECT_LE(current.sceneDrawsBytes() + previous.sceneDrawsBytes(), Bound);
    // The lists grow again with the next heavy batches.
    batch(0);
    batch(1);
    EXPECT_GT(s.retainedBytes(), Bound);
    s.keptBytes = kept;
}

} // namespace
} // namespace test
} // namespace Vexil
