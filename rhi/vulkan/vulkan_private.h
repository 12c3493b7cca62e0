// The Vulkan back end's classes. Entry points come from volk; GPU memory from VulkanMemoryAllocator.
// Temporary arrays of create and record calls are thread_local, cleared and reused at each call, so
// recording on several threads shares nothing.
#pragma once

#ifndef VK_ENABLE_BETA_EXTENSIONS
#define VK_ENABLE_BETA_EXTENSIONS
#endif
#include <volk.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "trelm/render_interface.h"
#include "vulkan_memory.h"

namespace trelm {

// Prints "<call> failed with error code 0x%X.\n" to stderr.
void printVulkanError(const char* call, VkResult result);

VkFormat toVk(RenderFormat format);
VkImageLayout toVk(RenderTextureLayout layout);
VkDescriptorType toVk(RenderDescriptorRangeType type);
VkShaderStageFlags toVkShaderStages(RenderShaderStageFlags flags);
VkImageViewType toImageViewType(RenderTextureViewDimension dimension, uint32_t layerCount);
VkComponentSwizzle toVk(RenderSwizzle swizzle);
VkBlendFactor toVk(RenderBlend blend);
VkLogicOp toVk(RenderLogicOperation operation);
VkBufferUsageFlags toVkBufferUsage(RenderBufferFlags flags, bool bufferDeviceAddress);
// R32_UINT, R16_UINT and R8_UINT; any other format gives VK_INDEX_TYPE_MAX_ENUM.
VkIndexType toVkIndexType(RenderFormat format);
VkBuildAccelerationStructureFlagsKHR toVkBuildFlags(bool preferFastBuild, bool preferFastTrace);
// Allocation request of a buffer on a heap type (host access, required and preferred memory).
VulkanAllocationCreateInfo allocationForHeap(RenderHeapType heapType);

struct VulkanInterface;
struct VulkanDevice;
struct VulkanCommandQueue;
struct VulkanPool;

// --- Pure rules of device set-up, kept apart so they can be checked without a GPU ---

struct VulkanDeviceCandidate {
    std::string name;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
};

// Index of the device to use, or -1: a byte-equal name wins at once, else the first device of the
// strictly highest type score (discrete 4, integrated 3, virtual 2, CPU 1, other 0).
int chooseVulkanDevice(const std::vector<VulkanDeviceCandidate>& candidates, const std::string& preferredName);

struct VulkanQueueFamilyCandidate {
    VkQueueFlags flags = 0;
    uint32_t queueCount = 0;
};

// Among families whose flags hold `wanted`: fewest flag bits, then more queues, then unused, then
// earlier. Marks the choice used. Returns 0 when no family qualifies.
uint32_t chooseVulkanQueueFamily(const std::vector<VulkanQueueFamilyCandidate>& families, VkQueueFlags wanted,
                                 std::vector<bool>& used);

// The queue families that buffers and textures are shared between: each family in use once, or none
// when every queue type uses the same family (the resources are then exclusive to it).
std::vector<uint32_t> concurrentQueueFamilies(uint32_t directFamily, uint32_t computeFamily, uint32_t copyFamily);

// The stage at which a submission on a queue of this type waits for its semaphores; a barrier that
// follows a semaphore wait chains to it by including this stage in its source scope.
VkPipelineStageFlags semaphoreWaitStage(RenderCommandListType type);

// Lays out the shader binding table groups; returns the table size rounded up to 256 bytes.
uint64_t layoutShaderBindingTable(uint32_t handleSize, uint32_t handleAlignment, uint32_t baseAlignment,
                                  const std::array<uint32_t, 4>& programCounts, RenderShaderBindingGroupsInfo& groups);

// --- Interface and device ---

struct VulkanInstanceOptions {
    std::vector<std::string> layers;
    std::vector<std::string> extensions;
    // Chained to the instance's create info (layer settings in tests); not owned, read during creation.
    const void* next = nullptr;
};

struct VulkanInterface : RenderInterface {
    VkInstance instance = VK_NULL_HANDLE;
    VkApplicationInfo appInfo = {};
    RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames;

