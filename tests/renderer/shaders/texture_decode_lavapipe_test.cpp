// textureDecode on the software Vulkan driver against the CPU texel reference: every format and size,
// YUV tiles with the draw's conversion or none, colour-indexed tiles with both palette kinds and the
// first and last palette, tiles whose odd rows
// come exchanged, runs that wrap at the end of their half of texture memory, and a TMEM texture that
// holds less than 4096 bytes. Results are 8-bit and compared exactly.
#include <gtest/gtest.h>

#include <random>

#include "pass_test.h"
#include "texel_reference.h"
#include "vexil/descriptor_sets.h"
#include "vexil/shader_constants.h"

namespace Vexil::test {
namespace {

struct DecodeCase {
    const char* name;
    ReferenceTile tile;
    uint32_t width;
    uint32_t height;
};

class TextureDecodeLavapipeTest : public PassLavapipeTest {
protected:
    // Decodes `tile` from a TMEM texture of `tmemBytes` bytes of `tmem` and returns the RGBA32 texels.
    std::vector<uint8_t> decode(const TmemImage& tmem, uint32_t tmemBytes, const ReferenceTile& tile, uint32_t width,
                                uint32_t height, const ReferenceConversion& conversion) {
        trelm::RenderTextureDesc tmemDesc;
        tmemDesc.dimension = trelm::RenderTextureDimension::TEXTURE_1D;
        tmemDesc.width = tmemBytes;
        tmemDesc.format = trelm::R8_UINT;
        std::unique_ptr<trelm::RenderTexture> tmemTexture = uploadTexture(tmemDesc, tmem.data());
        trelm::RenderTextureDesc outputDesc;
        std::unique_ptr<trelm::RenderTexture> output =
            createTexture(width, height, trelm::R8G8B8A8_UNORM,
                          trelm::RenderTextureFlag::STORAGE | trelm::RenderTextureFlag::UNORDERED_ACCESS, &outputDesc);
        const TextureDecodeDescriptorSet set(device());
        set.descriptorSet->setTexture(set.TMEM, tmemTexture.get(), trelm::RenderTextureLayout::SHADER_READ);
        set.descriptorSet->setTexture(set.RGBA32, output.get(), trelm::RenderTextureLayout::GENERAL);

        TextureDecodeCB constants;
        constants.Resolution[0] = width;
        constants.Resolution[1] = height;
        constants.fmt = tile.fmt;
        constants.siz = tile.siz;
        constants.address = tile.address;
        constants.stride = tile.stride;
        constants.tlut = tile.tlut;
        constants.palette = tile.palette;
        // The constants carry K0 to K3 as the SetConvert command does: nine bits each.
        constants.yuvConvert = conversion.convert ? 1 : 0;
        for (uint32_t k = 0; k < 4; k++) {
            constants.convertK[k] = conversion.k[k] & 0x1FF;
        }
        ComputePass pass;
        pass.record = &library().textureDecode;
        pass.constants = &constants;
        pass.sets = {set.descriptorSet.get()};
        pass.readTextures = {tmemTexture.get()};
        pass.writeTextures = {output.get()};
        pass.groups[0] = (width + 7) / 8;
        pass.groups[1] = (height + 7) / 8;
        dispatch(pass);
        return readRenderTarget(*output, outputDesc);
    }

    static TmemImage randomTmem(uint32_t seed) {
        std::mt19937 random(seed);
        TmemImage tmem;
        for (uint8_t& byte : tmem) {
            byte = uint8_t(random());
        }
        return tmem;
    }

