// The recording command list: one log line per command, prefixed with the list's name, and the
// refusals of commands that would be undefined on a real device.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "recording_device.h"
#include "text_format.h"

namespace Vexil::test {

namespace {

// The bytes as 32-bit little-endian words in hexadecimal (a trailing partial word as bytes).
std::string hexWords(const void* data, uint32_t size) {
    // On a little-endian host the six bytes 01 00 00 00 FF 10 become "00000001 FF 10": one full
    // word, then the two bytes left over in memory order. A size of 0 gives an empty string and
    // never reads data.
    std::string text;
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t i = 0;
    for (; i + 4 <= size; i += 4) {
        uint32_t word;
        // Copied rather than read through a uint32_t pointer, because the caller's data need not
        // be aligned to four bytes and such a read would be undefined.
        std::memcpy(&word, bytes + i, 4);
        text += format("%s%08X", i > 0 ? " " : "", word);
    }
    for (; i < size; i++) {
        text += format("%s%02X", i > 0 ? " " : "", bytes[i]);
    }
    return text;
}

// The two known kinds of copy endpoint use different fields of the location, so the type is tested
// before the fields are read. A subresource prints as a texture, as in "texture#2 mip=0 layer=1";
// a placed footprint prints as a buffer with its byte offset and the layout of the texels held
// there. Another type gives "unknown".
std::string describeLocation(const trelm::RenderTextureCopyLocation& location) {
    if (location.type == trelm::RenderTextureCopyType::SUBRESOURCE) {
        return format("%s mip=%u layer=%u", nameOf(location.texture).c_str(), location.subresource.mipLevel,
                      location.subresource.arrayIndex);
    }
    if (location.type == trelm::RenderTextureCopyType::PLACED_FOOTPRINT) {
        const auto& footprint = location.placedFootprint;
        return format("%s+%" PRIu64 " format=%u size=%ux%ux%u row=%u", nameOf(location.buffer).c_str(),
                      footprint.offset, uint32_t(footprint.format), footprint.width, footprint.height, footprint.depth,
                      footprint.rowWidth);
    }
    return "unknown";
}

// A null pointer or a count of 0 both print as "all", so a clear without rectangles reads as one
// of the whole target. Otherwise the four numbers are edges, not sizes: "[0,0,64,32 64,0,128,32]"
// is two rectangles of 64 by 32 side by side.
std::string describeRects(const trelm::RenderRect* rects, uint32_t count) {
    if (rects == nullptr || count == 0) {
        return "all";
    }
    std::string text = "[";
    for (uint32_t i = 0; i < count; i++) {
        text += format("%s%d,%d,%d,%d", i > 0 ? " " : "", rects[i].left, rects[i].top, rects[i].right, rects[i].bottom);
    }
    return text + "]";
}

} // namespace

RecordingCommandList::RecordingCommandList(RecordingDevice* owner, const std::string& objectName)
    : RecordingObject(owner, objectName, true) {}

// The gate that recorded commands pass through: on a closed list the text goes to the refusals and
// false comes back, otherwise it becomes a log line. Callers that change the list's state test the
// result first, so that a refused command has no effect on later ones.
bool RecordingCommandList::record(const std::string& text) {
    if (!open) {
        device->log.refuse(name + " " + text + ": the list is not open");
        return false;
    }
    device->log.add(name + " " + text);
    return true;
}

// Writes to the log directly instead of through record(), which would refuse it because the list
// is still closed here. A begin on an open list is refused before anything is reset, so the
// recording in progress keeps its pipelines and layouts.
void RecordingCommandList::begin() {
    if (open) {
        device->log.refuse(name + " begin: the list is already open");
        return;
    }
    open = true;
    // Bindings do not carry over from one recording to the next. Without this reset a draw in the
    // second recording would pass its pipeline check on the strength of a pipeline bound in the
    // first.
    compute = {};
    graphics = {};
    raytracing = {};
    device->log.add(name + " begin");
}

// The line is logged while the list is still open, and the flag drops afterwards; the other order
// would make record() refuse the end itself. A second end is refused and changes nothing. The
// bindings stay as they were until the next begin clears them.
void RecordingCommandList::end() {
    if (record("end")) {
        open = false;
    }
}

// One command gives one line however many barriers it carries, with buffers ahead of textures and
// each group in the caller's order. The number after a buffer's name is its access value, the one
// after a texture's name its new layout, so "textures=[texture#1:3]" is one texture and the
// numeric value 3 of the layout enumeration.
void RecordingCommandList::barriers(trelm::RenderBarrierStages stages, const trelm::RenderBufferBarrier* bufferBarriers,
                                    uint32_t bufferBarriersCount, const trelm::RenderTextureBarrier* textureBarriers,
                                    uint32_t textureBarriersCount) {
    std::string text = format("barriers stages=0x%X buffers=[", stages);
    for (uint32_t i = 0; i < bufferBarriersCount; i++) {
        text += format("%s%s:%u", i > 0 ? " " : "", nameOf(bufferBarriers[i].buffer).c_str(), bufferBarriers[i].access);
    }
    text += "] textures=[";
    for (uint32_t i = 0; i < textureBarriersCount; i++) {
        text += format("%s%s:%u", i > 0 ? " " : "", nameOf(textureBarriers[i].texture).c_str(),
                       uint32_t(textureBarriers[i].layout));
    }
    record(text + "]");
}

void RecordingCommandList::dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY,
                                    uint32_t threadGroupCountZ) {
    const std::string text = format("dispatch %u %u %u", threadGroupCountX, threadGroupCountY, threadGroupCountZ);
    // The pipeline is checked before record() checks that the list is open. A dispatch with no
    // pipeline is therefore refused for that reason even on a closed list, and one made after
    // end() with the old pipeline still in place gets past here and is refused by record(). Either
    // way there is exactly one refusal.
    if (compute.pipeline == nullptr) {
        device->log.refuse(name + " " + text + ": no compute pipeline is bound");
        return;
    }
    record(text);
}

