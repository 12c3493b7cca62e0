// The UI renderer on the software Vulkan driver with the validation layer: frames recorded into a
// target of the swap chain's format, read back and compared with the blend worked out here.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "lavapipe_test.h"
#include "tavricui/render/ui_render_interface.h"
#include "vulkan_test_harness.h"

namespace {

using tavricui::UiRenderInterface;

using Rgba = std::array<int, 4>;

// Straight-alpha "source over" of one texel modulated by a vertex colour, as the UI draws.
Rgba source_over(Rgba texel, Rgba vertex, Rgba destination) {
    // Each channel of the source is the texel times the vertex colour, scaled to 0..1. White under
    // {255, 128, 0, 128} gives 1, 0.502, 0 and alpha 0.502.
    double s[4];
    for (int i = 0; i < 4; ++i) {
        s[i] = texel[i] / 255.0 * (vertex[i] / 255.0);
    }
    Rgba out;
    for (int i = 0; i < 3; ++i) {
        // Colour is weighted by the source alpha here, so neither input may be premultiplied. Over
        // {0, 64, 255, 255} the example comes out as 128, 96, 127.
        out[i] = int(std::lround((s[i] * s[3] + destination[i] / 255.0 * (1.0 - s[3])) * 255.0));
    }
    // Alpha is added without being weighted by itself, unlike the colours, so an opaque
    // destination stays at 255 whatever is drawn over it.
    out[3] = int(std::lround((s[3] + destination[3] / 255.0 * (1.0 - s[3])) * 255.0));
    return out;
}

// The channels of `colour` are narrowed to bytes, so they must lie in 0..255; a larger value would
// wrap instead of clamping.
markup::Vertex vertex(float x, float y, Rgba colour, float u = 0.0f, float v = 0.0f) {
    markup::Vertex made;
    made.position = {x, y};
    made.colour = {uint8_t(colour[0]), uint8_t(colour[1]), uint8_t(colour[2]), uint8_t(colour[3])};
    made.tex_coord = {u, v};
    return made;
}

// A rectangle of two triangles, texture coordinates 0 to 1 across it.
struct Quad {
    std::array<markup::Vertex, 4> vertices;
    // The two triangles share the diagonal from vertex 0 to vertex 2, which requires the vertices
    // to go round the rectangle in order.
    std::array<uint32_t, 6> indices = {0, 1, 2, 0, 2, 3};
};

// Corners run top left, top right, bottom right, bottom left with y pointing down, the order the
// default indices of Quad rely on. Only the vertices are given, so the indices keep that default.
Quad quad(float x0, float y0, float x1, float y1, Rgba colour) {
    return {{vertex(x0, y0, colour, 0, 0), vertex(x1, y0, colour, 1, 0), vertex(x1, y1, colour, 1, 1),
             vertex(x0, y1, colour, 0, 1)}};
}

// Holds one renderer and one render target for a test. A test that draws calls make_target first,
// then frame, then read_target; SetUp makes the renderer and picks the format but no target.
class UiRendererLavapipeTest : public Vexil::test::LavapipeTest {
protected:
    void SetUp() override {
        LavapipeTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // checked here before device() is used.
        if (HasFatalFailure()) {
            return;
        }
        // The tests on buffer growth and on released textures count on exactly two frames in
        // flight: the first and the third frame share one set of buffers, the second and the
        // fourth the other.
        make_renderer(2);
        ASSERT_TRUE(ui->valid());
        if (ui->multisampled()) {
            GTEST_SKIP() << "expects the single-sample path of a device without 8-sample render targets";
        }
        format = ui->render_format();
        // read_target can only put the channels of these two layouts in order, so another format
        // stops the test here.
        ASSERT_TRUE(format == trelm::B8G8R8A8_UNORM || format == trelm::R8G8B8A8_UNORM);
    }

    // What was made from device() is dropped before the base TearDown runs. Left to the member
    // destructors it would last until the fixture itself is destroyed, which comes later.
    void TearDown() override {
        ui.reset();
        target.reset();
        framebuffer.reset();
        LavapipeTest::TearDown();
    }

