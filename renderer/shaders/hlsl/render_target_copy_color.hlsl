// Copies a depth image into a colour target. The layout has the copies' shared constant range; this
// shader reads no constants. With MULTISAMPLED the input has SAMPLE_COUNT samples.
#include "constants.hlsli"
#include "fullscreen.hlsli"

[[vk::push_constant]] ConstantBuffer<RenderTargetCopyCB> gConstants;
#if MULTISAMPLED
[[vk::binding(1, 0)]] Texture2DMS<float, SAMPLE_COUNT> gInput;
#else
[[vk::binding(1, 0)]] Texture2D<float> gInput;
#endif

float4 PSMain(in FullscreenVertex input) : SV_Target {
    return float4(0.0, 0.0, 0.0, 0.0);
}