// Looks at the ray-tracing bind point alone: a compute or graphics pipeline does not satisfy it.
// The binding groups are left out of the text, so two calls that differ just in their groups give
// the same line.
void RecordingCommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth,
                                     trelm::RenderBufferReference shaderBindingTable,
                                     const trelm::RenderShaderBindingGroupsInfo&) {
    const std::string text = format("traceRays %u %u %u table=%s+%" PRIu64, width, height, depth,
                                    nameOf(shaderBindingTable.ref).c_str(), shaderBindingTable.offset);
    if (raytracing.pipeline == nullptr) {
        device->log.refuse(name + " " + text + ": no ray-tracing pipeline is bound");
        return;
    }
    record(text);
}

void RecordingCommandList::drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount,
                                         uint32_t startVertexLocation, uint32_t startInstanceLocation) {
    const std::string text = format("drawInstanced %u %u %u %u", vertexCountPerInstance, instanceCount,
                                    startVertexLocation, startInstanceLocation);
    if (graphics.pipeline == nullptr) {
        device->log.refuse(name + " " + text + ": no graphics pipeline is bound");
        return;
    }
    record(text);
}

void RecordingCommandList::drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                                uint32_t startIndexLocation, int32_t baseVertexLocation,
                                                uint32_t startInstanceLocation) {
    // The base vertex is the one signed number here and is printed with %d, since an offset of -4
    // is legal and would otherwise appear as 4294967292.
    const std::string text = format("drawIndexedInstanced %u %u %u %d %u", indexCountPerInstance, instanceCount,
                                    startIndexLocation, baseVertexLocation, startInstanceLocation);
    if (graphics.pipeline == nullptr) {
        device->log.refuse(name + " " + text + ": no graphics pipeline is bound");
        return;
    }
    record(text);
}

