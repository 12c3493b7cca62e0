// Records the shaders read from buffers as the C++ side lays them out (little-endian; the frame
// records assert the same offsets: vexil/rdp_records.h, vexil/rsp_records.h).
#ifndef VEXIL_GPU_RECORDS_HLSLI
#define VEXIL_GPU_RECORDS_HLSLI

// The frame's constants (FrParams).
struct FrameParams {
    uint frameCount;
    uint viewUbershaders;
    float ditherNoiseStrength;
};

// A framebuffer pair's constants (FbParams).
struct FramebufferParams {
    float2 resolution;
    float2 resolutionScale;
    float horizontalMisalignment;
};

// The ray-tracing constants (RtParams) as far as the built-in shaders read them.
struct RaytracingParams {
    uint visualizationMode;
};

struct RenderIndices {
    uint instanceIndex;
    uint faceIndicesStart;
    uint rdpTileIndex;
    uint rdpTileCount;
    uint highlightColor;
};

// The draw's rasteriser state. The raster source that is compiled after the generated shader text
// (VEXIL_RENDER_PARAMS_DEFINED) takes the text's declaration of the same five words.
#ifndef VEXIL_RENDER_PARAMS_DEFINED
struct RenderParams {
    uint ccL;
    uint ccH;
    uint omL;
    uint omH;
    uint flags;
};
#endif

struct RDPParams {
    float4 primColor;
    float2 primLOD;
    float2 primDepth;
    float4 envColor;
    float4 fogColor;
    float4 blendColor;
    float3 keyCenter;
    float keyCenterPad;
    float3 keyScale;
    float keyScalePad;
    int convertK[6];
    uint convertKPad[2];
};

struct RDPTile {
    uint fmt;
    uint siz;
    uint stride;
    uint address;
    uint palette;
    uint masks;
    uint maskt;
    float shifts;
    float shiftt;
    float uls;
    float ult;
    float lrs;
    float lrt;
    uint cms;
    uint cmt;
    uint nativeSampler;
};

struct GPUTile {
    float2 ulScale;
    float2 tcScale;
    int2 texelShift;
    int2 texelMask;
    float3 textureDimensions;
    uint textureIndex;
    uint flags;
    uint drawSlot;
    uint2 pad;
};

struct RSPViewport {
    float3 scale;
    float scalePad;
    float3 translate;
    float translatePad;
};

struct RSPFog {
    float mul;
    float offset;
};

struct RSPLight {
    float3 posDir;
    uint kc;
    float3 col;
    uint kl;
    float3 colc;
    uint kq;
};

struct RSPLookAt {
    float3 x;
    float xPad;
    float3 y;
    float yPad;
};

#endif
