// The D3D12 back end's classes: Windows code, built only for Windows (here as a compile-and-link
// check with mingw-w64). Rules that need no D3D12 runtime live in d3d12_rules.h and are tested
// natively. GPU memory: resources outside a pool are committed; a pool places resources in heaps
// of its own (d3d12_memory.h). Temporary arrays of create calls are thread_local, cleared and
// reused at each call, so creation on several threads shares nothing.
#pragma once

// windows.h first: the D3D12 and DXGI headers need its declarations.
#include <windows.h>

#include <d3d12.h>
#include <dxgi1_6.h>
// Interface IDs of the D3D12 interfaces newer than the toolchain's own headers.
#include <dxguids.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "d3d12_memory.h"
#include "d3d12_range_allocator.h"
#include "d3d12_raytracing_rules.h"
#include "d3d12_rules.h"

namespace trelm {

// --- Methods that return a structure ---
// The D3D12 header declares them returning the structure for MSVC and taking an out-parameter for
// other Windows compilers (the ABI those methods really have); these read both the same way.

inline D3D12_CPU_DESCRIPTOR_HANDLE cpuHandleForHeapStart(ID3D12DescriptorHeap* heap) {
#if defined(_MSC_VER) || !defined(_WIN32)
    return heap->GetCPUDescriptorHandleForHeapStart();
#else
    D3D12_CPU_DESCRIPTOR_HANDLE handle = {};
    heap->GetCPUDescriptorHandleForHeapStart(&handle);
    return handle;
#endif
}

inline D3D12_GPU_DESCRIPTOR_HANDLE gpuHandleForHeapStart(ID3D12DescriptorHeap* heap) {
#if defined(_MSC_VER) || !defined(_WIN32)
    return heap->GetGPUDescriptorHandleForHeapStart();
#else
    D3D12_GPU_DESCRIPTOR_HANDLE handle = {};
    heap->GetGPUDescriptorHandleForHeapStart(&handle);
    return handle;
#endif
}

inline D3D12_HEAP_PROPERTIES customHeapProperties(ID3D12Device* device, UINT nodeMask, D3D12_HEAP_TYPE heapType) {
#if defined(_MSC_VER) || !defined(_WIN32)
    return device->GetCustomHeapProperties(nodeMask, heapType);
#else
    D3D12_HEAP_PROPERTIES properties = {};
    device->GetCustomHeapProperties(&properties, nodeMask, heapType);
    return properties;
#endif
}

inline D3D12_RESOURCE_ALLOCATION_INFO resourceAllocationInfo(ID3D12Device* device, const D3D12_RESOURCE_DESC& desc) {
#if defined(_MSC_VER) || !defined(_WIN32)
    return device->GetResourceAllocationInfo(0, 1, &desc);
#else
    D3D12_RESOURCE_ALLOCATION_INFO info = {};
    device->GetResourceAllocationInfo(&info, 0, 1, &desc);
    return info;
#endif
}

inline D3D12_RESOURCE_DESC resourceDescOf(ID3D12Resource* resource) {
#if defined(_MSC_VER) || !defined(_WIN32)
    return resource->GetDesc();
#else
    D3D12_RESOURCE_DESC desc = {};
    resource->GetDesc(&desc);
    return desc;
#endif
}

// --- Strings ---

// UTF-8 to UTF-16 and back through the system's code-page conversion; a text that does not convert
// gives an empty string.
std::wstring utf8ToWide(const char* text, size_t length);
std::string wideToUtf8(const wchar_t* text, size_t length);
inline std::wstring utf8ToWide(const std::string& text) { return utf8ToWide(text.data(), text.size()); }

template <typename T>
void releaseCom(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

struct D3D12Device;
struct D3D12Pool;
class D3D12HandOverQueue;

// --- Interface and device ---

struct D3D12Interface : RenderInterface {
    IDXGIFactory4* dxgiFactory = nullptr;
    RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames;
    // Flip-model swap chains may present without waiting for the vertical blank.
    bool tearingSupported = false;

    D3D12Interface();
    ~D3D12Interface() override;
    std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    const std::vector<std::string>& getDeviceNames() const override;
    const RenderInterfaceCapabilities& getCapabilities() const override;
};

// The factory's adapters, described for the adapter list; the device's own source also opens them.
class D3D12FactoryAdapters : public D3D12AdapterSource {
public:
    explicit D3D12FactoryAdapters(IDXGIFactory4* factory) : factory_(factory) {}
    bool describe(uint32_t index, D3D12AdapterInfo& info) override;
    bool open(uint32_t, HRESULT&) override { return false; }
    void keep(uint32_t) override {}
    void discard(uint32_t) override {}

protected:
    IDXGIFactory4* factory_;
};

// Contiguous ranges of one descriptor heap. allocate and free: any thread.
class D3D12DescriptorHeapAllocator {
public:
    D3D12DescriptorHeapAllocator(D3D12Device* owner, uint32_t heapSize, D3D12_DESCRIPTOR_HEAP_TYPE heapType);
    ~D3D12DescriptorHeapAllocator();
    D3D12DescriptorHeapAllocator(const D3D12DescriptorHeapAllocator&) = delete;
    D3D12DescriptorHeapAllocator& operator=(const D3D12DescriptorHeapAllocator&) = delete;

    // Start of `count` descriptors, or 0xFFFFFFFF when there is no room (or no heap).
    uint32_t allocate(uint32_t count);
    void free(uint32_t offset, uint32_t count);
    D3D12_CPU_DESCRIPTOR_HANDLE getCPUHandleAt(uint32_t index) const;
    D3D12_GPU_DESCRIPTOR_HANDLE getGPUHandleAt(uint32_t index) const;

    ID3D12DescriptorHeap* heap = nullptr;
    uint32_t heapSize = 0;

private:
    D3D12Device* device_ = nullptr;
    D3D12_CPU_DESCRIPTOR_HANDLE cpuStart_ = {};
    D3D12_GPU_DESCRIPTOR_HANDLE gpuStart_ = {};
    uint32_t increment_ = 0;
    std::unique_ptr<D3D12DescriptorRanges> ranges_;
};

// Shared by every renderer thread; the factories take no lock.
struct D3D12Device : RenderDevice {
    ID3D12Device8* d3d = nullptr;
    D3D12Interface* renderInterface = nullptr;
    IDXGIAdapter1* adapter = nullptr;
    D3D_SHADER_MODEL shaderModel = D3D_SHADER_MODEL_6_0;
    // Made only with ray tracing: an empty global and an empty local layout.
    std::unique_ptr<RenderPipelineLayout> rtDummyGlobalPipelineLayout;
    std::unique_ptr<RenderPipelineLayout> rtDummyLocalPipelineLayout;
    std::unique_ptr<D3D12DescriptorHeapAllocator> viewHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> samplerHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> colorTargetHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> depthTargetHeapAllocator;
    // On UMA adapters GPU-upload buffers are placed here (custom heap with upload properties).
    std::unique_ptr<D3D12Pool> customUploadPool;
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    uint64_t timestampFrequency = 1;
    bool uma = false;
    // Resource-heap tier 1: a heap holds only one of buffers, target textures and other textures.
    bool separateHeapKinds = true;

    D3D12Device(D3D12Interface* owner, const std::string& preferredDeviceName);
    ~D3D12Device() override;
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

    // True with ray tracing; else prints "Ray tracing is not supported by this device." (once per
    // device, by reportNoRaytracing). Ray-tracing operations ask it first and do nothing without it.
    bool raytracingAvailable() const;
    // Prints "Ray tracing is not supported by this device." the first time only. Any thread.
    void reportNoRaytracing() const;

    // The queue that hands textures back to COMMON before copy queues use them, made on first use.
    // Any thread.
    D3D12HandOverQueue& handOverQueue();

private:
    void measureTimestampFrequency();

    std::once_flag handOverQueueMade_;
    std::unique_ptr<D3D12HandOverQueue> handOverQueue_;
    mutable std::atomic<bool> raytracingReported_{false};
};

// --- Memory and resources ---

// Makes and releases the heaps (blocks) of one pool.
class D3D12PoolHeaps : public D3D12HeapSource {
public:
    D3D12PoolHeaps(ID3D12Device* device, const D3D12_HEAP_PROPERTIES& properties, bool buffersOnly);
    void* createHeap(uint64_t size, D3D12HeapKind kind, HRESULT& result) override;
    void releaseHeap(void* heap) override;

private:
    ID3D12Device* device_;
    D3D12_HEAP_PROPERTIES properties_;
    bool buffersOnly_;
};

struct D3D12Pool : RenderPool {
    D3D12Device* device = nullptr;
    RenderPoolDesc desc;
    D3D12_HEAP_PROPERTIES heapProperties = {};
    std::unique_ptr<D3D12PoolHeaps> heaps;
    // Null when the pool's minimum blocks could not be made (the failure was printed).
    std::unique_ptr<D3D12MemoryPool> memory;

    D3D12Pool(D3D12Device* owner, const RenderPoolDesc& poolDesc, bool umaAdapter);
    ~D3D12Pool() override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& bufferDesc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& textureDesc) override;
};

// Where a resource's memory comes from.
struct D3D12ResourceRequest {
    const D3D12_RESOURCE_DESC* desc = nullptr;
    D3D12_RESOURCE_STATES initialState = D3D12_RESOURCE_STATE_COMMON;
    const D3D12_CLEAR_VALUE* clearValue = nullptr;
    D3D12_HEAP_TYPE heapType = D3D12_HEAP_TYPE_DEFAULT;
    bool committed = false;
    bool buffer = false;
    D3D12Pool* pool = nullptr;
};

// Makes the resource committed (no pool, the committed flag, or a multisampled texture) or placed
// in a block of the pool; on failure prints "CreateResource failed with error code 0x%lX.\n" and
// leaves `resource` null. A placement is returned in `placement` and released by its owner.
void createD3D12Resource(D3D12Device* device, const D3D12ResourceRequest& request, ID3D12Resource** resource,
                         D3D12Placement& placement);
void releaseD3D12Placement(D3D12Pool* pool, D3D12Placement& placement);

// Barrier state (the resource states and layout below) is changed by command-list barriers under
// the rule written above VulkanBuffer: one thread at a time records the barriers of a resource.
struct D3D12Buffer : RenderBuffer {
    ID3D12Resource* d3d = nullptr;
    D3D12_RESOURCE_STATES resourceStates = D3D12_RESOURCE_STATE_COMMON;
    D3D12Device* device = nullptr;
    D3D12Pool* pool = nullptr;
    D3D12Placement placement;
    RenderBufferDesc desc;

