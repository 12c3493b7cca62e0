// Framebuffer pair recording on the recording device, as call logs: redundant vertex-buffer, scissor
// and pipeline binds skipped, the depth target switched between writable and read-only around decal
// draws and vertex tests, clears of the whole target without a rectangle, and the post-blend passes.
#include <gtest/gtest.h>

#include "framebuffer_renderer_fixture.h"
#include "text_format.h"
#include "vexil/draw_buffers.h"
#include "vexil/render_worker.h"
#include "vexil/shader_library.h"

namespace Vexil::test {
namespace {

using Kind = RenderInstructionKind;

// Gives each test a 320x240 target and an open framebuffer pair. A test appends projections and
// draws to `pair`, calls prepare() to turn them into instructions, then compares what record()
// returns. The helpers that build expected lines read buffers and descriptor sets filled in by
// prepare(), so call them after it.
class PairRecordingTest : public FramebufferRendererTest {
protected:
    void SetUp() override {
        FramebufferRendererTest::SetUp();
        entry = &pairTargets(320, 240);
        begin();
        pair = &openPair();
    }

    // Prepares the pair, submits the workload and records the set-up; `edit` may change the
    // prepared instructions first.
    void prepare(const std::function<void()>& edit = {}, bool postBlendNoise = false, bool negative = false) {
        // Three vertices, one triangle and a rectangle's six screen-space vertices, uploaded, so
        // that every view names its buffer.
        workload->srcWorldIndices.assign(3, 0);
        // Nine floats are three vertices of three components. The 24 floats of rdpPositions below
        // are six vertices of four, which is the 96-byte, 16-byte-stride view that the
        // vertex-buffer test expects.
        workload->srcPos.assign(9, 0.0f);
        workload->srcFaceIndices = {0, 1, 2};
        workload->rdpPositions.assign(24, 0.0f);
        workload->secondIndexCount = 3;
        DrawBuffers buffers(*workload);
        // The order matters: the counts size the buffers, the buffers must exist before the
        // upload, and the upload is waited for before anything refers to its result.
        buffers.recordCounts();
        buffers.ensureCapacity(&device);
        buffers.upload(worker.get(), uploader);
        uploader.wait();
        FramebufferPairDrawParams params = pairParams(*entry);
        params.postBlendNoise = postBlendNoise;
        params.postBlendNoiseNegative = negative;
        renderer->prepareFramebufferPair(params);
        // The edit runs after the instructions and pair records exist and before they are
        // submitted, so a change made here reaches both submission and recording. The default
        // empty function tests false and is skipped.
        if (edit) {
            edit();
        }
        renderer->submitWorkload(worker.get(), *workload);
        renderer->recordSetup(worker.get(), {}, nullptr, workload->outputBuffers);
        renderer->waitForUploaders(); // its thread's buffer mappings are logged too
        // Discards everything logged so far, so that record() returns the pair's own commands
        // without those of the upload and set-up.
        takeLines();
    }

    // The list's commands of recordFramebufferPair, without the list's name.
    std::vector<std::string> record() {
        renderer->recordFramebufferPair(worker.get(), 0);
        // The trailing space keeps a list whose name merely begins with this one's from matching.
        const std::string prefix = nameOf(worker->commandList.get()) + " ";
        std::vector<std::string> calls;
        for (const std::string& line : takeLines()) {
            // rfind with position 0 can match at the start of the line alone, which makes it a
            // starts-with test. Lines logged by other objects are dropped.
            if (line.rfind(prefix, 0) == 0) {
                calls.push_back(line.substr(prefix.size()));
            }
        }
        return calls;
    }

    // The calls that start with one of the prefixes, in order.
    static std::vector<std::string> only(const std::vector<std::string>& calls,
                                         std::initializer_list<const char*> prefixes) {
        std::vector<std::string> kept;
        for (const std::string& call : calls) {
            for (const char* prefix : prefixes) {
                // Prefixes match whole families: "draw" keeps both drawInstanced and
                // drawIndexedInstanced, and "setCompute" keeps the compute layout, constants and
                // descriptor sets. The break keeps a call once even if several prefixes fit it.
                if (call.rfind(prefix, 0) == 0) {
                    kept.push_back(call);
                    break;
                }
            }
        }
        return kept;
    }