    void make_renderer(uint32_t frames_in_flight) {
        // The old renderer is destroyed before the new one is built; assignment alone would keep
        // both alive for a moment over the same device and images.
        ui.reset();
        ui = std::make_unique<UiRenderInterface>(renderInterface(), device(), images, frames_in_flight);
    }

    void make_target(uint32_t width, uint32_t height) {
        // The framebuffer refers to the texture, so it goes before the assignment below replaces
        // that texture.
        framebuffer.reset();
        target_desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
        target_desc.width = width;
        target_desc.height = height;
        // The format comes from the renderer through SetUp, so the target matches what the
        // renderer says it draws into.
        target_desc.format = format;
        target_desc.flags = trelm::RenderTextureFlag::RENDER_TARGET;
        target = device()->createTexture(target_desc);
        const trelm::RenderTexture* colors[] = {target.get()};
        trelm::RenderFramebufferDesc desc;
        desc.colorAttachments = colors;
        desc.colorAttachmentsCount = 1;
        framebuffer = device()->createFramebuffer(desc);
    }

    // Records one UI frame over the target cleared to `background` (calls between start and end).
    void record_frame(trelm::RenderCommandList& list, Rgba background, const std::function<void()>& calls) {
        // The target has to be in the colour-write layout before it is bound, cleared and drawn
        // to.
        const trelm::RenderTextureBarrier to_color = {target.get(), trelm::RenderTextureLayout::COLOR_WRITE};
        list.barriers(trelm::RenderBarrierStage::GRAPHICS, nullptr, 0, &to_color, 1);
        // clearColor addresses attachment 0 of the bound framebuffer, so binding comes first. The
        // clear precedes start, so the UI blends over `background`.
        list.setFramebuffer(framebuffer.get());
        list.clearColor(
            0, {background[0] / 255.0f, background[1] / 255.0f, background[2] / 255.0f, background[3] / 255.0f});
        // The size passed here is the one the projection and the unclipped scissor are checked
        // against, so it must be the target's own.
        ui->start(&list, target_desc.width, target_desc.height);
        calls();
        ui->end(&list, framebuffer.get());
    }

    // One frame, submitted and waited for.
    void frame(Rgba background, const std::function<void()>& calls) {
        // Because the frame has finished when this returns, a test can read the target straight
        // afterwards, and the captured references stay valid for as long as they are used.
        run([&](trelm::RenderCommandList& list) { record_frame(list, background, calls); });
    }

    void draw(const Quad& q, markup::TextureHandle texture, markup::Vector2f translation = {0, 0}) {
        // Texture 0 draws the plain vertex colour. The translation is in pixels and is added to
        // the vertex positions, so one quad at the origin can be placed anywhere.
        ui->render_geometry(q.vertices.data(), 4, q.indices.data(), 6, texture, translation);
    }

    // The target read back as red, green, blue, alpha per pixel.
    std::vector<Rgba> read_target() {
        const std::vector<uint8_t> bytes = readRenderTarget(*target, target_desc);
        std::vector<Rgba> pixels(bytes.size() / 4);
        for (size_t i = 0; i < pixels.size(); ++i) {
            const uint8_t* p = &bytes[i * 4];
            // In the BGRA layout byte 2 is red and byte 0 is blue; swapping them here lets the
            // tests compare colours without knowing the format.
            pixels[i] = format == trelm::B8G8R8A8_UNORM ? Rgba{p[2], p[1], p[0], p[3]} : Rgba{p[0], p[1], p[2], p[3]};
        }
        return pixels;
    }

    // Pixels are stored row by row from the top: in a target 32 wide, (20, 4) is element 4 * 32 +
    // 20 = 148. x must stay below the width, or the index runs into the next row.
    Rgba at(const std::vector<Rgba>& pixels, uint32_t x, uint32_t y) const { return pixels[y * target_desc.width + x]; }

