// Downsamples a render target: each output pixel is the average of a box of ResolutionScale input
// texels. The boxes start Misalignment texels in, so that they follow the game's pixel grid when the
// picture sits off the target's grid; texels outside Resolution (the input's size) are left out of
// the average.
#include "constants.hlsli"

[[vk::push_constant]] ConstantBuffer<BoxFilterCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] RWTexture2D<float4> gOutput;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    uint2 outputSize;
    gOutput.GetDimensions(outputSize.x, outputSize.y);
    uint2 inputSize;
    gInput.GetDimensions(inputSize.x, inputSize.y);
    if (any(id.xy >= outputSize)) {
        return;
    }
    const int2 scale = max(gConstants.ResolutionScale, int2(1, 1));
    const int2 limit = min(gConstants.Resolution, int2(inputSize));
    const int2 start = int2(id.xy) * scale + gConstants.Misalignment;
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    uint count = 0;
    for (int y = start.y; y < start.y + scale.y; y++) {
        for (int x = start.x; x < start.x + scale.x; x++) {
            if (x >= 0 && y >= 0 && x < limit.x && y < limit.y) {
                sum += gInput.Load(int3(x, y, 0));
                count++;
            }
        }
    }
    gOutput[id.xy] = count != 0 ? sum / float(count) : float4(0.0, 0.0, 0.0, 0.0);
}
