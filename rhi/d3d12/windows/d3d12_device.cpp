/*
 * Chooses an adapter, opens its D3D12 device and then acts as the factory for the render objects
 * built on it. During construction chooseD3D12Adapter drives DeviceCandidates, and the kept
 * candidate hands its COM pointers and feature answers to the device. The raytracing layouts,
 * descriptor heaps, upload pool and timestamp frequency come after that, since they depend on the
 * chosen device. The create methods pass the device's own pointer to each new object; descriptor
 * sets call back through it when destroyed, so they must go first.
 */
#include <cwchar>

#include "d3d12_commands.h"
#include "platform/log.h"

namespace trelm {

namespace {

// Opens each listed adapter's device for the adapter choice; the kept one moves into the device.
class DeviceCandidates final : public D3D12FactoryAdapters {
public:
    // Holds one candidate at a time: the pointers and cached answers belong to the index opened
    // last. Each successful open must be followed by keep or discard before the next one, or its
    // pointers would be overwritten without being released.
    DeviceCandidates(IDXGIFactory4* factory, D3D12Device& target) : D3D12FactoryAdapters(factory), target_(target) {}

    // After keep both pointers are null, so nothing the device has taken over is released here.
    ~DeviceCandidates() override { releaseCandidate(); }

    // On true the adapter and device stay held for keep or discard. On false nothing is held and
    // shaderModelResult has not been written.
    bool open(uint32_t index, HRESULT& shaderModelResult) override {
        if (FAILED(factory_->EnumAdapters1(index, &adapter_))) {
            adapter_ = nullptr;
            return false;
        }
        // The device is requested as ID3D12Device8, so a runtime without that interface fails here
        // even if the adapter meets the feature level.
        if (FAILED(D3D12CreateDevice(adapter_, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device_)))) {
            device_ = nullptr;
            releaseCandidate();
            return false;
        }
        // A runtime that does not know the model asked for answers E_INVALIDARG and leaves it as asked.
        D3D12_FEATURE_DATA_SHADER_MODEL shaderModel = {D3D_SHADER_MODEL_6_0};
        shaderModelResult = device_->CheckFeatureSupport(D3D12_FEATURE_SHADER_MODEL, &shaderModel, sizeof(shaderModel));
        // The field is both question and answer: D3D12 lowers it to what is supported but never
        // raises it. An adapter that can do 6.6 still reports 6.0 here.
        shaderModel_ = shaderModel.HighestShaderModel;

        // Cleared for each adapter, so that a query failing on this one does not leave the
        // previous candidate's answer in place.
        answers_ = {};
        D3D12_FEATURE_DATA_D3D12_OPTIONS2 options2 = {};
        if (SUCCEEDED(device_->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS2, &options2, sizeof(options2)))) {
            answers_.options2 = true;
            answers_.programmableSamplePositionsTier = options2.ProgrammableSamplePositionsTier;
        }
        D3D12_FEATURE_DATA_D3D12_OPTIONS5 options5 = {};
        if (SUCCEEDED(device_->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options5, sizeof(options5)))) {
            answers_.options5 = true;
            answers_.raytracingTier = options5.RaytracingTier;
        }
        D3D12_FEATURE_DATA_ARCHITECTURE1 architecture = {};
        // A failed query counts as not UMA, which also means no custom upload pool later.
        uma_ =
            SUCCEEDED(device_->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &architecture, sizeof(architecture))) &&
            architecture.UMA;
        D3D12_FEATURE_DATA_D3D12_OPTIONS options = {};
        // A failed query is treated like heap tier 1, where buffers, render target textures and
        // other textures may not share a heap. Keeping them apart also works on tier 2, so this is
        // the cautious answer.
        separateHeapKinds_ =
            FAILED(device_->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS, &options, sizeof(options))) ||
            options.ResourceHeapTier < D3D12_RESOURCE_HEAP_TIER_2;

        DXGI_ADAPTER_DESC1 desc = {};
        if (SUCCEEDED(adapter_->GetDesc1(&desc))) {
            // The length is bounded by the array, so the read stops at its end even if no
            // terminator is found.
            name_ = wideToUtf8(desc.Description, wcsnlen(desc.Description, std::size(desc.Description)));
            vendorId_ = desc.VendorId;
            dedicatedVideoMemory_ = desc.DedicatedVideoMemory;
        }
        return true;
    }

    // Moves the open candidate into the device without adding references; clearing the members
    // afterwards keeps releaseCandidate from dropping them. A device kept earlier is released
    // first, so keep may run more than once and the last call wins. The index is not needed, as
    // the members already describe the adapter opened last.
    void keep(uint32_t) override {
        releaseCom(target_.d3d);
        releaseCom(target_.adapter);
        target_.d3d = device_;
        target_.adapter = adapter_;
        device_ = nullptr;
        adapter_ = nullptr;
        target_.shaderModel = shaderModel_;
        target_.uma = uma_;
        target_.separateHeapKinds = separateHeapKinds_;
        target_.capabilities = makeD3D12Capabilities(answers_, dedicatedVideoMemory_);
        target_.description.name = name_;
        target_.description.vendorId = vendorId_;
        target_.description.dedicatedVideoMemory = dedicatedVideoMemory_;
        target_.description.driverVersion = 0;
        LARGE_INTEGER version = {};
        // The user-mode driver version packs four 16-bit numbers into 64 bits. It stays 0 when the
        // query fails.
        if (SUCCEEDED(target_.adapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &version))) {
            target_.description.driverVersion = static_cast<uint64_t>(version.QuadPart);
        }
    }

    void discard(uint32_t) override { releaseCandidate(); }

