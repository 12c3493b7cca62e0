// The framebuffer renderer's object on the recording device: vertex processing only where there is
// work, the draw set filled from where the last fill stopped, the dummy targets made and
// transitioned once until released, and recordSetup's order of uploads, processing and barriers.
#include <gtest/gtest.h>

#include <cstring>

#include "framebuffer_renderer_fixture.h"
#include "text_format.h"
#include "vexil/draw_buffers.h"
#include "vexil/render_worker.h"

namespace Vexil::test {
namespace {

// Adds `count` vertices (with their per-vertex arrays) to the workload.
void addVertices(Workload& w, uint32_t count) {
    // Each vertex adds three floats and one world index, so the two arrays stay in step.
    for (uint32_t i = 0; i < count; i++) {
        w.srcPos.insert(w.srcPos.end(), {0.0f, 0.0f, 0.0f});
        w.srcWorldIndices.push_back(0);
    }
}

std::string words(const void* data, size_t size) {
    std::string text;
    // The size has to be a multiple of four, since a whole word is copied at each step. A count of
    // 130 is written as 00000082 and 0.25f as 3E800000, the form the log uses for push constants.
    for (size_t i = 0; i < size; i += 4) {
        uint32_t word;
        std::memcpy(&word, static_cast<const uint8_t*>(data) + i, 4);
        text += format("%s%08X", i > 0 ? " " : "", word);
    }
    return text;
}

class FramebufferRendererObjectTest : public FramebufferRendererTest {
protected:
    std::string list(const std::string& text) { return nameOf(worker->commandList.get()) + " " + text; }
    // Looked up at the time of the call, so ensureCapacity must have made the output buffers
    // before it is used.
    std::string output(uint32_t index) { return nameOf(workload->outputBuffers[index].buffer.get()); }
};

TEST_F(FramebufferRendererObjectTest, VertexProcessingRecordsOnlyThePassesWithWork) {
    // A dispatch covers 64 elements per group, rounded up: 130 vertices need 3 groups (64 + 64 +
    // 2) and 65 modifications need 2. With no elements the pass is left out altogether, barriers
    // included.
    const struct {
        const char* name;
        uint32_t vertices;
        uint32_t modifications;
        uint32_t processGroups; // 0: no pass
        uint32_t modifyGroups;
    } cases[] = {
        {"nothing new", 0, 0, 0, 0},
        {"two full groups and a partial one", 130, 0, 3, 0},
        {"modifications only", 0, 65, 0, 2},
        {"one group of each", 64, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the workload afresh, so each case counts its vertices from 0, as the first push
        // constant expects.
        workload->begin(1);
        addVertices(*workload, c.vertices);
        // A modification takes two entries, so 65 of them make an array of 130.
        workload->srcModifyPos.assign(size_t(c.modifications) * 2, 0);
        workload->secondIndexCount = 3;
        DrawBuffers(*workload).ensureCapacity(&device);
        FramebufferRendererFront front(&device);
        fillDrawDescriptorSet(front, {worker.get(), workload.get(), 0.25f, 0.75f});
        // Drops the lines of the buffers' creation and of the descriptor writes; what remains is
        // the recording under test.
        takeLines();
        recordVertexProcessing(front, worker.get(), *library, workload->outputBuffers);

        std::vector<std::string> expected;
        if (c.processGroups != 0) {
            // The buffers' states stay as placeholders, so that one text serves both barriers: 2
            // before the dispatch and 1 after it.
            const std::string three = output(0) + ":%u " + output(1) + ":%u " + output(2) + ":%u";
            const RSPProcessCB constants = {0, c.vertices, 0.25f, 0.75f};
            expected.push_back(
                list(format(("barriers stages=0x2 buffers=[" + three + "] textures=[]").c_str(), 2u, 2u, 2u)));
            expected.push_back(list("setPipeline " + nameOf(library->rspProcess.pipeline.get())));
            expected.push_back(list("setComputePipelineLayout " + nameOf(library->rspProcess.pipelineLayout.get())));
            expected.push_back(list("setComputePushConstants 0 +0 [" + words(&constants, sizeof(constants)) + "]"));
            expected.push_back(list("setComputeDescriptorSet " + nameOf(front.drawSet->descriptorSet.get()) + " 0"));
            expected.push_back(list(format("dispatch %u 1 1", c.processGroups)));
            expected.push_back(
                list(format(("barriers stages=0x1 buffers=[" + three + "] textures=[]").c_str(), 1u, 1u, 1u)));
        }
        // This pass follows the vertex pass because it changes positions already written. It
        // touches output 0 alone, so only that buffer goes back to state 2, and it binds the
        // smaller buffer set instead of the draw set.
        if (c.modifyGroups != 0) {
            expected.push_back(list("barriers stages=0x2 buffers=[" + output(0) + ":2] textures=[]"));
            expected.push_back(list("setPipeline " + nameOf(library->rspModify.pipeline.get())));
            expected.push_back(list("setComputePipelineLayout " + nameOf(library->rspModify.pipelineLayout.get())));
            expected.push_back(list(format("setComputePushConstants 0 +0 [%08X]", c.modifications)));
            expected.push_back(list("setComputeDescriptorSet " + nameOf(front.bufferSet->descriptorSet.get()) + " 0"));
            expected.push_back(list(format("dispatch %u 1 1", c.modifyGroups)));
            expected.push_back(list("barriers stages=0x1 buffers=[" + output(0) + ":1] textures=[]"));
        }
        // The whole log is compared, so an additional barrier or an empty dispatch fails the test;
        // with nothing new the expected list is empty.
        EXPECT_EQ(takeLines(), expected);
    }
}

TEST_F(FramebufferRendererObjectTest, ASecondFillContinuesWhereTheFirstStopped) {
    addVertices(*workload, 10);
    // Six entries at two per modification give the modifyCount of 3 checked below.
    workload->srcModifyPos.assign(6, 0);
    workload->secondIndexCount = 3;
    DrawBuffers buffers(*workload);
    buffers.recordCounts();
    buffers.ensureCapacity(&device);
    buffers.upload(worker.get(), *renderer->uploader);
    // The uploader has to finish before takeLines, or its lines could fall among those counted
    // below.
    renderer->uploader->wait();
    takeLines();

    FramebufferRendererFront front(&device);
    const std::string drawSet = nameOf(front.drawSet->descriptorSet.get());
    const std::string bufferSet = nameOf(front.bufferSet->descriptorSet.get());
    fillDrawDescriptorSet(front, {worker.get(), workload.get(), 0.0f, 1.0f});
    EXPECT_EQ(front.vertexStart, 0u);
    EXPECT_EQ(front.vertexCount, 10u);
    EXPECT_EQ(front.modifyCount, 3u);
    const std::vector<std::string> lines = takeLines();
    EXPECT_EQ(countWith(lines, drawSet + " setBuffer"), 21u);
    EXPECT_EQ(countWith(lines, bufferSet + " setBuffer"), 2u);
    // Colours and normals are one buffer read through its two formatted views.
    const DrawBufferSlot& colors = workload->drawBuffers[drawBufferSlot(DrawArray::Colors)];
    ASSERT_EQ(colors.formattedViews.size(), 2u);
    EXPECT_EQ(countWith(lines, " formatted=" + nameOf(colors.formattedViews[0].get())), 1u);
    EXPECT_EQ(countWith(lines, " formatted=" + nameOf(colors.formattedViews[1].get())), 1u);
    // Output 0 appears twice, as 16-byte elements, because the vertex pass and the modification
    // pass reach it through different sets.
    EXPECT_EQ(countWith(lines, output(0) + " size=0 structured=16,0"), 2u);
    EXPECT_EQ(countWith(lines, output(1) + " size=0 structured=8,0"), 1u);

    // The workload thread's fill of the same workload starts at the first vertex added since.
    addVertices(*workload, 5);
    // The five new vertices begin at 10, where the first fill ended.
    fillDrawDescriptorSet(front, {worker.get(), workload.get(), 0.5f, 0.5f});
    EXPECT_EQ(front.vertexStart, 10u);
    EXPECT_EQ(front.vertexCount, 5u);
    EXPECT_EQ(front.prevFrameWeight, 0.5f);
    // The written size covers all vertices so far, not just the last five: 15 x 16 = 240 bytes
    // here and 15 x 8 = 120 in the next buffer.
    EXPECT_EQ(workload->outputBuffers[0].writtenBytes, 15u * 16);
    EXPECT_EQ(workload->outputBuffers[1].writtenBytes, 15u * 8);
    EXPECT_EQ(workload->outputBuffers[2].writtenBytes, 15u * 16);
    // Nothing added: a third fill processes nothing.
    fillDrawDescriptorSet(front, {worker.get(), workload.get(), 0.5f, 0.5f});
    // The start still moves to the end, 15, while the count falls to zero, which is the case where
    // no vertex pass is recorded.
    EXPECT_EQ(front.vertexStart, 15u);
    EXPECT_EQ(front.vertexCount, 0u);
}

TEST_F(FramebufferRendererObjectTest, DummiesAreMadeAndTransitionedOnceUntilReleased) {
    trelm::RenderMultisampling four;
    four.sampleCount = 4;
    // With no uploaders and no front given, the dummies' transitions are the only thing left for
    // recordSetup to record.
    const auto setup = [&] { renderer->recordSetup(worker.get(), {}, nullptr, workload->outputBuffers); };
    const auto dummyBarriers = [&](const std::vector<std::string>& lines) {
        // The closing bracket ties each match to the last entry of a texture list: state 2 for the
        // colour dummy, 5 for the depth dummy.
        return countWith(lines, ":2]") + countWith(lines, ":5]");
    };

    // The dummies take their sample count from the multisampling given here, hence samples=4 in
    // the lines below.
    renderer->beginWorkload(worker.get(), true, 0.5f, four);
    EXPECT_EQ(renderer->frameParams.viewUbershaders, 1u);
    EXPECT_EQ(renderer->frameParams.ditherNoiseStrength, 0.5f);
    std::vector<std::string> lines = takeLines();
    EXPECT_EQ(countWith(lines, "createTexture texture"), 2u);
    EXPECT_EQ(countWith(lines, "size=4x4x1 mips=1 layers=1 samples=4 format=20 flags=0x1"),
              1u); // R8G8B8A8_UNORM, render target
    EXPECT_EQ(countWith(lines, "size=4x4x1 mips=1 layers=1 samples=4 format=32 flags=0x2"),
              1u); // D32_FLOAT, depth target
    EXPECT_EQ(countWith(lines, "setName Framebuffer Renderer Color Dummy"), 1u);
    EXPECT_EQ(countWith(lines, "setName Framebuffer Renderer Depth Dummy"), 1u);
    EXPECT_EQ(countWith(lines, "createTextureView"), 2u);
    setup();
    lines = takeLines();
    // One barrier call for each dummy, colour first; the texts are compared in that order.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         list("barriers stages=0x3 buffers=[] textures=[" + nameOf(renderer->colorDummy.get()) + ":2]"),
                         list("barriers stages=0x3 buffers=[] textures=[" + nameOf(renderer->depthDummy.get()) + ":5]"),
                     }));

