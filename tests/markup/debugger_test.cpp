// The engine's debugger over a small document: what its panel says about the hovered element, its
// event log, and that its overlay takes no input.
#include "markup/debugger.h"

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

} // namespace
} // namespace markup_test
