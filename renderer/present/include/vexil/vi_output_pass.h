#pragma once
// The last pass of a presented image: the game's picture, scaled to fit the swap-chain image with
// its aspect ratio kept, through one of the three VI filters. Owned by the present queue and used
// on the present thread only.

#include <cstdint>
#include <memory>

#include "trelm/render_interface.h"
#include "vexil/user_configuration.h"

namespace Vexil {

class ShaderLibrary;
struct VI;
struct VideoInterfaceDescriptorSet;

class VIOutputPass {
public:
    struct Parameters {
        trelm::RenderDevice* device = nullptr;
        trelm::RenderCommandList* commandList = nullptr; // recording, targeting the swap-chain image
        trelm::RenderTexture* texture = nullptr;         // the picture, in the shader-read layout
        trelm::RenderSwapChain* swapChain = nullptr;     // its size is the output size
        const ShaderLibrary* shaderLibrary = nullptr;
        float resolutionScale[4] = {1.0f, 1.0f, 0.0f, 0.0f}; // the target against the game's resolution
        uint32_t downsampleFactor = 1;                       // 1 unless the texture is a downsampled copy
        uint32_t textureWidth = 0;
        uint32_t textureHeight = 0;
        UserConfiguration::Filtering filtering = UserConfiguration::Filtering::AntiAliasedPixelScaling;
        const VI* vi = nullptr;
        bool removeBlackBorders = true;
    };

    VIOutputPass();
    ~VIOutputPass();
    VIOutputPass(const VIOutputPass&) = delete;
    VIOutputPass& operator=(const VIOutputPass&) = delete;

    // Records the pass. Records nothing without a texture, a device or a list, or when the VI shows
    // nothing (a view size of 0, or no area left to draw into), so the image stays as cleared.
    void draw(const Parameters& parameters);

    // The set is made again only when the filter's sampler changes.
    std::unique_ptr<VideoInterfaceDescriptorSet> descriptorSet;
    const trelm::RenderSampler* sampler = nullptr;
};

} // namespace Vexil
