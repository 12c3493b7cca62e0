// The console colour and depth decoders the CPU side uses (fill-draw clears among others): the values
// every caller relies on, and agreement with the CPU pixel reference over every 16-bit word.
#include <gtest/gtest.h>

#include "pixel_reference.h"
#include "vexil/pixel_formats.h"

namespace Vexil::test {
namespace {

TEST(PixelFormatsTest, RGBA16WidensFiveBitChannelsByBitReplication) {
    const struct {
        uint32_t word;
        ColorFloats expected;
    } cases[] = {
        {0xFFFF, {1.0f, 1.0f, 1.0f, 1.0f}},
        {0xF801, {1.0f, 0.0f, 0.0f, 1.0f}},
        {0x0842, {8.0f / 255.0f, 8.0f / 255.0f, 8.0f / 255.0f, 0.0f}},
        {0x0000, {0.0f, 0.0f, 0.0f, 0.0f}},
        {0xABCD0001, {0.0f, 0.0f, 0.0f, 1.0f}}, // only the low 16 bits count
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeRGBA16(c.word), c.expected) << std::hex << c.word;
    }
}

TEST(PixelFormatsTest, RGBA8ReadsRedFromTheTopByte) {
    const ColorFloats expected = {0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, 0x44 / 255.0f};
    EXPECT_EQ(decodeRGBA8(0x11223344), expected);
}

TEST(PixelFormatsTest, DepthStartsAtZeroRisesWithTheWordAndEndsAtOne) {
    EXPECT_EQ(decodeDepth(0), 0.0f);
    EXPECT_NEAR(decodeDepth(0xFFFF), 1.0f, referenceDepthStep(1.0));
    float previous = decodeDepth(0);
    for (uint32_t word = 4; word <= 0xFFFF; word += 4) {
        const float depth = decodeDepth(uint16_t(word));
        ASSERT_GT(depth, previous) << std::hex << word;
        EXPECT_EQ(decodeDepth(uint16_t(word | 3)), depth) << "the delta bits change nothing";
        previous = depth;
    }
}

TEST(PixelFormatsTest, DecodersAgreeWithTheReferenceForEveryWord) {
    for (uint32_t word = 0; word <= 0xFFFF; word++) {
        const Rgba8 expected = referenceDecodePixel(2, word);
        const ColorFloats color = decodeRGBA16(word);
        for (int c = 0; c < 4; c++) {
            ASSERT_EQ(color[c], expected[c] / 255.0f) << std::hex << word << " channel " << c;
        }
        ASSERT_FLOAT_EQ(decodeDepth(uint16_t(word)), float(referenceDecodeDepth(uint16_t(word)))) << std::hex << word;
    }
}

} // namespace
} // namespace Vexil::test
