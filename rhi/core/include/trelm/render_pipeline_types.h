// Records of pipelines, pipeline layouts, descriptor sets and ray tracing.
#pragma once

#include "trelm/render_types.h"

namespace trelm {

// These records carry the settings from which a device makes pipelines, pipeline layouts,
// descriptor sets and acceleration structures. Most of them are plain values with defaults; arrays
// travel as a pointer and a count that the record does not own, so the caller keeps them alive
// through the call that takes the record. The acceleration structure build infos and the shader
// binding table info work the other way: the device fills them, they own their bytes in vectors,
// and command lists read their results later. The classes named here are held only by pointer, so
// forward declarations are enough.
struct RenderShader;
struct RenderSampler;
struct RenderPipelineLayout;

using RenderShaderStageFlags = uint32_t;
namespace RenderShaderStageFlag {
// Each stage has its own bit, so stages are combined with OR: VERTEX | PIXEL is 0x1 | 0x4 = 0x5. A
// new stage needs the next free bit, 0x400.
constexpr RenderShaderStageFlags NONE = 0x0;
constexpr RenderShaderStageFlags VERTEX = 0x1;
constexpr RenderShaderStageFlags GEOMETRY = 0x2;
constexpr RenderShaderStageFlags PIXEL = 0x4;
constexpr RenderShaderStageFlags COMPUTE = 0x8;
constexpr RenderShaderStageFlags RAYGEN = 0x10;
constexpr RenderShaderStageFlags ANY_HIT = 0x20;
constexpr RenderShaderStageFlags CLOSEST_HIT = 0x40;
constexpr RenderShaderStageFlags MISS = 0x80;
constexpr RenderShaderStageFlags INTERSECTION = 0x100;
constexpr RenderShaderStageFlags CALLABLE = 0x200;
} // namespace RenderShaderStageFlag

struct RenderSpecConstant {
    uint32_t index = 0;
    // Raw 32 bits. A float constant is passed as its bit pattern, 1.0f as 0x3F800000; converting
    // the number would store 1 instead.
    uint32_t value = 0;
};

// A dispatch takes counts of thread groups, not of threads, so a caller divides by the group size
// and rounds up: 1921 items with a group size of 8 need (1921 + 7) / 8 = 241 groups.
struct RenderComputePipelineDesc {
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* computeShader = nullptr;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
    // The thread-group size the shader declares, for callers that size their dispatches by it.
    uint32_t threadGroupSizeX = 1;
    uint32_t threadGroupSizeY = 1;
    uint32_t threadGroupSizeZ = 1;
};

enum class RenderPrimitiveTopology : uint32_t {
    UNKNOWN = 0,
    POINT_LIST = 1,
    LINE_LIST = 2,
    LINE_STRIP = 3,
    TRIANGLE_LIST = 4,
    TRIANGLE_STRIP = 5,
    TRIANGLE_FAN = 6
};
enum class RenderCullMode : uint32_t { UNKNOWN = 0, NONE = 1, FRONT = 2, BACK = 3 };
enum class RenderFrontFace : uint32_t { UNKNOWN = 0, CLOCKWISE = 1, COUNTER_CLOCKWISE = 2 };
enum class RenderStencilOp : uint32_t {
    UNKNOWN = 0,
    KEEP = 1,
    ZERO = 2,
    REPLACE = 3,
    INCREMENT_AND_CLAMP = 4,
    DECREMENT_AND_CLAMP = 5,
    INVERT = 6,
    INCREMENT_AND_WRAP = 7,
    DECREMENT_AND_WRAP = 8
};
// These numbers are this header's own and differ from the native enums: BLEND_FACTOR is 12 here
// but 14 in D3D12, and ZERO is 1 here but 0 in Vulkan. A back end has to translate them by name,
// not by a cast.
enum class RenderBlend : uint32_t {
    UNKNOWN = 0,
    ZERO = 1,
    ONE = 2,
    SRC_COLOR = 3,
    INV_SRC_COLOR = 4,
    SRC_ALPHA = 5,
    INV_SRC_ALPHA = 6,
    DEST_ALPHA = 7,
    INV_DEST_ALPHA = 8,
    DEST_COLOR = 9,
    INV_DEST_COLOR = 10,
    SRC_ALPHA_SAT = 11,
    BLEND_FACTOR = 12,
    INV_BLEND_FACTOR = 13,
    SRC1_COLOR = 14,
    INV_SRC1_COLOR = 15,
    SRC1_ALPHA = 16,
    INV_SRC1_ALPHA = 17
};
enum class RenderBlendOperation : uint32_t { UNKNOWN = 0, ADD = 1, SUBTRACT = 2, REV_SUBTRACT = 3, MIN = 4, MAX = 5 };
enum class RenderLogicOperation : uint32_t {
    UNKNOWN = 0,
    CLEAR = 1,
    SET = 2,
    COPY = 3,
    COPY_INVERTED = 4,
    NOOP = 5,
    INVERT = 6,
    AND = 7,
    NAND = 8,
    OR = 9,
    NOR = 10,
    XOR = 11,
    EQUIV = 12,
    AND_REVERSE = 13,
    AND_INVERTED = 14,
    OR_REVERSE = 15,
    OR_INVERTED = 16
};

using RenderColorWriteEnables = uint8_t;
namespace RenderColorWriteEnable {
constexpr RenderColorWriteEnables RED = 0x1;
constexpr RenderColorWriteEnables GREEN = 0x2;
constexpr RenderColorWriteEnables BLUE = 0x4;
constexpr RenderColorWriteEnables ALPHA = 0x8;
constexpr RenderColorWriteEnables ALL = 0xF;
} // namespace RenderColorWriteEnable

// With these defaults the test always passes and each outcome keeps the stored value, so a face
// left alone never changes the stencil buffer.
struct RenderStencilFaceDesc {
    RenderStencilOp passOp = RenderStencilOp::KEEP;
    RenderStencilOp failOp = RenderStencilOp::KEEP;
    RenderStencilOp depthFailOp = RenderStencilOp::KEEP;
    RenderComparisonFunction compareFunction = RenderComparisonFunction::ALWAYS;
};

// The default factors give source * 1 + destination * 0, which is the source unchanged, so turning
// on blendEnabled alone does not alter the picture; the factors must be set too.
struct RenderBlendDesc {
    bool blendEnabled = false;
    RenderBlend srcBlend = RenderBlend::ONE;
    RenderBlend dstBlend = RenderBlend::ZERO;
    RenderBlendOperation blendOp = RenderBlendOperation::ADD;
    RenderBlend srcBlendAlpha = RenderBlend::ONE;
    RenderBlend dstBlendAlpha = RenderBlend::ZERO;
    RenderBlendOperation blendOpAlpha = RenderBlendOperation::ADD;
    RenderColorWriteEnables renderTargetWriteMask = RenderColorWriteEnable::ALL;
};

// An input is identified in two ways: by semantic name and index, as HLSL does, and by location,
// as SPIR-V does. Code meant for both back ends fills in both.
struct RenderInputElement {
    const char* semanticName = nullptr;
    uint32_t semanticIndex = 0;
    uint32_t location = 0;
    RenderFormat format = UNKNOWN;
    uint32_t slotIndex = 0;
    uint32_t alignedByteOffset = 0;
};

// This sizes both per-target arrays of the graphics pipeline record, so renderTargetCount must not
// exceed it.
constexpr uint32_t RenderMaxRenderTargets = 8;

struct RenderGraphicsPipelineDesc {
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* vertexShader = nullptr;
    const RenderShader* geometryShader = nullptr;
    const RenderShader* pixelShader = nullptr;
    // This has no effect by itself, because depthEnabled starts false; writing depth needs
    // depthWriteEnabled as well.
    RenderComparisonFunction depthFunction = RenderComparisonFunction::LESS;
    bool depthClipEnabled = false;
    // An integer here, whereas setDepthBias on a command list takes its bias as a float.
    int32_t depthBias = 0;
    float depthBiasClamp = 0.0f;
    float slopeScaledDepthBias = 0.0f;
    bool dynamicDepthBiasEnabled = false;
    bool depthEnabled = false;
    bool depthWriteEnabled = false;
    bool stencilEnabled = false;
    uint32_t stencilReadMask = 0xFF;
    uint32_t stencilWriteMask = 0xFF;
    uint32_t stencilReference = 0;
    RenderStencilFaceDesc stencilFrontFace;
    RenderStencilFaceDesc stencilBackFace;
    RenderMultisampling multisampling;
    bool alphaToCoverageEnabled = false;
    RenderPrimitiveTopology primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    RenderCullMode cullMode = RenderCullMode::NONE;
    RenderFrontFace frontFace = RenderFrontFace::CLOCKWISE;
    // Empty braces zero the array, and zero is UNKNOWN, so each slot used by renderTargetCount
    // needs a format from the caller. The blend array below instead gets the member defaults of
    // RenderBlendDesc, including the full write mask.
    RenderFormat renderTargetFormat[RenderMaxRenderTargets] = {};
    RenderBlendDesc renderTargetBlend[RenderMaxRenderTargets] = {};
    uint32_t renderTargetCount = 0;
    bool logicOpEnabled = false;
    // NOOP keeps the destination value, so enabling logic operations without choosing another one
    // here makes colour writes leave the target as it was.
    RenderLogicOperation logicOp = RenderLogicOperation::NOOP;
    RenderFormat depthTargetFormat = UNKNOWN;
    const RenderInputSlot* inputSlots = nullptr;
    uint32_t inputSlotsCount = 0;
    const RenderInputElement* inputElements = nullptr;
    uint32_t inputElementsCount = 0;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

enum class RenderRaytracingPipelineLibrarySymbolType : uint32_t {
    UNKNOWN = 0,
    RAYGEN = 1,
    MISS = 2,
    CLOSEST_HIT = 3,
    ANY_HIT = 4,
    INTERSECTION = 5,
    CALLABLE = 6
};

struct RenderRaytracingPipelineLibrarySymbol {
    const char* importName = nullptr;
    RenderRaytracingPipelineLibrarySymbolType symbolType = RenderRaytracingPipelineLibrarySymbolType::UNKNOWN;
    const char* exportName = nullptr;
    // Constants belong to the symbol rather than the library, so two symbols of one shader can be
    // given different values.
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

struct RenderRaytracingPipelineLibrary {
    const RenderShader* shader = nullptr;
    const RenderRaytracingPipelineLibrarySymbol* symbols = nullptr;
    uint32_t symbolsCount = 0;
};

// Names left null stand for stages the group does not have; a group for triangles, for example,
// uses the built-in intersection and names no intersection shader.
struct RenderRaytracingPipelineHitGroup {
    const char* hitGroupName = nullptr;
    const char* closestHitName = nullptr;
    const char* anyHitName = nullptr;
    const char* intersectionName = nullptr;
};

struct RenderRaytracingPipelineDesc {
    const RenderRaytracingPipelineLibrary* libraries = nullptr;
    uint32_t librariesCount = 0;
    const RenderRaytracingPipelineHitGroup* hitGroups = nullptr;
    uint32_t hitGroupsCount = 0;
    const RenderPipelineLayout* pipelineLayout = nullptr;
    uint32_t maxPayloadSize = 0;
    // Eight bytes, the room needed by the two barycentric floats of the built-in triangle
    // intersection. A custom intersection shader that reports more has to raise it.
    uint32_t maxAttributeSize = 2 * sizeof(float);
    // At a depth of 1 the ray generation shader may trace rays, but the hit and miss shaders those
    // rays reach may not trace further.
    uint32_t maxRecursionDepth = 1;
    bool stateUpdateEnabled = false;
};

// Returned by getProgram for a name and gathered into the binding groups below, which select
// programs by index and not by name.
struct RenderPipelineProgram {
    uint32_t programIndex = 0;
};

struct RenderBottomLevelASMesh {
    RenderBufferReference indexBuffer;
    RenderBufferReference vertexBuffer;
    RenderFormat indexFormat = UNKNOWN;
    RenderFormat vertexFormat = UNKNOWN;
    uint32_t indexCount = 0;
    uint32_t vertexCount = 0;
    uint32_t vertexStride = 0;
    // Geometry that is not opaque can invoke any-hit shaders during traversal; marking it opaque
    // skips them.
    bool isOpaque = false;
};

struct RenderTopLevelASInstance {
    RenderBufferReference bottomLevelAS;
    uint32_t instanceID = 0;
    // A ray considers an instance only if its own mask shares a bit with this one, so the default
    // of 0 hides the instance from all rays.
    uint32_t instanceMask = 0;
    uint32_t instanceContributionToHitGroupIndex = 0;
    bool cullDisable = false;
    // Three rows of four, starting as all zeros, which would collapse the instance to a point.
    // Even an unmoved instance needs 1 at [0][0], [1][1] and [2][2].
    float transform[3][4] = {};
};

// Filled by setBottomLevelASBuildInfo and then read by buildBottomLevelAS. The two sizes are
// needed in between, to make the scratch buffer and the structure before the build is recorded.
struct RenderBottomLevelASBuildInfo {
    uint32_t meshCount = 0;
    uint32_t primitiveCount = 0;
    std::vector<uint32_t> meshPrimitiveCounts;
    // False in a fresh record, although setBottomLevelASBuildInfo takes true as its default for
    // this preference.
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    uint64_t scratchSize = 0;
    uint64_t accelerationStructureSize = 0;
    std::vector<uint8_t> buildData;
};

struct RenderTopLevelASBuildInfo {
    // Bytes in CPU memory, while buildTopLevelAS takes a reference to an instances buffer, so they
    // have to be copied into such a buffer before the build runs.
    std::vector<uint8_t> instancesBufferData;
    uint32_t instanceCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    uint64_t scratchSize = 0;
    uint64_t accelerationStructureSize = 0;
};

struct RenderShaderBindingGroup {
    const RenderPipelineProgram* pipelinePrograms = nullptr;
    uint32_t pipelineProgramsCount = 0;
};

struct RenderShaderBindingGroups {
    RenderShaderBindingGroup rayGen;
    RenderShaderBindingGroup miss;
    RenderShaderBindingGroup hitGroup;
    RenderShaderBindingGroup callable;
};

// The zero defaults describe an empty group, so code that divides size by stride must check for a
// stride of 0 first.
struct RenderShaderBindingGroupInfo {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t stride = 0;
    uint32_t startIndex = 0;
};

struct RenderShaderBindingGroupsInfo {
    RenderShaderBindingGroupInfo rayGen;
    RenderShaderBindingGroupInfo miss;
    RenderShaderBindingGroupInfo hitGroup;
    RenderShaderBindingGroupInfo callable;
};

struct RenderShaderBindingTableInfo {
    // The table's contents in CPU memory. traceRays takes a buffer reference together with
    // `groups`, so these bytes must be in that buffer before the rays are traced.
    std::vector<uint8_t> tableBufferData;
    RenderShaderBindingGroupsInfo groups;
};

enum class RenderDescriptorRangeType : uint32_t {
    UNKNOWN = 0,
    CONSTANT_BUFFER = 1,
    FORMATTED_BUFFER = 2,
    READ_WRITE_FORMATTED_BUFFER = 3,
    TEXTURE = 4,
    READ_WRITE_TEXTURE = 5,
    SAMPLER = 6,
    STRUCTURED_BUFFER = 7,
    READ_WRITE_STRUCTURED_BUFFER = 8,
    BYTE_ADDRESS_BUFFER = 9,
    READ_WRITE_BYTE_ADDRESS_BUFFER = 10,
    ACCELERATION_STRUCTURE = 11
};

struct RenderDescriptorRange {
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
    // Descriptor indices run on from range to range, apart from `binding`. With counts of 1, 4 and
    // 2, the third range starts at index 1 + 4 = 5, so changing a count moves the indices of all
    // later ranges.
    uint32_t count = 0;
    uint32_t binding = 0;
    // Only for samplers: `count` samplers baked into the layout; the caller keeps the array alive.
    const RenderSampler* const* immutableSampler = nullptr;
};

struct RenderDescriptorSetDesc {
    const RenderDescriptorRange* descriptorRanges = nullptr;
    uint32_t descriptorRangesCount = 0;
    // Only the last range can be boundless: since indices count across ranges in order, its size
    // then cannot shift the start of another range.
    bool lastRangeIsBoundless = false;
    uint32_t boundlessRangeSize = 0;
};

struct RenderPushConstantRange {
    uint32_t binding = 0;
    uint32_t set = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    // NONE makes the range visible to no stage, so the caller has to name the stages that read it.
    RenderShaderStageFlags stageFlags = RenderShaderStageFlag::NONE;
};

enum class RenderRootDescriptorType : uint32_t {
    UNKNOWN = 0,
    CONSTANT_BUFFER = 1,
    SHADER_RESOURCE = 2,
    UNORDERED_ACCESS = 3
};

struct RenderRootDescriptorDesc {
    uint32_t shaderRegister = 0;
    uint32_t registerSpace = 0;
    RenderRootDescriptorType type = RenderRootDescriptorType::UNKNOWN;
};

// The order of these arrays matters to recording code, since command lists name push constant
// ranges, descriptor sets and root descriptors by index; reordering entries here means changing
// those calls too.
struct RenderPipelineLayoutDesc {
    const RenderPushConstantRange* pushConstantRanges = nullptr;
    uint32_t pushConstantRangesCount = 0;
    const RenderDescriptorSetDesc* descriptorSetDescs = nullptr;
    uint32_t descriptorSetDescsCount = 0;
    const RenderRootDescriptorDesc* rootDescriptorDescs = nullptr;
    uint32_t rootDescriptorDescsCount = 0;
    bool isLocal = false;
    bool allowInputLayout = false;
};

} // namespace trelm