    explicit VulkanInterface(const VulkanInstanceOptions& options = {});
    ~VulkanInterface() override;
    std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    const std::vector<std::string>& getDeviceNames() const override;
    const RenderInterfaceCapabilities& getCapabilities() const override;
};

// Makes the interface with extra instance layers and extensions (validation in tests); null on failure.
std::unique_ptr<VulkanInterface> createVulkanInterface(const VulkanInstanceOptions& options);

struct VulkanHardwareQueue {
    VkQueue queue = VK_NULL_HANDLE;
    // Made when the entry is first chosen; guards submissions and presentations on `queue`.
    std::unique_ptr<std::mutex> mutex;
    // Queue objects submitting through this entry (its use count). Changed by queue creation, which
    // callers do from one thread at a time.
    std::unordered_set<VulkanCommandQueue*> users;
};

struct VulkanQueueFamily {
    uint32_t familyIndex = 0;
    VkQueueFlags flags = 0;
    std::vector<VulkanHardwareQueue> queues;
};

// Pipeline stages that barriers and semaphore waits may name on a family with these flags (a
// transfer-only family has no graphics or compute stages).
VkPipelineStageFlags queueFamilyStages(VkQueueFlags flags, bool geometryShader, bool raytracing);

// Index of the entry with the fewest users (the first on a tie).
uint32_t leastUsedHardwareQueue(const std::vector<VulkanHardwareQueue>& queues);

// Shared by every renderer thread. The factories take no lock (each object is independent), except
// createCommandQueue, which places queues without a lock: callers create queues from one thread at a time.
struct VulkanDevice : RenderDevice {
    VulkanInterface* renderInterface = nullptr;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice vk = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties physicalDeviceProperties = {};
    VkPhysicalDeviceRayTracingPipelinePropertiesKHR rtPipelineProperties = {};
    VkPhysicalDeviceSampleLocationsPropertiesEXT sampleLocationProperties = {};
    uint32_t directFamilyIndex = 0;
    uint32_t computeFamilyIndex = 0;
    uint32_t copyFamilyIndex = 0;
    // Buffers and textures are made concurrent over these families (empty: exclusive), so work of one
    // queue family may read what another wrote with a semaphore between them and no ownership transfer.
    std::vector<uint32_t> sharedQueueFamilies;
    std::vector<VulkanQueueFamily> queueFamilies;
    std::unique_ptr<VulkanMemoryAllocator> allocator;
    std::unique_ptr<RenderBuffer> nullBuffer;
    bool nullDescriptorSupported = false;
    bool loadStoreOpNoneSupported = false;
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;

    VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName);
    ~VulkanDevice() override;
    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override;
    std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                             const RenderPipeline* previousPipeline) override;
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
    std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDesc& desc) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override;
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override;
    std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) override;
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                   uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override;
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                   const RenderPipeline* pipeline, RenderDescriptorSet** descriptorSets,
                                   uint32_t descriptorSetCount) override;
    const RenderDeviceCapabilities& getCapabilities() const override;
    const RenderDeviceDescription& getDescription() const override;
    RenderSampleCounts getSampleCountsSupported(RenderFormat format) const override;

    uint32_t familyIndexFor(RenderCommandListType type) const;
    VulkanQueueFamily* findQueueFamily(uint32_t familyIndex);

private:
    // The steps of construction, in order. One that answers false has printed why and leaves the
    // device without `vk`.
    struct FeatureChain;
    bool choosePhysicalDevice(const std::string& preferredDeviceName);
    bool findExtensions(FeatureChain& features); // the optional ones present; false when a required one is missing
    void queryFeatures(FeatureChain& features);  // and the ray-tracing and sample-location properties
    void chainCreateFeatures(FeatureChain& features);
    void chooseQueueFamilies(std::vector<VkDeviceQueueCreateInfo>& queueInfos);
    bool createLogicalDevice(const FeatureChain& features, const std::vector<VkDeviceQueueCreateInfo>& queueInfos);
    void fillCapabilities(const FeatureChain& features);
};

