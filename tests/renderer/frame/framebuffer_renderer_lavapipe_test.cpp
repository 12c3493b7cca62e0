// The framebuffer renderer on the software Vulkan driver with the validation layer (no descriptor
// indexing: the tile-texture sets and the TMEM pool): the sample workload rendered once with the
// ubershaders only and once after the shader cache built every draw's specialised shader. The two
// pictures must be equal byte for byte, and every pixel at least one pixel away from each edge of
// every draw must be within one step per 8-bit channel of a CPU reference built here from the
// sample's numbers (raster_reference.h, texel_reference.h, pixel_reference.h); the processed
// vertices must match the CPU vertex transform (vertex_reference.h).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "pixel_reference.h"
#include "raster_reference.h"
#include "sample_workload.h"
#include "uber_shader_suite.h"
#include "vexil/raster_shader_uber.h"
#include "vexil/render_worker.h"
#include "vexil/shader_cache.h"
#include "vexil/shader_library.h"
#include "vexil/texture_cache.h"
#include "vulkan_test_harness.h"
#include "world_transform_reference.h"

namespace Vexil::test {
namespace {

constexpr uint32_t Width = SampleWorkload::Width;
constexpr uint32_t Height = SampleWorkload::Height;

// Where a pixel lies against a shape: well inside, well outside, or too near an edge to compare.
enum class Side { Inside, Outside, Edge };

// The pixel whose centre is console (x, y) against a triangle, with its barycentric weights.
Side triangleSide(const SampleTriangle& triangle, double x, double y, std::array<double, 3>& weights) {
    const auto& v = triangle.vertices;
    // Twice the signed area; its sign gives the winding. For (0, 0), (10, 0), (0, 10) it is 100,
    // and the point (2, 3) gets the crosses 50, 20 and 30, so the weights 0.5, 0.2 and 0.3, which
    // sum to one. A triangle without area would divide by zero below.
    const double area = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y);
    bool edge = false;
    for (int i = 0; i < 3; i++) {
        const SampleVertex& a = v[size_t(i + 1) % 3];
        const SampleVertex& b = v[size_t(i + 2) % 3];
        const double cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        weights[size_t(i)] = cross / area;
        // Signed distance from the edge opposite vertex i, positive inside.
        const double distance = cross / std::hypot(b.x - a.x, b.y - a.y) * (area > 0 ? 1.0 : -1.0);
        // Outside wins over an edge found earlier in the loop. The return can leave later weights
        // unset, so a caller may use them only when the result is Inside.
        if (distance <= -1.0) {
            return Side::Outside;
        }
        // What remains here is above -1, so the edge band is the open range from -1 to 1 pixel
        // around each side.
        edge = edge || distance < 1.0;
    }
    return edge ? Side::Edge : Side::Inside;
}

Side rectangleSide(const std::array<int32_t, 4>& rect, int x, int y) {
    // The rectangle is half-open, hence the 1 taken off the right and bottom. With x from 10 to
    // 20, pixels 9, 10, 19 and 20 are Edge, 11 to 18 are Inside, and 8 and 21 are Outside.
    const int distances[4] = {x - rect[0], y - rect[1], rect[2] - 1 - x, rect[3] - 1 - y};
    bool edge = false;
    for (int distance : distances) {
        if (distance < -1) {
            return Side::Outside;
        }
        edge = edge || distance < 1;
    }
    return edge ? Side::Edge : Side::Inside;
}

struct ReferencePixel {
    Channels color{};
    double depth = 1.0;
    // Cleared by any draw whose edge passes near the pixel and not set again by later draws, since
    // they may blend with the doubtful colour.
    bool compared = true;
};

// The sample drawn by the reference, draw by draw.
std::vector<ReferencePixel> referencePicture(const SampleWorkload& sample) {
    std::vector<ReferencePixel> picture(size_t(Width) * Height);
    // The picture starts as the decoded fill colour, so pixels that no draw covers are compared
    // too.
    const Rgba8 fill = referenceDecodePixel(2, SampleWorkload::FillColor);
    for (ReferencePixel& pixel : picture) {
        pixel.color = {fill[0], fill[1], fill[2], fill[3]};
    }
    ReferenceTileAddressing addressing;
    // The last texel with two fraction bits: a 32-texel texture gives 31 << 2 = 124.
    addressing.lrs = (sample.textureSize - 1) << 2;
    addressing.lrt = (sample.textureSize - 1) << 2;
    addressing.maskS = sample.textureSize;
    addressing.maskT = sample.textureSize;
    const auto texel = [&](int s, int t) -> Channels {
        const Rgba8 value = referenceTexel(sample.tmem, sample.tile, uint32_t(s), uint32_t(t));
        return {value[0], value[1], value[2], value[3]};
    };

    // Sample order matters: each triangle blends with the colour that the earlier ones left in the
    // picture.
    for (size_t index = 0; index < sample.triangles.size(); index++) {
        const SampleTriangle& triangle = sample.triangles[index];
        const ShaderDescription& d = triangle.description;
        for (uint32_t y = 0; y < Height; y++) {
            for (uint32_t x = 0; x < Width; x++) {
                ReferencePixel& pixel = picture[size_t(y) * Width + x];
                std::array<double, 3> w{};
                const Side side = triangleSide(triangle, x, y, w);
                // An edge pixel is marked and then left undrawn, so its colour and depth may be
                // stale from here on; nothing compares it against the tolerance later.
                if (side == Side::Edge) {
                    pixel.compared = false;
                }
                if (side != Side::Inside) {
                    continue;
                }
                // Texture coordinates and shade are weighted sums in screen space, without a
                // division by w. That is exact only while a triangle's vertices share the same w.
                ReferenceCombinerInputs inputs;
                double s = 0.0;
                double t = 0.0;
                for (int k = 0; k < 3; k++) {
                    s += w[size_t(k)] * triangle.vertices[size_t(k)].s;
                    t += w[size_t(k)] * triangle.vertices[size_t(k)].t;
                }
                for (int c = 0; c < 4; c++) {
                    double shade = 0.0;
                    for (int k = 0; k < 3; k++) {
                        shade += w[size_t(k)] * triangle.vertices[size_t(k)].color[size_t(c)];
                    }
                    // Rounds to the nearest integer, halves upwards: a shade of 127.5 becomes 128.
                    inputs.shade[size_t(c)] = int(std::floor(shade + 0.5));
                }
                // The tile is sampled only if the combiner reads it; otherwise texel0 keeps its
                // default.
                if (referenceCombinerUsesTexel(d.ccL, d.ccH, 0, 0)) {
                    inputs.texel0 = referenceSampleTile(addressing, s, t, 0, false, texel);
                }
                const Channels combined = referenceCombine(d.ccL, d.ccH, 0, inputs);
                // The blender works on values from 0 to 1, while the combiner's output and the
                // picture hold 0 to 255, hence the divisions here and the scaling back after the
                // blend.
                ReferenceBlenderInputs blend;
                for (int c = 0; c < 3; c++) {
                    blend.pixel[size_t(c)] = combined[size_t(c)] / 255.0;
                    blend.memory[size_t(c)] = pixel.color[size_t(c)] / 255.0;
                }
                blend.alpha = combined[3] / 255.0;
                blend.shadeAlpha = inputs.shade[3] / 255.0;
                const Color blended = referenceBlend(d.omL, 0, blend);
                for (int c = 0; c < 3; c++) {
                    // Rounded back to whole steps after every draw, as an 8-bit target stores it,
                    // so that the next blend starts from the same value as on the GPU.
                    pixel.color[size_t(c)] = int(std::floor(blended[size_t(c)] * 255.0 + 0.5));
                }
                pixel.color[3] = 255; // full coverage, clamped
                // Bit 5 of omL is the depth update. A draw without it leaves the depth as it was,
                // which decides below where the decal appears.
                if ((d.omL & (1U << 5)) != 0) {
                    pixel.depth = SampleWorkload::TriangleDepth;
                }
            }
        }
    }

    // The decal rectangle draws where the depth it reads equals its own.
    for (uint32_t y = 0; y < Height; y++) {
        for (uint32_t x = 0; x < Width; x++) {
            ReferencePixel& pixel = picture[size_t(y) * Width + x];
            const Side side = rectangleSide(sample.decalRect, int(x), int(y));
            if (side == Side::Edge) {
                pixel.compared = false;
            }
            // Comparing doubles for equality works because both sides are the same constant,
            // stored and not computed. A pixel whose depth was never updated still holds 1.0.
            if (side == Side::Inside && pixel.depth == SampleWorkload::TriangleDepth) {
                pixel.color = {sample.decalColor[0], sample.decalColor[1], sample.decalColor[2], 255};
            }
        }
    }

    // The copy rectangle writes its texels as they are, one a pixel.
    const std::array<int32_t, 4>& copy = sample.copyRect;
    // These bounds are exact, with no edge band: each pixel of the rectangle is overwritten,
    // whatever lies beneath. The compared flag stays as the earlier draws left it.
    for (int32_t y = copy[1]; y < copy[3]; y++) {
        for (int32_t x = copy[0]; x < copy[2]; x++) {
            ReferencePixel& pixel = picture[size_t(y) * Width + size_t(x)];
            const int32_t s = x - copy[0] + sample.copyTexel[0];
            const int32_t t = y - copy[1] + sample.copyTexel[1];
            // The mask wraps the coordinate and needs a power of two: with 32 texels, 33 & 31 is
            // 1. The texel's own alpha is kept here.
            pixel.color = texel(int(s) & int(sample.textureSize - 1), int(t) & int(sample.textureSize - 1));
        }
    }
    return picture;
}

// The library and the shader cache belong to the suite and are only borrowed through raw pointers,
// so specialised shaders built by one test can still be there in the next. The workers and the
// texture cache are made anew for each test.
class FramebufferRendererLavapipeTest : public UberShaderSuite<2, 4> {
protected:
    void SetUp() override {
        LavapipeTest::SetUp();
        // After a skip the members below stay null. TearDown still runs then, and resetting empty
        // pointers does nothing.
        if (!device()->getCapabilities().dualSourceBlending) {
            GTEST_SKIP() << "the device has no dual-source blending";
        }
        ASSERT_FALSE(device()->getCapabilities().descriptorIndexing)
            << "the driver is expected to lack descriptor indexing";
        ASSERT_NE(suiteObjects().library, nullptr);
        ASSERT_NE(suiteObjects().shaderCache, nullptr);
        library = suiteObjects().library.get();
        shaderCache = suiteObjects().shaderCache.get();
        directWorker = std::make_unique<RenderWorker>(device(), "Texture Direct", trelm::RenderCommandListType::DIRECT);
        copyWorker = std::make_unique<RenderWorker>(device(), "Texture Copy", trelm::RenderCommandListType::COPY);
        // Takes the raw pointers of both workers, so they are made before it and destroyed after
        // it.
        textureCache = std::make_unique<TextureCache>(directWorker.get(), copyWorker.get(), 0, library);
    }

