// A render device that runs nowhere: it records what the renderer asks of it, keeps buffers in
// host memory, carries out recorded buffer copies when a list is executed, and can be told to
// fail the creation of queues, lists, fences, buffers and mappings. Tests of renderer code that
// only needs these objects drive it instead of a GPU.
//
// The recording device (recording_device.h) does not serve these tests: it keeps a text log,
// refuses misuse and fails only by handing out invalid objects, while these tests need copies
// that really move bytes, creations that return null and maps that fail, and an interface that
// finds no device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "trelm/render_interface.h"

namespace vexil_test {

using namespace trelm;

// How a fake creation fails: not at all, by returning null, or by returning an object without
// its native handle (what the Vulkan back end hands out after a failed call).
enum class Failure { None, Null, Invalid };

// Keeps the format it was created with and has no link back to its buffer.
struct FakeBufferView : RenderBufferFormattedView {
    RenderFormat format = UNKNOWN;
};

// A buffer whose contents are a host vector. Tests can read `memory` directly, without mapping, to
// see what the renderer or an executed copy wrote there.
struct FakeBuffer : RenderBuffer {
    RenderBufferDesc desc;
    std::vector<uint8_t> memory;
    bool valid = true;
    // Set from the device's failMaps at creation; a test may also flip it on a single buffer
    // later, because map() reads it on each call.
    bool failMap = false;
    std::vector<RenderRange> writtenRanges; // one per unmap
    std::vector<RenderFormat> viewFormats;

    // The vector constructor zero-fills, so bytes that nothing has written read as 0.
    explicit FakeBuffer(const RenderBufferDesc& description) : desc(description), memory(description.size) {}
    // Gives the start of the whole buffer; the subresource and the read range are ignored, and
    // repeated maps return the same pointer because the vector is never resized here. An invalid
    // buffer fails to map even when failMap is false.
    void* map(uint32_t, const RenderRange*) override { return failMap || !valid ? nullptr : memory.data(); }
    void unmap(uint32_t, const RenderRange* writtenRange) override {
        // A null range is stored as the whole buffer, so a 256-byte buffer unmapped with null
        // records {0, 256}. An explicit range is copied as given, even an empty one, which lets a
        // test tell "wrote nothing" from "wrote everything".
        writtenRanges.push_back(writtenRange != nullptr ? *writtenRange : RenderRange{0, desc.size});
    }
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override {
        // Noted in the buffer as well as in the view, so a test can still check the format after
        // the view has been destroyed.
        viewFormats.push_back(format);
        auto view = std::make_unique<FakeBufferView>();
        view->format = format;
        return view;
    }
    void setName(const std::string&) override {}
    uint64_t getDeviceAddress() const override { return 0; }
    bool isValid() const override { return valid; }
};

// One recorded call. `kind` decides which fields carry meaning: stages and bufferBarriers for
// Barriers, dst to size for Copy, and nothing further for Begin and End, where they keep their
// defaults.
struct FakeCommand {
    enum class Kind { Begin, End, Barriers, Copy };
    Kind kind = Kind::Begin;
    RenderBarrierStages stages = RenderBarrierStage::NONE;
    std::vector<RenderBufferBarrier> bufferBarriers;
    // Neither pointer is owned. Both buffers must stay alive until the list is executed, and must
    // be FakeBuffer objects, because executeCommandLists casts to that type without a check.
    RenderBuffer* dst = nullptr;
    uint64_t dstOffset = 0;
    RenderBuffer* src = nullptr;
    uint64_t srcOffset = 0;
    uint64_t size = 0;

    explicit FakeCommand(Kind commandKind, RenderBarrierStages commandStages = RenderBarrierStage::NONE)
        : kind(commandKind), stages(commandStages) {}
};

// Records begin, end, buffer barriers and region copies in call order. Recording has no effect on
// the buffers; the queue walks `commands` later and acts on the Copy entries alone. The order of
// entries is what lets a test check that a barrier came before or after a copy.
struct FakeCommandList : RenderCommandList {
    std::vector<FakeCommand> commands;
    bool valid = true;

