// The post-blend noise pixel shaders, drawn with the ubershader's vertex shader over a draw whose
// colour dither is noise, after it: they stand for the dither noise the console adds before it keeps
// five bits of each channel. POST_BLEND_MODE 0 (add pipeline) and 1 (subtract pipeline) each output one
// of two independent noise values of 0 to strength x 8/255 per channel, so that together they move the
// pixel by up to one 5-bit step either way around its value; 2 (the negative form, subtract only)
// darkens by up to that much. The noise depends on the pixel, the frame count and the draw.
#include "raster_common.hlsli"

float4 PSMain(in float4 position : SV_POSITION) : SV_TARGET0 {
    const uint2 pixel = uint2(position.xy);
    const uint salt = gConstants.renderIndex * 4u + (POST_BLEND_MODE == 0 ? 2u : 3u);
    const float noise = float(pixelNoise(pixel, FrParams.frameCount, salt)) / 255.0;
    const float amount = noise * FrParams.ditherNoiseStrength * (8.0 / 255.0);
    return float4(amount, amount, amount, 0.0);
}
