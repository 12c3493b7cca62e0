// The command list's rules that need no D3D12 runtime: the resource states barriers lead to, the
// plan of ResourceBarrier and SetSamplePositions calls a barrier batch, a clear, a copy or a draw
// records, the per-recording caches that skip redundant calls, push-constant writes, copy locations,
// vertex-buffer strides and scissor clipping. Built into the Windows back end and, with the headers'
// Linux adapter, natively, where their tests run.
#pragma once

#include "d3d12_rules.h"

namespace trelm {

// --- Resource states ---

// The state a buffer barrier leads to; the first matching rule wins: acceleration-structure
// buffers stay in their own state, copies read or write, writes to unordered-access buffers,
// shader reads by graphics and compute, graphics reads (vertex and constant, index, other); all
// else (compute reads too) is COMMON.
D3D12_RESOURCE_STATES bufferResourceState(RenderBarrierStages stages, RenderBufferAccessBits access,
                                          RenderBufferFlags flags);
// The state a texture barrier to `layout` leads to.
D3D12_RESOURCE_STATES textureResourceState(RenderBarrierStages stages, RenderTextureLayout layout,
                                           RenderTextureFlags flags);

// --- Plans of list calls ---

// An ordered run of ResourceBarrier and SetSamplePositions calls. Steps index the plan's barrier
// and position arrays. One plan per thread is reused (clear keeps capacity), so steady-state
// recording allocates nothing.
struct D3D12ListPlan {
    struct Step {
        enum class Kind : uint8_t { BARRIERS = 0, SAMPLE_POSITIONS = 1, RESET_SAMPLE_POSITIONS = 2 };
        Kind kind = Kind::BARRIERS;
        // BARRIERS: barriers [first, first + count); SAMPLE_POSITIONS: positions [first, first +
        // count), count being the samples per pixel of one pixel.
        uint32_t first = 0;
        uint32_t count = 0;
    };

    std::vector<Step> steps;
    std::vector<D3D12_RESOURCE_BARRIER> barriers;
    std::vector<D3D12_SAMPLE_POSITION> positions;
    // Barriers collected for the one call that ends a barrier batch.
    std::vector<D3D12_RESOURCE_BARRIER> pending;

    void clear();
};

// What a barrier batch knows of a buffer; `state` is the buffer's tracked state, which the plan
// updates. Buffers of upload and readback heaps keep the state they were created in for good.
struct D3D12BufferBarrierInput {
    ID3D12Resource* resource = nullptr;
    RenderBufferFlags flags = RenderBufferFlag::NONE;
    RenderBufferAccessBits access = RenderBufferAccess::NONE;
    D3D12_RESOURCE_STATES* state = nullptr;
    RenderHeapType heapType = RenderHeapType::DEFAULT;
};

// The same for a texture; `state` and `layout` are tracked and updated.
struct D3D12TextureBarrierInput {
    ID3D12Resource* resource = nullptr;
    RenderTextureFlags flags = RenderTextureFlag::NONE;
    const RenderMultisampling* multisampling = nullptr;
    RenderTextureLayout target = RenderTextureLayout::UNKNOWN;
    D3D12_RESOURCE_STATES* state = nullptr;
    RenderTextureLayout* layout = nullptr;
};

// The caches a command list keeps between begin and end. Programmable sample positions need the
// version-1 list: without it no texture's positions are ever set.
class D3D12RecordingState {
public:
    explicit D3D12RecordingState(bool samplePositionsSupported) : samplePositionsSupported_(samplePositionsSupported) {}

    // A new recording: forgets the previous one's hand-over transitions.
    void begin();

    // Plans the reset of active sample positions (recorded before Close), then forgets every cache.
    // Every texture and buffer the recording moved on a copy queue is tracked in COMMON from here
    // on: D3D12 returns such resources to COMMON when the list has run.
    void end(D3D12ListPlan& plan);

    // True when the descriptor heaps are not bound yet in this recording (the caller binds them).
    bool takeDescriptorHeaps();
    // True when the value differs from the one set last (the caller sets it).
    bool takeTopology(uint32_t topology);
    bool takeStencilReference(uint32_t stencilReference);

