// Drawing through the software render interface: a snapshot with probes at known pixels.
#include <cmath>
#include <filesystem>
#include <limits>

#include "markup/font_engine.h"
#include "markup/software_render_interface.h"
#include "markup_test_util.h"

namespace markup_test {
namespace {

using markup::Colour;

const std::filesystem::path font_dir = "/usr/share/fonts/truetype/dejavu";

// The probes below are worked out from these positions, so moving a box means moving its probes.
// #spill is twice as wide and high as #clip and would reach x = 220 and y = 250 if it were not cut
// off at 120 and 200.
const char* const snapshot_sheet =
    "div { display: block; } body { width: 100%; height: 100%; background-color: #101010; color: #ffffff;"
    " font-family: \"DejaVu Sans\"; font-size: 24px; }"
    "#card { position: absolute; left: 20px; top: 20px; width: 160px; height: 100px; box-sizing: border-box;"
    " background-color: #2040c0; border: 4px #ffcc00; border-radius: 30px; }"
    "#rot { position: absolute; left: 240px; top: 40px; width: 60px; height: 60px; background-color: #c02020;"
    " transform: rotate(45deg); }"
    "#clip { position: absolute; left: 20px; top: 150px; width: 100px; height: 50px; overflow: hidden;"
    " background-color: #303030; }"
    "#spill { width: 200px; height: 100px; background-color: #20c020; }"
    "#pic { position: absolute; left: 240px; top: 150px; width: 40px; height: 40px; image-color: #00ff00; }"
    "#fade { position: absolute; left: 340px; top: 150px; width: 40px; height: 40px; background-color: #ffffff;"
    " opacity: 0.5; }"
    "#over { position: absolute; left: 0; top: 0; width: 10px; height: 10px; background-color: #ffffff; }"
    "#static { width: 400px; height: 10px; background-color: #0000ff; }"
    "#sans { position: absolute; left: 20px; top: 230px; }"
    "#mono { position: absolute; left: 200px; top: 230px; font-family: \"DejaVu Sans Mono\"; color: #ffff00; }"
    "#late { position: absolute; left: 370px; top: 180px; width: 20px; height: 20px; background-color: #ff00ff; }";

// The order matters to the painting checks. "over" comes before "static" but is positioned, so it
// must still end up on top; "late" comes last and overlaps the lower right corner of "fade".
const char* const snapshot_body =
    R"(<div id="over"></div><div id="static"></div><div id="card"></div><div id="rot"></div>)"
    R"(<div id="clip"><div id="spill"></div></div><img id="pic" src="white"/><div id="fade"></div>)"
    R"(<div id="sans">Sans</div><div id="mono">Mono</div><div id="late"></div>)";

// Loads the fonts, builds the snapshot document and draws one frame in SetUp, so a test starts
// with a finished picture in canvas and a live context to query. The context gets the font engine
// and the canvas as raw pointers, so the fixture has to keep both alive as long as the context is
// in use.
class RenderFixture : public DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        // Skipping in SetUp keeps the test body from running, but TearDown still runs; resetting
        // the canvas pointer that is still empty then does nothing.
        if (!std::filesystem::exists(font_dir / "DejaVuSansMono.ttf"))
            GTEST_SKIP() << "fonts-dejavu-core is not installed";
        fonts = std::make_shared<markup::FontEngine>();
        // The load order counts: BothFontsDrawText expects face 1 for the Mono font, which is
        // loaded second.
        ASSERT_TRUE(fonts->load_face(font_dir / "DejaVuSans.ttf", false));
        ASSERT_TRUE(fonts->load_face(font_dir / "DejaVuSansMono.ttf", false));
        // The canvas and the context have the same size, so a position in the style sheet is also
        // a pixel position on the canvas.
        canvas = std::make_unique<markup::SoftwareRenderInterface>(400, 300);
        // 4 x 4 pixels of 4 bytes, all 255. Opaque white leaves the tint of #pic unchanged, so the
        // image comes out in exactly its image-color. The name is the one the img element gives as
        // its src.
        canvas->add_image("white", std::vector<uint8_t>(4 * 4 * 4, 255), 4, 4);
        context = std::make_unique<markup::Context>("render", markup::Vector2i{400, 300}, fonts);
        context->set_font_engine(fonts.get());
        context->set_render_interface(canvas.get());
        auto sheet = std::make_shared<markup::StyleSheetContainer>();
        sheet->load_from_memory(snapshot_sheet, "snapshot.rcss");
        document = context->create_document();
        document->set_style_sheet_container(sheet);
        document->set_inner_markup(snapshot_body);
        document->show(markup::FocusFlag::None);
        context->update();
        // Anything logged while loading or updating fails the set-up with the first message, and a
        // fatal failure here keeps the test body from running on a broken picture.
        ASSERT_TRUE(log->texts().empty()) << log->texts().front();
        ASSERT_TRUE(context->render());
    }
    void TearDown() override {
        // The context holds a raw pointer to the canvas, so it has to go first.
        context.reset();
        canvas.reset();
        DocumentFixture::TearDown();
    }
    // Compares red, green and blue and leaves alpha out. The default tolerance absorbs rounding in
    // blending, such as 135.5 becoming 135 or 136.
    static bool near(Colour a, Colour b, int tolerance = 3) {
        return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
               std::abs(a.blue - b.blue) <= tolerance;
    }
    // Counts the pixels of a box that are close to a colour. The edges are truncated to whole
    // pixels, and the right and bottom ones are exclusive.
    int count_like(const markup::Rect& r, Colour c, int tolerance) {
        int n = 0;
        for (int y = static_cast<int>(r.y); y < static_cast<int>(r.bottom()); ++y)
            for (int x = static_cast<int>(r.x); x < static_cast<int>(r.right()); ++x)
                if (near(canvas->pixel(x, y), c, tolerance)) ++n;
        return n;
    }