// Logs first and binds afterwards, so a call on a closed list leaves the bind points alone. Null
// prints as "none" and a pipeline of another implementation as "foreign"; both are logged but
// leave the pipeline bound before in place.
void RecordingCommandList::setPipeline(const trelm::RenderPipeline* pipeline) {
    if (!record("setPipeline " + nameOf(pipeline))) {
        return;
    }
    const auto* recording = dynamic_cast<const RecordingPipeline*>(pipeline);
    if (recording == nullptr) {
        return;
    }
    // The recorded kind picks the bind point, because the call itself does not say which one is
    // meant. The three are independent: binding a graphics pipeline leaves the compute pipeline
    // bound, and a dispatch after it is still accepted.
    switch (recording->record->kind) {
    case RecordedPipeline::Kind::Compute: compute.pipeline = recording; break;
    case RecordedPipeline::Kind::Graphics: graphics.pipeline = recording; break;
    case RecordedPipeline::Kind::Raytracing: raytracing.pipeline = recording; break;
    }
}

// Shared by the three layout setters; call is the public method's name and becomes the start of
// the log line. The layout is kept as a plain pointer and is read again by pushConstants and
// bindSet, so it has to stay alive while they are used. A null or foreign layout casts to null,
// which makes those later calls on this bind point be refused.
void RecordingCommandList::bindLayout(BindPoint& point, const trelm::RenderPipelineLayout* pipelineLayout,
                                      const char* call) {
    if (record(std::string(call) + " " + nameOf(pipelineLayout))) {
        point.layout = dynamic_cast<const RecordingPipelineLayout*>(pipelineLayout);
    }
}

// Checks in the order in which each step needs the one before: a layout, then the range within it,
// then the bytes within the range. The offset counts from the start of the range, not from the
// range's own offset in the layout. Nothing is read from data until the checks on layout, range
// and size have passed.
void RecordingCommandList::pushConstants(const BindPoint& point, const char* call, uint32_t rangeIndex,
                                         const void* data, uint32_t offset, uint32_t size) {
    const std::string text = format("%s %u +%u", call, rangeIndex, offset);
    if (point.layout == nullptr) {
        device->log.refuse(name + " " + text + ": no pipeline layout is bound");
        return;
    }
    const std::vector<trelm::RenderPushConstantRange>& ranges = point.layout->record->pushConstantRanges;
    if (rangeIndex >= ranges.size()) {
        device->log.refuse(format("%s %s: %s has %zu push-constant ranges", name.c_str(), text.c_str(),
                                  point.layout->name.c_str(), ranges.size()));
        return;
    }
    const uint32_t rangeSize = ranges[rangeIndex].size;
    // Size 0 is the rest of the range from the offset.
    const uint64_t written = size != 0 ? size : (offset < rangeSize ? rangeSize - offset : 0);
    // The sum is taken in 64 bits because it can pass 32: offset 16 with size 0xFFFFFFF0 would
    // wrap to 0 and look as if it fitted. The separate test on the offset catches a size of 0 at
    // the very end of the range, where the sum equals the range's size and would pass.
    if (offset >= rangeSize || uint64_t(offset) + written > rangeSize) {
        device->log.refuse(
            format("%s %s size %u: outside the range's %u bytes", name.c_str(), text.c_str(), size, rangeSize));
        return;
    }
    // Logs the bytes that are really written, so a call with size 0 shows the whole rest of the
    // range. The contents are copied into the text, and the caller may reuse its memory straight
    // after.
    record(text + format(" [%s]", hexWords(data, uint32_t(written)).c_str()));
}

