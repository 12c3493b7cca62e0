// Resource descriptions, initial states and the view descriptions descriptor sets write.
#include <algorithm>
#include <cstring>

#include "d3d12_rules.h"

namespace trelm {

namespace {

// Any non-zero alignment works: 257 aligned to 256 becomes 512, and 0 stays 0.
uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Levels or layers left from `first` of `total`, at most `wanted`.
uint32_t clampedCount(uint32_t total, uint32_t first, uint32_t wanted) {
    // The comparison comes first because the subtraction is unsigned and would wrap. Of 10 levels
    // from level 8, a request for 5 gives 2; from level 10 it gives 0. A very large request
    // therefore means all that is left.
    return first < total ? std::min(total - first, wanted) : 0;
}

} // namespace

// Apart from width and flags, D3D12 prescribes these values for a buffer: height, depth and levels
// of 1, one sample, unknown format and row-major layout. Alignment 0 selects the default placement
// alignment.
D3D12_RESOURCE_DESC makeBufferResourceDesc(const RenderBufferDesc& desc) {
    D3D12_RESOURCE_DESC resourceDesc = {};
    resourceDesc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    resourceDesc.Alignment = 0;
    // Constant buffer views cover multiples of 256 bytes, and makeBufferDescriptor rounds their
    // size up. Without the same rounding here, the view of a 100-byte buffer would reach past its
    // end.
    resourceDesc.Width = (desc.flags & RenderBufferFlag::CONSTANT) ? alignUp(desc.size, 256) : desc.size;
    resourceDesc.Height = 1;
    resourceDesc.DepthOrArraySize = 1;
    resourceDesc.MipLevels = 1;
    resourceDesc.Format = DXGI_FORMAT_UNKNOWN;
    resourceDesc.SampleDesc.Count = 1;
    resourceDesc.SampleDesc.Quality = 0;
    resourceDesc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    // Acceleration structure builds write both the structure and its scratch memory through
    // unordered access, so those buffers need the flag even when the caller did not ask for it.
    constexpr RenderBufferFlags kUnorderedFlags = RenderBufferFlag::ACCELERATION_STRUCTURE |
                                                  RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH |
                                                  RenderBufferFlag::UNORDERED_ACCESS;
    resourceDesc.Flags =
        (desc.flags & kUnorderedFlags) ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS : D3D12_RESOURCE_FLAG_NONE;
    return resourceDesc;
}

// D3D12 fixes these starting states: acceleration structures are created in their own state and
// remain in it, upload heap buffers start as generic read, and readback heap buffers as copy
// destination. Other buffers start in the common state.
D3D12_RESOURCE_STATES initialBufferState(const RenderBufferDesc& desc) {
    uint32_t state = D3D12_RESOURCE_STATE_COMMON;
    if (desc.flags & RenderBufferFlag::ACCELERATION_STRUCTURE) {
        state = D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE;
    }
    if (desc.heapType == RenderHeapType::UPLOAD) {
        state |= D3D12_RESOURCE_STATE_GENERIC_READ;
    } else if (desc.heapType == RenderHeapType::READBACK) {
        state |= D3D12_RESOURCE_STATE_COPY_DEST;
    }
    return D3D12_RESOURCE_STATES(state);
}

D3D12_RESOURCE_DESC makeTextureResourceDesc(const RenderTextureDesc& desc) {
    D3D12_RESOURCE_DESC resourceDesc = {};
    switch (desc.dimension) {
    case RenderTextureDimension::TEXTURE_1D: resourceDesc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE1D; break;
    case RenderTextureDimension::TEXTURE_2D: resourceDesc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D; break;
    case RenderTextureDimension::TEXTURE_3D: resourceDesc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE3D; break;
    default: resourceDesc.Dimension = D3D12_RESOURCE_DIMENSION_UNKNOWN; break;
    }
    resourceDesc.Alignment = 0;
    resourceDesc.Width = desc.width;
    resourceDesc.Height = desc.height;
    // D3D12 keeps depth and layer count in one 16-bit field, so only a 3D texture passes its
    // depth, and the value must fit 16 bits.
    resourceDesc.DepthOrArraySize =
        static_cast<UINT16>(desc.dimension == RenderTextureDimension::TEXTURE_3D ? desc.depth : desc.arraySize);
    resourceDesc.MipLevels = static_cast<UINT16>(desc.mipLevels);
    resourceDesc.Format = toDXGI(desc.format);
    resourceDesc.SampleDesc.Count = desc.multisampling.sampleCount;
    resourceDesc.SampleDesc.Quality = 0;
    // The unknown layout leaves the texel arrangement to the driver; row-major is used only on
    // request.
    resourceDesc.Layout = desc.textureArrangement == RenderTextureArrangement::ROW_MAJOR
                              ? D3D12_TEXTURE_LAYOUT_ROW_MAJOR
                              : D3D12_TEXTURE_LAYOUT_UNKNOWN;
    // The usages are independent and may be combined; each one permits the matching kind of view
    // on the resource.
    uint32_t flags = D3D12_RESOURCE_FLAG_NONE;
    if (desc.flags & RenderTextureFlag::RENDER_TARGET) {
        flags |= D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    }
    if (desc.flags & RenderTextureFlag::DEPTH_TARGET) {
        flags |= D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
    }
    if (desc.flags & RenderTextureFlag::UNORDERED_ACCESS) {
        flags |= D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
    }
    resourceDesc.Flags = D3D12_RESOURCE_FLAGS(flags);
    return resourceDesc;
}

// On false `clearValue` is left untouched, and the caller has none to pass on when it creates the
// texture.
bool makeTextureClearValue(const RenderTextureDesc& desc, D3D12_CLEAR_VALUE& clearValue) {
    if (desc.optimizedClearValue == nullptr) {
        return false;
    }
    static_assert(sizeof(clearValue.Color) == 16 && sizeof(desc.optimizedClearValue->color) == 16);
    clearValue = {};
    clearValue.Format = toDXGI(desc.optimizedClearValue->format);
    // In D3D12_CLEAR_VALUE the colour shares its storage with the depth and stencil values, so
    // these 16 bytes set the whole union.
    memcpy(clearValue.Color, &desc.optimizedClearValue->color, sizeof(clearValue.Color));
    return true;
}

// Levels and layers are cut to what the texture has left, so the view makers below use the counts
// without checking them again. A view that starts past the end gets a count of 0 and no wrapped
// number.
D3D12TextureViewInfo makeTextureViewInfo(const RenderTextureDesc& texture, const RenderTextureViewDesc& view) {
    D3D12TextureViewInfo info;
    info.format = toViewFormat(toDXGI(view.format));
    info.dimension = view.dimension;
    info.mipSlice = view.mipSlice;
    info.mipLevels = clampedCount(texture.mipLevels, view.mipSlice, view.mipLevels);
    info.arrayIndex = view.arrayIndex;
    info.arraySize = clampedCount(texture.arraySize, view.arrayIndex, view.arraySize);
    info.componentMapping = toD3D12(view.componentMapping);
    return info;
}

// The view's dimension, its layer count and the texture's sample count together pick the D3D12
// view dimension. Each of those has its own union member, and only the member that matches may be
// filled.
D3D12_SHADER_RESOURCE_VIEW_DESC makeTextureSRV(const D3D12TextureViewInfo& view, uint32_t textureSampleCount) {
    D3D12_SHADER_RESOURCE_VIEW_DESC desc = {};
    desc.Format = view.format;
    desc.Shader4ComponentMapping = view.componentMapping;
    // Sample counts of 0 and 1 both count as single-sampled.
    const bool multisampled = textureSampleCount >= 2;
    switch (view.dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
        if (view.arraySize < 2) {
            desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE1D;
            desc.Texture1D.MostDetailedMip = view.mipSlice;
            desc.Texture1D.MipLevels = view.mipLevels;
        } else {
            desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE1DARRAY;
            desc.Texture1DArray.MostDetailedMip = view.mipSlice;
            desc.Texture1DArray.MipLevels = view.mipLevels;
            desc.Texture1DArray.FirstArraySlice = view.arrayIndex;
            desc.Texture1DArray.ArraySize = view.arraySize;
        }
        break;
    case RenderTextureViewDimension::TEXTURE_2D:
        if (!multisampled && view.arraySize < 2) {
            desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
            desc.Texture2D.MostDetailedMip = view.mipSlice;
            desc.Texture2D.MipLevels = view.mipLevels;
        } else if (!multisampled) {
            desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
            desc.Texture2DArray.MostDetailedMip = view.mipSlice;
            desc.Texture2DArray.MipLevels = view.mipLevels;
            desc.Texture2DArray.FirstArraySlice = view.arrayIndex;
            desc.Texture2DArray.ArraySize = view.arraySize;
        } else if (view.arraySize < 2) {
            desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DMS;
        } else {
            desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DMSARRAY;
            desc.Texture2DMSArray.FirstArraySlice = view.arrayIndex;
            desc.Texture2DMSArray.ArraySize = view.arraySize;
        }
        break;
    case RenderTextureViewDimension::TEXTURE_3D:
        desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE3D;
        desc.Texture3D.MostDetailedMip = view.mipSlice;
        desc.Texture3D.MipLevels = view.mipLevels;
        break;
    case RenderTextureViewDimension::TEXTURE_CUBE:
        // Layers are counted as faces, six to a cube. Up to 6 faces make one plain cube; 12 make
        // an array of 2 cubes. The division drops an incomplete last cube, so 13 faces also give
        // 2.
        if (view.arraySize < 7) {
            desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBE;
            desc.TextureCube.MostDetailedMip = view.mipSlice;
            desc.TextureCube.MipLevels = view.mipLevels;
        } else {
            desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBEARRAY;
            desc.TextureCubeArray.MostDetailedMip = view.mipSlice;
            desc.TextureCubeArray.MipLevels = view.mipLevels;
            desc.TextureCubeArray.First2DArrayFace = view.arrayIndex;
            desc.TextureCubeArray.NumCubes = view.arraySize / 6;
        }
        break;
    default: desc.ViewDimension = D3D12_SRV_DIMENSION_UNKNOWN; break;
    }
    return desc;
}

// With no resource to take them from, format and dimension have to be spelled out for D3D12 to
// accept a null descriptor.
D3D12_SHADER_RESOURCE_VIEW_DESC makeNullTextureSRV() {
    D3D12_SHADER_RESOURCE_VIEW_DESC desc = {};
    desc.Format = DXGI_FORMAT_R32_FLOAT;
    desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
    desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    return desc;
}

// An unordered access view covers exactly one level, so the view's level count plays no part. Cube
// views and other dimensions not listed fall through to a zeroed description, whose view dimension
// is unknown.
D3D12_UNORDERED_ACCESS_VIEW_DESC makeTextureUAV(const D3D12TextureViewInfo& view) {
    D3D12_UNORDERED_ACCESS_VIEW_DESC desc = {};
    desc.Format = view.format;
    switch (view.dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
        if (view.arraySize > 1) {
            desc.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE1DARRAY;
            desc.Texture1DArray.MipSlice = view.mipSlice;
            desc.Texture1DArray.FirstArraySlice = view.arrayIndex;
            desc.Texture1DArray.ArraySize = view.arraySize;
        } else {
            desc.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE1D;
            desc.Texture1D.MipSlice = view.mipSlice;
        }
        break;
    case RenderTextureViewDimension::TEXTURE_2D:
        if (view.arraySize > 1) {
            desc.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2DARRAY;
            desc.Texture2DArray.MipSlice = view.mipSlice;
            desc.Texture2DArray.FirstArraySlice = view.arrayIndex;
            desc.Texture2DArray.ArraySize = view.arraySize;
            desc.Texture2DArray.PlaneSlice = 0;
        } else {
            desc.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
            desc.Texture2D.MipSlice = view.mipSlice;
            desc.Texture2D.PlaneSlice = 0;
        }
        break;
    case RenderTextureViewDimension::TEXTURE_3D:
        desc.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE3D;
        desc.Texture3D.MipSlice = view.mipSlice;
        desc.Texture3D.FirstWSlice = 0;
        desc.Texture3D.WSize = 0;
        break;
    default: break;
    }
    return desc;
}

// `kind` tells the caller which of the three descriptions to use. It is set only once the input
// has proved usable; each early exit leaves it at its initial value, so check it before creating a
// view.
D3D12BufferDescriptor makeBufferDescriptor(const D3D12BufferDescriptorInput& input) {
    D3D12BufferDescriptor descriptor;
    // A requested size of 0 stands for the whole buffer.
    const uint64_t size = input.requestedSize != 0 ? input.requestedSize : input.bufferSize;
    D3D12_SHADER_RESOURCE_VIEW_DESC& srv = descriptor.srv;
    D3D12_UNORDERED_ACCESS_VIEW_DESC& uav = descriptor.uav;
    // Both descriptions are prepared up front, since the common fields do not depend on the type.
    // The one that `kind` does not name carries no meaning.
    srv.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
    srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;

    // Structured views: element count from the given size, or to the end of the buffer.
    uint64_t structuredFirst = 0;
    uint64_t structuredCount = 0;
    uint32_t structuredStride = 0;
    const bool structured = input.type == RenderDescriptorRangeType::STRUCTURED_BUFFER ||
                            input.type == RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER;
    if (structured) {
        // Checked before the divisions below, which would otherwise divide by a zero stride.
        if (input.structuredView == nullptr || input.structuredView->structureByteStride == 0) {
            return descriptor;
        }
        structuredStride = input.structuredView->structureByteStride;
        structuredFirst = input.structuredView->firstElement;
        // A given size counts from the first element and is taken as it stands, so the caller
        // keeps it within the buffer: 256 bytes at stride 16 are 16 elements.
        if (input.requestedSize != 0) {
            structuredCount = input.requestedSize / structuredStride;
        } else {
            // A 1024-byte buffer at stride 16 holds 64 elements, so starting at 60 leaves 4. A
            // start at or past 64 ends without a view, as the unsigned subtraction would otherwise
            // give zero or wrap.
            const uint64_t total = input.bufferSize / structuredStride;
            if (structuredFirst >= total) {
                return descriptor;
            }
            structuredCount = total - structuredFirst;
        }
    }

    switch (input.type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER:
        descriptor.kind = D3D12BufferDescriptor::Kind::CBV;
        descriptor.cbv.BufferLocation = input.gpuAddress;
        // D3D12 accepts only multiples of 256 here, so 100 bytes become 256. The buffer has room
        // for it when it was described with the constant flag.
        descriptor.cbv.SizeInBytes = static_cast<UINT>(alignUp(size, 256));
        break;
    case RenderDescriptorRangeType::FORMATTED_BUFFER:
        // Without a format there is no element size to divide by, so no view is described.
        if (input.formattedFormat == UNKNOWN) {
            break;
        }
        descriptor.kind = D3D12BufferDescriptor::Kind::SRV;
        srv.Format = toDXGI(input.formattedFormat);
        srv.Buffer.FirstElement = 0;
        // Only whole elements count: 1022 bytes of a 4-byte format give 255.
        srv.Buffer.NumElements = static_cast<UINT>(size / RenderFormatSize(input.formattedFormat));
        break;
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER:
        if (input.formattedFormat == UNKNOWN) {
            break;
        }
        descriptor.kind = D3D12BufferDescriptor::Kind::UAV;
        uav.Format = toDXGI(input.formattedFormat);
        uav.Buffer.FirstElement = 0;
        uav.Buffer.NumElements = static_cast<UINT>(size / RenderFormatSize(input.formattedFormat));
        break;
    case RenderDescriptorRangeType::STRUCTURED_BUFFER:
        descriptor.kind = D3D12BufferDescriptor::Kind::SRV;
        // An unknown format together with a non-zero stride is what marks a structured view for
        // D3D12.
        srv.Format = DXGI_FORMAT_UNKNOWN;
        srv.Buffer.FirstElement = structuredFirst;
        srv.Buffer.NumElements = static_cast<UINT>(structuredCount);
        srv.Buffer.StructureByteStride = structuredStride;
        break;
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
        descriptor.kind = D3D12BufferDescriptor::Kind::UAV;
        uav.Format = DXGI_FORMAT_UNKNOWN;
        uav.Buffer.FirstElement = structuredFirst;
        // Count and start come from the same calculation as for the read-only view, so both types
        // see the same elements.
        uav.Buffer.NumElements = static_cast<UINT>(structuredCount);
        uav.Buffer.StructureByteStride = structuredStride;
        break;
    case RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER:
        descriptor.kind = D3D12BufferDescriptor::Kind::SRV;
        // A raw view needs this format and the raw flag together, and counts in 4-byte words: 1024
        // bytes are 256 elements.
        srv.Format = DXGI_FORMAT_R32_TYPELESS;
        srv.Buffer.Flags = D3D12_BUFFER_SRV_FLAG_RAW;
        srv.Buffer.NumElements = static_cast<UINT>(size / 4);
        break;
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER:
        descriptor.kind = D3D12BufferDescriptor::Kind::UAV;
        uav.Format = DXGI_FORMAT_R32_TYPELESS;
        uav.Buffer.Flags = D3D12_BUFFER_UAV_FLAG_RAW;
        uav.Buffer.NumElements = static_cast<UINT>(size / 4);
        break;
    // Types that are not buffers end here with `kind` unchanged.
    default: break;
    }
    return descriptor;
}

} // namespace trelm
