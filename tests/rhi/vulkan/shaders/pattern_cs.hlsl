// Writes each texel's own coordinates into a storage image: x in the low half, y in the high half,
// plus a marker bit, so a read-back shows where every texel landed.
[[vk::binding(0, 0)]] RWTexture2D<uint> gOutput;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    gOutput[id.xy] = 0x80000000u | (id.y << 16) | id.x;
}