// Shared by the three descriptor-set setters. The set index is checked against the bound layout
// before it is used to look up the expected shape, and a refusal prints both shapes so that the
// differing binding can be found from the message.
void RecordingCommandList::bindSet(const BindPoint& point, const char* call, trelm::RenderDescriptorSet* descriptorSet,
                                   uint32_t setIndex) {
    const std::string text = format("%s %s %u", call, nameOf(descriptorSet).c_str(), setIndex);
    if (point.layout == nullptr) {
        device->log.refuse(name + " " + text + ": no pipeline layout is bound");
        return;
    }
    const std::vector<RecordedSetShape>& sets = point.layout->record->sets;
    if (setIndex >= sets.size()) {
        device->log.refuse(
            format("%s %s: %s has %zu sets", name.c_str(), text.c_str(), point.layout->name.c_str(), sets.size()));
        return;
    }
    const auto* recording = dynamic_cast<const RecordingDescriptorSet*>(descriptorSet);
    // The comparison is by shape, not by identity: a set created from a separate but equal
    // description is accepted. A null or foreign set has no shape to compare, so it skips this
    // test and is logged under "none" or "foreign".
    if (recording != nullptr && !recording->shape.sameLayoutAs(sets[setIndex])) {
        device->log.refuse(format("%s %s: the set %s is not the layout's set %s", name.c_str(), text.c_str(),
                                  describeSet(recording->shape).c_str(), describeSet(sets[setIndex]).c_str()));
        return;
    }
    record(text);
}

// The layout goes to the compute bind point only. Push constants and sets for graphics or ray
// tracing are checked against their own layouts, so each of the three needs its own call, ahead of
// the first constants or set bound to it.
void RecordingCommandList::setComputePipelineLayout(const trelm::RenderPipelineLayout* pipelineLayout) {
    bindLayout(compute, pipelineLayout, "setComputePipelineLayout");
}

void RecordingCommandList::setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                   uint32_t size) {
    pushConstants(compute, "setComputePushConstants", rangeIndex, data, offset, size);
}

void RecordingCommandList::setComputeDescriptorSet(trelm::RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    bindSet(compute, "setComputeDescriptorSet", descriptorSet, setIndex);
}

void RecordingCommandList::setGraphicsPipelineLayout(const trelm::RenderPipelineLayout* pipelineLayout) {
    bindLayout(graphics, pipelineLayout, "setGraphicsPipelineLayout");
}

void RecordingCommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                    uint32_t size) {
    pushConstants(graphics, "setGraphicsPushConstants", rangeIndex, data, offset, size);
}

void RecordingCommandList::setGraphicsDescriptorSet(trelm::RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    bindSet(graphics, "setGraphicsDescriptorSet", descriptorSet, setIndex);
}

void RecordingCommandList::setGraphicsRootDescriptor(trelm::RenderBufferReference bufferReference,
                                                     uint32_t rootDescriptorIndex) {
    record(format("setGraphicsRootDescriptor %s+%" PRIu64 " %u", nameOf(bufferReference.ref).c_str(),
                  bufferReference.offset, rootDescriptorIndex));
}

void RecordingCommandList::setRaytracingPipelineLayout(const trelm::RenderPipelineLayout* pipelineLayout) {
    bindLayout(raytracing, pipelineLayout, "setRaytracingPipelineLayout");
}

void RecordingCommandList::setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                      uint32_t size) {
    pushConstants(raytracing, "setRaytracingPushConstants", rangeIndex, data, offset, size);
}

void RecordingCommandList::setRaytracingDescriptorSet(trelm::RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    bindSet(raytracing, "setRaytracingDescriptorSet", descriptorSet, setIndex);
}

// A null view is a legal call and gets its own text, which also keeps the code below from reading
// through the pointer.
void RecordingCommandList::setIndexBuffer(const trelm::RenderIndexBufferView* view) {
    if (view == nullptr) {
        record("setIndexBuffer none");
        return;
    }
    record(format("setIndexBuffer %s+%" PRIu64 " size=%u format=%u", nameOf(view->buffer.ref).c_str(),
                  view->buffer.offset, view->size, uint32_t(view->format)));
}

void RecordingCommandList::setVertexBuffers(uint32_t startSlot, const trelm::RenderVertexBufferView* views,
                                            uint32_t viewCount, const trelm::RenderInputSlot* inputSlots) {
    std::string text = format("setVertexBuffers %u [", startSlot);
    for (uint32_t i = 0; i < viewCount; i++) {
        text += format("%s%s+%" PRIu64 ",%u", i > 0 ? " " : "", nameOf(views[i].buffer.ref).c_str(),
                       views[i].buffer.offset, views[i].size);
        // The input slots are optional. When they are given they run parallel to the views,
        // indexed from 0 and not from startSlot, so the array needs at least viewCount entries;
        // each slot's index, stride and classification follow its view.
        if (inputSlots != nullptr) {
            text += format(" slot=%u,%u,%u", inputSlots[i].index, inputSlots[i].stride,
                           uint32_t(inputSlots[i].classification));
        }
    }
    record(text + "]");
}