    // The tolerance of 2 levels leaves room for the GPU rounding differently from source_over. The
    // checks are not fatal, so one call reports each channel that is off.
    static void expect_near(Rgba got, Rgba want, const char* what, int tolerance = 2) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(got[i], want[i], tolerance)
                << what << ": got " << got[0] << "," << got[1] << "," << got[2] << "," << got[3] << " want " << want[0]
                << "," << want[1] << "," << want[2] << "," << want[3];
        }
    }

    std::unique_ptr<trelm::RenderTexture> target;
    // Kept after creation because the readback needs it, and because record_frame and at take the
    // current width from it.
    trelm::RenderTextureDesc target_desc;
    std::unique_ptr<trelm::RenderFramebuffer> framebuffer;
    // Declared before `ui`, so it is destroyed after the renderer that was built with it.
    tavricui::ImageStore images;
    std::unique_ptr<UiRenderInterface> ui;
    trelm::RenderFormat format = trelm::UNKNOWN;
};

TEST_F(UiRendererLavapipeTest, AWhiteQuadAndAQueuedTextureBlendOverTheFrame) {
    make_target(32, 16);
    const Rgba background = {0, 64, 255, 255};
    // Texels: opaque red, half-transparent green, transparent white, a quarter of grey.
    const std::vector<uint8_t> texels = {255, 0, 0, 255, 0, 255, 0, 128, 255, 255, 255, 0, 128, 128, 128, 64};
    ui->queue_image_from_rgba32("checker", texels, 2, 2);
    markup::TextureHandle handle = 0;
    markup::Vector2i size;
    ASSERT_TRUE(ui->load_texture(handle, size, "checker"));
    // Handles 0 and 1 are reserved, for plain white and for the transparent texture, so a real
    // image starts at 2.
    EXPECT_GE(handle, 2u);
    EXPECT_EQ(size.x, 2);
    EXPECT_EQ(size.y, 2);

    const Rgba half_orange = {255, 128, 0, 128};
    const Rgba opaque = {255, 255, 255, 255};
    frame(background, [&] {
        draw(quad(0, 0, 8, 8, half_orange), 0);
        // The texture one pixel per texel, placed by the translation.
        draw(quad(0, 0, 2, 2, opaque), handle, {20, 4});
        // The vertex alpha multiplies the texel's: the green texel's 128 falls to about 64, which
        // over this background gives a green channel of 112.
        draw(quad(0, 0, 2, 2, {255, 255, 255, 128}), handle, {24, 4});
    });
    const std::vector<Rgba> pixels = read_target();
    expect_near(at(pixels, 3, 3), source_over({255, 255, 255, 255}, half_orange, background), "white quad");
    // The quad ends at x = 8 and y = 8, and the centre of pixel (8, 8) is at 8.5, so this is the
    // first pixel that must stay untouched.
    expect_near(at(pixels, 8, 8), background, "just outside the quad");
    const Rgba texel[4] = {{255, 0, 0, 255}, {0, 255, 0, 128}, {255, 255, 255, 0}, {128, 128, 128, 64}};
    // The 2 x 2 quad puts each pixel centre on a texel centre (x = 20.5 is u = 0.25), so linear
    // filtering mixes in no neighbour. Texel 2 is the lower left one; its alpha of 0 must leave
    // the background.
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t x = i % 2;
        const uint32_t y = i / 2;
        expect_near(at(pixels, 20 + x, 4 + y), source_over(texel[i], opaque, background), "texel");
        expect_near(at(pixels, 24 + x, 4 + y), source_over(texel[i], {255, 255, 255, 128}, background), "faded texel");
    }
    expect_near(at(pixels, 22, 4), background, "right of the texture");
}

