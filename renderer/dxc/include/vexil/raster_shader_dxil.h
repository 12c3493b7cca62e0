#pragma once
// The two shaders of a specialised raster shader on a D3D12 device: the generated vertex and pixel
// entry points (RasterShader::generateShaderText) compiled as DXIL libraries and linked against the
// raster shader's vertex and pixel libraries through the DirectX shader compiler wrapper.
//
// Threads: any compile worker; the libraries' bytes and the compiler are shared, read only.

#include <cstddef>
#include <memory>
#include <string>

#include "trelm/render_interface.h"
#include "vexil/dxc_shader_compiler.h"
#include "vexil/dxil_raster_libraries.h"

namespace Vexil {

struct DxilRasterShaders {
    std::unique_ptr<trelm::RenderShader> vertexShader;
    std::unique_ptr<trelm::RenderShader> pixelShader;
};

// Wraps the vertex library and the pixel library for the sample count (2 or more: the multisample
// build) without copying them; compiles the vertex text (entry "VSMain") and the pixel text
// ("PSMain") for profile "lib_6_3"; links "VSMain" for "vs_6_3" from "RasterVSEntry" (the compiled
// vertex text) and "RasterVSLibrary", and "PSMain" for "ps_6_3" from "RasterPSEntry" and
// "RasterPSLibrary"; creates the two shaders from the linked blobs through the device and releases
// the six blobs. Throws std::runtime_error when the compiler is missing, when a compile or link
// fails (the compiler's text) or when a step left no blob (its failure printed by the wrapper).
DxilRasterShaders buildDxilRasterShaders(trelm::RenderDevice* device, const std::string& vertexText,
                                         const std::string& pixelText, const DxilRasterLibraries& libraries,
                                         uint32_t sampleCount, const DxcShaderCompiler& compiler);

} // namespace Vexil
