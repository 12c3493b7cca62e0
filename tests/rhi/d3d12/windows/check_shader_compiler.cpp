// The DirectX shader compiler on Windows, when dxcompiler.dll is present beside the program or on
// its search path: a raster shader's vertex and pixel libraries compiled as DXIL libraries, then
// one raster shader built from entry points of the generated form, compiled, linked against them
// and made into the device's shaders. Without the library the step says so and passes: the
// renderer then draws with its ubershader.
#include <exception>
#include <string>

#include "check.h"
#include "vexil/dxc_shader_compiler.h"
#include "vexil/raster_shader_dxil.h"

namespace d3d12check {
namespace {

// The record the entry points hand to the libraries, as the generated texts declare it.
constexpr const char* Prelude = "struct RenderParams { uint ccL; uint ccH; uint omL; uint omH; uint flags; };\n";

// Small stand-ins of the raster libraries with the libraries' exported signatures.
const std::string VertexLibrary = std::string(Prelude) +
                                  "export void RasterVS(const RenderParams rp, in float4 iPosition, in float2 iUV, "
                                  "in float4 iColor, out float4 oPosition, out float2 oUV, out float4 oSmoothColor, "
                                  "out float4 oFlatColor) { oPosition = iPosition; oUV = iUV; oSmoothColor = iColor; "
                                  "oFlatColor = (rp.flags & 8u) != 0 ? iColor : float4(0, 0, 0, 1); }\n";
const std::string PixelLibrary = std::string(Prelude) +
                                 "export bool RasterPS(const RenderParams rp, float4 position, float2 uv, float4 "
                                 "smoothColor, float4 flatColor, bool ubershader, out float4 resultColor, out float4 "
                                 "resultAlpha) { resultColor = smoothColor; resultAlpha = float4(0, 0, 0, rp.omL & "
                                 "1u); return !ubershader; }\n";

// Entry points of the generated form for one description (one-cycle, flat shading).
const std::string VertexEntry =
    std::string(Prelude) +
    "RenderParams getRenderParams() {RenderParams rp;rp.omL = 5251192U;rp.omH = 8192U;rp.ccL = 2281963519U;rp.ccH "
    "= 1185828U;rp.flags = 0;; return rp; }"
    "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out float4, out "
    "float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in float2 iUV : TEXCOORD,   in "
    "float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out float2 oUV : TEXCOORD,   out float4 "
    "oSmoothColor : COLOR0, out float4 oFlatColor : COLOR1) {   RasterVS(getRenderParams(), iPosition, iUV, iColor, "
    "oPosition, oUV, oSmoothColor, oFlatColor);}";
const std::string PixelEntry =
    std::string(Prelude) +
    "RenderParams getRenderParams() {RenderParams rp;rp.omL = 5251192U;rp.omH = 8192U;rp.ccL = 2281963519U;rp.ccH "
    "= 1185828U;rp.flags = 0;; return rp; }"
    "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out float4);"
    "[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 vertexUV : TEXCOORD, in float4 "
    "vertexSmoothColor : COLOR0, nointerpolation in float4 vertexFlatColor : COLOR1, out float4 pixelColor : "
    "SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {   float4 resultColor;   float4 resultAlpha;   if "
    "(!RasterPS(getRenderParams(), vertexPosition, vertexUV, vertexSmoothColor, vertexFlatColor, false, resultColor, "
    "resultAlpha)) discard;   pixelColor = resultColor;   pixelAlpha = resultAlpha;}";

// A library text compiled as a DXIL library; null (printed) when it did not compile.
trelm::dxc::IDxcBlob* compileLibrary(const Vexil::DxcShaderCompiler& compiler, const std::string& text,
                                     const char* what) {
    trelm::dxc::IDxcBlob* blob = nullptr;
    try {
        compiler.compile(text, L"", L"lib_6_3", RenderShaderFormat::DXIL, &blob);
    } catch (const std::exception& error) {
        printf("%s\n", error.what());
    }
    check(blob != nullptr, what);
    return blob;
}

} // namespace

bool checkShaderCompiler(RenderDevice& device) {
    Vexil::DxcShaderCompiler compiler(Vexil::openDxcLibrary());
    if (!compiler.available()) {
        printf("skipped: the shader compiler (dxcompiler.dll is not present)\n");
        return true;
    }
    trelm::dxc::IDxcBlob* vertexLibrary = compileLibrary(compiler, VertexLibrary, "vertex library compiled");
    trelm::dxc::IDxcBlob* pixelLibrary = compileLibrary(compiler, PixelLibrary, "pixel library compiled");
    bool passed = vertexLibrary != nullptr && pixelLibrary != nullptr;
    if (passed) {
        const Vexil::DxilLibraryBytes vertex{vertexLibrary->GetBufferPointer(), vertexLibrary->GetBufferSize()};
        const Vexil::DxilLibraryBytes pixel{pixelLibrary->GetBufferPointer(), pixelLibrary->GetBufferSize()};
        try {
            const Vexil::DxilRasterShaders shaders = Vexil::buildDxilRasterShaders(
                &device, VertexEntry, PixelEntry, Vexil::DxilRasterLibraries{vertex, pixel, pixel}, 1, compiler);
            passed = check(shaders.vertexShader != nullptr && shaders.vertexShader->isValid() &&
                               shaders.pixelShader != nullptr && shaders.pixelShader->isValid(),
                           "raster shader compiled, linked and made");
        } catch (const std::exception& error) {
            printf("%s\n", error.what());
            passed = check(false, "raster shader compiled, linked and made");
        }
    }
    for (trelm::dxc::IDxcBlob* blob : {vertexLibrary, pixelLibrary}) {
        if (blob != nullptr) {
            blob->Release();
        }
    }
    return passed;
}

} // namespace d3d12check
