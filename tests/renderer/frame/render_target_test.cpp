// Render targets on the recording device: growth and its generation, the objects' names, scaled
// sizes, multisampling descriptions, the passes' shapes, the manager's overrides and the cache of
// attachment sets.
#include <gtest/gtest.h>

#include <cmath>

#include "frame_recording_test.h"
#include "vexil/render_target.h"
#include "vexil/texture_pool.h"

namespace Vexil::test {
namespace {

// Checks render targets, their manager and their framebuffer cache on a device that writes calls
// down as text lines, so that many expectations count the lines containing a given piece of text.
// A typical test sizes its targets with resize, which creates their textures, empties the record
// with takeLines, runs one pass and takes the lines again; without the first take, the creation
// lines would count as the pass's own. Numbers such as texture#1 follow the order of creation and
// survive a take, so an object added earlier in a test shifts the expected names. The scaled-size
// and multisampling tests call plain functions and need no device.
class RenderTargetTest : public FrameRecordingTest {
protected:
    // Builds the text recorded when this shader's pipeline is bound, so a test can tell which
    // shader a pass chose without writing out an object number.
    std::string pipelineLine(const ShaderRecord& record) { return "setPipeline " + nameOf(record.pipeline.get()); }
};

TEST_F(RenderTargetTest, TargetsOnlyGrowAndCountTheirGenerations) {
    RenderTarget target(0x100000, 1, trelm::RenderMultisampling(), false);
    EXPECT_TRUE(target.isEmpty());
    // The result tells whether the texture was made anew. The generation rises with it, which lets
    // holders of objects built on the old texture notice that they are stale.
    EXPECT_TRUE(target.resize(worker.get(), 320, 240));
    EXPECT_EQ(target.generation, 1u);
    EXPECT_EQ(
        countWith(takeLines(),
                  "createTexture texture#1 dimension=2 size=320x240x1 mips=1 layers=1 samples=1 format=20 flags=0x1"),
        1u);
    // 200 rows fit in the 240 already there, so nothing is created and the larger height stays.
    EXPECT_FALSE(target.resize(worker.get(), 320, 200));
    EXPECT_EQ(target.width, 320u);
    EXPECT_EQ(target.height, 240u);
    EXPECT_TRUE(takeLinesWith("createTexture").empty());
    // Each axis keeps its own maximum: asking for 640x200 on a 320x240 target gives 640x240, a
    // size that neither call asked for. The old texture is destroyed, not kept beside the new one.
    EXPECT_TRUE(target.resize(worker.get(), 640, 200));
    EXPECT_EQ(target.width, 640u);
    EXPECT_EQ(target.height, 240u);
    EXPECT_EQ(target.generation, 2u);
    const std::vector<std::string> lines = takeLines();
    EXPECT_EQ(countWith(lines, "destroy texture#1"), 1u);
    EXPECT_EQ(countWith(lines, "size=640x240x1"), 1u);
}

TEST_F(RenderTargetTest, TexturesAreNamedByKindAndAddress) {
    const trelm::RenderMultisampling fourSamples = makeMultisampling(4, true);
    // The address is written in decimal here because the texture names print it that way: 1048576
    // is 0x100000. The second argument picks the kind, 1 for colour and 2 for depth.
    RenderTarget color(1048576, 1, fourSamples, false);
    RenderTarget depth(2097152, 2, fourSamples, false);
    color.resize(worker.get(), 8, 8);
    depth.resize(worker.get(), 8, 8);
    depth.setupDummy(worker.get());
    const std::vector<std::string> lines = takeLinesWith("setName");
    EXPECT_EQ(lines, (std::vector<std::string>{"texture#1 setName Render Target Color #1048576",
                                               "texture#2 setName Render Target Color Resolved #1048576",
                                               "texture#3 setName Render Target Depth #2097152",
                                               "texture#4 setName Render Target Dummy"}));
    // Four samples give the colour target a second, resolved texture, and that is the one shaders
    // read. Depth gets no resolved copy, so its multisampled texture is itself the sampled one.
    EXPECT_EQ(color.sampledTexture(), color.resolvedTexture.get());
    EXPECT_EQ(depth.sampledTexture(), depth.texture.get());
    EXPECT_EQ(depth.format, trelm::D32_FLOAT);
}

// Each product is rounded to the nearest whole number and then held between 1 and 16384. So 2 x
// 0.2 = 0.4 rounds to 0 and is raised to 1, 321 x 2.5 = 802.5 rounds up to 803, and 10000 x 2 =
// 20000 is cut to 16384.
TEST(ScaledSizes, ProductsRoundAndClamp) {
    const struct {
        const char* name;
        uint32_t width, height;
        float sx, sy;
        uint32_t scaledWidth, scaledHeight;
        int32_t alignOffset;
    } cases[] = {
        {"1.9 x 320", 320, 240, 1.9f, 2.0f, 608, 480, 0},
        {"a product rounding to 1 becomes 1", 1, 1, 1.4f, 1.4f, 1, 1, 0},
        {"one rounding to 0 too", 2, 2, 0.2f, 0.2f, 1, 1, 0},
        {"1.6 rounds to 2", 1, 1, 1.6f, 1.6f, 2, 2, 0},
        {"at most 16384", 10000, 9000, 2.0f, 2.0f, 16384, 16384, 0},
        {"an offset to the vertical step", 321, 100, 2.5f, 3.0f, 803, 300, 1},
        {"wider than tall", 320, 240, 2.5f, 2.0f, 800, 480, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResolutionScale scale;
        scale.x = c.sx;
        scale.y = c.sy;
        uint32_t width = 0;
        uint32_t height = 0;
        // No row expects -1, nor a width or height of 0, so a result that the call leaves
        // unwritten fails the row.
        int32_t alignOffset = -1;
        computeScaledSize(c.width, c.height, scale, width, height, alignOffset);
        EXPECT_EQ(width, c.scaledWidth);
        EXPECT_EQ(height, c.scaledHeight);
        EXPECT_EQ(alignOffset, c.alignOffset);
    }
}

TEST(ScaledSizes, ScaledWidthsAreMadeEven) {
    ResolutionScale scale;
    scale.x = 1.9f;
    scale.y = 2.0f;
    scale.further[0] = 0.5f;
    const ResolutionScale kept = computeScaleForWidth(320, scale);
    // 320 x 1.9 is 608, already even, so the scale still leads to that width. The product is
    // rounded before the comparison because the scale is a float and may be off in its last
    // digits.
    EXPECT_EQ(std::lroundf(320 * kept.x), 608);
    EXPECT_EQ(kept.y, 2.0f);
    EXPECT_EQ(kept.further[0], 0.5f);
    scale.x = 1.0f;
    // A width of 321 at scale 1 is odd and goes up to 322, so the scale becomes slightly more than
    // 1. The vertical scale and the further values pass through unchanged, as checked above.
    EXPECT_FLOAT_EQ(computeScaleForWidth(321, scale).x, 322.0f / 321.0f);
}

TEST(Multisampling, OnlyWithSampleLocations) {
    // Without support for sample locations the request for 4 samples falls back to 1 instead of
    // using 4 at default places.
    const trelm::RenderMultisampling unsupported = makeMultisampling(4, false);
    EXPECT_EQ(unsupported.sampleCount, 1u);
    EXPECT_FALSE(unsupported.sampleLocationsEnabled);
    const trelm::RenderMultisampling single = makeMultisampling(1, true);
    EXPECT_EQ(single.sampleCount, 1u);
    EXPECT_FALSE(single.sampleLocationsEnabled);
    const trelm::RenderMultisampling eight = makeMultisampling(8, true);
    EXPECT_EQ(eight.sampleCount, 8u);
    EXPECT_TRUE(eight.sampleLocationsEnabled);
    const int8_t expected[8][2] = {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(eight.sampleLocations[i].x, expected[i][0]) << i;
        EXPECT_EQ(eight.sampleLocations[i].y, expected[i][1]) << i;
    }
    // The array has room for more than 8 entries; those past the sample count stay zero.
    EXPECT_EQ(eight.sampleLocations[8].x, 0);
    const trelm::RenderMultisampling two = makeMultisampling(2, true);
    EXPECT_EQ(two.sampleLocations[1].x, 6);
    EXPECT_EQ(two.sampleLocations[1].y, 6);
    // A count of 3 is accepted as it stands and locations are still enabled, but the first entry's
    // x stays 0: the count is not rounded to a neighbouring one.
    const trelm::RenderMultisampling odd = makeMultisampling(3, true);
    EXPECT_EQ(odd.sampleCount, 3u);
    EXPECT_TRUE(odd.sampleLocationsEnabled);
    EXPECT_EQ(odd.sampleLocations[0].x, 0);
}

TEST_F(RenderTargetTest, ACopyOutsideTheTargetRecordsNothing) {
    RenderTarget color(0x1000, 1, trelm::RenderMultisampling(), false);
    RenderTarget depth(0x1000, 2, trelm::RenderMultisampling(), false);
    color.resize(worker.get(), 64, 32);
    depth.resize(worker.get(), 64, 32);
    takeLines();
    // Each rectangle misses the 64x32 target or has no area: -50 + 20 ends at -30, left of column
    // 0, and row 32 is the first one below the last. Such a copy must also leave resolvePending
    // alone, or a later resolve would run for nothing.
    const struct {
        const char* name;
        int32_t x, y, width, height;
    } outside[] = {{"left of 0", -50, 0, 20, 10},
                   {"beyond the width", 70, 0, 20, 10},
                   {"below", 0, 32, 8, 8},
                   {"empty", 4, 4, 0, 8}};
    for (const auto& c : outside) {
        SCOPED_TRACE(c.name);
        color.copyFromTarget(worker.get(), &depth, c.x, c.y, c.width, c.height, *library);
        EXPECT_TRUE(takeLines().empty());
    }
    EXPECT_FALSE(color.resolvePending);

    // Colour into colour is no conversion either.
    RenderTarget other(0x2000, 1, trelm::RenderMultisampling(), false);
    other.resize(worker.get(), 64, 32);
    takeLines();
    color.copyFromTarget(worker.get(), &other, 0, 0, 8, 8, *library);
    EXPECT_TRUE(takeLines().empty());

    // Partly inside: clamped to the target.
    color.copyFromTarget(worker.get(), &depth, -10, 20, 30, 40, *library);
    const std::vector<std::string> lines = takeLines();
    // The rectangle spans columns -10 to 20 and rows 20 to 60. Cut to the 64x32 target, it leaves
    // columns 0 to 20 and rows 20 to 32, hence an origin of 0,20 and a size of 20x12.
    EXPECT_EQ(countWith(lines, "setViewports [0,20,20,12,0,1]"), 1u) << lines.size();
    EXPECT_EQ(countWith(lines, "setPipeline " + name(library->renderTargetCopyColor.pipeline)), 1u);
    EXPECT_EQ(countWith(lines, "drawInstanced 3 1 0 0"), 1u);
    // The flag is set even though this target has a single sample; resolve itself checks the
    // sample count.
    EXPECT_TRUE(color.resolvePending);
}

TEST_F(RenderTargetTest, DownsamplingBy4MakesAtLeastOnePixel) {
    RenderTarget target(0x1000, 1, trelm::RenderMultisampling(), false);
    target.resize(worker.get(), 2, 2);
    target.downsampleMultiplier = 4;
    target.alignRemainder = 1;
    takeLines();
    target.downsample(worker.get(), *library);
    const std::vector<std::string> lines = takeLines();
    // 2 / 4 is 0 in whole numbers, and a texture cannot have a size of 0, so both axes are raised
    // to 1. The dispatch likewise needs at least one group to write that pixel.
    EXPECT_EQ(countWith(lines, "size=1x1x1"), 1u);
    EXPECT_EQ(countWith(lines, "setName Render Target Downsampled"), 1u);
    EXPECT_EQ(countWith(lines, "dispatch 1 1 1"), 1u);
    // Resolution 2 x 2, scale 4 x 4, misalignment (1, 0).
    EXPECT_EQ(countWith(lines, "setComputePushConstants 0 +0 [00000002 00000002 00000004 00000004 00000001 00000000]"),
              1u);
    EXPECT_EQ(target.downsampledMultiplier, 4u);

    target.downsample(worker.get(), *library);
    EXPECT_TRUE(takeLinesWith("createTexture").empty());
    // Halving 2x2 gives 1x1 again, yet the texture is made anew: reuse depends on the multiplier
    // it was made for, not on its size. The call before, with the multiplier still 4, created
    // nothing.
    target.downsampleMultiplier = 2;
    target.downsample(worker.get(), *library);
    EXPECT_EQ(countWith(takeLines(), "size=1x1x1"), 1u);
}

TEST_F(RenderTargetTest, RAMPixelsAreCentredAlongTheLargerScale) {
    RenderTarget target(0x1000, 1, trelm::RenderMultisampling(), false);
    target.resize(worker.get(), 64, 64);
    TexturePool pool;
    TexturePoolEntry& change = pool.get(worker.get(), 0, 16, 8, false);
    // The 16x8 pixels go to row 4 and are enlarged by the smaller scale on both axes, so they stay
    // square; what is left along the larger scale is split in half. At 3 x 2 the width is 16 x 2 =
    // 32 of 48, so x starts at (48 - 32) / 2 = 8. At 2 x 2.5 the top is 4 x 2.5 = 10 plus (20 -
    // 16) / 2 = 2, giving 12. Viewports hold origin and size, scissors hold left, top, right and
    // bottom.
    const struct {
        float sx, sy;
        const char* viewport;
        const char* scissor;
    } cases[] = {
        {2.0f, 2.0f, "[0,8,32,16,0,1]", "[0,8,32,24]"},
        {3.0f, 2.0f, "[8,8,32,16,0,1]", "[8,8,40,24]"},
        {2.0f, 2.5f, "[0,12,32,16,0,1]", "[0,12,32,28]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.viewport);
        target.resolutionScale.x = c.sx;
        target.resolutionScale.y = c.sy;
        takeLines();
        target.copyFromRAM(worker.get(), change, 16, 8, 4, *library);
        const std::vector<std::string> lines = takeLines();
        EXPECT_EQ(countWith(lines, std::string("setViewports ") + c.viewport), 1u);
        EXPECT_EQ(countWith(lines, std::string("setScissors ") + c.scissor), 1u);
        EXPECT_EQ(countWith(lines, "setGraphicsDescriptorSet " + nameOf(change.drawSet.get()) + " 0"), 1u);
    }
}

TEST_F(RenderTargetTest, MultisampledImagesResolveByHardwareOrByTheCopyPass) {
    const trelm::RenderMultisampling fourSamples = makeMultisampling(4, true);
    ASSERT_TRUE(library->setupMultisamplingShaders(&renderInterface, &device, fourSamples));
    device.capabilities.resolveModes = true;
    // Both ways must have the same effect on the targets. The targets are made afresh in each
    // round, so no pending flag or copied scale carries over from the first.
    for (const bool hardware : {true, false}) {
        SCOPED_TRACE(hardware ? "hardware" : "copy pass");
        library->usesHardwareResolve = hardware;
        RenderTarget source(0x1000, 1, fourSamples, false);
        source.resize(worker.get(), 32, 16);
        source.resolutionScale.x = 3.0f;
        source.downsampleMultiplier = 2;
        source.alignOffset = 1;
        source.alignRemainder = 2;
        RenderTarget kept(0x1000, 1, trelm::RenderMultisampling(), false);
        kept.resize(worker.get(), 24, 24);
        takeLines();

        kept.resolveFromTarget(worker.get(), &source, *library);
        std::vector<std::string> lines = takeLines();
        if (hardware) {
            // The region is the smaller size on each axis: a 32x16 source and a 24x24 destination
            // share 24x16. The copy pass covers the same area through its viewport.
            EXPECT_EQ(countWith(lines, "resolveTextureRegion " + nameOf(kept.texture.get()) + " at 0,0 from " +
                                           nameOf(source.texture.get()) + " [0,0,24,16]"),
                      1u);
        } else {
            EXPECT_EQ(countWith(lines, pipelineLine(library->textureCopyMS)), 1u);
            EXPECT_EQ(countWith(lines, "setViewports [0,0,24,16,0,1]"), 1u);
        }
        // The scale, downsample multiplier and alignment values travel with the pixels; otherwise
        // the kept image would be read later at the wrong scale or offset.
        EXPECT_EQ(kept.resolutionScale.x, 3.0f);
        EXPECT_EQ(kept.downsampleMultiplier, 2u);
        EXPECT_EQ(kept.alignOffset, 1);
        EXPECT_EQ(kept.alignRemainder, 2u);

        // resolve acts only on a pending, multisampled image.
        source.resolve(worker.get(), *library);
        EXPECT_TRUE(takeLines().empty());
        source.setResolvePending();
        source.resolve(worker.get(), *library);
        lines = takeLines();
        // Here the whole image goes to the target's own resolved texture, so the hardware path
        // records a resolve without a region, while the copy pass draws one triangle instead.
        // Either way the pending flag is cleared, so a second resolve has nothing to do.
        EXPECT_EQ(countWith(lines, "resolveTexture " + nameOf(source.resolvedTexture.get()) + " " +
                                       nameOf(source.texture.get())),
                  hardware ? 1u : 0u);
        EXPECT_EQ(countWith(lines, "drawInstanced 3 1 0 0"), hardware ? 0u : 1u);
        EXPECT_FALSE(source.resolvePending);
        kept.setResolvePending();
        kept.resolve(worker.get(), *library); // single-sampled: nothing to resolve
        EXPECT_TRUE(takeLines().empty());
    }
}

TEST_F(RenderTargetTest, OverridesStandInUnlessIgnored) {
    RenderTargetManager manager;
    const RenderTargetKey key{0x100000, 320, 2, 1};
    RenderTarget* owned = manager.get(key);
    EXPECT_EQ(manager.get(key), owned);
    // The last field alone makes this a different key, so a colour and a depth target at one
    // address stay apart.
    EXPECT_NE(manager.get(RenderTargetKey{0x100000, 320, 2, 2}), owned);
    RenderTarget kept(0x100000, 1, trelm::RenderMultisampling(), false);
    // The manager is handed the address of a local, so it only borrows an override. The entry is
    // erased before kept goes out of scope, which happens before the manager's own end.
    manager.insert(key, &kept);
    EXPECT_EQ(manager.get(key), &kept);
    // Passing true looks past the override to the manager's own target, which stayed in place
    // underneath; erase removes only the override and brings that target back.
    EXPECT_EQ(manager.get(key, true), owned);
    manager.erase(key);
    EXPECT_EQ(manager.get(key), owned);

    // Both settings are read when a target is created, hence the new address: it makes get build a
    // target under them.
    manager.setMultisampling(makeMultisampling(2, true));
    manager.setColorFormatMode(true);
    RenderTarget* later = manager.get(RenderTargetKey{0x200000, 320, 2, 1});
    EXPECT_EQ(later->multisampling.sampleCount, 2u);
    EXPECT_EQ(later->format, trelm::R16G16B16A16_UNORM);
    manager.destroyAll();
    EXPECT_TRUE(manager.targets.empty());
}

TEST_F(RenderTargetTest, AttachmentSetsAreKeptPerPairUntilATargetIsRemoved) {
    RenderTarget color(0x1000, 1, trelm::RenderMultisampling(), false);
    RenderTarget depth(0x2000, 2, trelm::RenderMultisampling(), false);
    color.resize(worker.get(), 16, 16);
    depth.resize(worker.get(), 16, 16);
    takeLines();
    TargetFramebufferCache cache(&device);
    TargetFramebufferKey key;
    key.color = RenderTargetKey{0x1000, 16, 2, 1};
    key.depth = RenderTargetKey{0x2000, 16, 2, 2};
    TargetFramebufferCache::Entry& entry = cache.get(key, &color, &depth);
    // A pair with depth gets two framebuffers over the same textures, the second with read-only
    // depth.
    EXPECT_EQ(
        takeLinesWith("createFramebuffer"),
        (std::vector<std::string>{"createFramebuffer framebuffer#1 colors=[texture#1] depth=texture#2",
                                  "createFramebuffer framebuffer#2 colors=[texture#1] depth=texture#2 readOnly"}));
    EXPECT_EQ(&cache.get(key, &color, &depth), &entry);
    // The entry notes the generation of the colour target it was built from, 1 after a single
    // resize.
    EXPECT_EQ(entry.colorGeneration, 1u);

    TargetFramebufferKey overridden = key;
    // The number is part of the key, so the same two targets under another override get an entry
    // of their own.
    overridden.overrideNumber = 7;
    cache.get(overridden, &color, &depth);
    TargetFramebufferKey colorOnly;
    colorOnly.color = key.color;
    // With no depth target there is nothing to bind read-only, so that framebuffer stays null.
    EXPECT_EQ(cache.get(colorOnly, &color, nullptr).readOnlyDepthFramebuffer, nullptr);
    EXPECT_EQ(cache.entries.size(), 3u);
    cache.removeTarget(&depth);
    // Two of the three entries use the depth target and go with it, whatever their override
    // number; only the colour-only one remains. An entry left behind would refer to a target that
    // is gone.
    EXPECT_EQ(cache.entries.size(), 1u);
    cache.clear();
    EXPECT_TRUE(cache.entries.empty());
}

} // namespace
} // namespace Vexil::test
