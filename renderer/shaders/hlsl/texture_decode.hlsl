// Decodes a tile of texture memory (TMEM, one byte per texel of a one-dimensional texture) into the
// RGBA32 image, one thread per texel; texel_formats.hlsli has the formats. Addresses stay inside TMEM
// whatever the constants say, and bytes the TMEM texture does not hold read as 0.
#include "constants.hlsli"

[[vk::push_constant]] ConstantBuffer<TextureDecodeCB> gConstants;
[[vk::binding(1, 0)]] Texture1D<uint> TMEM;
[[vk::binding(2, 0)]] RWTexture2D<float4> RGBA32;

uint readTMEMByte(uint address) {
    uint width;
    TMEM.GetDimensions(width);
    return address < width ? (TMEM.Load(int2(address, 0)) & 0xFFu) : 0u;
}

#include "texel_formats.hlsli"

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    uint2 size;
    RGBA32.GetDimensions(size.x, size.y);
    if (any(id.xy >= gConstants.Resolution) || any(id.xy >= size)) {
        return;
    }
    TexelTile tile;
    tile.fmt = gConstants.fmt;
    tile.siz = gConstants.siz;
    tile.address = gConstants.address;
    tile.stride = gConstants.stride;
    tile.tlut = gConstants.tlut;
    tile.palette = gConstants.palette;
    tile.conversion.enabled = gConstants.yuvConvert != 0u;
    tile.conversion.k = int4(gConstants.convertK0, gConstants.convertK1, gConstants.convertK2, gConstants.convertK3);
    RGBA32[id.xy] = decodeTexel(tile, id.x, id.y);
}
