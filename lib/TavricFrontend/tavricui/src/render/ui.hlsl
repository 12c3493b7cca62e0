// The UI's shaders. Vertices come in pixels with the engine's straight-alpha colour; the vertex
// shader adds the engine's translation and moves the point by the pushed transform (the engine's
// transform, then the projection onto clip space with y growing upwards), and turns y over for
// Vulkan, whose clip space grows downwards. The pixel shader multiplies the sampled texel by the
// vertex colour.

// The transform's rows lie one after the other in memory, so the column-major matrix the
// compiler reads is its transpose, and mul(transform, p) is the row vector p times the rows.
struct UiConstants {
    float4x4 transform;
    float2 translation;
};

[[vk::push_constant]] ConstantBuffer<UiConstants> gInput;
[[vk::binding(1, 0)]] SamplerState gSampler;
[[vk::binding(2, 1)]] Texture2D<float4> gTexture;

struct VertexInput {
    [[vk::location(0)]] float2 position : POSITION;
    [[vk::location(1)]] float4 color : COLOR;
    [[vk::location(2)]] float2 uv : TEXCOORD;
};

struct VertexOutput {
    float4 position : SV_Position;
    float4 color : COLOR;
    float2 uv : TEXCOORD;
};

VertexOutput VSMain(VertexInput input) {
    VertexOutput output;
    output.position = mul(gInput.transform, float4(input.position + gInput.translation, 0.0, 1.0));
    output.position.y = -output.position.y;
    output.color = input.color;
    output.uv = input.uv;
    return output;
}

float4 PSMain(VertexOutput input) : SV_Target {
    return gTexture.Sample(gSampler, input.uv) * input.color;
}