    void begin() override {
        // Executing a list leaves its entries in place, so without this a reused list would repeat
        // the copies of its previous recording. It also means a test must look at the entries
        // before the list is begun again.
        commands.clear();
        commands.emplace_back(FakeCommand::Kind::Begin);
    }
    void end() override { commands.emplace_back(FakeCommand::Kind::End); }
    void barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                  const RenderTextureBarrier*, uint32_t) override {
        FakeCommand command(FakeCommand::Kind::Barriers, stages);
        // Copies the barriers, so the caller's array may be a temporary. A count of 0 leaves the
        // vector empty; texture barriers are not recorded.
        command.bufferBarriers.assign(bufferBarriers, bufferBarriers + bufferBarriersCount);
        commands.push_back(command);
    }
    void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) override {
        // The source bytes are not captured here. They are read at execution, so data written to
        // the source after this call but before the submission is what arrives in the destination.
        FakeCommand command(FakeCommand::Kind::Copy);
        command.dst = dstBuffer.ref;
        command.dstOffset = dstBuffer.offset;
        command.src = srcBuffer.ref;
        command.srcOffset = srcBuffer.offset;
        command.size = size;
        commands.push_back(command);
    }
    bool isValid() const override { return valid; }
    // Returns copies in recorded order, which stay usable after begin() has cleared the list; a
    // kind that was not recorded gives an empty vector.
    std::vector<FakeCommand> commandsOf(FakeCommand::Kind kind) const {
        std::vector<FakeCommand> found;
        for (const FakeCommand& command : commands) {
            if (command.kind == kind) {
                found.push_back(command);
            }
        }
        return found;
    }

    // The overrides from here to the end of the struct accept their calls and leave no entry in
    // `commands`, so a test cannot tell from the record whether they were called.
    void dispatch(uint32_t, uint32_t, uint32_t) override {}
    void traceRays(uint32_t, uint32_t, uint32_t, RenderBufferReference, const RenderShaderBindingGroupsInfo&) override {
    }
    void drawInstanced(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void drawIndexedInstanced(uint32_t, uint32_t, uint32_t, int32_t, uint32_t) override {}
    void setPipeline(const RenderPipeline*) override {}
    void setComputePipelineLayout(const RenderPipelineLayout*) override {}
    void setComputePushConstants(uint32_t, const void*, uint32_t, uint32_t) override {}
    void setComputeDescriptorSet(RenderDescriptorSet*, uint32_t) override {}
    void setGraphicsPipelineLayout(const RenderPipelineLayout*) override {}
    void setGraphicsPushConstants(uint32_t, const void*, uint32_t, uint32_t) override {}
    void setGraphicsDescriptorSet(RenderDescriptorSet*, uint32_t) override {}
    void setGraphicsRootDescriptor(RenderBufferReference, uint32_t) override {}
    void setRaytracingPipelineLayout(const RenderPipelineLayout*) override {}
    void setRaytracingPushConstants(uint32_t, const void*, uint32_t, uint32_t) override {}
    void setRaytracingDescriptorSet(RenderDescriptorSet*, uint32_t) override {}
    void setIndexBuffer(const RenderIndexBufferView*) override {}
    void setVertexBuffers(uint32_t, const RenderVertexBufferView*, uint32_t, const RenderInputSlot*) override {}
    void setViewports(const RenderViewport*, uint32_t) override {}
    void setScissors(const RenderRect*, uint32_t) override {}
    void setFramebuffer(const RenderFramebuffer*) override {}
    void setDepthBias(float, float, float) override {}
    void clearColor(uint32_t, RenderColor, const RenderRect*, uint32_t) override {}
    void clearDepthStencil(bool, bool, float, uint32_t, const RenderRect*, uint32_t) override {}
    void copyTextureRegion(const RenderTextureCopyLocation&, const RenderTextureCopyLocation&, uint32_t, uint32_t,
                           uint32_t, const RenderBox*) override {}
    // Unlike copyBufferRegion, this records nothing, so no bytes move for it at execution.
    void copyBuffer(const RenderBuffer*, const RenderBuffer*) override {}
    void copyTexture(const RenderTexture*, const RenderTexture*) override {}
    void resolveTexture(const RenderTexture*, const RenderTexture*) override {}
    void resolveTextureRegion(const RenderTexture*, uint32_t, uint32_t, const RenderTexture*, const RenderRect*,
                              RenderResolveMode) override {}
    void buildBottomLevelAS(const RenderAccelerationStructure*, RenderBufferReference,
                            const RenderBottomLevelASBuildInfo&) override {}
    void buildTopLevelAS(const RenderAccelerationStructure*, RenderBufferReference, RenderBufferReference,
                         const RenderTopLevelASBuildInfo&) override {}
    void discardTexture(const RenderTexture*) override {}
    void resetQueryPool(const RenderQueryPool*, uint32_t, uint32_t) override {}
    void writeTimestamp(const RenderQueryPool*, uint32_t) override {}
};

// executeCommandLists sets `signalled` and waitForCommandFence clears it: after a submission true
// means nobody has waited yet, and after the wait it is false again.
struct FakeCommandFence : RenderCommandFence {
    bool valid = true;
    bool signalled = false;
    bool isValid() const override { return valid; }
};

