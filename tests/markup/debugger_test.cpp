// The engine's debugger over a small document: what its panel says about the hovered element, its
// event log, and that its overlay takes no input.
#include "markup/debugger.h"

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "markup/document.h"
#include "markup_test_util.h"

namespace markup_test {
namespace {

const char* const debugger_sheet = "div { display: block; } body { width: 100%; height: 100%; }"
                                   "#box { position: absolute; left: 40px; top: 30px; width: 200px; height: 100px;"
                                   " padding: 5px; tab-index: auto; background-color: #102030ff; }"
                                   "#far { position: absolute; left: 600px; top: 500px; width: 50px; height: 50px; }";

const char* const debugger_body = R"(<div id="box" class="card wide"></div><div id="far"></div>)";

TEST_F(DocumentFixture, TheDebuggerDescribesTheHoveredElementAndLogsEvents) {
    load(debugger_sheet, debugger_body);
    markup::Debugger debugger(*context);
    EXPECT_EQ(context->debugger(), &debugger);
    EXPECT_FALSE(debugger.visible());
    context->process_mouse_move(50, 50, 0);
    context->update();
    EXPECT_TRUE(debugger.lines().empty()) << "hidden: nothing is described";
    EXPECT_FALSE(debugger.document()->is_shown());

    debugger.set_visible(true);
    EXPECT_TRUE(debugger.document()->is_shown());
    context->process_mouse_move(60, 60, 0);
    context->process_mouse_move(61, 60, 0);
    context->update();
    ASSERT_EQ(debugger.inspected(), by_id("box"));
    const std::vector<std::string>& lines = debugger.lines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "div#box.card.wide");
    EXPECT_EQ(lines[1], "box: 40, 30  210 x 110");
    EXPECT_EQ(lines[3], "padding: 5 5 5 5");
    EXPECT_EQ(lines[4], "display: block  position: absolute");
    EXPECT_EQ(lines[5], "width: 200px  height: 100px");
    EXPECT_EQ(lines[6], "color: #ffffffff  background-color: #102030ff");
    // The two moves over the box are one line of the log.
    EXPECT_EQ(lines.back(), "mousemove div#box.card.wide (x2)");

    // The overlay's panel lies over the pointer's element, yet the pointer still reaches the page.
    const markup::Element* panel = debugger.document()->child(1);
    const markup::Vector2f panel_at = panel->absolute_offset();
    EXPECT_GT(panel->box().size.y, 0.0f);
    const markup::Vector2f inside{panel_at.x + 4.0f, panel_at.y + 4.0f};
    EXPECT_NE(context->element_at_point(inside), panel);
    EXPECT_EQ(context->next_tab_stop(nullptr, true), by_id("box"));

    // The outline follows the hovered element.
    context->process_mouse_move(610, 510, 0);
    context->update();
    EXPECT_EQ(debugger.inspected(), by_id("far"));
    const markup::Element* outline = debugger.document()->child(0);
    EXPECT_EQ(outline->absolute_offset().x, 600.0f);
    EXPECT_EQ(outline->box().size.x, 50.0f);

    // An inspected element taken out of the tree is forgotten at once.
    std::unique_ptr<markup::Element> removed = document->remove_child(by_id("far"));
    EXPECT_EQ(debugger.inspected(), nullptr);
    context->update();
    EXPECT_EQ(debugger.lines().front(), "body") << "the pointer now rests over the page itself";

    debugger.set_visible(false);
    EXPECT_FALSE(debugger.document()->is_shown());
    EXPECT_EQ(debugger.inspected(), nullptr);
}

// Transforms move where an element is drawn and hit, not its layout box: the launcher's tiles sit
// in a box translated by half its width. The outline (and the panel's "box" line) must cover the
// hit-test box, found by probing the hit test itself, never the layout box. A parent's transform
// moves its children too.
TEST_F(DocumentFixture, TheDebuggerOutlinesATransformedElementWhereItIsHit) {
    struct Case {
        const char* row;  // the transform of the tile's parent, which spans the page
        const char* tile; // the tile's own
        markup::Rect hit; // the area the hit test answers with the tile
    };
    // The tile's layout box is 200 x 100 at (300, 200).
    const Case cases[] = {
        {"none", "translate(-50%, 0%)", {200.0f, 200.0f, 200.0f, 100.0f}},
        {"none", "translate(40px, 30px)", {340.0f, 230.0f, 200.0f, 100.0f}},
        {"none", "scale(2)", {200.0f, 150.0f, 400.0f, 200.0f}},
        {"translate(-100px, 10px)", "translate(40px, 30px)", {240.0f, 240.0f, 200.0f, 100.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.row) + " / " + c.tile);
        load(std::string("div { display: block; } body { width: 100%; height: 100%; }"
                         "#row { position: absolute; left: 0px; top: 0px; width: 800px; height: 600px;"
                         " transform: ") +
                 c.row +
                 "; }"
                 "#tile { position: absolute; left: 300px; top: 200px; width: 200px; height: 100px;"
                 " transform: " +
                 c.tile + "; }",
             R"(<div id="row"><div id="tile"></div></div>)");
        markup::Debugger debugger(*context);
        debugger.set_visible(true);
        // Over the element where it is drawn, away from its layout box where that differs.
        context->process_mouse_move(static_cast<int>(c.hit.x + 3), static_cast<int>(c.hit.y + 3), 0);
        context->update();
        ASSERT_EQ(debugger.inspected(), by_id("tile"));
        const markup::Element* outline = debugger.document()->child(0);
        const markup::Vector2f at = outline->absolute_offset();
        const markup::Vector2f size = outline->box().size;
        EXPECT_EQ((markup::Rect{at.x, at.y, size.x, size.y}), c.hit);
        // The hit test agrees: just inside each corner of the outline is the element, just
        // outside is not.
        for (const auto& [x, y, inside] : std::vector<std::tuple<float, float, bool>>{
                 {at.x + 1, at.y + 1, true},
                 {at.x + size.x - 1, at.y + size.y - 1, true},
                 {at.x - 1, at.y + 1, false},
                 {at.x + size.x + 1, at.y + size.y - 1, false},
             }) {
            EXPECT_EQ(context->element_at_point({x, y}) == by_id("tile"), inside) << x << ", " << y;
        }
        char line[96];
        std::snprintf(line, sizeof(line), "box: %g, %g  %g x %g", double(c.hit.x), double(c.hit.y), double(c.hit.width),
                      double(c.hit.height));
        ASSERT_GE(debugger.lines().size(), 2u);
        EXPECT_EQ(debugger.lines()[1], line);
    }
}

} // namespace
} // namespace markup_test
