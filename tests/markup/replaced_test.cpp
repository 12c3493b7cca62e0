// Icons, images and the open drop-down drawn through the software render interface; the icons
// are small SVG files the tests write themselves.
#include <functional>

#include "markup/form_controls.h"
#include "markup/software_render_interface.h"
#include "markup/svg_element.h"
#include "markup_test_util.h"

namespace markup_test {
namespace {

using markup::Colour;

// 16 x 16: the top half filled, and below it one stripe one pixel wide at x = 1, all in the
// document's currentColor.
const char* const stripe_svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
                               R"(<rect x="0" y="0" width="16" height="8" fill="currentColor"/>)"
                               R"(<rect x="1" y="8" width="1" height="8" fill="currentColor"/></svg>)";

// What the canvas is cleared to. The body has no background of its own here, so this shows
// wherever nothing is drawn.
const Colour background{16, 16, 16, 255};

bool near(Colour a, Colour b, int tolerance = 3) {
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance;
}

// Alpha is left out, as near() does not compare it.
std::string describe(Colour c) {
    return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
}

// Gives each test a folder with icon files and a canvas of 200 x 120. A test may write more files
// first, then calls draw() once, and calls redraw() after each change whose effect on the picture
// or the layout it wants to see.
class SnapshotFixture : public DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        // "ui" is the folder of the document, so "icons/stripe.svg" in the markup means this file.
        // outside.svg is a good icon one level above, there to be refused.
        folder.write("ui/icons/stripe.svg", stripe_svg);
        folder.write("ui/icons/broken.svg", "this is not an SVG document");
        folder.write("outside.svg", stripe_svg);
    }
    void TearDown() override {
        // The context points to the canvas, so it is destroyed before it.
        context.reset();
        canvas.reset();
        DocumentFixture::TearDown();
    }
    // A shown document read from "ui/screen.markup" at the given density, updated and drawn.
    void draw(const std::string& sheet_text, const std::string& body, float density = 1.0f,
              const std::function<void(markup::SoftwareRenderInterface&)>& prepare = {}) {
        canvas = std::make_unique<markup::SoftwareRenderInterface>(200, 120);
        // Runs before the document exists, so images registered here are known by the first
        // layout.
        if (prepare) prepare(*canvas);
        canvas->clear(background);
        context = std::make_unique<markup::Context>("snapshot", markup::Vector2i{200, 120});
        context->set_render_interface(canvas.get());
        context->set_density_independent_pixel_ratio(density);
        auto sheet = std::make_shared<markup::StyleSheetContainer>();
        // The test's own rules come after the common ones, so at equal specificity they win.
        sheet->load_from_memory("div, select, option { display: block; } body { width: 100%; height: 100%; }" +
                                    sheet_text,
                                "snapshot.rcss");
        document = context->create_document();
        // No such file is written; the path only serves as the base for the relative src values.
        document->set_source_url((folder.path() / "ui" / "screen.markup").string());
        document->set_style_sheet_container(sheet);
        document->set_inner_markup(body);
        document->show(markup::FocusFlag::None);
        redraw();
    }
    void redraw() {
        context->update();
        // Cleared before each frame, or what the last one drew would still show where an element
        // has moved or gone.
        canvas->clear(background);
        // In a helper ASSERT_TRUE only leaves the helper; the calling test goes on, though it is
        // marked as failed.
        ASSERT_TRUE(context->render());
    }
    void expect_pixels(const std::vector<std::pair<markup::Vector2i, Colour>>& probes) {
        for (const auto& [at, expected] : probes) {
            const Colour got = canvas->pixel(at.x, at.y);
            EXPECT_TRUE(near(got, expected))
                << "at (" << at.x << ", " << at.y << "): got " << describe(got) << ", want " << describe(expected);
        }
    }

    test_support::TempFolder folder{"markup"};
    std::unique_ptr<markup::SoftwareRenderInterface> canvas;
};

