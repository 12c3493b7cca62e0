// Texturing of the raster shaders: one texel of one of the draw's tiles, as the rasteriser's texture
// unit gives it, in 8-bit channels.
//
// Coordinates arrive in texels. Per axis (s shown): the coordinate is taken to the rasteriser's
// 1/32-texel precision (rounded down; less than 1/64 of a step below a step counts as the step, since
// a texture rectangle's coordinates lie exactly on steps at every pixel centre and their
// interpolation may come out a rounding error below), scaled by the tile's shift (the RDP tile's
// `shifts`) and made tile-relative by subtracting `uls` (10.2 fixed point, so uls x 8 in 1/32 texels).
// The filtered modes (bilinear, three-point, average) sample around texel centres: they subtract half
// a texel first. The texel is the whole part, the fraction its low five bits. Then, in this order:
// - clamp (mode bit 1; the tile's mask 0 always clamps): below 0 the texel is 0, at or beyond
//   (lrs - uls) x 8 it is that limit's texel, each with fraction 0; the neighbour texel is clamped to
//   the same limit;
// - mask (`masks` holds 2^mask, 0 for none): the texel keeps its low mask bits; with mirror (mode bit
//   0) a texel whose mask bit is set is inverted first, so the tile repeats mirrored.
// The modes come from the render flags' tile fields, unless the draw's tiles differ (dynamic tiles),
// when each tile's own `cms` and `cmt` are read.
//
// Filters on the texels t00, t10 (next s), t01 (next t) and t11 with fractions fs and ft of 32:
// - point: t00;
// - bilinear (the render flags' true-bilinear bit): (t00 (32 - fs) + t10 fs) (32 - ft) + (t01 (32 - fs)
//   + t11 fs) ft, over 1024 rounded;
// - three-point: t00 + (fs (t10 - t00) + ft (t01 - t00)) / 32 when fs + ft < 32, else
//   t11 + ((32 - fs)(t01 - t11) + (32 - ft)(t10 - t11)) / 32;
// - average: the mean of the four;
// each division rounded to nearest with halves up (an arithmetic shift after adding half).
//
// With descriptor indexing the slot indexes the texture arrays as it is: a draw's tiles are the same
// for all its pixels, except the level-of-detail tiles (the compiler has no non-uniform index
// qualifier for HLSL).
//
// A texel comes from the tile's GPU record: from the decoded texture of its slot (the descriptor-
// indexing texture array, or the draw's tile texture j), at ((texel + texelShift) & texelMask + 0.5) x
// tcScale rounded down, so that replacement textures and framebuffer copies of another resolution are
// read at the matching place; a place outside the texture reads as zero. When the render flags'
// raw-TMEM bit is set, a tile whose record has the TMEM bit (flags bit 3) decodes the texel from the
// 4096 bytes of texture memory of its slot (texel_formats.hlsli), with the draw's palette mode.
#ifndef VEXIL_RASTER_TEXTURE_HLSLI
#define VEXIL_RASTER_TEXTURE_HLSLI

#include "raster_common.hlsli"

static const uint GPUTileRawTMEM = 1u << 3;

// The texture-memory slot that readTMEMByte reads while a raw texel is decoded.
static uint gRawTMEMSlot;
// How the draw's raw YUV texels become colours; set by the pixel shader before it samples.
static bool gRawYUVConvert;
static int4 gRawConvertK;

uint readTMEMByte(uint address) {
#if DESCRIPTOR_INDEXING
    uint width;
    gTMEM[gRawTMEMSlot].GetDimensions(width);
    return address < width ? (gTMEM[gRawTMEMSlot].Load(int2(address, 0)) & 0xFFu) : 0u;
#else
    // The compiler answers the buffer's length in 32-bit words, not in bytes.
    uint words;
    gTMEMPool.GetDimensions(words);
    const uint offset = gRawTMEMSlot * 4096u + (address & 0xFFFu);
    return (offset >> 2) < words ? (gTMEMPool.Load(offset & ~3u) >> ((offset & 3u) * 8u)) & 0xFFu : 0u;
#endif
}

