// Building a specialised raster shader: its two shaders in the device's format, then its pipeline.

#include <cstdio>
#include <stdexcept>

#include "vexil/dxc_shader_compiler.h"
#include "vexil/raster_shader.h"
#include "vexil/raster_shader_dxil.h"
#include "vexil/render_flags.h"

namespace Vexil {
namespace {

// What each thread that builds raster shaders keeps for its lifetime: the five constant records
// (SpecIds 0 to 4) and the two result arrays, so that a build allocates nothing once they have grown
// to the largest modules.
struct SpecializationScratch {
    // The index in this array equals the SpecId: 0 is omL, 1 omH, 2 ccL, 3 ccH and 4 flags. The
    // RasterShader constructor writes by index and relies on it.
    std::vector<SpirvSpecializer::SpecConstant> constants;
    std::vector<uint8_t> vertexBytes;
    std::vector<uint8_t> pixelBytes;

    // Fixes the SpecIds once. A build then replaces values[0] of the five records and leaves their
    // order and number alone.
    SpecializationScratch() {
        for (uint32_t specId = 0; specId < 5; specId++) {
            constants.push_back({specId, {0}});
        }
    }
};

// Names a draw state in the exception texts. The longest result is 80 characters (14 for ccL, 16
// for each of the next three, 18 for flags), so the buffer holds it with its terminator.
std::string describe(const ShaderDescription& d) {
    char text[128];
    std::snprintf(text, sizeof(text), "ccL 0x%08X, ccH 0x%08X, omL 0x%08X, omH 0x%08X, flags 0x%08X", d.ccL, d.ccH,
                  d.omL, d.omH, d.flags);
    return text;
}

} // namespace

// Both the ShaderCache worker, which has the modules parsed, and the RasterShader constructor,
// which specialises them, choose through this function. They must agree, or a module would be
// specialised that had not been parsed. For example, SmoothShade with four samples gives
// VertexSmooth and PixelSmoothMultisample.
RasterModulesUsed rasterModulesFor(const ShaderDescription& description,
                                   const trelm::RenderMultisampling& multisampling) {
    const bool smooth = (description.flags & RenderFlags::SmoothShade) != 0;
    RasterModulesUsed used{smooth ? RasterModule::VertexSmooth : RasterModule::VertexFlat,
                           smooth ? RasterModule::PixelSmooth : RasterModule::PixelFlat};
    // Sample counts 0 and 1 both mean no multisampling. The vertex module is the same either way.
    if (multisampling.sampleCount >= 2) {
        used.pixel = smooth ? RasterModule::PixelSmoothMultisample : RasterModule::PixelFlatMultisample;
    }
    return used;
}

// Leaves a finished pipeline or throws. SPIR-V needs specializers in which the two modules for
// this description are parsed; DXIL needs an available compiler and the libraries. What the other
// format needs may be null.
RasterShader::RasterShader(trelm::RenderDevice* renderDevice, const ShaderDescription& shaderDescription,
                           const trelm::RenderPipelineLayout* pipelineLayout, trelm::RenderShaderFormat shaderFormat,
                           const trelm::RenderMultisampling& multisampling, const DxcShaderCompiler* compiler,
                           const DxilRasterLibraries* dxilLibraries, const RasterSpecializers* specializers)
    : description(shaderDescription), device(renderDevice) {
    // The shaders live just until the constructor ends; after createPipeline the object keeps the
    // pipeline without them.
    std::unique_ptr<trelm::RenderShader> vertexShader;
    std::unique_ptr<trelm::RenderShader> pixelShader;
    if (shaderFormat == trelm::RenderShaderFormat::SPIRV) {
        if (specializers == nullptr) {
            throw std::runtime_error("No raster modules are loaded to specialise for " + describe(shaderDescription) +
                                     ".");
        }
        // One per thread, so several workers can specialise at the same time without a lock.
        // Values of the previous build are still in it, which is why all five are written below.
        thread_local SpecializationScratch scratch;
        // The om words come before the cc words here, unlike in the texts of describe.
        scratch.constants[0].values[0] = shaderDescription.omL;
        scratch.constants[1].values[0] = shaderDescription.omH;
        scratch.constants[2].values[0] = shaderDescription.ccL;
        scratch.constants[3].values[0] = shaderDescription.ccH;
        scratch.constants[4].values[0] = shaderDescription.flags;
        const auto [vertexModule, pixelModule] = rasterModulesFor(shaderDescription, multisampling);
        const uint32_t count = uint32_t(scratch.constants.size());
        if (!(*specializers)[size_t(vertexModule)].specialize(scratch.constants.data(), count, scratch.vertexBytes,
                                                              true) ||
            !(*specializers)[size_t(pixelModule)].specialize(scratch.constants.data(), count, scratch.pixelBytes,
                                                             true)) {
            throw std::runtime_error("The raster modules could not be specialised for " + describe(shaderDescription) +
                                     ".");
        }
        // Without dual source blending in the device, the second colour output of the pixel module
        // has to be moved before the shader is created. The change is made in place in the scratch
        // bytes, which the next specialisation fills anew.
        if (!renderDevice->getCapabilities().dualSourceBlending) {
            moveDualSourceOutput(scratch.pixelBytes);
        }
        vertexShader = renderDevice->createShader(scratch.vertexBytes.data(), scratch.vertexBytes.size(), "VSMain",
                                                  trelm::RenderShaderFormat::SPIRV);
        pixelShader = renderDevice->createShader(scratch.pixelBytes.data(), scratch.pixelBytes.size(), "PSMain",
                                                 trelm::RenderShaderFormat::SPIRV);
    } else if (shaderFormat == trelm::RenderShaderFormat::DXIL) {
        if (compiler == nullptr || !compiler->available() || dxilLibraries == nullptr) {
            throw std::runtime_error("No shader compiler or DXIL raster libraries to build " +
                                     describe(shaderDescription) + " with.");
        }
        // Here the five words become constants in generated HLSL instead of specialisation
        // constants, so no parsed module is involved.
        const RasterShaderText text = generateShaderText(shaderDescription);
        DxilRasterShaders shaders = buildDxilRasterShaders(renderDevice, text.vertexText, text.pixelText,
                                                           *dxilLibraries, multisampling.sampleCount, *compiler);
        vertexShader = std::move(shaders.vertexShader);
        pixelShader = std::move(shaders.pixelShader);
    } else {
        throw std::runtime_error("Raster shaders have no form for this shader format (" + describe(shaderDescription) +
                                 ").");
    }
    createPipeline(pipelineLayout, vertexShader.get(), pixelShader.get(), multisampling);
}

RasterShader::~RasterShader() = default;

void RasterShader::createPipeline(const trelm::RenderPipelineLayout* pipelineLayout,
                                  const trelm::RenderShader* vertexShader, const trelm::RenderShader* pixelShader,
                                  const trelm::RenderMultisampling& multisampling) {
    RasterPipelineDesc desc;
    desc.device = device;
    desc.pipelineLayout = pipelineLayout;
    desc.vertexShader = vertexShader;
    desc.pixelShader = pixelShader;
    desc.multisampling = multisampling;
    fillPipelineState(desc);
    // The old pipeline goes before the new one is made, so two are not held at once; if creation
    // throws, none is left.
    pipeline.reset();
    pipeline = createRasterPipeline(desc);
}

} // namespace Vexil
