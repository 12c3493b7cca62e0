// The generated HLSL entry points of a specialised raster shader: a record of the five words as
// constants, and the vertex and pixel entries that call the raster libraries' RasterVS and RasterPS
// with it. The texts are fixed byte for byte; lines of the prelude end with a carriage return and a
// line feed, the rest is one line.

#include "vexil/raster_shader.h"
#include "vexil/render_flags.h"

namespace Vexil {
namespace {

constexpr const char* Prelude = "uint select_uint(bool cond, uint val1, uint val2) {\r\n"
                                "    return select(cond, val1, val2);\r\n"
                                "}\r\n"
                                "int select_int(bool cond, int val1, int val2) {\r\n"
                                "    return select(cond, val1, val2);\r\n"
                                "}\r\n"
                                " typedef uint RenderFlags;\r\n"
                                "    struct RenderParams {\r\n"
                                "        uint ccL;\r\n"
                                "        uint ccH;\r\n"
                                "        uint omL;\r\n"
                                "        uint omH;\r\n"
                                "        RenderFlags flags;\r\n"
                                "    };\r\n"
                                "\r\n";

} // namespace

RasterShaderText RasterShader::generateShaderText(const ShaderDescription& description) {
    const bool smooth = (description.flags & RenderFlags::SmoothShade) != 0;
    std::string common = Prelude;
    common += "RenderParams getRenderParams() {";
    common += description.toShaderText();
    common += "; return rp; }";

    RasterShaderText text;
    text.vertexText = common;
    text.vertexText +=
        "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out float4, out "
        "float4);"
        "[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in float2 iUV : TEXCOORD,   in float4 "
        "iColor : COLOR,"
        "   out float4 oPosition : SV_POSITION,   out float2 oUV : TEXCOORD,   out float4 oSmoothColor : COLOR0";
    text.vertexText += smooth ? ") { float4 oFlatColor;" : ", out float4 oFlatColor : COLOR1) {";
    text.vertexText +=
        "   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}";

    text.pixelText = common;
    text.pixelText +=
        "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out float4);"
        "[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 vertexUV : TEXCOORD,"
        " in float4 vertexSmoothColor : COLOR0";
    if (!smooth) {
        text.pixelText += ", nointerpolation in float4 vertexFlatColor : COLOR1";
    }
    text.pixelText += ", out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {";
    if (smooth) {
        text.pixelText += "float4 vertexFlatColor = vertexSmoothColor;";
    }
    text.pixelText += "   float4 resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, "
                      "vertexUV, vertexSmoothColor,"
                      " vertexFlatColor, false, resultColor, resultAlpha)) discard;   pixelColor = resultColor;   "
                      "pixelAlpha = resultAlpha;}";
    return text;
}

} // namespace Vexil
