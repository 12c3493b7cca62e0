// Samples a texture at the centres of its four quadrants and writes the colours into a storage buffer.
[[vk::binding(0, 0)]] Texture2D<float4> gTexture;
[[vk::binding(1, 0)]] SamplerState gSampler;
[[vk::binding(2, 0)]] RWStructuredBuffer<float4> gOutput;

[numthreads(1, 1, 1)]
void CSMain() {
    gOutput[0] = gTexture.SampleLevel(gSampler, float2(0.25, 0.25), 0);
    gOutput[1] = gTexture.SampleLevel(gSampler, float2(0.75, 0.25), 0);
    gOutput[2] = gTexture.SampleLevel(gSampler, float2(0.25, 0.75), 0);
    gOutput[3] = gTexture.SampleLevel(gSampler, float2(0.75, 0.75), 0);
}
