/*
 * Lays out a settings page as a column with a header bar, a two-column body and a footer bar. The
 * page builds all three at once and keeps the bars hidden until a show call reveals one and
 * returns it for filling. Bars hold a left and a right group, and the body holds two equal
 * columns. Showing or hiding the footer also moves the rounded bottom corners between page and
 * footer, so these two have to change together.
 */
#include "tavricui/elements/config_page.h"

namespace tavricui {

namespace {

// Shared by the page and the footer, so the bottom corners keep their shape whichever of them is
// the lowest part.
constexpr float bottom_radius = 16.0f;

} // namespace

ConfigHeaderFooter::ConfigHeaderFooter(ResourceId id, Element* parent, bool is_header)
    : Element(id, parent, 0, "div", false) {
    ContextId context = get_current_context();
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_direction(FlexDirection::Row);
    set_align_items(AlignItems::Center);
    // With two groups as children, this pushes one to each end of the bar.
    set_justify_content(JustifyContent::SpaceBetween);
    set_width(100.0f, Unit::Percent);
    set_height_auto();
    set_as_navigation_container(NavigationType::Horizontal);
    set_padding(20.0f, Unit::Dp);
    set_background_color(theme::color::BGShadow);
    // The dividing line lies on the side facing the body: below a header, above a footer. Only the
    // footer touches the page's bottom edge, so only it rounds its corners.
    if (is_header) {
        set_border_bottom_width(theme::border::width, Unit::Dp);
        set_border_bottom_color(theme::color::BorderSoft);
    } else {
        set_border_top_width(theme::border::width, Unit::Dp);
        set_border_top_color(theme::color::BorderSoft);
        set_border_bottom_left_radius(bottom_radius, Unit::Dp);
        set_border_bottom_right_radius(bottom_radius, Unit::Dp);
    }
    // Groups take the size of their content, and each is a horizontal navigation container of its
    // own inside the bar's.
    auto make_group = [&](JustifyContent justify) {
        Container* group = context.create_element<Container>(this, FlexDirection::Row, justify, 0u);
        group->set_align_items(AlignItems::Center);
        group->set_width_auto();
        group->set_height_auto();
        group->set_flex_basis_auto();
        group->set_gap(8.0f, Unit::Dp);
        group->set_as_navigation_container(NavigationType::Horizontal);
        return group;
    };
    // Creation order is layout order in the row, so the left group has to come first.
    left_ = make_group(JustifyContent::FlexStart);
    right_ = make_group(JustifyContent::FlexEnd);
}

ConfigHeaderFooter::~ConfigHeaderFooter() = default;

ConfigBody::ConfigBody(ResourceId id, Element* parent) : Element(id, parent, 0, "div", false) {
    ContextId context = get_current_context();
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_grow(1.0f);
    set_flex_shrink(1.0f);
    set_flex_basis_auto();
    // Not held at its content's height: the page's footer stays in the page, and the columns
    // scroll what does not fit.
    set_min_height(0.0f, Unit::Dp);
    set_flex_direction(FlexDirection::Row);
    set_width(100.0f, Unit::Percent);
    auto make_column = [&] {
        Element* column = context.create_element<Element>(this, 0u, "div", false);
        column->set_flex_grow(1.0f);
        column->set_flex_shrink(1.0f);
        // Both columns ask for the full width and shrink equally, which leaves each with half. In
        // an 800 dp body, padding aside, they ask for 1600 together and each gives up 400.
        column->set_flex_basis(100.0f, Unit::Percent);
        column->set_width_auto();
        column->set_height_auto();
        column->set_padding(16.0f, Unit::Dp);
        return column;
    };
    left_ = make_column();
    right_ = make_column();
}

ConfigBody::~ConfigBody() = default;

ConfigPage::ConfigPage(ResourceId id, Element* parent, uint32_t events_enabled)
    : Element(id, parent, events_enabled, "div", false) {
    ContextId context = get_current_context();
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_grow(1.0f);
    set_flex_shrink(1.0f);
    set_flex_basis(100.0f, Unit::Percent);
    set_flex_direction(FlexDirection::Column);
    set_justify_content(JustifyContent::SpaceBetween);
    set_width(100.0f, Unit::Percent);
    set_height(100.0f, Unit::Percent);

    // Header, body and footer are created in the order they stack. The bars exist from the start
    // and are only hidden, so show calls hand out the same pointers each time and a bar keeps its
    // content while hidden.
    header_ = context.create_element<ConfigHeaderFooter>(this, true);
    header_->set_display(Display::None);
    body_ = context.create_element<ConfigBody>(this);
    // With no footer showing, the page itself is the lowest part and rounds its corners.
    set_border_bottom_left_radius(bottom_radius, Unit::Dp);
    set_border_bottom_right_radius(bottom_radius, Unit::Dp);
    footer_ = context.create_element<ConfigHeaderFooter>(this, false);
    footer_->set_display(Display::None);
}

ConfigPage::~ConfigPage() = default;

// Leaves the corners alone, because the header sits at the top and only the bottom is rounded.
ConfigHeaderFooter* ConfigPage::show_header() {
    header_->set_display(Display::Flex);
    return header_;
}

void ConfigPage::hide_header() { header_->set_display(Display::None); }

ConfigHeaderFooter* ConfigPage::show_footer() {
    footer_->set_display(Display::Flex);
    // The footer now forms the bottom edge with its own rounded corners, so the page gives up its
    // rounding.
    set_border_bottom_left_radius(0.0f, Unit::Dp);
    set_border_bottom_right_radius(0.0f, Unit::Dp);
    return footer_;
}

void ConfigPage::hide_footer() {
    footer_->set_display(Display::None);
    // Undoes what show_footer did to the corners, returning the page to its state after
    // construction.
    set_border_bottom_left_radius(bottom_radius, Unit::Dp);
    set_border_bottom_right_radius(bottom_radius, Unit::Dp);
}

} // namespace tavricui
