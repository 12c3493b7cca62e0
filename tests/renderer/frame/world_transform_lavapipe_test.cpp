// Frame interpolation's world-transform pass on the software Vulkan driver with the validation
// layer, against the CPU reference of world_transform_reference.h: 100 vertices (a partial group
// after a full one) over three matched world transforms, uploaded by the transform pass and the
// draw buffers as the workload thread uploads them. And the vertex deltas the matching of a batch
// uploads again over the draw buffers, read back.
//
// Tolerance: the GPU works in single precision and the reference in double over the same single
// precision inputs (the matrices the transform pass computed), so results are compared within
// 1e-5 times the larger of 1 and the expected value's size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "interpolation_fixture.h"
#include "lavapipe_test.h"
#include "vexil/draw_buffers.h"
#include "vexil/frame_matching.h"
#include "vexil/interpolation_passes.h"
#include "vexil/render_worker.h"
#include "vexil/shader_library.h"
#include "vexil/workload.h"
#include "vexil/world_transform_pass.h"
#include "vulkan_test_harness.h"
#include "world_transform_reference.h"

namespace Vexil::test {
namespace {

// Holds the one shader library the suite's tests share. It comes back by reference so that suite
// setup can fill it and suite teardown can empty it. A null pointer means that no device was there
// or that the common shaders failed to set up.
std::unique_ptr<ShaderLibrary>& worldSuiteLibrary() {
    static std::unique_ptr<ShaderLibrary> library;
    return library;
}

// Copies element by element without transposing, so the reference works with the same row-vector
// layout as the matrices under test.
ReferenceMatrix toReference(const Matrix4& m) {
    ReferenceMatrix r{};
    for (size_t i = 0; i < 4; i++) {
        for (size_t j = 0; j < 4; j++) {
            r[i][j] = m.m[i][j];
        }
    }
    return r;
}

// A rotation about a unit axis, scaled and moved, as row vectors.
Matrix4 placed(double x, double y, double z, double angle, float scale, Float4 translation) {
    // The axis is not normalised here, so callers pass one of length 1, such as (0.6, 0.8, 0),
    // where 0.36 + 0.64 = 1. About z the rows become (c, s, 0), (-s, c, 0) and (0, 0, 1), so as a
    // row vector the point (1, 0, 0) goes to (c, s, 0).
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    const double m[3][3] = {
        {t * x * x + c, t * x * y + s * z, t * x * z - s * y},
        {t * x * y - s * z, t * y * y + c, t * y * z + s * x},
        {t * x * z + s * y, t * y * z - s * x, t * z * z + c},
    };
    // The loop below replaces just the upper 3x3 part, so the translation stays as passed and is
    // not multiplied by the scale.
    Matrix4 r = makeTranslationMatrix(translation);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            r.m[i][j] = float(m[i][j]) * scale;
        }
    }
    return r;
}

// The shader library lives as long as the suite, while each test gets a fresh worker. Both are
// released before the base class takes down what they were made from.
class WorldTransformLavapipeTest : public LavapipeTest {
protected:
    static void SetUpTestSuite() {
        LavapipeTest::SetUpTestSuite();
        // Without a device the library stays null, and the assertion in SetUp reports it.
        if (device() == nullptr) {
            return;
        }
        auto library = std::make_unique<ShaderLibrary>(false, false);
        // The library is published after its setup succeeded, so a test cannot pick up one that is
        // half set up.
        if (library->setupCommonShaders(renderInterface(), device())) {
            worldSuiteLibrary() = std::move(library);
        }
    }
    static void TearDownTestSuite() {
        // The library was set up on the suite's device, so it goes before the base class teardown.
        worldSuiteLibrary().reset();
        LavapipeTest::TearDownTestSuite();
    }
    void SetUp() override {
        LavapipeTest::SetUp();
        ASSERT_NE(worldSuiteLibrary(), nullptr) << "the shader library could not be set up";
        worker = std::make_unique<RenderWorker>(device(), "World Worker", trelm::RenderCommandListType::DIRECT);
        ASSERT_TRUE(worker->valid());
    }
    void TearDown() override {
        worker.reset();
        LavapipeTest::TearDown();
    }