void RecordingCommandList::setViewports(const trelm::RenderViewport* viewports, uint32_t count) {
    std::string text = "setViewports [";
    for (uint32_t i = 0; i < count; i++) {
        const trelm::RenderViewport& v = viewports[i];
        // %g keeps six significant digits: a width of 1920 prints as "1920", but 1234567 as
        // "1.23457e+06". Values that differ beyond the sixth digit cannot be told apart in the
        // log. The same holds for the depth bias and the clear values below.
        text += format("%s%g,%g,%g,%g,%g,%g", i > 0 ? " " : "", double(v.x), double(v.y), double(v.width),
                       double(v.height), double(v.minDepth), double(v.maxDepth));
    }
    record(text + "]");
}

void RecordingCommandList::setScissors(const trelm::RenderRect* scissorRects, uint32_t count) {
    record("setScissors " + describeRects(scissorRects, count));
}

void RecordingCommandList::setFramebuffer(const trelm::RenderFramebuffer* framebuffer) {
    record("setFramebuffer " + nameOf(framebuffer));
}

void RecordingCommandList::setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) {
    // The order is constant bias, clamp, slope scale, the same in which createGraphicsPipeline
    // prints the pipeline's fixed bias.
    record(format("setDepthBias %g %g %g", double(depthBias), double(depthBiasClamp), double(slopeScaledDepthBias)));
}

void RecordingCommandList::clearColor(uint32_t attachmentIndex, trelm::RenderColor colorValue,
                                      const trelm::RenderRect* clearRects, uint32_t clearRectsCount) {
    // The format ends in a space because the rectangles are appended to it, as in "clearColor 0
    // 0,0,0,1 all".
    record(format("clearColor %u %g,%g,%g,%g ", attachmentIndex, double(colorValue.r), double(colorValue.g),
                  double(colorValue.b), double(colorValue.a)) +
           describeRects(clearRects, clearRectsCount));
}

void RecordingCommandList::clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue,
                                             uint32_t stencilValue, const trelm::RenderRect* clearRects,
                                             uint32_t clearRectsCount) {
    record(format("clearDepthStencil %d %d %g %u ", clearDepth ? 1 : 0, clearStencil ? 1 : 0, double(depthValue),
                  stencilValue) +
           describeRects(clearRects, clearRectsCount));
}

void RecordingCommandList::copyBufferRegion(trelm::RenderBufferReference dstBuffer,
                                            trelm::RenderBufferReference srcBuffer, uint64_t size) {
    // The destination comes before the source, as in the arguments. The copy is text alone: the
    // memory behind a RecordingBuffer does not change, so a test that reads the destination back
    // must fill it itself.
    record(format("copyBufferRegion %s+%" PRIu64 " %s+%" PRIu64 " %" PRIu64, nameOf(dstBuffer.ref).c_str(),
                  dstBuffer.offset, nameOf(srcBuffer.ref).c_str(), srcBuffer.offset, size));
}

void RecordingCommandList::copyTextureRegion(const trelm::RenderTextureCopyLocation& dstLocation,
                                             const trelm::RenderTextureCopyLocation& srcLocation, uint32_t dstX,
                                             uint32_t dstY, uint32_t dstZ, const trelm::RenderBox* srcBox) {
    std::string text = "copyTextureRegion " + describeLocation(dstLocation) +
                       format(" at %u,%u,%u from ", dstX, dstY, dstZ) + describeLocation(srcLocation);
    // The box is printed as its near corner and then its far one (left, top, front, right, bottom,
    // back). Without a box the part is missing from the line altogether, which keeps a whole copy
    // distinct from one with a box that happens to cover the source.
    if (srcBox != nullptr) {
        text += format(" box=%u,%u,%u,%u,%u,%u", srcBox->left, srcBox->top, srcBox->front, srcBox->right,
                       srcBox->bottom, srcBox->back);
    }
    record(text);
}

