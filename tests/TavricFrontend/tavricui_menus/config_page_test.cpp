// The page frame: which element draws the rounded bottom edge as the footer and header come and
// go, read back from the styles the frame gives its elements.
#include <gtest/gtest.h>

#include <functional>

#include "menu_test_support.h"
#include "tavricui/elements/config_page.h"

namespace {

using markup::PropertyId;
using tavricui::ConfigPage;

// A length property in dp, or -1 when the element has none.
float dp(const tavricui::Element& element, PropertyId id) {
    // A property stored in another unit also reads as -1, so a radius switched from dp to some
    // other unit fails the comparisons below just like a missing one.
    auto it = element.properties().find(id);
    if (it == element.properties().end() || it->second.unit != markup::Unit::Dp) {
        return -1.0f;
    }
    return it->second.number;
}

bool displayed(const tavricui::Element& element) { return element.get_display() != tavricui::Display::None; }

// The fields stand in the order the brace lists below use: top left, top right, bottom right,
// bottom left. Equality is exact, which suits radii that are set as whole numbers and read back
// unchanged.
struct Corners {
    float top_left, top_right, bottom_right, bottom_left;
    bool operator==(const Corners&) const = default;
};

Corners corners(const tavricui::Element& element) {
    return {dp(element, PropertyId::BorderTopLeftRadius), dp(element, PropertyId::BorderTopRightRadius),
            dp(element, PropertyId::BorderBottomRightRadius), dp(element, PropertyId::BorderBottomLeftRadius)};
}

class ConfigPageTest : public menu_test::MenuFixture {};

TEST_F(ConfigPageTest, ExactlyOneElementRoundsTheBottomEdge) {
    start_ui();
    tavricui::ContextId context = make_shown_context();
    const Corners rounded{-1.0f, -1.0f, 16.0f, 16.0f};
    // Square differs from none: here the bottom radii are present with the value 0, while -1 means
    // the element carries no such property. A page whose footer is shown has to set them to 0, not
    // drop them.
    const Corners square{-1.0f, -1.0f, 0.0f, 0.0f};
    const Corners none{-1.0f, -1.0f, -1.0f, -1.0f};
    struct Case {
        const char* name;
        // The steps run on a new page, joined by the comma operator from left to right, so the
        // order of the calls within a case is part of what it checks.
        std::function<void(ConfigPage&)> steps;
        Corners page;
        bool header_shown;
        bool footer_shown;
    };
    const Case cases[] = {
        {"a new page", [](ConfigPage&) {}, rounded, false, false},
        {"footer shown", [](ConfigPage& p) { p.show_footer(); }, square, false, true},
        {"footer shown then hidden", [](ConfigPage& p) { p.show_footer(), p.hide_footer(); }, rounded, false, false},
        {"footer shown twice", [](ConfigPage& p) { p.show_footer(), p.show_footer(); }, square, false, true},
        {"footer shown, hidden, shown", [](ConfigPage& p) { p.show_footer(), p.hide_footer(), p.show_footer(); },
         square, false, true},
        {"header shown", [](ConfigPage& p) { p.show_header(); }, rounded, true, false},
        {"header shown with the footer", [](ConfigPage& p) { p.show_footer(), p.show_header(); }, square, true, true},
        {"header shown then hidden", [](ConfigPage& p) { p.show_header(), p.hide_header(); }, rounded, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        in_context(context, [&] {
            ConfigPage* page = context.create_element<ConfigPage>(context.get_root_element(), 0u);
            c.steps(*page);
            EXPECT_EQ(corners(*page), c.page);
            EXPECT_EQ(displayed(*page->get_header()), c.header_shown);
            EXPECT_EQ(displayed(*page->get_footer()), c.footer_shown);
            EXPECT_TRUE(displayed(*page->get_body()));
            // The footer always carries the rounded corners it shows with; the header never rounds.
            EXPECT_EQ(corners(*page->get_footer()), rounded);
            EXPECT_EQ(corners(*page->get_header()), none);
            // The page goes away with its case, so radii or display values left by one case cannot
            // reach the next. The page pointer is dead after this line.
            context.get_root_element()->clear_children();
        });
    }
}

} // namespace
