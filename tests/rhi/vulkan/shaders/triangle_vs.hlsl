// A triangle from the vertex id alone: no vertex buffers.
float4 VSMain(uint vertexId : SV_VertexID) : SV_Position {
    const float2 positions[3] = { float2(-0.5, -0.5), float2(0.5, -0.5), float2(0.0, 0.5) };
    return float4(positions[vertexId], 0.5, 1.0);
}
