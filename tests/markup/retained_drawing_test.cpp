// Drawing kept between renders. For each kind of change, a document drawn before and after
// the change must give the same pixels as the same document drawn for the first time after it,
// and other pixels than before it: a kept drawing that missed the change fails.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "markup/document.h"
#include "markup/font_engine.h"
#include "markup/form_controls.h"
#include "markup/software_render_interface.h"
#include "markup_test_util.h"

namespace markup_test {
namespace {

// Folder of the one face that both tests load. Each of them skips itself when DejaVuSans.ttf is
// not found here, so a machine without the fonts reports skips, not failures.
const std::filesystem::path font_dir = "/usr/share/fonts/truetype/dejavu";

// The cases lean on details of these rules. `.pane` puts #left and #right at the same spot, so an
// element can change parent without moving on screen. #r2 starts hidden through its class, and
// `.badge` is placed from the bottom of the list, so it moves when the list grows. Changing a
// size, position or colour here can make a case's change invisible.
const char* const sheet_text =
    "div, select, option { display: block; }"
    "body { width: 100%; height: 100%; background-color: #101010; color: #ffffff;"
    " font-family: \"DejaVu Sans\"; font-size: 14px; line-height: 18px; }"
    "scrollbarvertical { width: 8px; } scrollbarvertical slidertrack { width: 8px; background-color: #303030; }"
    "scrollbarvertical sliderbar { width: 8px; background-color: #a0a0a0; }"
    "#list { position: absolute; left: 8px; top: 8px; width: 170px; }"
    ".row { height: 22px; margin: 2px 0; padding: 0 4px; background-color: #203040; border-radius: 6px; }"
    ".row:hover { background-color: #405060; } .row:hover .label { color: #ffcc00; }"
    ".hot { background-color: #c03030; } .chip { height: 8px; background-color: #30c030; }"
    ".hidden { display: none; }"
    "#scroller { position: absolute; left: 190px; top: 8px; width: 120px; height: 80px; overflow-y: auto; }"
    "#scroller div { height: 28px; border: 1px #e0e0e0; }"
    "#turn { position: absolute; left: 210px; top: 110px; width: 60px; height: 40px; background-color: #3060c0; }"
    "#turn div { width: 24px; height: 12px; background-color: #ffffff; }"
    "#pic { position: absolute; left: 290px; top: 110px; width: 30px; height: 30px; }"
    "#icon { position: absolute; left: 340px; top: 110px; width: 16px; height: 16px; color: #ffffff; }"
    ".badge { position: absolute; right: 4px; bottom: 4px; width: 10px; height: 10px; background-color: #ff4080; }"
    "#tag { position: absolute; left: 8px; top: 160px; padding: 2px; background-color: #806020; }"
    ".pane { position: absolute; left: 330px; top: 150px; width: 60px; height: 40px; }"
    "#right { background-color: #2080a0; } #moving div { height: 12px; background-color: #e0e020; }"
    "#field { position: absolute; left: 8px; top: 200px; width: 150px; height: 20px; background-color: #282828;"
    " tab-index: auto; }"
    "#choice { position: absolute; left: 190px; top: 200px; width: 100px; height: 20px; background-color: #283828;"
    " tab-index: auto; }"
    "selectarrow { width: 10px; height: 10px; background-color: #c0c0c0; }"
    "selectbox { margin-top: 2px; background-color: #404040; } option { height: 18px; }";

// The ids here are the handles of the cases, which use lookups without a null check. The label and
// tag elements must keep a text node as their first child, because set_text casts that child
// without testing it.
const char* const body_text =
    R"(<div id="list"><div class="row" id="r0"><div class="label" id="l0">First row</div>)"
    R"(<div class="badge"></div></div>)"
    R"(<div class="row" id="r1"><div class="label" id="l1">Second row</div></div>)"
    R"(<div class="row hidden" id="r2"><div class="label" id="l2">Third row</div></div>)"
    R"(<div class="row" id="r3"><div class="label" id="l3">Fourth row</div></div></div>)"
    R"(<div id="tag">Tag</div><div class="pane" id="left"><div id="moving"><div></div></div></div>)"
    R"(<div class="pane" id="right"></div>)"
    R"(<div id="scroller"><div>one</div><div>two</div><div>three</div><div>four</div><div>five</div></div>)"
    R"(<div id="turn"><div id="inside"></div></div><img id="pic" src="white"/>)"
    R"(<svg id="icon" src="icons/square.svg"/><input id="field" type="text" value="typed"/>)"
    R"(<select id="choice"><option value="a">Alpha</option><option value="b">Beta</option></select>)";

// The fill is currentColor, so the icon takes the element's `color` property and the IconColour
// case can show a change without another file.
const char* const square_svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
                               R"(<rect x="2" y="2" width="12" height="12" fill="currentColor"/></svg>)";
// An outline with an empty middle, so that switching to it from the filled square changes pixels
// even though both icons are drawn in the same colour.
const char* const ring_svg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
    R"(<circle cx="8" cy="8" r="6" fill="none" stroke="currentColor" stroke-width="2"/></svg>)";

// Builds 16 opaque RGBA pixels of one colour, 64 bytes in all. That is exactly a 4 by 4 image, the
// size the callers pass to add_image, so the count and those sizes have to change together.
std::vector<uint8_t> solid(uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 16; ++i) pixels.insert(pixels.end(), {r, g, b, 255});
    return pixels;
}

// One context over the shared canvas and fonts with the test document, updated.
struct World {
    // Members are destroyed in reverse order, so the elements in `removed` go before the context
    // under which they were created.
    std::unique_ptr<markup::Context> context;
    // Borrowed from the context that created it; World never deletes it.
    markup::ElementDocument* document = nullptr;
    // A reference, because the kept and the fresh World draw on the same canvas one after the
    // other. The canvas must outlive both.
    markup::SoftwareRenderInterface& canvas;
    // Removed elements stay alive, so a drawing still pointing at them would show them.
    std::vector<std::unique_ptr<markup::Element>> removed;