    // A new framebuffer: its depth target's positions are applied by the next draw or clear.
    void armFramebufferSamplePositions() { framebufferSamplePositionsApplied_ = false; }
    // Draws and clears: applies the framebuffer's depth-target positions once (null: none).
    void applyFramebufferSamplePositions(D3D12ListPlan& plan, bool framebufferSet,
                                         const RenderMultisampling* depthMultisampling);
    // Sets the texture's positions when it has sample locations, else resets active ones (null:
    // a buffer or no texture).
    void applySamplePositions(D3D12ListPlan& plan, const RenderMultisampling* multisampling);
    // Resets active positions and re-arms the framebuffer's.
    void resetSamplePositions(D3D12ListPlan& plan);

    // A barrier batch. Buffers of upload and readback heaps (GENERIC_READ and COPY_DEST for good)
    // and acceleration structures on a copy queue get no barrier and keep their tracked state. On
    // a copy queue, which knows only COMMON, COPY_SOURCE and COPY_DEST, textures and the other
    // buffers alike: one in COMMON is promoted by its first copy (no barrier) and one in a copy
    // state is moved between them by a transition in the list; one that an earlier list left in
    // any other state (moved on the direct queue) cannot be taken from it on a copy queue, so its
    // transition back to COMMON goes to the hand-over (handOver), which the queue records on a
    // direct queue before the list runs. They track their real state in the list and COMMON after
    // end. Elsewhere each changed state is a transition and each kept state of an unordered-access
    // resource a UAV barrier; the barrier of a multisampled depth target with sample locations is
    // recorded at once after its positions are set, the positions reset after all such barriers,
    // then the rest go in one call. Resources without a D3D12 resource (failed creation) are
    // skipped.
    void planBarriers(D3D12ListPlan& plan, RenderCommandListType queueType, RenderBarrierStages stages,
                      const D3D12BufferBarrierInput* buffers, uint32_t bufferCount,
                      const D3D12TextureBarrierInput* textures, uint32_t textureCount);

    // Transitions to COMMON that must run on a direct queue before this recording's list: the
    // textures and buffers a copy-queue list received in a state a copy queue cannot leave.
    const std::vector<D3D12_RESOURCE_BARRIER>& handOver() const { return handOver_; }

    bool samplePositionsActive() const { return samplePositionsActive_; }
    bool framebufferSamplePositionsApplied() const { return framebufferSamplePositionsApplied_; }

private:
    bool usesSamplePositions(const RenderMultisampling* multisampling) const;

    void planCopyQueueResource(D3D12ListPlan& plan, ID3D12Resource* resource, D3D12_RESOURCE_STATES* state,
                               D3D12_RESOURCE_STATES next);

    std::vector<D3D12_RESOURCE_BARRIER> handOver_;
    // The tracked states of the resources used on a copy queue in this recording (COMMON at end).
    std::vector<D3D12_RESOURCE_STATES*> copyQueueStates_;
    bool samplePositionsSupported_ = false;
    bool samplePositionsActive_ = false;
    bool framebufferSamplePositionsApplied_ = false;
    bool descriptorHeapsBound_ = false;
    uint32_t topology_ = 0;
    uint32_t stencilReference_ = 0;
};

// --- Operands ---

// SetGraphicsRoot32BitConstants and its compute twin: 32-bit values and the destination offset.
struct D3D12PushConstantWrite {
    uint32_t valueCount = 0;
    uint32_t destinationOffset = 0;
};

// Size 0 is the rest of the range from the offset, as on Vulkan. Nothing is written past the
// range's root constants: a longer write is cut, one that starts past them writes nothing
// (valueCount 0).
D3D12PushConstantWrite pushConstantWrite(const RenderPushConstantRange& range, uint32_t offset, uint32_t size);

// A subresource of a texture (index = mip level + array index x the texture's mip levels) or a
// placed footprint in a buffer (block-compressed formats in whole 4 x 4 blocks). `resource` is the
// texture's or the buffer's; any other location type is left empty.
D3D12_TEXTURE_COPY_LOCATION makeCopyLocation(const RenderTextureCopyLocation& location, ID3D12Resource* resource,
                                             uint32_t textureMipLevels);

// The stride of vertex-buffer slot `slot`: that of the input slot with this index among the first
// `count` given (the input slots come without their own count), 0 when none matches.
uint32_t vertexBufferStride(uint32_t slot, const RenderInputSlot* inputSlots, uint32_t count);

// A scissor clipped to [0, width) x [0, height), never inverted; without a framebuffer the caller
// passes 0x7FFFFFFF, which clips to non-negative coordinates only.
D3D12_RECT clipScissor(const RenderRect& rect, int32_t width, int32_t height);

} // namespace trelm
