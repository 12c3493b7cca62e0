// Writes the four push-constant words into a storage buffer, so a test can see which words each push
// changed.
struct Words {
    uint4 words;
};

[[vk::push_constant]] ConstantBuffer<Words> gWords;
[[vk::binding(0, 0)]] RWStructuredBuffer<uint4> gOutput;

[numthreads(1, 1, 1)]
void CSMain() {
    gOutput[0] = gWords.words;
}