    // Sets the fonts and the canvas on the context before the document exists, then attaches the
    // style sheet before the markup. The closing update leaves the document styled and laid out,
    // so draw() can be called at once.
    World(markup::FontEngine& fonts, markup::SoftwareRenderInterface& target, const std::filesystem::path& folder)
        : canvas(target) {
        // The shared_ptr has a deleter that does nothing, since the engine belongs to the caller.
        // With a normal deleter, the first World to go would destroy an engine it does not own.
        context = std::make_unique<markup::Context>("retained", markup::Vector2i{400, 260},
                                                    std::shared_ptr<markup::TextMetrics>(&fonts, [](auto*) {}));
        context->set_font_engine(&fonts);
        context->set_render_interface(&canvas);
        auto sheet = std::make_shared<markup::StyleSheetContainer>();
        sheet->load_from_memory(sheet_text, "retained.rcss");
        document = context->create_document();
        // No such document is written to disk. The path gives relative sources a base:
        // "icons/square.svg" resolves to ui/icons/square.svg in the folder, where SetUp puts the
        // file.
        document->set_source_url((folder / "ui" / "screen.markup").string());
        document->set_style_sheet_container(sheet);
        document->set_inner_markup(body_text);
        document->show(markup::FocusFlag::None);
        context->update();
    }
    markup::Element* by_id(const char* id) const { return document->find_by_id(id); }
    // Clears to opaque black first, so nothing from an earlier frame or from the other World can
    // stand in for something the render left out. The pixels are returned as a copy, which stays
    // valid when the canvas is drawn on again.
    std::vector<uint8_t> draw() {
        canvas.clear({0, 0, 0, 255});
        EXPECT_TRUE(context->render());
        return canvas.pixels();
    }
};

// A change, then an update unless the case says the change shows without one.
struct Step {
    // Takes the World as an argument because the same step runs twice, once on the kept document
    // and once on the fresh one. It must not hold on to elements of either.
    std::function<void(World&)> change;
    // False means the next render has to notice the change by itself, with no update in between.
    bool update = true;
};

// The steps run in order, and only the last one has to alter the picture; those before it prepare
// the state. The name becomes part of the test's name, so it must be unique and made of letters
// and digits.
struct Case {
    const char* name;
    std::vector<Step> steps;
};

// Replaces the text in place: the element and its text node stay the same objects, and only the
// content differs.
void set_text(World& w, const char* id, const char* text) {
    auto* node = static_cast<markup::TextElement*>(w.by_id(id)->child(0));
    node->set_text(text);
}

// Returns a detached element that the caller owns until it hands it to append_child or
// insert_before. Its class gives it a height and a colour, so it takes up room and shows without
// any content.
std::unique_ptr<markup::Element> chip(World& w) {
    auto e = w.document->create_element("div");
    e->set_class("chip", true);
    return e;
}

std::vector<Case> cases() {
    // Makes a step that sets one property and then updates. The lambda copies the pointers, not
    // the characters, so the arguments must be string literals or live as long as the cases. A
    // failed ASSERT leaves only the lambda; the test itself runs on.
    const auto prop = [](const char* id, const char* name, const char* value) {
        return Step{[=](World& w) { ASSERT_TRUE(w.by_id(id)->set_property(name, value)); }};
    };
    const auto focus_field = Step{[](World& w) { ASSERT_TRUE(w.by_id("field")->focus()); }};
    // In cases of several steps the last drawing is compared with the one just before it, not with
    // the start. DrawnAgainAfterOpacityZero therefore has to differ from the picture without the
    // list, although it ends up looking like the untouched document.
    return {
        {"Text", {{[](World& w) { set_text(w, "l1", "Changed words"); }}}},
        // New glyphs give the atlas page a new texture; the other texts keep drawing from it.
        {"TextWithNewGlyphs", {{[](World& w) { set_text(w, "l0", "\u0416\u0436 \u00C6\u00D8\u00C5 \u03A9"); }}}},
        // Large glyphs make the atlas page taller: the texts drawn before keep their place in it
        // in pixels, but not their texture coordinates.
        {"TextGrowingTheAtlasPage", {prop("l0", "font-size", "120px")}},
        {"Class", {{[](World& w) { w.by_id("r1")->set_class("hot", true); }}}},
        {"PseudoClassOnAnAncestor", {{[](World& w) { w.by_id("r0")->set_pseudo_class("hover", true); }}}},
        {"InheritedColour", {prop("list", "color", "#00ffff")}},
        {"Visibility", {prop("r1", "visibility", "hidden")}},
        {"Opacity", {prop("list", "opacity", "0.5")}},
        {"DrawnAgainAfterOpacityZero", {prop("list", "opacity", "0"), prop("list", "opacity", "1")}},
        {"DisplayNoneMovesTheRowsBelow", {prop("r0", "display", "none")}},
        {"ShownAgainAfterChangingWhileHidden",
         {{[](World& w) { w.by_id("r2")->set_class("hidden", false); }},
          {[](World& w) { w.by_id("r2")->set_class("hidden", true); }},
          {[](World& w) { set_text(w, "l2", "Changed while hidden"); }},
          {[](World& w) { w.by_id("r2")->set_class("hidden", false); }}}},
        {"Size", {prop("r0", "height", "40px")}},
        {"BorderAndRadius", {prop("r3", "border", "2px #ff00ff"), prop("r3", "border-radius", "0px")}},
        {"Scroll",
         {{[](World& w) {
               // Each of the five children is 28 px plus two 1 px borders, so 150 px of content
               // sit in an 80 px view and the offset can reach 70. The offsets used here and in
               // the next two cases, 37, 45 and 60, all lie within that range.
               w.by_id("scroller")->set_scroll_offset({0, 37});
           },
           false}}},
        {"ScrollWithoutScrollbar",
         {prop("scroller", "overflow-y", "hidden"),
          {[](World& w) {
               // With overflow hidden there is no bar whose thumb would move, so the content alone
               // has to show the new offset.
               w.by_id("scroller")->set_scroll_offset({0, 45});
           },
           false}}},
        {"ScrollThenUpdate", {{[](World& w) {
             w.by_id("scroller")->set_scroll_offset({0, 60});
         }}}},
        {"Transform", {prop("turn", "transform", "rotate(30deg)")}},
        {"TransformChanged",
         {prop("turn", "transform", "rotate(30deg)"), prop("turn", "transform", "scale(1.5, 0.5) rotate(-20deg)")}},
        {"ClipChanged", {prop("scroller", "overflow-y", "visible")}},
        {"ElementAppended", {{[](World& w) { w.by_id("list")->append_child(chip(w)); }}}},
        {"ElementInsertedFirst", {{[](World& w) { w.by_id("list")->insert_before(chip(w), w.by_id("r0")); }}}},
        {"ElementRemoved", {{[](World& w) { w.removed.push_back(w.by_id("list")->remove_child(w.by_id("r1"))); }}}},
        {"ElementRemovedWithoutUpdate",
         {{[](World& w) { w.removed.push_back(w.by_id("list")->remove_child(w.by_id("r3"))); }, false}}},
        // The badge hangs from the list's bottom: the list grows, the row holding it stays.
        {"PositionedDescendantMoves", {{[](World& w) { w.by_id("list")->append_child(chip(w)); }}}},
        // The tag's box takes the width of its text: only its layout says it changed.
        {"ShrinkToFitBoxGrows", {{[](World& w) { set_text(w, "tag", "A much longer tag"); }}}},
        // To a parent at the same place: drawn at the same place under the same state, but its
        // records were made under the other parent.
        {"ElementMovedToAParentAtTheSamePlace",
         {{[](World& w) { w.by_id("right")->append_child(w.by_id("left")->remove_child(w.by_id("moving"))); }}}},
        {"ElementMoved",
         {{[](World& w) { w.by_id("scroller")->append_child(w.by_id("list")->remove_child(w.by_id("r0"))); }}}},
        {"ImageSource", {{[](World& w) { w.by_id("pic")->set_attribute("src", "red"); }}}},
        {"ImageReleasedAndLoadedAgain",
         {{[](World& w) {
               // Puts blue pixels under the name the img element already uses. The element and its
               // `src` stay as they are, so nothing in the document itself says that the picture
               // changed.
               w.canvas.add_image("white", solid(0, 0, 255), 4, 4);
               // The release goes through the context's own textures, for this canvas and this
               // name. The step asks for no update, so the next render must pick up the new
               // pixels.
               w.context->textures().release(&w.canvas, "white");
           },
           false}}},
        {"IconColour", {prop("icon", "color", "#ff8000")}},
        {"IconSourceWithoutUpdate",
         {{[](World& w) { w.by_id("icon")->set_attribute("src", "icons/ring.svg"); }, false}}},
        {"FieldFocused", {focus_field}},
        {"FieldTyping",
         {focus_field,
          {[](World& w) { w.context->process_text_input(" more"); }},
          {[](World& w) { w.context->process_key_down(markup::KI_LEFT, markup::KM_SHIFT); }, false}}},
        {"FieldBlurred", {focus_field, {[](World& w) { w.context->blur(); }, false}}},
        {"DropDownOpened", {{[](World& w) { dynamic_cast<markup::SelectElement*>(w.by_id("choice"))->open(); }}}},
        {"DropDownClosedAgain",
         {{[](World& w) { dynamic_cast<markup::SelectElement*>(w.by_id("choice"))->open(); }},
          {[](World& w) { dynamic_cast<markup::SelectElement*>(w.by_id("choice"))->close(); }},
          {[](World& w) { w.by_id("choice")->set_attribute("value", "b"); }}}},
        {"ViewSize", {{[](World& w) {
             // The canvas stays at 400 by 260, so the pixel buffers keep their length and can
             // still be compared. The body, sized at 100%, now covers only 300 by 200 of it.
             w.context->set_dimensions({300, 200});
         }}}},
    };
}

// The framework makes a new fixture for each case, so glyphs added to the fonts or an image
// replaced on the canvas in one case do not reach the next. Within a case, both Worlds share them.
class RetainedDrawing : public ::testing::TestWithParam<Case> {
protected:
    // Fonts, icon files and images are all in place before a World is built in the test body. When
    // the font is missing, the skip here also keeps that body from running.
    void SetUp() override {
        if (!std::filesystem::exists(font_dir / "DejaVuSans.ttf")) GTEST_SKIP() << "fonts-dejavu-core is not installed";
        ASSERT_TRUE(fonts.load_face(font_dir / "DejaVuSans.ttf", false));
        folder.write("ui/icons/square.svg", square_svg);
        folder.write("ui/icons/ring.svg", ring_svg);
        // The names are the ones used as `src` in the markup and in the ImageSource case.
        canvas.add_image("white", solid(255, 255, 255), 4, 4);
        canvas.add_image("red", solid(255, 0, 0), 4, 4);
    }

