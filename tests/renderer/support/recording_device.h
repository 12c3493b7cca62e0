#pragma once
// A render device that records instead of drawing, for renderer tests that need no GPU.
//
// Every create call of the device and every call on the objects it made (queues, command lists,
// descriptor sets, buffers, ...) appends one text line to the device's log, with its arguments; an
// object's destructor appends "destroy <name>". Objects are named "<kind>#<n>", numbered per kind
// from 1 in creation order: shader, sampler, layout, pipeline, set, buffer, texture, view, queue,
// list, fence, semaphore, framebuffer, pool, query, as.
//
// The device refuses what the Vulkan back end would turn into undefined behaviour: a descriptor
// write past the set's size, of the wrong kind or into an immutable-sampler range; binding a set
// at an index the bound layout lacks or of a shape that differs from the layout's set there; a
// push-constant write outside its range; a draw or dispatch with no pipeline of its kind bound; a
// command outside begin and end. A refusal records nothing but a line "refused: <why>" in the log
// and in the refusal list. RecordingDeviceTest fails every test that leaves refusals untaken.
//
// Fences complete at once: waitForCommandFence returns immediately. Swap chains are not recorded:
// createSwapChain is refused and returns null unless the test gave the device a swap-chain factory. Capabilities, the
// description and the supported sample counts are plain members a test may change before use; creations can be made to
// fail.
//
// Lifetime: the device outlives every object it made (as on real devices); objects keep a pointer
// to it. Any thread may create objects and record into different lists: the log takes a lock.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "trelm/render_interface.h"

namespace Vexil::test {

// The device's log and refusals. Any thread.
class RecordingLog {
public:
    void add(const std::string& line);
    // Adds "refused: <why>" to the lines and <why> to the refusals.
    void refuse(const std::string& why);

    std::vector<std::string> lines() const;
    std::vector<std::string> takeLines();
    // The lines that start with `prefix`, in order.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const;
    std::vector<std::string> refusals() const;
    std::vector<std::string> takeRefusals();

private:
    mutable std::mutex mutex;
    std::vector<std::string> entries; // guarded by mutex
    std::vector<std::string> refused; // guarded by mutex
};

// A copy of what a shader was created from; pipelines keep it after the shader is gone.
struct RecordedShader {
    std::string name;
    const void* data = nullptr; // the caller's bytes at creation time (identifies embedded modules)
    std::vector<uint8_t> bytes;
    std::string entryPoint;
    trelm::RenderShaderFormat format = trelm::RenderShaderFormat::UNKNOWN;
};

// A deep copy of one descriptor-set description (immutable-sampler arrays included).
struct RecordedSetShape {
    std::vector<trelm::RenderDescriptorRange> ranges;
    std::vector<std::vector<const trelm::RenderSampler*>> immutableSamplers; // per range, empty when none
    bool lastRangeIsBoundless = false;
    uint32_t boundlessRangeSize = 0;

    explicit RecordedSetShape(const trelm::RenderDescriptorSetDesc& desc);
    // The descriptors a set of this shape holds (the boundless range counted with its size).
    uint64_t descriptorCount() const;
    // Same ranges, counts, bindings and immutable samplers (the boundless size may differ).
    bool sameLayoutAs(const RecordedSetShape& other) const;
};

// A copy of a pipeline layout description.
struct RecordedLayout {
    std::string name;
    std::vector<trelm::RenderPushConstantRange> pushConstantRanges;
    std::vector<RecordedSetShape> sets;
    bool isLocal = false;
    bool allowInputLayout = false;
};

// A copy of a pipeline's creation; shaders and layout stay readable after they are destroyed.
struct RecordedPipeline {
    enum class Kind { Compute, Graphics, Raytracing };
    std::string name;
    Kind kind = Kind::Compute;
    std::shared_ptr<const RecordedLayout> layout; // null when created without a recording layout
    std::shared_ptr<const RecordedShader> computeShader;
    std::shared_ptr<const RecordedShader> vertexShader;
    std::shared_ptr<const RecordedShader> geometryShader;
    std::shared_ptr<const RecordedShader> pixelShader;
    trelm::RenderComputePipelineDesc computeDesc;   // pointers in it are not to be followed
    trelm::RenderGraphicsPipelineDesc graphicsDesc; // pointers in it are not to be followed
};

class RecordingDevice;

// Base of every object the device makes: its name and validity.
struct RecordingObject {
    RecordingDevice* device = nullptr;
    std::string name;
    bool valid = true;