    // Records with `record` on the worker, executes and waits.
    void submit(const std::function<void(trelm::RenderCommandList&)>& record) {
        // This is the worker's own command list. The callbacks may therefore ignore their argument
        // and hand the worker to the uploaders and passes instead.
        trelm::RenderCommandList& list = *worker->commandList;
        list.begin();
        record(list);
        list.end();
        worker->execute();
        // The watchdog lives until the function returns, so it spans the wait that could otherwise
        // hang the test run.
        trelm::test::Watchdog watchdog("waiting for the world worker");
        worker->wait();
    }

    // The count is in floats and is turned into bytes for the read: 100 vertices of four floats
    // are 400 floats, or 1600 bytes.
    std::vector<float> readFloats(trelm::RenderBuffer& buffer, size_t count) {
        const std::vector<uint8_t> bytes = readBuffer(buffer, count * sizeof(float));
        std::vector<float> values(count);
        std::memcpy(values.data(), bytes.data(), bytes.size());
        return values;
    }

    std::unique_ptr<RenderWorker> worker;
};

// The match record is written by hand, so the test depends on the transform pass, the uploads and
// the dispatch but not on the matching. The transform pass has to finish before its matrices can
// be uploaded, and before the reference reads the same matrices from the workload.
TEST_F(WorldTransformLavapipeTest, TheDispatchMatchesTheReferenceOverAHundredVerticesAndThreeMatrices) {
    constexpr uint32_t Count = 100;
    constexpr float CurFrameWeight = 0.75f;
    constexpr float PrevFrameWeight = 0.25f;

    WorkloadRing ring{};
    auto current = std::make_unique<Workload>();
    auto previous = std::make_unique<Workload>();
    // Slot 0 is the current batch and slot 1 the previous one, which is what previousSlot names
    // further down.
    ring[0] = current.get();
    ring[1] = previous.get();
    Workload& w = *current;
    w.begin(1);
    previous->begin(1);

    // The fixed seed repeats the same vertices from run to run, so a vertex index in a failure
    // message can be looked at again.
    std::mt19937 random(100);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<ReferenceWorldVertex> vertices(Count);
    for (uint32_t i = 0; i < Count; i++) {
        ReferenceWorldVertex& v = vertices[i];
        for (size_t k = 0; k < 3; k++) {
            v.position[k] = 3.0f * unit(random);
            // Vertices 0, 3, 6 and so on have a velocity of their own. As the matrix index is also
            // i % 3, these are the vertices of matrix 0. For the others the expected velocity
            // comes from the motion of their matrix.
            v.velocity[k] = i % 3 == 0 ? 0.5f * unit(random) : 0.0f;
            // Vertex 7 has a zero normal, which has no direction. The other components are
            // truncated towards zero and stay within -127 to 127.
            v.normal[k] = int8_t(i == 7 ? 0 : int(127.0f * unit(random)));
        }
        v.worldIndex = uint16_t(i % 3);
        for (size_t k = 0; k < 3; k++) {
            w.srcPos.push_back(float(v.position[k]));
            w.srcVel.push_back(float(v.velocity[k]));
            // The signed normal travels in the colour bytes as its bit pattern, so -1 is stored as
            // 255.
            w.srcCol.push_back(uint8_t(v.normal[k]));
        }
        // A fourth byte completes each vertex's entry, so vertex i starts at byte 4 * i.
        w.srcCol.push_back(255);
        w.srcWorldIndices.push_back(v.worldIndex);
    }
    w.worldTransforms = {placed(0.0, 0.0, 1.0, 0.9, 1.5f, {1.0f, -2.0f, 0.5f, 1.0f}),
                         placed(0.6, 0.8, 0.0, -0.4, 0.5f, {-3.0f, 0.0f, 2.0f, 1.0f}),
                         placed(1.0, 0.0, 0.0, 2.2, 2.0f, {0.0f, 1.0f, -1.0f, 1.0f})};
    // Each matrix keeps the axis of its current partner but has another angle and translation. The
    // scale also changes for matrix 0 (1.0 to 1.5) and matrix 2 (1.5 to 2.0).
    previous->worldTransforms = {placed(0.0, 0.0, 1.0, 0.5, 1.0f, {0.0f, -2.0f, 0.5f, 1.0f}),
                                 placed(0.6, 0.8, 0.0, -0.1, 0.5f, {-2.0f, 0.5f, 2.0f, 1.0f}),
                                 placed(1.0, 0.0, 0.0, 2.0, 1.5f, {0.0f, 1.0f, -2.0f, 1.0f})};

    // A scale that differs per axis, where normals need the inverse transpose.
    for (Matrix4* m : {&w.worldTransforms[1], &previous->worldTransforms[1]}) {
        for (int c = 0; c < 3; c++) {
            // Row 0 is where the x axis goes. Its length becomes 1.5 while rows 1 and 2 keep 0.5,
            // so the matrix itself no longer turns normals correctly.
            m->m[0][c] *= 3.0f;
        }
    }

    // The batch, matched with the previous one transform by transform.
    WorkloadProcessor processor;
    WorkloadProcessor before;
    // This creates the interpolation record that the next line takes a reference to, so it has to
    // come first.
    processor.processScene(ring, std::vector<uint32_t>{0});
    WorkloadInterpolation& record = processor.interpolations[0];
    record.valid = 1;
    record.previousSlot = 1;
    record.transformStates.resize(3);
    for (uint32_t i = 0; i < 3; i++) {
        TransformInterpolationState& state = record.transformStates[i];
        // The modes are chosen from the pair of matrices, then the previous matrix is decomposed
        // before the current one, so the state takes them in frame order.
        state.setTranslationMode(previous->worldTransforms[i], w.worldTransforms[i], 1);
        state.setRotationMode(previous->worldTransforms[i], w.worldTransforms[i], 1, 1, 0);
        state.decompose(previous->worldTransforms[i], 1);
        state.decompose(w.worldTransforms[i], 1);
        state.previousIndex = i;
        state.matched = 1;
    }
    InterpolationPassArgs args;
    args.worker = worker.get();
    args.ring = &ring;
    args.current = &processor;
    args.previous = &before;
    args.curFrameWeight = CurFrameWeight;
    args.prevFrameWeight = PrevFrameWeight;

    // Both uploaders draw on this one counter.
    BufferGenerationCounter generations;
    DrawBuffers buffers(w);
    // The counts are recorded before capacity is ensured, and the buffers must be there before the
    // upload is queued.
    buffers.recordCounts();
    buffers.ensureCapacity(device());
    BufferUploader drawUploader(device(), generations);
    buffers.upload(worker.get(), drawUploader);
    TransformInterpolationPass transforms;
    transforms.reset(device(), generations);
    transforms.run(args);
    // The checks below read the matrices this pass writes into the workload, so there is no point
    // in going on without them.
    ASSERT_TRUE(transforms.finish(args));
    WorldTransformPass pass(device());
    pass.prepare(args, w);
    ASSERT_EQ(pass.constants.vertexStart, 0u);
    ASSERT_EQ(pass.constants.vertexCount, Count);
    {
        trelm::test::Watchdog watchdog("waiting for the uploads");
        // Both uploaders must have finished their work on the CPU side before their copies are
        // recorded.
        drawUploader.wait();
        transforms.uploader()->wait();
    }
    submit([&](trelm::RenderCommandList&) {
        BufferUploader* uploaders[2] = {&drawUploader, transforms.uploader()};
        // Barriers and copies go stage by stage over both uploaders. The barriers after the copies
        // come before the dispatch in the same command list, so the shader reads the finished
        // uploads.
        for (BufferUploader* uploader : uploaders) {
            uploader->barriersBeforeCopy(worker.get());
        }
        for (BufferUploader* uploader : uploaders) {
            uploader->copyRanges(worker.get());
        }
        for (BufferUploader* uploader : uploaders) {
            uploader->barriersAfterCopy(worker.get());
        }
        pass.record(worker.get(), *worldSuiteLibrary(), w.outputBuffers);
    });

    ReferenceWorldMatrices matrices;
    for (uint32_t i = 0; i < 3; i++) {
        // Pushed in matrix order, because a vertex's worldIndex selects its entry in these lists.
        matrices.worlds.push_back(toReference(w.curWorldTransforms[i]));
        matrices.inverseTransposes.push_back(toReference(w.invTWorldTransforms[i]));
        matrices.previousWorlds.push_back(toReference(w.prevWorldTransforms[i]));
    }
    // The matched transforms moved: the velocities are not only the vertices' own.
    ASSERT_NE(w.curWorldTransforms[0], w.prevWorldTransforms[0]);
    // Outputs 3, 4 and 5 are read as positions, normals and velocities with four floats per
    // vertex, so component k of vertex i is at i * 4 + k.
    const std::vector<float> positions = readFloats(*w.outputBuffers[3].buffer, Count * 4);
    const std::vector<float> normals = readFloats(*w.outputBuffers[4].buffer, Count * 4);
    const std::vector<float> velocities = readFloats(*w.outputBuffers[5].buffer, Count * 4);
    for (uint32_t i = 0; i < Count; i++) {
        SCOPED_TRACE(i);
        // The previous frame's weight is passed before the current one's. Both are floats, so
        // swapping them would still compile.
        const ReferenceWorldResult expected =
            referenceWorldTransform(vertices[i], matrices, PrevFrameWeight, CurFrameWeight);
        for (size_t k = 0; k < 4; k++) {
            const auto near = [&](const std::vector<float>& actual, double value, const char* what) {
                // An expected value of 250 may be off by 0.0025, while 0.1 may be off by 0.00001.
                EXPECT_NEAR(actual[i * 4 + k], value, 1e-5 * std::max(1.0, std::fabs(value))) << what << " " << k;
            };
            near(positions, expected.position[k], "position");
            near(normals, expected.normal[k], "normal");
            near(velocities, expected.velocity[k], "velocity");
        }
    }
    transforms.destroy();
}