// The ray-tracing entry points exist only on devices with ray tracing: false, with "Ray tracing is not
// supported by this device." printed, on any other.
bool raytracingAvailable(const VulkanDevice* device);

struct VulkanPool : RenderPool {
    VulkanDevice* device = nullptr;
    VulkanMemoryPool* pool = nullptr;

    VulkanPool(VulkanDevice* device, const RenderPoolDesc& desc);
    ~VulkanPool() override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
};

// --- Resources ---

// Barrier state (the tracked layout, stages and hardware queue below) is read and written, without a
// lock, by the thread recording a barrier that names the resource. Rule for callers: at any time one
// thread records the barriers of a resource, and the lists holding them are submitted in the order
// those barriers were recorded; a resource passes to another thread (for example from an upload
// worker to the render thread) only after the lists with its last barriers there are recorded. A
// resource last named in a barrier on another hardware queue is named in a barrier on the list that
// uses it next, whose submission waits for the other queue's semaphore.
struct VulkanBuffer : RenderBuffer {
    VkBuffer vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    VulkanPool* pool = nullptr;
    VulkanAllocation* allocation = nullptr;
    VulkanAllocationInfo allocationInfo = {};
    RenderBufferDesc desc;
    // Stages of the last barrier that named this buffer, and the hardware queue of its list (null
    // before the first); only command-list barriers touch them, under the rule above.
    RenderBarrierStages barrierStages = RenderBarrierStage::NONE;
    const VulkanHardwareQueue* barrierQueue = nullptr;

    VulkanBuffer(VulkanDevice* device, VulkanPool* pool, const RenderBufferDesc& desc);
    ~VulkanBuffer() override;
    void* map(uint32_t subresource, const RenderRange* readRange) override;
    void unmap(uint32_t subresource, const RenderRange* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string& name) override;
    uint64_t getDeviceAddress() const override;
    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

struct VulkanBufferFormattedView : RenderBufferFormattedView {
    VkBufferView vk = VK_NULL_HANDLE;
    VulkanBuffer* buffer = nullptr;

    VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format);
    ~VulkanBufferFormattedView() override;
};

// Barrier state follows the rule written above VulkanBuffer.
struct VulkanTexture : RenderTexture {
    VkImage vk = VK_NULL_HANDLE;
    VkImageView imageView = VK_NULL_HANDLE;
    VkFormat imageFormat = VK_FORMAT_UNDEFINED;
    VkImageSubresourceRange imageSubresourceRange = {};
    VulkanDevice* device = nullptr;
    VulkanPool* pool = nullptr;
    VulkanAllocation* allocation = nullptr;
    VulkanAllocationInfo allocationInfo = {};
    // Layout and stages after the work recorded so far, and the hardware queue of the last barrier's
    // list; only command-list barriers change them, under the rule above VulkanBuffer.
    RenderTextureLayout textureLayout = RenderTextureLayout::UNKNOWN;
    RenderBarrierStages barrierStages = RenderBarrierStage::NONE;
    const VulkanHardwareQueue* barrierQueue = nullptr;
    // False for swap-chain images: the presentation engine owns them between present and acquire.
    bool ownership = false;
    RenderTextureDesc desc;

    VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureDesc& desc);
    // Wraps an image owned by someone else (a swap chain); the view is made by the caller.
    VulkanTexture(VulkanDevice* device, const RenderTextureDesc& desc, VkImage image);
    ~VulkanTexture() override;
    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) override;
    void setName(const std::string& name) override;
    VkResult createImageView(VkFormat format);
};

struct VulkanTextureView : RenderTextureView {
    VkImageView vk = VK_NULL_HANDLE;
    VulkanTexture* texture = nullptr;
    RenderTextureViewDesc desc;

    VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDesc& desc);
    ~VulkanTextureView() override;
};

// The Vulkan image-view description of a texture view (counts clamped to what is left).
VkImageViewCreateInfo makeTextureViewInfo(const VkImage image, const RenderTextureDesc& textureDesc,
                                          VkImageAspectFlags aspect, const RenderTextureViewDesc& viewDesc);

struct VulkanAccelerationStructure : RenderAccelerationStructure {
    VkAccelerationStructureKHR vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;

    VulkanAccelerationStructure(VulkanDevice* device, const RenderAccelerationStructureDesc& desc);
    ~VulkanAccelerationStructure() override;
};

struct VulkanSampler : RenderSampler {
    VkSampler vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;

    VulkanSampler(VulkanDevice* device, const RenderSamplerDesc& desc);
    ~VulkanSampler() override;
    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

VkSamplerCreateInfo makeSamplerInfo(const RenderSamplerDesc& desc);

struct VulkanShader : RenderShader {
    VkShaderModule vk = VK_NULL_HANDLE;
    std::string entryPointName;
    VulkanDevice* device = nullptr;
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;

    VulkanShader(VulkanDevice* device, const void* data, uint64_t size, const char* entryPointName,
                 RenderShaderFormat format);
    ~VulkanShader() override;
    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

// --- Pipelines, layouts, descriptor sets ---

struct VulkanDescriptorSetLayout {
    VkDescriptorSetLayout vk = VK_NULL_HANDLE;
    std::vector<VkDescriptorSetLayoutBinding> setBindings;
    std::vector<uint32_t> descriptorIndexBases;
    std::vector<uint32_t> descriptorBindingIndices;
    VulkanDevice* device = nullptr;

    VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
    ~VulkanDescriptorSetLayout();
};

// Fills bindings, index bases and binding indices of a description; the handle is not made.
// `immutableSamplers` receives the sampler handles the bindings point at.
void buildDescriptorSetLayoutTables(const RenderDescriptorSetDesc& desc, std::vector<VkSampler>& immutableSamplers,
                                    std::vector<VkDescriptorSetLayoutBinding>& bindings,
                                    std::vector<uint32_t>& indexBases, std::vector<uint32_t>& bindingIndices);

struct VulkanPipelineLayout : RenderPipelineLayout {
    VkPipelineLayout vk = VK_NULL_HANDLE;
    std::vector<VkPushConstantRange> pushConstantRanges;
    std::vector<std::unique_ptr<VulkanDescriptorSetLayout>> descriptorSetLayouts;
    VulkanDevice* device = nullptr;

    VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDesc& desc);
    ~VulkanPipelineLayout() override;
    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

struct VulkanPipeline : RenderPipeline {
    enum class Type : uint32_t { Unknown = 0, Compute = 1, Graphics = 2, Raytracing = 3 };

    VulkanDevice* device = nullptr;
    Type type = Type::Unknown;
    VkPipeline vk = VK_NULL_HANDLE;

    VulkanPipeline(VulkanDevice* device, Type type);
    ~VulkanPipeline() override;
    void setName(const std::string& name) const override;
    RenderPipelineProgram getProgram(const std::string& name) const override;
    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

struct VulkanComputePipeline : VulkanPipeline {
    VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDesc& desc);
};

struct VulkanGraphicsPipeline : VulkanPipeline {
    VkRenderPass renderPass = VK_NULL_HANDLE;

    VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDesc& desc);
    ~VulkanGraphicsPipeline() override;
};

// The fixed-function state of a graphics pipeline, built apart from the pipeline so it can be checked.
struct VulkanGraphicsPipelineState {
    VkPipelineInputAssemblyStateCreateInfo inputAssembly = {};
    VkPipelineViewportStateCreateInfo viewport = {};
    VkPipelineRasterizationStateCreateInfo rasterization = {};
    VkPipelineMultisampleStateCreateInfo multisample = {};
    VkPipelineSampleLocationsStateCreateInfoEXT sampleLocations = {};
    std::vector<VkSampleLocationEXT> sampleLocationValues;
    VkPipelineDepthStencilStateCreateInfo depthStencil = {};
    std::vector<VkPipelineColorBlendAttachmentState> blendAttachments;
    VkPipelineColorBlendStateCreateInfo colorBlend = {};
    std::vector<VkDynamicState> dynamicStates;
    VkPipelineDynamicStateCreateInfo dynamic = {};
    std::vector<VkVertexInputBindingDescription> vertexBindings;
    std::vector<VkVertexInputAttributeDescription> vertexAttributes;
    VkPipelineVertexInputStateCreateInfo vertexInput = {};

    // Sample-location coordinate range [min, max] of the device.
    void build(const RenderGraphicsPipelineDesc& desc, float sampleLocationMin, float sampleLocationMax);
};

struct VulkanRaytracingPipeline : VulkanPipeline {
    std::unordered_map<std::string, RenderPipelineProgram> nameProgramMap;
    uint32_t groupCount = 0;
    uint32_t descriptorSetCount = 0;

    VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineDesc& desc);
    ~VulkanRaytracingPipeline() override;
    RenderPipelineProgram getProgram(const std::string& name) const override;
};

// Stages, groups and the program map of a ray-tracing description, built apart from the pipeline.
struct VulkanRaytracingPipelineLayout {
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    std::vector<VkRayTracingShaderGroupCreateInfoKHR> groups;
    std::unordered_map<std::string, RenderPipelineProgram> programs;
    std::vector<VkSpecializationInfo> specInfos;
    std::vector<VkSpecializationMapEntry> specEntries;
    std::vector<uint32_t> specData;

    void build(const RenderRaytracingPipelineDesc& desc);
};

// An attachment that keeps its contents across the render pass (load and store), in one layout
// throughout. Colour attachments do not care about stencil.
inline VkAttachmentDescription keptAttachment(VkFormat format, VkSampleCountFlagBits samples, VkImageLayout layout,
                                              bool keepStencil) {
    VkAttachmentDescription attachment = {};
    attachment.format = format;
    attachment.samples = samples;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = keepStencil ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = keepStencil ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.initialLayout = layout;
    attachment.finalLayout = layout;
    return attachment;
}

// Every render pass carries this self-dependency, so that passes and pipelines stay compatible: it
// lets a list order fragment-shader reads of a read-only depth attachment before the pass stores it
// (on devices without the store op NONE).
inline VkSubpassDependency sampledDepthSelfDependency() {
    VkSubpassDependency dependency = {};
    dependency.srcSubpass = 0;
    dependency.dstSubpass = 0;
    dependency.srcStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    dependency.dstStageMask = VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    dependency.srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
    dependency.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    dependency.dependencyFlags = VK_DEPENDENCY_BY_REGION_BIT;
    return dependency;
}

VkRenderPass createRenderPass(VulkanDevice* device, const VkFormat* colorFormats, uint32_t colorFormatCount,
                              VkFormat depthFormat, VkSampleCountFlagBits sampleCount);

struct VulkanDescriptorSet : RenderDescriptorSet {
    VkDescriptorSet vk = VK_NULL_HANDLE;
    std::unique_ptr<VulkanDescriptorSetLayout> setLayout;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    // Descriptors the set really holds: a boundless last range holds its boundless count, which may
    // be fewer than the layout declares.
    uint32_t descriptorCount = 0;

    VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
    ~VulkanDescriptorSet() override;
    void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                   const RenderBufferStructuredView* bufferStructuredView,
                   const RenderBufferFormattedView* bufferFormattedView) override;
    void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                    const RenderTextureView* textureView) override;
    void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) override;
    void setAccelerationStructure(uint32_t descriptorIndex,
                                  const RenderAccelerationStructure* accelerationStructure) override;