    RecordingObject(RecordingDevice* device, std::string name, bool valid);
    virtual ~RecordingObject();
};

// The name of a recording object, "none" for null, "foreign" for an object of another device type.
std::string nameOf(const void* object, const RecordingObject* recording);
template <typename T>
std::string nameOf(const T* object) {
    return nameOf(object, dynamic_cast<const RecordingObject*>(object));
}

class RecordingShader : public trelm::RenderShader, public RecordingObject {
public:
    RecordingShader(RecordingDevice* device, std::shared_ptr<const RecordedShader> record, bool valid);
    bool isValid() const override { return valid; }
    std::shared_ptr<const RecordedShader> record;
};

class RecordingSampler : public trelm::RenderSampler, public RecordingObject {
public:
    RecordingSampler(RecordingDevice* device, const std::string& name, const trelm::RenderSamplerDesc& desc,
                     bool valid);
    bool isValid() const override { return valid; }
    trelm::RenderSamplerDesc desc;
};

class RecordingPipelineLayout : public trelm::RenderPipelineLayout, public RecordingObject {
public:
    RecordingPipelineLayout(RecordingDevice* device, std::shared_ptr<const RecordedLayout> record, bool valid);
    bool isValid() const override { return valid; }
    std::shared_ptr<const RecordedLayout> record;
};

class RecordingPipeline : public trelm::RenderPipeline, public RecordingObject {
public:
    RecordingPipeline(RecordingDevice* device, std::shared_ptr<const RecordedPipeline> record, bool valid);
    void setName(const std::string& debugName) const override;
    trelm::RenderPipelineProgram getProgram(const std::string& programName) const override;
    bool isValid() const override { return valid; }
    std::shared_ptr<const RecordedPipeline> record;
};

class RecordingDescriptorSet : public trelm::RenderDescriptorSet, public RecordingObject {
public:
    RecordingDescriptorSet(RecordingDevice* device, const std::string& name,
                           const trelm::RenderDescriptorSetDesc& desc);
    void setBuffer(uint32_t descriptorIndex, const trelm::RenderBuffer* buffer, uint64_t bufferSize,
                   const trelm::RenderBufferStructuredView* bufferStructuredView,
                   const trelm::RenderBufferFormattedView* bufferFormattedView) override;
    void setTexture(uint32_t descriptorIndex, const trelm::RenderTexture* texture,
                    trelm::RenderTextureLayout textureLayout, const trelm::RenderTextureView* textureView) override;
    void setSampler(uint32_t descriptorIndex, const trelm::RenderSampler* sampler) override;
    void setAccelerationStructure(uint32_t descriptorIndex,
                                  const trelm::RenderAccelerationStructure* accelerationStructure) override;

    RecordedSetShape shape;

private:
    // The range a write of `what` at `index` lands in, or null after refusing it.
    const trelm::RenderDescriptorRange* rangeFor(uint32_t index, const char* what);
};

class RecordingBuffer : public trelm::RenderBuffer, public RecordingObject {
public:
    RecordingBuffer(RecordingDevice* device, const std::string& name, const trelm::RenderBufferDesc& desc);
    void* map(uint32_t subresource, const trelm::RenderRange* readRange) override;
    void unmap(uint32_t subresource, const trelm::RenderRange* writtenRange) override;
    std::unique_ptr<trelm::RenderBufferFormattedView> createBufferFormattedView(trelm::RenderFormat format) override;
    void setName(const std::string& debugName) override;
    uint64_t getDeviceAddress() const override;
    bool isValid() const override { return valid; }