private:
    void releaseCandidate() {
        releaseCom(device_);
        releaseCom(adapter_);
    }

    D3D12Device& target_;
    IDXGIAdapter1* adapter_ = nullptr;
    ID3D12Device8* device_ = nullptr;
    D3D_SHADER_MODEL shaderModel_ = D3D_SHADER_MODEL_6_0;
    D3D12FeatureAnswers answers_;
    bool uma_ = false;
    bool separateHeapKinds_ = true;
    std::string name_;
    uint32_t vendorId_ = 0;
    uint64_t dedicatedVideoMemory_ = 0;
};

} // namespace

// When no adapter is chosen it returns early, leaving the allocators and pool null, so the device
// must not be used to create objects.
D3D12Device::D3D12Device(D3D12Interface* owner, const std::string& preferredDeviceName) : renderInterface(owner) {
    {
        // The inner scope ends the candidates' life before the rest of the setup runs.
        DeviceCandidates candidates(renderInterface->dxgiFactory, *this);
        if (chooseD3D12Adapter(candidates, preferredDeviceName) < 0) {
            platform::log_error("d3d12", "Unable to create a D3D12 device with the required features.");
            return;
        }
    }
    // Both layouts are built from default descriptions. D3D12 marks a local root signature with
    // its own flag, so one layout cannot serve as both global and local.
    if (capabilities.raytracing) {
        const RenderPipelineLayoutDesc global;
        rtDummyGlobalPipelineLayout = createPipelineLayout(global);
        RenderPipelineLayoutDesc local;
        local.isLocal = true;
        rtDummyLocalPipelineLayout = createPipelineLayout(local);
    }
    // A command list can have only one view heap and one sampler heap bound at a time. As all sets
    // draw from these two, they can be used together without switching heaps.
    viewHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, 65536, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    samplerHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, 1024, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    // Render target and depth views are never read by shaders through these heaps, so they are
    // kept apart from the shader-visible ones.
    colorTargetHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, 16384, D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    depthTargetHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, 16384, D3D12_DESCRIPTOR_HEAP_TYPE_DSV);
    // Made just for UMA devices; createBuffer places GPU_UPLOAD buffers in it.
    if (uma) {
        RenderPoolDesc uploadDesc;
        uploadDesc.heapType = RenderHeapType::GPU_UPLOAD;
        customUploadPool = std::make_unique<D3D12Pool>(this, uploadDesc, uma);
    }
    measureTimestampFrequency();
}

D3D12Device::~D3D12Device() {
    // Placed and committed resources, heaps and layouts hold their own references on the device;
    // the pool's heaps go before the device all the same.
    handOverQueue_.reset();
    customUploadPool.reset();
    // Descriptor sets free their slots through the first two allocators, so every set must be
    // destroyed before this point.
    viewHeapAllocator.reset();
    samplerHeapAllocator.reset();
    colorTargetHeapAllocator.reset();
    depthTargetHeapAllocator.reset();
    rtDummyGlobalPipelineLayout.reset();
    rtDummyLocalPipelineLayout.reset();
    releaseCom(d3d);
    releaseCom(adapter);
}

// Made on first use. call_once makes threads that arrive together wait for a single construction,
// and the reference stays valid until the device is destroyed.
D3D12HandOverQueue& D3D12Device::handOverQueue() {
    std::call_once(handOverQueueMade_, [this] { handOverQueue_ = std::make_unique<D3D12HandOverQueue>(this); });
    return *handOverQueue_;
}

