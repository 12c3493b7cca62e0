// Style setters: what each one stores, with its units, keyword mappings, clamps and ignores.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tavricui/core/style.h"

namespace {

using markup::Property;
using markup::PropertyId;
using tavricui::Style;
namespace ui = tavricui;

// Short builders for the expected side of the tables. They make the engine's own properties
// directly, without going through the style code under test.
Property len(float v, markup::Unit u) { return Property::length(v, u); }
// Keywords are compared as numbers. Many rows write the number itself, which ties the setter's
// enum to the value the engine reads and not merely to a name.
Property kw(int k) { return Property::make_keyword(k); }
Property num(float v) { return Property::make_number(v); }
Property col(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return Property::make_colour({r, g, b, a}); }
Property str(const char* s) { return Property::make_string(s); }

// These are the engine's units, used for expected values. The setters take tavricui::Unit, so a
// row such as "left px" also checks the translation from one to the other.
constexpr auto Px = markup::Unit::Px;
constexpr auto Dp = markup::Unit::Dp;
constexpr auto Pct = markup::Unit::Percent;

// Turns a number into an enum value that need not have an enumerator, to try what a setter does
// with input beyond its range.
template <typename E>
E raw(uint32_t v) {
    return static_cast<E>(v);
}

// One call on an empty style. The expected list names each property that must exist afterwards, so
// an empty list means that the call has to be ignored.
struct SetterCase {
    const char* name;
    std::function<void(Style&)> apply;
    std::vector<std::pair<PropertyId, Property>> expected; // the whole map afterwards
};

// Values beyond an enum are handled in one of two ways, and the table fixes which. Visibility,
// position, cursor, flex direction, font style, pointer events and theme colour store nothing.
// Display falls back to block, keyword 1, while justify, align, overflow, text align, white space,
// overflow wrap, text transform, drag and tab index fall back to keyword 0. Two rows stand apart:
// an unknown unit stores the bare number, and an unknown navigation direction stores its value
// under PropertyId::Invalid.
TEST(StyleSetters, StoreTheirPropertiesValuesAndUnits) {
    // The theme's primary colour with the alpha from its table entry, which is used when no alpha
    // is passed. An alpha of -1 also asks for the table's value, so the shadow colour comes out
    // with 0x59. Any other alpha is reduced to its low byte: 300 is 256 + 44 and is stored as 44.
    // An alpha of 0 is a real value and gives full transparency.
    const Property primary = col(0x1D, 0x5D, 0xE2, 0xFF);
    // Setters for a whole box write one property per side or corner, so nothing is stored under a
    // shorthand. set_flex without a basis still stores one, as keyword 0, and so replaces a basis
    // set earlier. set_typography writes five properties at once. The font weight keeps only the
    // low bits: 0x100002BC becomes 0x2BC, which is 700.
    const SetterCase cases[] = {
        {"visibility hidden",
         [](Style& s) { s.set_visibility(ui::Visibility::Hidden); },
         {{PropertyId::Visibility, kw(1)}}},
        {"visibility 2 ignored", [](Style& s) { s.set_visibility(raw<ui::Visibility>(2)); }, {}},
        {"position absolute",
         [](Style& s) { s.set_position(ui::Position::Absolute); },
         {{PropertyId::Position, kw(markup::keyword::PositionAbsolute)}}},
        {"position relative",
         [](Style& s) { s.set_position(ui::Position::Relative); },
         {{PropertyId::Position, kw(markup::keyword::PositionRelative)}}},
        {"position 2 ignored", [](Style& s) { s.set_position(raw<ui::Position>(2)); }, {}},
        {"left px", [](Style& s) { s.set_left(5, ui::Unit::Px); }, {{PropertyId::Left, len(5, Px)}}},
        {"inset dp",
         [](Style& s) { s.set_inset(3, ui::Unit::Dp); },
         {{PropertyId::Top, len(3, Dp)},
          {PropertyId::Right, len(3, Dp)},
          {PropertyId::Bottom, len(3, Dp)},
          {PropertyId::Left, len(3, Dp)}}},
        {"width percent", [](Style& s) { s.set_width(50, ui::Unit::Percent); }, {{PropertyId::Width, len(50, Pct)}}},
        {"width unit 3 has no unit",
         [](Style& s) { s.set_width(50, raw<ui::Unit>(3)); },
         {{PropertyId::Width, num(50)}}},
        {"width auto", [](Style& s) { s.set_width_auto(); }, {{PropertyId::Width, kw(markup::keyword::Auto)}}},
        {"max height", [](Style& s) { s.set_max_height(10, ui::Unit::Px); }, {{PropertyId::MaxHeight, len(10, Px)}}},
        {"padding",
         [](Style& s) { s.set_padding(2, ui::Unit::Dp); },
         {{PropertyId::PaddingTop, len(2, Dp)},
          {PropertyId::PaddingRight, len(2, Dp)},
          {PropertyId::PaddingBottom, len(2, Dp)},
          {PropertyId::PaddingLeft, len(2, Dp)}}},
        {"margin auto",
         [](Style& s) { s.set_margin_auto(); },
         {{PropertyId::MarginTop, kw(0)},
          {PropertyId::MarginRight, kw(0)},
          {PropertyId::MarginBottom, kw(0)},
          {PropertyId::MarginLeft, kw(0)}}},
        {"margin top", [](Style& s) { s.set_margin_top(1, ui::Unit::Px); }, {{PropertyId::MarginTop, len(1, Px)}}},
        {"border width",
         [](Style& s) { s.set_border_width(1.1f, ui::Unit::Dp); },
         {{PropertyId::BorderTopWidth, len(1.1f, Dp)},
          {PropertyId::BorderRightWidth, len(1.1f, Dp)},
          {PropertyId::BorderBottomWidth, len(1.1f, Dp)},
          {PropertyId::BorderLeftWidth, len(1.1f, Dp)}}},
        {"border radius",
         [](Style& s) { s.set_border_radius(8, ui::Unit::Dp); },
         {{PropertyId::BorderTopLeftRadius, len(8, Dp)},
          {PropertyId::BorderTopRightRadius, len(8, Dp)},
          {PropertyId::BorderBottomRightRadius, len(8, Dp)},
          {PropertyId::BorderBottomLeftRadius, len(8, Dp)}}},
        {"background colour",
         [](Style& s) {
             // Four different small numbers, so that channels stored in the wrong order would be
             // noticed. An explicit colour keeps its own alpha and does not consult the theme.
             s.set_background_color(ui::Color{1, 2, 3, 4});
         },
         {{PropertyId::BackgroundColor, col(1, 2, 3, 4)}}},
        {"background theme, table alpha",
         [](Style& s) { s.set_background_color(ui::theme::color::Primary); },
         {{PropertyId::BackgroundColor, primary}}},
        {"background theme, alpha -1",
         [](Style& s) { s.set_background_color(ui::theme::color::BGShadow, -1); },
         {{PropertyId::BackgroundColor, col(0, 0, 0, 0x59)}}},
        {"background theme, alpha 300",
         [](Style& s) { s.set_background_color(ui::theme::color::Primary, 300); },
         {{PropertyId::BackgroundColor, col(0x1D, 0x5D, 0xE2, 44)}}},
        {"border theme colour",
         [](Style& s) { s.set_border_color(ui::theme::color::Danger, 0x80); },
         {{PropertyId::BorderTopColor, col(0xFF, 0x35, 0x1F, 0x80)},
          {PropertyId::BorderRightColor, col(0xFF, 0x35, 0x1F, 0x80)},
          {PropertyId::BorderBottomColor, col(0xFF, 0x35, 0x1F, 0x80)},
          {PropertyId::BorderLeftColor, col(0xFF, 0x35, 0x1F, 0x80)}}},
        {"border right colour",
         [](Style& s) {
             // The setter for one side must leave the other three alone; the size check in the
             // loop below would catch a stray property.
             s.set_border_right_color(ui::Color{9, 8, 7, 6});
         },
         {{PropertyId::BorderRightColor, col(9, 8, 7, 6)}}},
        {"colour outside the theme ignored", [](Style& s) { s.set_color(raw<ui::theme::color>(93), 10); }, {}},
        {"image colour",
         [](Style& s) { s.set_image_color(ui::theme::color::White, 0); },
         {{PropertyId::ImageColor, col(255, 255, 255, 0)}}},
        {"cursor pointer", [](Style& s) { s.set_cursor(ui::Cursor::Pointer); }, {{PropertyId::Cursor, str("pointer")}}},
        {"cursor none", [](Style& s) { s.set_cursor(ui::Cursor::None); }, {{PropertyId::Cursor, str("")}}},
        {"cursor 2 ignored", [](Style& s) { s.set_cursor(raw<ui::Cursor>(2)); }, {}},
        {"opacity", [](Style& s) { s.set_opacity(0.5f); }, {{PropertyId::Opacity, num(0.5f)}}},
        {"display flex", [](Style& s) { s.set_display(ui::Display::Flex); }, {{PropertyId::Display, kw(5)}}},
        {"display 20 is block", [](Style& s) { s.set_display(raw<ui::Display>(20)); }, {{PropertyId::Display, kw(1)}}},
        {"justify 6 is flex-start",
         [](Style& s) { s.set_justify_content(raw<ui::JustifyContent>(6)); },
         {{PropertyId::JustifyContent, kw(0)}}},
        {"justify space-evenly",
         [](Style& s) { s.set_justify_content(ui::JustifyContent::SpaceEvenly); },
         {{PropertyId::JustifyContent, kw(5)}}},
        {"flex grow shrink",
         [](Style& s) { s.set_flex(1, 0); },
         {{PropertyId::FlexGrow, num(1)}, {PropertyId::FlexShrink, num(0)}, {PropertyId::FlexBasis, kw(0)}}},
        {"flex with basis",
         [](Style& s) { s.set_flex(2, 1, 30, ui::Unit::Percent); },
         {{PropertyId::FlexGrow, num(2)}, {PropertyId::FlexShrink, num(1)}, {PropertyId::FlexBasis, len(30, Pct)}}},
        {"flex direction column",
         [](Style& s) { s.set_flex_direction(ui::FlexDirection::Column); },
         {{PropertyId::FlexDirection, kw(markup::keyword::Column)}}},
        {"flex direction row-reverse",
         [](Style& s) { s.set_flex_direction(ui::FlexDirection::RowReverse); },
         {{PropertyId::FlexDirection, kw(markup::keyword::RowReverse)}}},
        {"flex direction 4 ignored", [](Style& s) { s.set_flex_direction(raw<ui::FlexDirection>(4)); }, {}},
        {"align 5 is flex-start",
         [](Style& s) { s.set_align_items(raw<ui::AlignItems>(5)); },
         {{PropertyId::AlignItems, kw(0)}}},
        {"align stretch",
         [](Style& s) { s.set_align_items(ui::AlignItems::Stretch); },
         {{PropertyId::AlignItems, kw(4)}}},
        {"overflow scroll",
         [](Style& s) { s.set_overflow(ui::Overflow::Scroll); },
         {{PropertyId::OverflowX, kw(3)}, {PropertyId::OverflowY, kw(3)}}},
        {"overflow-y 4 is visible",
         [](Style& s) { s.set_overflow_y(raw<ui::Overflow>(4)); },
         {{PropertyId::OverflowY, kw(0)}}},
        {"font size", [](Style& s) { s.set_font_size(20, ui::Unit::Dp); }, {{PropertyId::FontSize, len(20, Dp)}}},
        {"font style italic",
         [](Style& s) { s.set_font_style(ui::FontStyle::Italic); },
         {{PropertyId::FontStyle, kw(1)}}},
        {"font style 2 ignored", [](Style& s) { s.set_font_style(raw<ui::FontStyle>(2)); }, {}},
        {"font weight low bits", [](Style& s) { s.set_font_weight(0x100002BC); }, {{PropertyId::FontWeight, kw(700)}}},
        {"typography",
         [](Style& s) { s.set_typography(ui::theme::Typography::LabelXS); },
         {{PropertyId::FontSize, len(18, Dp)},
          {PropertyId::FontWeight, kw(400)},
          {PropertyId::FontStyle, kw(0)},
          {PropertyId::LineHeight, len(18, Dp)},
          {PropertyId::LetterSpacing, len(2.52f, Dp)}}},
        {"text align 4 is left",
         [](Style& s) { s.set_text_align(raw<ui::TextAlign>(4)); },
         {{PropertyId::TextAlign, kw(0)}}},
        {"white space pre-line",
         [](Style& s) { s.set_white_space(ui::WhiteSpace::PreLine); },
         {{PropertyId::WhiteSpace, kw(4)}}},
        {"white space 5 is normal",
         [](Style& s) { s.set_white_space(raw<ui::WhiteSpace>(5)); },
         {{PropertyId::WhiteSpace, kw(0)}}},
        {"overflow wrap break-word",
         [](Style& s) { s.set_overflow_wrap(ui::OverflowWrap::BreakWord); },
         {{PropertyId::OverflowWrap, kw(1)}}},
        {"overflow wrap 2 is normal",
         [](Style& s) { s.set_overflow_wrap(raw<ui::OverflowWrap>(2)); },
         {{PropertyId::OverflowWrap, kw(0)}}},
        {"text transform 4 is none",
         [](Style& s) { s.set_text_transform(raw<ui::TextTransform>(4)); },
         {{PropertyId::TextTransform, kw(0)}}},
        {"gap",
         [](Style& s) { s.set_gap(4, ui::Unit::Px); },
         {{PropertyId::RowGap, len(4, Px)}, {PropertyId::ColumnGap, len(4, Px)}}},
        {"drag clone", [](Style& s) { s.set_drag(ui::Drag::Clone); }, {{PropertyId::Drag, kw(4)}}},
        {"drag 5 is none", [](Style& s) { s.set_drag(raw<ui::Drag>(5)); }, {{PropertyId::Drag, kw(0)}}},
        {"tab index auto", [](Style& s) { s.set_tab_index(ui::TabIndex::Auto); }, {{PropertyId::TabIndex, kw(1)}}},
        {"tab index 7 is none",
         [](Style& s) { s.set_tab_index(raw<ui::TabIndex>(7)); },
         {{PropertyId::TabIndex, kw(0)}}},
        {"focus mode off", [](Style& s) { s.set_focus_mode(false); }, {{PropertyId::Focus, kw(0)}}},
        {"pointer events none",
         [](Style& s) { s.set_pointer_events(ui::PointerEvents::None); },
         {{PropertyId::PointerEvents, kw(0)}}},
        {"pointer events 2 ignored", [](Style& s) { s.set_pointer_events(raw<ui::PointerEvents>(2)); }, {}},
        {"font family", [](Style& s) { s.set_font_family("Noto"); }, {{PropertyId::FontFamily, str("Noto")}}},
        {"nav right auto", [](Style& s) { s.set_nav_auto(ui::NavDirection::Right); }, {{PropertyId::NavRight, kw(1)}}},
        {"nav left none", [](Style& s) { s.set_nav_none(ui::NavDirection::Left); }, {{PropertyId::NavLeft, kw(0)}}},
        {"nav up selector",
         [](Style& s) { s.set_nav_manual(ui::NavDirection::Up, "#x"); },
         {{PropertyId::NavUp, str("#x")}}},
        {"nav direction 4 names no property",
         [](Style& s) { s.set_nav_auto(raw<ui::NavDirection>(4)); },
         {{PropertyId::Invalid, kw(1)}}},
    };
    for (const SetterCase& c : cases) {
        // A new style for each row, so the map holds only what this one setter stored.
        Style style(ui::resource_id_none);
        c.apply(style);
        const Style::PropertyMap& got = style.properties();
        // The count finds properties that should not be there, and the loop below finds missing or
        // wrong ones; only together do they compare the whole map. For a row that must be ignored,
        // this is the only check that does any work.
        EXPECT_EQ(got.size(), c.expected.size()) << c.name;
        for (const auto& [id, property] : c.expected) {
            auto it = got.find(id);
            // Fatal because the next line reads through the iterator. It ends the whole test, so
            // the rows after a missing property are not tried.
            ASSERT_NE(it, got.end()) << c.name << ": no " << markup::property_name(id);
            EXPECT_TRUE(it->second.same_value(property))
                << c.name << ": " << markup::property_name(id) << " is " << it->second.to_string() << ", expected "
                << property.to_string();
        }
    }
}

// Several calls on one style, run in order, with the display keyword that must be stored at the
// end.
struct DisplayCase {
    const char* name;
    std::function<void(Style&)> steps;
    int expected; // the display keyword afterwards
};

// Hiding stores display none and keeps the earlier display aside; showing puts it back. The rows
// cover the ways in which that saved value could be lost or go stale.
TEST(StyleDisplay, HideAndShowRestoreTheDisplayBeforeTheFirstHide) {
    const DisplayCase cases[] = {
        {"20, hide, show",
         [](Style& s) {
             // The unknown value is turned into block when it is set, so that is what show()
             // brings back, not 20.
             s.set_display(raw<ui::Display>(20));
             s.hide();
             s.show();
         },
         1},
        {"flex, none, show",
         [](Style& s) {
             s.set_display(ui::Display::Flex);
             // Setting none directly counts as hiding: flex is saved, and show() restores keyword
             // 5.
             s.set_display(ui::Display::None);
             s.show();
         },
         5},
        {"hide without a display", [](Style& s) { s.hide(); }, 0},
        {"hide, show without a display",
         [](Style& s) {
             s.hide();
             // No display was ever set, so there is nothing to restore, and show() stores block,
             // keyword 1.
             s.show();
         },
         1},
        {"flex, hide, hide, show",
         [](Style& s) {
             s.set_display(ui::Display::Flex);
             s.hide();
             // The second hide finds the element already hidden. If it saved the current display
             // again, it would save none, and show() could not bring flex back.
             s.hide();
             s.show();
         },
         5},
        {"inline, hide, table, show",
         [](Style& s) {
             s.set_display(ui::Display::Inline);
             s.hide();
             // A display set while hidden takes the place of the saved one. show() must then leave
             // table, keyword 7, and not go back to inline.
             s.set_display(ui::Display::Table);
             s.show();
         },
         7},
    };
    for (const DisplayCase& c : cases) {
        Style style(ui::resource_id_none);
        c.steps(style);
        auto it = style.properties().find(PropertyId::Display);
        // Even the rows that never set a display must end with one stored, because hide() and
        // show() both write the property.
        ASSERT_NE(it, style.properties().end()) << c.name;
        EXPECT_TRUE(it->second.same_value(kw(c.expected))) << c.name << ": " << it->second.to_string();
    }
    Style style(ui::resource_id_none);
    // Reading works without a stored property and gives block as the default. An unknown value
    // reads as block as well, because that is what was stored for it.
    EXPECT_EQ(style.get_display(), ui::Display::Block);
    style.set_display(raw<ui::Display>(20));
    EXPECT_EQ(style.get_display(), ui::Display::Block);
    style.hide();
    EXPECT_EQ(style.get_display(), ui::Display::None);
}

// Gives a copy of the list, so a result taken earlier does not follow later setters and has to be
// fetched again. A style without a transform gives an empty list.
std::vector<markup::TransformPrimitive> primitives(const Style& s) {
    auto it = s.properties().find(PropertyId::Transform);
    // The property may exist without a transform in it, so both are tested before the pointer is
    // followed.
    if (it == s.properties().end() || !it->second.transform) {
        return {};
    }
    return it->second.transform->primitives;
}

// A setter replaces the primitive of its own kind where it stands and appends one only if there is
// none. The place matters because transforms are applied in sequence, and moving then rotating
// differs from rotating then moving.
TEST(StyleTransform, KeepsOnePrimitiveOfEachKindInItsPlace) {
    using Kind = markup::TransformPrimitive::Kind;
    Style style(ui::resource_id_none);
    style.set_translate_2d(1, 2, ui::Unit::Dp);
    style.set_translate_2d(3, 4, ui::Unit::Px);
    auto p = primitives(style);
    // Two translations leave one primitive with the second call's numbers. The size check is fatal
    // since the list is indexed next.
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].values[0], 3);
    // Looks at the second axis, to show that the new unit reached both and not just the first.
    EXPECT_EQ(p[0].units[1], Px);

    // Holds on to the stored transform itself, not to a copy of its primitives. If a setter edited
    // it in place, the change would be visible through this handle at the end of the test.
    const auto before = style.properties().at(PropertyId::Transform).transform;
    style.set_rotation(45);
    // Translation is set again after the rotation. It must stay first in the list, with 5 percent
    // as its new value, and not move behind the rotation.
    style.set_translate_2d(5, 6, ui::Unit::Percent);
    style.set_scale_2d(2, 3);
    p = primitives(style);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].kind, Kind::Translate2D);
    EXPECT_EQ(p[0].values[0], 5);
    EXPECT_EQ(p[0].units[0], Pct);
    EXPECT_EQ(p[1].kind, Kind::Rotate2D);
    EXPECT_EQ(p[1].values[0], 45);
    EXPECT_EQ(p[2].kind, Kind::Scale2D);
    EXPECT_EQ(p[2].values[1], 3);
    // Each setter stores a new transform; one handed out before is not changed.
    EXPECT_EQ(before->primitives.size(), 1u);
    // Still 3, from the second translation, although the style has since moved on to 5.
    EXPECT_EQ(before->primitives[0].values[0], 3);
}

TEST(StyleProperties, ClearingAnAbsentPropertyChangesNothing) {
    Style style(ui::resource_id_none);
    style.set_opacity(0.25f);
    // Width was never set: the call has to pass without an error and without adding an entry or
    // touching opacity.
    style.clear_property(PropertyId::Width);
    EXPECT_EQ(style.properties().size(), 1u);
    style.clear_property(PropertyId::Opacity);
    // Clearing removes the entry itself. No default value is left in its place, so the map is
    // empty again.
    EXPECT_TRUE(style.properties().empty());
}

} // namespace