#include "texel_formats.hlsli"

struct TileAxis {
    int texel;
    int next;
    int fraction;  // 0 to 31
};

int maskTexel(int texel, uint mask, bool mirror) {
    uint value = uint(texel);
    if (mirror) {
        if ((value & mask) != 0u) {
            value = ~value;
        }
    }
    return int(value & (mask - 1u));
}

TileAxis tileAxis(float coordinate, float shift, float upperLeft, float lowerRight, uint mode, uint mask, bool filtered) {
    int position = int(floor(floor(coordinate * 32.0 + 1.0 / 64.0) * shift)) - int(upperLeft) * 8;
    if (filtered) {
        position -= 16;
    }
    TileAxis axis;
    axis.texel = position >> 5;
    axis.fraction = position & 31;
    axis.next = axis.texel + 1;
    if ((mode & 2u) != 0u) {
        const int limit = max((int(lowerRight) - int(upperLeft)) * 8, 0);
        if (position < 0) {
            axis.texel = 0;
            axis.next = 0;
            axis.fraction = 0;
        }
        else if (position >= limit) {
            axis.texel = limit >> 5;
            axis.next = axis.texel;
            axis.fraction = 0;
        }
        else {
            axis.next = min(axis.next, limit >> 5);
        }
    }
    if (mask != 0u) {
        const bool mirror = (mode & 1u) != 0u;
        axis.texel = maskTexel(axis.texel, mask, mirror);
        axis.next = maskTexel(axis.next, mask, mirror);
    }
    return axis;
}

#define VEXIL_LOAD_DECODED(texture, place, result)                                     \
    {                                                                                  \
        uint width;                                                                    \
        uint height;                                                                   \
        uint levels;                                                                   \
        texture.GetDimensions(0, width, height, levels);                               \
        if (all(place >= int2(0, 0)) && place.x < int(width) && place.y < int(height)) { \
            result = texture.Load(int3(place, 0));                                     \
        }                                                                              \
    }

// The texel (s, t) of the draw's tile j (its GPU and RDP records given).
int4 loadTileTexel(RenderParams rp, uint j, GPUTile gpu, RDPTile tile, int s, int t) {
    if ((rp.flags & RenderFlagRawTMEM) != 0u) {
        if ((gpu.flags & GPUTileRawTMEM) != 0u) {
            gRawTMEMSlot = gpu.textureIndex;
            TexelTile texelTile;
            texelTile.fmt = tile.fmt;
            texelTile.siz = tile.siz;
            texelTile.address = tile.address;
            texelTile.stride = tile.stride;
            texelTile.tlut = tlutMode(rp);
            texelTile.palette = tile.palette;
            texelTile.conversion.enabled = gRawYUVConvert;
            texelTile.conversion.k = gRawConvertK;
            return colorBytes(decodeTexel(texelTile, uint(s), uint(t)));
        }
    }
    const int2 shifted = (int2(s, t) + gpu.texelShift) & gpu.texelMask;
    const int2 place = int2(floor((float2(shifted) + 0.5) * gpu.tcScale));
    float4 value = float4(0.0, 0.0, 0.0, 0.0);
#if DESCRIPTOR_INDEXING
    VEXIL_LOAD_DECODED(gTextures[gpu.textureIndex], place, value)
#else
    switch (j) {
    case 0u: VEXIL_LOAD_DECODED(gTileTexture0, place, value) break;
    case 1u: VEXIL_LOAD_DECODED(gTileTexture1, place, value) break;
    case 2u: VEXIL_LOAD_DECODED(gTileTexture2, place, value) break;
    case 3u: VEXIL_LOAD_DECODED(gTileTexture3, place, value) break;
    case 4u: VEXIL_LOAD_DECODED(gTileTexture4, place, value) break;
    case 5u: VEXIL_LOAD_DECODED(gTileTexture5, place, value) break;
    case 6u: VEXIL_LOAD_DECODED(gTileTexture6, place, value) break;
    default: VEXIL_LOAD_DECODED(gTileTexture7, place, value) break;
    }
#endif
    return colorBytes(value);
}

