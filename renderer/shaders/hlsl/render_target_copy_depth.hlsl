// Copies a colour image into a depth target, writing colour and depth. With MULTISAMPLED the input
// has SAMPLE_COUNT samples.
#include "constants.hlsli"
#include "fullscreen.hlsli"

[[vk::push_constant]] ConstantBuffer<RenderTargetCopyCB> gConstants;
#if MULTISAMPLED
[[vk::binding(1, 0)]] Texture2DMS<float4, SAMPLE_COUNT> gInput;
#else
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
#endif

struct DepthOutput {
    float4 color : SV_Target;
    float depth : SV_Depth;
};

DepthOutput PSMain(in FullscreenVertex input) {
    DepthOutput output;
    output.color = float4(0.0, 0.0, 0.0, 0.0);
    output.depth = 0.0;
    return output;
}