// The frequency is in ticks per second: at 10,000,000 one tick lasts 100 ns. On failure
// timestampFrequency keeps the value it had.
void D3D12Device::measureTimestampFrequency() {
    // A direct queue made only to ask its frequency (its creation prints its own failure).
    const D3D12CommandQueue queue(this, RenderCommandListType::DIRECT);
    if (queue.d3d == nullptr) {
        return;
    }
    UINT64 frequency = 0;
    const HRESULT result = queue.d3d->GetTimestampFrequency(&frequency);
    if (FAILED(result)) {
        platform::log_error("d3d12",
                            "GetTimestampFrequency failed with error code 0x{:X}. Timestamps will be inaccurate.",
                            static_cast<uint32_t>(result));
    } else {
        timestampFrequency = frequency;
    }
}

std::unique_ptr<RenderDescriptorSet> D3D12Device::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
    return std::make_unique<D3D12DescriptorSet>(this, desc);
}

std::unique_ptr<RenderShader> D3D12Device::createShader(const void* data, uint64_t size, const char* entryPointName,
                                                        RenderShaderFormat format) {
    return std::make_unique<D3D12Shader>(this, data, size, entryPointName, format);
}

std::unique_ptr<RenderSampler> D3D12Device::createSampler(const RenderSamplerDesc& desc) {
    return std::make_unique<D3D12Sampler>(this, desc);
}

std::unique_ptr<RenderPipeline> D3D12Device::createComputePipeline(const RenderComputePipelineDesc& desc) {
    return std::make_unique<D3D12ComputePipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> D3D12Device::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
    return std::make_unique<D3D12GraphicsPipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> D3D12Device::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                      const RenderPipeline* previousPipeline) {
    return std::make_unique<D3D12RaytracingPipeline>(this, desc, previousPipeline);
}

std::unique_ptr<RenderCommandQueue> D3D12Device::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<D3D12CommandQueue>(this, type);
}

std::unique_ptr<RenderBuffer> D3D12Device::createBuffer(const RenderBufferDesc& desc) {
    // The pool exists only when uma is set, so both conditions are tested. Other buffers are
    // created with a null pool.
    D3D12Pool* pool = desc.heapType == RenderHeapType::GPU_UPLOAD && uma ? customUploadPool.get() : nullptr;
    return std::make_unique<D3D12Buffer>(this, pool, desc);
}

std::unique_ptr<RenderTexture> D3D12Device::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<D3D12Texture>(this, nullptr, desc);
}

std::unique_ptr<RenderAccelerationStructure>
D3D12Device::createAccelerationStructure(const RenderAccelerationStructureDesc& desc) {
    return std::make_unique<D3D12AccelerationStructure>(this, desc);
}

std::unique_ptr<RenderPool> D3D12Device::createPool(const RenderPoolDesc& desc) {
    return std::make_unique<D3D12Pool>(this, desc, uma);
}

std::unique_ptr<RenderPipelineLayout> D3D12Device::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
    return std::make_unique<D3D12PipelineLayout>(this, desc);
}

std::unique_ptr<RenderCommandFence> D3D12Device::createCommandFence() {
    return std::make_unique<D3D12CommandFence>(this);
}

std::unique_ptr<RenderCommandSemaphore> D3D12Device::createCommandSemaphore() {
    return std::make_unique<D3D12CommandSemaphore>(this);
}

std::unique_ptr<RenderFramebuffer> D3D12Device::createFramebuffer(const RenderFramebufferDesc& desc) {
    return std::make_unique<D3D12Framebuffer>(this, desc);
}

std::unique_ptr<RenderQueryPool> D3D12Device::createQueryPool(uint32_t queryCount) {
    return std::make_unique<D3D12QueryPool>(this, queryCount);
}

const RenderDeviceCapabilities& D3D12Device::getCapabilities() const { return capabilities; }

const RenderDeviceDescription& D3D12Device::getDescription() const { return description; }

// Each count tried is a power of two and so serves as its own bit in the result. A format that
// supports 1 and 4 samples gives 1 | 4 = 5.
RenderSampleCounts D3D12Device::getSampleCountsSupported(RenderFormat format) const {
    RenderSampleCounts counts = 0;
    for (uint32_t sampleCount = 1; sampleCount <= 64; sampleCount *= 2) {
        D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS levels = {};
        levels.Format = toDXGI(format);
        levels.SampleCount = sampleCount;
        levels.Flags = D3D12_MULTISAMPLE_QUALITY_LEVELS_FLAG_NONE;
        // The query can succeed and still report zero quality levels, which means the count is
        // unsupported, so success alone is not enough.
        if (SUCCEEDED(d3d->CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &levels, sizeof(levels))) &&
            levels.NumQualityLevels != 0) {
            counts |= sampleCount;
        }
    }
    return counts;
}

} // namespace trelm
