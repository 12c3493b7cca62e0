// Barrier plans and the per-recording caches of the command list. The list turns each plan step into
// one call; every rule about which calls are made, and in what order, lives here.
#include <algorithm>
#include <iterator>

#include "d3d12_command_rules.h"

namespace trelm {

namespace {

// True when at least one of the bits asked for is set, so a joined mask such as VERTEX | CONSTANT
// means either of them.
bool has(uint32_t bits, uint32_t bit) { return (bits & bit) != 0; }

D3D12_RESOURCE_BARRIER transitionBarrier(ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                                         D3D12_RESOURCE_STATES after) {
    D3D12_RESOURCE_BARRIER barrier = {};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
    barrier.Transition.pResource = resource;
    // States are tracked as one value per resource, so a transition has to move every subresource
    // together.
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = before;
    barrier.Transition.StateAfter = after;
    return barrier;
}

// Orders earlier unordered accesses before later ones without a change of state. planBarriers uses
// it where the state stays the same.
D3D12_RESOURCE_BARRIER uavBarrier(ID3D12Resource* resource) {
    D3D12_RESOURCE_BARRIER barrier = {};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
    barrier.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
    barrier.UAV.pResource = resource;
    return barrier;
}

// `first` and `count` mark a run in plan.barriers or plan.positions, depending on the kind.
// Indices are stored because those vectors may still grow and move.
void addStep(D3D12ListPlan& plan, D3D12ListPlan::Step::Kind kind, size_t first, size_t count) {
    D3D12ListPlan::Step step;
    step.kind = kind;
    step.first = static_cast<uint32_t>(first);
    step.count = static_cast<uint32_t>(count);
    plan.steps.push_back(step);
}

} // namespace

// The order of the tests is the rule: acceleration structures first, then pure copies, then
// unordered writes, then reads. A graphics read of a buffer flagged both VERTEX and INDEX gives
// the vertex state, since that is asked first.
D3D12_RESOURCE_STATES bufferResourceState(RenderBarrierStages stages, RenderBufferAccessBits access,
                                          RenderBufferFlags flags) {
    const bool read = has(access, RenderBufferAccess::READ);
    const bool write = has(access, RenderBufferAccess::WRITE);
    if (has(flags, RenderBufferFlag::ACCELERATION_STRUCTURE)) {
        return D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE;
    }
    // Write is tested before read, so a copy barrier with both bits makes the buffer a
    // destination.
    if (stages == RenderBarrierStage::COPY && write) {
        return D3D12_RESOURCE_STATE_COPY_DEST;
    }
    if (stages == RenderBarrierStage::COPY && read) {
        return D3D12_RESOURCE_STATE_COPY_SOURCE;
    }
    if (has(flags, RenderBufferFlag::UNORDERED_ACCESS) && write) {
        return D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
    }
    if (stages == RenderBarrierStage::GRAPHICS_AND_COMPUTE && read) {
        return D3D12_RESOURCE_STATES(D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE |
                                     D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    }
    if (stages == RenderBarrierStage::GRAPHICS && read) {
        if (has(flags, RenderBufferFlag::VERTEX | RenderBufferFlag::CONSTANT)) {
            return D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER;
        }
        if (has(flags, RenderBufferFlag::INDEX)) {
            return D3D12_RESOURCE_STATE_INDEX_BUFFER;
        }
        return D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    }
    // Reads by compute alone end here too. D3D12 promotes a buffer from COMMON on its first use,
    // so such a read needs no explicit state.
    return D3D12_RESOURCE_STATE_COMMON;
}

D3D12_RESOURCE_STATES textureResourceState(RenderBarrierStages stages, RenderTextureLayout layout,
                                           RenderTextureFlags flags) {
    switch (layout) {
    case RenderTextureLayout::GENERAL:
        return has(flags, RenderTextureFlag::UNORDERED_ACCESS) ? D3D12_RESOURCE_STATE_UNORDERED_ACCESS
                                                               : D3D12_RESOURCE_STATE_COMMON;
    case RenderTextureLayout::SHADER_READ:
        if (stages == RenderBarrierStage::GRAPHICS) {
            return D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
        }
        if (stages == RenderBarrierStage::COMPUTE) {
            return D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
        }
        return D3D12_RESOURCE_STATES(D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE |
                                     D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    case RenderTextureLayout::COLOR_WRITE: return D3D12_RESOURCE_STATE_RENDER_TARGET;
    case RenderTextureLayout::DEPTH_WRITE: return D3D12_RESOURCE_STATE_DEPTH_WRITE;
    case RenderTextureLayout::DEPTH_READ:
        // Joins the depth and shader read states, so a depth buffer can be tested against and
        // sampled without another barrier in between.
        return D3D12_RESOURCE_STATES(D3D12_RESOURCE_STATE_DEPTH_READ | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE |
                                     D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    case RenderTextureLayout::COPY_SOURCE: return D3D12_RESOURCE_STATE_COPY_SOURCE;
    case RenderTextureLayout::COPY_DEST: return D3D12_RESOURCE_STATE_COPY_DEST;
    case RenderTextureLayout::RESOLVE_SOURCE: return D3D12_RESOURCE_STATE_RESOLVE_SOURCE;
    case RenderTextureLayout::RESOLVE_DEST: return D3D12_RESOURCE_STATE_RESOLVE_DEST;
    // PRESENT and UNKNOWN arrive here; in D3D12 the present state is the same value as COMMON.
    default: return D3D12_RESOURCE_STATE_COMMON;
    }
}

// The steps hold indices into `barriers` and `positions`, so all of these have to be emptied
// together.
void D3D12ListPlan::clear() {
    steps.clear();
    barriers.clear();
    positions.clear();
    pending.clear();
}

// handOver_ is cleared here and not in end(), so its transitions outlast the recording that
// collected them.
void D3D12RecordingState::begin() {
    handOver_.clear();
    copyQueueStates_.clear();
}

void D3D12RecordingState::end(D3D12ListPlan& plan) {
    // D3D12 lets resources used on a copy queue decay to COMMON once the lists have executed, so
    // the tracked states are set to match. The pointers were gathered during recording and have to
    // be valid still.
    for (D3D12_RESOURCE_STATES* state : copyQueueStates_) {
        *state = D3D12_RESOURCE_STATE_COMMON;
    }
    copyQueueStates_.clear();
    // Comes before the flags are cleared, because it adds its step only while
    // samplePositionsActive_ is set.
    resetSamplePositions(plan);
    samplePositionsActive_ = false;
    // Cleared here as well, since the reset above returns early when no positions were active.
    framebufferSamplePositionsApplied_ = false;
    descriptorHeapsBound_ = false;
    // A fresh D3D12 list starts with an undefined topology, which is 0, and a stencil reference of
    // 0, so the caches begin the next recording in step with it.
    topology_ = 0;
    stencilReference_ = 0;
}

// True once per recording. As with the other take methods, true means the caller has to make the
// call now, because the cache already counts it as made.
bool D3D12RecordingState::takeDescriptorHeaps() {
    if (descriptorHeapsBound_) {
        return false;
    }
    descriptorHeapsBound_ = true;
    return true;
}

bool D3D12RecordingState::takeTopology(uint32_t topology) {
    if (topology == topology_) {
        return false;
    }
    topology_ = topology;
    return true;
}

// Asking for 0 first in a recording returns false, as the list already holds that value.
bool D3D12RecordingState::takeStencilReference(uint32_t stencilReference) {
    if (stencilReference == stencilReference_) {
        return false;
    }
    stencilReference_ = stencilReference;
    return true;
}

bool D3D12RecordingState::usesSamplePositions(const RenderMultisampling* multisampling) const {
    return samplePositionsSupported_ && multisampling != nullptr && multisampling->sampleLocationsEnabled;
}

// Acts once per framebuffer; the flag keeps later calls from repeating the step. Without a
// framebuffer the flag stays clear, so a later call can still apply the positions.
void D3D12RecordingState::applyFramebufferSamplePositions(D3D12ListPlan& plan, bool framebufferSet,
                                                          const RenderMultisampling* depthMultisampling) {
    if (framebufferSamplePositionsApplied_ || !framebufferSet) {
        return;
    }
    if (depthMultisampling != nullptr) {
        applySamplePositions(plan, depthMultisampling);
    }
    // Set last, because applySamplePositions may go through the reset, which clears this flag.
    framebufferSamplePositionsApplied_ = true;
}

// Settings without usable positions lead to a reset, so positions left by an earlier target do not
// carry over.
void D3D12RecordingState::applySamplePositions(D3D12ListPlan& plan, const RenderMultisampling* multisampling) {
    if (!usesSamplePositions(multisampling)) {
        resetSamplePositions(plan);
        return;
    }
    // Capped at the 16 entries the array holds, so a larger sample count does not read past it.
    const uint32_t count = std::min<uint32_t>(multisampling->sampleCount, std::size(multisampling->sampleLocations));
    const size_t first = plan.positions.size();
    for (uint32_t i = 0; i < count; i++) {
        plan.positions.push_back({multisampling->sampleLocations[i].x, multisampling->sampleLocations[i].y});
    }
    addStep(plan, D3D12ListPlan::Step::Kind::SAMPLE_POSITIONS, first, count);
    samplePositionsActive_ = true;
}

void D3D12RecordingState::resetSamplePositions(D3D12ListPlan& plan) {
    if (!samplePositionsActive_) {
        return;
    }
    addStep(plan, D3D12ListPlan::Step::Kind::RESET_SAMPLE_POSITIONS, 0, 0);
    samplePositionsActive_ = false;
    // The framebuffer's positions are gone now, so applyFramebufferSamplePositions has to be free
    // to set them again.
    framebufferSamplePositionsApplied_ = false;
}

// Walks the buffers, then the textures, and gathers ordinary barriers in `pending` so that they
// leave as one batch. A multisampled depth target with its own positions is planned apart. One
// such target plus two ordinary barriers gives the steps: set positions, one barrier, reset
// positions, two barriers. Tracked states change during planning, so the plan has to be executed
// in full and in order.
void D3D12RecordingState::planBarriers(D3D12ListPlan& plan, RenderCommandListType queueType, RenderBarrierStages stages,
                                       const D3D12BufferBarrierInput* buffers, uint32_t bufferCount,
                                       const D3D12TextureBarrierInput* textures, uint32_t textureCount) {
    const bool copyQueue = queueType == RenderCommandListType::COPY;
    plan.pending.clear();
    for (uint32_t i = 0; buffers != nullptr && i < bufferCount; i++) {
        const D3D12BufferBarrierInput& buffer = buffers[i];
        if (buffer.resource == nullptr) {
            continue;
        }
        // Upload and readback buffers stay in the state they were made in; an acceleration
        // structure has no state a copy queue could take it through.
        if (buffer.heapType == RenderHeapType::UPLOAD || buffer.heapType == RenderHeapType::READBACK ||
            (copyQueue && has(buffer.flags, RenderBufferFlag::ACCELERATION_STRUCTURE))) {
            continue;
        }
        const D3D12_RESOURCE_STATES next = bufferResourceState(stages, buffer.access, buffer.flags);
        if (copyQueue) {
            planCopyQueueResource(plan, buffer.resource, buffer.state, next);
            continue;
        }
        // D3D12 rejects a transition between equal states, so an unchanged state gets either a UAV
        // barrier, which orders the accesses, or nothing.
        if (next == *buffer.state) {
            if (has(buffer.flags, RenderBufferFlag::ACCELERATION_STRUCTURE | RenderBufferFlag::UNORDERED_ACCESS)) {
                plan.pending.push_back(uavBarrier(buffer.resource));
            }
        } else {
            plan.pending.push_back(transitionBarrier(buffer.resource, *buffer.state, next));
        }
        *buffer.state = next;
    }

    bool recordedAtOnce = false;
    for (uint32_t i = 0; textures != nullptr && i < textureCount; i++) {
        const D3D12TextureBarrierInput& texture = textures[i];
        if (texture.resource == nullptr) {
            continue;
        }
        const D3D12_RESOURCE_STATES next = textureResourceState(stages, texture.target, texture.flags);
        // Read before the tracked state is overwritten below; it becomes the transition's
        // StateBefore.
        const D3D12_RESOURCE_STATES previous = *texture.state;
        *texture.layout = texture.target;
        if (copyQueue) {
            planCopyQueueResource(plan, texture.resource, texture.state, next);
            continue;
        }
        *texture.state = next;
        D3D12_RESOURCE_BARRIER barrier = {};
        if (next != previous) {
            barrier = transitionBarrier(texture.resource, previous, next);
        } else if (has(texture.flags, RenderTextureFlag::UNORDERED_ACCESS)) {
            barrier = uavBarrier(texture.resource);
        } else {
            // Same state and no unordered access leaves nothing to wait for.
            continue;
        }
        const bool multisampledDepth = has(texture.flags, RenderTextureFlag::DEPTH_TARGET) &&
                                       texture.multisampling != nullptr && texture.multisampling->sampleCount >= 2;
        if (multisampledDepth && usesSamplePositions(texture.multisampling)) {
            // Such a target is read with the positions it was written with.
            applySamplePositions(plan, texture.multisampling);
            // The step goes in before its barrier, while the vector's size is still the index that
            // barrier will get.
            addStep(plan, D3D12ListPlan::Step::Kind::BARRIERS, plan.barriers.size(), 1);
            plan.barriers.push_back(barrier);
            recordedAtOnce = true;
        } else {
            plan.pending.push_back(barrier);
        }
    }
    // Reset only after the last such target, so several in a row set their positions one after
    // another with no reset between them. The pending batch then runs with the default positions.
    if (recordedAtOnce) {
        resetSamplePositions(plan);
    }
    // Copy-queue transitions wait in `pending` like the others.
    if (!plan.pending.empty()) {
        // The batch goes behind the barriers recorded singly, so it forms one unbroken run.
        addStep(plan, D3D12ListPlan::Step::Kind::BARRIERS, plan.barriers.size(), plan.pending.size());
        plan.barriers.insert(plan.barriers.end(), plan.pending.begin(), plan.pending.end());
        plan.pending.clear();
    }
}

// Follows one resource through a copy recording. Going from a pixel shader state to COPY_DEST puts
// a transition to COMMON in handOver_ and adds no barrier to the plan; a following COPY_SOURCE
// then adds one from COPY_DEST to COPY_SOURCE.
void D3D12RecordingState::planCopyQueueResource(D3D12ListPlan& plan, ID3D12Resource* resource,
                                                D3D12_RESOURCE_STATES* state, D3D12_RESOURCE_STATES next) {
    const auto copyQueueState = [](D3D12_RESOURCE_STATES value) {
        return value == D3D12_RESOURCE_STATE_COMMON || value == D3D12_RESOURCE_STATE_COPY_SOURCE ||
               value == D3D12_RESOURCE_STATE_COPY_DEST;
    };
    D3D12_RESOURCE_STATES current = *state;
    if (!copyQueueState(current)) {
        // A copy list may not name such a state in a barrier, so this transition is kept apart
        // from the plan.
        handOver_.push_back(transitionBarrier(resource, current, D3D12_RESOURCE_STATE_COMMON));
        current = D3D12_RESOURCE_STATE_COMMON;
    }
    // A state that is no copy state leaves the resource in COMMON, where the copy queue can.
    const D3D12_RESOURCE_STATES target = copyQueueState(next) ? next : D3D12_RESOURCE_STATE_COMMON;
    if (current != D3D12_RESOURCE_STATE_COMMON && current != target) {
        plan.pending.push_back(transitionBarrier(resource, current, target));
    }
    // From COMMON the resource's first copy promotes it to the target without a barrier.
    *state = target;
    // Keeps each state pointer once, however often the resource appears in the recording.
    if (std::find(copyQueueStates_.begin(), copyQueueStates_.end(), state) == copyQueueStates_.end()) {
        copyQueueStates_.push_back(state);
    }
}

// Turns a byte offset and size into 32-bit values counted from the start of the range. With a
// range of 16 bytes, offset 4 and size 0, it writes 3 values beginning at value 1.
D3D12PushConstantWrite pushConstantWrite(const RenderPushConstantRange& range, uint32_t offset, uint32_t size) {
    D3D12PushConstantWrite write;
    const uint32_t rangeValues = (range.size + 3) / 4;
    write.destinationOffset = (offset + 3) / 4;
    // An offset at or past the end of the range returns early, which also keeps the subtractions
    // below from wrapping around.
    if (offset >= range.size || write.destinationOffset >= rangeValues) {
        return write;
    }
    // A size of 0 means the rest of the range.
    const uint32_t bytes = size != 0 ? size : range.size - offset;
    // Cuts the write off at the range's end: 64 bytes at offset 8 of a 16-byte range become 2
    // values.
    write.valueCount = std::min((bytes + 3) / 4, rangeValues - write.destinationOffset);
    return write;
}

D3D12_TEXTURE_COPY_LOCATION makeCopyLocation(const RenderTextureCopyLocation& location, ID3D12Resource* resource,
                                             uint32_t textureMipLevels) {
    D3D12_TEXTURE_COPY_LOCATION copyLocation = {};
    switch (location.type) {
    case RenderTextureCopyType::SUBRESOURCE:
        copyLocation.pResource = resource;
        copyLocation.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        // D3D12 numbers all levels of one layer before the next layer: level 1 of layer 2 in a
        // texture with 5 levels is 1 + 2 * 5 = 11.
        copyLocation.SubresourceIndex =
            location.subresource.mipLevel + location.subresource.arrayIndex * textureMipLevels;
        break;
    case RenderTextureCopyType::PLACED_FOOTPRINT: {
        const auto& footprint = location.placedFootprint;
        copyLocation.pResource = resource;
        copyLocation.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        copyLocation.PlacedFootprint.Offset = footprint.offset;
        D3D12_SUBRESOURCE_FOOTPRINT& out = copyLocation.PlacedFootprint.Footprint;
        out.Format = toDXGI(footprint.format);
        out.Depth = footprint.depth;
        // Block formats are measured in 4x4 blocks, with partial blocks rounded up. A width of 10
        // becomes 12, and a rowWidth of 256 in BC1 gives 64 blocks of 8 bytes, a pitch of 512.
        if (RenderFormatIsBlockCompressed(footprint.format)) {
            out.Width = (footprint.width + 3) / 4 * 4;
            out.Height = (footprint.height + 3) / 4 * 4;
            out.RowPitch = RenderFormatSize(footprint.format) * ((footprint.rowWidth + 3) / 4);
        } else {
            out.Width = footprint.width;
            out.Height = footprint.height;
            out.RowPitch = RenderFormatSize(footprint.format) * footprint.rowWidth;
        }
        break;
    }
    // An UNKNOWN type returns the zeroed location, without a resource.
    default: break;
    }
    return copyLocation;
}

// Matches on the slot's own number. A null array or a slot that is not listed gives 0.
uint32_t vertexBufferStride(uint32_t slot, const RenderInputSlot* inputSlots, uint32_t count) {
    for (uint32_t i = 0; inputSlots != nullptr && i < count; i++) {
        if (inputSlots[i].index == slot) {
            return inputSlots[i].stride;
        }
    }
    return 0;
}

D3D12_RECT clipScissor(const RenderRect& rect, int32_t width, int32_t height) {
    D3D12_RECT clipped = {};
    clipped.left = std::max(rect.left, 0);
    clipped.top = std::max(rect.top, 0);
    // Right and bottom are held at or above left and top, so a rectangle outside the target
    // collapses to an empty one and does not turn inside out: left 120 and right 150 on a width of
    // 100 give 120 for both.
    clipped.right = std::max(std::min(rect.right, width), static_cast<int32_t>(clipped.left));
    clipped.bottom = std::max(std::min(rect.bottom, height), static_cast<int32_t>(clipped.top));
    return clipped;
}

} // namespace trelm