// Runs submissions synchronously on the calling thread. The counters are plain integers outside
// the device's mutex, so read them when no other thread is using the queue.
struct FakeCommandQueue : RenderCommandQueue {
    RenderCommandListType type = RenderCommandListType::UNKNOWN;
    // Read at each createCommandList, so a test can let some lists succeed and then make the
    // following ones fail.
    Failure listFailure = Failure::None;
    bool valid = true;
    // Counts calls, not lists: one submission of three lists adds 1, and so does a submission of
    // none.
    int executions = 0;
    int waits = 0;

    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc&) override { return {}; }
    // Carries out the lists' buffer copies in host memory and signals the fence.
    void executeCommandLists(const RenderCommandList** commandLists, uint32_t commandListCount,
                             RenderCommandSemaphore**, uint32_t, RenderCommandSemaphore**, uint32_t,
                             RenderCommandFence* signalFence) override;
    void waitForCommandFence(RenderCommandFence* fence) override;
    bool isValid() const override { return valid; }
};

// Creation calls may come from several threads at once.
struct FakeRenderDevice : RenderDevice {
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    RenderSampleCounts sampleCounts = RenderSampleCount_1;
    // Creation calls read these settings without taking the mutex, so set them before other
    // threads start to create objects.
    Failure queueFailure = Failure::None;
    Failure listFailure = Failure::None;
    Failure fenceFailure = Failure::None;
    Failure bufferFailure = Failure::None;
    // Copied into each buffer as it is made; buffers that exist already keep their own failMap.
    bool failMaps = false;

    std::mutex mutex;                 // guards the records below
    std::vector<FakeBuffer*> buffers; // every buffer made, in order (not owned)
    // Also not owned: an entry stays after its queue is destroyed, so follow a pointer only while
    // the renderer still holds the queue. Creations that returned null add no entry, invalid
    // objects do.
    std::vector<FakeCommandQueue*> queues;

    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    const RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const RenderDeviceDescription& getDescription() const override { return description; }
    RenderSampleCounts getSampleCountsSupported(RenderFormat) const override { return sampleCounts; }
    // Counts buffers made so far, including invalid ones and those already destroyed, since
    // nothing is taken out of the list. It locks, so a test may poll it while other threads create
    // buffers.
    size_t bufferCount() {
        std::lock_guard lock(mutex);
        return buffers.size();
    }

    // The creations from here on return an empty pointer whatever the failure settings say, so
    // code that needs shaders, pipelines, textures or semaphores cannot be driven by this device.
    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc&) override { return {}; }
    std::unique_ptr<RenderShader> createShader(const void*, uint64_t, const char*, RenderShaderFormat) override {
        return {};
    }
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc&) override { return {}; }
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc&) override { return {}; }
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc&) override { return {}; }
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc&,
                                                             const RenderPipeline*) override {
        return {};
    }
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc&) override { return {}; }
    std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDesc&) override {
        return {};
    }
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc&) override { return {}; }
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc&) override { return {}; }
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override { return {}; }
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc&) override { return {}; }
    std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t) override { return {}; }
    // The three build-info calls leave their output argument untouched, so the caller sees
    // whatever it passed in.
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo&, const RenderBottomLevelASMesh*, uint32_t, bool,
                                   bool) override {}
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo&, const RenderTopLevelASInstance*, uint32_t, bool,
                                bool) override {}
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo&, const RenderShaderBindingGroups&,
                                   const RenderPipeline*, RenderDescriptorSet**, uint32_t) override {}
};

// An interface whose createDevice hands out one fake device described by `description` and
// `capabilities`, or none when `hasDevice` is false.
struct FakeRenderInterface : RenderInterface {
    bool hasDevice = true;
    // Copied into a device when it is made; changing these afterwards affects later devices only.
    RenderDeviceDescription description;
    RenderDeviceCapabilities capabilities;
    RenderInterfaceCapabilities interfaceCapabilities;
    std::vector<std::string> names;
    // Counts successful creations; a call refused because hasDevice is false does not add to it.
    int devicesMade = 0;

    // The requested name is ignored and not looked up in `names`. Each successful call makes a
    // separate device, owned by the caller, with its failure settings at None.
    std::unique_ptr<RenderDevice> createDevice(const std::string&) override {
        if (!hasDevice) {
            return nullptr;
        }
        auto device = std::make_unique<FakeRenderDevice>();
        device->description = description;
        device->capabilities = capabilities;
        devicesMade++;
        return device;
    }
    const std::vector<std::string>& getDeviceNames() const override { return names; }
    const RenderInterfaceCapabilities& getCapabilities() const override { return interfaceCapabilities; }
};

} // namespace vexil_test
