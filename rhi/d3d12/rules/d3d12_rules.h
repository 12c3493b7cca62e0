// The D3D12 back end's rules that need no D3D12 runtime: translations of the interface's records
// into D3D12 descriptions, descriptor-set slots, the root-signature shape, the graphics
// pipeline-state description, the adapter choice and the samplers and shaders (which make no D3D12
// object). They are built into the Windows back end and, with the same D3D12 types from the
// headers' Linux adapter, natively, where their tests run.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <winadapter.h>
#endif
#include <d3d12.h>

#include <cstdint>
#include <string>
#include <vector>

#include "trelm/render_interface.h"

namespace trelm {

// Older headers lack the GPU-upload heap type; its value is fixed by the runtime.
#if D3D12_SDK_VERSION < 613
constexpr D3D12_HEAP_TYPE kD3D12HeapTypeGpuUpload = D3D12_HEAP_TYPE(5);
#else
constexpr D3D12_HEAP_TYPE kD3D12HeapTypeGpuUpload = D3D12_HEAP_TYPE_GPU_UPLOAD;
#endif

// Prints "<call> failed with error code 0x%lX.\n" with the 32-bit result to standard error.
void printD3D12Error(const char* call, HRESULT result);

// --- Translations (d3d12_formats.cpp) ---

// The DXGI format of the same name; 0xFFFFFFFF past the last format.
DXGI_FORMAT toDXGI(RenderFormat format);
// Depth formats read through a view: D32_FLOAT as R32_FLOAT, R32G8X24_TYPELESS as
// R32_FLOAT_X8X24_TYPELESS; every other format unchanged.
DXGI_FORMAT toViewFormat(DXGI_FORMAT format);
D3D12_HEAP_TYPE toD3D12(RenderHeapType heapType);
D3D12_FILTER toD3D12Filter(const RenderSamplerDesc& desc);
D3D12_TEXTURE_ADDRESS_MODE toD3D12(RenderTextureAddressMode mode);
// Values 2 to 8 keep their number; anything else is NEVER.
D3D12_COMPARISON_FUNC toD3D12(RenderComparisonFunction function);
D3D12_STATIC_BORDER_COLOR toD3D12StaticBorder(RenderBorderColor color);
D3D12_SHADER_VISIBILITY toD3D12(RenderShaderVisibility visibility);
// The four sources packed as D3D12_ENCODE_SHADER_4_COMPONENT_MAPPING does.
UINT toD3D12(const RenderComponentMapping& mapping);
D3D12_BLEND toD3D12(RenderBlend blend);
D3D12_BLEND_OP toD3D12(RenderBlendOperation operation);
D3D12_LOGIC_OP toD3D12(RenderLogicOperation operation);
D3D12_STENCIL_OP toD3D12(RenderStencilOp operation);
D3D12_CULL_MODE toD3D12(RenderCullMode mode);
D3D12_PRIMITIVE_TOPOLOGY_TYPE toD3D12TopologyType(RenderPrimitiveTopology topology);
// The topology set at draw time: 1 to 5 keep their number, anything else (the fan too) is undefined.
D3D_PRIMITIVE_TOPOLOGY toD3D12DrawTopology(RenderPrimitiveTopology topology);
// Sampler ranges become SAMPLER; constant buffers CBV; read-write kinds UAV; every other kind SRV.
D3D12_DESCRIPTOR_RANGE_TYPE toD3D12RangeType(RenderDescriptorRangeType type);

D3D12_SAMPLER_DESC makeSamplerDesc(const RenderSamplerDesc& desc);

// --- Resources (d3d12_resource_descs.cpp) ---

D3D12_RESOURCE_DESC makeBufferResourceDesc(const RenderBufferDesc& desc);
D3D12_RESOURCE_STATES initialBufferState(const RenderBufferDesc& desc);
D3D12_RESOURCE_DESC makeTextureResourceDesc(const RenderTextureDesc& desc);
// False when the description gives no optimised clear value.
bool makeTextureClearValue(const RenderTextureDesc& desc, D3D12_CLEAR_VALUE& clearValue);

// What a texture view holds: its format after the depth conversions, the counts clamped to what
// the texture has left from the view's first level and layer, and the component mapping.
struct D3D12TextureViewInfo {
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
    uint32_t mipSlice = 0;
    uint32_t mipLevels = 0;
    uint32_t arrayIndex = 0;
    uint32_t arraySize = 0;
    UINT componentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
};

D3D12TextureViewInfo makeTextureViewInfo(const RenderTextureDesc& texture, const RenderTextureViewDesc& view);
D3D12_SHADER_RESOURCE_VIEW_DESC makeTextureSRV(const D3D12TextureViewInfo& view, uint32_t textureSampleCount);
// The descriptor written for a texture slot given no texture: reads as zero.
D3D12_SHADER_RESOURCE_VIEW_DESC makeNullTextureSRV();
D3D12_UNORDERED_ACCESS_VIEW_DESC makeTextureUAV(const D3D12TextureViewInfo& view);

// The descriptor a buffer write makes in a slot of the given type.
struct D3D12BufferDescriptor {
    enum class Kind : uint32_t { NONE = 0, CBV = 1, SRV = 2, UAV = 3 };
    Kind kind = Kind::NONE;
    D3D12_CONSTANT_BUFFER_VIEW_DESC cbv = {};
    D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav = {};
};

struct D3D12BufferDescriptorInput {
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
    uint64_t gpuAddress = 0;
    // The size the caller gave (0: none) and the buffer's own size.
    uint64_t requestedSize = 0;
    uint64_t bufferSize = 0;
    const RenderBufferStructuredView* structuredView = nullptr;
    // The formatted view's format; UNKNOWN when no view was given.
    RenderFormat formattedFormat = UNKNOWN;
};

// Kind NONE for types that take no buffer, and for writes that would describe nothing sound: a
// formatted type without a formatted view, a structured type without a view or with stride 0, or a
// view that starts past the buffer's end.
D3D12BufferDescriptor makeBufferDescriptor(const D3D12BufferDescriptorInput& input);

// --- Descriptor sets (d3d12_descriptor_layout.cpp) ---

// Where each descriptor of a set lives: a slot in the set's range of the view heap, a slot in its
// range of the sampler heap, or none. Immutable samplers keep their flat indices but take no slot:
// the root signature bakes them in and gives them no table entry, so the slots of every other
// descriptor equal its offset in the set's root tables.
class D3D12DescriptorSetLayout {
public:
    enum class Heap : uint8_t { NONE = 0, VIEW = 1, SAMPLER = 2 };

