// The plain records that the render interface's operations take and return.
// Records are filled by callers on the stack; pointers in them are not owned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trelm/render_format.h"

namespace trelm {

// A native window: the SDL window (SDL_Window*) on Linux, the HWND on Windows.
using RenderWindow = void*;

// Zero is UNKNOWN, so a zeroed record reads as not filled in.
enum class RenderShaderFormat : uint32_t { UNKNOWN = 0, DXIL = 1, SPIRV = 2 };

struct RenderInterfaceCapabilities {
    RenderShaderFormat shaderFormat = RenderShaderFormat::UNKNOWN;
};

// DIRECT is 1 here but 0 in D3D12, so the value has to be mapped, not cast. COPY sends the D3D12
// barrier planning down a path of its own.
enum class RenderCommandListType : uint32_t { UNKNOWN = 0, DIRECT = 1, COMPUTE = 2, COPY = 3 };

enum class RenderDeviceType : uint32_t { UNKNOWN = 0, INTEGRATED = 1, DISCRETE = 2, VIRTUAL = 3, CPU = 4 };

struct RenderDeviceDescription {
    std::string name = "Unknown";
    RenderDeviceType type = RenderDeviceType::UNKNOWN;
    uint32_t vendorId = 0;
    uint64_t driverVersion = 0;
    uint64_t dedicatedVideoMemory = 0;
};

// Everything starts out absent, so a backend that leaves a field alone reports the feature as
// missing. The D3D12 path does this with indexTypeUint8.
struct RenderDeviceCapabilities {
    bool geometryShader = false;
    bool raytracing = false;
    // On D3D12 this needs raytracing tier 1.1, while `raytracing` is already true at tier 1.0, so
    // the first can be false while the second is true.
    bool raytracingStateUpdate = false;
    bool sampleLocations = false;
    bool resolveModes = false;
    bool descriptorIndexing = false;
    bool scalarBlockLayout = false;
    bool bufferDeviceAddress = false;
    bool samplerMirrorClampToEdge = false;
    bool presentWait = false;
    bool displayTiming = false;
    // 8-bit index buffers (RenderIndexBufferView with R8_UINT) may be bound.
    bool indexTypeUint8 = false;
    // Blend factors may name the pixel shader's second colour output (SRC1_*, INV_SRC1_*).
    bool dualSourceBlending = false;
    // Pipelines take specialisation constants (RenderSpecConstant) at creation.
    bool specializedShaders = false;
    RenderFormat preferredSwapChainFormat = UNKNOWN;
    // Zero means not reported; the D3D12 path gives a fixed 16384.
    uint64_t maxTextureSize = 0;
    bool preferHDR = false;
};

using RenderSampleCounts = uint32_t;
// Each value is the sample count itself and also a single bit, so counts can be joined in a
// RenderSampleCounts mask: 2 and 4 samples together give 0x6. The enum is unscoped so that it
// converts to that mask without a cast.
enum RenderSampleCount : uint32_t {
    RenderSampleCount_1 = 0x1,
    RenderSampleCount_2 = 0x2,
    RenderSampleCount_4 = 0x4,
    RenderSampleCount_8 = 0x8,
    RenderSampleCount_16 = 0x10,
    RenderSampleCount_32 = 0x20,
    RenderSampleCount_64 = 0x40,
};

// D3D12 barrier planning skips UPLOAD and READBACK buffers altogether. GPU_UPLOAD is not skipped
// and takes transitions like DEFAULT.
enum class RenderHeapType : uint32_t { UNKNOWN = 0, DEFAULT = 1, UPLOAD = 2, READBACK = 3, GPU_UPLOAD = 4 };

using RenderBufferFlags = uint32_t;
namespace RenderBufferFlag {
constexpr RenderBufferFlags NONE = 0x0;
constexpr RenderBufferFlags VERTEX = 0x1;
constexpr RenderBufferFlags INDEX = 0x2;
constexpr RenderBufferFlags STORAGE = 0x4;
constexpr RenderBufferFlags CONSTANT = 0x8;
constexpr RenderBufferFlags FORMATTED = 0x10;
// This bit outranks the others in bufferResourceState: such a buffer gets the acceleration
// structure state whatever the stages and access are.
constexpr RenderBufferFlags ACCELERATION_STRUCTURE = 0x20;
constexpr RenderBufferFlags ACCELERATION_STRUCTURE_INPUT = 0x40;
constexpr RenderBufferFlags ACCELERATION_STRUCTURE_SCRATCH = 0x80;
constexpr RenderBufferFlags SHADER_BINDING_TABLE = 0x100;
// Not the same as STORAGE: the D3D12 rules test only this bit for the unordered access state and
// for UAV barriers, so STORAGE alone brings neither.
constexpr RenderBufferFlags UNORDERED_ACCESS = 0x200;
} // namespace RenderBufferFlag

// The heap type has no usable default, unlike RenderPoolDesc, which starts at DEFAULT; the caller
// names it.
struct RenderBufferDesc {
    uint64_t size = 0;
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    RenderBufferFlags flags = RenderBufferFlag::NONE;
    bool committed = false;
};

struct RenderRange {
    uint64_t begin = 0;
    uint64_t end = 0;
};

// Declared only, because the records here hold no more than pointers to it.
struct RenderBuffer;

struct RenderBufferReference {
    RenderBuffer* ref = nullptr;
    uint64_t offset = 0;