    D3D12Buffer(D3D12Device* owner, D3D12Pool* ownerPool, const RenderBufferDesc& bufferDesc);
    ~D3D12Buffer() override;
    // Null when the buffer has no resource (its creation failed) or Map fails.
    void* map(uint32_t subresource, const RenderRange* readRange) override;
    void unmap(uint32_t subresource, const RenderRange* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string& name) override;
    uint64_t getDeviceAddress() const override;
    bool isValid() const override { return d3d != nullptr; }
};

// Makes no D3D12 object: descriptor writes read its format.
struct D3D12BufferFormattedView : RenderBufferFormattedView {
    RenderFormat format = UNKNOWN;
    D3D12Buffer* buffer = nullptr;

    D3D12BufferFormattedView(D3D12Buffer* viewed, RenderFormat viewFormat) : format(viewFormat), buffer(viewed) {}
};

struct D3D12Texture : RenderTexture {
    ID3D12Resource* d3d = nullptr;
    D3D12_RESOURCE_STATES resourceStates = D3D12_RESOURCE_STATE_COMMON;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
    D3D12Device* device = nullptr;
    D3D12Pool* pool = nullptr;
    D3D12Placement placement;
    // False for textures that wrap a resource someone else owns (swap-chain buffers).
    bool ownsResource = true;
    // The description; its clear-value pointer is not kept.
    RenderTextureDesc desc;

