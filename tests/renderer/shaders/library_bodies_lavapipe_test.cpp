// The shader library's scaling, filtering, exposure, normal and visualization passes on the software
// Vulkan driver against CPU references written here from what each pass is meant to compute:
// bicubic resampling (Catmull-Rom, taps clamped to the edges), the 3 x 3 tent-filtered copy, the
// luminance histogram with its clear, running average and fixed value, smooth normals over faces that
// share a position, and the visualization of the raster set's images by mode.
//
// Float images and buffers are compared within 1e-4 of the larger of 1 and the expected value's size
// (the GPU works in single precision, the references in double); the visualization's 8-bit target
// within one step.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pass_test.h"
#include "vexil/descriptor_sets.h"
#include "vexil/shader_constants.h"

namespace Vexil::test {
namespace {

// Each test uploads seeded or hand-written data, runs one or more passes from the shader library
// and compares what it reads back with a reference in double precision. The image tests go through
// floatImage and imagePass, whose output starts at a marker value, so texels that a pass should
// leave alone can be told from written ones. The histogram tests depend on order: the clear comes
// before the count, and counts add up until the next clear. The normal test works on plain
// buffers, and the visualization test draws instead of dispatching, once for each mode, over a
// cleared target.
constexpr trelm::RenderTextureFlags StorageTextureFlags =
    trelm::RenderTextureFlag::STORAGE | trelm::RenderTextureFlag::UNORDERED_ACCESS;
constexpr trelm::RenderBufferFlags StorageBufferFlags =
    trelm::RenderBufferFlag::STORAGE | trelm::RenderBufferFlag::UNORDERED_ACCESS;
// Lies outside the results these tests expect, which stay within [-2, 3] for the filter and [-1,
// 1] for the normals, and is exact in single precision, so it can be compared with ==.
constexpr float Untouched = -7.0f;

using Texel = std::array<double, 4>;

// The tolerance is absolute for small values and relative above 1: an expected 0.5 allows 0.0001,
// an expected 50 allows 0.005.
void expectNear(double actual, double expected, const std::string& what) {
    EXPECT_NEAR(actual, expected, 1e-4 * std::max(1.0, std::fabs(expected))) << what;
}

// Seeded, so both the upload and the reference of a test run see one fixed set of values.
std::vector<float> randomFloats(size_t count, uint32_t seed, float low, float high) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(low, high);
    std::vector<float> values(count);
    for (float& v : values) {
        v = value(random);
    }
    return values;
}

// Copies the bytes instead of casting the pointer, which keeps clear of alignment and aliasing
// rules.
std::vector<float> floatsOf(const std::vector<uint8_t>& bytes) {
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

// Texel (x, y) of a width-wide RGBA float image, the coordinates held to its edges.
Texel clampedTexel(const std::vector<float>& image, int width, int height, int x, int y) {
    // Clamping before the index is formed lets callers ask for taps outside the image, such as x =
    // -2, and get the nearest edge texel.
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    const size_t at = (size_t(y) * width + x) * 4;
    return {image[at], image[at + 1], image[at + 2], image[at + 3]};
}

// The Catmull-Rom cubic: the interpolating cubic through p0 .. p3 whose slopes at p1 and p2 are
// half the differences of their neighbours, at fraction t between p1 and p2.
double catmullRom(double p0, double p1, double p2, double p3, double t) {
    const double m1 = (p2 - p0) / 2.0;
    const double m2 = (p3 - p1) / 2.0;
    const double t2 = t * t;
    const double t3 = t2 * t;
    // The weights make the curve pass through its inner points: t = 0 gives p1 and t = 1 gives p2.
    // Halfway it is 0.5 p1 + 0.125 m1 + 0.5 p2 - 0.125 m2.
    return (2 * t3 - 3 * t2 + 1) * p1 + (t3 - 2 * t2 + t) * m1 + (-2 * t3 + 3 * t2) * p2 + (t3 - t2) * m2;
}

// Works in two steps, four cubics along x and one along y through their results. The coordinates
// are in texels with whole numbers at the texel centres, and they may lie outside the image.
Texel referenceBicubic(const std::vector<float>& image, int width, int height, double x, double y) {
    // floor and not a plain cast, because coordinates left of the first centre are negative: -0.27
    // must give -1 with a fraction of 0.73, where a cast would give 0 and a negative fraction.
    const int bx = int(std::floor(x));
    const int by = int(std::floor(y));
    const double fx = x - bx;
    const double fy = y - by;
    Texel result{};
    for (int c = 0; c < 4; c++) {
        double rows[4];
        for (int j = 0; j < 4; j++) {
            double p[4];
            for (int i = 0; i < 4; i++) {
                // The taps run from one texel before the base to two after it, so that the
                // fraction lies between the second and the third.
                p[i] = clampedTexel(image, width, height, bx - 1 + i, by - 1 + j)[c];
            }
            rows[j] = catmullRom(p[0], p[1], p[2], p[3], fx);
        }
        result[c] = catmullRom(rows[0], rows[1], rows[2], rows[3], fy);
    }
    return result;
}

// Adds the image helpers for the tests below; the buffer and drawing tests use the base fixture's
// upload, dispatch and readback directly.
class LibraryBodiesLavapipeTest : public PassLavapipeTest {
protected:
    // Despite the name it takes other formats too: the visualization test also creates its
    // R32_UINT id image here. `desc` is an output and is reset first, so the caller can hand the
    // filled description to readRenderTarget.
    std::unique_ptr<trelm::RenderTexture> floatImage(uint32_t width, uint32_t height, trelm::RenderFormat format,
                                                     const void* data, trelm::RenderTextureDesc& desc,
                                                     trelm::RenderTextureFlags flags = StorageTextureFlags) {
        desc = trelm::RenderTextureDesc();
        desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        desc.format = format;
        desc.flags = flags;
        return uploadTexture(desc, data);
    }

    // Runs a two-image compute pass (input texture at gInput, output storage image at gOutput) of a
    // set shaped like the bicubic and texture-filter sets, over an output of `width` x `height`
    // RGBA floats that starts as Untouched, and returns the output.
    template <typename Set, typename Constants>
    std::vector<float> imagePass(const ShaderRecord& record, const Constants& constants, trelm::RenderTexture& input,
                                 uint32_t width, uint32_t height) {
        // Starting from a known value is what lets the callers check the texels that the pass must
        // not write.
        const std::vector<float> start(size_t(width) * height * 4, Untouched);
        trelm::RenderTextureDesc outputDesc;
        std::unique_ptr<trelm::RenderTexture> output =
            floatImage(width, height, trelm::R32G32B32A32_FLOAT, start.data(), outputDesc);
        const Set set(library(), device());
        set.descriptorSet->setTexture(set.gInput, &input, trelm::RenderTextureLayout::SHADER_READ);
        set.descriptorSet->setTexture(set.gOutput, output.get(), trelm::RenderTextureLayout::GENERAL);
        ComputePass pass;
        pass.record = &record;
        pass.constants = &constants;
        pass.sets = {set.descriptorSet.get()};
        pass.readTextures = {&input};
        pass.writeTextures = {output.get()};
        // Dispatches over the whole output image, even when the constants name a smaller area, so
        // the pass itself has to stop at that area.
        pass.groups[0] = (width + 7) / 8;
        pass.groups[1] = (height + 7) / 8;
        dispatch(pass);
        // The returned floats are four to a texel in packed rows of `width`.
        return floatsOf(readRenderTarget(*output, outputDesc));
    }
};

// Upscaled, downscaled and written only inside OutputResolution: every written texel is the
// Catmull-Rom cubic of the 4 x 4 input texels around its centre.
TEST_F(LibraryBodiesLavapipeTest, BicubicScalingIsTheCatmullRomCubicWithClampedTaps) {
    // The input is so small that many of the 4 x 4 taps fall outside it, which puts the clamping
    // to work.
    constexpr int InputWidth = 5;
    constexpr int InputHeight = 4;
    const std::vector<float> image = randomFloats(InputWidth * InputHeight * 4, 11, 0.0f, 1.0f);
    trelm::RenderTextureDesc inputDesc;
    std::unique_ptr<trelm::RenderTexture> input = floatImage(InputWidth, InputHeight, trelm::R32G32B32A32_FLOAT,
                                                             image.data(), inputDesc, trelm::RenderTextureFlag::NONE);
    // In the third case the image is 12 x 10 but only 7 x 6 texels are to be written; the dispatch
    // still covers the whole image.
    const struct {
        const char* name;
        uint32_t outputWidth, outputHeight; // the image's size
        uint32_t scaledWidth, scaledHeight; // OutputResolution
    } cases[] = {{"up", 11, 9, 11, 9}, {"down", 3, 2, 3, 2}, {"inside a larger image", 12, 10, 7, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BicubicCB constants;
        constants.InputResolution[0] = InputWidth;
        constants.InputResolution[1] = InputHeight;
        constants.OutputResolution[0] = c.scaledWidth;
        constants.OutputResolution[1] = c.scaledHeight;
        const std::vector<float> output = imagePass<BicubicScalingDescriptorSet>(library().bicubicScaling, constants,
                                                                                 *input, c.outputWidth, c.outputHeight);
        for (uint32_t y = 0; y < c.outputHeight; y++) {
            for (uint32_t x = 0; x < c.outputWidth; x++) {
                const size_t at = (size_t(y) * c.outputWidth + x) * 4;
                const std::string where = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
                // One channel is enough to show that a texel outside OutputResolution was left
                // alone.
                if (x >= c.scaledWidth || y >= c.scaledHeight) {
                    ASSERT_EQ(output[at], Untouched) << where;
                    continue;
                }
                // Maps the centre of an output texel to input coordinates. Going from 5 to 11
                // columns, x = 0 gives 0.5 * 5 / 11 - 0.5 = -0.27, so the taps -2, -1, 0 and 1 are
                // held to 0, 0, 0 and 1.
                const double sx = (x + 0.5) * InputWidth / c.scaledWidth - 0.5;
                const double sy = (y + 0.5) * InputHeight / c.scaledHeight - 0.5;
                // The reference samples the uploaded array itself, so the pass is not compared
                // with anything read back from the GPU.
                const Texel expected = referenceBicubic(image, InputWidth, InputHeight, sx, sy);
                for (int ch = 0; ch < 4; ch++) {
                    expectNear(output[at + ch], expected[ch], where + " channel " + std::to_string(ch));
                }
            }
        }
    }
}

// Each texel of the copy is the 1-2-1 tent of its 3 x 3 neighbourhood, the edges repeated.
TEST_F(LibraryBodiesLavapipeTest, TextureFilterIsATentFilteredCopy) {
    constexpr int Width = 6;
    constexpr int Height = 5;
    // Negative values and values above 1 are included, so a pass that clamped its result to [0, 1]
    // would fail.
    const std::vector<float> image = randomFloats(Width * Height * 4, 12, -2.0f, 3.0f);
    trelm::RenderTextureDesc inputDesc;
    std::unique_ptr<trelm::RenderTexture> input =
        floatImage(Width, Height, trelm::R32G32B32A32_FLOAT, image.data(), inputDesc, trelm::RenderTextureFlag::NONE);
    TextureCB constants;
    constants.TextureSize[0] = Width;
    constants.TextureSize[1] = Height - 1; // the last row is left alone
    // The texel size is that of the whole image, although TextureSize above is one row short: the
    // short size limits what is written, not where samples are taken.
    constants.TexelSize[0] = 1.0f / Width;
    constants.TexelSize[1] = 1.0f / Height;
    const std::vector<float> output =
        imagePass<TextureFilterDescriptorSet>(library().textureFilter, constants, *input, Width, Height);
    for (int y = 0; y < Height; y++) {
        for (int x = 0; x < Width; x++) {
            const size_t at = (size_t(y) * Width + x) * 4;
            const std::string where = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
            // The last row lies inside the dispatched groups, so only TextureSize keeps the pass
            // from writing it.
            if (y == Height - 1) {
                ASSERT_EQ(output[at], Untouched) << where;
                continue;
            }
            for (int ch = 0; ch < 4; ch++) {
                double sum = 0.0;
                for (int j = -1; j <= 1; j++) {
                    for (int i = -1; i <= 1; i++) {
                        // The product of 1-2-1 in both directions: 4 at the centre, 2 beside it
                        // and 1 at the corners, 16 in total, hence the division below.
                        const double weight = (i == 0 ? 2.0 : 1.0) * (j == 0 ? 2.0 : 1.0);
                        // Row 3 of the output still reads row 4 of the input, since clamping
                        // follows the image's real height and not TextureSize.
                        sum += weight * clampedTexel(image, Width, Height, x + i, y + j)[ch];
                    }
                }
                expectNear(output[at + ch], sum / 16.0, where + " channel " + std::to_string(ch));
            }
        }
    }
}

// --- Luminance histogram ---

constexpr float MinLog = -8.0f;
// Together with MinLog this covers log2 luminance from -8 to 4, that is luminances from 1/256 to
// 16.
constexpr float LogRange = 12.0f;

// The bin of a luminance: 0 below 0.005, else 1 + its place in [MinLog, MinLog + LogRange) of log2
// luminance over 62 steps, held to 1 .. 63.
uint32_t referenceBin(double luminance) {
    // The cut-off is tested first, which also keeps a luminance of 0 away from the logarithm. It
    // lies a little above the start of the range, 2^-8 or about 0.0039.
    if (luminance < 0.005) {
        return 0;
    }
    // A luminance of 1 has log2 0, so its place is 8 / 12 = 0.667; times 62 that is 41.3, and the
    // bin is 41 + 1 = 42.
    const double place = std::clamp((std::log2(luminance) - MinLog) / LogRange, 0.0, 1.0);
    // A place of exactly 1 gives 62 + 1 = 63, so whatever lies at or above the top of the range
    // shares the last bin.
    return std::min<uint32_t>(uint32_t(place * 62.0) + 1, 63);
}

// A colour whose Rec. 709 luminance lies in the middle of bin `bin` (1 .. 62), with a tint.
std::array<float, 4> colourInBin(uint32_t bin, std::mt19937& random) {
    // Undoes referenceBin for the middle of a bin: bin 42 gives -8 + 41.5 / 62 * 12 = 0.03, a
    // luminance of about 1.02. Staying away from the bin's edges keeps single-precision rounding
    // from moving the colour to a neighbour.
    const double luminance = std::exp2(MinLog + (double(bin) - 0.5) / 62.0 * LogRange);
    // The tint varies red and blue against green, so the test depends on the channel weights and
    // not just on brightness.
    std::uniform_real_distribution<double> tint(0.5, 1.5);
    const double r = tint(random);
    const double b = tint(random);
    // 0.2126 r k + 0.7152 g k + 0.0722 b k = luminance with g = 1.
    const double k = luminance / (0.2126 * r + 0.7152 + 0.0722 * b);
    return {float(r * k), float(k), float(b * k), 1.0f};
}

// Builds the expected counts while it makes the image, then clears, counts once and counts a
// second time.
TEST_F(LibraryBodiesLavapipeTest, TheHistogramCountsLuminanceBinsAfterItsClear) {
    constexpr uint32_t Width = 13;
    constexpr uint32_t Height = 11;
    std::mt19937 random(21);
    std::vector<float> image;
    std::vector<uint32_t> expected(64, 0);
    for (uint32_t i = 0; i < Width * Height; i++) {
        std::array<float, 4> colour;
        // Tested first, so a pixel whose index is a multiple of both 9 and 13, such as 117, is
        // dark. Its luminance of about 0.0016 falls in bin 0.
        if (i % 9 == 0) {
            colour = {0.001f, 0.002f, 0.0f, 1.0f}; // too dark to measure
        } else if (i % 13 == 0) {
            // The log2 of this luminance is 12, far above the top of 4, so it is held to bin 63.
            colour = {4096.0f, 4096.0f, 4096.0f, 1.0f}; // above the range: the last bin
        } else {
            // Picks bins 1 to 61. Colours made for bins 1 and 2 have luminances of about 0.0042
            // and 0.0048, under the cut-off, and so count in bin 0.
            colour = colourInBin(1 + uint32_t(random() % 61), random);
        }
        image.insert(image.end(), colour.begin(), colour.end());
        // The luminance is taken from the rounded floats that are uploaded, and the bin from that
        // luminance and not from the bin that was asked for, so the reference sees what the pass
        // sees.
        const double luminance = 0.2126 * colour[0] + 0.7152 * colour[1] + 0.0722 * colour[2];
        expected[referenceBin(luminance)]++;
    }
    trelm::RenderTextureDesc hdrDesc;
    std::unique_ptr<trelm::RenderTexture> hdr =
        floatImage(Width, Height, trelm::R32G32B32A32_FLOAT, image.data(), hdrDesc, trelm::RenderTextureFlag::NONE);
    // Stale counts, which the clear must remove.
    const std::vector<uint32_t> stale(64, 777);
    // 256 bytes are 64 bins of one 32-bit word each.
    std::unique_ptr<trelm::RenderBuffer> histogram = uploadBuffer(stale.data(), 256, StorageBufferFlags);
    const trelm::RenderBufferStructuredView wordView = {4, 0};

    const HistogramClearDescriptorSet clearSet(device());
    clearSet.descriptorSet->setBuffer(clearSet.LuminanceHistogram, histogram.get(), 0, &wordView);
    ComputePass clear;
    clear.record = &library().histogramClear;
    clear.sets = {clearSet.descriptorSet.get()};
    clear.writes = {histogram.get()};
    // Has to run before the count below: the counting pass adds to what the buffer holds and would
    // keep the 777s.
    dispatch(clear);

    const LuminanceHistogramDescriptorSet countSet(device());
    countSet.descriptorSet->setTexture(countSet.HDRTexture, hdr.get(), trelm::RenderTextureLayout::SHADER_READ);
    countSet.descriptorSet->setBuffer(countSet.LuminanceHistogram, histogram.get(), 0, &wordView);
    LuminanceHistogramCB constants;
    constants.inputWidth = Width;
    constants.inputHeight = Height;
    // Despite its name this field takes the log2 of the smallest luminance, -8, and not a
    // luminance.
    constants.minLuminance = MinLog;
    // The counting pass takes the reciprocal of the range, whereas the averaging pass in the next
    // test takes the range itself.
    constants.oneOverLuminanceRange = 1.0f / LogRange;
    ComputePass count;
    count.record = &library().luminanceHistogram;
    count.constants = &constants;
    count.sets = {countSet.descriptorSet.get()};
    count.readTextures = {hdr.get()};
    count.writes = {histogram.get()};
    // Two groups each way cover 16 x 16 texels for a 13 x 11 image. Texels outside the image must
    // not be counted, or the bins would add up to more than 143.
    count.groups[0] = (Width + 7) / 8;
    count.groups[1] = (Height + 7) / 8;
    dispatch(count);

    std::vector<uint32_t> bins(64);
    // The vector returned by readBuffer lives until the end of this statement, so its pointer is
    // valid for the copy.
    std::memcpy(bins.data(), readBuffer(*histogram, 256).data(), 256);
    EXPECT_EQ(bins, expected);

    // A second image adds to the counts.
    dispatch(count);
    std::memcpy(bins.data(), readBuffer(*histogram, 256).data(), 256);
    // With no clear between the two dispatches the same image counts twice, so each bin has to be
    // exactly doubled.
    for (uint32_t& value : expected) {
        value *= 2;
    }
    EXPECT_EQ(bins, expected);
}

// The measured average is the pixel-weighted mean bin of bins 1 to 63 taken back to luminance; the
// kept value moves towards it by 1 - exp(-timeDelta tau).
TEST_F(LibraryBodiesLavapipeTest, TheAverageAdaptsTowardsTheHistogramsMeanAndTheSetValueReplacesIt) {
    std::vector<uint32_t> bins(64, 0);
    bins[0] = 40; // dark pixels take no part
    bins[10] = 30;
    bins[20] = 50;
    bins[63] = 20;
    // The sum of all the bins, 40 + 30 + 50 + 20, dark pixels included; the pass has to subtract
    // bin 0 itself.
    const uint32_t pixels = 140;
    // (300 + 1000 + 1260) / 100 = 25.6. Counting the 40 dark pixels in the divisor would give
    // 18.3.
    const double meanBin = (10.0 * 30 + 20.0 * 50 + 63.0 * 20) / (pixels - 40);
    // Takes the 1 off again that referenceBin adds: -8 + 24.6 / 62 * 12 is about -3.24, a
    // luminance of about 0.106.
    const double measured = std::exp2(MinLog + (meanBin - 1.0) / 62.0 * LogRange);
    std::unique_ptr<trelm::RenderBuffer> histogram = uploadBuffer(bins.data(), 256, trelm::RenderBufferFlag::STORAGE);
    const trelm::RenderBufferStructuredView wordView = {4, 0};

    // The rates come out as one half, practically 1, and 0. The halfway case ends near (0.25 +
    // 0.106) / 2 = 0.178, and the last one must keep its 0.5.
    const struct {
        const char* name;
        float kept;
        float timeDelta;
        float tau;
    } cases[] = {{"halfway", 0.25f, 1.0f, float(std::log(2.0))},
                 {"at once", 3.0f, 100.0f, 1.0f},
                 {"not at all", 0.5f, 0.0f, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trelm::RenderTextureDesc outputDesc;
        // The texture holds the previous value going in and the new one coming out, so each case
        // starts with its own texture and does not inherit the result of the case before.
        std::unique_ptr<trelm::RenderTexture> output = floatImage(1, 1, trelm::R32_FLOAT, &c.kept, outputDesc);
        const HistogramAverageDescriptorSet set(device());
        set.descriptorSet->setBuffer(set.LuminanceHistogram, histogram.get(), 0, &wordView);
        set.descriptorSet->setTexture(set.LuminanceOutput, output.get(), trelm::RenderTextureLayout::GENERAL);
        HistogramAverageCB constants;
        constants.pixelCount = pixels;
        constants.minLuminance = MinLog;
        // Must match the range the bins were counted with, or the mean bin would be turned back
        // into a different luminance.
        constants.luminanceRange = LogRange;
        constants.timeDelta = c.timeDelta;
        constants.tau = c.tau;
        ComputePass pass;
        pass.record = &library().histogramAverage;
        pass.constants = &constants;
        pass.sets = {set.descriptorSet.get()};
        pass.reads = {histogram.get()};
        pass.writeTextures = {output.get()};
        dispatch(pass);
        // The exponential form keeps the rate between 0 and 1 for the times used here, so a long
        // step arrives at the measured value and does not pass it.
        const double rate = 1.0 - std::exp(-double(c.timeDelta) * c.tau);
        expectNear(floatsOf(readRenderTarget(*output, outputDesc))[0], c.kept + (measured - c.kept) * rate,
                   "the kept luminance");
    }

    // The fixed value replaces whatever was kept.
    const float kept = 9.0f;
    trelm::RenderTextureDesc outputDesc;
    std::unique_ptr<trelm::RenderTexture> output = floatImage(1, 1, trelm::R32_FLOAT, &kept, outputDesc);
    const HistogramSetDescriptorSet set(device());
    set.descriptorSet->setTexture(set.LuminanceOutput, output.get(), trelm::RenderTextureLayout::GENERAL);
    HistogramSetCB constants;
    // 0.375 is exact in binary, so the result can be compared without a tolerance.
    constants.luminanceValue = 0.375f;
    ComputePass pass;
    pass.record = &library().histogramSet;
    pass.constants = &constants;
    pass.sets = {set.descriptorSet.get()};
    pass.writeTextures = {output.get()};
    dispatch(pass);
    EXPECT_EQ(floatsOf(readRenderTarget(*output, outputDesc))[0], 0.375f);
}

// --- Smooth normals ---

using Vec3 = std::array<double, 3>;

// The result is not scaled to length 1. Its length is twice the area of the triangle, so larger
// faces weigh more when normals are summed.
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
// A zero vector stays zero instead of dividing by 0; referenceSmoothNormals relies on this to
// notice that a vertex has no usable face.
Vec3 normalised(const Vec3& v) {
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return length > 0 ? Vec3{v[0] / length, v[1] / length, v[2] / length} : Vec3{0, 0, 0};
}

// The reference: for each vertex, the normals (b - a) x (c - a) of the faces in the range with a
// corner at the vertex's position, summed and normalised; else the vertex's own normal.
std::vector<Vec3> referenceSmoothNormals(const std::vector<Vec3>& positions, const std::vector<Vec3>& ownNormals,
                                         const std::vector<uint32_t>& indices, uint32_t start, uint32_t count) {
    std::vector<Vec3> normals;
    for (size_t v = 0; v < positions.size(); v++) {
        Vec3 sum{0, 0, 0};
        // `start` and `count` are in indices, not faces: 3 and 9 give faces at i = 3, 6 and 9. The
        // condition leaves out a last group of fewer than three indices.
        for (uint32_t i = start; i + 3 <= start + count; i += 3) {
            const Vec3& a = positions[indices[i]];
            const Vec3& b = positions[indices[i + 1]];
            const Vec3& c = positions[indices[i + 2]];
            // Compares positions and not indices, which is what joins repeated vertices. The `or`
            // adds a face once even when two of its corners coincide. Exact equality holds up
            // because the test's coordinates are small whole numbers.
            if (a == positions[v] || b == positions[v] || c == positions[v]) {
                // For face 0 this is (1, 1, 0) x (0, 1, 1) = (1, -1, 1), and the order of the
                // corners decides which side it points to.
                const Vec3 n = cross(minus(b, a), minus(c, a));
                for (int k = 0; k < 3; k++) {
                    sum[k] += n[k];
                }
            }
        }
        const Vec3 normal = normalised(sum);
        // The vertex's own normal is used when no face touches the position, and also when the
        // touching faces sum to zero, as with a face without area.
        normals.push_back(normal == Vec3{0, 0, 0} ? normalised(ownNormals[v]) : normal);
    }
    return normals;
}

// One mesh covers the cases: shared positions, a face left out of the range, a vertex without
// faces and a degenerate face.
TEST_F(LibraryBodiesLavapipeTest, SmoothNormalsAverageTheFacesThatShareAPosition) {
    // A roof of two faces meeting at a ridge, the ridge's vertices repeated for the second face; a
    // third face outside the index range; a lone vertex; and a face without area.
    const std::vector<Vec3> positions = {{0, 0, 0}, {1, 1, 0}, {0, 1, 1},  // face 0
                                         {1, 1, 0}, {0, 1, 1}, {2, 0, 1},  // face 1: the ridge repeated
                                         {5, 5, 5}, {6, 5, 5}, {5, 6, 5},  // face 2, outside the range
                                         {9, 9, 9},                        // no face
                                         {3, 3, 3}, {3, 3, 3}, {4, 4, 4}}; // a face without area
    // Several of these are not of length 1, so the fallback has to normalise: {0, 3, 4} must come
    // out as (0, 0.6, 0.8). Vertex 11 has a zero normal as well as a face without area, and its
    // result stays zero.
    const std::vector<Vec3> own = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0},
                                   {0, 2, 0}, {0, 0, 3}, {0, 3, 4}, {1, 1, 0}, {0, 0, 0}, {0, 0, 5}};
    // The first three indices are the face that `start` skips, so vertices 6 to 8 must fall back
    // to their own normals.
    const std::vector<uint32_t> indices = {6, 7, 8, 0, 1, 2, 3, 4, 5, 10, 11, 12};
    const uint32_t start = 3;
    const uint32_t count = 9;
    const uint32_t vertices = uint32_t(positions.size());
    std::vector<float> positionData;
    std::vector<float> ownData;
    for (uint32_t v = 0; v < vertices; v++) {
        positionData.insert(positionData.end(),
                            {float(positions[v][0]), float(positions[v][1]), float(positions[v][2]), 1.0f});
        ownData.insert(ownData.end(), {float(own[v][0]), float(own[v][1]), float(own[v][2]), 1.0f});
    }
    // Vertices the pass fails to reach keep this value and fail the comparison, since a unit
    // normal has no component of -7.
    const std::vector<float> start4(vertices * 4, Untouched);
    std::unique_ptr<trelm::RenderBuffer> positionBuffer =
        uploadBuffer(positionData.data(), positionData.size() * 4, trelm::RenderBufferFlag::STORAGE);
    std::unique_ptr<trelm::RenderBuffer> ownBuffer =
        uploadBuffer(ownData.data(), ownData.size() * 4, trelm::RenderBufferFlag::STORAGE);
    std::unique_ptr<trelm::RenderBuffer> indexBuffer =
        uploadBuffer(indices.data(), indices.size() * 4, trelm::RenderBufferFlag::STORAGE);
    std::unique_ptr<trelm::RenderBuffer> output = uploadBuffer(start4.data(), start4.size() * 4, StorageBufferFlags);
    // Positions and normals are read as four floats, 16 bytes apart, which is why a fourth
    // component is added to each above.
    const trelm::RenderBufferStructuredView float4View = {16, 0};
    const trelm::RenderBufferStructuredView uintView = {4, 0};
    const RSPSmoothNormalDescriptorSet set(device());
    set.descriptorSet->setBuffer(set.srcWorldPos, positionBuffer.get(), 0, &float4View);
    // The vertices' own normals go in at the binding named srcCol.
    set.descriptorSet->setBuffer(set.srcCol, ownBuffer.get(), 0, &float4View);
    set.descriptorSet->setBuffer(set.srcFaceIndices, indexBuffer.get(), 0, &uintView);
    set.descriptorSet->setBuffer(set.dstWorldNorm, output.get(), 0, &float4View);
    RSPSmoothNormalCB constants;
    constants.indexStart = start;
    constants.indexCount = count;
    ComputePass pass;
    pass.record = &library().rspSmoothNormal;
    pass.constants = &constants;
    pass.sets = {set.descriptorSet.get()};
    pass.reads = {positionBuffer.get(), ownBuffer.get(), indexBuffer.get()};
    pass.writes = {output.get()};
    dispatch(pass);

    // The readback is in the same layout of four floats per vertex, so component k of vertex v is
    // at v * 4 + k.
    const std::vector<float> normals = floatsOf(readBuffer(*output, start4.size() * 4));
    const std::vector<Vec3> expected = referenceSmoothNormals(positions, own, indices, start, count);
    for (uint32_t v = 0; v < vertices; v++) {
        for (int k = 0; k < 3; k++) {
            expectNear(normals[v * 4 + k], expected[v][k],
                       "vertex " + std::to_string(v) + " axis " + std::to_string(k));
        }
        // The pass writes 0 to the fourth component; it neither copies the 1 from its inputs nor
        // leaves the starting value.
        EXPECT_EQ(normals[v * 4 + 3], 0.0f) << "vertex " << v;
    }
    // The ridge is smoothed across the two faces: its copies agree and differ from either face.
    for (int k = 0; k < 3; k++) {
        // Vertices 1 and 3 are both at (1, 1, 0). Face 0 gives (1, -1, 1) and face 1 gives (1, 2,
        // 1), so both copies should hold (2, 1, 2) / 3.
        EXPECT_FLOAT_EQ(normals[1 * 4 + k], normals[3 * 4 + k]);
    }
    // Vertex 0 touches face 0 alone, so its x is 1 / sqrt(3), about 0.577, without any share of
    // the second face.
    expectNear(normals[0 * 4 + 0],
               normalised(cross(minus(positions[1], positions[0]), minus(positions[2], positions[0])))[0],
               "a corner of one face keeps that face's normal");
}

// --- Visualization ---

// The raster set's images, their formats and what each mode shows of a texel.
struct VisualizedImage {
    // A pointer to the set's member, so one loop can bind each image by its table entry.
    uint32_t RasterDescriptorSet::*binding;
    trelm::RenderFormat format;
};

// Binds a different random image at each binding, then draws once per mode and checks that the
// expected image arrives on the target.
TEST_F(LibraryBodiesLavapipeTest, VisualizationShowsTheImageItsModeNames) {
    constexpr uint32_t Size = 4;
    // The order is the contract: entry i is what mode i + 1 shows. The special treatment of modes
    // 2 and 11 below depends on the normal and the flow staying in their places.
    const VisualizedImage images[] = {
        {&RasterDescriptorSet::gShadingPosition, trelm::R32G32B32A32_FLOAT},
        {&RasterDescriptorSet::gShadingNormal, trelm::R32G32B32A32_FLOAT},
        {&RasterDescriptorSet::gShadingSpecular, trelm::R32G32B32A32_FLOAT},
        {&RasterDescriptorSet::gDiffuse, trelm::R32G32B32A32_FLOAT},
        {&RasterDescriptorSet::gInstanceId, trelm::R32_UINT},
        {&RasterDescriptorSet::gDirectLightAccum, trelm::R32G32B32A32_FLOAT},
        {&RasterDescriptorSet::gIndirectLightAccum, trelm::R32G32B32A32_FLOAT},
        {&RasterDescriptorSet::gReflection, trelm::R32G32B32A32_FLOAT},
        {&RasterDescriptorSet::gRefraction, trelm::R32G32B32A32_FLOAT},
        {&RasterDescriptorSet::gTransparent, trelm::R32G32B32A32_FLOAT},
        {&RasterDescriptorSet::gFlow, trelm::R32G32B32A32_FLOAT},
        {&RasterDescriptorSet::gReactiveMask, trelm::R32G32B32A32_FLOAT},
        {&RasterDescriptorSet::gLockMask, trelm::R32G32B32A32_FLOAT},
        {&RasterDescriptorSet::gDepth, trelm::R32_FLOAT},
        {&RasterDescriptorSet::gFilteredDirectLight, trelm::R32G32B32A32_FLOAT},
        {&RasterDescriptorSet::gFilteredIndirectLight, trelm::R32G32B32A32_FLOAT},
    };
    // Image i's texels: in [0, 1] for colours, [-1, 1] for the normal and the motion, ids with 0
    // among them.
    std::vector<std::vector<float>> floatData;
    std::vector<uint32_t> ids(Size * Size);
    std::vector<std::unique_ptr<trelm::RenderTexture>> textures;
    const RasterDescriptorSet set(library(), false, device());
    for (size_t i = 0; i < std::size(images); i++) {
        trelm::RenderTextureDesc desc;
        // These two images hold directions, so their texels must also be negative to test how the
        // pass brings them into the visible range.
        const bool signedValues = images[i].binding == &RasterDescriptorSet::gShadingNormal ||
                                  images[i].binding == &RasterDescriptorSet::gFlow;
        if (images[i].format == trelm::R32_UINT) {
            for (uint32_t p = 0; p < ids.size(); p++) {
                // Pixels 0, 5, 10 and 15 get id 0 and the others get distinct ids, so the colour
                // for "no instance" is checked beside the hashed ones.
                ids[p] = p % 5 == 0 ? 0 : 1000 + p * 77;
            }
            // An empty entry keeps floatData in step with `images`; without it the entries after
            // the ids would be shifted by one.
            floatData.emplace_back();
            textures.push_back(floatImage(Size, Size, images[i].format, ids.data(), desc));
        } else {
            const size_t channels = images[i].format == trelm::R32_FLOAT ? 1 : 4;
            // The seed differs for each image, so showing the wrong binding gives visibly
            // different pixels.
            floatData.push_back(
                randomFloats(Size * Size * channels, 40 + uint32_t(i), signedValues ? -1.0f : 0.0f, 1.0f));
            textures.push_back(floatImage(Size, Size, images[i].format, floatData.back().data(), desc));
        }
        // The layout given here must agree with the barriers that are recorded before the draw.
        set.descriptorSet->setTexture(set.*(images[i].binding), textures.back().get(),
                                      trelm::RenderTextureLayout::GENERAL);
    }
    // Has to follow the shader's hash step for step. The multiplications wrap at 32 bits, and the
    // low three bytes of the result become red, green and blue.
    const auto idColour = [](uint32_t id) -> std::array<double, 3> {
        if (id == 0) {
            return {0, 0, 0};
        }
        uint32_t hash = id * 0x9E3779B1u;
        hash ^= hash >> 16;
        hash *= 0x85EBCA6Bu;
        hash ^= hash >> 13;
        return {(hash & 0xFF) / 255.0, ((hash >> 8) & 0xFF) / 255.0, ((hash >> 16) & 0xFF) / 255.0};
    };
    // What mode m (1 .. 16, image m - 1) shows at pixel p; the background (mode 0, 17) elsewhere.
    const auto shown = [&](uint32_t mode, uint32_t p) -> std::array<double, 4> {
        const size_t i = mode - 1;
        const std::vector<float>& data = floatData[i];
        if (images[i].format == trelm::R32_UINT) {
            const auto c = idColour(ids[p]);
            return {c[0], c[1], c[2], 1.0};
        }
        // A single-channel image is shown as grey, with one float per pixel and so no factor of 4
        // in the index.
        if (images[i].format == trelm::R32_FLOAT) {
            return {data[p], data[p], data[p], 1.0};
        }
        // Normals run from -1 to 1 and are moved to 0 to 1: -1 shows as 0, and 0 as 0.5.
        if (mode == 2) {
            return {data[p * 4] * 0.5 + 0.5, data[p * 4 + 1] * 0.5 + 0.5, data[p * 4 + 2] * 0.5 + 0.5, 1.0};
        }
        // The flow uses the same mapping for its two components and leaves blue at 0.
        if (mode == 11) {
            return {data[p * 4] * 0.5 + 0.5, data[p * 4 + 1] * 0.5 + 0.5, 0.0, 1.0};
        }
        // Alpha is 1 and not the image's own fourth channel, which holds random values.
        return {data[p * 4], data[p * 4 + 1], data[p * 4 + 2], 1.0};
    };

    const std::array<float, 4> background = {0.25f, 0.5f, 0.75f, 1.0f};
    // Goes one past the images at both ends: 0 and 17 name no image and must leave the target as
    // it was cleared.
    for (uint32_t mode = 0; mode <= 17; mode++) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        // The mode is the first word of the constant buffer; the other three stay 0.
        const uint32_t params[4] = {mode, 0, 0, 0};
        std::unique_ptr<trelm::RenderBuffer> rtParams =
            uploadBuffer(params, sizeof(params), trelm::RenderBufferFlag::CONSTANT);
        // Each mode has its own buffer, so the binding is replaced before the draw that uses it is
        // recorded.
        set.descriptorSet->setBuffer(set.RtParams, rtParams.get(), sizeof(params));
        trelm::RenderTextureDesc targetDesc;
        std::unique_ptr<trelm::RenderTexture> target =
            createTexture(Size, Size, trelm::R8G8B8A8_UNORM, trelm::RenderTextureFlag::RENDER_TARGET, &targetDesc);
        const trelm::RenderTexture* colors[] = {target.get()};
        trelm::RenderFramebufferDesc framebufferDesc;
        framebufferDesc.colorAttachments = colors;
        framebufferDesc.colorAttachmentsCount = 1;
        std::unique_ptr<trelm::RenderFramebuffer> framebuffer = device()->createFramebuffer(framebufferDesc);
        run([&](trelm::RenderCommandList& list) {
            std::vector<trelm::RenderTextureBarrier> barriers = {
                {target.get(), trelm::RenderTextureLayout::COLOR_WRITE}};
            // The images have to be in the layout they were bound with before the draw reads them.
            for (const auto& texture : textures) {
                barriers.push_back({texture.get(), trelm::RenderTextureLayout::GENERAL});
            }
            const trelm::RenderBufferBarrier buffers[] = {{rtParams.get(), trelm::RenderBufferAccess::READ}};
            list.barriers(trelm::RenderBarrierStage::GRAPHICS, buffers, 1, barriers.data(), uint32_t(barriers.size()));
            list.setFramebuffer(framebuffer.get());
            // The cleared colour is what the checks for modes 0 and 17 expect to find, so the
            // clear has to come before the draw.
            list.clearColor(0, {background[0], background[1], background[2], background[3]});
            trelm::RenderViewport viewport;
            viewport.width = float(Size);
            viewport.height = float(Size);
            list.setViewports(&viewport, 1);
            const trelm::RenderRect scissor = {0, 0, int32_t(Size), int32_t(Size)};
            list.setScissors(&scissor, 1);
            list.setPipeline(library().visualization.pipeline.get());
            list.setGraphicsPipelineLayout(library().visualization.pipelineLayout.get());
            list.setGraphicsDescriptorSet(set.descriptorSet.get(), 0);
            // Three vertices without a vertex buffer: the vertex shader must place them so that
            // the one triangle covers the target, since each pixel is checked.
            list.drawInstanced(3, 1, 0, 0);
        });
        const std::vector<uint8_t> pixels = readRenderTarget(*target, targetDesc);
        for (uint32_t p = 0; p < Size * Size; p++) {
            std::array<double, 4> expected;
            if (mode >= 1 && mode <= 16) {
                expected = shown(mode, p);
            } else {
                expected = {background[0], background[1], background[2], background[3]};
            }
            for (int c = 0; c < 4; c++) {
                // The expected value is left unrounded, so the tolerance is one 8-bit step and a
                // little more. Clamping matches the target, which cannot hold values outside [0,
                // 1].
                EXPECT_NEAR(pixels[p * 4 + c], std::clamp(expected[c], 0.0, 1.0) * 255.0, 1.01)
                    << "pixel " << p << " channel " << c;
            }
        }
    }
}

} // namespace
} // namespace Vexil::test
