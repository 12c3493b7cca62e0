#pragma once
// The push-constant records of the built-in passes, one per pass, laid out byte for byte as the
// shaders declare them (renderer/shaders/hlsl/constants.hlsli). The shader library sizes each
// pipeline layout's push-constant range from these records, and the shader interface test compares
// every compiled module's block with that range, so a drift on either side fails a test.

#include <cstddef>
#include <cstdint>

namespace Vexil {

struct BicubicCB {
    uint32_t InputResolution[2] = {};
    uint32_t OutputResolution[2] = {};
};

struct BoxFilterCB {
    int32_t Resolution[2] = {};
    int32_t ResolutionScale[2] = {};
    int32_t Misalignment[2] = {};
};

struct FbCommonCB {
    uint32_t offset[2] = {};
    uint32_t resolution[2] = {};
    uint32_t fmt = 0;
    uint32_t siz = 0;
    uint32_t ditherPattern = 0;
    uint32_t ditherRandomSeed = 0;
    uint32_t usesHDR = 0;
};

struct FbReinterpretCB {
    uint32_t resolution[2] = {};
    float sampleScale = 0.0f;
    uint32_t srcSiz = 0;
    uint32_t srcFmt = 0;
    uint32_t dstSiz = 0;
    uint32_t dstFmt = 0;
    uint32_t tlutFormat = 0;
    uint32_t ditherPattern = 0;
    uint32_t ditherRandomSeed = 0;
    uint32_t ditherOffset[2] = {};
    uint32_t usesHDR = 0;
};

struct FbChangesDrawCommonCB {
    uint32_t Resolution[2] = {};
};

struct TextureCB {
    uint32_t TextureSize[2] = {};
    float TexelSize[2] = {};
};

struct HistogramAverageCB {
    uint32_t pixelCount = 0;
    float minLuminance = 0.0f;
    float luminanceRange = 0.0f;
    float timeDelta = 0.0f;
    float tau = 0.0f;
};

struct HistogramSetCB {
    float luminanceValue = 0.0f;
};

struct LuminanceHistogramCB {
    uint32_t inputWidth = 0;
    uint32_t inputHeight = 0;
    float minLuminance = 0.0f;
    float oneOverLuminanceRange = 0.0f;
};

struct RSPModifyCB {
    uint32_t modifyCount = 0;
};

struct RSPProcessCB {
    uint32_t vertexStart = 0;
    uint32_t vertexCount = 0;
    float prevFrameWeight = 0.0f;
    float curFrameWeight = 0.0f;
};

struct RSPSmoothNormalCB {
    uint32_t indexStart = 0;
    uint32_t indexCount = 0;
};

struct RSPWorldCB {
    uint32_t vertexStart = 0;
    uint32_t vertexCount = 0;
    float prevFrameWeight = 0.0f;
    float curFrameWeight = 0.0f;
};

struct RSPVertexTestZCB {
    float resolutionScale[2] = {};
    uint32_t vertexIndex = 0;
    uint32_t srcIndexStart = 0;
    uint32_t dstIndexStart = 0;
    uint32_t indexCount = 0;
};

struct RenderTargetCopyCB {
    uint32_t usesHDR = 0;
};

struct TextureCopyCB {
    float uvScroll[2] = {};
    float uvScale[2] = {};
};

struct TextureDecodeCB {
    uint32_t Resolution[2] = {};
    uint32_t fmt = 0;
    uint32_t siz = 0;
    uint32_t address = 0;
    uint32_t stride = 0;
    uint32_t tlut = 0;
    uint32_t palette = 0;
    // How 16-bit YUV texels become colours: whether the draw converts them, and K0 to K3 as the
    // SetConvert command gives them (9-bit values).
    uint32_t yuvConvert = 0;
    int32_t convertK[4] = {};
};

// The raster pipelines' push constants, filled per draw by the framebuffer renderer. gridScaleX and
// gridOriginX place the draw's console pixels horizontally on the target (target pixels per console
// pixel, target x of console x 0): a rectangle that is not upscaled samples at their centres. A scale
// of 0 stands for the pair's resolution scale from x 0.
struct RasterParams {
    uint32_t renderIndex = 0;
    uint32_t padding0 = 0;
    float gridScaleX = 0.0f;
    float gridOriginX = 0.0f;
    float screenScale[2] = {};
    float screenOffset[2] = {};
};

struct VideoInterfaceCB {
    float videoResolution[2] = {};
    float textureResolution[2] = {};
    float gamma = 0.0f;
};

static_assert(sizeof(BicubicCB) == 16);
static_assert(sizeof(RasterParams) == 32 && offsetof(RasterParams, gridScaleX) == 8 &&
              offsetof(RasterParams, screenScale) == 16 && offsetof(RasterParams, screenOffset) == 24);
static_assert(sizeof(BoxFilterCB) == 24 && offsetof(BoxFilterCB, Misalignment) == 16);
static_assert(sizeof(FbCommonCB) == 36 && offsetof(FbCommonCB, fmt) == 16 && offsetof(FbCommonCB, usesHDR) == 32);
static_assert(sizeof(FbReinterpretCB) == 52 && offsetof(FbReinterpretCB, sampleScale) == 8 &&
              offsetof(FbReinterpretCB, ditherOffset) == 40 && offsetof(FbReinterpretCB, usesHDR) == 48);
static_assert(sizeof(FbChangesDrawCommonCB) == 8);
static_assert(sizeof(TextureCB) == 16);
static_assert(sizeof(HistogramAverageCB) == 20);
static_assert(sizeof(HistogramSetCB) == 4);
static_assert(sizeof(LuminanceHistogramCB) == 16);
static_assert(sizeof(RSPModifyCB) == 4);
static_assert(sizeof(RSPProcessCB) == 16);
static_assert(sizeof(RSPSmoothNormalCB) == 8);
static_assert(sizeof(RSPWorldCB) == 16);
static_assert(sizeof(RSPVertexTestZCB) == 24 && offsetof(RSPVertexTestZCB, vertexIndex) == 8);
static_assert(sizeof(RenderTargetCopyCB) == 4);
static_assert(sizeof(TextureCopyCB) == 16);
static_assert(sizeof(TextureDecodeCB) == 52 && offsetof(TextureDecodeCB, palette) == 28 &&
              offsetof(TextureDecodeCB, convertK) == 36);
static_assert(sizeof(VideoInterfaceCB) == 20 && offsetof(VideoInterfaceCB, gamma) == 16);

} // namespace Vexil