    D3D12Texture(D3D12Device* owner, D3D12Pool* ownerPool, const RenderTextureDesc& textureDesc);
    // A texture without a resource of its own: its owner (a swap chain) gives it one and takes it
    // back.
    D3D12Texture(D3D12Device* owner, const RenderTextureDesc& textureDesc);
    ~D3D12Texture() override;
    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& viewDesc) override;
    void setName(const std::string& name) override;
};

struct D3D12TextureView : RenderTextureView {
    D3D12Texture* texture = nullptr;
    RenderTextureViewDesc desc;
    D3D12TextureViewInfo info;

    D3D12TextureView(D3D12Texture* viewed, const RenderTextureViewDesc& viewDesc);
};

// --- Descriptor sets ---

// One range of the view heap and one of the sampler heap. Writes are not locked: one set is written
// by one thread at a time, and never while a submitted list that uses it runs.
struct D3D12DescriptorSet : RenderDescriptorSet {
    struct Allocation {
        uint32_t offset = 0;
        uint32_t count = 0;
    };

    D3D12Device* device = nullptr;
    D3D12DescriptorSetLayout layout;
    Allocation viewAllocation;
    Allocation samplerAllocation;

    D3D12DescriptorSet(D3D12Device* owner, const RenderDescriptorSetDesc& desc);
    ~D3D12DescriptorSet() override;
    void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                   const RenderBufferStructuredView* bufferStructuredView,
                   const RenderBufferFormattedView* bufferFormattedView) override;
    void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                    const RenderTextureView* textureView) override;
    void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) override;
    void setAccelerationStructure(uint32_t descriptorIndex,
                                  const RenderAccelerationStructure* accelerationStructure) override;

