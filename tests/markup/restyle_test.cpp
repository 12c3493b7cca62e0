/*
 * Checks how much work Context::update does after a small change, as well as the result. A test
 * loads a document, changes a state, property, class or attribute, calls update and then compares
 * boxes, computed values or the counters in last_update_stats. The counters describe the latest
 * update alone, so they must be read before the next one. The counts also rely on load leaving the
 * document styled and laid out; otherwise the first update would include the whole document.
 */
#include "markup_test_util.h"

namespace markup_test {
namespace {

// A panel with n items, "i0" onwards, each holding one empty div. The child is there to show up in
// the counters when a change spreads further than it should.
std::string list_markup(int n) {
    std::string body = R"(<div id="panel" class="panel">)";
    for (int i = 0; i < n; ++i) body += "<div id=\"i" + std::to_string(i) + "\" class=\"item\"><div></div></div>";
    return body + "</div>";
}

// The states differ in the work they cause: hover changes only paint, focus changes the width and
// so needs layout.
const char* const list_sheet = "div { display: block; } .item { height: 10px; } .item:hover { background-color: red; }"
                               ".item:focus { width: 50px; } .item:disabled { color: #777777; }";

TEST_F(DocumentFixture, HoverAndFocusReselectOnlyTheElement) {
    load(list_sheet, list_markup(50));
    markup::Element* item = by_id("i7");
    struct Step {
        const char* pseudo;
        bool on;
    };
    for (Step s : {Step{"hover", true}, Step{"hover", false}, Step{"focus", true}, Step{"focus", false}}) {
        item->set_pseudo_class(s.pseudo, s.on);
        context->update();
        // Neither background nor width is inherited and no rule looks at a child of a hovered or
        // focused item, so one element is enough, when the state goes as well as when it comes.
        EXPECT_EQ(context->last_update_stats().styles_computed, 1u) << s.pseudo << " " << s.on;
    }
    item->set_pseudo_class("hover", true);
    context->update();
    EXPECT_EQ(item->computed().background_colour, (markup::Colour{255, 0, 0, 255}));
    EXPECT_EQ(by_id("i8")->computed().background_colour.alpha, 0);
    // Setting a state it already has changes nothing.
    item->set_pseudo_class("hover", true);
    context->update();
    EXPECT_EQ(context->last_update_stats().styles_computed, 0u);
}

TEST_F(DocumentFixture, StateOnAnAncestorSelectorRestylesTheSubtree) {
    // The added rule makes the panel's state decide the style of its descendants, so styling the
    // panel alone would leave the items at 10px.
    load(std::string(list_sheet) + " .panel:hover .item { height: 20px; }", list_markup(5));
    markup::Element* panel = by_id("panel");
    panel->set_pseudo_class("hover", true);
    context->update();
    // The panel, its five items and their five children.
    EXPECT_EQ(context->last_update_stats().styles_computed, 11u);
    // Four items of 20px lie above it.
    EXPECT_FLOAT_EQ(box("i4").y, 80.0f);
}

TEST_F(DocumentFixture, PaintOnlyChangesSkipLayout) {
    load(list_sheet, list_markup(50));
    by_id("i3")->set_pseudo_class("hover", true);
    context->update();
    EXPECT_EQ(context->last_update_stats().layouts_computed, 0u);
}

TEST_F(DocumentFixture, SizeChangeLaysOutOnlyTheDirtyPath) {
    load(list_sheet, list_markup(50));
    by_id("i3")->set_pseudo_class("focus", true);
    context->update();
    // The item, its child, the panel and the body; the other 49 items keep their boxes.
    EXPECT_LE(context->last_update_stats().layouts_computed, 4u);
    EXPECT_FLOAT_EQ(box("i3").width, 50.0f);
    EXPECT_FLOAT_EQ(box("i4").width, 800.0f);
    // The four items above are still 10px high; focus changed only the width of one.
    EXPECT_FLOAT_EQ(box("i4").y, 40.0f);
}

TEST_F(DocumentFixture, HeightChangeMovesLaterSiblingsWithoutRelayingThem) {
    load(list_sheet, list_markup(10));
    by_id("i0")->set_property("height", "30px");
    context->update();
    EXPECT_LE(context->last_update_stats().layouts_computed, 4u);
    // The first item's 30 plus eight unchanged items of 10 give 110.
    EXPECT_FLOAT_EQ(box("i9").y, 30.0f + 8 * 10.0f);
    EXPECT_FLOAT_EQ(box("i9").height, 10.0f);
}

// A flex column measures its auto-height items before it sizes them; an item that did not
// change keeps its measurement and its box, one that did is measured again.
TEST_F(DocumentFixture, ColumnItemsAreMeasuredAgainOnlyWhenTheyChange) {
    std::string items;
    for (int i = 0; i < 20; ++i)
        items += "<div id=\"c" + std::to_string(i) + "\" class=\"cell\"><div class=\"in\"></div></div>";
    load("div { display: block; } #col { display: flex; flex-direction: column; height: 1000px; }"
         ".in { height: 10px; }",
         R"(<div id="col">)" + items + "</div>");
    by_id("c5")->child(0)->set_property("height", "25px");
    context->update();
    // The changed item twice (measured, then sized), its child twice, the column and the body.
    EXPECT_LE(context->last_update_stats().layouts_computed, 6u);
    EXPECT_FLOAT_EQ(box("c5").height, 25.0f);
    // Five cells of 10 and the changed one of 25.
    EXPECT_FLOAT_EQ(box("c6").y, 75.0f);
    // With nothing changed since, the update must find no layout left to do.
    context->update();
    EXPECT_EQ(context->last_update_stats().layouts_computed, 0u);
    by_id("c9")->child(0)->set_property("height", "5px");
    context->update();
    EXPECT_FLOAT_EQ(box("c9").height, 5.0f);
    // Nine cells counted at 10, 15 more for c5, which is 25 high, and 5 for c9, which gives 110.
    EXPECT_FLOAT_EQ(box("c10").y, 9 * 10.0f + 15.0f + 5.0f);
}

TEST_F(DocumentFixture, InheritedChangeRestylesDescendants) {
    load("div { display: block; }", R"(<div id="a"><div id="b"><div id="c"></div></div></div><div id="d"></div>)");
    by_id("a")->set_property("color", "#010203");
    context->update();
    // "a", "b" and "c" take the new colour; "d" is a sibling and is not touched.
    EXPECT_EQ(context->last_update_stats().styles_computed, 3u);
    EXPECT_EQ(by_id("c")->computed().colour, (markup::Colour{1, 2, 3, 255}));
    // A non-inherited change stays on the element.
    by_id("a")->set_property("width", "10px");
    context->update();
    EXPECT_EQ(context->last_update_stats().styles_computed, 1u);
}

TEST_F(DocumentFixture, ClassAndAttributeChangesReselect) {
    load("div { display: block; } .wide { width: 40px; } [data-tall] { height: 30px; }", R"(<div id="a"></div>)");
    markup::Element* a = by_id("a");
    a->set_class("wide", true);
    // The selector asks only whether the attribute is present, so an empty value is enough.
    a->set_attribute("data-tall", "");
    context->update();
    expect_boxes({{"a", 0, 0, 40, 30}});
    a->set_class("wide", false);
    a->remove_attribute("data-tall");
    context->update();
    // Without the two rules the block fills the 800px width and, being empty, has no height.
    expect_boxes({{"a", 0, 0, 800, 0}});
}

} // namespace
} // namespace markup_test