    // In the expected logs, layout 4 precedes the writable framebuffer and layout 5 the read-only
    // one; the barrier has to come before the framebuffer that relies on it.
    std::string depthBarrier(uint32_t layout) {
        return format("barriers stages=0x1 buffers=[] textures=[%s:%u]",
                      nameOf(entry->depthTarget->texture.get()).c_str(), layout);
    }
    // Set A accompanies the read-only depth framebuffer and set B the writable one, both at index
    // 3. A depth switch therefore shows up as three calls: barrier, framebuffer, set.
    std::string setA() {
        return "setGraphicsDescriptorSet " + nameOf(renderer->pairRecords[0]->setA->descriptorSet.get()) + " 3";
    }
    std::string setB() {
        return "setGraphicsDescriptorSet " + nameOf(renderer->pairRecords[0]->setB->descriptorSet.get()) + " 3";
    }
    std::string framebuffer() { return "setFramebuffer " + nameOf(entry->framebuffer.get()); }
    std::string readOnlyFramebuffer() { return "setFramebuffer " + nameOf(entry->readOnlyDepthFramebuffer.get()); }

    // Names the uploaded buffer behind a draw array, as opposed to output(), which names a buffer
    // of the workload's outputs. Projected triangles take their vertices from outputs 0 to 2,
    // rectangles from the uploaded arrays.
    std::string slotBuffer(DrawArray array) {
        return nameOf(workload->drawBuffers[drawBufferSlot(array)].gpuBuffer.get());
    }
    std::string output(uint32_t index) { return nameOf(workload->outputBuffers[index].buffer.get()); }