TEST_F(UiRendererLavapipeTest, TheProjectionMapsTheFrameOntoClipSpace) {
    make_target(1280, 720);
    // A frame without draws is enough, since the projection is set up from the frame's size and
    // not by a draw.
    frame({0, 0, 0, 255}, [] {});
    // The scales are 2 / 1280 and -2 / 720, the second negative because y points down in the UI.
    // The offsets -1 and 1 sit in elements 12 and 13.
    const float expected[16] = {0.0015625f, 0, 0, 0, 0, -0.0027777778f, 0, 0, 0, 0, 0.0001f, 0, -1, 1, -0.0f, 1};
    for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(ui->projection()[i], expected[i]) << i;
        // With no transform set, the matrix pushed to the shader is the projection itself.
        EXPECT_FLOAT_EQ(ui->pushed().transform[i], expected[i]) << i;
    }
    // (0, 0) lands at (-1, 1) and (1280, 720) at (1, -1), as row vectors times the rows.
    const auto clip = [&](float x, float y) {
        // Read afresh on each call, so the checks after set_transform see the matrix as it is
        // then.
        const float* p = ui->pushed().transform;
        return std::array<float, 2>{x * p[0] + y * p[4] + p[12], x * p[1] + y * p[5] + p[13]};
    };
    EXPECT_FLOAT_EQ(clip(0, 0)[0], -1.0f);
    EXPECT_FLOAT_EQ(clip(0, 0)[1], 1.0f);
    EXPECT_FLOAT_EQ(clip(1280, 720)[0], 1.0f);
    EXPECT_FLOAT_EQ(clip(1280, 720)[1], -1.0f);

    // The engine's transform applies first, then the projection; it stays across frames.
    const markup::Matrix4 shift = markup::Matrix4::translate(640, 0);
    ui->set_transform(&shift);
    // 640 * 0.0015625 - 1 = 0. In the opposite order the shift would be added in clip space and
    // give 639. The pushed matrix changes at once, without waiting for a draw.
    EXPECT_FLOAT_EQ(clip(0, 0)[0], 0.0f);
    frame({0, 0, 0, 255}, [] {});
    EXPECT_FLOAT_EQ(clip(0, 0)[0], 0.0f);
    ui->set_transform(nullptr);
    EXPECT_FLOAT_EQ(clip(0, 0)[0], -1.0f);
}

TEST_F(UiRendererLavapipeTest, TransformedGeometryLandsWhereTheTransformPutsIt) {
    make_target(64, 64);
    // The turn takes (x, y) to (-y, x), so the far corner (20, 10) goes to (-10, 20) and the shift
    // takes it to (30, 30). Shifting first would swing the box out of the frame on the left.
    const markup::Matrix4 turn_and_shift = markup::Matrix4::rotate_degrees(90).then(markup::Matrix4::translate(40, 10));
    const Rgba white = {255, 255, 255, 255};
    frame({0, 0, 0, 255}, [&] {
        ui->set_transform(&turn_and_shift);
        draw(quad(0, 0, 20, 10, white), 0);
        // A transform outlives its frame, so it is cleared here rather than left for whatever is
        // drawn next.
        ui->set_transform(nullptr);
    });
    const std::vector<Rgba> pixels = read_target();
    // The 20 x 10 box turned a quarter to the right about its corner, then moved to (40, 10):
    // it covers x 30..40, y 10..30.
    expect_near(at(pixels, 35, 20), white, "inside");
    expect_near(at(pixels, 45, 20), {0, 0, 0, 255}, "where the unturned box would be");
    expect_near(at(pixels, 35, 32), {0, 0, 0, 255}, "below");
}