    RenderBufferReference() = default;
    // Not marked explicit, so a bare RenderBuffer* converts to a reference to its first byte
    // wherever a RenderBufferReference is expected.
    RenderBufferReference(RenderBuffer* buffer, uint64_t byteOffset = 0) : ref(buffer), offset(byteOffset) {}
};

struct RenderBufferStructuredView {
    uint32_t structureByteStride = 0;
    uint32_t firstElement = 0;
};

enum class RenderTextureDimension : uint32_t { UNKNOWN = 0, TEXTURE_1D = 1, TEXTURE_2D = 2, TEXTURE_3D = 3 };

using RenderTextureFlags = uint32_t;
namespace RenderTextureFlag {
constexpr RenderTextureFlags NONE = 0x0;
constexpr RenderTextureFlags RENDER_TARGET = 0x1;
// Together with two or more samples and enabled sample locations, this bit makes the D3D12 barrier
// plan set the sample positions before it transitions the texture.
constexpr RenderTextureFlags DEPTH_TARGET = 0x2;
constexpr RenderTextureFlags STORAGE = 0x4;
// Decides what the GENERAL layout means on D3D12: the unordered access state with this bit, COMMON
// without it.
constexpr RenderTextureFlags UNORDERED_ACCESS = 0x8;
constexpr RenderTextureFlags CUBE = 0x10;
} // namespace RenderTextureFlag

// As in D3D12, UNKNOWN leaves the texel order to the driver, while ROW_MAJOR stores the rows one
// after another.
enum class RenderTextureArrangement : uint32_t { UNKNOWN = 0, ROW_MAJOR = 1 };

// The D3D12 path copies both numbers unchanged into its sample positions. D3D12 counts these in
// sixteenths of a pixel from the pixel centre, from -8 to 7, so x = 4 lies a quarter pixel to the
// right.
struct RenderSampleLocation {
    int8_t x = 0;
    int8_t y = 0;
};

struct RenderMultisampling {
    uint32_t sampleCount = 1;
    // Only the first sampleCount entries are read, and the D3D12 path caps that number at the 16
    // held here. They have no effect until sampleLocationsEnabled is set.
    RenderSampleLocation sampleLocations[16] = {};
    bool sampleLocationsEnabled = false;
};

struct RenderColor {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
};

// Nothing in the record tells which union member was written; writer and reader have to agree on
// it through `format`, a depth format going with depth and stencil.
struct RenderClearValue {
    RenderFormat format = UNKNOWN;
    union {
        RenderColor color;
        struct {
            float depth;
            uint8_t stencil;
        };
    };