    trelm::RenderBufferDesc desc;
    std::vector<uint8_t> memory; // what map returns
};

class RecordingTexture : public trelm::RenderTexture, public RecordingObject {
public:
    RecordingTexture(RecordingDevice* device, const std::string& name, const trelm::RenderTextureDesc& desc);
    std::unique_ptr<trelm::RenderTextureView> createTextureView(const trelm::RenderTextureViewDesc& viewDesc) override;
    void setName(const std::string& debugName) override;

    trelm::RenderTextureDesc desc;
};

class RecordingCommandList : public trelm::RenderCommandList, public RecordingObject {
public:
    RecordingCommandList(RecordingDevice* device, const std::string& name);
    void begin() override;
    void end() override;
    void barriers(trelm::RenderBarrierStages stages, const trelm::RenderBufferBarrier* bufferBarriers,
                  uint32_t bufferBarriersCount, const trelm::RenderTextureBarrier* textureBarriers,
                  uint32_t textureBarriersCount) override;
    void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) override;
    void traceRays(uint32_t width, uint32_t height, uint32_t depth, trelm::RenderBufferReference shaderBindingTable,
                   const trelm::RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) override;
    void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                       uint32_t startInstanceLocation) override;
    void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndexLocation,
                              int32_t baseVertexLocation, uint32_t startInstanceLocation) override;
    void setPipeline(const trelm::RenderPipeline* pipeline) override;
    void setComputePipelineLayout(const trelm::RenderPipelineLayout* pipelineLayout) override;
    void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void setComputeDescriptorSet(trelm::RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setGraphicsPipelineLayout(const trelm::RenderPipelineLayout* pipelineLayout) override;
    void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void setGraphicsDescriptorSet(trelm::RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setGraphicsRootDescriptor(trelm::RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) override;
    void setRaytracingPipelineLayout(const trelm::RenderPipelineLayout* pipelineLayout) override;
    void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void setRaytracingDescriptorSet(trelm::RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setIndexBuffer(const trelm::RenderIndexBufferView* view) override;
    void setVertexBuffers(uint32_t startSlot, const trelm::RenderVertexBufferView* views, uint32_t viewCount,
                          const trelm::RenderInputSlot* inputSlots) override;
    void setViewports(const trelm::RenderViewport* viewports, uint32_t count) override;
    void setScissors(const trelm::RenderRect* scissorRects, uint32_t count) override;
    void setFramebuffer(const trelm::RenderFramebuffer* framebuffer) override;
    void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) override;
    void clearColor(uint32_t attachmentIndex, trelm::RenderColor colorValue, const trelm::RenderRect* clearRects,
                    uint32_t clearRectsCount) override;
    void clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                           const trelm::RenderRect* clearRects, uint32_t clearRectsCount) override;
    void copyBufferRegion(trelm::RenderBufferReference dstBuffer, trelm::RenderBufferReference srcBuffer,
                          uint64_t size) override;
    void copyTextureRegion(const trelm::RenderTextureCopyLocation& dstLocation,
                           const trelm::RenderTextureCopyLocation& srcLocation, uint32_t dstX, uint32_t dstY,
                           uint32_t dstZ, const trelm::RenderBox* srcBox) override;
    void copyBuffer(const trelm::RenderBuffer* dstBuffer, const trelm::RenderBuffer* srcBuffer) override;
    void copyTexture(const trelm::RenderTexture* dstTexture, const trelm::RenderTexture* srcTexture) override;
    void resolveTexture(const trelm::RenderTexture* dstTexture, const trelm::RenderTexture* srcTexture) override;
    void resolveTextureRegion(const trelm::RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                              const trelm::RenderTexture* srcTexture, const trelm::RenderRect* srcRect,
                              trelm::RenderResolveMode resolveMode) override;
    void buildBottomLevelAS(const trelm::RenderAccelerationStructure* dstAccelerationStructure,
                            trelm::RenderBufferReference scratchBuffer,
                            const trelm::RenderBottomLevelASBuildInfo& buildInfo) override;
    void buildTopLevelAS(const trelm::RenderAccelerationStructure* dstAccelerationStructure,
                         trelm::RenderBufferReference scratchBuffer, trelm::RenderBufferReference instancesBuffer,
                         const trelm::RenderTopLevelASBuildInfo& buildInfo) override;
    void discardTexture(const trelm::RenderTexture* texture) override;
    void resetQueryPool(const trelm::RenderQueryPool* queryPool, uint32_t queryFirstIndex,
                        uint32_t queryCount) override;
    void writeTimestamp(const trelm::RenderQueryPool* queryPool, uint32_t queryIndex) override;
    bool isValid() const override { return valid; }

    // What a bind point has bound: the pipeline and the layout.
    struct BindPoint {
        const RecordingPipeline* pipeline = nullptr;
        const RecordingPipelineLayout* layout = nullptr;
    };

private:
    // Adds "<name> <text>" when the list is open, refuses otherwise.
    bool record(const std::string& text);
    void bindLayout(BindPoint& point, const trelm::RenderPipelineLayout* pipelineLayout, const char* call);
    void pushConstants(const BindPoint& point, const char* call, uint32_t rangeIndex, const void* data, uint32_t offset,
                       uint32_t size);
    void bindSet(const BindPoint& point, const char* call, trelm::RenderDescriptorSet* descriptorSet,
                 uint32_t setIndex);

    bool open = false;
    BindPoint compute;
    BindPoint graphics;
    BindPoint raytracing;
};