    std::shared_ptr<markup::FontEngine> fonts;
    std::unique_ptr<markup::SoftwareRenderInterface> canvas;
};

// The body's #101010, which shows wherever no other box is drawn.
const Colour background{16, 16, 16, 255};

struct Probe {
    const char* what;
    int x, y;
    Colour expected;
};

TEST_F(RenderFixture, PixelsAtKnownPlaces) {
    // The card's corner arcs about (50, 50) with outer radius 30 and, inside the 4px border, inner
    // radius 26. Pixel (22, 22) is about 38.9 away and so outside; (30, 30) is about 27.6 away and
    // so in the border. The turned square about (270, 70) reaches 42.4 up and sideways, so its tip
    // is near y = 27.6 and covers (270, 35), while its old corner at (243, 43) is bare. Half of
    // 255 plus half of 16 gives about 136 for the faded box.
    const Probe probes[] = {
        {"outside the rounded corner", 22, 22, background},
        {"top border", 100, 21, {255, 204, 0, 255}},
        {"left border", 21, 70, {255, 204, 0, 255}},
        {"inside the card", 100, 70, {32, 64, 192, 255}},
        {"inside the inner curve", 30, 30, {255, 204, 0, 255}},
        {"rotated box above its untransformed top", 270, 35, {192, 32, 32, 255}},
        {"untransformed corner outside the rotated box", 243, 43, background},
        {"rotated box centre", 270, 70, {192, 32, 32, 255}},
        {"child inside the clip", 110, 170, {32, 192, 32, 255}},
        {"child right of the clip", 150, 170, background},
        {"child below the clip", 60, 215, background},
        {"tinted image", 260, 170, {0, 255, 0, 255}},
        {"half-transparent white", 360, 170, {136, 136, 136, 255}},
        {"positioned element over a later static one", 5, 5, {255, 255, 255, 255}},
        {"static element", 50, 5, {0, 0, 255, 255}},
        {"later positioned element on top", 375, 185, {255, 0, 255, 255}},
    };
    for (const Probe& p : probes) {
        const Colour got = canvas->pixel(p.x, p.y);
        // A failed probe does not stop the loop, so one run reports all that are wrong. The casts
        // make the channels print as numbers.
        EXPECT_TRUE(near(got, p.expected)) << p.what << " at (" << p.x << ", " << p.y << "): got " << int(got.red)
                                           << "," << int(got.green) << "," << int(got.blue);
    }
}

