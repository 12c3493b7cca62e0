// The video-interface output: samples gInput through gSampler (nearest or linear, border addressing)
// into the presentation target, with gamma (video_interface.hlsli).
#include "video_interface.hlsli"

float4 PSMain(in FullscreenVertex input) : SV_Target {
    return videoOutput(videoSample(videoTexelPosition(input.uv)));
}