    void TearDown() override {
        {
            // The inner scope limits the watchdog to the destruction of the cache.
            trelm::test::Watchdog watchdog("destroying the texture cache");
            textureCache.reset();
        }
        copyWorker.reset();
        directWorker.reset();
        LavapipeTest::TearDown();
    }

    const ShaderLibrary* library = nullptr;
    ShaderCache* shaderCache = nullptr;
    std::unique_ptr<RenderWorker> directWorker;
    std::unique_ptr<RenderWorker> copyWorker;
    std::unique_ptr<TextureCache> textureCache;
};

TEST_F(FramebufferRendererLavapipeTest, TheSampleWorkloadMatchesTheReferenceWithEitherKindOfShader) {
    const SampleRender byUber = renderSampleWorkload(device(), *library, *shaderCache, *textureCache, true);

    const SampleWorkload sample;
    const std::vector<ShaderDescription> descriptions = sample.drawDescriptions();
    // Submitted only after the first render, which is asked to use the ubershaders alone.
    for (const ShaderDescription& description : descriptions) {
        shaderCache->submit(description);
    }
    {
        trelm::test::Watchdog watchdog("building the specialised shaders", std::chrono::seconds(300));
        // The loop has no limit of its own; the watchdog above is what bounds the wait to 300
        // seconds.
        while (shaderCache->specializedShaderCount() < descriptions.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    for (const ShaderDescription& description : descriptions) {
        // The count alone does not tell which shaders exist, so each description is looked up
        // before the second render relies on it.
        ASSERT_NE(shaderCache->getGPUShader(description), nullptr);
    }
    const SampleRender bySpecialised = renderSampleWorkload(device(), *library, *shaderCache, *textureCache, false);

    // Checked first, because the loops below index four bytes per pixel without a bounds check.
    ASSERT_EQ(byUber.pixels.size(), size_t(Width) * Height * 4);
    // Covers the whole picture, including the edge pixels that the reference leaves out. As both
    // renders are equal, the reference is then compared with the first one only.
    ASSERT_TRUE(byUber.pixels == bySpecialised.pixels)
        << "the ubershader and the specialised shaders drew different pictures";

    const std::vector<ReferencePixel> reference = referencePicture(sample);
    uint32_t compared = 0;
    uint32_t decal = 0;
    for (uint32_t y = 0; y < Height; y++) {
        for (uint32_t x = 0; x < Width; x++) {
            const ReferencePixel& expected = reference[size_t(y) * Width + x];
            if (!expected.compared) {
                continue;
            }
            compared++;
            // Counted from the reference's red and green. The channel checks that follow tie the
            // same pixels to the GPU's picture.
            decal += expected.color[0] == sample.decalColor[0] && expected.color[1] == sample.decalColor[1] ? 1 : 0;
            const uint8_t* actual = &byUber.pixels[(size_t(y) * Width + x) * 4];
            for (int c = 0; c < 4; c++) {
                ASSERT_LE(std::abs(int(actual[c]) - expected.color[size_t(c)]), 1)
                    << "pixel (" << x << ", " << y << ") channel " << c << ": GPU " << int(actual[c]) << ", reference "
                    << expected.color[size_t(c)];
            }
        }
    }
    // Guards against a reference that excludes so much that the comparison proves little: of 320 x
    // 240 pixels, more than 69120 would have to be compared.
    EXPECT_GT(compared, Width * Height * 9 / 10);
    EXPECT_GT(decal, 1000u) << "the decal rectangle drew over the shaded triangle";
    // Every texel of the copy rectangle in its own pixel: texture coordinates that fall on a texel's
    // edge at every pixel centre, as a rectangle's do, read that texel.
    uint32_t copied = 0;
    const std::array<int32_t, 4>& copy = sample.copyRect;
    for (int32_t y = copy[1]; y < copy[3]; y++) {
        for (int32_t x = copy[0]; x < copy[2]; x++) {
            const uint8_t* actual = &byUber.pixels[(size_t(y) * Width + size_t(x)) * 4];
            const ReferencePixel& expected = reference[size_t(y) * Width + size_t(x)];
            bool same = true;
            for (int c = 0; c < 4; c++) {
                // Exact equality, without the step of tolerance used above and without regard to
                // the compared flag.
                same = same && actual[c] == expected.color[size_t(c)];
            }
            copied += same ? 1 : 0;
        }
    }
    EXPECT_EQ(copied, uint32_t((copy[2] - copy[0]) * (copy[3] - copy[1])));

    for (const SampleRender* render : {&byUber, &bySpecialised}) {
        ASSERT_EQ(render->positions.size(), sample.vertices.size() * 4);
        for (size_t i = 0; i < sample.vertices.size(); i++) {
            const ReferenceVertexResult expected = referenceProcessVertex(sample.scene, sample.vertices[i], 1.0);
            for (size_t k = 0; k < 4; k++) {
                // The tolerance grows with the value: 0.0001 up to a magnitude of 1, and 0.025 for
                // a coordinate of 250.
                EXPECT_NEAR(render->positions[i * 4 + k], expected.position[k],
                            1e-4 * std::max(1.0, std::fabs(expected.position[k])))
                    << "vertex " << i << " position " << k;
                EXPECT_NEAR(render->colors[i * 4 + k], expected.color[k], 1e-5) << "vertex " << i << " colour " << k;
            }
            for (size_t k = 0; k < 2; k++) {
                EXPECT_NEAR(render->texcoords[i * 2 + k], expected.texcoord[k],
                            1e-4 * std::max(1.0, std::fabs(expected.texcoord[k])))
                    << "vertex " << i << " texture coordinate " << k;
            }
        }
    }
}

// Drawn as an interpolated frame after a matched batch (the transform pass's uploads, the world
// transforms dispatched from the pair's recording), the sample keeps its pixels, and its vertices'
// world positions and normals are the reference's.
TEST_F(FramebufferRendererLavapipeTest, TheWorldTransformPassLeavesTheSamplesPixelsAsTheyWere) {
    const SampleRender plain = renderSampleWorkload(device(), *library, *shaderCache, *textureCache, true);
    // The last argument asks for the interpolated frame; everything else is the same as in the
    // plain render.
    const SampleRender interpolated = renderSampleWorkload(device(), *library, *shaderCache, *textureCache, true, true);
    ASSERT_EQ(plain.pixels.size(), size_t(Width) * Height * 4);
    ASSERT_TRUE(plain.pixels == interpolated.pixels) << "the world-transform pass changed the picture";
    // Exact equality again: the additional pass must not disturb the processed positions either.
    ASSERT_TRUE(plain.positions == interpolated.positions);

    const SampleWorkload sample;
    ReferenceWorldMatrices matrices;
    matrices.worlds = sample.scene.worlds;
    // The scene's matrices can stand in for their inverse transposes only because an identity is
    // its own. A scene with other matrices would need them computed here.
    matrices.inverseTransposes = sample.scene.worlds; // identities
    matrices.previousWorlds = sample.scene.worlds;
    ASSERT_EQ(interpolated.worldPositions.size(), sample.vertices.size() * 4);
    for (size_t i = 0; i < sample.vertices.size(); i++) {
        const ReferenceVertex& v = sample.vertices[i];
        ReferenceWorldVertex vertex;
        vertex.position = v.position;
        vertex.velocity = v.velocity;
        // The normal's bytes are signed: 0x81 has to be read as -127, not as 129.
        vertex.normal = {int8_t(v.bytes[0]), int8_t(v.bytes[1]), int8_t(v.bytes[2])};
        vertex.worldIndex = v.worldIndex;
        const ReferenceWorldResult expected = referenceWorldTransform(vertex, matrices, 0.0, 1.0);
        for (size_t k = 0; k < 4; k++) {
            EXPECT_NEAR(interpolated.worldPositions[i * 4 + k], expected.position[k],
                        1e-5 * std::max(1.0, std::fabs(expected.position[k])))
                << "vertex " << i << " position " << k;
            EXPECT_NEAR(interpolated.worldNormals[i * 4 + k], expected.normal[k], 1e-5) << "vertex " << i;
            EXPECT_NEAR(interpolated.worldVelocities[i * 4 + k], expected.velocity[k], 1e-5) << "vertex " << i;
        }
    }
}

} // namespace
} // namespace Vexil::test
