#pragma once
// Test draws' colour-combiner and blender words as the RDP's commands pack them: a combiner cycle's
// eight selectors into the two words of the combine command, and the blender's P, A, M, B
// selectors of both cycles into the other-mode low word.

#include <cstdint>
#include <utility>

namespace Vexil::test {

// One combiner cycle: colour A, B, C, D and alpha A, B, C, D selectors.
struct Cycle {
    uint32_t a, b, c, d, alphaA, alphaB, alphaC, alphaD;
};

// The combine command's low and high words for cycles 0 and 1.
constexpr std::pair<uint32_t, uint32_t> combinerWords(const Cycle& c0, const Cycle& c1) {
    const uint32_t high = (c0.a << 20) | (c0.c << 15) | (c0.alphaA << 12) | (c0.alphaC << 9) | (c1.a << 5) | c1.c;
    const uint32_t low = (c0.b << 28) | (c1.b << 24) | (c1.alphaA << 21) | (c1.alphaC << 18) | (c0.d << 15) |
                         (c0.alphaB << 12) | (c0.alphaD << 9) | (c1.d << 6) | (c1.alphaB << 3) | c1.alphaD;
    return {low, high};
}

// The blender's selectors of cycles 0 and 1 in the other-mode low word.
constexpr uint32_t blender(uint32_t p0, uint32_t a0, uint32_t m0, uint32_t b0, uint32_t p1 = 0, uint32_t a1 = 0,
                           uint32_t m1 = 0, uint32_t b1 = 0) {
    return (p0 << 30) | (p1 << 28) | (a0 << 26) | (a1 << 24) | (m0 << 22) | (m1 << 20) | (b0 << 18) | (b1 << 16);
}

// The shade colour and alpha alone; the first texel times shade.
constexpr Cycle Shade{15, 15, 31, 4, 7, 7, 7, 4};
constexpr Cycle TextureTimesShade{1, 15, 4, 7, 1, 7, 4, 7};

} // namespace Vexil::test