    void expectDecodes(const TmemImage& tmem, uint32_t tmemBytes, const DecodeCase& decodeCase,
                       const ReferenceConversion& conversion = {}) {
        SCOPED_TRACE(decodeCase.name);
        TmemImage held = tmem;
        std::fill(held.begin() + tmemBytes, held.end(), uint8_t(0));
        const std::vector<uint8_t> expected =
            referenceDecodeTile(held, decodeCase.tile, decodeCase.width, decodeCase.height, conversion);
        const std::vector<uint8_t> actual =
            decode(tmem, tmemBytes, decodeCase.tile, decodeCase.width, decodeCase.height, conversion);
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < expected.size(); i += 4) {
            const size_t texel = i / 4;
            ASSERT_TRUE(std::equal(expected.begin() + i, expected.begin() + i + 4, actual.begin() + i))
                << "texel (" << texel % decodeCase.width << ", " << texel / decodeCase.width << "): expected "
                << int(expected[i]) << " " << int(expected[i + 1]) << " " << int(expected[i + 2]) << " "
                << int(expected[i + 3]) << ", got " << int(actual[i]) << " " << int(actual[i + 1]) << " "
                << int(actual[i + 2]) << " " << int(actual[i + 3]);
        }
    }
};

TEST_F(TextureDecodeLavapipeTest, EveryFormatAndSizeMatchesTheReference) {
    const TmemImage tmem = randomTmem(28);
    const char* formats[] = {"RGBA", "YUV", "CI", "IA", "I"};
    for (uint32_t fmt = 0; fmt < 5; fmt++) {
        for (uint32_t siz = 0; siz < 4; siz++) {
            const std::string name = std::string(formats[fmt]) + " " + std::to_string(4 << siz) + "-bit";
            // 8 x 4 and 16 x 16 tiles, rows a whole number of 8-byte words apart, so every odd row
            // comes exchanged; the second starts in the upper half.
            expectDecodes(tmem, 4096, {name.c_str(), {fmt, siz, 64, 32, 0, 0}, 8, 4});
            expectDecodes(tmem, 4096, {name.c_str(), {fmt, siz, 1536, 40, 0, 0}, 16, 16});
        }
    }
}

TEST_F(TextureDecodeLavapipeTest, ColorIndexedTilesReadBothPaletteKindsAndEveryPaletteNumber) {
    const TmemImage tmem = randomTmem(2028);
    const DecodeCase cases[] = {
        {"CI4, RGBA16 palette 0", {2, 0, 256, 16, 0x8000, 0}, 16, 16},
        {"CI4, RGBA16 palette 15", {2, 0, 256, 16, 0x8000, 15}, 16, 16},
        {"CI4, IA16 palette 0", {2, 0, 256, 16, 0xC000, 0}, 16, 16},
        {"CI4, IA16 palette 15", {2, 0, 256, 16, 0xC000, 15}, 16, 16},
        {"CI8, RGBA16 palette", {2, 1, 512, 16, 0x8000, 3}, 16, 16},
        {"CI8, IA16 palette", {2, 1, 512, 16, 0xC000, 3}, 8, 4},
        {"I8 through a palette", {4, 1, 0, 8, 0x8000, 0}, 8, 4},
        {"IA4 through a palette", {3, 0, 0, 8, 0xC000, 7}, 16, 4},
        {"RGBA16 ignores the palette", {0, 2, 0, 32, 0x8000, 0}, 16, 4},
        {"CI8 without a palette shows the index", {2, 1, 0, 16, 0, 0}, 16, 4},
    };
    for (const DecodeCase& decodeCase : cases) {
        expectDecodes(tmem, 4096, decodeCase);
    }
}

TEST_F(TextureDecodeLavapipeTest, RunsWrapInsideTheirHalfOfTextureMemory) {
    const TmemImage tmem = randomTmem(7);
    const DecodeCase cases[] = {
        // 32-bit rows wrap at 2048 and read the upper half at the same offsets.
        {"RGBA32 across 2048", {0, 3, 2016, 64, 0, 0}, 32, 8},
        // With a palette, texels wrap at 2048 instead of running into the palette.
        {"CI8 across 2048", {2, 1, 2000, 64, 0x8000, 0}, 64, 4},
        // Without one, rows wrap at 4096.
        {"RGBA16 across 4096", {0, 2, 4064, 64, 0, 0}, 32, 8},
        {"I4 with a row pitch larger than TMEM", {4, 0, 8, 4104, 0, 0}, 16, 6},
        {"address and pitch at their largest", {0, 2, 0xFFFFFFF8u, 0xFFFFFFF8u, 0, 0}, 16, 4},
    };
    for (const DecodeCase& decodeCase : cases) {
        expectDecodes(tmem, 4096, decodeCase);
    }
}

// 16-bit YUV tiles lie split over the halves of texture memory (U and V low, Y high) and convert
// with the draw's coefficients, or not at all when its texture-convert mode only filters.
TEST_F(TextureDecodeLavapipeTest, YUVTilesFollowTheDrawsConversion) {
    const TmemImage tmem = randomTmem(1234);
    const struct {
        DecodeCase decodeCase;
        ReferenceConversion conversion;
    } cases[] = {
        {{"the standard coefficients", {1, 2, 64, 32, 0, 0}, 32, 8}, {}},
        {{"other coefficients", {1, 2, 64, 32, 0, 0}, 32, 8}, {true, {100, -20, -60, 150}}},
        {{"the coefficients at their ends", {1, 2, 0, 16, 0, 0}, 16, 8}, {true, {255, -256, 255, -256}}},
        {{"all coefficients zero", {1, 2, 0, 16, 0, 0}, 16, 4}, {true, {0, 0, 0, 0}}},
        {{"conversion off", {1, 2, 64, 32, 0, 0}, 32, 8}, {false, {175, -43, -89, 222}}},
        {{"rows across 2048", {1, 2, 2016, 64, 0, 0}, 64, 4}, {}},
    };
    for (const auto& c : cases) {
        expectDecodes(tmem, 4096, c.decodeCase, c.conversion);
    }
}

TEST_F(TextureDecodeLavapipeTest, BytesBeyondASmallerTmemTextureReadAsZero) {
    const TmemImage tmem = randomTmem(99);
    expectDecodes(tmem, 1000, {"RGBA16 over the texture's end", {0, 2, 960, 32, 0, 0}, 16, 4});
    expectDecodes(tmem, 1000, {"CI8 whose palette is missing", {2, 1, 0, 16, 0x8000, 0}, 16, 4});
    expectDecodes(tmem, 1, {"a one-byte texture", {4, 1, 0, 8, 0, 0}, 8, 2});
}

} // namespace
} // namespace Vexil::test