// One icon is coloured through currentColor, the other by image-color over the default text
// colour, which is white.
const char* const icon_sheet = "svg { position: absolute; top: 10dp; }"
                               "#tinted { left: 10dp; color: #3080f0; }"
                               "#red { left: 40dp; image-color: #ff0000; }";

const char* const icon_body = R"(<svg id="tinted" src="icons/stripe.svg"/><svg id="red" src="icons/stripe.svg"/>)";

TEST_F(SnapshotFixture, IconTakesItsColourAndImageColour) {
    draw(icon_sheet, icon_body);
    ASSERT_TRUE(log->texts().empty()) << log->texts().front();
    expect_boxes({{"tinted", 10, 10, 16, 16}, {"red", 40, 10, 16, 16}});
    const Colour blue{48, 128, 240, 255}, red{255, 0, 0, 255};
    // Icon pixel (x, y) of the first icon is at (10 + x, 10 + y), so the stripe at x = 1 is at 11,
    // and row 22 is icon row 12, below the filled half. The second icon is 30 further right.
    expect_pixels({
        {{18, 14}, blue},       // the filled top half
        {{11, 22}, blue},       // the stripe
        {{10, 22}, background}, // either side of it
        {{12, 22}, background},
        {{18, 22}, background},
        {{48, 14}, red}, // white currentColor tinted red
        {{41, 22}, red},
        {{42, 22}, background},
    });
}

TEST_F(SnapshotFixture, DoubleDensityRastersTwiceThePixels) {
    draw(icon_sheet, icon_body, 2.0f);
    ASSERT_TRUE(log->texts().empty()) << log->texts().front();
    // 10dp and 16 units both double. The stripe then fills x = 22 and 23, the lower half starts at
    // y = 36, and the last column of the icon is 51.
    expect_boxes({{"tinted", 20, 20, 32, 32}});
    const Colour blue{48, 128, 240, 255};
    // The stripe is two whole pixels wide: drawn from a 32-pixel raster, not a 16-pixel one
    // stretched (which would blend its edges).
    expect_pixels({
        {{36, 28}, blue},
        {{22, 44}, blue},
        {{23, 44}, blue},
        {{21, 44}, background},
        {{24, 44}, background},
        {{51, 21}, blue},
        {{52, 21}, background},
    });
}

TEST_F(SnapshotFixture, RastersAreSharedAndReleasedWithTheirLastUser) {
    draw(
        "svg { width: 16px; height: 16px; }",
        R"(<svg id="a" src="icons/stripe.svg"/><svg id="b" src="icons/stripe.svg"/><svg id="c" src="icons/stripe.svg"/>)");
    EXPECT_EQ(canvas->texture_count(), 1u); // same file, size and colour
    // A raster is shared only while colour and size match, so the new text colour needs a second
    // one; "a" and "b" keep the first.
    by_id("c")->set_property("color", "#ff0000");
    redraw();
    EXPECT_EQ(canvas->texture_count(), 2u);
    by_id("c")->set_property("width", "24px");
    redraw();
    EXPECT_EQ(canvas->texture_count(), 2u); // the 16-pixel red one went when the 24-pixel one came
    by_id("c")->set_attribute("src", "icons/none.svg");
    // No redraw comes in between: the red raster is given up as soon as the src changes.
    EXPECT_EQ(canvas->texture_count(), 1u);
    // The result of remove_child is held while the count is read, so the count shows what the
    // removal itself releases.
    auto removed = document->remove_child(by_id("a"));
    EXPECT_EQ(canvas->texture_count(), 1u); // "b" still draws it
    removed = document->remove_child(by_id("b"));
    EXPECT_EQ(canvas->texture_count(), 0u);
}