    // Without a release: nothing made, nothing transitioned, no final barrier call.
    begin();
    setup();
    // begin asks for one sample while the existing dummies have four, and still nothing is logged.
    // A new sample count alone does not remake them; releaseTargets has to be called first.
    EXPECT_EQ(takeLines(), std::vector<std::string>{});

    renderer->releaseTargets();
    lines = takeLines();
    EXPECT_EQ(countWith(lines, "destroy texture"), 2u);
    EXPECT_EQ(countWith(lines, "destroy view"), 2u);
    begin();
    setup();
    lines = takeLines();
    EXPECT_EQ(countWith(lines, "createTexture texture"), 2u);
    // The new dummies follow the multisampling of the latest beginWorkload, one sample instead of
    // four.
    EXPECT_EQ(countWith(lines, "samples=1"), 2u);
    EXPECT_EQ(dummyBarriers(lines), 2u);
}

TEST_F(FramebufferRendererObjectTest, SetupRecordsUploadsThenProcessingInOrder) {
    addVertices(*workload, 3);
    workload->secondIndexCount = 3;
    DrawBuffers buffers(*workload);
    buffers.recordCounts();
    buffers.ensureCapacity(&device);
    // A second uploader beside the renderer's own, so that recordSetup has two sources of uploads
    // to put in order.
    BufferUploader given(&device, generations);
    buffers.upload(worker.get(), given);
    FramebufferRendererFront front(&device);
    fillDrawDescriptorSet(front, {worker.get(), workload.get(), 0.0f, 1.0f});
    begin();
    renderer->submitWorkload(worker.get(), *workload);
    // Both uploaders have to finish before the log is read, as their lines could otherwise mix
    // with those of the setup.
    given.wait();
    renderer->uploader->wait();
    // The first setup also transitions the dummies.
    renderer->recordSetup(worker.get(), {}, nullptr, workload->outputBuffers);
    takeLines();

    const struct {
        const char* name;
        bool front;
    } cases[] = {{"uploads and vertex processing", true}, {"uploads only", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same uploader is passed in both cases, and each call is expected to record its
        // copies again; only the vertex processing depends on the front.
        renderer->recordSetup(worker.get(), {&given}, c.front ? &front : nullptr, workload->outputBuffers);
        const std::vector<std::string> lines = takeLines();
        std::vector<std::string> kinds;
        for (const std::string& line : lines) {
            if (line.find("dispatch") != std::string::npos) {
                kinds.push_back("dispatch");
            } else if (line.find("copyBufferRegion") != std::string::npos) {
                // Neighbouring copies are merged into one entry, so the check is about order and
                // does not depend on how many buffers are uploaded.
                if (kinds.empty() || kinds.back() != "copies") {
                    kinds.push_back("copies");
                }
            } else if (line.find("barriers stages=0x4 ") != std::string::npos) {
                kinds.push_back("before copy");
            } else if (line.find("barriers stages=0x7 ") != std::string::npos) {
                kinds.push_back("after copy");
            }
        }
        // Each of the two uploaders has its barrier before the copies. The dispatch comes after
        // the first barrier that follows them, since it reads the vertices they bring in, and one
        // more barrier closes the setup. Without modifications there is a single dispatch.
        std::vector<std::string> expected = {"before copy", "before copy", "copies", "after copy"};
        if (c.front) {
            expected.push_back("dispatch");
        }
        expected.push_back("after copy");
        EXPECT_EQ(kinds, expected);
        // The dummies were transitioned once, before; no tile copy is sampled, so no final barrier.
        EXPECT_EQ(countWith(lines, "textures=[texture"), 0u);
    }
    // Passed to two setups, the uploader is still retained once; the first setup, given none,
    // added nothing.
    EXPECT_EQ(renderer->retainedUploaders, std::vector<BufferUploader*>{&given});
}

} // namespace
} // namespace Vexil::test