// The draw buffers are first filled with zero deltas and then overwritten by the matching's
// upload, so the read-back shows whether the second upload reached the buffers.
TEST_F(WorldTransformLavapipeTest, TheDeltasTheMatchingUploadsReadBackAsTheDeltaArrays) {
    constexpr uint32_t Count = 60;
    InterpolationWorkloads batches;
    std::mt19937 random(60);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // The previous game frame (slot 1), then the current one (slot 0) with every position and
    // texture coordinate moved, in a group of id 7 that asks for both kinds of delta.
    std::vector<float> positions(Count * 3);
    std::vector<float> texcoords(Count * 2);
    for (float& value : positions) {
        value = 50.0f * unit(random);
    }
    for (float& value : texcoords) {
        value = 16.0f * unit(random);
    }
    TransformGroup group = InterpolationWorkloads::groupById(7);
    group.vertexInterpolation = 1;
    group.texcoordInterpolation = 1;
    // Slot 1 is built first from the unmoved values. The random steps are then added, and slot 0
    // gets the result, so each delta is a step between -1 and 1. The steps added after slot 0 are
    // not used.
    for (uint32_t slot : {1u, 0u}) {
        Workload& w = batches.workload(slot);
        // Both slots get the same pair argument, camera and projection, so the vertices are what
        // differs between them.
        InterpolationWorkloads::addProjection(InterpolationWorkloads::addPair(w, 0x100000),
                                              InterpolationWorkloads::addCamera(w, InterpolationWorkloads::camera(0.0f),
                                                                                InterpolationWorkloads::perspective()),
                                              ProjectionType::Perspective);
        InterpolationWorkloads::addWorldMatrix(w, IdentityMatrix, InterpolationWorkloads::addGroup(w, group), positions,
                                               texcoords);
        for (float& value : positions) {
            value += unit(random);
        }
        for (float& value : texcoords) {
            value += unit(random);
        }
    }
    Workload& w = *batches.ring[0];

    // The draw buffers as the full sync uploads them, with the game's zero deltas.
    BufferGenerationCounter generations;
    BufferUploader drawUploader(device(), generations);
    DrawBuffers buffers(w);
    buffers.recordCounts();
    buffers.ensureCapacity(device());
    buffers.upload(worker.get(), drawUploader);
    BufferUploader deltaUploader(device(), generations);
    // Waits for the uploader, then records and runs its copy between its two sets of barriers. It
    // returns once the worker is done, so one copy is complete before the next begins.
    const auto copy = [&](BufferUploader& uploader) {
        {
            trelm::test::Watchdog watchdog("waiting for an upload");
            uploader.wait();
        }
        submit([&](trelm::RenderCommandList&) {
            uploader.barriersBeforeCopy(worker.get());
            uploader.copyRanges(worker.get());
            uploader.barriersAfterCopy(worker.get());
        });
    };
    // This must run before the deltas are copied, or the zeros would overwrite them.
    copy(drawUploader);

    // The previous batch has nothing to continue; this one continues it.
    uint8_t uploadsSubmitted = 0;
    uint8_t tilesChanged = 0;
    uint8_t lookAtsChanged = 0;
    batches.previous.processScene(batches.ring, std::vector<uint32_t>{1});
    batches.previous.matchPreviousFrame(worker.get(), batches.ring, WorkloadProcessor(), &deltaUploader,
                                        uploadsSubmitted, tilesChanged, lookAtsChanged);
    // The count is still 0 here, so the 1 checked later comes from the second call alone.
    ASSERT_EQ(uploadsSubmitted, 0);
    batches.current.processScene(batches.ring, std::vector<uint32_t>{0});
    batches.current.matchPreviousFrame(worker.get(), batches.ring, batches.previous, &deltaUploader, uploadsSubmitted,
                                       tilesChanged, lookAtsChanged);
    // Position and texture-coordinate deltas were both asked for, and together they count as one
    // submitted upload.
    ASSERT_EQ(uploadsSubmitted, 1);
    copy(deltaUploader);

    ASSERT_EQ(w.srcVel.size(), size_t(Count) * 3);
    ASSERT_EQ(w.srcTcVel.size(), size_t(Count) * 2);
    // With zero deltas the comparison would hold even if the second upload had done nothing, as
    // the buffers already contain zeros.
    ASSERT_NE(w.srcVel[0], 0.0f);
    ASSERT_NE(w.srcTcVel[0], 0.0f);
    const std::vector<float> velocities =
        readFloats(*w.drawBuffers[drawBufferSlot(DrawArray::Velocities)].gpuBuffer, w.srcVel.size());
    const std::vector<float> texcoordVelocities =
        readFloats(*w.drawBuffers[drawBufferSlot(DrawArray::TexCoordVelocities)].gpuBuffer, w.srcTcVel.size());
    // The values are copied and not computed on the GPU, so they are compared without a tolerance.
    EXPECT_EQ(velocities, std::vector<float>(w.srcVel.begin(), w.srcVel.end()));
    EXPECT_EQ(texcoordVelocities, std::vector<float>(w.srcTcVel.begin(), w.srcTcVel.end()));
}

} // namespace
} // namespace Vexil::test
