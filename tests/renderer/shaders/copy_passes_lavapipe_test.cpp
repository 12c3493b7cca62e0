// The copy, filter and output passes on the software Vulkan driver: the video-interface output
// (nearest sampling, the black border outside the picture, pixel scaling, gamma), the box filter, the
// scrolled tile copy, the colour-depth copies between render targets and the drawing of changed
// pixels. Results are 8-bit and compared exactly, except where a test says otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "pass_test.h"
#include "pixel_reference.h"
#include "vexil/descriptor_sets.h"
#include "vexil/shader_constants.h"

namespace Vexil::test {
namespace {

// Each test runs one or two shader passes over a small texture, reads the result back and compares
// it with values worked out on the CPU. Data takes the same path throughout: texels are uploaded,
// bound through a descriptor set, processed by a draw or a dispatch, and read back as tightly
// packed rows. An input is both bound in its set and listed among the textures its pass reads, and
// storage outputs are listed as written. The fixture holds the helpers for the video-interface
// tests, while the other tests build their passes themselves. Random inputs come from fixed seeds,
// so a failing pixel can be reproduced.
constexpr trelm::RenderTextureFlags StorageFlags =
    trelm::RenderTextureFlag::STORAGE | trelm::RenderTextureFlag::UNORDERED_ACCESS;

// Rows are packed without padding, four bytes to a texel: with width 4, texel (1, 2) starts at
// byte (2 * 4 + 1) * 4 = 36. There is no bounds check, so `width` must be the width of the whole
// image and not of the part being examined.
Rgba8 texelAt(const std::vector<uint8_t>& texels, uint32_t width, uint32_t x, uint32_t y) {
    const size_t at = (size_t(y) * width + x) * 4;
    return {texels[at], texels[at + 1], texels[at + 2], texels[at + 3]};
}

// A B8G8R8A8 texel as red, green, blue, alpha.
Rgba8 bgraAt(const std::vector<uint8_t>& texels, uint32_t width, uint32_t x, uint32_t y) {
    // Byte 0 holds blue and byte 2 red, so the two are swapped. Expected colours can then be
    // written in the same order as the R8G8B8A8 input.
    const Rgba8 stored = texelAt(texels, width, x, y);
    return {stored[2], stored[1], stored[0], stored[3]};
}

// With the default flags of 0 the texture asks for no render-target or storage use, which is
// enough for inputs that are only sampled.
trelm::RenderTextureDesc textureDesc(uint32_t width, uint32_t height, trelm::RenderFormat format,
                                     trelm::RenderTextureFlags flags = 0) {
    trelm::RenderTextureDesc desc;
    desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.format = format;
    desc.flags = flags;
    return desc;
}

// The helpers fit together by size: `videoOutput` draws 16 x 16 pixels, `expectPixels` walks
// exactly that many, and `checker` with `pictureConstants` describes a 4 x 4 picture that fills
// them at four pixels to a texel.
class CopyPassesLavapipeTest : public PassLavapipeTest {
protected:
    // Draws a video-interface record from `input` into a 16 x 16 presentation-format target.
    std::vector<uint8_t> videoOutput(const ShaderRecord& record, const trelm::RenderSampler* sampler,
                                     trelm::RenderTexture& input, const VideoInterfaceCB& constants) {
        // The same description creates the target and reads it back, so the size and format used
        // to interpret the bytes cannot drift from those of the texture.
        const trelm::RenderTextureDesc targetDesc =
            textureDesc(16, 16, trelm::B8G8R8A8_UNORM, trelm::RenderTextureFlag::RENDER_TARGET);
        std::unique_ptr<trelm::RenderTexture> target = device()->createTexture(targetDesc);
        // The sampler becomes part of the set when it is constructed, so only the texture has to
        // be written afterwards. A test picks its filtering and border behaviour through this
        // argument.
        const VideoInterfaceDescriptorSet set(sampler, device());
        set.descriptorSet->setTexture(set.gInput, &input, trelm::RenderTextureLayout::SHADER_READ);
        DrawPass pass;
        pass.record = &record;
        pass.constants = &constants;
        pass.set = set.descriptorSet.get();
        pass.target = target.get();
        pass.readTextures = {&input};
        // Elements 2 and 3 are the viewport's width and height. They must match the target, or
        // part of the 16 x 16 pixels would keep whatever it held before the draw.
        pass.viewport[2] = 16.0f;
        pass.viewport[3] = 16.0f;
        draw(pass);
        return readRenderTarget(*target, targetDesc);
    }