class RecordingCommandQueue : public trelm::RenderCommandQueue, public RecordingObject {
public:
    RecordingCommandQueue(RecordingDevice* device, const std::string& name, trelm::RenderCommandListType type);
    std::unique_ptr<trelm::RenderCommandList> createCommandList() override;
    std::unique_ptr<trelm::RenderSwapChain> createSwapChain(const trelm::RenderSwapChainDesc& desc) override;
    void executeCommandLists(const trelm::RenderCommandList** commandLists, uint32_t commandListCount,
                             trelm::RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount,
                             trelm::RenderCommandSemaphore** signalSemaphores, uint32_t signalSemaphoreCount,
                             trelm::RenderCommandFence* signalFence) override;
    void waitForCommandFence(trelm::RenderCommandFence* fence) override;
    bool isValid() const override { return valid; }

    trelm::RenderCommandListType type;
};

// Calls the device can be made to fail (see RecordingDevice::failCreation).
class RecordingDevice : public trelm::RenderDevice {
public:
    RecordingDevice();
    ~RecordingDevice() override;

    // Read by getCapabilities, getDescription and getSampleCountsSupported; change them before use.
    // The defaults are those of a device without descriptor indexing, ray tracing or programmable
    // sample locations, with dual-source blending, presenting in B8G8R8A8_UNORM.
    trelm::RenderDeviceCapabilities capabilities;
    trelm::RenderDeviceDescription description;
    trelm::RenderSampleCounts sampleCounts = trelm::RenderSampleCount_1 | trelm::RenderSampleCount_2 |
                                             trelm::RenderSampleCount_4 | trelm::RenderSampleCount_8;
    RecordingLog log;
    // Makes the swap chains of the device's queues (a window-less one of the test's); null refuses them.
    std::function<std::unique_ptr<trelm::RenderSwapChain>(const trelm::RenderSwapChainDesc&)> swapChainFactory;

    // The `ordinal`-th call (from 1) of the create call named `call` ("createShader",
    // "createSampler", "createPipelineLayout", "createComputePipeline", "createGraphicsPipeline", ...)
    // makes an invalid object; its log line ends with " invalid".
    void failCreation(const std::string& call, uint32_t ordinal);

    // "<kind>#<n>", the next number of the kind. Any thread.
    std::string nextName(const std::string& kind);
    // Counts the call and answers whether it must fail. Any thread.
    bool countCreation(const std::string& call);

