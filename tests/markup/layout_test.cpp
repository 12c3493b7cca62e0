/*
 * Checks the boxes, scroll ranges and text lines the engine computes for small documents against
 * fixed pixel values. The table of cases feeds one parameterized test: an entry's sheet and markup
 * go through load(), which lays the document out in an 800 by 600 context, and expect_boxes()
 * compares the listed elements. The separate tests cover what a table entry can't express, mostly
 * a change made after the first layout. Where they change styles, the tree, the density or the
 * text metrics, they call context->update() before reading layout again. Expected text widths
 * assume an advance of half the font size per character.
 */
#include "markup_test_util.h"

namespace markup_test {
namespace {

using markup::Rect;

// Goes in front of the sheets below, so a case sets display only where it needs something else.
// The full-size body passes the 800 by 600 context on as the containing block. Blocks without a
// width are therefore 800 px wide, and b in NegativeMarginPullsUp is 805: 800 plus the 5 px its
// negative left margin adds.
const char* const base_sheet = "div, p { display: block; } body { width: 100%; height: 100%; }\n";

struct LayoutCase {
    // Becomes the end of the gtest name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // Appended to base_sheet, so a rule here wins over one there of equal specificity.
    const char* sheet;
    const char* body;
    // Positions are absolute in the context, and sizes include padding and border: a in
    // BorderBoxAndContentBox is 100 + 2 * 5 + 2 * 1 = 112 px wide. An element left out of the list
    // is not checked.
    std::vector<ExpectedBox> boxes;
};

// Joins the document helpers with the table entry returned by GetParam(). Each entry runs on a
// fresh fixture, so no context or log line carries over to the next.
class GoldenLayout : public DocumentFixture, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(GoldenLayout, BoxesMatch) {
    const LayoutCase& c = GetParam();
    load(std::string(base_sheet) + c.sheet, c.body);
    // A sheet or markup that makes the engine log something fails the case even when the boxes
    // match. The streamed front() is evaluated only when the check fails, that is, when there is a
    // first line to show.
    EXPECT_TRUE(log->texts().empty()) << log->texts().front();
    expect_boxes(c.boxes);
}

// Numbers worth tracing before changing an entry. FlexBasisPercentAndGap: a is 25% of 410 = 102.5,
// b starts after the gap at 112.5 and grows to 410 - 112.5 = 297.5. ColumnSpaceEvenly: 300 - 3 *
// 50 leaves 150 for four gaps of 37.5. RowJustifyAndAlign: 200 px are free, 100 per item, half on
// either side, so a starts at 50 and b at 200. AbsoluteInsets: the frame's padding box is 196 by
// 96 at (52, 42), so dot is at 52 + 98 = 150 and corner's top is 42 + 96 - 9.6 - 5 = 123.4.
const LayoutCase layout_cases[] = {
    {"FlexGrowOneTwoOne",
     "#row { display: flex; width: 400px; height: 50px; } #a { flex: 1; } #b { flex: 2; } #c { flex: 1; }",
     R"(<div id="row"><div id="a"></div><div id="b"></div><div id="c"></div></div>)",
     {{"row", 0, 0, 400, 50}, {"a", 0, 0, 100, 50}, {"b", 100, 0, 200, 50}, {"c", 300, 0, 100, 50}}},
    // 600 px of items in 300: b stops at its min-width of 180, a and c share the rest.
    {"FlexShrinkStoppedByMinWidth",
     "#row { display: flex; width: 300px; height: 20px; } #row div { width: 200px; } #b { min-width: 180px; }",
     R"(<div id="row"><div id="a"></div><div id="b"></div><div id="c"></div></div>)",
     {{"a", 0, 0, 60, 20}, {"b", 60, 0, 180, 20}, {"c", 240, 0, 60, 20}}},
    {"FlexGrowStoppedByMaxWidth",
     "#row { display: flex; width: 300px; height: 20px; } #row div { flex: 1 1 0px; } #a { max-width: 50px; }",
     R"(<div id="row"><div id="a"></div><div id="b"></div></div>)",
     {{"a", 0, 0, 50, 20}, {"b", 50, 0, 250, 20}}},
    {"FlexBasisPercentAndGap",
     "#row { display: flex; width: 410px; height: 10px; column-gap: 10px; } #a { flex: 0 0 25%; } #b { flex-grow: 1; }",
     R"(<div id="row"><div id="a"></div><div id="b"></div></div>)",
     {{"a", 0, 0, 102.5, 10}, {"b", 112.5, 0, 297.5, 10}}},
    {"ColumnSpaceBetween",
     "#col { display: flex; flex-direction: column; justify-content: space-between; width: 100px; height: 300px; }"
     "#col div { height: 50px; }",
     R"(<div id="col"><div id="a"></div><div id="b"></div><div id="c"></div></div>)",
     {{"a", 0, 0, 100, 50}, {"b", 0, 125, 100, 50}, {"c", 0, 250, 100, 50}}},
    {"ColumnSpaceEvenly",
     "#col { display: flex; flex-direction: column; justify-content: space-evenly; width: 100px; height: 300px; }"
     "#col div { height: 50px; }",
     R"(<div id="col"><div id="a"></div><div id="b"></div><div id="c"></div></div>)",
     {{"a", 0, 37.5, 100, 50}, {"b", 0, 125, 100, 50}, {"c", 0, 212.5, 100, 50}}},
    {"RowJustifyAndAlign",
     "#row { display: flex; width: 300px; height: 100px; justify-content: space-around; align-items: center; }"
     "#row div { width: 50px; height: 20px; }",
     R"(<div id="row"><div id="a"></div><div id="b"></div></div>)",
     {{"a", 50, 40, 50, 20}, {"b", 200, 40, 50, 20}}},
    {"RowReverseFlexEnd",
     "#row { display: flex; flex-direction: row-reverse; justify-content: flex-end; align-items: flex-end;"
     " width: 300px; height: 100px; } #row div { width: 50px; height: 20px; }",
     R"(<div id="row"><div id="a"></div><div id="b"></div></div>)",
     {{"a", 50, 80, 50, 20}, {"b", 0, 80, 50, 20}}},
    {"MarginAutoCentres",
     "#block { width: 200px; height: 10px; margin: 0 auto; }"
     "#row { display: flex; width: 400px; height: 100px; } #item { width: 100px; height: 40px; margin: auto; }",
     R"(<div id="block"></div><div id="row"><div id="item"></div></div>)",
     {{"block", 300, 0, 200, 10}, {"item", 150, 40, 100, 40}}},
    {"NegativeMarginPullsUp",
     "#a { height: 30px; } #b { height: 10px; margin-top: -10px; margin-left: -5px; }",
     R"(<div id="a"></div><div id="b"></div>)",
     {{"b", -5, 20, 805, 10}}},
    // Insets in dp and %, against the padding box of the nearest positioned ancestor (not the
    // static parent in between).
    {"AbsoluteInsets",
     "#frame { position: relative; box-sizing: border-box; width: 200px; height: 100px; border-width: 2px;"
     " margin: 40px 0 0 50px; }"
     "#inner { padding: 10px; }"
     "#dot { position: absolute; top: -6.6dp; left: 50%; width: 20px; height: 10px; }"
     "#ring { position: absolute; top: -6.6dp; right: -6.6dp; bottom: -6.6dp; left: -6.6dp; }"
     "#corner { position: absolute; right: 0; bottom: 10%; width: 30px; height: 5px; }",
     R"(<div id="frame"><div id="inner"><div id="dot"></div><div id="ring"></div></div><div id="corner"></div></div>)",
     {{"dot", 150, 35.4, 20, 10}, {"ring", 45.4, 35.4, 209.2, 109.2}, {"corner", 218, 123.4, 30, 5}}},
    {"RelativeOffset",
     "#a { height: 10px; } #b { position: relative; top: 5px; left: -3px; height: 10px; } #c { height: 10px; }",
     R"(<div id="a"></div><div id="b"></div><div id="c"></div>)",
     {{"b", -3, 15, 800, 10}, {"c", 0, 20, 800, 10}}},
    // A percentage height in an auto-height parent is auto; a percentage width still resolves.
    {"PercentInAutoHeightParent",
     "#parent { width: 400px; } #child { width: 50%; height: 30%; } #filler { height: 100px; }",
     R"(<div id="parent"><div id="child"></div><div id="filler"></div></div>)",
     {{"parent", 0, 0, 400, 100}, {"child", 0, 0, 200, 0}, {"filler", 0, 0, 400, 100}}},
    {"PercentHeightInDefiniteParent",
     "#parent { width: 400px; height: 200px; padding: 10px; } #child { width: 50%; height: 30%; }",
     R"(<div id="parent"><div id="child"></div></div>)",
     {{"parent", 0, 0, 420, 220}, {"child", 10, 10, 200, 60}}},
    {"DisplayNoneRemovesBox",
     "div { height: 10px; } #b { display: none; }",
     R"(<div id="a"></div><div id="b"></div><div id="c"></div>)",
     {{"a", 0, 0, 800, 10}, {"c", 0, 10, 800, 10}}},
    {"VisibilityHiddenKeepsBox",
     "div { height: 10px; } #b { visibility: hidden; }",
     R"(<div id="a"></div><div id="b"></div><div id="c"></div>)",
     {{"b", 0, 10, 800, 10}, {"c", 0, 20, 800, 10}}},
    {"BorderBoxAndContentBox",
     "#a { width: 100px; height: 50px; padding: 5px; border-width: 1px; }"
     "#b { box-sizing: border-box; width: 100px; height: 50px; padding: 5px; border-width: 1px; }",
     R"(<div id="a"></div><div id="b"></div>)",
     {{"a", 0, 0, 112, 62}, {"b", 0, 62, 100, 50}}},
    {"MinMaxClampBlock",
     "#a { max-width: 300px; min-height: 40px; } #b { width: 10px; min-width: 50px; height: 500px; max-height: 60px; }",
     R"(<div id="a"></div><div id="b"></div>)",
     {{"a", 0, 0, 300, 40}, {"b", 0, 40, 50, 60}}},
    // Text wraps at the content width: 5 px per character at 10 px, lines of 12 px.
    {"TextWraps",
     "#p { width: 50px; font-size: 10px; line-height: 12px; }",
     R"(<div id="p">aaaa bbbb cccc</div>)",
     {{"p", 0, 0, 50, 24}}},
    {"ShrinkToFitAbsolute",
     "#frame { position: relative; width: 400px; height: 100px; }"
     "#label { position: absolute; top: 0; left: 0; font-size: 10px; line-height: 10px; }",
     R"(<div id="frame"><div id="label">abcd ef</div></div>)",
     {{"label", 0, 0, 35, 10}}},
    {"FixedIgnoresPositionedAncestors",
     "#frame { position: relative; margin: 50px 0 0 100px; width: 100px; height: 100px; }"
     "#fx { position: fixed; left: 10px; top: 20px; width: 5px; height: 5px; }"
     "#ab { position: absolute; left: 10px; top: 20px; width: 5px; height: 5px; }",
     R"(<div id="frame"><div><div id="fx"></div><div id="ab"></div></div></div>)",
     {{"fx", 10, 20, 5, 5}, {"ab", 110, 70, 5, 5}}},
    {"TextItemInFlexRow",
     "#row { display: flex; width: 400px; font-size: 10px; line-height: 10px; } #b { width: 20px; height: 5px; }",
     R"(<div id="row">abcd<div id="b"></div></div>)",
     {{"row", 0, 0, 400, 10}, {"b", 20, 0, 20, 5}}},
    {"ColumnAutoHeightSumsItems",
     "#col { display: flex; flex-direction: column; width: 100px; row-gap: 4px; } #col div { height: 10px; }",
     R"(<div id="col"><div id="a"></div><div id="b"></div></div>)",
     {{"col", 0, 0, 100, 24}, {"b", 0, 14, 100, 10}}},
    // A header of auto height above a scrolling body in a 600 px column: the header keeps the
    // height of its content (20 + 56 + 20), the scroll container takes the rest.
    {"ColumnHeaderKeepsItsContentHeight",
     "#col { display: flex; flex-direction: column; width: 300px; height: 600px; } #header { padding: 20px; }"
     "#logo { height: 56px; } #body { flex: 1 1 100%; height: 100%; overflow-y: auto; } .r { height: 150px; }",
     R"(<div id="col"><div id="header"><div id="logo"></div></div><div id="body">)"
     R"(<div class="r"></div><div class="r"></div><div class="r"></div><div class="r"></div><div class="r"></div>)"
     R"(</div></div>)",
     {{"header", 0, 0, 300, 96}, {"body", 0, 96, 300, 504}}},
    {"ColumnHeaderWithZeroBasisBody",
     "#col { display: flex; flex-direction: column; width: 300px; height: 600px; } #header { padding: 20px; }"
     "#logo { height: 56px; } #body { flex: 1; overflow-y: auto; } .r { height: 150px; }",
     R"(<div id="col"><div id="header"><div id="logo"></div></div><div id="body">)"
     R"(<div class="r"></div><div class="r"></div><div class="r"></div><div class="r"></div><div class="r"></div>)"
     R"(</div></div>)",
     {{"header", 0, 0, 300, 96}, {"body", 0, 96, 300, 504}}},
    // Text of 70 px keeps its item from shrinking below it; the empty item takes the loss.
    {"RowItemKeepsItsLongestWord",
     "#row { display: flex; width: 100px; height: 10px; font-size: 10px; line-height: 10px; }"
     "#row div { width: 80px; }",
     R"(<div id="row"><div id="a"></div><div id="b">abcdefghijklmn</div></div>)",
     {{"a", 0, 0, 30, 10}, {"b", 30, 0, 70, 10}}},
    // The specified size wins when it is smaller than the content; a set min-width still holds.
    {"RowMinimumIsTheSmallerOfContentAndSpecifiedSize",
     "#row { display: flex; width: 100px; height: 10px; font-size: 10px; line-height: 10px; }"
     "#a { width: 80px; min-width: 0; } #b { width: 40px; } #c { width: 40px; overflow: hidden; }",
     R"(<div id="row"><div id="a">abcdefghijklmn</div><div id="b">abcdefghijklmn</div>)"
     R"(<div id="c">abcdefghijklmn</div></div>)",
     {{"a", 0, 0, 40, 10}, {"b", 40, 0, 40, 10}, {"c", 80, 0, 20, 10}}},
    {"RowStretchesToTallestItem",
     "#row { display: flex; width: 100px; } #a { width: 10px; height: 30px; } #b { width: 10px; }",
     R"(<div id="row"><div id="a"></div><div id="b"></div></div>)",
     {{"row", 0, 0, 100, 30}, {"b", 10, 0, 10, 30}}},
};

// The lambda names each instance after its entry, as in Markup/GoldenLayout.BoxesMatch/TextWraps,
// so failures and filters show the case instead of an index.
INSTANTIATE_TEST_SUITE_P(Markup, GoldenLayout, ::testing::ValuesIn(layout_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// The body's basis of 100% asks for 600 px beside a 96 px header. The 96 px too many come off the
// body alone, which ends at 504 while its rows keep their 150 px and overflow.
TEST_F(DocumentFixture, ScrollingBodyUnderAHeaderScrollsItsWholeContent) {
    std::string rows;
    for (int i = 0; i < 20; ++i) rows += R"(<div class="r"></div>)";
    load(std::string(base_sheet) + "#col { display: flex; flex-direction: column; width: 300px; height: 600px; }"
                                   "#header { padding: 20px; } #logo { height: 56px; }"
                                   "#body { flex: 1 1 100%; height: 100%; overflow-y: auto; } .r { height: 150px; }",
         R"(<div id="col"><div id="header"><div id="logo"></div></div><div id="body">)" + rows + "</div></div>");
    expect_boxes({{"header", 0, 0, 300, 96}, {"body", 0, 96, 300, 504}});
    // The range is content height minus visible height, 3000 - 504 = 2496. A smaller value would
    // leave the last rows out of reach.
    EXPECT_FLOAT_EQ(by_id("body")->max_scroll().y, 20 * 150.0f - 504.0f);
}

// Hiding an element takes the boxes of its descendants away too, but the elements stay in the
// tree, so by_id() still finds them.
TEST_F(DocumentFixture, DisplayNoneLeavesNoBoxInTheSubtree) {
    load(std::string(base_sheet) + "#b { display: none; }", R"(<div id="b"><div id="inner"></div></div>)");
    EXPECT_FALSE(by_id("b")->box().laid_out);
    EXPECT_FALSE(by_id("inner")->box().laid_out);
    // A property set on the element outranks the #b rule of the sheet. inner was hidden only
    // through its parent, so it gets a box again without being touched itself.
    by_id("b")->set_property("display", "block");
    context->update();
    EXPECT_TRUE(by_id("inner")->box().laid_out);
}

TEST_F(DocumentFixture, DensityRatioScalesDp) {
    load(std::string(base_sheet) + "#a { width: 100dp; height: 50dp; margin-left: 10dp; font-size: 10dp; }",
         R"(<div id="a"></div>)");
    expect_boxes({{"a", 10, 0, 100, 50}});
    // Until here the expected ratio is 1, so 10dp is 10 px. The same sheet must now resolve to
    // doubled pixels without being loaded again, which fails if dp values are fixed at the first
    // layout.
    context->set_density_independent_pixel_ratio(2.0f);
    context->update();
    expect_boxes({{"a", 20, 0, 200, 100}});
    // The element has no text and a set height, so its box would not reveal a stale font size; the
    // computed style does.
    EXPECT_FLOAT_EQ(by_id("a")->computed().font_size, 20.0f);
}

TEST_F(DocumentFixture, OverflowGivesScrollExtent) {
    load(std::string(base_sheet) + "#box { height: 100px; width: 100px; overflow: auto; } #tall { height: 300px; }",
         R"(<div id="box"><div id="tall"></div></div>)");
    markup::Element* b = by_id("box");
    // 300 px of content in a 100 px box leave 200 px to scroll.
    EXPECT_FLOAT_EQ(b->max_scroll().y, 200.0f);
    // Deliberately past the end: the offset is clamped to the 200 px maximum instead of being
    // stored as given.
    b->set_scroll_offset({0.0f, 500.0f});
    EXPECT_FLOAT_EQ(b->scroll_offset().y, 200.0f);
    // Read without another update(): absolute positions follow the scroll offset at once, so tall
    // moves from 0 to -200.
    EXPECT_FLOAT_EQ(box("tall").y, -200.0f);
}

TEST_F(DocumentFixture, InlineElementsShareLines) {
    load(std::string(base_sheet) + "#p { width: 400px; font-size: 10px; line-height: 10px; } em { font-size: 20px; }",
         R"(<div id="p">ab <em id="e">cd</em> ef<br/>gh</div>)");
    // "ab " at 5 px per character, then "cd" and the collapsed space after it at 10 px, then
    // "ef"; <br/> starts the second line.
    const Rect e = box("e");
    EXPECT_FLOAT_EQ(e.x, 15.0f);
    EXPECT_FLOAT_EQ(e.width, 30.0f);
    // Two lines of 10 px. The em inherits the line height in px, so its larger font does not make
    // the first line taller.
    EXPECT_FLOAT_EQ(box("p").height, 20.0f);
    // Emptied, it has nothing on the lines laid out next: an empty box, not the one it had.
    by_id("e")->remove_child(by_id("e")->child(0));
    context->update();
    EXPECT_FLOAT_EQ(box("e").width, 0.0f);
    EXPECT_FLOAT_EQ(box("e").height, 0.0f);
}

} // namespace
} // namespace markup_test

namespace markup_test {
namespace {

// The text node has a box of its own, and its width shows which metrics were used: four characters
// at 10 px give 4 * 5 = 20 with the first metrics and 4 * 10 = 40 with an advance of 1.0.
TEST_F(DocumentFixture, NewTextMetricsRelayText) {
    load(std::string(base_sheet) + "#p { width: 400px; font-size: 10px; }", R"(<div id="p">abcd</div>)");
    EXPECT_FLOAT_EQ(by_id("p")->child(0)->box().size.x, 20.0f);
    // Neither sheet nor tree changes here, so the new metrics alone must cause the text to be
    // measured again on the next update().
    context->set_text_metrics(std::make_shared<markup::FixedAdvanceMetrics>(1.0f));
    context->update();
    EXPECT_FLOAT_EQ(by_id("p")->child(0)->box().size.x, 40.0f);
}

TEST_F(DocumentFixture, MovingAScrolledElementKeepsItsScrollbarInTheNewDocument) {
    load(std::string(base_sheet) + "scrollbarvertical { width: 10px; } #s { height: 20px; overflow-y: scroll; }",
         R"(<div id="s"><div></div></div>)");
    // Without a scrollbar before the move, the checks at the end would not show that one was kept.
    ASSERT_NE(by_id("s")->vertical_scrollbar(), nullptr);
    // remove_child() hands over ownership, so the element outlives the unloading of its old
    // document below.
    auto moved = document->remove_child(by_id("s"));
    markup::ElementDocument* other = context->create_document();
    // The new document shares the same sheet, so the overflow-y: scroll rule that calls for the
    // scrollbar still applies to the moved element.
    other->set_style_sheet_container(document->style_sheet_container());
    markup::Element* s = other->append_child(std::move(moved));
    context->unload_document(document);
    // The fixture's helpers look elements up through this pointer, so it must not stay on the
    // unloaded document.
    document = other;
    other->show(markup::FocusFlag::None);
    context->update();
    EXPECT_NE(s->vertical_scrollbar(), nullptr);
    // The scrollbar has to change owner along with its element; otherwise it would still refer to
    // the unloaded document.
    EXPECT_EQ(s->vertical_scrollbar()->owner_document(), other);
}

} // namespace
} // namespace markup_test

namespace markup_test {
namespace {

TEST_F(DocumentFixture, JustifySpreadsWrappedLines) {
    load(std::string(base_sheet) + "#p { width: 50px; font-size: 10px; text-align: justify; }",
         R"(<div id="p">aa bb cc dd</div>)");
    // There is one fragment per laid-out line. The size checks below are ASSERTs because the
    // indexing after them depends on the counts.
    const auto& lines = by_id("p")->child(0)->text_fragments();
    ASSERT_EQ(lines.size(), 2u);
    // "aa bb cc" is 40 px wide: the 10 px left over go to its two spaces.
    ASSERT_EQ(lines[0].glyph_x.size(), 8u);
    // Glyph 3 is the first b: 15 px unjustified plus 5 px from the first space. Glyph 6 is the
    // first c: 30 px plus 5 px from each of two spaces.
    EXPECT_FLOAT_EQ(lines[0].glyph_x[3], 20.0f);
    EXPECT_FLOAT_EQ(lines[0].glyph_x[6], 40.0f);
    EXPECT_FLOAT_EQ(lines[0].width, 50.0f);
    // The last line stays at the start.
    EXPECT_FLOAT_EQ(lines[1].width, 10.0f);
    // Only "dd" is left, 2 * 5 = 10 px; stretching it would change the width, and aligning it to
    // the end would change x.
    EXPECT_FLOAT_EQ(lines[1].position.x, 0.0f);
}

} // namespace
} // namespace markup_test