    // A 4 x 4 checker of two colours.
    std::unique_ptr<trelm::RenderTexture> checker(const Rgba8& light, const Rgba8& dark) {
        std::vector<uint8_t> texels;
        for (uint32_t y = 0; y < 4; y++) {
            for (uint32_t x = 0; x < 4; x++) {
                // An even coordinate sum is light, so texel (0, 0) is light and (1, 0) dark.
                // Passing the same colour twice gives a flat picture, which the gamma check uses.
                const Rgba8& color = ((x + y) % 2 == 0) ? light : dark;
                texels.insert(texels.end(), color.begin(), color.end());
            }
        }
        return uploadTexture(textureDesc(4, 4, trelm::R8G8B8A8_UNORM), texels.data());
    }

    // The constants of a 4 x 4 picture of a 4 x 4 texture at gamma 1.
    static VideoInterfaceCB pictureConstants() {
        // Video and texture resolution are equal here, so the picture covers the whole output. A
        // gamma of 1 leaves colours unchanged, which is what allows exact comparison.
        VideoInterfaceCB constants;
        constants.videoResolution[0] = 4.0f;
        constants.videoResolution[1] = 4.0f;
        constants.textureResolution[0] = 4.0f;
        constants.textureResolution[1] = 4.0f;
        constants.gamma = 1.0f;
        return constants;
    }

