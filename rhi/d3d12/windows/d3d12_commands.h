// The D3D12 back end's recording and submission classes: command lists, queues, fences,
// semaphores, swap chains, framebuffers and query pools. Windows code, like d3d12_private.h; the
// decisions they carry out (barrier plans, recording caches, present calls, swap-chain states,
// attachment views, timestamps) are the neutral rules of d3d12_command_rules.h and
// d3d12_queue_rules.h.
#pragma once

#include <mutex>
#include <vector>

#include "d3d12_command_rules.h"
#include "d3d12_private.h"
#include "d3d12_queue_rules.h"

namespace trelm {

struct D3D12CommandQueue;
struct D3D12Framebuffer;

// Recorded by one thread at a time; lists on different threads share only per-thread scratch
// arrays, one set per thread.
struct D3D12CommandList : RenderCommandList {
    ID3D12GraphicsCommandList* d3d = nullptr;
    // The same list in its later versions; null on runtimes without them. Version 1: sample
    // positions and region resolves; version 4: ray tracing.
    ID3D12GraphicsCommandList1* d3d1 = nullptr;
    ID3D12GraphicsCommandList4* d3d4 = nullptr;
    ID3D12CommandAllocator* allocator = nullptr;
    D3D12CommandQueue* queue = nullptr;
    D3D12Device* device = nullptr;
    const D3D12Framebuffer* targetFramebuffer = nullptr;
    const D3D12PipelineLayout* activeComputePipelineLayout = nullptr;
    const D3D12PipelineLayout* activeGraphicsPipelineLayout = nullptr;
    const D3D12GraphicsPipeline* activeGraphicsPipeline = nullptr;
    D3D12RecordingState recording;
    bool recordingOpen = false;
    // Set once a list whose creation failed has said so: its operations do nothing.
    bool unusableReported = false;

    explicit D3D12CommandList(D3D12CommandQueue* owner);
    ~D3D12CommandList() override;

    // Binds the device's view and sampler heaps once per recording; the renderer also calls it.
    void setDescriptorHeaps();

    void begin() override;
    void end() override;
    void barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                  const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) override;
    void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) override;
    void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                   const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) override;
    void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                       uint32_t startInstanceLocation) override;
    void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndexLocation,
                              int32_t baseVertexLocation, uint32_t startInstanceLocation) override;
    void setPipeline(const RenderPipeline* pipeline) override;
    void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) override;
    void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setIndexBuffer(const RenderIndexBufferView* view) override;
    void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                          const RenderInputSlot* inputSlots) override;
    void setViewports(const RenderViewport* viewports, uint32_t count) override;
    void setScissors(const RenderRect* scissorRects, uint32_t count) override;
    void setFramebuffer(const RenderFramebuffer* framebuffer) override;
    void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) override;
    void clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                    uint32_t clearRectsCount) override;
    void clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                           const RenderRect* clearRects, uint32_t clearRectsCount) override;
    void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) override;
    void copyTextureRegion(const RenderTextureCopyLocation& dstLocation, const RenderTextureCopyLocation& srcLocation,
                           uint32_t dstX, uint32_t dstY, uint32_t dstZ, const RenderBox* srcBox) override;
    void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) override;
    void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    void resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                              const RenderTexture* srcTexture, const RenderRect* srcRect,
                              RenderResolveMode resolveMode) override;
    void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                            RenderBufferReference scratchBuffer,
                            const RenderBottomLevelASBuildInfo& buildInfo) override;
    void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                         RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                         const RenderTopLevelASBuildInfo& buildInfo) override;
    void discardTexture(const RenderTexture* texture) override;
    void resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) override;
    void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) override;
    bool isValid() const override { return d3d != nullptr; }

private:
    // False, with one error the first time, for a list whose allocator or list could not be made.
    bool usable();
    // Records a plan's steps in order.
    void record(D3D12ListPlan& plan);
    // Applies a texture's sample positions (null: none), or the reset step.
    void applySamplePositions(const RenderTexture* texture);
    void resetSamplePositions();
    void prepareDraw();
    void applyFramebufferSamplePositions();
    void pushConstants(const D3D12PipelineLayout* layout, bool graphics, uint32_t rangeIndex, const void* data,
                       uint32_t offset, uint32_t size);
    void bindDescriptorSet(const D3D12PipelineLayout* layout, bool graphics, RenderDescriptorSet* descriptorSet,
                           uint32_t setIndex);
    // True when the device and this list can trace rays; else says why.
    bool raytracingAvailable() const;
};

// Made by the device; one thread at a time submits to a queue.
struct D3D12CommandQueue : RenderCommandQueue {
    ID3D12CommandQueue* d3d = nullptr;
    D3D12Device* device = nullptr;
    RenderCommandListType type = RenderCommandListType::UNKNOWN;

    D3D12CommandQueue(D3D12Device* owner, RenderCommandListType queueType);
    ~D3D12CommandQueue() override;
    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) override;
    void executeCommandLists(const RenderCommandList** commandLists, uint32_t commandListCount,
                             RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore** signalSemaphores, uint32_t signalSemaphoreCount,
                             RenderCommandFence* signalFence) override;
    // Blocks the calling thread until the last submission that signalled the fence has run; each
    // submission satisfies one wait (the event resets itself).
    void waitForCommandFence(RenderCommandFence* fence) override;
    bool isValid() const override { return d3d != nullptr; }

private:
    bool unusableReported_ = false; // a submission to a queue whose creation failed said so
};

