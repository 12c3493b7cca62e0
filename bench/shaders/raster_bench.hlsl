// A pixel shader shaped like the renderer's raster shaders, for measuring specialisation: the
// draw state arrives as specialisation constants 0 to 4 and drives a colour combiner, a blender
// and depth and coverage logic. The combiner stages are written out one by one (the build does not
// unroll loops) so that the inlined module reaches the size of the renderer's pixel modules.

[[vk::constant_id(0)]] const uint rpOtherModeL = 0;
[[vk::constant_id(1)]] const uint rpOtherModeH = 0;
[[vk::constant_id(2)]] const uint rpColorCombinerL = 0;
[[vk::constant_id(3)]] const uint rpColorCombinerH = 0;
[[vk::constant_id(4)]] const uint rpFlagsValue = 0;

struct RenderParams {
    uint ccL;
    uint ccH;
    uint omL;
    uint omH;
    uint flags;
};

Texture2D<float4> gTextures[2] : register(t0);
SamplerState gSampler : register(s0);

float4 combinerInput(uint select, float4 texel0, float4 texel1, float4 shade, float4 prim, float4 env, float4 combined) {
    switch (select) {
    case 0: return combined;
    case 1: return texel0;
    case 2: return texel1;
    case 3: return prim;
    case 4: return shade;
    case 5: return env;
    case 6: return float4(1.0, 1.0, 1.0, 1.0);
    case 7: return float4(combined.aaa, 1.0);
    case 8: return float4(texel0.aaa, 1.0);
    case 9: return float4(texel1.aaa, 1.0);
    case 10: return float4(prim.aaa, 1.0);
    case 11: return float4(shade.aaa, 1.0);
    case 12: return float4(env.aaa, 1.0);
    default: return float4(0.0, 0.0, 0.0, 0.0);
    }
}

float4 combinerStage(RenderParams rp, uint stage, float4 texel0, float4 texel1, float4 shade, float4 prim, float4 env, float4 combined) {
    const uint shift = (stage * 4u) % 28u;
    const uint a = (rp.ccH >> shift) & 0xFu;
    const uint b = (rp.ccL >> shift) & 0xFu;
    const uint c = ((rp.ccH ^ rp.ccL) >> shift) & 0xFu;
    const uint d = ((rp.ccH + rp.ccL) >> shift) & 0x7u;
    float4 va = combinerInput(a, texel0, texel1, shade, prim, env, combined);
    float4 vb = combinerInput(b, texel0, texel1, shade, prim, env, combined);
    float4 vc = combinerInput(c, texel0, texel1, shade, prim, env, combined);
    float4 vd = combinerInput(d, texel0, texel1, shade, prim, env, combined);
    float4 result = (va - vb) * vc + vd;
    if ((rp.flags & (1u << stage)) != 0u) {
        result = saturate(result);
    }
    else if ((rp.omL & (1u << stage)) != 0u) {
        result = frac(result);
    }
    return result;
}

float4 blend(RenderParams rp, float4 color, float4 memory) {
    const uint p = (rp.omL >> 30) & 3u;
    const uint a = (rp.omL >> 26) & 3u;
    const uint m = (rp.omL >> 22) & 3u;
    const uint b = (rp.omL >> 18) & 3u;
    float4 pv = (p == 1u) ? memory : color;
    float4 mv = (m == 1u) ? memory : color;
    float av = (a == 3u) ? 0.0 : color.a;
    float bv = (b == 3u) ? 0.0 : (1.0 - av);
    if ((rp.omL & (1u << 14)) != 0u) {
        return (pv * av + mv * bv) / max(av + bv, 0.0001);
    }
    return pv;
}

struct PSInput {
    float4 position : SV_POSITION;
    float2 uv : TEXCOORD;
    float4 smoothColor : COLOR0;
    nointerpolation float4 flatColor : COLOR1;
};

struct PSOutput {
    float4 color : SV_TARGET0;
    float4 alpha : SV_TARGET1;
};

PSOutput PSMain(PSInput input) {
    RenderParams rp;
    rp.omL = rpOtherModeL;
    rp.omH = rpOtherModeH;
    rp.ccL = rpColorCombinerL;
    rp.ccH = rpColorCombinerH;
    rp.flags = rpFlagsValue;

    float4 texel0 = gTextures[0].Sample(gSampler, input.uv);
    float4 texel1 = gTextures[1].Sample(gSampler, input.uv * 0.5);
    float4 shade = ((rp.flags & 8u) != 0u) ? input.smoothColor : input.flatColor;
    float4 prim = float4(0.25, 0.5, 0.75, 1.0);
    float4 env = float4(0.1, 0.2, 0.3, 0.4);
    float4 combined = float4(0.0, 0.0, 0.0, 0.0);
    const uint cycle = (rp.omH >> 20) & 3u;
#define STAGE(n) if (cycle == 1u || n == 0u) { combined = combinerStage(rp, n, texel0, texel1, shade, prim, env, combined); }
#define FOUR_STAGES(n) STAGE(n) STAGE(n + 1u) STAGE(n + 2u) STAGE(n + 3u)
    FOUR_STAGES(0u) FOUR_STAGES(4u) STAGE(8u)
    PSOutput output;
    output.color = blend(rp, combined, float4(0.5, 0.5, 0.5, 1.0));
    output.alpha = float4(combined.aaa, 1.0);
    if (((rp.omL >> 4) & 1u) != 0u && output.color.a < 0.5) {
        discard;
    }
    return output;
}
