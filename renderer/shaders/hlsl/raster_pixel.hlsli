// RasterPS, the pixel half of the raster shader: the console's rasteriser for one pixel of a draw.
//
// Order: texture coordinates (a rectangle that is not upscaled reads them at the centre of its console
// pixel, on the draw's own horizontal grid from its push constants), level of detail, the texels the draw samples (raster_texture.hlsli; each sampled once for
// every cycle type, which keeps two copies of the texture unit in the module), the combiner
// (raster_combiner.hlsli), coverage and alpha compare, the decal depth test, the blender
// (raster_blender.hlsli). Copy mode writes texel 0 as it is; fill mode the draw's fill colour.
//
// Level of detail (texture LOD on, one or two cycles): lod is the larger texel step of s and t per
// console pixel (per target pixel with the scale-LOD flag), at least the primitive's minimum level. Below
// 1 the draw's first tile serves with fraction 0; otherwise the tile is the level floor(log2(lod)) (at
// most the draw's last tile) and the fraction lod / 2^level - 1, which is one past the last tile. Texel 1
// is the next level's tile (the last one at most).
//
// Coverage: a drawn pixel is fully covered (1). Coverage times alpha multiplies it by the combined
// alpha; alpha-from-coverage makes that value the blender's and alpha compare's alpha. The written
// alpha follows the coverage destination: clamp and wrap write the coverage value (wrap's pipeline adds
// it to the framebuffer's alpha), full writes one, save writes zero onto the added alpha, which keeps the
// framebuffer's.
//
// Alpha compare (other mode bit 0): the pixel is dropped when its alpha is below the threshold: the
// blend colour's alpha, or with dithered compare (bits 0 and 1) a value per pixel by the alpha dither
// (0 the colour dither's matrix, 1 that matrix inverted, 2 noise, 3 zero). In copy mode a texel of alpha 0
// is dropped.
//
// Depth: the pipeline compares and writes; the primitive depth is the vertex shader's. Decal mode with
// depth compare draws only where the pixel's depth is within one depth step of the framebuffer's depth
// (gBackgroundDepth), a step being the larger of the depth's change across the pixel and 2^-16.
//
// Dithering: the colour dither of the rasteriser (omH 6-7) belongs to the framebuffer's 16-bit pixels
// and is applied when they are written to game memory; its noise mode is drawn over the pixel by the
// post-blend noise pipelines.
//
// Outputs: colour (the first output) and the blend weight in the alpha of the second; the highlight
// colour of the draw (the inspector's selection) is mixed in by its alpha, and the ubershader's pixels are
// tinted magenta while the frame parameters ask to show them. Returns false for a pixel to drop.
#ifndef VEXIL_RASTER_PIXEL_HLSLI
#define VEXIL_RASTER_PIXEL_HLSLI

#include "raster_blender.hlsli"
#include "raster_combiner.hlsli"
#include "raster_texture.hlsli"

static const float MinimumDecalStep = 1.0 / 65536.0;

float4 fillColor(RDPParams params) {
    return decodeRGBA8(params.convertKPad[0]);
}

int signExtend9(int value) {
    return (value << 23) >> 23;
}

uint alphaThreshold(RenderParams rp, RDPParams params, uint2 pixel) {
    if (!alphaCompareDithered(rp)) {
        return uint(colorBytes(params.blendColor).a);
    }
    uint threshold = 0u;
    switch (alphaDither(rp)) {
    case 0u:
        threshold = expand3(ditherValue(rgbDither(rp) == 1u ? VEXIL_DITHER_BAYER : VEXIL_DITHER_MAGIC_SQUARE, pixel, 0u));
        break;
    case 1u:
        threshold = expand3(7u - ditherValue(rgbDither(rp) == 1u ? VEXIL_DITHER_BAYER : VEXIL_DITHER_MAGIC_SQUARE, pixel, 0u));
        break;
    case 2u:
        threshold = pixelNoise(pixel, FrParams.frameCount, 1u);
        break;
    default:
        break;
    }
    return threshold;
}