    std::unique_ptr<trelm::RenderDescriptorSet>
    createDescriptorSet(const trelm::RenderDescriptorSetDesc& desc) override;
    std::unique_ptr<trelm::RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                                      trelm::RenderShaderFormat format) override;
    std::unique_ptr<trelm::RenderSampler> createSampler(const trelm::RenderSamplerDesc& desc) override;
    std::unique_ptr<trelm::RenderPipeline> createComputePipeline(const trelm::RenderComputePipelineDesc& desc) override;
    std::unique_ptr<trelm::RenderPipeline>
    createGraphicsPipeline(const trelm::RenderGraphicsPipelineDesc& desc) override;
    std::unique_ptr<trelm::RenderPipeline>
    createRaytracingPipeline(const trelm::RenderRaytracingPipelineDesc& desc,
                             const trelm::RenderPipeline* previousPipeline) override;
    std::unique_ptr<trelm::RenderCommandQueue> createCommandQueue(trelm::RenderCommandListType type) override;
    std::unique_ptr<trelm::RenderBuffer> createBuffer(const trelm::RenderBufferDesc& desc) override;
    std::unique_ptr<trelm::RenderTexture> createTexture(const trelm::RenderTextureDesc& desc) override;
    std::unique_ptr<trelm::RenderAccelerationStructure>
    createAccelerationStructure(const trelm::RenderAccelerationStructureDesc& desc) override;
    std::unique_ptr<trelm::RenderPool> createPool(const trelm::RenderPoolDesc& desc) override;
    std::unique_ptr<trelm::RenderPipelineLayout>
    createPipelineLayout(const trelm::RenderPipelineLayoutDesc& desc) override;
    std::unique_ptr<trelm::RenderCommandFence> createCommandFence() override;
    std::unique_ptr<trelm::RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<trelm::RenderFramebuffer> createFramebuffer(const trelm::RenderFramebufferDesc& desc) override;
    std::unique_ptr<trelm::RenderQueryPool> createQueryPool(uint32_t queryCount) override;
    void setBottomLevelASBuildInfo(trelm::RenderBottomLevelASBuildInfo& buildInfo,
                                   const trelm::RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                   bool preferFastBuild, bool preferFastTrace) override;
    void setTopLevelASBuildInfo(trelm::RenderTopLevelASBuildInfo& buildInfo,
                                const trelm::RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                bool preferFastBuild, bool preferFastTrace) override;
    void setShaderBindingTableInfo(trelm::RenderShaderBindingTableInfo& tableInfo,
                                   const trelm::RenderShaderBindingGroups& groups,
                                   const trelm::RenderPipeline* pipeline, trelm::RenderDescriptorSet** descriptorSets,
                                   uint32_t descriptorSetCount) override;
    const trelm::RenderDeviceCapabilities& getCapabilities() const override;
    const trelm::RenderDeviceDescription& getDescription() const override;
    trelm::RenderSampleCounts getSampleCountsSupported(trelm::RenderFormat format) const override;

private:
    std::mutex mutex;
    std::map<std::string, uint32_t> kindCounts;            // guarded by mutex
    std::map<std::string, uint32_t> callCounts;            // guarded by mutex
    std::map<std::string, std::vector<uint32_t>> failures; // guarded by mutex
};

// An interface that only answers its capabilities (SPIR-V unless changed) and makes recording devices.
class RecordingInterface : public trelm::RenderInterface {
public:
    RecordingInterface();
    std::unique_ptr<trelm::RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    const std::vector<std::string>& getDeviceNames() const override;
    const trelm::RenderInterfaceCapabilities& getCapabilities() const override;

    trelm::RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames = {"Recording Device"};
    // Run on every device the interface makes, before it is handed out (its capabilities, sample
    // counts or swap-chain factory set as the test needs).
    std::function<void(RecordingDevice&)> prepareDevice;
};

// Text forms used in the log, for tests that build expected lines.
std::string describeSet(const RecordedSetShape& shape);
std::string describeLayout(const RecordedLayout& layout);
std::string describeSampler(const trelm::RenderSamplerDesc& desc);

// A test with a recording interface and device; a test fails when it leaves refusals untaken.
class RecordingDeviceTest : public ::testing::Test {
protected:
    void TearDown() override;

    RecordingInterface renderInterface;
    RecordingDevice device;
};

// A recording-device test with a list of a copy queue open for recording, its creation taken
// from the log; the list is closed and released, then the queue, before the refusals are checked.
class RecordingCopyListTest : public RecordingDeviceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<trelm::RenderCommandQueue> queue;
    std::unique_ptr<trelm::RenderCommandList> list;
};

} // namespace Vexil::test