TEST_F(UiRendererLavapipeTest, TheScissorRegionClipsDrawsWhileEnabled) {
    make_target(160, 100);
    const Rgba white = {255, 255, 255, 255};
    const Rgba black = {0, 0, 0, 255};
    frame(black, [&] {
        // The arguments are x, y, width and height, while last_scissor holds edges: right is 10 +
        // 100 = 110 and bottom is 20 + 50 = 70. Both are exclusive, so pixel (109, 69) is the last
        // one inside.
        ui->set_scissor_region(10, 20, 100, 50);
        ui->enable_scissor_region(true);
        draw(quad(0, 0, 160, 100, white), 0);
    });
    EXPECT_EQ(ui->last_scissor().left, 10);
    EXPECT_EQ(ui->last_scissor().top, 20);
    EXPECT_EQ(ui->last_scissor().right, 110);
    EXPECT_EQ(ui->last_scissor().bottom, 70);
    std::vector<Rgba> pixels = read_target();
    expect_near(at(pixels, 10, 20), white, "top left inside");
    expect_near(at(pixels, 109, 69), white, "bottom right inside");
    expect_near(at(pixels, 9, 20), black, "left of it");
    expect_near(at(pixels, 110, 69), black, "right of it");
    expect_near(at(pixels, 10, 19), black, "above it");
    expect_near(at(pixels, 10, 70), black, "below it");

    frame(black, [&] {
        // Turning the region off must bring the scissor back to the whole frame, not leave the
        // last rectangle in force.
        ui->enable_scissor_region(false);
        draw(quad(0, 0, 160, 100, white), 0);
    });
    EXPECT_EQ(ui->last_scissor().right, 160);
    EXPECT_EQ(ui->last_scissor().bottom, 100);
    pixels = read_target();
    expect_near(at(pixels, 0, 0), white, "corner of the whole frame");
    expect_near(at(pixels, 159, 99), white, "far corner of the whole frame");
}

TEST_F(UiRendererLavapipeTest, ABatchLargerThanTheVertexBufferGrowsItByHalf) {
    make_target(64, 64);
    // 150 quads of 4 vertices: 600 vertices, 12,000 bytes.
    std::vector<markup::Vertex> vertices;
    std::vector<uint32_t> indices;
    // The quads are 2 pixels wide on a 4-pixel grid, 15 to a row. Number 149 starts at (56, 36),
    // so pixel (57, 37) is inside it and (58, 38) is in the gap after it.
    for (uint32_t i = 0; i < 150; ++i) {
        const float x = float(i % 15) * 4.0f;
        const float y = float(i / 15) * 4.0f;
        const Quad q = quad(x, y, x + 2, y + 2, {255, 255, 255, 255});
        for (uint32_t index : q.indices) {
            // The indices are shifted by the number of vertices already stored, so this loop has
            // to run before the quad's own vertices are appended.
            indices.push_back(uint32_t(vertices.size()) + index);
        }
        vertices.insert(vertices.end(), q.vertices.begin(), q.vertices.end());
    }
    ASSERT_EQ(vertices.size(), 600u);
    const auto batch = [&] {
        ui->render_geometry(vertices.data(), int(vertices.size()), indices.data(), int(indices.size()), 0, {0, 0});
    };
    EXPECT_EQ(ui->vertex_capacity(), 10240u);
    EXPECT_EQ(ui->retired_count(), 0u);
    // The first batch of the first frame: a buffer of 18,000 bytes takes it at offset 0.
    frame({0, 0, 0, 255}, [&] {
        batch();
        // The batch needs 600 * 20 = 12,000 bytes, more than the 10,240 there are, and the new
        // size is that need times one and a half.
        EXPECT_EQ(ui->vertex_capacity(), 18000u);
        // 900 indices take 3,600 bytes at four bytes each, so the index buffer has no reason to
        // grow.
        EXPECT_EQ(ui->index_capacity(), 4096u);
    });
    EXPECT_EQ(ui->retired_count(), 1u);
    std::vector<Rgba> pixels = read_target();
    expect_near(at(pixels, 1, 1), {255, 255, 255, 255}, "the first quad of the batch");
    expect_near(at(pixels, 57, 37), {255, 255, 255, 255}, "the last quad of the batch");
    expect_near(at(pixels, 58, 38), {0, 0, 0, 255}, "between quads");

    // The other frame in flight has buffers of its own. Its draw before the growth still reads
    // the old buffer, which is retired, not destroyed.
    frame({0, 0, 0, 255}, [&] {
        // The growth in the first frame touched only that frame's set; this one still has its
        // starting size.
        EXPECT_EQ(ui->vertex_capacity(), 10240u);
        draw(quad(60, 60, 62, 62, {255, 0, 0, 255}), 0);
        batch();
        // The small quad already took 80 bytes, so the need is 80 + 12,000 = 12,080 and half as
        // much again makes 18,120. The need counts what the frame has drawn before.
        EXPECT_EQ(ui->vertex_capacity(), 18120u);
    });
    EXPECT_EQ(ui->retired_count(), 2u);
    pixels = read_target();
    // No quad of the batch reaches (60, 60), so red here can only come from the draw made out of
    // the old buffer.
    expect_near(at(pixels, 60, 60), {255, 0, 0, 255}, "the draw before the growth");
    expect_near(at(pixels, 57, 37), {255, 255, 255, 255}, "the batch after the growth");

    // A retired buffer goes when its frame's set comes round again; grown buffers stay.
    frame({0, 0, 0, 255}, [&] { EXPECT_EQ(ui->vertex_capacity(), 18000u); });
    // This frame reused the first frame's set and freed the buffer retired there; the one retired
    // in the second frame waits for the next call.
    EXPECT_EQ(ui->retired_count(), 1u);
    frame({0, 0, 0, 255}, [&] { EXPECT_EQ(ui->vertex_capacity(), 18120u); });
    EXPECT_EQ(ui->retired_count(), 0u);
}