private:
    void write(uint32_t descriptorIndex, VkWriteDescriptorSet& write);
};

// Pool sizes of a set description: per descriptor type the count, the boundless range counted with
// its boundless size (1 when that is 0). Also returns the boundless count (0 when not boundless).
std::unordered_map<VkDescriptorType, uint32_t> descriptorSetTypeCounts(const RenderDescriptorSetDesc& desc,
                                                                       uint32_t* boundlessCount);

VkDescriptorPool createDescriptorPool(VulkanDevice* device,
                                      const std::unordered_map<VkDescriptorType, uint32_t>& typeCounts, bool boundless);

// --- Submission and presentation ---

struct VulkanCommandFence : RenderCommandFence {
    VkFence vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;

    explicit VulkanCommandFence(VulkanDevice* device);
    ~VulkanCommandFence() override;
    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

struct VulkanCommandSemaphore : RenderCommandSemaphore {
    VkSemaphore vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;

    explicit VulkanCommandSemaphore(VulkanDevice* device);
    ~VulkanCommandSemaphore() override;
};

struct VulkanSwapChain;

// executeCommandLists may be called from any thread: it locks the hardware queue's mutex.
struct VulkanCommandQueue : RenderCommandQueue {
    VulkanDevice* device = nullptr;
    RenderCommandListType type = RenderCommandListType::UNKNOWN;
    uint32_t familyIndex = 0;
    uint32_t queueIndex = 0;
    VulkanHardwareQueue* queue = nullptr;
    // Swap chains made on this queue; changed on the presentation thread only.
    std::unordered_set<VulkanSwapChain*> swapChains;

    VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type);
    ~VulkanCommandQueue() override;
    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) override;
    void executeCommandLists(const RenderCommandList** commandLists, uint32_t commandListCount,
                             RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore** signalSemaphores, uint32_t signalSemaphoreCount,
                             RenderCommandFence* signalFence) override;
    void waitForCommandFence(RenderCommandFence* fence) override;
    bool isValid() const override { return queue != nullptr; }
};

// Texture count a swap chain asks for: the request clamped to [minimum, maximum], where a maximum of
// 0 means no upper limit.
uint32_t swapChainTextureCount(uint32_t requested, uint32_t minImageCount, uint32_t maxImageCount);

// present locks the hardware queue's mutex; every other operation is called on the presentation
// thread only and takes no lock.
struct VulkanSwapChain : RenderSwapChain {
    RenderSwapChainDesc desc;
    VulkanCommandQueue* commandQueue = nullptr;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSwapchainKHR vk = VK_NULL_HANDLE;
    uint32_t width = 0;
    uint32_t height = 0;
    VkSurfaceFormatKHR pickedSurfaceFormat = {};
    VkPresentModeKHR createdPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkPresentModeKHR requiredPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkCompositeAlphaFlagBitsKHR pickedAlphaFlag = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    bool immediatePresentModeSupported = false;
    uint64_t presentCount = 0;
    // Acquire or present answered that the swap chain no longer matches its surface: resize it.
    // Set by present on any thread, read on the presentation thread; a hint that orders nothing else,
    // so relaxed.
    std::atomic<bool> outOfDate = false;
    std::vector<std::unique_ptr<VulkanTexture>> textures;
    // Images asked of the next swap chain (the request clamped to the surface, then the count made).
    uint32_t textureCount = 0;

    VulkanSwapChain(VulkanCommandQueue* commandQueue, const RenderSwapChainDesc& desc);
    ~VulkanSwapChain() override;
    bool present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount) override;
    void wait() override;
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool vsyncEnabled) override;
    bool isVsyncEnabled() const override;
    uint32_t getWidth() const override;
    uint32_t getHeight() const override;
    RenderTexture* getTexture(uint32_t textureIndex) override;
    uint32_t getTextureCount() const override;
    bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) override;
    RenderWindow getWindow() const override;
    bool isEmpty() const override;
    uint32_t getRefreshRate() const override;

