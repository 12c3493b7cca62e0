// Keyboard and controller navigation between absolutely placed boxes: the start element, the key,
// and where the focus ends.
#include <gtest/gtest.h>

#include <algorithm>

#include "markup/input.h"
#include "ui_test_support.h"

namespace {

using tavricui::ContextId;
using tavricui::Element;
using tavricui::NavigationType;
using ui_test::Probe;

// Test bed for focus moves. Boxes are placed absolutely, so the coordinates a test passes are the
// geometry the navigation works on. A test assigns and opens context_ first, since the builders
// create their elements in it, then closes it and runs a frame before it moves the focus with
// focus() and reads it back with focused().
class NavigationTest : public ui_test::UiFixture {
protected:
    Probe* box(Element* parent, float x, float y, float w, float h, bool text = false) {
        Probe* p = context_.create_element<Probe>(parent, 0u, "div", text);
        p->set_position(tavricui::Position::Absolute);
        p->set_left(x, tavricui::Unit::Px);
        p->set_top(y, tavricui::Unit::Px);
        p->set_width(w, tavricui::Unit::Px);
        p->set_height(h, tavricui::Unit::Px);
        return p;
    }
    // A box that can hold the focus. The default size of 50 by 20 leaves a gap of 10 between
    // entries stacked 30 apart.
    Probe* stop(Element* parent, float x, float y, float w = 50, float h = 20) {
        Probe* p = box(parent, x, y, w, h);
        p->enable_focus();
        return p;
    }
    // Containers sit at the origin with no size, so the left and top of their children read as
    // document coordinates, even two containers deep.
    Probe* container(Element* parent, NavigationType kind) {
        Probe* p = box(parent, 0, 0, 0, 0);
        p->set_as_navigation_container(kind);
        return p;
    }
    // The assertion is fatal only inside this helper: if the focus is refused, the helper returns
    // and the calling test carries on with a recorded failure.
    void focus(Element* e) {
        std::lock_guard ui(tavricui::ui_mutex());
        ASSERT_TRUE(e->focus());
    }
    // Gives the engine's element, not the Probe, which is why the tests compare it with markup()
    // of the expected box.
    markup::Element* focused() {
        std::lock_guard ui(tavricui::ui_mutex());
        return markup_context->focus_element();
    }

