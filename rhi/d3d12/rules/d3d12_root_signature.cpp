// The root-signature shape of a pipeline layout. The descriptor-range arrays are sized before any
// table points into them, so the pointers the parameters hold stay valid until the next build.
#include <climits>

#include "d3d12_rules.h"

namespace trelm {

namespace {

D3D12_ROOT_PARAMETER_TYPE rootDescriptorParameterType(RenderRootDescriptorType type) {
    switch (type) {
    case RenderRootDescriptorType::CONSTANT_BUFFER: return D3D12_ROOT_PARAMETER_TYPE_CBV;
    case RenderRootDescriptorType::SHADER_RESOURCE: return D3D12_ROOT_PARAMETER_TYPE_SRV;
    case RenderRootDescriptorType::UNORDERED_ACCESS: return D3D12_ROOT_PARAMETER_TYPE_UAV;
    default:
        // Rejected by the serialiser, which says why.
        return D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    }
}

// The parameter stores only the pointer, so `ranges` must be a contiguous run that outlives every
// use of the result.
D3D12_ROOT_PARAMETER descriptorTable(const D3D12_DESCRIPTOR_RANGE* ranges, uint32_t count) {
    D3D12_ROOT_PARAMETER parameter = {};
    parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    parameter.DescriptorTable.NumDescriptorRanges = count;
    parameter.DescriptorTable.pDescriptorRanges = ranges;
    parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    return parameter;
}

// A static sampler takes its border as an enum value rather than the colour a sampler description
// holds, so it comes from the sampler's stored `borderColor`. Visibility also comes from the
// sampler, whereas the root parameters are visible to all stages.
D3D12_STATIC_SAMPLER_DESC staticSampler(const D3D12Sampler& sampler, uint32_t shaderRegister, uint32_t registerSpace) {
    const D3D12_SAMPLER_DESC& desc = sampler.samplerDesc;
    D3D12_STATIC_SAMPLER_DESC staticDesc = {};
    staticDesc.Filter = desc.Filter;
    staticDesc.AddressU = desc.AddressU;
    staticDesc.AddressV = desc.AddressV;
    staticDesc.AddressW = desc.AddressW;
    staticDesc.MipLODBias = desc.MipLODBias;
    staticDesc.MaxAnisotropy = desc.MaxAnisotropy;
    staticDesc.ComparisonFunc = desc.ComparisonFunc;
    staticDesc.BorderColor = toD3D12StaticBorder(sampler.borderColor);
    staticDesc.MinLOD = desc.MinLOD;
    staticDesc.MaxLOD = desc.MaxLOD;
    staticDesc.ShaderRegister = shaderRegister;
    staticDesc.RegisterSpace = registerSpace;
    staticDesc.ShaderVisibility = toD3D12(sampler.shaderVisibility);
    return staticDesc;
}

} // namespace

// Works in two passes over the sets: the first counts table ranges, the second fills them and
// emits the tables. The order in which parameters are pushed is the root index order, so moving a
// block changes the indices that callers bind with. `desc` points into this object's vectors and
// holds only while they are left alone.
void D3D12RootSignatureShape::build(const RenderPipelineLayoutDesc& layoutDesc) {
    // Clearing keeps each vector's capacity, which is what lets a reused shape build without
    // allocating.
    parameters.clear();
    viewRanges.clear();
    samplerRanges.clear();
    staticSamplers.clear();
    setViewRootIndices.clear();
    setSamplerRootIndices.clear();
    rootDescriptors.clear();

    // A null array counts as empty whatever its count says; push constants and root descriptors
    // follow the same rule.
    const uint32_t setCount = layoutDesc.descriptorSetDescs != nullptr ? layoutDesc.descriptorSetDescsCount : 0;
    size_t viewRangeCount = 0;
    size_t samplerRangeCount = 0;
    // This pass must skip and sort ranges exactly as the filling pass does, since the cursors
    // there index the arrays without a bounds check.
    for (uint32_t s = 0; s < setCount; s++) {
        const RenderDescriptorSetDesc& set = layoutDesc.descriptorSetDescs[s];
        for (uint32_t r = 0; r < set.descriptorRangesCount; r++) {
            const RenderDescriptorRange& range = set.descriptorRanges[r];
            if (range.immutableSampler != nullptr) {
                continue;
            }
            if (range.type == RenderDescriptorRangeType::SAMPLER) {
                samplerRangeCount++;
            } else {
                viewRangeCount++;
            }
        }
    }
    viewRanges.resize(viewRangeCount);
    samplerRanges.resize(samplerRangeCount);

    const uint32_t pushConstantCount =
        layoutDesc.pushConstantRanges != nullptr ? layoutDesc.pushConstantRangesCount : 0;
    // Push constants go in first, while `parameters` is empty, so a range's position is also its
    // root index.
    for (uint32_t i = 0; i < pushConstantCount; i++) {
        const RenderPushConstantRange& range = layoutDesc.pushConstantRanges[i];
        D3D12_ROOT_PARAMETER parameter = {};
        parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
        parameter.Constants.ShaderRegister = range.binding;
        parameter.Constants.RegisterSpace = range.set;
        // Bytes are rounded up to whole 32-bit values: 10 bytes give (10 + 3) / 4 = 3, and 16
        // bytes give 4.
        parameter.Constants.Num32BitValues = (range.size + 3) / 4;
        parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
        parameters.push_back(parameter);
    }

    size_t viewCursor = 0;
    size_t samplerCursor = 0;
    for (uint32_t s = 0; s < setCount; s++) {
        const RenderDescriptorSetDesc& set = layoutDesc.descriptorSetDescs[s];
        // The cursors run on across all sets, so these starting points mark off the slice of each
        // array that belongs to this set.
        const size_t setViewFirst = viewCursor;
        const size_t setSamplerFirst = samplerCursor;
        // Offsets count descriptors from the start of the set's own table, so they restart at 0
        // for each set.
        uint32_t viewOffset = 0;
        uint32_t samplerOffset = 0;
        for (uint32_t r = 0; r < set.descriptorRangesCount; r++) {
            const RenderDescriptorRange& range = set.descriptorRanges[r];
            if (range.immutableSampler != nullptr) {
                // Each array element takes the next register: binding 4 with count 3 covers
                // registers 4, 5 and 6. A null element is skipped but still uses up its register,
                // so the ones after it do not shift.
                for (uint32_t k = 0; k < range.count; k++) {
                    const auto* sampler = static_cast<const D3D12Sampler*>(range.immutableSampler[k]);
                    if (sampler != nullptr) {
                        staticSamplers.push_back(staticSampler(*sampler, range.binding + k, s));
                    }
                }
                // Leaving before the offsets move keeps later ranges packed as if this one were
                // absent, in step with the slots of `D3D12DescriptorSetLayout`.
                continue;
            }
            // Only the last range of a set can be unbounded, because nothing could be placed after
            // a range without an end.
            const bool unbounded = set.lastRangeIsBoundless && r + 1 == set.descriptorRangesCount;
            const bool sampler = range.type == RenderDescriptorRangeType::SAMPLER;
            D3D12_DESCRIPTOR_RANGE& tableRange = sampler ? samplerRanges[samplerCursor++] : viewRanges[viewCursor++];
            // Views and samplers live in separate heaps and so count separately. Two textures, one
            // sampler, then three buffers give view offsets 0 and 2 and sampler offset 0.
            uint32_t& offset = sampler ? samplerOffset : viewOffset;
            tableRange = {};
            tableRange.RangeType = toD3D12RangeType(range.type);
            tableRange.NumDescriptors = unbounded ? UINT_MAX : range.count;
            tableRange.BaseShaderRegister = range.binding;
            tableRange.RegisterSpace = s;
            tableRange.OffsetInDescriptorsFromTableStart = offset;
            // For an unbounded range this adds the declared count, not UINT_MAX; no range follows
            // it in the set, so the sum is not read again.
            offset += range.count;
        }
        // Recorded before the push, so the index is that of the table about to be added. With one
        // push-constant range, a set 0 holding views and samplers, and a set 1 holding only
        // samplers, set 0 records 1 and 2 and set 1 records 3 and 3. The index alone does not tell
        // whether the table exists.
        setViewRootIndices.push_back(static_cast<uint32_t>(parameters.size()));
        if (viewCursor > setViewFirst) {
            parameters.push_back(
                descriptorTable(viewRanges.data() + setViewFirst, static_cast<uint32_t>(viewCursor - setViewFirst)));
        }
        setSamplerRootIndices.push_back(static_cast<uint32_t>(parameters.size()));
        if (samplerCursor > setSamplerFirst) {
            parameters.push_back(descriptorTable(samplerRanges.data() + setSamplerFirst,
                                                 static_cast<uint32_t>(samplerCursor - setSamplerFirst)));
        }
    }

    const uint32_t rootDescriptorCount =
        layoutDesc.rootDescriptorDescs != nullptr ? layoutDesc.rootDescriptorDescsCount : 0;
    for (uint32_t i = 0; i < rootDescriptorCount; i++) {
        const RenderRootDescriptorDesc& rootDescriptor = layoutDesc.rootDescriptorDescs[i];
        D3D12_ROOT_PARAMETER parameter = {};
        parameter.ParameterType = rootDescriptorParameterType(rootDescriptor.type);
        parameter.Descriptor.ShaderRegister = rootDescriptor.shaderRegister;
        parameter.Descriptor.RegisterSpace = rootDescriptor.registerSpace;
        parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
        // The index is taken before the push, so it names the parameter added on the next line.
        rootDescriptors.push_back({static_cast<uint32_t>(parameters.size()), rootDescriptor.type});
        parameters.push_back(parameter);
    }

    // The pointers are taken only now that every push is done, since a push may move a vector's
    // storage. Empty arrays are given as null with a count of 0.
    desc = {};
    desc.NumParameters = static_cast<UINT>(parameters.size());
    desc.pParameters = parameters.empty() ? nullptr : parameters.data();
    desc.NumStaticSamplers = static_cast<UINT>(staticSamplers.size());
    desc.pStaticSamplers = staticSamplers.empty() ? nullptr : staticSamplers.data();
    uint32_t flags = D3D12_ROOT_SIGNATURE_FLAG_NONE;
    if (layoutDesc.isLocal) {
        flags |= D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE;
    }
    if (layoutDesc.allowInputLayout) {
        flags |= D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;
    }
    desc.Flags = D3D12_ROOT_SIGNATURE_FLAGS(flags);
}

} // namespace trelm
