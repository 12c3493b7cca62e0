// A compute shader written like the raster shaders (draw state in specialisation constants 0 to
// 4, copied into a struct and passed through functions, a selector switch per input, stages
// behind flags) but with integer results only, so that its output can be compared word for word
// after our specialisation and after the driver's. Like them it has no loops: the specialiser
// takes no loop that carries a value.

[[vk::constant_id(0)]] const uint otherModeL = 0;
[[vk::constant_id(1)]] const uint otherModeH = 0;
[[vk::constant_id(2)]] const uint combinerL = 0;
[[vk::constant_id(3)]] const uint combinerH = 0;
[[vk::constant_id(4)]] const uint flagsValue = 0;

RWStructuredBuffer<uint> Out : register(u0);

struct DrawState {
    uint omL;
    uint omH;
    uint ccL;
    uint ccH;
    uint flags;
};

uint input(uint select, uint a, uint b, uint c, uint combined) {
    switch (select) {
    case 0: return combined;
    case 1: return a;
    case 2: return b;
    case 3: return c;
    case 4: return a ^ b;
    case 5: return b + c;
    case 6: return 0xFFu;
    case 7: return combined >> 1;
    default: return 0u;
    }
}

uint stage(DrawState s, uint index, uint a, uint b, uint c, uint combined) {
    const uint shift = index * 4u;
    const uint x = input((s.ccH >> shift) & 0xFu, a, b, c, combined);
    const uint y = input((s.ccL >> shift) & 0xFu, a, b, c, combined);
    uint result = (x - y) * 3u + combined;
    if ((s.flags & (1u << index)) != 0u) {
        result = min(result, 0xFFFFu);
    }
    else if ((s.omL & (1u << index)) != 0u) {
        result = result & 0xFFu;
    }
    return result;
}

[numthreads(1, 1, 1)]
void main() {
    DrawState s;
    s.omL = otherModeL;
    s.omH = otherModeH;
    s.ccL = combinerL;
    s.ccH = combinerH;
    s.flags = flagsValue;

    const uint a = 0x1234u, b = 0x0F0Fu, c = 0x00C3u;
    uint combined = 7u;
    const uint cycles = (s.omH >> 20) & 3u;
    combined = stage(s, 0u, a, b, c, combined);
    if (cycles >= 1u) { combined = stage(s, 1u, a, b, c, combined); }
    if (cycles >= 2u) { combined = stage(s, 2u, a, b, c, combined); }
    if (cycles >= 3u) { combined = stage(s, 3u, a, b, c, combined); }
    Out[0] = combined;
    Out[1] = cycles;
    Out[2] = ((s.omL >> 4) & 1u) != 0u ? combined * 2u : combined + 1u;
#define WORD(i) Out[i] = input((s.ccL >> ((i) % 8u)) & 7u, a, b, c, combined) + (i);
    WORD(3u) WORD(4u) WORD(5u) WORD(6u) WORD(7u) WORD(8u) WORD(9u) WORD(10u)
    WORD(11u) WORD(12u) WORD(13u) WORD(14u) WORD(15u)
}
