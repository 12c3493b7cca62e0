/*
 * Draws a texture to the swap chain's output area with one three-vertex draw. Each draw validates
 * its inputs, derives the viewport and scissor from the VI state and swap chain size, picks a
 * pipeline and sampler by filtering mode, then binds the texture and records the commands. The
 * descriptor set and the sampler it was built with are kept between draws. Every early return
 * comes before the first recorded command, so a skipped draw leaves the command list untouched. No
 * render target is bound here, so the caller must have one bound.
 */
#include "vexil/vi_output_pass.h"

#include "vexil/descriptor_sets.h"
#include "vexil/shader_constants.h"
#include "vexil/shader_library.h"
#include "vexil/vi.h"

namespace Vexil {

VIOutputPass::VIOutputPass() = default;
VIOutputPass::~VIOutputPass() = default;

void VIOutputPass::draw(const Parameters& parameters) {
    if (parameters.texture == nullptr || parameters.device == nullptr || parameters.commandList == nullptr ||
        parameters.swapChain == nullptr || parameters.shaderLibrary == nullptr || parameters.vi == nullptr) {
        return;
    }
    const VI& vi = *parameters.vi;
    const VI::Size viewSize = vi.viewSize();
    // Without a visible size the shader would scale by a zero video resolution.
    if (viewSize.width <= 0 || viewSize.height <= 0 || parameters.downsampleFactor == 0) {
        return;
    }
    VIOutputInput input;
    input.vi = vi;
    input.removeBlackBorders = parameters.removeBlackBorders;
    input.resolutionScale[0] = parameters.resolutionScale[0];
    input.resolutionScale[1] = parameters.resolutionScale[1];
    input.downsampleFactor = parameters.downsampleFactor;
    input.swapChainWidth = parameters.swapChain->getWidth();
    input.swapChainHeight = parameters.swapChain->getHeight();
    const std::optional<VIOutputLayout> layout = viOutputLayout(input);
    if (!layout) {
        return;
    }

    const ShaderLibrary& library = *parameters.shaderLibrary;
    const ShaderRecord* record = nullptr;
    const trelm::RenderSampler* chosenSampler = nullptr;
    switch (parameters.filtering) {
    case UserConfiguration::Filtering::Nearest:
        record = &library.videoInterfaceNearest;
        chosenSampler = library.nearestSamplers.borderBorder.get();
        break;
    case UserConfiguration::Filtering::Linear:
        record = &library.videoInterfaceLinear;
        chosenSampler = library.linearSamplers.borderBorder.get();
        break;
    // Shares the linear border sampler with Linear and differs only in the shader record; an
    // unlisted filtering value also lands here.
    case UserConfiguration::Filtering::AntiAliasedPixelScaling:
    default:
        record = &library.videoInterfacePixelScaling;
        chosenSampler = library.linearSamplers.borderBorder.get();
        break;
    }
    if (record->getPipeline() == nullptr || record->pipelineLayout == nullptr) {
        return;
    }
    // The sampler is fixed when the set is built, so a different one needs a new set. Switching
    // between Linear and pixel scaling keeps the set, while switching to or from Nearest replaces
    // it.
    if (descriptorSet == nullptr || chosenSampler != sampler) {
        auto replacement = std::make_unique<VideoInterfaceDescriptorSet>(chosenSampler, parameters.device);
        descriptorSet = std::move(replacement);
        sampler = chosenSampler;
    }
    if (descriptorSet->descriptorSet == nullptr) {
        return;
    }
    // Written on every draw, because the texture can change while the sampler and its set stay the
    // same.
    descriptorSet->descriptorSet->setTexture(descriptorSet->gInput, parameters.texture,
                                             trelm::RenderTextureLayout::SHADER_READ);

    const float scaleX = parameters.resolutionScale[0];
    const float scaleY = parameters.resolutionScale[1];
    const float downsample = static_cast<float>(parameters.downsampleFactor);
    VideoInterfaceCB constants;
    // For example, a view 320 wide at scale 4 with downsample factor 2 gives 320 * 4 / 2 = 640.
    // The zero check at the top keeps this division finite.
    constants.videoResolution[0] = static_cast<float>(viewSize.width) * scaleX / downsample;
    constants.videoResolution[1] = static_cast<float>(viewSize.height) * scaleY / downsample;
    constants.textureResolution[0] = static_cast<float>(parameters.textureWidth);
    constants.textureResolution[1] = static_cast<float>(parameters.textureHeight);
    constants.gamma = vi.gamma();

    trelm::RenderCommandList* list = parameters.commandList;
    list->setViewports(&layout->viewport, 1);
    list->setScissors(&layout->scissor, 1);
    list->setPipeline(record->getPipeline());
    list->setGraphicsPipelineLayout(record->pipelineLayout.get());
    list->setGraphicsDescriptorSet(descriptorSet->descriptorSet.get(), 0);
    list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    // With no vertex buffer bound, the vertex shader has to produce the three positions from the
    // vertex index alone.
    list->setVertexBuffers(0, nullptr, 0, nullptr);
    list->drawInstanced(3, 1, 0, 0);
}

} // namespace Vexil