    // The member initialisers of RenderColor make its constructor non-trivial, so the union cannot
    // construct itself and needs this one. It starts with `color` as the live member, all zero.
    RenderClearValue() : color() {}
};

// The defaults describe a single texel with one level and one layer, but dimension and format stay
// UNKNOWN and have to be set.
struct RenderTextureDesc {
    RenderTextureDimension dimension = RenderTextureDimension::UNKNOWN;
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t depth = 1;
    uint32_t mipLevels = 1;
    uint32_t arraySize = 1;
    RenderMultisampling multisampling;
    RenderFormat format = UNKNOWN;
    RenderTextureArrangement textureArrangement = RenderTextureArrangement::UNKNOWN;
    // Borrowed: the value pointed to has to live until the call that reads this description has
    // returned.
    const RenderClearValue* optimizedClearValue = nullptr;
    RenderTextureFlags flags = RenderTextureFlag::NONE;
    bool committed = false;
};

// A cube exists only as a view dimension. The texture dimensions have no cube;
// RenderTextureFlag::CUBE marks the texture instead.
enum class RenderTextureViewDimension : uint32_t {
    UNKNOWN = 0,
    TEXTURE_1D = 1,
    TEXTURE_2D = 2,
    TEXTURE_3D = 3,
    TEXTURE_CUBE = 4
};

// IDENTITY leaves a channel where it is, so a default RenderComponentMapping changes nothing.
// Setting r to B and b to R swaps red and blue.
enum class RenderSwizzle : uint8_t { IDENTITY = 0, ZERO = 1, ONE = 2, R = 3, G = 4, B = 5, A = 6 };

struct RenderComponentMapping {
    RenderSwizzle r = RenderSwizzle::IDENTITY;
    RenderSwizzle g = RenderSwizzle::IDENTITY;
    RenderSwizzle b = RenderSwizzle::IDENTITY;
    RenderSwizzle a = RenderSwizzle::IDENTITY;
};

struct RenderTextureViewDesc {
    RenderFormat format = UNKNOWN;
    RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
    // More levels or layers than are left from mipSlice or arrayIndex mean all of them.
    uint32_t mipLevels = 0xFFFFFFFFu;
    // The first level seen. With mipSlice 2 on a texture of five levels, the default mipLevels
    // covers levels 2, 3 and 4.
    uint32_t mipSlice = 0;
    uint32_t arraySize = 0xFFFFFFFFu;
    uint32_t arrayIndex = 0;
    RenderComponentMapping componentMapping;
};

enum class RenderFilter : uint32_t { UNKNOWN = 0, NEAREST = 1, LINEAR = 2 };
enum class RenderMipmapMode : uint32_t { UNKNOWN = 0, NEAREST = 1, LINEAR = 2 };
enum class RenderTextureAddressMode : uint32_t {
    UNKNOWN = 0,
    WRAP = 1,
    MIRROR = 2,
    CLAMP = 3,
    BORDER = 4,
    // Mirrors once around zero and then clamps to the edge, which is what the
    // samplerMirrorClampToEdge capability is about.
    MIRROR_ONCE = 5
};
enum class RenderComparisonFunction : uint32_t {
    UNKNOWN = 0,
    NEVER = 1,
    LESS = 2,
    EQUAL = 3,
    LESS_EQUAL = 4,
    GREATER = 5,
    NOT_EQUAL = 6,
    GREATER_EQUAL = 7,
    ALWAYS = 8
};
enum class RenderBorderColor : uint32_t { UNKNOWN = 0, TRANSPARENT_BLACK = 1, OPAQUE_BLACK = 2, OPAQUE_WHITE = 3 };
enum class RenderShaderVisibility : uint32_t { UNKNOWN = 0, ALL = 1, VERTEX = 2, GEOMETRY = 3, PIXEL = 4 };

// Untouched, this is a trilinear sampler that wraps on all three axes. maxAnisotropy and
// comparisonFunc already hold values, but each has its own enable flag, and both flags start
// false.
struct RenderSamplerDesc {
    RenderFilter minFilter = RenderFilter::LINEAR;
    RenderFilter magFilter = RenderFilter::LINEAR;
    RenderMipmapMode mipmapMode = RenderMipmapMode::LINEAR;
    RenderTextureAddressMode addressU = RenderTextureAddressMode::WRAP;
    RenderTextureAddressMode addressV = RenderTextureAddressMode::WRAP;
    RenderTextureAddressMode addressW = RenderTextureAddressMode::WRAP;
    float mipLODBias = 0.0f;
    uint32_t maxAnisotropy = 16;
    bool anisotropyEnabled = false;
    RenderComparisonFunction comparisonFunc = RenderComparisonFunction::LESS_EQUAL;
    bool comparisonEnabled = false;
    RenderBorderColor borderColor = RenderBorderColor::OPAQUE_BLACK;
    float minLOD = 0.0f;
    // Far above any real level number, so it sets no limit: a texture 16384 texels wide has just
    // 15 levels.
    float maxLOD = 1000.0f;
    RenderShaderVisibility shaderVisibility = RenderShaderVisibility::ALL;
};

struct RenderPoolDesc {
    RenderHeapType heapType = RenderHeapType::DEFAULT;
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0;
    bool useLinearAlgorithm = false;
    bool allowOnlyBuffers = false;
};

struct RenderSwapChainDesc {
    RenderWindow window = nullptr;
    RenderFormat format = UNKNOWN;
    uint32_t textureCount = 0;
    bool presentWaitEnabled = false;
    uint32_t maxFrameLatency = 1;
};

struct RenderTexture;
struct RenderTextureView;

// Both colour arrays share colorAttachmentsCount, so whichever array is given needs that many
// entries. The arrays are borrowed, like the objects they point at.
struct RenderFramebufferDesc {
    const RenderTexture** colorAttachments = nullptr;
    const RenderTextureView** colorAttachmentViews = nullptr;
    uint32_t colorAttachmentsCount = 0;
    const RenderTexture* depthAttachment = nullptr;
    const RenderTextureView* depthAttachmentView = nullptr;
    bool depthAttachmentReadOnly = false;
};

enum class RenderAccelerationStructureType : uint32_t { UNKNOWN = 0, TOP_LEVEL = 1, BOTTOM_LEVEL = 2 };

struct RenderAccelerationStructureDesc {
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
    RenderBufferReference buffer;
    uint64_t size = 0;
};

struct RenderViewport {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float minDepth = 0.0f;
    float maxDepth = 1.0f;
};

// Signed, so a rectangle may start left of or above the target. clipScissor raises such edges to
// zero.
struct RenderRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct RenderBox {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t front = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t back = 0;
};

struct RenderIndexBufferView {
    RenderBufferReference buffer;
    uint32_t size = 0;
    RenderFormat format = UNKNOWN;
};

// Carries no stride. The stride belongs to the RenderInputSlot with the same slot number, where
// vertexBufferStride looks it up.
struct RenderVertexBufferView {
    RenderBufferReference buffer;
    uint32_t size = 0;
};

enum class RenderInputSlotClassification : uint32_t { UNKNOWN = 0, PER_VERTEX_DATA = 1, PER_INSTANCE_DATA = 2 };

struct RenderInputSlot {
    // The slot number, not the position in an array of slots, so slots may be listed in any order
    // and with gaps.
    uint32_t index = 0;
    uint32_t stride = 0;
    RenderInputSlotClassification classification = RenderInputSlotClassification::PER_VERTEX_DATA;
};

using RenderBarrierStages = uint32_t;
namespace RenderBarrierStage {
constexpr RenderBarrierStages NONE = 0x0;
constexpr RenderBarrierStages GRAPHICS = 0x1;
constexpr RenderBarrierStages COMPUTE = 0x2;
constexpr RenderBarrierStages COPY = 0x4;
constexpr RenderBarrierStages GRAPHICS_AND_COMPUTE = GRAPHICS | COMPUTE;
// bufferResourceState compares the whole stage mask and does not test single bits. ALL with READ
// therefore matches none of its read branches and gives COMMON.
constexpr RenderBarrierStages ALL = GRAPHICS | COMPUTE | COPY;
} // namespace RenderBarrierStage

using RenderBufferAccessBits = uint32_t;
namespace RenderBufferAccess {
constexpr RenderBufferAccessBits NONE = 0x0;
constexpr RenderBufferAccessBits READ = 0x1;
constexpr RenderBufferAccessBits WRITE = 0x2;
} // namespace RenderBufferAccess

// Names only the access that comes next. The state before it is tracked per resource, which is why
// no "before" field appears here or in RenderTextureBarrier.
struct RenderBufferBarrier {
    RenderBuffer* buffer = nullptr;
    RenderBufferAccessBits access = RenderBufferAccess::NONE;
};

enum class RenderTextureLayout : uint32_t {
    UNKNOWN = 0,
    GENERAL = 1,
    // The one layout whose D3D12 state depends on the barrier's stages: pixel shader, non-pixel
    // shader or both.
    SHADER_READ = 2,
    COLOR_WRITE = 3,
    DEPTH_WRITE = 4,
    DEPTH_READ = 5,
    COPY_SOURCE = 6,
    COPY_DEST = 7,
    RESOLVE_SOURCE = 8,
    RESOLVE_DEST = 9,
    PRESENT = 10
};

// The layout holds for the whole texture; the D3D12 path transitions all subresources at once.
struct RenderTextureBarrier {
    RenderTexture* texture = nullptr;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
};

enum class RenderTextureCopyType : uint32_t { UNKNOWN = 0, SUBRESOURCE = 1, PLACED_FOOTPRINT = 2 };

// `type` tells which union member is live and which pointer counts. The two factories below set
// these together, so filling the record by hand risks a mismatch.
struct RenderTextureCopyLocation {
    const RenderTexture* texture = nullptr;
    const RenderBuffer* buffer = nullptr;
    RenderTextureCopyType type = RenderTextureCopyType::UNKNOWN;
    union {
        struct {
            uint32_t mipLevel;
            uint32_t arrayIndex;
        } subresource;
        struct {
            RenderFormat format;
            uint32_t width;
            uint32_t height;
            uint32_t depth;
            // Counted in texels, not bytes. makeCopyLocation multiplies it by the texel size: 256
            // texels of a 4-byte format make a row pitch of 1024 bytes.
            uint32_t rowWidth;
            uint64_t offset;
        } placedFootprint;
    };