TEST_F(UiRendererLavapipeTest, ImageNamesResolveThroughTheQueue) {
    make_target(16, 16);
    // Starts at a value no load here returns, so the check for 1 shows that the handle was
    // written.
    markup::TextureHandle handle = 77;
    markup::Vector2i size;
    // Never queued: handle 1, one pixel, success; it draws transparent.
    ASSERT_TRUE(ui->load_texture(handle, size, "icons/none.png"));
    EXPECT_EQ(handle, 1u);
    EXPECT_EQ(size.x, 1);
    EXPECT_EQ(size.y, 1);
    frame({10, 20, 30, 255}, [&] { draw(quad(0, 0, 16, 16, {255, 255, 255, 255}), 1); });
    expect_near(at(read_target(), 8, 8), {10, 20, 30, 255}, "the transparent texture");

    // Queued afterwards: found by the next load. A second image of that name is dropped.
    ui->queue_image_from_rgba32("icons/none.png", std::vector<uint8_t>{0, 255, 0, 255}, 1, 1);
    // 36 bytes do fill 3 x 3 pixels, so this image is turned away for its name and not for its
    // size. The width of 1 and the green pixel below tell the two apart.
    ui->queue_image_from_rgba32("icons/none.png", std::vector<uint8_t>(4 * 3 * 3, 255), 3, 3);
    ASSERT_TRUE(ui->load_texture(handle, size, "icons/none.png"));
    EXPECT_GE(handle, 2u);
    EXPECT_EQ(size.x, 1);
    frame({10, 20, 30, 255}, [&] { draw(quad(0, 0, 16, 16, {255, 255, 255, 255}), handle); });
    expect_near(at(read_target(), 8, 8), {0, 255, 0, 255}, "the first image of the name");

    // The image map keeps it: a new load makes a new texture with a higher handle.
    markup::TextureHandle again = 0;
    ASSERT_TRUE(ui->load_texture(again, size, "icons/none.png"));
    EXPECT_GT(again, handle);
}

TEST_F(UiRendererLavapipeTest, RawPixelsThatDoNotFillTheirSizeAreRefused) {
    struct BadImage {
        const char* name;
        size_t bytes;
        int32_t width, height;
    };
    // The byte count must equal width * height * 4, worked out without overflow, and both sides
    // must be positive. "no width" has a matching count of 0 and is refused for its side alone.
    const BadImage cases[] = {
        {"short", 15, 2, 2},
        {"long", 17, 2, 2},
        {"no width", 0, 0, 4},
        {"negative", 16, -2, 2},
        // 65536 x 65536 x 4 wraps to 0 in 32 bits.
        {"wraps", 0, 65536, 65536},
        {"wraps plus", 16, 65536, 65536},
    };
    const size_t textures_before = ui->texture_count();
    for (const BadImage& c : cases) {
        ui->queue_image_from_rgba32(c.name, std::vector<uint8_t>(c.bytes, 255), c.width, c.height);
        markup::TextureHandle handle = 0;
        markup::Vector2i size;
        // A refused image is as if it had never been queued: the load succeeds with the one-pixel
        // transparent texture, and no new texture is made.
        EXPECT_TRUE(ui->load_texture(handle, size, c.name)) << c.name;
        EXPECT_EQ(handle, 1u) << c.name;
        EXPECT_EQ(size.x, 1) << c.name;
    }
    EXPECT_EQ(ui->texture_count(), textures_before);
}

