// What the shared vertex shader hands the full-screen pixel shaders.
#ifndef VEXIL_FULLSCREEN_HLSLI
#define VEXIL_FULLSCREEN_HLSLI

struct FullscreenVertex {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
};

#endif