// The device's own direct queue on which textures are handed back to COMMON before a copy queue
// uses them (a texture moved on a direct queue cannot leave that state on a copy queue; see
// D3D12RecordingState::planBarriers). Made on first use; any thread, one hand-over at a time.
class D3D12HandOverQueue {
public:
    explicit D3D12HandOverQueue(D3D12Device* device);
    ~D3D12HandOverQueue();
    D3D12HandOverQueue(const D3D12HandOverQueue&) = delete;
    D3D12HandOverQueue& operator=(const D3D12HandOverQueue&) = delete;

    // Records the transitions on the direct queue after the given semaphore waits (those the copy
    // submission waits for) and makes `copyQueue` wait until they have run. The previous hand-over
    // has finished before its allocator is reused.
    void handOver(const std::vector<D3D12_RESOURCE_BARRIER>& barriers, RenderCommandSemaphore** waitSemaphores,
                  uint32_t waitSemaphoreCount, ID3D12CommandQueue* copyQueue);

private:
    std::mutex mutex_;
    ID3D12CommandQueue* queue_ = nullptr;
    ID3D12CommandAllocator* allocator_ = nullptr;
    ID3D12GraphicsCommandList* list_ = nullptr;
    ID3D12Fence* fence_ = nullptr;
    HANDLE event_ = nullptr;
    uint64_t value_ = 0; // the fence value of the last hand-over; guarded by mutex_
};

struct D3D12CommandFence : RenderCommandFence {
    ID3D12Fence* d3d = nullptr;
    D3D12Device* device = nullptr;
    // Auto-reset, made unsignalled.
    HANDLE event = nullptr;
    uint64_t nextValue = 1;

    explicit D3D12CommandFence(D3D12Device* owner);
    ~D3D12CommandFence() override;
    bool isValid() const override { return d3d != nullptr && event != nullptr; }
};

// Counts its signals: a wait waits for the current value, a signal raises it first. A fresh
// semaphore counts as signalled once, so a wait on one never signalled does not block.
struct D3D12CommandSemaphore : RenderCommandSemaphore {
    ID3D12Fence* d3d = nullptr;
    D3D12Device* device = nullptr;
    uint64_t value = 1;

    explicit D3D12CommandSemaphore(D3D12Device* owner);
    ~D3D12CommandSemaphore() override;
};

// A flip-model swap chain on a window. Its texture objects live as long as it does; resize swaps
// their buffers. States (empty, needing a resize, textures handed out) follow D3D12SwapChainState.
struct D3D12SwapChain : RenderSwapChain, private D3D12SwapChainPort {
    RenderSwapChainDesc desc;
    IDXGISwapChain3* d3d = nullptr;
    HANDLE waitableObject = nullptr;
    D3D12CommandQueue* queue = nullptr;
    std::vector<std::unique_ptr<D3D12Texture>> textures;
    DXGI_FORMAT nativeFormat = DXGI_FORMAT_UNKNOWN;
    bool vsyncEnabled = true;
    uint32_t flags = 0;
    D3D12SwapChainState state;

    D3D12SwapChain(D3D12CommandQueue* owner, const RenderSwapChainDesc& swapChainDesc);
    ~D3D12SwapChain() override;
    bool present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount) override;
    void wait() override;
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool enabled) override { vsyncEnabled = enabled; }
    bool isVsyncEnabled() const override { return vsyncEnabled; }
    uint32_t getWidth() const override { return state.getWidth(); }
    uint32_t getHeight() const override { return state.getHeight(); }
    // Null while the swap chain holds no buffers (after a failure) or past the count.
    RenderTexture* getTexture(uint32_t textureIndex) override;
    uint32_t getTextureCount() const override { return desc.textureCount; }
    bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) override;
    RenderWindow getWindow() const override { return desc.window; }
    bool isEmpty() const override { return state.isEmpty(); }
    uint32_t getRefreshRate() const override { return 0; }

private:
    void clientSize(uint32_t& width, uint32_t& height) const override;
    void releaseBuffers() override;
    bool resizeBuffers() override;
    bool fetchBuffers(uint32_t width, uint32_t height) override;
};

// Render-target and depth-stencil descriptors of a set of textures, from the device's heaps.
struct D3D12Framebuffer : RenderFramebuffer {
    D3D12Device* device = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<const D3D12Texture*> colorTargets;
    std::vector<D3D12_CPU_DESCRIPTOR_HANDLE> colorHandles;
    std::vector<uint32_t> colorHeapIndices;
    const D3D12Texture* depthTarget = nullptr;
    D3D12_CPU_DESCRIPTOR_HANDLE depthHandle = {};
    uint32_t depthHeapIndex = 0xFFFFFFFFu;

    D3D12Framebuffer(D3D12Device* owner, const RenderFramebufferDesc& desc);
    ~D3D12Framebuffer() override;
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
};

// GPU timestamps, read back in nanoseconds.
struct D3D12QueryPool : RenderQueryPool {
    D3D12Device* device = nullptr;
    ID3D12QueryHeap* d3d = nullptr;
    std::vector<uint64_t> results;
    // Null when the query heap could not be made.
    std::unique_ptr<RenderBuffer> readbackBuffer;

    D3D12QueryPool(D3D12Device* owner, uint32_t queryCount);
    ~D3D12QueryPool() override;
    // Does nothing when the heap or its readback buffer could not be made.
    void queryResults() override;
    const uint64_t* getResults() const override { return results.data(); }
    uint32_t getCount() const override { return static_cast<uint32_t>(results.size()); }
};

} // namespace trelm
