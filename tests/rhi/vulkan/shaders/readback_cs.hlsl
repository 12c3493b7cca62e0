// Reads a constant, a texel through a sampler and a texel by load, from the places the descriptor set
// says, and writes them into a storage buffer.
struct Constants {
    float4 value;
};

[[vk::binding(0, 0)]] ConstantBuffer<Constants> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gTextures[2];
[[vk::binding(3, 0)]] SamplerState gSampler;
[[vk::binding(4, 0)]] RWStructuredBuffer<float4> gOutput;

[numthreads(1, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    gOutput[0] = gConstants.value;
    gOutput[1] = gTextures[1].SampleLevel(gSampler, float2(0.25, 0.25), 0);
    gOutput[2] = gTextures[1].Load(int3(1, 1, 0));
    gOutput[3] = gTextures[0].Load(int3(0, 0, 0));
}