    struct Slot {
        Heap heap = Heap::NONE;
        RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
        // Offset from the start of the set's range in that heap.
        uint32_t offset = 0;
    };

    explicit D3D12DescriptorSetLayout(const RenderDescriptorSetDesc& desc);

    // Heap NONE for an immutable sampler, an index past the set, or past the boundless range's size.
    Slot slotOf(uint32_t descriptorIndex) const;

    // The slot in `heap` that a write of a descriptor reaches, given the set's range of that heap.
    // False when the descriptor has no slot there, or the range is empty (its allocation failed):
    // such writes do nothing rather than land in another set's descriptors.
    bool heapSlot(uint32_t descriptorIndex, Heap heap, uint32_t rangeStart, uint32_t rangeCount, uint32_t& slot) const;

    uint32_t viewCount() const { return viewCount_; }
    uint32_t samplerCount() const { return samplerCount_; }
    uint32_t entryCount() const { return static_cast<uint32_t>(entries_.size()); }

private:
    struct Entry {
        RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
        Heap heap = Heap::NONE;
        uint32_t heapIndex = 0;
    };

    std::vector<Entry> entries_;
    uint32_t viewCount_ = 0;
    uint32_t samplerCount_ = 0;
    // Descriptors the last entry stands for: 1, or the boundless range's size.
    uint32_t lastEntrySpan_ = 1;
};

// --- Root signatures (d3d12_root_signature.cpp) ---

struct D3D12RootDescriptorSlot {
    uint32_t rootIndex = 0;
    RenderRootDescriptorType type = RenderRootDescriptorType::UNKNOWN;
};

// The one shape every root signature has: push-constant ranges as 32-bit constants (range i is root
// parameter i), then per set a view table and a sampler table (each only when the set has such
// ranges), then the root descriptors; immutable samplers become static samplers. `build` fills the
// arrays the description points into; a shape is reused (one per thread), so steady-state builds
// allocate nothing.
struct D3D12RootSignatureShape {
    std::vector<D3D12_ROOT_PARAMETER> parameters;
    std::vector<D3D12_DESCRIPTOR_RANGE> viewRanges;
    std::vector<D3D12_DESCRIPTOR_RANGE> samplerRanges;
    std::vector<D3D12_STATIC_SAMPLER_DESC> staticSamplers;
    // Per set: the root index of its view table and of its sampler table; a table the set lacks
    // records the index the next parameter would have.
    std::vector<uint32_t> setViewRootIndices;
    std::vector<uint32_t> setSamplerRootIndices;
    std::vector<D3D12RootDescriptorSlot> rootDescriptors;
    D3D12_ROOT_SIGNATURE_DESC desc = {};

