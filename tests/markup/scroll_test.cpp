#include "markup_test_util.h"

namespace markup_test {
namespace {

class ManualClock final : public markup::SystemInterface {
public:
    double elapsed_time() override { return now; }
    void set_mouse_cursor(const std::string& name) override { cursor = name; }
    double now = 0.0;
    std::string cursor = "unset";
};

const char* const scroll_sheet = "div { display: block; } body { width: 100%; height: 100%; }"
                                 "scrollbarvertical { width: 12px; } scrollbarvertical slidertrack { width: 12px; }"
                                 "scrollbarvertical sliderbar { width: 12px; }"
                                 "#outer { width: 300px; height: 200px; overflow-y: auto; }"
                                 "#inner { height: 100px; overflow-y: auto; }"
                                 ".tall { height: 400px; } .row { height: 50px; }"
                                 "#plain { height: 100px; overflow: hidden; }";

std::string scroll_body() {
    std::string rows;
    for (int i = 0; i < 8; ++i) rows += "<div class=\"row\" id=\"r" + std::to_string(i) + "\"></div>";
    return "<div id=\"outer\"><div id=\"inner\">" + rows + "</div><div class=\"tall\" id=\"filler\"></div></div>";
}

TEST_F(DocumentFixture, ScrollbarTakesItsStyledWidth) {
    load(scroll_sheet, scroll_body());
    markup::Element* outer = by_id("outer");
    ASSERT_NE(outer->vertical_scrollbar(), nullptr);
    EXPECT_FLOAT_EQ(outer->client_width(), 288.0f);
    EXPECT_FLOAT_EQ(box("filler").width, 288.0f);
    EXPECT_FLOAT_EQ(outer->max_scroll().y, 300.0f); // 100 + 400 of content in 200
    // The thumb is as long as the visible share of the content.
    markup::Element* thumb = outer->vertical_scrollbar()->child(2);
    ASSERT_EQ(thumb->tag(), "sliderbar");
    EXPECT_FLOAT_EQ(thumb->box().size.y, 200.0f * 200.0f / 500.0f);
    outer->set_scroll_offset({0, 300});
    EXPECT_FLOAT_EQ(thumb->absolute_offset().y, 200.0f - 80.0f);
    EXPECT_FLOAT_EQ(outer->vertical_scrollbar()->absolute_offset().y, 0.0f); // the bar does not scroll away
    // Content that fits needs no bar.
    by_id("filler")->set_property("height", "10px");
    by_id("inner")->set_property("display", "none");
    context->update();
    EXPECT_EQ(outer->vertical_scrollbar(), nullptr);
    EXPECT_FLOAT_EQ(outer->client_width(), 300.0f);
}

class ScrollCounter final : public markup::EventListener {
public:
    void process_event(markup::Event& e) override { seen.push_back(e.current_element()->id()); }
    std::vector<std::string> seen;
};

TEST_F(DocumentFixture, WheelScrollsTheInnermostContainerThatCanMove) {
    load(scroll_sheet, scroll_body());
    markup::Element* inner = by_id("inner");
    markup::Element* outer = by_id("outer");
    ScrollCounter scrolls;
    inner->add_event_listener("scroll", &scrolls);
    outer->add_event_listener("scroll", &scrolls);
    context->process_mouse_move(50, 50, 0); // over the inner list
    EXPECT_FALSE(context->process_mouse_wheel(1.0f, 0));
    EXPECT_FLOAT_EQ(inner->scroll_offset().y, 60.0f);
    EXPECT_FLOAT_EQ(outer->scroll_offset().y, 0.0f);
    context->process_mouse_wheel(10.0f, 0); // the inner list stops at its end
    EXPECT_FLOAT_EQ(inner->scroll_offset().y, 300.0f);
    context->process_mouse_wheel(1.0f, 0); // so the outer one moves
    EXPECT_FLOAT_EQ(outer->scroll_offset().y, 60.0f);
    EXPECT_FLOAT_EQ(inner->scroll_offset().y, 300.0f);
    context->process_mouse_move(50, 20, 0); // the inner list moved up with the outer one
    context->process_mouse_wheel(-1.0f, 0); // upwards the inner one can move again
    EXPECT_FLOAT_EQ(inner->scroll_offset().y, 240.0f);
    // "scroll" goes to the container that moved, and does not bubble.
    EXPECT_EQ(scrolls.seen, (std::vector<std::string>{"inner", "inner", "outer", "inner"}));
    inner->remove_event_listener("scroll", &scrolls);
    outer->remove_event_listener("scroll", &scrolls);
}

// Counts the events of the types it is attached for, by type.
class EventTally final : public markup::EventListener {
public:
    void process_event(markup::Event& e) override { seen.push_back(e.type()); }
    std::vector<std::string> seen;
};

// The outer list's bar lies at x 288 to 300 over its 200 px; its thumb is 80 px long, so it
// travels 120 px over the 300 px the list scrolls.
TEST_F(DocumentFixture, TheThumbDragsWithThePointerAndTheTrackPages) {
    load(scroll_sheet, scroll_body());
    markup::Element* outer = by_id("outer");
    markup::Element* thumb = outer->vertical_scrollbar()->child(2);
    ASSERT_EQ(thumb->tag(), "sliderbar");
    EventTally page;
    for (const char* type : {"mousedown", "mouseup", "click", "dragstart"}) outer->add_event_listener(type, &page);
    ScrollCounter scrolls;
    outer->add_event_listener("scroll", &scrolls);

    // Taken 40 px below its top, the thumb follows the pointer: 60 px of travel is half the range.
    context->process_mouse_move(294, 40, 0);
    EXPECT_FALSE(context->process_mouse_button_down(0, 0));
    EXPECT_TRUE(thumb->has_pseudo_class("active"));
    context->process_mouse_move(294, 100, 0);
    EXPECT_FLOAT_EQ(outer->scroll_offset().y, 150.0f);
    EXPECT_FLOAT_EQ(thumb->absolute_offset().y, 60.0f);
    // Captured: the pointer may leave the bar, and the thumb stops at the track's ends.
    context->process_mouse_move(20, 900, 0);
    EXPECT_FLOAT_EQ(outer->scroll_offset().y, 300.0f);
    EXPECT_EQ(context->hover_element(), thumb);
    context->process_mouse_move(20, -50, 0);
    EXPECT_FLOAT_EQ(outer->scroll_offset().y, 0.0f);
    context->process_mouse_move(294, 70, 0);
    EXPECT_FALSE(context->process_mouse_button_up(0, 0));
    EXPECT_FALSE(thumb->has_pseudo_class("active"));
    EXPECT_FLOAT_EQ(outer->scroll_offset().y, 75.0f);
    context->process_mouse_move(294, 150, 0); // no longer held: a move scrolls nothing
    EXPECT_FLOAT_EQ(outer->scroll_offset().y, 75.0f);

    // The thumb now covers 30 to 110: a press below it pages down one view, above it pages up.
    const auto click = [&](int y) {
        context->process_mouse_move(294, y, 0);
        context->process_mouse_button_down(0, 0);
        context->process_mouse_button_up(0, 0);
    };
    click(150);
    EXPECT_FLOAT_EQ(outer->scroll_offset().y, 275.0f);
    click(199); // past the end: it stops there
    EXPECT_FLOAT_EQ(outer->scroll_offset().y, 300.0f);
    click(5);
    EXPECT_FLOAT_EQ(outer->scroll_offset().y, 100.0f);

    EXPECT_TRUE(page.seen.empty()) << "the page heard " << page.seen.front();
    EXPECT_EQ(scrolls.seen.size(), 7u); // one per move of the offset
    for (const char* type : {"mousedown", "mouseup", "click", "dragstart"}) outer->remove_event_listener(type, &page);
    outer->remove_event_listener("scroll", &scrolls);
}

TEST_F(DocumentFixture, WheelScrollsInDensityIndependentSteps) {
    load(scroll_sheet, scroll_body());
    context->set_density_independent_pixel_ratio(0.5f);
    context->update();
    context->process_mouse_move(50, 20, 0);
    context->process_mouse_wheel(1.0f, 0);
    EXPECT_FLOAT_EQ(by_id("inner")->scroll_offset().y, 30.0f);
}

TEST_F(DocumentFixture, ScrollIntoViewBringsTheElementFullyIntoView) {
    load(scroll_sheet, scroll_body());
    markup::Element* inner = by_id("inner");
    markup::Element* row = by_id("r5"); // 250..300 inside a 100 px high view
    ASSERT_TRUE(context->focus(row));
    row->scroll_into_view(false);
    EXPECT_FLOAT_EQ(inner->scroll_offset().y, 200.0f); // nearest edge: its bottom at the view's bottom
    const markup::Rect r = box("r5");
    const markup::Vector2f view = inner->absolute_offset();
    EXPECT_GE(r.y, view.y);
    EXPECT_LE(r.bottom(), view.y + inner->client_height());
    by_id("r1")->scroll_into_view(false); // above the view: its top at the view's top
    EXPECT_FLOAT_EQ(inner->scroll_offset().y, 50.0f);
    by_id("r1")->scroll_into_view(false); // already visible: nothing moves
    EXPECT_FLOAT_EQ(inner->scroll_offset().y, 50.0f);
    // The outer container scrolls too when the inner one is out of its view.
    by_id("filler")->set_property("height", "1000px");
    context->update();
    by_id("outer")->set_scroll_offset({0, 600});
    by_id("r7")->scroll_into_view(false);
    EXPECT_FLOAT_EQ(inner->scroll_offset().y, 300.0f);
    EXPECT_FLOAT_EQ(by_id("outer")->scroll_offset().y, 50.0f); // the row's top at the outer view's top
    EXPECT_FLOAT_EQ(box("r7").y, 0.0f);
}

// A scroller inside a flex item allowed to shrink below its content: working out the item's size
// lays the scroller out at its whole content's height once, yet a relayout keeps where it was
// scrolled to, and a shorter content still brings the offset back within range.
TEST_F(DocumentFixture, ScrollInAShrunkFlexItemOutlivesARelayout) {
    std::string rows;
    for (int i = 0; i < 20; ++i) rows += "<div class=\"row\" id=\"s" + std::to_string(i) + "\"></div>";
    load(std::string(scroll_sheet) + "#col { display: flex; flex-direction: column; width: 300px; height: 400px; }"
                                     "#head { height: 40px; } #item { flex: 1 1 auto; min-height: 0; }"
                                     "#rows { height: 100%; overflow-y: auto; }",
         R"(<div id="col"><div id="head"></div><div id="item"><div id="rows">)" + rows + "</div></div></div>");
    markup::Element* scroller = by_id("rows");
    expect_boxes({{"item", 0, 40, 300, 360}, {"rows", 0, 40, 300, 360}});
    ASSERT_FLOAT_EQ(scroller->max_scroll().y, 20 * 50.0f - 360.0f);
    scroller->set_scroll_offset({0, 500});
    by_id("s3")->set_property("height", "60px");
    context->update();
    EXPECT_FLOAT_EQ(scroller->scroll_offset().y, 500.0f);
    EXPECT_FLOAT_EQ(box("s19").y, 40.0f + 19 * 50.0f + 10.0f - 500.0f);
    // Rows taken away: the offset follows the new end.
    for (int i = 10; i < 20; ++i) by_id(("s" + std::to_string(i)).c_str())->set_property("display", "none");
    context->update();
    EXPECT_FLOAT_EQ(scroller->scroll_offset().y, 10 * 50.0f + 10.0f - 360.0f);
}

TEST_F(DocumentFixture, SmoothScrollAdvancesWithTheClock) {
    ManualClock clock;
    load(scroll_sheet, scroll_body());
    context->set_system_interface(&clock);
    context->update();
    markup::Element* inner = by_id("inner");
    by_id("r5")->scroll_into_view(true);
    EXPECT_FLOAT_EQ(inner->scroll_offset().y, 0.0f); // nothing moves before time passes
    clock.now += 0.05;
    context->update();
    const float first = inner->scroll_offset().y;
    EXPECT_GT(first, 0.0f);
    EXPECT_LT(first, 200.0f);
    for (int i = 0; i < 40; ++i) {
        clock.now += 0.05;
        context->update();
    }
    EXPECT_FLOAT_EQ(inner->scroll_offset().y, 200.0f);
    context->set_system_interface(nullptr);
}

TEST_F(DocumentFixture, LayoutQueries) {
    load(scroll_sheet +
             std::string("#box { position: relative; margin-top: 30px; padding: 5px; border-width: 2px; width: 100px; }"
                         "#child { height: 20px; margin-top: 4px; }"),
         R"(<div id="box"><div id="child"></div></div>)");
    markup::Element* child = by_id("child");
    EXPECT_EQ(child->offset_parent(), by_id("box"));
    EXPECT_FLOAT_EQ(child->offset_top(), 2.0f + 5.0f + 4.0f);
    EXPECT_FLOAT_EQ(by_id("box")->client_width(), 110.0f);
    EXPECT_FLOAT_EQ(by_id("box")->client_height(), 5.0f + 4.0f + 20.0f + 5.0f);
    const markup::Rect content = by_id("box")->box().content_rect();
    EXPECT_EQ(content, (markup::Rect{7, 7, 100, 24}));
}

TEST_F(DocumentFixture, CursorFollowsTheHoveredElement) {
    ManualClock system;
    load("div { display: block; height: 50px; } #a { cursor: pointer; }", R"(<div id="a"></div><div id="b"></div>)");
    context->set_system_interface(&system);
    context->process_mouse_move(5, 5, 0);
    EXPECT_EQ(system.cursor, "pointer");
    context->process_mouse_move(5, 75, 0);
    EXPECT_EQ(system.cursor, "");
    context->set_system_interface(nullptr);
}

} // namespace
} // namespace markup_test