TEST_F(RenderFixture, RoundedEdgesAreAntiAliased) {
    // Along the diagonal through the top-left corner the colour goes from the background to the
    // border with at least one blended pixel in between.
    bool blended = false;
    // The outer arc crosses the diagonal at about 50 - 30 * 0.707 = 28.8, well inside this range.
    // The tolerance of 8 keeps a slight rounding difference from passing for a blended pixel.
    for (int d = 20; d < 32; ++d) {
        const Colour c = canvas->pixel(d, d);
        if (!near(c, background, 8) && !near(c, {255, 204, 0, 255}, 8)) blended = true;
    }
    EXPECT_TRUE(blended);
}

TEST_F(RenderFixture, BothFontsDrawText) {
    // The wide tolerance takes in the nearly solid pixels of the strokes and leaves out the
    // fainter ones at their edges. The two texts differ in colour, so neither can be counted for
    // the other.
    const int sans = count_like(box("sans"), {255, 255, 255, 255}, 40);
    const int mono = count_like(box("mono"), {255, 255, 0, 255}, 40);
    EXPECT_GT(sans, 20);
    EXPECT_GT(mono, 20);
    EXPECT_EQ(fonts->face_for({"DejaVu Sans Mono", 24, 400, false}, 'M'), 1);
}

TEST_F(RenderFixture, SnapshotIsWrittenAsPng) {
    test_support::TempFolder folder{"markup"};
    const auto path = folder.path() / "markup_render_snapshot.png";
    ASSERT_TRUE(canvas->write_png(path));
    // A floor on the size, to tell a picture from a file with little more than a header; the
    // content is not compared.
    EXPECT_GT(std::filesystem::file_size(path), 1000u);
    // A folder that does not exist must give false, not an exception.
    EXPECT_FALSE(canvas->write_png("/nonexistent-folder/x.png"));
}

TEST_F(RenderFixture, HitTestingFollowsTransformsAndClips) {
    // This point is above the box's untransformed top at y = 40, so only a test that applies the
    // rotation finds it. The next one is the reverse: inside the untransformed box but outside the
    // turned one.
    EXPECT_EQ(context->element_at_point({270, 35}), by_id("rot"));
    EXPECT_EQ(context->element_at_point({243, 43}), document);
    EXPECT_EQ(context->element_at_point({110, 170}), by_id("spill"));
    EXPECT_EQ(context->element_at_point({150, 170}), document); // the clipped part takes no pointer
}

TEST_F(RenderFixture, ImagesLoadOnceAndReleaseByName) {
    EXPECT_EQ(context->textures().size(), 1u);
    // The canvas may hold other textures than this image, so the checks compare with the count
    // after the first frame instead of a fixed number.
    const size_t before = canvas->texture_count();
    context->render();
    EXPECT_EQ(canvas->texture_count(), before); // nothing new per frame
    context->textures().release(canvas.get(), "white");
    EXPECT_EQ(canvas->texture_count(), before - 1);
}

TEST(SoftwareRenderInterface, RefusesPathsOutsideItsImageRoot) {
    markup::SoftwareRenderInterface canvas(4, 4);
    // From the system's temporary folder, "../etc/passwd" names a file that exists.
    canvas.set_image_root(std::filesystem::temp_directory_path());
    markup::TextureHandle h = 0;
    markup::Vector2i d;
    // "a/../../b.png" goes down one folder and up two, so it leaves the root although it does not
    // start with "..". The absolute and the empty name are refused as well.
    for (const char* name : {"../etc/passwd", "/etc/passwd", "a/../../b.png", ""})
        EXPECT_FALSE(canvas.load_texture(h, d, name)) << name;
}

TEST(SoftwareRenderInterface, ScissorAndTransform) {
    markup::SoftwareRenderInterface canvas(20, 20);
    // A red square of 10 x 10 pixels, drawn as two triangles that share the diagonal from vertex 0
    // to vertex 2.
    const markup::Vertex v[4] = {{{0, 0}, {255, 0, 0, 255}, {}},
                                 {{10, 0}, {255, 0, 0, 255}, {}},
                                 {{10, 10}, {255, 0, 0, 255}, {}},
                                 {{0, 10}, {255, 0, 0, 255}, {}}};
    const uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
    canvas.enable_scissor_region(true);
    // The region is 5 wide, so x = 2 is drawn and x = 7, though inside the square, keeps the alpha
    // 0 of a new canvas.
    canvas.set_scissor_region(0, 0, 5, 20);
    canvas.render_geometry(v, 4, idx, 6, 0, {});
    EXPECT_EQ(canvas.pixel(2, 2).red, 255);
    EXPECT_EQ(canvas.pixel(7, 2).alpha, 0);
    canvas.enable_scissor_region(false);
    // The shift moves the square to 10..20 on both axes, so (15, 15) can only be red if the
    // transform was applied. The matrix is passed by address and outlives the draws that use it.
    const markup::Matrix4 shift = markup::Matrix4::translate(10, 10);
    canvas.set_transform(&shift);
    canvas.render_geometry(v, 4, idx, 6, 0, {});
    EXPECT_EQ(canvas.pixel(15, 15).red, 255);
    const uint32_t bad[3] = {0, 1, 99}; // out-of-range indices are skipped
    canvas.render_geometry(v, 4, bad, 3, 0, {});
    canvas.render_geometry(v, 4, idx, 6, 12345, {}); // unknown texture: nothing drawn
}