void RecordingCommandList::copyBuffer(const trelm::RenderBuffer* dstBuffer, const trelm::RenderBuffer* srcBuffer) {
    record("copyBuffer " + nameOf(dstBuffer) + " " + nameOf(srcBuffer));
}

void RecordingCommandList::copyTexture(const trelm::RenderTexture* dstTexture, const trelm::RenderTexture* srcTexture) {
    record("copyTexture " + nameOf(dstTexture) + " " + nameOf(srcTexture));
}

void RecordingCommandList::resolveTexture(const trelm::RenderTexture* dstTexture,
                                          const trelm::RenderTexture* srcTexture) {
    record("resolveTexture " + nameOf(dstTexture) + " " + nameOf(srcTexture));
}

void RecordingCommandList::resolveTextureRegion(const trelm::RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                                const trelm::RenderTexture* srcTexture,
                                                const trelm::RenderRect* srcRect,
                                                trelm::RenderResolveMode resolveMode) {
    // The single optional rectangle is passed on as an array of one, or of none when it is null,
    // so a resolve without it reads "all" like a clear without rectangles.
    record(format("resolveTextureRegion %s at %u,%u from %s ", nameOf(dstTexture).c_str(), dstX, dstY,
                  nameOf(srcTexture).c_str()) +
           describeRects(srcRect, srcRect != nullptr ? 1 : 0) + format(" mode=%u", uint32_t(resolveMode)));
}

void RecordingCommandList::buildBottomLevelAS(const trelm::RenderAccelerationStructure* dstAccelerationStructure,
                                              trelm::RenderBufferReference scratchBuffer,
                                              const trelm::RenderBottomLevelASBuildInfo& buildInfo) {
    // The mesh count comes from the build info, which RecordingDevice::setBottomLevelASBuildInfo
    // fills; the line agrees with that call's own log line when the same record is passed on. The
    // instance count of buildTopLevelAS is tied to its setter in the same way.
    record(format("buildBottomLevelAS %s scratch=%s+%" PRIu64 " meshes=%u", nameOf(dstAccelerationStructure).c_str(),
                  nameOf(scratchBuffer.ref).c_str(), scratchBuffer.offset, buildInfo.meshCount));
}

void RecordingCommandList::buildTopLevelAS(const trelm::RenderAccelerationStructure* dstAccelerationStructure,
                                           trelm::RenderBufferReference scratchBuffer,
                                           trelm::RenderBufferReference instancesBuffer,
                                           const trelm::RenderTopLevelASBuildInfo& buildInfo) {
    record(format("buildTopLevelAS %s scratch=%s+%" PRIu64 " instances=%s+%" PRIu64 " count=%u",
                  nameOf(dstAccelerationStructure).c_str(), nameOf(scratchBuffer.ref).c_str(), scratchBuffer.offset,
                  nameOf(instancesBuffer.ref).c_str(), instancesBuffer.offset, buildInfo.instanceCount));
}

void RecordingCommandList::discardTexture(const trelm::RenderTexture* texture) {
    record("discardTexture " + nameOf(texture));
}

void RecordingCommandList::resetQueryPool(const trelm::RenderQueryPool* queryPool, uint32_t queryFirstIndex,
                                          uint32_t queryCount) {
    record(format("resetQueryPool %s %u %u", nameOf(queryPool).c_str(), queryFirstIndex, queryCount));
}

void RecordingCommandList::writeTimestamp(const trelm::RenderQueryPool* queryPool, uint32_t queryIndex) {
    // Leaves a trace in the log but stores no time: the results of a RecordingQueryPool start at
    // zero and are not touched from here.
    record(format("writeTimestamp %s %u", nameOf(queryPool).c_str(), queryIndex));
}

} // namespace Vexil::test