TEST_F(UiRendererLavapipeTest, EncodedBytesThatAreNoImageFailTheLoad) {
    // Encoded bytes are accepted into the queue unread; it is the load that decodes them and
    // fails.
    ui->queue_image_from_bytes("junk", std::vector<uint8_t>{'J', 'U', 'N', 'K', 0, 1, 2, 3});
    ui->queue_image_from_bytes("tiny", std::vector<uint8_t>{0x89});
    for (const char* name : {"junk", "tiny"}) {
        markup::TextureHandle handle = 55;
        markup::Vector2i size;
        // Unlike an unknown name, which loads as the transparent texture, a queued image that
        // cannot be decoded returns false and leaves the handle as it was.
        EXPECT_FALSE(ui->load_texture(handle, size, name)) << name;
        EXPECT_EQ(handle, 55u) << name;
    }
}

TEST_F(UiRendererLavapipeTest, GeneratedTexturesUploadWithPaddedAndUnpaddedRows) {
    make_target(80, 8);
    // 3 pixels a row (12 bytes, staged in 256-byte rows) and 64 (256 bytes, one block).
    std::vector<uint8_t> narrow(3 * 2 * 4);
    for (size_t i = 0; i < narrow.size(); ++i) {
        narrow[i] = uint8_t(i * 10);
    }
    std::vector<uint8_t> wide(64 * 2 * 4);
    // Red counts the texels from 0 to 127, so each of the 128 differs and a row read from the
    // wrong offset shows up.
    for (size_t i = 0; i < wide.size(); i += 4) {
        wide[i] = uint8_t(i / 4);
        wide[i + 1] = uint8_t(255 - i / 4);
        wide[i + 2] = uint8_t(i % 7 * 30);
        wide[i + 3] = 255;
    }
    markup::TextureHandle narrow_handle = 0;
    markup::TextureHandle wide_handle = 0;
    markup::TextureHandle empty_handle = 99;
    ASSERT_TRUE(ui->generate_texture(narrow_handle, narrow.data(), {3, 2}));
    ASSERT_TRUE(ui->generate_texture(wide_handle, wide.data(), {64, 2}));
    ASSERT_TRUE(ui->generate_texture(empty_handle, wide.data(), {0, 2}));
    // A texture without area counts as success but gets handle 0, and nothing is uploaded for it.
    EXPECT_EQ(empty_handle, 0u);
    EXPECT_GT(wide_handle, narrow_handle);
    EXPECT_GE(narrow_handle, 2u);

    // Drawn over black with opaque texels only where alpha is 255: compare those.
    for (size_t i = 3; i < narrow.size(); i += 4) {
        narrow[i] = 255;
    }
    ASSERT_TRUE(ui->generate_texture(narrow_handle, narrow.data(), {3, 2}));
    const Rgba black = {0, 0, 0, 255};
    frame(black, [&] {
        draw(quad(0, 0, 3, 2, {255, 255, 255, 255}), narrow_handle);
        draw(quad(0, 0, 64, 2, {255, 255, 255, 255}), wide_handle, {8, 4});
    });
    const std::vector<Rgba> pixels = read_target();
    for (uint32_t y = 0; y < 2; ++y) {
        for (uint32_t x = 0; x < 3; ++x) {
            const uint8_t* t = &narrow[(y * 3 + x) * 4];
            expect_near(at(pixels, x, y), {t[0], t[1], t[2], 255}, "narrow texel");
        }
        // Steps of 9 run from 0 to 63, so the first and the last texel of each row are both
        // checked.
        for (uint32_t x = 0; x < 64; x += 9) {
            const uint8_t* t = &wide[(y * 64 + x) * 4];
            expect_near(at(pixels, 8 + x, 4 + y), {t[0], t[1], t[2], 255}, "wide texel");
        }
    }

    // Releasing 0 and 1 does nothing; a released handle is never given out again.
    const size_t count = ui->texture_count();
    ui->release_texture(0);
    ui->release_texture(1);
    EXPECT_EQ(ui->texture_count(), count);
    ui->release_texture(wide_handle);
    EXPECT_EQ(ui->texture_count(), count - 1);
    markup::TextureHandle next = 0;
    ASSERT_TRUE(ui->generate_texture(next, wide.data(), {64, 2}));
    // Handles only go up, so a stale handle cannot come to mean a newer texture.
    EXPECT_GT(next, wide_handle);
}