// The address modes (bit 0 mirror, bit 1 clamp) of tile j for s and t: from the render flags' first
// or second tile fields (modeSet 0 or 1), or from the tile itself when the draw's tiles differ.
uint2 tileModes(RenderParams rp, uint modeSet, RDPTile tile) {
    if ((rp.flags & RenderFlagDynamicTiles) != 0u) {
        return uint2(tile.cms, tile.cmt);
    }
    uint shift = RenderFlagTile0AddressShift;
    if (modeSet != 0u) {
        shift = RenderFlagTile1AddressShift;
    }
    return uint2((rp.flags >> shift) & 3u, (rp.flags >> (shift + 2u)) & 3u);
}

// Texel j of the draw's tiles (from the draw's first tile on) at texture coordinate uv, filtered as
// the other mode says; 0 when the draw has no such tile.
int4 sampleTile(RenderParams rp, RenderIndices indices, uint j, uint modeSet, float2 uv) {
    if (j >= indices.rdpTileCount) {
        return int4(0, 0, 0, 0);
    }
    uint count;
    uint stride;
    RDPTiles.GetDimensions(count, stride);
    uint gpuCount;
    GPUTiles.GetDimensions(gpuCount, stride);
    const uint index = indices.rdpTileIndex + j;
    if (index >= count || index >= gpuCount) {
        return int4(0, 0, 0, 0);
    }
    const RDPTile tile = RDPTiles[index];
    const GPUTile gpu = GPUTiles[index];
    const uint2 modes = tileModes(rp, modeSet, tile);
    uint filter = 0u;
    if (cycleType(rp) != CycleCopy) {
        filter = textureFilter(rp);
    }
    const bool filtered = filter >= 2u;
    const TileAxis s = tileAxis(uv.x, tile.shifts, tile.uls, tile.lrs, modes.x, tile.masks, filtered);
    const TileAxis t = tileAxis(uv.y, tile.shiftt, tile.ult, tile.lrt, modes.y, tile.maskt, filtered);
    // Every filter is a weighted sum of the four texels (t00, t10, t01, t11), over 32 or 1024.
    int4 weights = int4(32, 0, 0, 0);
    int shift = 5;
    uint taps = 1u;
    if (filtered) {
        taps = 4u;
        const int fs = s.fraction;
        const int ft = t.fraction;
        if (filter == 3u) {
            weights = int4(8, 8, 8, 8);
        }
        else if ((rp.flags & RenderFlagTrueBilinear) != 0u) {
            weights = int4((32 - fs) * (32 - ft), fs * (32 - ft), (32 - fs) * ft, fs * ft);
            shift = 10;
        }
        else if (fs + ft < 32) {
            weights = int4(32 - fs - ft, fs, ft, 0);
        }
        else {
            weights = int4(0, 32 - ft, 32 - fs, fs + ft - 32);
        }
    }
    // One loop over the texels keeps one copy of the texel fetch in the module.
    int4 sum = int4(0, 0, 0, 0);
    [loop]
    for (uint tap = 0u; tap < taps; tap++) {
        int weight = weights.x;
        int texelS = s.texel;
        int texelT = t.texel;
        if (tap == 1u) {
            weight = weights.y;
            texelS = s.next;
        }
        else if (tap == 2u) {
            weight = weights.z;
            texelT = t.next;
        }
        else if (tap == 3u) {
            weight = weights.w;
            texelS = s.next;
            texelT = t.next;
        }
        if (weight != 0) {
            sum += weight * loadTileTexel(rp, j, gpu, tile, texelS, texelT);
        }
    }
    return (sum + (1 << (shift - 1))) >> shift;
}

#endif
