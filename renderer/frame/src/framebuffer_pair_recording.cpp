// Framebuffer pair recording: replays the instructions prepared for a pair. The depth target is
// either writable (depth-write layout, `framebuffer` bound, set B with the depth dummy as the
// background depth) or read-only (depth-read layout, `readOnlyDepthFramebuffer`, set A with the
// depth target itself), so that decal draws and vertex depth tests can read the depth image while
// it stays bound. Redundant bindings are skipped by comparing with the replay state.
#include "vexil/framebuffer_renderer.h"
#include "vexil/render_worker.h"
#include "vexil/shader_library.h"
#include "vexil/world_transform_pass.h"

namespace Vexil {

namespace {

using trelm::RenderTextureLayout;

// Both bits, 0xC00 together, have to be set for decal mode, which is why the test compares the
// masked value with the whole constant. An omL of 0x400 has one of them and is not treated as
// decal.
constexpr uint32_t DecalMode = 3U << 10;
constexpr uint32_t DepthUpdate = 1U << 5;

bool sameRect(const trelm::RenderRect& a, const trelm::RenderRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Changes the image layout and nothing else. The caller must also bind the framebuffer that
// matches the new layout and, where draws follow, the matching set at slot 3.
void depthBarrier(RenderWorker* worker, RenderTarget* depthTarget, RenderTextureLayout layout) {
    const trelm::RenderTextureBarrier barrier = {depthTarget->texture.get(), layout};
    worker->commandList->barriers(trelm::RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
}

} // namespace

// Runs at the start of a group with a color target and again after a vertex test. Resetting the
// replay state makes the next draw compare against fresh values, so it does not skip a binding on
// the strength of what was bound earlier.
void FramebufferRenderer::bindGraphicsState(RenderWorker* worker, FramebufferPairRecord& record, bool depthRead,
                                            ReplayState& state) {
    trelm::RenderCommandList* list = worker->commandList.get();
    state = ReplayState();
    list->setGraphicsPipelineLayout(pipelineLayout);
    list->setGraphicsDescriptorSet(rasterSet->descriptorSet.get(), 0);
    // Without descriptor indexing, slot 1 is left unbound here because recordInstructionGroup
    // binds a tile set there per draw, while slot 2 takes the TMEM pool. With indexing, one
    // texture array set serves both slots.
    if (noDescriptorIndexing) {
        list->setGraphicsDescriptorSet(tmemPoolSet != nullptr ? tmemPoolSet->descriptorSet.get() : nullptr, 2);
    } else {
        trelm::RenderDescriptorSet* textureSet =
            textureArraySet != nullptr ? textureArraySet->descriptorSet.get() : nullptr;
        list->setGraphicsDescriptorSet(textureSet, 1);
        list->setGraphicsDescriptorSet(textureSet, 2);
    }
    // Slot 3 has to agree with the current depth layout: set A exposes the depth target itself and
    // may be bound only while that image is in the read layout.
    list->setGraphicsDescriptorSet(depthRead ? record.setA->descriptorSet.get() : record.setB->descriptorSet.get(), 3);
    list->setViewports(&record.viewport, 1);
}

// The layout, framebuffer, flag and slot 3 change together, and they must stay in step. The replay
// state is not reset, as the pipeline, scissor and vertex buffers are untouched. The flag belongs
// to recordFramebufferPair, so the change outlives the group.
void FramebufferRenderer::setDepthRead(RenderWorker* worker, FramebufferPairRecord& record,
                                       TargetFramebufferCache::Entry& targets, bool& depthRead) {
    depthBarrier(worker, targets.depthTarget, RenderTextureLayout::DEPTH_READ);
    worker->commandList->setFramebuffer(targets.readOnlyDepthFramebuffer.get());
    depthRead = true;
    worker->commandList->setGraphicsDescriptorSet(record.setA->descriptorSet.get(), 3);
}

void FramebufferRenderer::setDepthWrite(RenderWorker* worker, FramebufferPairRecord& record,
                                        TargetFramebufferCache::Entry& targets, bool& depthRead) {
    depthBarrier(worker, targets.depthTarget, RenderTextureLayout::DEPTH_WRITE);
    worker->commandList->setFramebuffer(targets.framebuffer.get());
    depthRead = false;
    worker->commandList->setGraphicsDescriptorSet(record.setB->descriptorSet.get(), 3);
}

// Puts the targets into their write layouts, binds the framebuffer and replays the groups in
// order. The index must refer to a prepared record whose targets are set.
void FramebufferRenderer::recordFramebufferPair(RenderWorker* worker, uint32_t pairIndex) {
    FramebufferPairRecord& record = *pairRecords[pairIndex];
    TargetFramebufferCache::Entry& targets = *record.targets;
    trelm::RenderCommandList* list = worker->commandList.get();
    // The pass is recorded before this pair's barriers and framebuffer binding. The schedule is
    // set to null only after record has used both pointers.
    if (worldTransformPass_ != nullptr) {
        worldTransformPass_->record(worker, *shaderLibrary, *worldTransformOutputs_);
        scheduleWorldTransform(nullptr, nullptr);
    }
    recordBarriers.clear();
    if (targets.colorTarget != nullptr) {
        recordBarriers.push_back({targets.colorTarget->texture.get(), RenderTextureLayout::COLOR_WRITE});
    }
    // Either target may be absent, so the list holds zero to two barriers.
    if (targets.depthTarget != nullptr) {
        recordBarriers.push_back({targets.depthTarget->texture.get(), RenderTextureLayout::DEPTH_WRITE});
    }
    list->barriers(trelm::RenderBarrierStage::GRAPHICS, nullptr, 0, recordBarriers.data(),
                   uint32_t(recordBarriers.size()));
    // Starts false to match the depth-write layout requested just above.
    bool depthRead = false;
    list->setFramebuffer(targets.framebuffer.get());
    for (const FramebufferPairRecord::Group& group : record.groups) {
        // A group that ended in the read layout must not pass it on to the next one. Slot 3 is not
        // rebound here, because bindGraphicsState chooses the set when the next group starts with
        // a color target.
        if (depthRead) {
            depthBarrier(worker, targets.depthTarget, RenderTextureLayout::DEPTH_WRITE);
            list->setFramebuffer(targets.framebuffer.get());
            depthRead = false;
        }
        recordInstructionGroup(worker, record, targets, record.instructionLists[group.listIndex], depthRead);
    }
}

void FramebufferRenderer::recordInstructionGroup(RenderWorker* worker, FramebufferPairRecord& record,
                                                 TargetFramebufferCache::Entry& targets,
                                                 const std::vector<uint32_t>& instructionIndices, bool& depthRead) {
    trelm::RenderCommandList* list = worker->commandList.get();
    ReplayState state;
    // Clears use none of these bindings, so a group without a color target starts without them.
    if (targets.colorTarget != nullptr) {
        bindGraphicsState(worker, record, depthRead, state);
    }
    for (uint32_t i : instructionIndices) {
        const RenderInstruction& instruction = instructions[i];
        switch (instruction.kind) {
        case RenderInstructionKind::Triangles:
        case RenderInstructionKind::ScreenTriangles:
        case RenderInstructionKind::Rectangle: {
            const uint8_t indexFlag = instruction.flags & RenderInstructionFlag::TestedIndices;
            if (instruction.kind == RenderInstructionKind::Triangles) {
                // A change of index source also needs a rebind, even between two triangle
                // instructions: going from faceIndexView to testedIndexView changes indexFlag
                // while the kind stays the same.
                if (state.lastKind != RenderInstructionKind::Triangles || indexFlag != state.lastIndexFlag) {
                    list->setVertexBuffers(0, projectedViews.data(), uint32_t(projectedViews.size()),
                                           inputSlots.data());
                    list->setIndexBuffer(indexFlag != 0 ? &testedIndexView : &faceIndexView);
                    state.lastIndexFlag = indexFlag;
                    state.lastKind = instruction.kind;
                }
            } else if (instruction.kind != state.lastKind) {
                list->setVertexBuffers(0, screenViews.data(), uint32_t(screenViews.size()), inputSlots.data());
                state.lastKind = instruction.kind;
            }
            const trelm::RenderRect& scissor = instruction.rect;
            // An empty scissor, such as left 10 and right 10, draws nothing. The break leaves the
            // switch and not the loop, and it comes before the depth switch, so a skipped draw
            // causes no layout change. The vertex buffers bound above stay recorded in the state.
            if (scissor.left >= scissor.right || scissor.top >= scissor.bottom) {
                break;
            }
            const uint32_t omL = instruction.description.omL;
            // The decal test takes precedence: an omL of 0xC20 has the update bit too, yet selects
            // the read layout. A value of 0x20 returns to the write layout, and a draw with
            // neither property keeps the current one, which avoids needless barriers.
            if ((omL & DecalMode) == DecalMode) {
                if (!depthRead) {
                    setDepthRead(worker, record, targets, depthRead);
                }
            } else if ((omL & DepthUpdate) != 0 && depthRead) {
                setDepthWrite(worker, record, targets, depthRead);
            }
            if (!sameRect(scissor, state.scissor)) {
                list->setScissors(&scissor, 1);
                state.scissor = scissor;
            }
            if (instruction.pipeline != state.pipeline) {
                list->setPipeline(instruction.pipeline);
                state.pipeline = instruction.pipeline;
            }
            // If the index lies outside either vector, nothing is bound and slot 1 keeps its
            // previous set.
            if (noDescriptorIndexing && i < instructionSetIndices.size()) {
                const uint32_t tileSet = instructionSetIndices[i];
                if (tileSet != state.tileSet && tileSet < tileSets.size()) {
                    list->setGraphicsDescriptorSet(tileSets[tileSet]->descriptorSet.get(), 1);
                    state.tileSet = tileSet;
                }
            }
            // Pushed for each draw without comparison, since renderIndex is the instruction's own
            // index and differs between draws.
            RasterParams constants;
            constants.renderIndex = i;
            constants.gridScaleX = instruction.gridScaleX;
            constants.gridOriginX = instruction.gridOriginX;
            constants.screenScale[0] = instruction.screenScale[0];
            constants.screenScale[1] = instruction.screenScale[1];
            constants.screenOffset[0] = instruction.screenOffset[0];
            constants.screenOffset[1] = instruction.screenOffset[1];
            list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
            // The count is in triangles, but first is already an index or vertex position and is
            // not multiplied. A count of 2 with first 6 draws elements 6 to 11.
            const auto draw = [&] {
                if (instruction.kind == RenderInstructionKind::Triangles) {
                    list->drawIndexedInstanced(3 * instruction.count, 1, instruction.first, 0, 0);
                } else {
                    list->drawInstanced(3 * instruction.count, 1, instruction.first, 0);
                }
            };
            draw();
            // The noise passes repeat the same geometry with the scissor and push constants still
            // in place. The negative flag gives one subtracting pass; otherwise an adding pass is
            // followed by a subtracting one.
            if ((instruction.flags & RenderInstructionFlag::PostBlendNoise) != 0) {
                if ((instruction.flags & RenderInstructionFlag::PostBlendNoiseNegative) != 0) {
                    list->setPipeline(postBlendDitherNoiseSubNegativePipeline);
                    draw();
                } else {
                    list->setPipeline(postBlendDitherNoiseAddPipeline);
                    draw();
                    list->setPipeline(postBlendDitherNoiseSubPipeline);
                    draw();
                }
                // A noise pipeline is now bound. Without this reset, a following instruction with
                // the same pipeline as this one would skip setPipeline and draw with the noise
                // pipeline.
                state.pipeline = nullptr;
            }
            break;
        }
        case RenderInstructionKind::Clear: {
            const RenderTarget* reference = targets.colorTarget != nullptr ? targets.colorTarget : targets.depthTarget;
            const trelm::RenderRect& rect = instruction.rect;
            // A rectangle that covers the target exactly, such as 0, 0, 320, 240 on a 320 by 240
            // target, is passed as no rectangles, which clears the whole target.
            const bool whole = rect.left == 0 && rect.top == 0 && rect.right == int32_t(reference->width) &&
                               rect.bottom == int32_t(reference->height);
            const trelm::RenderRect* rects = whole ? nullptr : &rect;
            const uint32_t rectCount = whole ? 0 : 1;
            if (targets.colorTarget != nullptr) {
                const trelm::RenderColor color = {instruction.clearValue[0], instruction.clearValue[1],
                                                  instruction.clearValue[2], instruction.clearValue[3]};
                list->clearColor(0, color, rects, rectCount);
            } else {
                // Reached only without a color target; clearValue[0] then holds the depth, and
                // stencil is left alone.
                list->clearDepthStencil(true, false, instruction.clearValue[0], 0, rects, rectCount);
            }
            break;
        }
        // The compute pass reads depth through set A, so the read layout must be in place first.
        // It writes the tested index buffer, hence the barrier to write before the dispatch and to
        // read before later draws.
        case RenderInstructionKind::VertexTest: {
            if (!depthRead) {
                setDepthRead(worker, record, targets, depthRead);
            }
            trelm::RenderBufferBarrier toWrite = {testedIndexBuffer, trelm::RenderBufferAccess::WRITE};
            list->barriers(trelm::RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
            const bool multisampled =
                targets.colorTarget != nullptr && targets.colorTarget->multisampling.sampleCount >= 2;
            const ShaderRecord& test = multisampled ? shaderLibrary->rspVertexTestZMS : shaderLibrary->rspVertexTestZ;
            list->setPipeline(test.getPipeline());
            list->setComputePipelineLayout(test.pipelineLayout.get());
            list->setComputePushConstants(0, &instruction.vertexTest, 0, sizeof(instruction.vertexTest));
            list->setComputeDescriptorSet(vertexTestSet != nullptr ? vertexTestSet->descriptorSet.get() : nullptr, 0);
            list->setComputeDescriptorSet(record.setA->descriptorSet.get(), 1);
            list->dispatch(1, 1, 1);
            trelm::RenderBufferBarrier toRead = {testedIndexBuffer, trelm::RenderBufferAccess::READ};
            list->barriers(trelm::RenderBarrierStage::GRAPHICS, &toRead, 1, nullptr, 0);
            // The compute pipeline has replaced the graphics one, so the graphics bindings are
            // made again and the replay state starts afresh. Slot 3 gets set A, as depthRead is
            // true here.
            bindGraphicsState(worker, record, depthRead, state);
            break;
        }
        case RenderInstructionKind::None: break;
        }
    }
    if (targets.colorTarget != nullptr) {
        targets.colorTarget->setResolvePending();
    }
    if (targets.depthTarget != nullptr) {
        targets.depthTarget->setResolvePending();
    }
}

} // namespace Vexil