    ContextId context_;
};

// One key press. wrap and select_first are switches of the shared tree, not of the start element;
// they default to false so that a plain row also undoes what an earlier row turned on.
struct NavCase {
    const char* name;
    Probe* start;
    int key;
    Probe* expected;
    bool wrap = false;
    bool select_first = false;
};

TEST_F(NavigationTest, ArrowKeysMoveTheFocusThroughContainers) {
    context_ = make_shown_context();
    Probe *v[3], *d, *rows[3][3] = {}, *p, *a, *b, *e, *far, *h1, *h2, *x, *w[3], *under_text;
    Probe *list, *column;
    context_.open();
    Element* root = context_.get_root_element();
    // A vertical list, then a tab stop below it.
    list = container(root, NavigationType::Vertical);
    for (int i = 0; i < 3; ++i) {
        v[i] = stop(list, 10, 10 + 30.0f * i);
    }
    d = stop(root, 10, 120);
    // A grid of rows: three, three and two entries.
    Probe* grid = container(root, NavigationType::VerticalGrid);
    for (int r = 0; r < 3; ++r) {
        Probe* row = container(grid, NavigationType::HorizontalGrid);
        // The last row gets two stops, so rows[2][2] stays null and must not be used in a case.
        for (int c = 0; c < (r == 2 ? 2 : 3); ++c) {
            rows[r][c] = stop(row, 300 + 60.0f * c, 10 + 30.0f * r);
        }
    }
    // A free layout around p: b overlaps p's column and row and is nearer than a upward.
    Probe* spatial = container(root, NavigationType::Spatial);
    // p covers x 100 to 150 and y 200 to 250. Upward, a ends at 170, a gap of 30, while b reaches
    // down to 210 and so overlaps p. To the left, h1 and h2 both end at x 70, the same gap of 30;
    // h2 starts 10 below p's top and h1 starts 200 below it, which settles the tie.
    p = stop(spatial, 100, 200, 50, 50);
    a = stop(spatial, 100, 120, 50, 50);
    b = stop(spatial, 140, 160, 50, 50);
    e = stop(spatial, 200, 200, 50, 50);
    far = stop(spatial, 300, 200, 50, 50);
    h1 = stop(spatial, 20, 400, 50, 50);
    h2 = stop(spatial, 20, 210, 50, 50);
    // A horizontal row: a tab stop, then a vertical column entered from the side.
    Probe* side_row = container(root, NavigationType::Horizontal);
    // x starts at y 272. The column's entries start at 200, 230 and 260, so the last one is level
    // with x and is the nearest when the focus enters from the side.
    x = stop(side_row, 400, 272, 50, 10);
    column = container(side_row, NavigationType::Vertical);
    for (int i = 0; i < 3; ++i) {
        w[i] = stop(column, 500, 200 + 30.0f * i);
    }
    // A focusable child under an element that takes text: out of the navigation tree.
    Probe* label = box(root, 10, 440, 100, 30, true);
    under_text = stop(label, 0, 0);
    context_.close();
    frame({context_});

    using K = markup::KeyIdentifier;
    // Where start and expected are the same box, the key must leave the focus alone. The grid
    // carries a column index: from index 2 the two-entry row gives its last entry, index 1, and
    // going up from there arrives at index 1 again.
    const NavCase cases[] = {
        {"vertical down", v[0], K::KI_DOWN, v[1]},
        {"vertical up", v[2], K::KI_UP, v[1]},
        {"vertical end climbs to the next entry", v[2], K::KI_DOWN, d},
        {"vertical entered from below takes the last", d, K::KI_UP, v[2]},
        {"nothing above the document's first entry", v[0], K::KI_UP, v[0]},
        {"across a vertical list climbs to the document", v[1], K::KI_RIGHT, v[1]},
        {"wrap down", v[2], K::KI_DOWN, v[0], true},
        {"wrap up", v[0], K::KI_UP, v[2], true},
        {"grid right", rows[0][0], K::KI_RIGHT, rows[0][1]},
        {"grid row end", rows[0][2], K::KI_RIGHT, rows[0][2]},
        {"grid carries the column down", rows[0][2], K::KI_DOWN, rows[1][2]},
        {"grid carry to a shorter row", rows[1][2], K::KI_DOWN, rows[2][1]},
        {"grid carries the column up", rows[2][1], K::KI_UP, rows[1][1]},
        {"spatial up skips the overlapping box", p, K::KI_UP, a},
        {"spatial right takes the nearest edge", p, K::KI_RIGHT, e},
        {"spatial tie goes to the nearer secondary edge", p, K::KI_LEFT, h2},
        {"entering across takes the nearest entry", x, K::KI_RIGHT, w[2]},
        {"entering across takes the selected entry", x, K::KI_RIGHT, w[0], false, true},
        {"leaving a column sideways", w[1], K::KI_LEFT, x},
    };
    // Both switches are set before the key in each round, and the focus is placed anew, so no row
    // depends on where the one before it ended.
    for (const NavCase& c : cases) {
        list->set_nav_wrapping(c.wrap);
        w[0]->set_selected(c.select_first);
        focus(c.start);
        press_key(c.key);
        EXPECT_EQ(focused(), c.expected->markup()) << c.name;
    }
    (void)far;
    (void)h1;
    (void)b;

    // A focused element that the tree does not reach keeps the focus, with one warning.
    focus(under_text);
    ::testing::internal::CaptureStderr();
    press_key(K::KI_DOWN);
    const std::string warning = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(focused(), under_text->markup());
    EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(warning.rfind("[WARN] ", 0), 0u) << warning;
}

// The remembered focus is taken over by a frame, not by the key press, while destroying the
// element clears it at once.
TEST_F(NavigationTest, TheDocumentRemembersTheFocusOneFrameLateAndForgetsDestroyedElements) {
    context_ = make_shown_context();
    context_.open();
    Element* root = context_.get_root_element();
    Probe* first = stop(root, 10, 10);
    Probe* second = stop(root, 10, 40);
    Probe* hidden = stop(root, 10, 70);
    // Hidden but still in the tree, directly below second, so the next key down would land here if
    // hidden elements counted.
    hidden->hide();
    context_.close();
    frame({context_});
    focus(first);
    press_key(markup::KI_DOWN);
    EXPECT_EQ(focused(), second->markup());
    press_key(markup::KI_DOWN);
    EXPECT_EQ(focused(), second->markup()) << "a hidden element is no entry";
    // The only frame so far ran before anything had the focus, so nothing is remembered yet
    // although second has it now.
    EXPECT_EQ(context_.get_remembered_focus(), nullptr);
    frame({context_});
    EXPECT_EQ(context_.get_remembered_focus(), second);
    // No frame follows the removal: the remembered pointer has to be null straight away, or it
    // would refer to a destroyed element.
    in_context(context_, [&] { root->remove_child(second->resource_id(), true); });
    EXPECT_EQ(context_.get_remembered_focus(), nullptr);
}

} // namespace
