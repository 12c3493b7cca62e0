#pragma once
// Specialised raster shaders: the raster shader (the console's rasteriser on the GPU) built for one
// draw state, a ShaderDescription, in which the five words are constants, so that only the code the
// state reaches is left. On SPIR-V devices the built-in raster modules are specialised by the SPIR-V
// specialiser; on DXIL devices generated HLSL entry points are compiled and linked against the DXIL
// raster libraries by the DirectX shader compiler (vexil/raster_shader_dxil.h).
//
// Also here, shared with the ubershaders (vexil/raster_shader_uber.h): the pipeline state a
// description asks for, the one function that creates a raster pipeline, the vertex input layout of
// every raster pipeline, and the built-in raster modules of the two descriptor families.
//
// Threads: a RasterShader is built on one of the shader cache's compile workers and never changes
// afterwards. Several workers build at once; they share the parsed modules (read only) and the
// compiler; each thread keeps its own specialisation constants and result bytes for its lifetime.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "trelm/render_interface.h"
#include "vexil/rdp_records.h"
#include "vexil/spirv_variant.h"

namespace Vexil {

class DxcShaderCompiler;
struct DxilRasterLibraries;

struct RasterShaderText {
    std::string vertexText;
    std::string pixelText;
};

// What createRasterPipeline builds a pipeline from. The layout and shaders are not owned.
struct RasterPipelineDesc {
    trelm::RenderDevice* device = nullptr;
    const trelm::RenderPipelineLayout* pipelineLayout = nullptr;
    const trelm::RenderShader* vertexShader = nullptr;
    const trelm::RenderShader* pixelShader = nullptr;
    bool alphaBlend = false;
    bool culling = false;
    bool noDepthClip = false;
    bool depthTest = false;
    bool depthWrite = false;
    bool addAlpha = false;
    bool highPrecisionColor = false;
    std::vector<trelm::RenderSpecConstant> specConstants;
    trelm::RenderMultisampling multisampling;
};

// One compiled module, embedded in the program.
struct RasterModuleBlob {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The built-in raster modules of one descriptor family (SPIR-V; DXIL is not built here).
struct RasterModuleSet {
    RasterModuleBlob vertexSmooth;
    RasterModuleBlob vertexFlat;
    RasterModuleBlob pixelSmooth;
    RasterModuleBlob pixelSmoothMultisample;
    RasterModuleBlob pixelFlat;
    RasterModuleBlob pixelFlatMultisample;
    RasterModuleBlob uberVertex;
    RasterModuleBlob uberPixel;
    RasterModuleBlob uberPixelMultisample;
    RasterModuleBlob postBlendDitherNoiseAdd;
    RasterModuleBlob postBlendDitherNoiseSub;
    RasterModuleBlob postBlendDitherNoiseSubNegative;
};

// The family a device with (or without) descriptor indexing uses. Any thread.
const RasterModuleSet& rasterModules(bool descriptorIndexing);

// The six specialised modules, parsed, in this order.
enum class RasterModule : uint32_t {
    VertexSmooth,
    VertexFlat,
    PixelSmooth,
    PixelSmoothMultisample,
    PixelFlat,
    PixelFlatMultisample,
    Count
};
using RasterSpecializers = std::array<SpirvSpecializer, size_t(RasterModule::Count)>;

// The vertex input layout of every raster pipeline: positions (slot 0, 16 bytes), texture coordinates
// (slot 1, 8 bytes) and colours (slot 2, 16 bytes), per vertex.
inline constexpr std::array<trelm::RenderInputSlot, 3> rasterInputSlots = {{
    {0, 16, trelm::RenderInputSlotClassification::PER_VERTEX_DATA},
    {1, 8, trelm::RenderInputSlotClassification::PER_VERTEX_DATA},
    {2, 16, trelm::RenderInputSlotClassification::PER_VERTEX_DATA},
}};
inline constexpr std::array<trelm::RenderInputElement, 3> rasterInputElements = {{
    {"POSITION", 0, 0, trelm::R32G32B32A32_FLOAT, 0, 0},
    {"TEXCOORD", 0, 1, trelm::R32G32_FLOAT, 1, 0},
    {"COLOR", 0, 2, trelm::R32G32B32A32_FLOAT, 2, 0},
}};

// Parses the six specialised modules of the family the capabilities select. Returns false after
// the specialiser printed why a module could not be read (the built-in modules always parse).
bool loadSpecializationShaders(RasterSpecializers& specializers, const trelm::RenderDeviceCapabilities& capabilities);
// Parses one module of the family into `specializer`; false as above. Any thread, one per
// specialiser at a time.
bool parseRasterModule(SpirvSpecializer& specializer, RasterModule module, bool descriptorIndexing);

// The vertex and pixel modules a description's shader is specialised from.
struct RasterModulesUsed {
    RasterModule vertex;
    RasterModule pixel;
};
RasterModulesUsed rasterModulesFor(const ShaderDescription& description,
                                   const trelm::RenderMultisampling& multisampling);

// A module whose dual-source output (location 0, index 1) is moved to location 1, for devices
// without dual-source blending: no target takes it there. Returns false when the module has no such
// output. Any thread.
bool moveDualSourceOutput(std::vector<uint8_t>& module);

// One graphics pipeline from the record: triangle lists, clockwise front faces, the depth, blend and
// target state the booleans ask for, the raster input layout. Any thread.
std::unique_ptr<trelm::RenderPipeline> createRasterPipeline(const RasterPipelineDesc& desc);

class RasterShader {
public:
    ShaderDescription description;
    trelm::RenderDevice* device = nullptr;
    std::unique_ptr<trelm::RenderPipeline> pipeline;

    // Builds the shaders for the description in the device's shader format and the one pipeline
    // (with the ubershader's layout, which outlives this shader): SPIR-V by specialising the parsed
    // modules, DXIL by compiling the generated texts and linking them against the DXIL raster
    // libraries with the compiler. Throws std::runtime_error when the shaders cannot be made: a
    // specialisation that fails, a compiler error, no compiler or libraries for DXIL. Device objects
    // that fail are kept invalid, as the device made them. Called on a compile worker.
    RasterShader(trelm::RenderDevice* device, const ShaderDescription& description,
                 const trelm::RenderPipelineLayout* pipelineLayout, trelm::RenderShaderFormat shaderFormat,
                 const trelm::RenderMultisampling& multisampling, const DxcShaderCompiler* compiler,
                 const DxilRasterLibraries* dxilLibraries, const RasterSpecializers* specializers);
    ~RasterShader();
    RasterShader(const RasterShader&) = delete;
    RasterShader& operator=(const RasterShader&) = delete;

    // Fills a record (device, layout, shaders, multisampling, no specialisation constants), sets its
    // state from the description and replaces `pipeline` by the new pipeline.
    void createPipeline(const trelm::RenderPipelineLayout* pipelineLayout, const trelm::RenderShader* vertexShader,
                        const trelm::RenderShader* pixelShader, const trelm::RenderMultisampling& multisampling);
    // The seven booleans of the record from the description.
    void fillPipelineState(RasterPipelineDesc& desc) const;

    // The vertex and pixel entry points the DXIL build links against the raster libraries.
    // No side effects; any thread.
    static RasterShaderText generateShaderText(const ShaderDescription& description);
};

} // namespace Vexil