private:
    void getWindowSize(uint32_t& dstWidth, uint32_t& dstHeight) const;
    void releaseImageViews();
    void releaseSwapChain();
    // Releases the textures and the swap chain: empty, and in need of a resize.
    void dropSwapChain();
};

struct VulkanFramebuffer : RenderFramebuffer {
    VulkanDevice* device = nullptr;
    VkFramebuffer vk = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    std::vector<const VulkanTexture*> colorAttachments;
    const VulkanTexture* depthAttachment = nullptr;
    VkImageView depthView = VK_NULL_HANDLE;
    bool depthAttachmentReadOnly = false;
    // A read-only depth attachment that still stores (the device has no store op NONE): shaders may
    // sample the attachment, so the pass orders those reads before its store at its end.
    bool storesReadOnlyDepth = false;
    uint32_t width = 0;
    uint32_t height = 0;

    VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDesc& desc);
    ~VulkanFramebuffer() override;
    uint32_t getWidth() const override;
    uint32_t getHeight() const override;
};

// --- Recording ---

struct VulkanQueryPool : RenderQueryPool {
    VulkanDevice* device = nullptr;
    std::vector<uint64_t> results;
    VkQueryPool vk = VK_NULL_HANDLE;

    VulkanQueryPool(VulkanDevice* device, uint32_t queryCount);
    ~VulkanQueryPool() override;
    void queryResults() override;
    const uint64_t* getResults() const override;
    uint32_t getCount() const override;
};

// Timestamp ticks to nanoseconds with the device's period (nanoseconds per tick) in 16.16 fixed point.
uint64_t timestampTicksToNanoseconds(uint64_t ticks, float timestampPeriod);

// Clamps a rectangle to [0, width) x [0, height) as the scissors and clear rectangles do.
VkRect2D clampRect(const RenderRect& rect, int32_t width, int32_t height);

// Recorded by one thread at a time; holds no lock. Texture layouts and barrier stages it changes live
// in the resources and are read and written without locks by every list that names them.
struct VulkanCommandList : RenderCommandList {
    VkCommandBuffer vk = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VulkanCommandQueue* commandQueue = nullptr;
    VulkanDevice* device = nullptr;
    const VulkanFramebuffer* targetFramebuffer = nullptr;
    const VulkanPipelineLayout* activeComputePipelineLayout = nullptr;
    const VulkanPipelineLayout* activeGraphicsPipelineLayout = nullptr;
    const VulkanPipelineLayout* activeRaytracingPipelineLayout = nullptr;
    VkRenderPass activeRenderPass = VK_NULL_HANDLE;
    bool activePassStoresReadOnlyDepth = false;
    // Stages the list's queue family supports; barriers name no others.
    VkPipelineStageFlags familyStages = ~VkPipelineStageFlags(0);

    explicit VulkanCommandList(VulkanCommandQueue* commandQueue);
    ~VulkanCommandList() override;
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
    bool isValid() const override { return vk != VK_NULL_HANDLE; }
    // Begins the framebuffer's render pass unless one is active (also for commands that other code
    // records through trelm/vulkan_native.h).
    void checkActiveRenderPass();

private:
    void endActiveRenderPass();
    void setDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* layout,
                          RenderDescriptorSet* descriptorSet, uint32_t setIndex);
    void setPushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags stageMask, uint32_t rangeIndex,
                          const void* data, uint32_t offset, uint32_t size);
    // Opens the render pass and clears the attachment in the rectangles clamped to the framebuffer
    // (all of it without rectangles); records nothing when no rectangle keeps an area.
    void clearAttachment(const VkClearAttachment& attachment, const RenderRect* rects, uint32_t count);
};

// Aspect of a texture in barriers and copies: depth (and stencil for the depth-stencil format) for
// depth targets, colour otherwise.
VkImageAspectFlags textureBarrierAspect(const RenderTextureDesc& desc);

} // namespace trelm
