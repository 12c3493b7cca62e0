// Push-constant structures of the built-in passes, one per pass. Member order and widths are part
// of the interface: the C++ records of the same names (vexil/shader_constants.h) hold the bytes the
// passes push, and the shader interface test checks every module's block size against them.
#ifndef VEXIL_CONSTANTS_HLSLI
#define VEXIL_CONSTANTS_HLSLI

struct BicubicCB {
    uint2 InputResolution;
    uint2 OutputResolution;
};

struct BoxFilterCB {
    int2 Resolution;
    int2 ResolutionScale;
    int2 Misalignment;
};

struct FbCommonCB {
    uint2 offset;
    uint2 resolution;
    uint fmt;
    uint siz;
    uint ditherPattern;
    uint ditherRandomSeed;
    uint usesHDR;
};

struct FbReinterpretCB {
    uint2 resolution;
    float sampleScale;
    uint srcSiz;
    uint srcFmt;
    uint dstSiz;
    uint dstFmt;
    uint tlutFormat;
    uint ditherPattern;
    uint ditherRandomSeed;
    uint2 ditherOffset;
    uint usesHDR;
};

struct FbChangesDrawCommonCB {
    uint2 Resolution;
};

struct TextureCB {
    uint2 TextureSize;
    float2 TexelSize;
};

struct HistogramAverageCB {
    uint pixelCount;
    float minLuminance;
    float luminanceRange;
    float timeDelta;
    float tau;
};

struct HistogramSetCB {
    float luminanceValue;
};

struct LuminanceHistogramCB {
    uint inputWidth;
    uint inputHeight;
    float minLuminance;
    float oneOverLuminanceRange;
};

struct RSPModifyCB {
    uint modifyCount;
};

struct RSPProcessCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};

struct RSPSmoothNormalCB {
    uint indexStart;
    uint indexCount;
};

struct RSPWorldCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};

struct RSPVertexTestZCB {
    float2 resolutionScale;
    uint vertexIndex;
    uint srcIndexStart;
    uint dstIndexStart;
    uint indexCount;
};

// The raster pipelines' push constants (vertex and pixel stages): the draw's index into the
// instanceRenderIndices list, the draw's horizontal console-pixel grid on the target (target pixels
// per console pixel and the target x of console x 0; a scale of 0 means the pair's resolution scale
// from x 0) and the mapping of its vertices onto the target.
struct RasterParams {
    uint renderIndex;
    uint padding0;
    float gridScaleX;
    float gridOriginX;
    float2 screenScale;
    float2 screenOffset;
};

struct RenderTargetCopyCB {
    uint usesHDR;
};

struct TextureCopyCB {
    float2 uvScroll;
    float2 uvScale;
};

struct TextureDecodeCB {
    uint2 Resolution;
    uint fmt;
    uint siz;
    uint address;
    uint stride;
    uint tlut;
    uint palette;
    // The YUV conversion (texel_formats.hlsli): whether it converts, and K0 to K3 as SetConvert
    // gives them.
    uint yuvConvert;
    int convertK0;
    int convertK1;
    int convertK2;
    int convertK3;
};

struct VideoInterfaceCB {
    float2 videoResolution;
    float2 textureResolution;
    float gamma;
};

#endif