    // Value-initialises the larger union member, so an unfilled location reads as zeros.
    RenderTextureCopyLocation() : placedFootprint() {}

    // Leaves `buffer` null. Writing the two numbers makes `subresource` the live union member in
    // place of the one the constructor started.
    static RenderTextureCopyLocation Subresource(const RenderTexture* texture, uint32_t mipLevel = 0,
                                                 uint32_t arrayIndex = 0) {
        RenderTextureCopyLocation location;
        location.texture = texture;
        location.type = RenderTextureCopyType::SUBRESOURCE;
        location.subresource.mipLevel = mipLevel;
        location.subresource.arrayIndex = arrayIndex;
        return location;
    }

    // Leaves `texture` null. D3D12 wants a row pitch that is a multiple of 256 bytes, and
    // makeCopyLocation does not round up to that, so for a 4-byte format rowWidth should be a
    // multiple of 64 texels.
    static RenderTextureCopyLocation PlacedFootprint(const RenderBuffer* buffer, RenderFormat format, uint32_t width,
                                                     uint32_t height, uint32_t depth, uint32_t rowWidth,
                                                     uint64_t offset = 0) {
        RenderTextureCopyLocation location;
        location.buffer = buffer;
        location.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        location.placedFootprint.format = format;
        location.placedFootprint.width = width;
        location.placedFootprint.height = height;
        location.placedFootprint.depth = depth;
        location.placedFootprint.rowWidth = rowWidth;
        location.placedFootprint.offset = offset;
        return location;
    }
};

// Zero is MIN here, so a zeroed field already asks for a real mode. D3D12 numbers MIN as 1, so
// these values have to be mapped, not cast.
enum class RenderResolveMode : uint32_t { MIN = 0, MAX = 1, AVERAGE = 2 };

} // namespace trelm