// Meshes that tile a region exactly once, drawn in half-transparent white over black: every
// pixel centre inside gets one blend (128), none two (192) and none is left out (0), also where
// centres lie exactly on shared edges.
TEST(SoftwareRenderInterface, SharedEdgesBlendOnce) {
    using markup::Vertex;
    const markup::Colour half{255, 255, 255, 128};
    // One mesh and the rectangle of canvas pixels it must cover completely, since a pixel outside
    // the mesh would stay black and count as wrong.
    struct Mesh {
        const char* what;
        std::vector<Vertex> vertices;
        std::vector<uint32_t> indices;
        float degrees;       // rotation about the canvas centre
        markup::Rect inside; // pixels checked
    };
    std::vector<Mesh> meshes;
    {
        // A 4 x 4 grid of 4-pixel cells, each cut along a diagonal that runs through pixel
        // centres, the diagonals alternating.
        Mesh m{"grid of cut cells", {}, {}, 0.0f, {0, 0, 16, 16}};
        // Vertices go row by row, five to a row, so the one at column x and row y has index y * 5
        // + x.
        for (int y = 0; y <= 4; ++y)
            for (int x = 0; x <= 4; ++x) m.vertices.push_back({{x * 4.0f, y * 4.0f}, half, {}});
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x) {
                // The corners clockwise from the top left. For x = 1, y = 2 they are a = 11, b =
                // 12, c = 17 and d = 16.
                const uint32_t a = y * 5 + x, b = a + 1, c = a + 6, d = a + 5;
                // Odd cells are cut from a to c, even ones from b to d, so shared edges run in
                // both diagonal directions.
                if ((x + y) % 2)
                    m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
                else
                    m.indices.insert(m.indices.end(), {a, b, d, b, c, d});
            }
        meshes.push_back(m);
    }
    {
        // A fan of 12 spokes about a pixel centre; spokes at multiples of 45 degrees run
        // through centres.
        Mesh m{"fan about a pixel centre", {{{16.5f, 16.5f}, half, {}}}, {}, 0.0f, {8, 8, 17, 17}};
        // Steps of 30 degrees. The straight outer edges come no nearer to the centre than 14 *
        // cos(15 degrees), about 13.5, and the farthest pixel centre checked is about 11.3 away,
        // so the whole rectangle lies inside the fan.
        for (int i = 0; i < 12; ++i) {
            const float a = static_cast<float>(i) * 3.14159265f / 6.0f;
            m.vertices.push_back({{16.5f + 14.0f * std::cos(a), 16.5f + 14.0f * std::sin(a)}, half, {}});
        }
        // The modulo closes the fan: the last triangle, i = 11, is {0, 12, 1}.
        for (uint32_t i = 0; i < 12; ++i) m.indices.insert(m.indices.end(), {0, 1 + i, 1 + (i + 1) % 12});
        meshes.push_back(m);
    }
    {
        // Quads side by side with their shared edge on pixel centres (x = 5.5).
        Mesh m{"quads meeting on centres",
               {{{0.0f, 0.0f}, half, {}},
                {{5.5f, 0.0f}, half, {}},
                {{5.5f, 8.0f}, half, {}},
                {{0.0f, 8.0f}, half, {}},
                {{5.5f, 0.0f}, half, {}},
                {{12.0f, 0.0f}, half, {}},
                {{12.0f, 8.0f}, half, {}},
                {{5.5f, 8.0f}, half, {}}},
               {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7},
               0.0f,
               {0, 0, 12, 8}};
        meshes.push_back(m);
    }
    meshes.push_back(meshes[0]);
    meshes.back().what = "grid of cut cells, turned 30 degrees";
    meshes.back().degrees = 30.0f;
    // The farthest pixel centre checked is about 3.5 from (16, 16), and the grid reaches at least
    // 8 from its centre in every direction, so the rectangle stays covered at any angle.
    meshes.back().inside = {13, 13, 6, 6};
    for (const Mesh& m : meshes) {
        SCOPED_TRACE(m.what);
        markup::SoftwareRenderInterface canvas(40, 40);
        // Opaque black makes the red channel tell how often a pixel was blended.
        canvas.clear({0, 0, 0, 255});
        if (m.degrees != 0.0f) {
            // Applied from left to right: the grid's centre (8, 8) moves to the origin, the grid
            // turns there, and its centre then goes to (16, 16). In another order it would swing
            // away from the rectangle that is checked.
            const markup::Matrix4 turn = markup::Matrix4::translate(-8, -8)
                                             .then(markup::Matrix4::rotate_degrees(m.degrees))
                                             .then(markup::Matrix4::translate(16, 16));
            canvas.set_transform(&turn);
        }
        canvas.render_geometry(m.vertices.data(), static_cast<int>(m.vertices.size()), m.indices.data(),
                               static_cast<int>(m.indices.size()), 0, {});
        int wrong = 0;
        for (int y = static_cast<int>(m.inside.y); y < static_cast<int>(m.inside.bottom()); ++y)
            for (int x = static_cast<int>(m.inside.x); x < static_cast<int>(m.inside.right()); ++x)
                if (std::abs(canvas.pixel(x, y).red - 128) > 1) {
                    // Only the first three wrong pixels are named, so that a broken rasteriser
                    // does not flood the log; the check after the loops still reports how many
                    // there were.
                    if (++wrong <= 3)
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(canvas.pixel(x, y).red);
                }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(SoftwareRenderInterface, FarOffAndNonFiniteVerticesStayInsideTheCanvas) {
    markup::SoftwareRenderInterface canvas(8, 8);
    const uint32_t idx[3] = {0, 1, 2};
    // A triangle reaching far beyond any int still covers the canvas it overlaps.
    const markup::Vertex huge[3] = {
        {{-1, -1}, {0, 255, 0, 255}, {}}, {{3e9f, -1}, {0, 255, 0, 255}, {}}, {{-1, 3e9f}, {0, 255, 0, 255}, {}}};
    canvas.render_geometry(huge, 3, idx, 3, 0, {});
    // The long edge runs billions of pixels away, so both opposite corners of the canvas lie
    // inside the triangle.
    EXPECT_EQ(canvas.pixel(0, 0).green, 255);
    EXPECT_EQ(canvas.pixel(7, 7).green, 255);
    // A vertex that is not a number draws nothing; a texture coordinate that is not a number
    // still samples inside the texture.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const markup::Vertex broken[3] = {
        {{0, 0}, {255, 0, 0, 255}, {}}, {{nan, 0}, {255, 0, 0, 255}, {}}, {{0, 8}, {255, 0, 0, 255}, {}}};
    canvas.render_geometry(broken, 3, idx, 3, 0, {});
    // The pixel keeps the green of the first triangle. With an ordinary second vertex it could
    // have turned red.
    EXPECT_EQ(canvas.pixel(0, 0).red, 0);
    const uint8_t blue[4] = {0, 0, 255, 255};
    markup::TextureHandle texture = 0;
    // With a single blue texel, a sample taken anywhere inside the texture is blue.
    ASSERT_TRUE(canvas.generate_texture(texture, blue, {1, 1}));
    const markup::Vertex sampled[3] = {{{0, 0}, {255, 255, 255, 255}, {nan, nan}},
                                       {{16, 0}, {255, 255, 255, 255}, {nan, nan}},
                                       {{0, 16}, {255, 255, 255, 255}, {nan, nan}}};
    canvas.render_geometry(sampled, 3, idx, 3, texture, {});
    // White vertices leave the texel colour as it is, and the green drawn before has no blue, so
    // 255 shows that the texture was sampled.
    EXPECT_EQ(canvas.pixel(1, 1).blue, 255);
}

} // namespace
} // namespace markup_test