    TargetFramebufferCache::Entry* entry = nullptr;
    FramebufferPair* pair = nullptr;
    // Built with the fixture, before SetUp() runs, so it can take just those base members that
    // exist from construction.
    BufferUploader uploader{&device, generations};
};

TEST_F(PairRecordingTest, AnEmptyScissorBindsVerticesButDrawsNothingAndKeepsTheDepthState) {
    pair->appendProjection(0, ProjectionType::Orthographic);
    // These flags would normally switch the depth to read-only, as the decal test shows, so a
    // missing switch proves that the draw was dropped before that step.
    DrawCall hidden = drawCall(0, DepthCompare | DecalMode);
    // Left and right are both 8, so the rectangle has no width although it has height.
    hidden.scissorRect = FixedRect(8, 8, 8, 40);
    append(*pair, hidden);
    prepare();
    // Preparation still yields a triangle instruction; the skipping happens while recording.
    ASSERT_EQ(renderer->instructions.at(0).kind, Kind::Triangles);
    const std::vector<std::string> calls = record();
    EXPECT_EQ(only(calls, {"setVertexBuffers", "setIndexBuffer"}).size(), 2u);
    EXPECT_TRUE(only(calls, {"draw", "setScissors", "setPipeline", "setGraphicsPushConstants"}).empty());
    // Just the opening barrier and the writable framebuffer appear, with no later move to layout
    // 5.
    EXPECT_EQ(only(calls, {"barriers", "setFramebuffer"}),
              (std::vector<std::string>{
                  format("barriers stages=0x1 buffers=[] textures=[%s:3 %s:4]",
                         nameOf(entry->colorTarget->texture.get()).c_str(),
                         nameOf(entry->depthTarget->texture.get()).c_str()),
                  framebuffer(),
              }));
}

TEST_F(PairRecordingTest, VertexBuffersAreBoundOnlyWhenTheKindOrTheIndexChoiceChanges) {
    pair->appendProjection(0, ProjectionType::Orthographic);
    for (uint32_t i = 0; i < 3; i++) {
        append(*pair, drawCall(i));
    }
    pair->appendProjection(0, ProjectionType::Rectangle);
    for (uint32_t i = 3; i < 5; i++) {
        DrawCall d = drawCall(i);
        d.rect = FixedRect(0, 0, 40, 40);
        append(*pair, d);
    }
    // No vertex test is in this workload, so the flag is set by hand on the third draw to force
    // the other index buffer while the vertex buffers stay the same.
    prepare([&] { renderer->instructions[2].flags = RenderInstructionFlag::TestedIndices; });
    const std::string projected =
        format("setVertexBuffers 0 [%s+0,48 slot=0,16,1 %s+0,24 slot=1,8,1 %s+0,48 slot=2,16,1]", output(0).c_str(),
               output(1).c_str(), output(2).c_str());
    const std::string screen =
        format("setVertexBuffers 0 [%s+0,96 slot=0,16,1 %s+0,48 slot=1,8,1 %s+0,96 slot=2,16,1]",
               slotBuffer(DrawArray::RDPPositions).c_str(), slotBuffer(DrawArray::RDPTexCoords).c_str(),
               slotBuffer(DrawArray::RDPColors).c_str());
    const std::vector<std::string> calls = only(record(), {"setVertexBuffers", "setIndexBuffer", "draw"});
    // Ten calls: two binds and two draws for the first pair of triangles, two binds and a draw for
    // the tested one, then one bind and two draws for the rectangles.
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(calls[0], projected);
    EXPECT_EQ(calls[1], "setIndexBuffer " + slotBuffer(DrawArray::FaceIndices) + "+0 size=12 format=35");
    EXPECT_EQ(calls[2], "drawIndexedInstanced 3 1 0 0 0");
    EXPECT_EQ(calls[3], "drawIndexedInstanced 3 1 0 0 0");
    // Changing the index choice binds the vertex buffers again too, although their views are
    // identical to the first bind.
    EXPECT_EQ(calls[4], projected);
    // The tested index buffer is bound at its full capacity, unlike the uploaded one, whose view
    // covers just the 12 bytes of three indices.
    EXPECT_EQ(calls[5], format("setIndexBuffer %s+0 size=%u format=35", output(6).c_str(),
                               uint32_t(workload->outputBuffers[6].capacity)));
    EXPECT_EQ(calls[6], "drawIndexedInstanced 3 1 0 0 0");
    // Rectangles are drawn without indices, so no setIndexBuffer follows the new vertex buffers.
    EXPECT_EQ(calls[7], screen);
    EXPECT_EQ(calls[8], "drawInstanced 3 1 0 0");
    EXPECT_EQ(calls[9], "drawInstanced 3 1 0 0");
}

TEST_F(PairRecordingTest, ADecalDrawReadsDepthUntilADrawWritesItAgain) {
    pair->appendProjection(0, ProjectionType::Orthographic);
    append(*pair, drawCall(0, DepthCompare | DecalMode));
    append(*pair, drawCall(1, DepthCompare | DecalMode));
    // Compares depth without writing it, so it can run in the read-only state left by the decals.
    // Switching back here would cost a needless barrier and framebuffer change.
    append(*pair, drawCall(2, DepthCompare));
    append(*pair, drawCall(3, DepthCompare | DepthUpdate));
    prepare();
    const std::vector<std::string> calls =
        only(record(), {"barriers", "setFramebuffer", "setGraphicsDescriptorSet", "drawIndexed"});
    // Four draws need one switch each way. The whole list is compared in order, so a repeated
    // barrier or a redundant set bind fails the test as surely as a missing one.
    const std::vector<std::string> expected = {
        format("barriers stages=0x1 buffers=[] textures=[%s:3 %s:4]", nameOf(entry->colorTarget->texture.get()).c_str(),
               nameOf(entry->depthTarget->texture.get()).c_str()),
        framebuffer(),
        "setGraphicsDescriptorSet " + nameOf(renderer->rasterSet->descriptorSet.get()) + " 0",
        "setGraphicsDescriptorSet " + nameOf(renderer->tmemPoolSet->descriptorSet.get()) + " 2",
        setB(),
        depthBarrier(5),
        readOnlyFramebuffer(),
        setA(),
        "setGraphicsDescriptorSet " + nameOf(renderer->tileSets.at(0)->descriptorSet.get()) + " 1",
        "drawIndexedInstanced 3 1 0 0 0",
        "drawIndexedInstanced 3 1 0 0 0",
        "drawIndexedInstanced 3 1 0 0 0", // compares only: the depth stays readable
        depthBarrier(4),
        framebuffer(),
        setB(),
        "drawIndexedInstanced 3 1 0 0 0",
    };
    EXPECT_EQ(calls, expected);
}

TEST_F(PairRecordingTest, AVertexTestLeavesDepthReadableUntilTheNextGroup) {
    pair->appendProjection(0, ProjectionType::Orthographic);
    append(*pair, [] {
        DrawCall d = drawCall(0);
        d.vertexTestZ = 1;
        d.vertexTestIndex = 5;
        return d;
    }());
    append(*pair, drawCall(1));
    append(*pair, drawCall(2));
    // Two groups: the test and its draw, then the last draw.
    prepare([&] {
        FramebufferPairRecord& record = *renderer->pairRecords[0];
        // The lists hold positions in renderer->instructions: 0 and 1 go into the first group, 2
        // into the second.
        record.instructionLists = {{0, 1}, {2}};
        record.groups = {{0, 0}, {1, 0}};
    });
    ASSERT_EQ(renderer->instructions[0].kind, Kind::VertexTest);
    // Output 6 is written by the compute test and then read as the index buffer, hence the barrier
    // on either side of the dispatch.
    const std::string tested = nameOf(workload->outputBuffers[6].buffer.get());
    const std::vector<std::string> calls =
        only(record(), {"barriers", "setFramebuffer", "setGraphicsDescriptorSet", "setCompute", "setPipeline",
                        "dispatch", "drawIndexed", "setGraphicsPipelineLayout"});
    // These three graphics binds are expected three times: at the start, after the dispatch, and
    // at the start of the second group. Only the depth set differs, being A after the dispatch and
    // B at both group starts.
    const std::string raster = "setGraphicsDescriptorSet " + nameOf(renderer->rasterSet->descriptorSet.get()) + " 0";
    const std::string pool = "setGraphicsDescriptorSet " + nameOf(renderer->tmemPoolSet->descriptorSet.get()) + " 2";
    const std::string layout = "setGraphicsPipelineLayout " + nameOf(renderer->pipelineLayout);
    // The last four constants come from the prepared instruction, so the log is checked for
    // passing them on unchanged. The first two words are the bits of 1.0f.
    const RSPVertexTestZCB& constants = renderer->instructions[0].vertexTest;
    const std::vector<std::string> expected = {
        format("barriers stages=0x1 buffers=[] textures=[%s:3 %s:4]", nameOf(entry->colorTarget->texture.get()).c_str(),
               nameOf(entry->depthTarget->texture.get()).c_str()),
        framebuffer(),
        layout,
        raster,
        pool,
        setB(),
        depthBarrier(5),
        readOnlyFramebuffer(),
        setA(),
        "barriers stages=0x2 buffers=[" + tested + ":2] textures=[]",
        "setPipeline " + nameOf(library->rspVertexTestZ.pipeline.get()),
        "setComputePipelineLayout " + nameOf(library->rspVertexTestZ.pipelineLayout.get()),
        format("setComputePushConstants 0 +0 [3F800000 3F800000 %08X %08X %08X %08X]", constants.vertexIndex,
               constants.srcIndexStart, constants.dstIndexStart, constants.indexCount),
        "setComputeDescriptorSet " + nameOf(renderer->vertexTestSet->descriptorSet.get()) + " 0",
        "setComputeDescriptorSet " + nameOf(renderer->pairRecords[0]->setA->descriptorSet.get()) + " 1",
        "dispatch 1 1 1",
        "barriers stages=0x1 buffers=[" + tested + ":1] textures=[]",
        layout,
        raster,
        pool,
        setA(),
        "setPipeline " + nameOf(renderer->instructions[1].pipeline),
        "setGraphicsDescriptorSet " + nameOf(renderer->tileSets.at(0)->descriptorSet.get()) + " 1",
        "drawIndexedInstanced 3 1 0 0 0",
        // The next group starts writable.
        depthBarrier(4),
        framebuffer(),
        layout,
        raster,
        pool,
        setB(),
        "setPipeline " + nameOf(renderer->instructions[2].pipeline),
        "setGraphicsDescriptorSet " + nameOf(renderer->tileSets.at(0)->descriptorSet.get()) + " 1",
        "drawIndexedInstanced 3 1 3 0 0",
    };
    EXPECT_EQ(calls, expected);
    // Here preparation itself sets the flag that the vertex-buffer test sets by hand.
    EXPECT_EQ(renderer->instructions[1].flags, RenderInstructionFlag::TestedIndices);
}

TEST_F(PairRecordingTest, OnlyAClearOfTheWholeTargetPassesNoRectangle) {
    pair->appendProjection(0, ProjectionType::Rectangle);
    DrawCall whole = drawCall(0, 0, FillCycle);
    // Coordinates carry two fractional bits, so (319 << 2) | 3 is 319.75. Rounded up, the right
    // and bottom edges become 320 and 240, exactly the target's size, and the clear logs "all".
    whole.rect = FixedRect(0, 0, (319 << 2) | 3, (239 << 2) | 3);
    whole.fillColor = 0xFFFF;
    append(*pair, whole);
    DrawCall part = whole;
    part.index = 1;
    // The left and top give 10 and 20, while 99.75 and 49.75 round up to 100 and 50, so this clear
    // must carry its rectangle.
    part.rect = FixedRect(10 << 2, 20 << 2, (99 << 2) | 3, (49 << 2) | 3);
    append(*pair, part);
    prepare();
    EXPECT_EQ(only(record(), {"clear"}),
              (std::vector<std::string>{"clearColor 0 1,1,1,1 all", "clearColor 0 1,1,1,1 [10,20,100,50]"}));
}

TEST_F(PairRecordingTest, PostBlendNoiseDrawsTwoOrThreeTimesWithTheSameConstants) {
    pair->appendProjection(0, ProjectionType::Rectangle);
    for (uint32_t i = 0; i < 2; i++) {
        DrawCall d = drawCall(i, 0, NoiseDither);
        // Two triangles make the six vertices in "drawInstanced 6"; the rectangles of the
        // vertex-buffer test leave the count alone and draw three.
        d.triangleCount = 2;
        d.rect = FixedRect(0, 0, 80, 80);
        append(*pair, d);
    }
    const struct {
        const char* name;
        bool negative;
        uint32_t drawsEach;
    } cases[] = {{"add and subtract", false, 3}, {"negative", true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The draws were appended once, before the loop. Each case starts over and prepares the
        // same workload again with its own noise setting.
        begin();
        prepare({}, true, c.negative);
        const uint8_t flags =
            RenderInstructionFlag::PostBlendNoise | (c.negative ? RenderInstructionFlag::PostBlendNoiseNegative : 0);
        EXPECT_EQ(renderer->instructions.at(0).flags, flags);
        const std::vector<std::string> calls =
            only(record(), {"setPipeline", "setGraphicsPushConstants", "drawInstanced"});
        // Both draws share this pipeline, yet it is expected before each of them, because the
        // noise passes in between have replaced it.
        const std::string own = "setPipeline " + nameOf(renderer->instructions[0].pipeline);
        std::vector<std::string> expected;
        for (uint32_t i = 0; i < 2; i++) {
            SCOPED_TRACE(i);
            const size_t first = expected.size();
            expected.push_back(own);
            // Guards the index below. The constants sit one call after the draw's pipeline: at 1
            // and 8 when adding and subtracting (seven calls per draw), at 1 and 6 when negative
            // (five).
            ASSERT_LT(first + 1, calls.size());
            const std::string constants = calls[first + 1];
            // Just the first word is checked, which must equal the draw's number; the rest is
            // copied from the log. The final comparison then proves that the noise passes push no
            // constants of their own.
            EXPECT_EQ(constants.rfind(format("setGraphicsPushConstants 0 +0 [%08X ", i), 0), 0u);
            expected.push_back(constants);
            expected.push_back("drawInstanced 6 1 0 0");
            if (c.negative) {
                expected.push_back("setPipeline " + nameOf(renderer->postBlendDitherNoiseSubNegativePipeline));
                expected.push_back("drawInstanced 6 1 0 0");
            } else {
                expected.push_back("setPipeline " + nameOf(renderer->postBlendDitherNoiseAddPipeline));
                expected.push_back("drawInstanced 6 1 0 0");
                expected.push_back("setPipeline " + nameOf(renderer->postBlendDitherNoiseSubPipeline));
                expected.push_back("drawInstanced 6 1 0 0");
            }
        }
        EXPECT_EQ(calls, expected);
        // Two draws give 6 in the first case and 4 in the negative one, counting each draw itself
        // along with its noise passes.
        EXPECT_EQ(countWith(calls, "drawInstanced"), 2 * c.drawsEach);
    }
}

} // namespace
} // namespace Vexil::test