    // Declared first, so it exists before the other members are made. The test ends by requiring
    // that it caught nothing.
    LogCapture log;
    test_support::TempFolder folder{"markup"};
    markup::FontEngine fonts;
    // The same size as the context that World creates, so the whole view is compared.
    markup::SoftwareRenderInterface canvas{400, 260};
};

// Runs the steps on a document that is drawn all along, then on a second one that is drawn only
// once, at the end. The first could show something stale from its earlier frames; the second has
// no earlier frames and so serves as the reference.
TEST_P(RetainedDrawing, MatchesAFirstDrawingAfterTheChange) {
    const Case& c = GetParam();
    World kept(fonts, canvas, folder.path());
    const std::vector<uint8_t> before = kept.draw();
    // Drawn again unchanged: the same pixels, and nothing made anew.
    EXPECT_EQ(kept.draw(), before);
    EXPECT_EQ(kept.context->last_render_stats().elements_drawn, 0u);
    // Holds the picture from just before the latest step. After the loop it is the one that the
    // last change must differ from.
    std::vector<uint8_t> before_last = before;
    for (const Step& step : c.steps) {
        // Drawing here gives the step a kept drawing of the current state to make stale. If the
        // steps were only drawn at the end, the states between them would never be kept.
        before_last = kept.draw();
        step.change(kept);
        if (step.update) kept.context->update();
        // This frame takes in the change. The states in the middle matter too: a row shown,
        // hidden, changed and shown again has been kept in each of those states.
        kept.draw();
    }
    // A second frame with no change in between, so these pixels come from what was kept and not
    // from fresh work. The count of zero confirms it, and also catches an element that is drawn
    // anew every frame.
    const std::vector<uint8_t> after = kept.draw();
    EXPECT_EQ(kept.context->last_render_stats().elements_drawn, 0u);

    // Built on the same fonts and canvas, but it has its own context and document. It must not be
    // drawn before the steps are done, or it would no longer be a first drawing.
    World fresh(fonts, canvas, folder.path());
    for (const Step& step : c.steps) {
        step.change(fresh);
        if (step.update) fresh.context->update();
    }
    const std::vector<uint8_t> first = fresh.draw();
    // Guards the case itself: a change that alters no pixel would let a stale drawing pass the
    // comparison below.
    EXPECT_NE(first, before_last) << "the last change does not show";
    // Counts pixels, not bytes: the loop goes four bytes at a time and compares red, green and
    // blue, leaving alpha out. A failure then reports one number out of 104,000 pixels (400 by
    // 260).
    size_t differing = 0;
    for (size_t i = 0; i < after.size(); i += 4)
        if (after[i] != first[i] || after[i + 1] != first[i + 1] || after[i + 2] != first[i + 2]) ++differing;
    EXPECT_EQ(differing, 0u) << "pixels differ from a first drawing of the changed document";
    // The log covers both Worlds, so a message from either one fails the case even when the pixels
    // agree.
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// Runs the test once per entry of cases(), each under its own name, so a single kind of change can
// be selected with a test filter.
INSTANTIATE_TEST_SUITE_P(Markup, RetainedDrawing, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& case_info) {
                             return std::string(case_info.param.name);
                         });

// The work a frame does: none for an unchanged document beyond looking at its root, and for a
// change in one row of many, that row's elements and a look at its siblings.
TEST(RetainedDrawingWork, FollowsWhatChanged) {
    // Checks how much work a render does, not what it looks like, by reading the counters that the
    // context keeps for its last render.
    LogCapture log;
    auto fonts = std::make_shared<markup::FontEngine>();
    if (!fonts->load_face(font_dir / "DejaVuSans.ttf", false)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    markup::SoftwareRenderInterface canvas(400, 300);
    // Here the test really shares ownership of the engine, so the shared_ptr needs no special
    // deleter. The same engine is then set as the font engine through a raw pointer.
    markup::Context context("work", {400, 300}, fonts);
    context.set_font_engine(fonts.get());
    context.set_render_interface(&canvas);
    auto sheet = std::make_shared<markup::StyleSheetContainer>();
    sheet->load_from_memory(
        "div { display: block; } body { width: 100%; height: 100%; font-size: 14px; }"
        ".row { height: 20px; background-color: #203040; } .row:hover { background-color: #405060; }",
        "work.rcss");
    markup::ElementDocument* document = context.create_document();
    document->set_style_sheet_container(sheet);
    std::string body;
    // Each row is three elements: the row, its inner div and the text. The counts below are built
    // on that.
    for (int i = 0; i < 100; ++i)
        body += "<div class=\"row\" id=\"r" + std::to_string(i) + "\"><div>Row " + std::to_string(i) + "</div></div>";
    document->set_inner_markup(body);
    document->show(markup::FocusFlag::None);
    context.update();

    ASSERT_TRUE(context.render());
    EXPECT_EQ(context.last_render_stats().elements_visited, 301u); // the body and 100 rows of 3
    ASSERT_TRUE(context.render());
    EXPECT_EQ(context.last_render_stats().elements_visited, 1u);
    EXPECT_EQ(context.last_render_stats().elements_drawn, 0u);

    // Sets the state directly, without moving a pointer, so only this row's style changes. The
    // hover rule changes a colour and no size, so the other rows stay in place.
    document->find_by_id("r3")->set_pseudo_class("hover", true);
    context.update();
    ASSERT_TRUE(context.render());
    EXPECT_EQ(context.last_render_stats().elements_drawn, 1u); // the row; its text kept its style
    // The body, its rows and the hovered row's child, taken whole with its text.
    EXPECT_EQ(context.last_render_stats().elements_visited, 102u);

    // The row grows from 20 to 30 px, which pushes r4 to r99, 96 rows, down by 10 px.
    document->find_by_id("r3")->set_property("height", "30px");
    context.update();
    ASSERT_TRUE(context.render());
    // The body, the row, its child and text are laid out again and the rows below move (their
    // contents with them); the rows above are kept.
    EXPECT_LE(context.last_render_stats().elements_drawn, 4u + 96u * 3u);
}

} // namespace
} // namespace markup_test