    // Immutable samplers must be D3D12Sampler objects.
    void build(const RenderPipelineLayoutDesc& layoutDesc);
};

// --- Pipelines (d3d12_pipeline_state.cpp) ---

// The graphics pipeline-state description apart from the root signature and shader bytes, which
// need the device's objects.
struct D3D12GraphicsPipelineState {
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = {};
    // The semantic names point into the pipeline description, which must outlive `desc`.
    std::vector<D3D12_INPUT_ELEMENT_DESC> inputElements;
    D3D_PRIMITIVE_TOPOLOGY drawTopology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;

    // Null on success, else why no pipeline state can be made (a cull mode outside none, front
    // and back).
    const char* build(const RenderGraphicsPipelineDesc& pipelineDesc);
};

// --- Device (d3d12_adapter.cpp) ---

// What the device reads of an adapter's description.
struct D3D12AdapterInfo {
    std::string name;
    uint64_t dedicatedVideoMemory = 0;
    uint32_t flags = 0;
};

// Remote and software adapters (DXGI_ADAPTER_FLAG_REMOTE | DXGI_ADAPTER_FLAG_SOFTWARE) are never listed.
constexpr uint32_t kD3D12SkippedAdapterFlags = 0x3;

// The adapters the device chooses among, in enumeration order. The DXGI factory in the back end;
// a table in tests.
class D3D12AdapterSource {
public:
    virtual ~D3D12AdapterSource() = default;
    // False when there is no adapter `index` (enumeration ends there).
    virtual bool describe(uint32_t index, D3D12AdapterInfo& info) = 0;
    // Makes the device on adapter `index` and asks its highest shader model, leaving the query's
    // result in `shaderModelResult`. False when no device was made.
    virtual bool open(uint32_t index, HRESULT& shaderModelResult) = 0;
    // The adapter opened last becomes the chosen one; the one chosen before is released.
    virtual void keep(uint32_t index) = 0;
    // The adapter opened last is released.
    virtual void discard(uint32_t index) = 0;
};

// The UTF-8 names of the listed adapters.
std::vector<std::string> listD3D12AdapterNames(D3D12AdapterSource& source);

// The adapter with the preferred name (byte for byte) when there is one, else the one with the most
// dedicated video memory, the first among equals; only adapters whose device was made and whose
// shader-model query succeeded or answered E_INVALIDARG count. -1 when none does.
int32_t chooseD3D12Adapter(D3D12AdapterSource& source, const std::string& preferredName);

// What the device's feature queries answered; a failed query leaves its record out.
struct D3D12FeatureAnswers {
    bool options2 = false;
    uint32_t programmableSamplePositionsTier = 0;
    bool options5 = false;
    uint32_t raytracingTier = 0;
};

// The capabilities the D3D12 device reports.
RenderDeviceCapabilities makeD3D12Capabilities(const D3D12FeatureAnswers& answers, uint64_t dedicatedVideoMemory);

// --- Objects that make no D3D12 object (d3d12_sampler.cpp, d3d12_shader.cpp) ---

struct D3D12Device;

// Descriptor sets and root signatures use the stored description.
struct D3D12Sampler : RenderSampler {
    D3D12_SAMPLER_DESC samplerDesc = {};
    D3D12Device* device = nullptr;
    RenderBorderColor borderColor = RenderBorderColor::UNKNOWN;
    RenderShaderVisibility shaderVisibility = RenderShaderVisibility::UNKNOWN;

    D3D12Sampler(D3D12Device* owner, const RenderSamplerDesc& desc);
    bool isValid() const override { return true; }
};

// The DXIL bytes, kept for pipeline creation; nothing is checked or compiled here.
struct D3D12Shader : RenderShader {
    std::vector<uint8_t> bytes;
    std::string entryPointName;
    D3D12Device* device = nullptr;
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;

    D3D12Shader(D3D12Device* owner, const void* data, uint64_t size, const char* entryPoint,
                RenderShaderFormat shaderFormat);
    // False when no bytes were given.
    bool isValid() const override { return !bytes.empty(); }
};

} // namespace trelm
