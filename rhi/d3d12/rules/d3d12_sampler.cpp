/*
 * Translates the sampler description once, keeping border colour and visibility for static
 * samplers.
 */
#include "d3d12_rules.h"

namespace trelm {

D3D12Sampler::D3D12Sampler(D3D12Device* owner, const RenderSamplerDesc& desc)
    : samplerDesc(makeSamplerDesc(desc)), device(owner), borderColor(desc.borderColor),
      shaderVisibility(desc.shaderVisibility) {}

} // namespace trelm