private:
    // The view-heap handle a write of this descriptor reaches; false when it reaches none.
    bool viewHandle(uint32_t descriptorIndex, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                    RenderDescriptorRangeType& type) const;
};

// --- Pipelines and layouts ---

struct D3D12PipelineLayout : RenderPipelineLayout {
    ID3D12RootSignature* rootSignature = nullptr;
    D3D12Device* device = nullptr;
    std::vector<RenderPushConstantRange> pushConstantRanges;
    std::vector<uint32_t> setViewRootIndices;
    std::vector<uint32_t> setSamplerRootIndices;
    std::vector<D3D12RootDescriptorSlot> rootDescriptors;
    uint32_t setCount = 0;
    uint32_t rootCount = 0;

    D3D12PipelineLayout(D3D12Device* owner, const RenderPipelineLayoutDesc& desc);
    ~D3D12PipelineLayout() override;
    bool isValid() const override { return rootSignature != nullptr; }
};

struct D3D12Pipeline : RenderPipeline {
    enum class Type : uint32_t { UNKNOWN = 0, COMPUTE = 1, GRAPHICS = 2, RAYTRACING = 3 };

    D3D12Device* device = nullptr;
    Type type = Type::UNKNOWN;
    ID3D12PipelineState* state = nullptr;

    D3D12Pipeline(D3D12Device* owner, Type pipelineType) : device(owner), type(pipelineType) {}
    ~D3D12Pipeline() override;
    void setName(const std::string& name) const override;
    RenderPipelineProgram getProgram(const std::string& name) const override;
    bool isValid() const override { return state != nullptr; }
};

struct D3D12ComputePipeline : D3D12Pipeline {
    D3D12ComputePipeline(D3D12Device* owner, const RenderComputePipelineDesc& desc);
};

struct D3D12GraphicsPipeline : D3D12Pipeline {
    std::vector<RenderInputSlot> inputSlots;
    D3D_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
    uint32_t stencilReference = 0;

    D3D12GraphicsPipeline(D3D12Device* owner, const RenderGraphicsPipelineDesc& desc);
};

// --- Ray tracing ---

// A range of a buffer; no D3D12 object of its own.
struct D3D12AccelerationStructure : RenderAccelerationStructure {
    D3D12Device* device = nullptr;
    RenderBufferReference buffer;
    uint64_t size = 0;
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;

    D3D12AccelerationStructure(D3D12Device* owner, const RenderAccelerationStructureDesc& desc);
    // The buffer's GPU address plus the offset; 0 without a buffer.
    uint64_t gpuAddress() const;
};

// A state object; its programs are the exported names no hit group imports, each with its shader
// identifier. Made with the state-update flag, it can be the previous pipeline of a later one,
// which then extends it.
struct D3D12RaytracingPipeline : D3D12Pipeline {
    ID3D12StateObject* stateObject = nullptr;
    ID3D12StateObjectProperties* stateObjectProperties = nullptr;
    // One per program, in program order; each points at 32 bytes owned by the state object.
    std::vector<const void*> programShaderIds;
    std::unordered_map<std::string, RenderPipelineProgram> nameProgramMap;
    const D3D12PipelineLayout* pipelineLayout = nullptr;

    D3D12RaytracingPipeline(D3D12Device* owner, const RenderRaytracingPipelineDesc& desc,
                            const RenderPipeline* previousPipeline);
    ~D3D12RaytracingPipeline() override;
    void setName(const std::string& name) const override;
    // Program 0 for a name that is not a program of the pipeline.
    RenderPipelineProgram getProgram(const std::string& name) const override;
    bool isValid() const override { return stateObject != nullptr; }
};

} // namespace trelm
