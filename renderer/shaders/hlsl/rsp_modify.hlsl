// Applies the position modifications of srcModifyPos (a kind and slot, then a value, per entry) to
// the screen positions.
#include "constants.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPModifyCB> gConstants;
[[vk::binding(1, 0)]] Buffer<uint> srcModifyPos;
[[vk::binding(2, 0)]] RWStructuredBuffer<float4> screenPos;

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
}