TEST_F(SnapshotFixture, UnreadableAndOutsideFilesGiveEmptyBoxes) {
    // A path to a good icon inside the document's own folder, so its empty box can only come from
    // the path being absolute.
    const std::string absolute = (folder.path() / "ui" / "icons" / "stripe.svg").string();
    draw("", R"(<svg id="missing" src="icons/missing.svg"/><svg id="broken" src="icons/broken.svg"/>)"
             R"(<svg id="climbs" src="../outside.svg"/><svg id="absolute" src=")" +
                 absolute + R"("/><svg id="none"/>)");
    // A second frame, to show that the warnings counted below are not repeated.
    redraw();
    for (const char* id : {"missing", "broken", "climbs", "absolute", "none"}) {
        EXPECT_EQ(box(id).width, 0.0f) << id;
        EXPECT_EQ(box(id).height, 0.0f) << id;
    }
    EXPECT_EQ(canvas->texture_count(), 0u);
    // One warning per unreadable file, naming it, however often it is laid out and drawn.
    ASSERT_EQ(log->texts().size(), 2u);
    EXPECT_NE(log->texts()[0].find("missing.svg"), std::string::npos) << log->texts()[0];
    EXPECT_NE(log->texts()[1].find("broken.svg"), std::string::npos) << log->texts()[1];
}

TEST_F(SnapshotFixture, IntrinsicSizeKeepsTheFilesProportions) {
    folder.write("ui/icons/wide.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 20"></svg>)");
    draw(
        "#w { width: 80px; } #h { height: 10px; } #auto { }",
        R"(<svg id="w" src="icons/wide.svg"/><svg id="h" src="icons/wide.svg"/><svg id="auto" src="icons/wide.svg"/>)");
    ASSERT_TRUE(log->texts().empty()) << log->texts().front();
    // The file has only a viewBox of 40 x 20, so the ratio is 2 to 1: a width of 80 gives a height
    // of 40, and a height of 10 a width of 20. With neither set, the viewBox size itself is used.
    EXPECT_EQ(box("w").height, 40.0f);
    EXPECT_EQ(box("h").width, 20.0f);
    EXPECT_EQ(box("auto").width, 40.0f);
    EXPECT_EQ(box("auto").height, 20.0f);
}

TEST_F(SnapshotFixture, NewImageSourceTakesEffectInTheLayout) {
    draw("img { display: block; }", R"(<img id="pic" src="small"/>)", 1.0f, [](markup::SoftwareRenderInterface& c) {
        c.add_image("small", std::vector<uint8_t>(16 * 16 * 4, 255), 16, 16);
        c.add_image("wide", std::vector<uint8_t>(64 * 32 * 4, 255), 64, 32);
    });
    expect_boxes({{"pic", 0, 0, 16, 16}});
    // No style changes here, so the new size shows only if setting src asks for a layout by
    // itself.
    by_id("pic")->set_attribute("src", "wide");
    redraw();
    expect_boxes({{"pic", 0, 0, 64, 32}});
}

TEST_F(SnapshotFixture, OpenSelectBoxDrawsOverLaterContent) {
    draw("select { width: 100px; height: 20px; background-color: #0000ff; }"
         "selectbox { background-color: #ffff00; } option { height: 20px; }"
         "#later { position: relative; height: 50px; background-color: #00ff00; }",
         R"(<select id="s"><option value="a">A</option><option value="b">B</option></select><div id="later"></div>)");
    // While closed, the select takes up y = 0 to 20 and the sibling follows directly, from 20 to
    // 70.
    expect_pixels({{{50, 30}, {0, 255, 0, 255}}});
    auto* select = dynamic_cast<markup::SelectElement*>(by_id("s"));
    ASSERT_NE(select, nullptr);
    // Two options of 20px make the box 40 high, from y = 20 to 60, so y = 55 is still in it and y
    // = 65 is past its end. At x = 150 the point is to the right of the 100px box.
    select->open();
    redraw();
    // The box hangs below the select, as wide as it, over the later, positioned sibling; past
    // its end the sibling shows again.
    expect_pixels({{{50, 10}, {0, 0, 255, 255}},
                   {{50, 30}, {255, 255, 0, 255}},
                   {{50, 55}, {255, 255, 0, 255}},
                   {{50, 65}, {0, 255, 0, 255}},
                   {{150, 30}, {0, 255, 0, 255}}});
}

} // namespace
} // namespace markup_test