    // Checks every pixel of a 16 x 16 output against `expected(x, y)`, stopping at the first that differs.
    static void expectPixels(const std::vector<uint8_t>& image,
                             const std::function<Rgba8(uint32_t, uint32_t)>& expected) {
        for (uint32_t y = 0; y < 16; y++) {
            for (uint32_t x = 0; x < 16; x++) {
                // A failed ASSERT returns from this function only, not from the test. Callers
                // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, which makes the test itself
                // stop as well.
                ASSERT_EQ(bgraAt(image, 16, x, y), expected(x, y)) << "pixel (" << x << ", " << y << ")";
            }
        }
    }
};

TEST_F(CopyPassesLavapipeTest, NearestOutputUpscalesACheckerAndShowsBlackOutsideThePicture) {
    const Rgba8 light = {250, 200, 10, 255};
    const Rgba8 dark = {5, 60, 130, 255};
    std::unique_ptr<trelm::RenderTexture> input = checker(light, dark);
    VideoInterfaceCB constants = pictureConstants();
    const std::vector<uint8_t> scaled =
        videoOutput(library().videoInterfaceNearest, library().nearestSamplers.borderBorder.get(), *input, constants);
    // Sixteen pixels over four texels make blocks of 4 x 4. Pixel (5, 2) gives 5 / 4 + 2 / 4 = 1,
    // which is odd and so dark.
    ASSERT_NO_FATAL_FAILURE(
        expectPixels(scaled, [&](uint32_t x, uint32_t y) { return ((x / 4 + y / 4) % 2 == 0) ? light : dark; }));

    // A view twice the texture's size: the texture fills the top-left quarter, the rest is border.
    constants.videoResolution[0] = 8.0f;
    constants.videoResolution[1] = 8.0f;
    const std::vector<uint8_t> bordered =
        videoOutput(library().videoInterfaceNearest, library().nearestSamplers.borderBorder.get(), *input, constants);
    // The border must be opaque: a pixel left at zero in all four channels would fail on alpha.
    const Rgba8 black = {0, 0, 0, 255};
    // The eight-unit view spreads over 16 pixels, so each texel now covers 2 x 2 of them and the
    // picture ends at pixel 8. Pixel (3, 0) gives 3 / 2 = 1 and is dark, while (8, 0) is already
    // border.
    ASSERT_NO_FATAL_FAILURE(expectPixels(bordered, [&](uint32_t x, uint32_t y) {
        return (x >= 8 || y >= 8) ? black : (((x / 2 + y / 2) % 2 == 0) ? light : dark);
    }));
}

TEST_F(CopyPassesLavapipeTest, PixelScalingAtAWholeScaleIsNearestAndGammaBrightens) {
    const Rgba8 light = {255, 128, 64, 255};
    const Rgba8 dark = {0, 32, 200, 255};
    std::unique_ptr<trelm::RenderTexture> input = checker(light, dark);
    VideoInterfaceCB constants = pictureConstants();
    // This pass gets a linear sampler, yet the result must equal nearest sampling, because the
    // scale is exactly 4. Any blending across a texel edge would show as a mixed colour beside a
    // block boundary.
    const std::vector<uint8_t> scaled = videoOutput(library().videoInterfacePixelScaling,
                                                    library().linearSamplers.borderBorder.get(), *input, constants);
    ASSERT_NO_FATAL_FAILURE(
        expectPixels(scaled, [&](uint32_t x, uint32_t y) { return ((x / 4 + y / 4) % 2 == 0) ? light : dark; }));

    // The VI's gamma (1 / 2.2) over a picture of one colour: 128 becomes about 186. The driver's power
    // function is not exact, so one step either way is allowed.
    std::unique_ptr<trelm::RenderTexture> flat = checker(light, light);
    // Only the gamma changes, so the picture still fills the output. Because the input is flat,
    // linear filtering mixes equal colours and the power function alone decides the result.
    constants.gamma = 0.45454543828964233f;
    const std::vector<uint8_t> corrected =
        videoOutput(library().videoInterfaceLinear, library().linearSamplers.borderBorder.get(), *flat, constants);
    for (int c = 0; c < 3; c++) {
        // The channel is brought to the range 0 to 1, raised to the gamma and scaled back. For 64
        // this is 0.251 to the power 0.4545, about 0.533, which gives 136, while 255 stays 255.
        const double expected = std::round(std::pow(light[c] / 255.0, 0.45454543828964233) * 255.0);
        // Pixel (8, 8) lies near the middle of the picture, so the texels blended by the linear
        // sampler are all inside it and no black border enters the value.
        EXPECT_NEAR(bgraAt(corrected, 16, 8, 8)[c], expected, 1.0) << "channel " << c;
    }
    // Alpha is compared exactly and apart from the colours, as gamma must not touch it.
    EXPECT_EQ(bgraAt(corrected, 16, 8, 8)[3], 255);
}

TEST_F(CopyPassesLavapipeTest, BoxFilterAveragesBlocksFromTheMisalignment) {
    // Each 2 x 2 block sums to a multiple of 4, so its average is a whole 8-bit value.
    std::mt19937 random(4);
    std::vector<uint8_t> texels(4 * 4 * 4);
    for (uint32_t by = 0; by < 2; by++) {
        for (uint32_t bx = 0; bx < 2; bx++) {
            for (int c = 0; c < 4; c++) {
                uint32_t sum = 0;
                for (uint32_t i = 0; i < 4; i++) {
                    // `i` walks the block row by row, so `i == 3` is its bottom-right texel, the
                    // last one added to the sum.
                    const uint32_t x = bx * 2 + i % 2;
                    const uint32_t y = by * 2 + i / 2;
                    uint8_t value = uint8_t(random() % 250);
                    if (i == 3) {
                        // The last texel gives up the remainder of the sum. With 301 so far and a
                        // value of 50, 351 % 4 is 3, so 47 is stored and the average is 348 / 4 =
                        // 87. If the value is smaller than the remainder it wraps by 256, itself a
                        // multiple of 4, so the rule still holds.
                        value = uint8_t(value - (sum + value) % 4);
                    }
                    sum += value;
                    texels[(y * 4 + x) * 4 + c] = value;
                }
            }
        }
    }
    std::unique_ptr<trelm::RenderTexture> input =
        uploadTexture(textureDesc(4, 4, trelm::R8G8B8A8_UNORM), texels.data());
    // Each call makes its own output and descriptor set over the shared input, so the two runs
    // differ in the horizontal misalignment alone.
    const auto filter = [&](int misalignment) {
        const trelm::RenderTextureDesc outputDesc = textureDesc(2, 2, trelm::R8G8B8A8_UNORM, StorageFlags);
        std::unique_ptr<trelm::RenderTexture> output = device()->createTexture(outputDesc);
        const BoxFilterDescriptorSet set(device());
        set.descriptorSet->setTexture(set.gInput, input.get(), trelm::RenderTextureLayout::SHADER_READ);
        // The shader writes this texture as storage, hence the GENERAL layout here and the storage
        // flags in its description.
        set.descriptorSet->setTexture(set.gOutput, output.get(), trelm::RenderTextureLayout::GENERAL);
        BoxFilterCB constants;
        // The resolution is that of the input and the scale is the block size, so the 2 x 2 output
        // follows as 4 / 2 on each axis.
        constants.Resolution[0] = 4;
        constants.Resolution[1] = 4;
        constants.ResolutionScale[0] = 2;
        constants.ResolutionScale[1] = 2;
        constants.Misalignment[0] = misalignment;
        ComputePass pass;
        pass.record = &library().boxFilter;
        pass.constants = &constants;
        pass.sets = {set.descriptorSet.get()};
        pass.readTextures = {input.get()};
        pass.writeTextures = {output.get()};
        dispatch(pass);
        return readRenderTarget(*output, outputDesc);
    };

    const std::vector<uint8_t> aligned = filter(0);
    for (uint32_t y = 0; y < 2; y++) {
        for (uint32_t x = 0; x < 2; x++) {
            for (int c = 0; c < 4; c++) {
                uint32_t sum = 0;
                for (uint32_t i = 0; i < 4; i++) {
                    sum += texels[((y * 2 + i / 2) * 4 + x * 2 + i % 2) * 4 + c];
                }
                // Integer division loses nothing here, because the input was built so that each
                // block's sum divides by 4.
                ASSERT_EQ(aligned[(y * 2 + x) * 4 + c], sum / 4) << "block (" << x << ", " << y << ") channel " << c;
            }
        }
    }

    // Boxes one texel to the right: the second column of boxes has one column of texels left, which
    // it averages alone. Averages of two or four texels may fall between 8-bit steps: one step either
    // way is the rounding of the target format.
    const std::vector<uint8_t> shifted = filter(1);
    for (uint32_t y = 0; y < 2; y++) {
        for (uint32_t x = 0; x < 2; x++) {
            for (int c = 0; c < 4; c++) {
                double sum = 0.0;
                int count = 0;
                for (uint32_t ty = y * 2; ty < y * 2 + 2; ty++) {
                    // The second condition cuts the box at the right edge. For x = 0 it covers
                    // columns 1 and 2, four texels in all; for x = 1 it covers column 3 only, so
                    // `count` is 2. Dividing by four there would darken the edge.
                    for (uint32_t tx = x * 2 + 1; tx < x * 2 + 3 && tx < 4; tx++) {
                        sum += texels[(ty * 4 + tx) * 4 + c];
                        count++;
                    }
                }
                // A correctly rounded result is at most half a step from the true average. The
                // extra 1e-9 covers floating-point error at exact halves, where 5.5 may be stored
                // as 5 or 6.
                EXPECT_NEAR(shifted[(y * 2 + x) * 4 + c], sum / count, 0.5 + 1e-9)
                    << "box (" << x << ", " << y << ") channel " << c;
            }
        }
    }
}

TEST_F(CopyPassesLavapipeTest, TileCopyScrollsAndScalesTheSource) {
    // The lambda is called at once, so the bytes can be filled in a loop and still be constant for
    // the rest of the test.
    const std::vector<uint8_t> texels = [] {
        std::mt19937 random(9);
        std::vector<uint8_t> bytes(8 * 8 * 4);
        for (uint8_t& byte : bytes) {
            byte = uint8_t(random());
        }
        return bytes;
    }();
    std::unique_ptr<trelm::RenderTexture> source =
        uploadTexture(textureDesc(8, 8, trelm::R8G8B8A8_UNORM), texels.data());
    const trelm::RenderTextureDesc targetDesc =
        textureDesc(5, 3, trelm::R8G8B8A8_UNORM, trelm::RenderTextureFlag::RENDER_TARGET);
    std::unique_ptr<trelm::RenderTexture> target = device()->createTexture(targetDesc);
    const TextureDescriptorSet set(device());
    set.descriptorSet->setTexture(set.gInput, source.get(), trelm::RenderTextureLayout::SHADER_READ);
    // Source region from (2, 4), 5 x 3 pixels, of which the last column lies past the source.
    TextureCopyCB constants;
    // The scroll is the source texel that lands on the target's top-left pixel, so target (x, y)
    // reads source (4 + x, 5 + y).
    constants.uvScroll[0] = 4.0f;
    constants.uvScroll[1] = 5.0f;
    // The scale is the size of the region in texels. It equals the viewport, so one target pixel
    // matches one source texel and the comparison can be exact.
    constants.uvScale[0] = 5.0f;
    constants.uvScale[1] = 3.0f;
    DrawPass pass;
    pass.record = &library().textureCopy;
    pass.constants = &constants;
    pass.set = set.descriptorSet.get();
    pass.target = target.get();
    pass.readTextures = {source.get()};
    pass.viewport[2] = 5.0f;
    pass.viewport[3] = 3.0f;
    draw(pass);
    const std::vector<uint8_t> copied = readRenderTarget(*target, targetDesc);
    for (uint32_t y = 0; y < 3; y++) {
        for (uint32_t x = 0; x < 5; x++) {
            // The last target column would read source column 8 of a texture whose last column is
            // 7, and the copy must repeat that edge texel. The rows run from 5 to 7 and need no
            // clamp.
            const Rgba8 expected = texelAt(texels, 8, std::min(4 + x, 7u), 5 + y);
            ASSERT_EQ(texelAt(copied, 5, x, y), expected) << "pixel (" << x << ", " << y << ")";
        }
    }
}

TEST_F(CopyPassesLavapipeTest, DepthAndColourCopiesReadEachOtherAsConsoleWords) {
    constexpr uint32_t Width = 8;
    constexpr uint32_t Height = 4;
    std::mt19937 random(17);
    std::vector<float> depths(Width * Height);
    for (float& depth : depths) {
        // The remainder runs from 0 to 262143, so the division spreads the depths over the unit
        // range. The added quarter keeps scaled depths off whole numbers, where a tiny rounding
        // difference between shader and reference could choose another word.
        depth = (float(random() % 0x40000u) + 0.25f) / 262143.0f;
    }
    const trelm::RenderTextureDesc depthDesc =
        textureDesc(Width, Height, trelm::D32_FLOAT, trelm::RenderTextureFlag::DEPTH_TARGET);
    std::unique_ptr<trelm::RenderTexture> depth = uploadTexture(depthDesc, depths.data());
    const trelm::RenderTextureDesc colorDesc =
        textureDesc(Width, Height, trelm::R8G8B8A8_UNORM, trelm::RenderTextureFlag::RENDER_TARGET);
    std::unique_ptr<trelm::RenderTexture> color = device()->createTexture(colorDesc);

    // Depth as colour: each depth's word read as RGBA 5-5-5-1.
    const RenderTargetTextureDescriptorSet depthSet(device());
    depthSet.descriptorSet->setTexture(depthSet.gInput, depth.get(), trelm::RenderTextureLayout::SHADER_READ);
    // Both copies use these constants with their default values.
    RenderTargetCopyCB constants;
    DrawPass toColor;
    toColor.record = &library().renderTargetCopyColor;
    toColor.constants = &constants;
    toColor.set = depthSet.descriptorSet.get();
    toColor.target = color.get();
    toColor.readTextures = {depth.get()};
    toColor.viewport[2] = float(Width);
    toColor.viewport[3] = float(Height);
    draw(toColor);
    const std::vector<uint8_t> colors = readRenderTarget(*color, colorDesc);
    for (uint32_t i = 0; i < Width * Height; i++) {
        // The reference repeats the copy in two steps: the depth is packed into its 16-bit word,
        // then that word is unpacked as a colour. The shader must agree on all four channels.
        const Rgba8 expected = referenceDecodePixel(2, referenceEncodeDepth(depths[i]));
        ASSERT_EQ(texelAt(colors, Width, i % Width, i / Width), expected) << "pixel " << i;
    }

    // And back: the colour's RGBA 5-5-5-1 word read as depth gives the depth of that word again.
    const trelm::RenderTextureDesc targetDepthDesc =
        textureDesc(Width, Height, trelm::D32_FLOAT, trelm::RenderTextureFlag::DEPTH_TARGET);
    std::unique_ptr<trelm::RenderTexture> targetDepth = device()->createTexture(targetDepthDesc);
    // The depth copy is given a colour target as well as the depth target. Nothing reads this one
    // back, so its contents do not matter.
    std::unique_ptr<trelm::RenderTexture> dummy = device()->createTexture(colorDesc);
    const RenderTargetTextureDescriptorSet colorSet(device());
    // The input is the texture drawn by the first pass, so this half depends on the colours
    // checked above. A failure there ends the test before this point.
    colorSet.descriptorSet->setTexture(colorSet.gInput, color.get(), trelm::RenderTextureLayout::SHADER_READ);
    DrawPass toDepth;
    toDepth.record = &library().renderTargetCopyDepth;
    toDepth.constants = &constants;
    toDepth.set = colorSet.descriptorSet.get();
    toDepth.target = dummy.get();
    toDepth.depth = targetDepth.get();
    toDepth.readTextures = {color.get()};
    toDepth.viewport[2] = float(Width);
    toDepth.viewport[3] = float(Height);
    draw(toDepth);
    const std::vector<uint8_t> depthBytes = readRenderTarget(*targetDepth, targetDepthDesc);
    for (uint32_t i = 0; i < Width * Height; i++) {
        float roundTrip;
        // The read-back is a plain byte vector, so each float is copied out instead of being read
        // through a cast pointer.
        std::memcpy(&roundTrip, &depthBytes[i * 4], 4);
        // Packing a depth into 16 bits loses precision, so the original depth cannot be expected
        // back. What must survive the trip through 8-bit colour is the word itself, and with it
        // the depth that the word stands for.
        const uint16_t word = referenceEncodeDepth(depths[i]);
        EXPECT_FLOAT_EQ(roundTrip, float(referenceDecodeDepth(word))) << "pixel " << i;
    }
}

TEST_F(CopyPassesLavapipeTest, ChangedPixelsAloneAreDrawnOverTheTarget) {
    constexpr uint32_t Size = 8;
    std::mt19937 random(23);
    std::vector<uint8_t> values(32 * 32 * 4);
    for (uint8_t& byte : values) {
        byte = uint8_t(random());
    }
    std::vector<uint8_t> marks(32 * 32);
    for (uint8_t& mark : marks) {
        // About one pixel in three is marked, so both drawn and untouched pixels are likely to
        // occur side by side.
        mark = uint8_t(random() % 3 == 0);
    }
    std::unique_ptr<trelm::RenderTexture> value =
        uploadTexture(textureDesc(32, 32, trelm::R8G8B8A8_UNORM, StorageFlags), values.data());
    std::unique_ptr<trelm::RenderTexture> mark =
        uploadTexture(textureDesc(32, 32, trelm::R8_UINT, StorageFlags), marks.data());
    // The target starts with a known filler in every channel, alpha included, so a pixel drawn
    // without a mark shows up as a difference.
    const std::vector<uint8_t> before(Size * Size * 4, 0x5A);
    const trelm::RenderTextureDesc targetDesc =
        textureDesc(Size, Size, trelm::R8G8B8A8_UNORM, trelm::RenderTextureFlag::RENDER_TARGET);
    std::unique_ptr<trelm::RenderTexture> target = uploadTexture(targetDesc, before.data());
    const FramebufferChangePoolMultisampleDescriptorSet set(device());
    set.descriptorSet->setTexture(set.gColor, value.get(), trelm::RenderTextureLayout::SHADER_READ);
    // The value texture also fills the depth slot, since the set has three textures and this draw
    // is judged by its colour alone. It is still listed only once among the textures read.
    set.descriptorSet->setTexture(set.gDepth, value.get(), trelm::RenderTextureLayout::SHADER_READ);
    set.descriptorSet->setTexture(set.gBoolean, mark.get(), trelm::RenderTextureLayout::SHADER_READ);
    FbChangesDrawCommonCB constants;
    // The resolution is that of the target and smaller than the 32 x 32 textures, so only their
    // top-left 8 x 8 texels take part.
    constants.Resolution[0] = Size;
    constants.Resolution[1] = Size;
    DrawPass pass;
    pass.record = &library().fbChangesDrawColor;
    pass.constants = &constants;
    pass.set = set.descriptorSet.get();
    pass.target = target.get();
    pass.readTextures = {value.get(), mark.get()};
    pass.viewport[2] = float(Size);
    pass.viewport[3] = float(Size);
    draw(pass);
    const std::vector<uint8_t> after = readRenderTarget(*target, targetDesc);
    for (uint32_t y = 0; y < Size; y++) {
        for (uint32_t x = 0; x < Size; x++) {
            // Marks and values keep their own row length of 32, not the target's 8: pixel (3, 2)
            // looks at mark 2 * 32 + 3 = 67.
            const Rgba8 expected = marks[y * 32 + x] != 0 ? texelAt(values, 32, x, y) : Rgba8{0x5A, 0x5A, 0x5A, 0x5A};
            ASSERT_EQ(texelAt(after, Size, x, y), expected) << "pixel (" << x << ", " << y << ")";
        }
    }
}

} // namespace
} // namespace Vexil::test