// Mixes a colour over the value: the result is value x (1 - amount) + color x amount.
BlendValue mixOver(BlendValue value, float3 color, float amount) {
    BlendValue result;
    result.color = value.color * (1.0 - amount) + color * amount;
    result.memory = value.memory * (1.0 - amount);
    return result;
}

bool RasterPS(const RenderParams rp, float4 position, float2 uv, float4 smoothColor, float4 flatColor, bool ubershader,
              out float4 resultColor, out float4 resultAlpha) {
    const RenderIndices indices = loadRenderIndices();
    const RDPParams params = loadRDPParams(indices.instanceIndex);
    const uint2 pixel = uint2(position.xy);
    const uint cycle = cycleType(rp);
    resultAlpha = float4(1.0, 1.0, 1.0, 1.0);

    // Derivatives first, while every pixel of the quad still runs.
    float2 coordinates = uv;
    if ((rp.flags & RenderFlagUpscale) == 0u) {
        // The draw's own grid: under a wider target aspect a rectangle's console pixels are not the
        // pair's resolution scale wide, and they start where the rectangle was placed.
        float2 gridScale = FbParams.resolutionScale;
        float gridOrigin = 0.0;
        if (gConstants.gridScaleX > 0.0) {
            gridScale.x = gConstants.gridScaleX;
            gridOrigin = gConstants.gridOriginX;
        }
        const float2 console = (position.xy - float2(gridOrigin, 0.0)) / gridScale;
        const float2 offset = (floor(console) + 0.5 - console) * gridScale;
        coordinates += ddx(uv) * offset.x + ddy(uv) * offset.y;
    }
    uint tile0 = 0u;
    uint tile1 = 1u;
    uint modeSet1 = 1u;
    int lodFraction = 0;
    if (textureLOD(rp) && (cycle == CycleOne || cycle == CycleTwo)) {
        float2 stepX = abs(ddx(uv));
        float2 stepY = abs(ddy(uv));
        if ((rp.flags & RenderFlagScaleLOD) == 0u) {
            stepX *= FbParams.resolutionScale.x;
            stepY *= FbParams.resolutionScale.y;
        }
        const float lod = max(max(max(stepX.x, stepX.y), max(stepY.x, stepY.y)), params.primLOD.y);
        const uint lastTile = max(indices.rdpTileCount, 1u) - 1u;
        modeSet1 = 0u;
        if (lod >= 1.0) {
            const uint level = uint(floor(log2(lod)));
            if (level >= lastTile) {
                tile0 = lastTile;
                lodFraction = 255;
            }
            else {
                tile0 = level;
                lodFraction = int(floor(saturate(lod / exp2(float(level)) - 1.0) * 255.0));
            }
        }
        tile1 = min(tile0 + 1u, lastTile);
    }
    float decalStep = 0.0;
    const bool decal = depthCompare(rp) && depthMode(rp) == 3u;
    if (decal) {
        decalStep = max(fwidth(position.z), MinimumDecalStep);
    }

    // The texels the draw samples, before the cycle types part, so that copy mode shares texel 0.
    int4 texel0 = int4(0, 0, 0, 0);
    int4 texel1 = int4(0, 0, 0, 0);
    if (cycle != CycleFill) {
        gRawYUVConvert = drawConvertsYUV(rp.omH, cycle == CycleTwo);
        gRawConvertK = int4(params.convertK[0], params.convertK[1], params.convertK[2], params.convertK[3]);
        if (drawUsesTexel(rp, 0u)) {
            texel0 = sampleTile(rp, indices, tile0, 0u, coordinates);
        }
        if (drawUsesTexel(rp, 1u)) {
            texel1 = sampleTile(rp, indices, tile1, modeSet1, coordinates);
        }
    }

    bool keep = true;
    BlendValue result = blendValue(float3(0.0, 0.0, 0.0), 0.0);
    float writtenAlpha = 1.0;
    if (cycle == CycleFill) {
        const float4 fill = fillColor(params);
        result.color = fill.rgb;
        writtenAlpha = fill.a;
    }
    else if (cycle == CycleCopy) {
        const int4 texel = texel0;
        result.color = float3(texel.rgb) / 255.0;
        writtenAlpha = float(texel.a) / 255.0;
        if (alphaCompare(rp)) {
            keep = texel.a != 0;
        }
    }
    else {
        CombinerInputs inputs = (CombinerInputs)0;
        inputs.texel0 = texel0;
        inputs.texel1 = texel1;
        inputs.primitive = colorBytes(params.primColor);
        inputs.environment = colorBytes(params.envColor);
        float4 shade = flatColor;
        if ((rp.flags & RenderFlagSmoothShade) != 0u) {
            shade = smoothColor;
        }
        inputs.shade = colorBytes(shade);
        inputs.keyCenter = colorBytes(float4(params.keyCenter, 0.0)).rgb;
        inputs.keyScale = colorBytes(float4(params.keyScale, 0.0)).rgb;
        inputs.noise = int(pixelNoise(pixel, FrParams.frameCount, 0u));
        inputs.lodFraction = lodFraction;
        inputs.primitiveLODFraction = colorBytes(float4(params.primLOD.x, 0.0, 0.0, 0.0)).x;
        inputs.convertK4 = signExtend9(params.convertK[4]);
        inputs.convertK5 = signExtend9(params.convertK[5]);
        const int4 combined = combine(rp, inputs);

        float coverage = 1.0;
        if (coverageTimesAlpha(rp)) {
            coverage = float(combined.a) / 255.0;
        }
        float alpha = float(combined.a) / 255.0;
        uint compared = uint(combined.a);
        if (alphaFromCoverage(rp)) {
            alpha = coverage;
            compared = uint(floor(coverage * 255.0 + 0.5));
        }
        if (alphaCompare(rp)) {
            keep = compared >= alphaThreshold(rp, params, pixel);
        }

        BlenderInputs blender;
        blender.pixel = blendValue(float3(combined.rgb) / 255.0, 0.0);
        blender.blendColor = float3(colorBytes(params.blendColor).rgb) / 255.0;
        const int4 fog = colorBytes(params.fogColor);
        blender.fogColor = float3(fog.rgb) / 255.0;
        blender.fogAlpha = float(fog.a) / 255.0;
        blender.shadeAlpha = float(inputs.shade.a) / 255.0;
        blender.combinedAlpha = alpha;
        result = blend(rp, blender);

        switch (coverageDestination(rp)) {
        case 0u: writtenAlpha = coverage; break;
        case 1u: writtenAlpha = coverage; break;
        case 2u: writtenAlpha = 1.0; break;
        default: writtenAlpha = 0.0; break;
        }
    }

    if (decal) {
#if BACKGROUND_DEPTH_MULTISAMPLED
        const float background = gBackgroundDepth.Load(int2(pixel), 0);
#else
        const float background = gBackgroundDepth.Load(int3(pixel, 0));
#endif
        if (abs(position.z - background) > decalStep) {
            keep = false;
        }
    }

    if (indices.highlightColor != 0u) {
        const float4 highlight = decodeRGBA8(indices.highlightColor);
        result = mixOver(result, highlight.rgb, highlight.a);
    }
    if (ubershader) {
        if (FrParams.viewUbershaders != 0u) {
            result = mixOver(result, float3(1.0, 0.0, 1.0), 0.5);
        }
    }

    const float weight = 1.0 - result.memory;
    float3 color = float3(0.0, 0.0, 0.0);
    if (weight > 0.0) {
        color = saturate(result.color / weight);
    }
    resultColor = float4(color, writtenAlpha);
    resultAlpha = float4(weight, weight, weight, weight);
    return keep;
}

#endif