TEST_F(UiRendererLavapipeTest, AReleasedTextureOutlivesTheFramesThatMayStillSampleIt) {
    make_target(16, 16);
    const std::vector<uint8_t> red = {255, 0, 0, 255};
    markup::TextureHandle handle = 0;
    ASSERT_TRUE(ui->generate_texture(handle, red.data(), {1, 1}));

    // Frame A samples the texture and is submitted without waiting; the texture is released.
    std::unique_ptr<trelm::RenderCommandList> list_a = queue()->createCommandList();
    std::unique_ptr<trelm::RenderCommandFence> fence_a = device()->createCommandFence();
    list_a->begin();
    // Recorded by hand rather than through frame(), which would wait for the GPU and leave no
    // frame in flight.
    record_frame(*list_a, {0, 0, 0, 255}, [&] { draw(quad(0, 0, 16, 16, {255, 255, 255, 255}), handle); });
    list_a->end();
    const trelm::RenderCommandList* lists[] = {list_a.get()};
    queue()->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence_a.get());
    // The release follows the submission with no wait between them, so the GPU may still be
    // sampling the texture.
    ui->release_texture(handle);
    EXPECT_EQ(ui->retired_count(), 2u) << "the texture and its descriptor set";

    // Frame B, the other frame in flight, may be recorded and submitted before A has finished:
    // the texture stays.
    std::unique_ptr<trelm::RenderCommandList> list_b = queue()->createCommandList();
    std::unique_ptr<trelm::RenderCommandFence> fence_b = device()->createCommandFence();
    list_b->begin();
    record_frame(*list_b, {0, 0, 0, 255}, [] {});
    list_b->end();
    lists[0] = list_b.get();
    queue()->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence_b.get());
    // Starting frame B clears only what was retired in B's own set; the texture was released under
    // A's.
    EXPECT_EQ(ui->retired_count(), 2u);
    {
        trelm::test::Watchdog watchdog("waiting for frames A and B");
        // Both fences are waited for before the next frame starts, because that frame reuses A's
        // set and frees what it holds. The watchdog keeps a lost fence from hanging the run.
        queue()->waitForCommandFence(fence_a.get());
        queue()->waitForCommandFence(fence_b.get());
    }

    // Frame C takes frame A's set: A's fence has passed, so the texture goes now.
    run([&](trelm::RenderCommandList& list) {
        record_frame(list, {0, 0, 0, 255}, [&] {
            // Checked inside the frame, so it is the start of C that frees the texture and its
            // descriptor set, not its end.
            EXPECT_EQ(ui->retired_count(), 0u);
            // A draw with the released handle shows the transparent texture.
            draw(quad(0, 0, 16, 16, {255, 255, 255, 255}), handle);
        });
    });
    // Black is the cleared background; red would mean the released texture was still being
    // sampled.
    expect_near(at(read_target(), 4, 4), {0, 0, 0, 255}, "the released handle draws transparent");
}

} // namespace
