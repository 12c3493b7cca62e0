/*
 * Turns typed style calls into entries of a map that holds one value per property id. The setters
 * end in set_property, which overwrites the entry, so the last call wins; a shorthand such as
 * set_padding must therefore come before the single-side call that refines it. Enum arguments
 * become keywords, either by a range check and a cast or by name, and theme colours are resolved
 * to plain colours before they are stored. Two groups also read the map back: hide and show save
 * and restore the display through display_to_restore_, and the transform setters merge with the
 * list already stored.
 */
#include "tavricui/core/style.h"

#include <memory>

#include "tavricui/core/element.h"

namespace tavricui {

namespace {

using markup::Property;
using markup::PropertyId;
namespace kw = markup::keyword;

// The return after the switch is reached only by a value outside the three enumerators, such as a
// cast integer; the length is then stored as a bare number.
markup::Unit markup_unit(Unit unit) {
    switch (unit) {
    case Unit::Px: return markup::Unit::Px;
    case Unit::Dp: return markup::Unit::Dp;
    case Unit::Percent: return markup::Unit::Percent;
    }
    return markup::Unit::Number;
}

// The result is unsigned, so a negative enum value turns into a huge one (-1 becomes 4294967295)
// and a single upper-bound comparison rejects bad values at both ends.
uint32_t raw(auto value) { return static_cast<uint32_t>(value); }

// Maps by name, not by cast, so the order of NavDirection need not match the order of the property
// ids.
PropertyId nav_property(NavDirection direction) {
    switch (direction) {
    case NavDirection::Up: return PropertyId::NavUp;
    case NavDirection::Right: return PropertyId::NavRight;
    case NavDirection::Down: return PropertyId::NavDown;
    case NavDirection::Left: return PropertyId::NavLeft;
    }
    return PropertyId::Invalid;
}

} // namespace

// Returns false and leaves out untouched when the colour is out of range, so the setters built on
// it keep the property's previous value. An alpha other than theme_alpha replaces the one in the
// theme table by its low byte: 0x180 gives 0x80.
bool theme_color_with_alpha(theme::color color, uint32_t alpha, Color& out) {
    // Has to come before get_color, which indexes its table without a check.
    if (raw(color) >= theme::color_count) {
        return false;
    }
    out = theme::get_color(color);
    // theme_alpha is a marker meaning "keep the table's own alpha", which matters for colours that
    // are translucent in the table itself.
    if (alpha != theme_alpha) {
        out.a = static_cast<uint8_t>(alpha & 0xFF);
    }
    return true;
}

Style::Style(ResourceId id) : resource_id_(id) {}

Style::~Style() = default;

void Style::set_property(PropertyId id, const Property& property) { property_map_[id] = property; }

// Erasing an id that has no entry does nothing. An absent entry is not the same as a keyword such
// as auto or none: get_display, for one, reads a missing display as Block.
void Style::clear_property(PropertyId id) { property_map_.erase(id); }

// The automatic, none, element and selector forms share one entry per direction, so each replaces
// whichever was set before it.
void Style::set_nav_auto(NavDirection direction) {
    set_property(nav_property(direction), Property::make_keyword(kw::NavAuto));
}

void Style::set_nav_none(NavDirection direction) {
    set_property(nav_property(direction), Property::make_keyword(kw::NavNone));
}

// Stores an id selector, not a pointer: a target whose markup id is "ok" is kept as "#ok". The id
// is read at the time of the call, and the style holds no reference to the element.
void Style::set_nav(NavDirection direction, const Element& target) {
    set_property(nav_property(direction), Property::make_string("#" + target.markup_id()));
}

// The selector is stored as given, so an id selector needs its own leading "#", unlike in set_nav.
// The text is copied, so the view need not outlive the call.
void Style::set_nav_manual(NavDirection direction, std::string_view selector) {
    set_property(nav_property(direction), Property::make_string(std::string(selector)));
}

void Style::set_length(PropertyId id, float value, Unit unit) {
    set_property(id, Property::length(value, markup_unit(unit)));
}

// Takes any number without a check; the caller must pass a keyword that is valid for this property
// id.
void Style::set_keyword(PropertyId id, int keyword) { set_property(id, Property::make_keyword(keyword)); }

void Style::set_colour(PropertyId id, Color color) {
    set_property(id, Property::make_colour({color.r, color.g, color.b, color.a}));
}

// The enum value is used directly as the keyword number, so the two numberings must stay equal. A
// value above 1 is ignored and the earlier visibility stays.
void Style::set_visibility(Visibility visibility) {
    if (raw(visibility) > 1) {
        return;
    }
    set_keyword(PropertyId::Visibility, static_cast<int>(visibility));
}

// A value outside the two cases leaves the stored position as it was.
void Style::set_position(Position position) {
    switch (position) {
    case Position::Absolute: set_keyword(PropertyId::Position, kw::PositionAbsolute); break;
    case Position::Relative: set_keyword(PropertyId::Position, kw::PositionRelative); break;
    }
}

void Style::set_left(float value, Unit unit) { set_length(PropertyId::Left, value, unit); }
void Style::set_top(float value, Unit unit) { set_length(PropertyId::Top, value, unit); }
void Style::set_right(float value, Unit unit) { set_length(PropertyId::Right, value, unit); }
void Style::set_bottom(float value, Unit unit) { set_length(PropertyId::Bottom, value, unit); }

// Writes the four sides as separate entries and none for the inset itself, so a later set_left
// changes just that side.
void Style::set_inset(float value, Unit unit) {
    set_top(value, unit);
    set_left(value, unit);
    set_right(value, unit);
    set_bottom(value, unit);
}

void Style::set_width(float value, Unit unit) { set_length(PropertyId::Width, value, unit); }
void Style::set_height(float value, Unit unit) { set_length(PropertyId::Height, value, unit); }
void Style::set_min_width(float value, Unit unit) { set_length(PropertyId::MinWidth, value, unit); }
void Style::set_min_height(float value, Unit unit) { set_length(PropertyId::MinHeight, value, unit); }
void Style::set_max_width(float value, Unit unit) { set_length(PropertyId::MaxWidth, value, unit); }
void Style::set_max_height(float value, Unit unit) { set_length(PropertyId::MaxHeight, value, unit); }
// Uses the same entry as set_width: a length set earlier is lost, and a length set later replaces
// auto.
void Style::set_width_auto() { set_keyword(PropertyId::Width, kw::Auto); }
void Style::set_height_auto() { set_keyword(PropertyId::Height, kw::Auto); }

void Style::set_padding(float value, Unit unit) {
    set_padding_left(value, unit);
    set_padding_top(value, unit);
    set_padding_right(value, unit);
    set_padding_bottom(value, unit);
}

void Style::set_padding_left(float value, Unit unit) { set_length(PropertyId::PaddingLeft, value, unit); }
void Style::set_padding_top(float value, Unit unit) { set_length(PropertyId::PaddingTop, value, unit); }
void Style::set_padding_right(float value, Unit unit) { set_length(PropertyId::PaddingRight, value, unit); }
void Style::set_padding_bottom(float value, Unit unit) { set_length(PropertyId::PaddingBottom, value, unit); }

// Also replaces any side that was set to auto before, since lengths and auto share the four margin
// entries.
void Style::set_margin(float value, Unit unit) {
    set_margin_left(value, unit);
    set_margin_top(value, unit);
    set_margin_right(value, unit);
    set_margin_bottom(value, unit);
}

void Style::set_margin_left(float value, Unit unit) { set_length(PropertyId::MarginLeft, value, unit); }
void Style::set_margin_top(float value, Unit unit) { set_length(PropertyId::MarginTop, value, unit); }
void Style::set_margin_right(float value, Unit unit) { set_length(PropertyId::MarginRight, value, unit); }
void Style::set_margin_bottom(float value, Unit unit) { set_length(PropertyId::MarginBottom, value, unit); }

void Style::set_margin_auto() {
    set_margin_left_auto();
    set_margin_top_auto();
    set_margin_right_auto();
    set_margin_bottom_auto();
}

void Style::set_margin_left_auto() { set_keyword(PropertyId::MarginLeft, kw::Auto); }
void Style::set_margin_top_auto() { set_keyword(PropertyId::MarginTop, kw::Auto); }
void Style::set_margin_right_auto() { set_keyword(PropertyId::MarginRight, kw::Auto); }
void Style::set_margin_bottom_auto() { set_keyword(PropertyId::MarginBottom, kw::Auto); }

// Sets widths only; the border colours are separate entries and keep their values.
void Style::set_border_width(float value, Unit unit) {
    set_border_top_width(value, unit);
    set_border_bottom_width(value, unit);
    set_border_left_width(value, unit);
    set_border_right_width(value, unit);
}

void Style::set_border_left_width(float value, Unit unit) { set_length(PropertyId::BorderLeftWidth, value, unit); }
void Style::set_border_top_width(float value, Unit unit) { set_length(PropertyId::BorderTopWidth, value, unit); }
void Style::set_border_right_width(float value, Unit unit) { set_length(PropertyId::BorderRightWidth, value, unit); }
void Style::set_border_bottom_width(float value, Unit unit) { set_length(PropertyId::BorderBottomWidth, value, unit); }

void Style::set_border_radius(float value, Unit unit) {
    set_border_top_left_radius(value, unit);
    set_border_top_right_radius(value, unit);
    set_border_bottom_left_radius(value, unit);
    set_border_bottom_right_radius(value, unit);
}

void Style::set_border_top_left_radius(float value, Unit unit) {
    set_length(PropertyId::BorderTopLeftRadius, value, unit);
}
void Style::set_border_top_right_radius(float value, Unit unit) {
    set_length(PropertyId::BorderTopRightRadius, value, unit);
}
void Style::set_border_bottom_left_radius(float value, Unit unit) {
    set_length(PropertyId::BorderBottomLeftRadius, value, unit);
}
void Style::set_border_bottom_right_radius(float value, Unit unit) {
    set_length(PropertyId::BorderBottomRightRadius, value, unit);
}

void Style::set_background_color(Color color) { set_colour(PropertyId::BackgroundColor, color); }

// The theme colour is looked up now and stored as plain channels, so the property keeps no link to
// the theme entry. The local c is read only when the lookup succeeded.
void Style::set_background_color(theme::color color, uint32_t alpha) {
    Color c;
    if (theme_color_with_alpha(color, alpha, c)) {
        set_background_color(c);
    }
}

void Style::set_border_color(Color color) {
    set_colour(PropertyId::BorderTopColor, color);
    set_colour(PropertyId::BorderBottomColor, color);
    set_colour(PropertyId::BorderLeftColor, color);
    set_colour(PropertyId::BorderRightColor, color);
}

// Looks the colour up once and hands it to the plain overload, so the four sides either all change
// or, for an out-of-range colour, all stay.
void Style::set_border_color(theme::color color, uint32_t alpha) {
    Color c;
    if (theme_color_with_alpha(color, alpha, c)) {
        set_border_color(c);
    }
}

void Style::set_border_left_color(Color color) { set_colour(PropertyId::BorderLeftColor, color); }

void Style::set_border_left_color(theme::color color, uint32_t alpha) {
    Color c;
    if (theme_color_with_alpha(color, alpha, c)) {
        set_border_left_color(c);
    }
}

void Style::set_border_top_color(Color color) { set_colour(PropertyId::BorderTopColor, color); }

void Style::set_border_top_color(theme::color color, uint32_t alpha) {
    Color c;
    if (theme_color_with_alpha(color, alpha, c)) {
        set_border_top_color(c);
    }
}

void Style::set_border_right_color(Color color) { set_colour(PropertyId::BorderRightColor, color); }

void Style::set_border_bottom_color(Color color) { set_colour(PropertyId::BorderBottomColor, color); }

void Style::set_border_bottom_color(theme::color color, uint32_t alpha) {
    Color c;
    if (theme_color_with_alpha(color, alpha, c)) {
        set_border_bottom_color(c);
    }
}

void Style::set_color(Color color) { set_colour(PropertyId::Color, color); }

void Style::set_color(theme::color color, uint32_t alpha) {
    Color c;
    if (theme_color_with_alpha(color, alpha, c)) {
        set_color(c);
    }
}

void Style::set_image_color(theme::color color, uint32_t alpha) {
    Color c;
    if (theme_color_with_alpha(color, alpha, c)) {
        set_colour(PropertyId::ImageColor, c);
    }
}

// The cursor is stored as a string, not as a keyword. A value outside the two cases leaves the
// property alone.
void Style::set_cursor(Cursor cursor) {
    switch (cursor) {
    case Cursor::None: set_property(PropertyId::Cursor, Property::make_string("")); break;
    case Cursor::Pointer: set_property(PropertyId::Cursor, Property::make_string("pointer")); break;
    }
}

// The number is stored as given, with no clamping to the range 0 to 1.
void Style::set_opacity(float opacity) { set_property(PropertyId::Opacity, Property::make_number(opacity)); }

// Values below 14 are used directly as keyword numbers, so Display must keep the numbering of the
// display keywords; anything higher is stored as Block.
void Style::set_display(Display display) {
    const uint32_t d = raw(display);
    set_keyword(PropertyId::Display, d < 14 ? static_cast<int>(d) : kw::DisplayBlock);
    // Zero is not remembered, so show still has an earlier display to return to: setting value 3
    // and then value 0 leaves 3 to restore. The raw number is kept even when it is 14 or more,
    // because show passes it through the range check above again.
    if (d != 0) {
        display_to_restore_ = d;
    }
}

// Reads the map with the same limit of 14 that set_display applies, which also covers entries
// written straight through set_property. No entry means Block, an entry that is not a keyword or
// is negative means None, and a keyword of 14 or more means Block.
Display Style::get_display() const {
    auto it = property_map_.find(PropertyId::Display);
    if (it == property_map_.end()) {
        return Display::Block;
    }
    if (it->second.unit != markup::Unit::Keyword || it->second.keyword < 0) {
        return Display::None;
    }
    return it->second.keyword >= 14 ? Display::Block : static_cast<Display>(it->second.keyword);
}

void Style::hide() {
    auto it = property_map_.find(PropertyId::Display);
    // Without this return a second hide would save None as the display to restore, and show would
    // then leave the element hidden. With it, value 3 followed by hide, hide and show ends at 3
    // again.
    if (it != property_map_.end() && it->second.unit == markup::Unit::Keyword &&
        it->second.keyword == kw::DisplayNone) {
        return;
    }
    // Must run before the entry is overwritten, as it reads the current display from the map. With
    // no entry it saves Block.
    display_to_restore_ = raw(get_display());
    set_property(PropertyId::Display, Property::make_keyword(kw::DisplayNone));
}

// Writes the remembered display even if hide was not called before. A display stored directly with
// set_property is remembered only once hide has read it.
void Style::show() { set_display(static_cast<Display>(display_to_restore_)); }

// Unlike set_visibility, an out-of-range value is not ignored: 6 or more overwrites the entry with
// flex-start. Lower values are used as keyword numbers, so the enum order matters.
void Style::set_justify_content(JustifyContent justify) {
    const uint32_t v = raw(justify);
    set_keyword(PropertyId::JustifyContent, v < 6 ? static_cast<int>(v) : kw::JustifyFlexStart);
}

void Style::set_flex_grow(float grow) { set_property(PropertyId::FlexGrow, Property::make_number(grow)); }
void Style::set_flex_shrink(float shrink) { set_property(PropertyId::FlexShrink, Property::make_number(shrink)); }
void Style::set_flex_basis(float value, Unit unit) { set_length(PropertyId::FlexBasis, value, unit); }
void Style::set_flex_basis_auto() { set_keyword(PropertyId::FlexBasis, kw::Auto); }

// Resets the basis to auto, so a basis of one's own has to be set after this call or passed to the
// four-argument form.
void Style::set_flex(float grow, float shrink) {
    set_flex_grow(grow);
    set_flex_shrink(shrink);
    set_flex_basis_auto();
}

void Style::set_flex(float grow, float shrink, float basis, Unit basis_unit) {
    set_flex_grow(grow);
    set_flex_shrink(shrink);
    set_flex_basis(basis, basis_unit);
}

// Mapped by name, so the enum order is free here; a value outside the four cases changes nothing.
void Style::set_flex_direction(FlexDirection direction) {
    switch (direction) {
    case FlexDirection::Row: set_keyword(PropertyId::FlexDirection, kw::Row); break;
    case FlexDirection::Column: set_keyword(PropertyId::FlexDirection, kw::Column); break;
    case FlexDirection::RowReverse: set_keyword(PropertyId::FlexDirection, kw::RowReverse); break;
    case FlexDirection::ColumnReverse: set_keyword(PropertyId::FlexDirection, kw::ColumnReverse); break;
    }
}

void Style::set_align_items(AlignItems align) {
    const uint32_t v = raw(align);
    set_keyword(PropertyId::AlignItems, v < 5 ? static_cast<int>(v) : kw::AlignFlexStart);
}

// Both axes go through their own setters, so an out-of-range value becomes visible on each of
// them.
void Style::set_overflow(Overflow overflow) {
    set_overflow_x(overflow);
    set_overflow_y(overflow);
}

void Style::set_overflow_x(Overflow overflow) {
    const uint32_t v = raw(overflow);
    set_keyword(PropertyId::OverflowX, v < 4 ? static_cast<int>(v) : kw::OverflowVisible);
}

void Style::set_overflow_y(Overflow overflow) {
    const uint32_t v = raw(overflow);
    set_keyword(PropertyId::OverflowY, v < 4 ? static_cast<int>(v) : kw::OverflowVisible);
}

void Style::set_font_size(float value, Unit unit) { set_length(PropertyId::FontSize, value, unit); }
void Style::set_letter_spacing(float value, Unit unit) { set_length(PropertyId::LetterSpacing, value, unit); }
void Style::set_line_height(float value, Unit unit) { set_length(PropertyId::LineHeight, value, unit); }

// A value above 1 is dropped and the previous font style stays, which also applies to the style
// that set_typography passes in.
void Style::set_font_style(FontStyle style) {
    if (raw(style) > 1) {
        return;
    }
    set_keyword(PropertyId::FontStyle, static_cast<int>(style));
}

// The weight itself serves as the keyword number, cut to its low 16 bits so that it cannot turn
// negative: 700 stays 700, while 65936 becomes 400.
void Style::set_font_weight(uint32_t weight) { set_keyword(PropertyId::FontWeight, static_cast<int>(weight & 0xFFFF)); }

// Overwrites five properties at once, so a single adjustment, such as another weight, must follow
// this call. An out-of-range value changes none of them.
void Style::set_typography(theme::Typography typography) {
    // get_typography indexes its table unchecked, so the bound is tested first.
    if (raw(typography) >= theme::typography_count) {
        return;
    }
    const theme::TypographyRecord& t = theme::get_typography(typography);
    set_font_size(t.font_size, Unit::Dp);
    set_letter_spacing(t.letter_spacing, Unit::Dp);
    set_line_height(t.line_height, Unit::Dp);
    set_font_weight(t.font_weight);
    set_font_style(static_cast<FontStyle>(t.font_style));
}

void Style::set_text_align(TextAlign align) {
    const uint32_t v = raw(align);
    set_keyword(PropertyId::TextAlign, v < 4 ? static_cast<int>(v) : kw::TextLeft);
}

void Style::set_white_space(WhiteSpace white_space) {
    const uint32_t v = raw(white_space);
    set_keyword(PropertyId::WhiteSpace, v < 5 ? static_cast<int>(v) : kw::WsNormal);
}

void Style::set_overflow_wrap(OverflowWrap wrap) {
    const uint32_t v = raw(wrap);
    set_keyword(PropertyId::OverflowWrap, v < 2 ? static_cast<int>(v) : kw::WrapNormal);
}

void Style::set_text_transform(TextTransform transform) {
    const uint32_t v = raw(transform);
    set_keyword(PropertyId::TextTransform, v < 4 ? static_cast<int>(v) : kw::TransformNone);
}

void Style::set_gap(float value, Unit unit) {
    set_row_gap(value, unit);
    set_column_gap(value, unit);
}

void Style::set_row_gap(float value, Unit unit) { set_length(PropertyId::RowGap, value, unit); }
void Style::set_column_gap(float value, Unit unit) { set_length(PropertyId::ColumnGap, value, unit); }

void Style::set_drag(Drag drag) {
    const uint32_t v = raw(drag);
    set_keyword(PropertyId::Drag, v < 5 ? static_cast<int>(v) : kw::DragNone);
}

// Anything other than Auto, out-of-range values included, is stored as none.
void Style::set_tab_index(TabIndex tab_index) {
    set_keyword(PropertyId::TabIndex, tab_index == TabIndex::Auto ? kw::TabIndexAuto : kw::TabIndexNone);
}

void Style::set_tab_index_auto() { set_keyword(PropertyId::TabIndex, kw::TabIndexAuto); }
void Style::set_tab_index_none() { set_keyword(PropertyId::TabIndex, kw::TabIndexNone); }

void Style::set_focus_mode(bool focusable) {
    set_keyword(PropertyId::Focus, focusable ? kw::FocusAuto : kw::FocusNone);
}

// Out-of-range values are dropped first; otherwise the comparison below would turn them into none.
void Style::set_pointer_events(PointerEvents pointer_events) {
    if (raw(pointer_events) > 1) {
        return;
    }
    set_keyword(PropertyId::PointerEvents, pointer_events == PointerEvents::Auto ? kw::PointerAuto : kw::PointerNone);
}

void Style::set_font_family(std::string_view family) {
    set_property(PropertyId::FontFamily, Property::make_string(std::string(family)));
}

// Keeps at most one primitive of each kind it is given, in a stable order. With a translation of
// 10 and a rotation of 45 stored, setting a translation of 20 gives translation 20, then rotation
// 45; a scale would be appended last. The position is kept because the order of transforms affects
// the result.
void Style::set_transform_primitive(const markup::TransformPrimitive& primitive) {
    // A new list is built instead of editing the stored one, which is held by shared pointer and
    // may also be in use by a copy of the property.
    auto transform = std::make_shared<markup::TransformValue>();
    bool replaced = false;
    auto it = property_map_.find(PropertyId::Transform);
    // An entry of another unit or with a null list counts as having no primitives, so the new one
    // becomes the whole list.
    if (it != property_map_.end() && it->second.unit == markup::Unit::Transform && it->second.transform) {
        for (const markup::TransformPrimitive& p : it->second.transform->primitives) {
            if (p.kind == primitive.kind) {
                transform->primitives.push_back(primitive);
                replaced = true;
            } else {
                transform->primitives.push_back(p);
            }
        }
    }
    if (!replaced) {
        transform->primitives.push_back(primitive);
    }
    set_property(PropertyId::Transform, Property::make_transform(std::move(transform)));
}

// Both axes share one unit. A later call replaces the translation and does not add to it.
void Style::set_translate_2d(float x, float y, Unit unit) {
    markup::TransformPrimitive p;
    p.kind = markup::TransformPrimitive::Translate2D;
    p.values[0] = x;
    p.values[1] = y;
    p.units[0] = p.units[1] = markup_unit(unit);
    set_transform_primitive(p);
}

// Scale factors carry no unit; 1 leaves an axis at its size.
void Style::set_scale_2d(float x, float y) {
    markup::TransformPrimitive p;
    p.kind = markup::TransformPrimitive::Scale2D;
    p.values[0] = x;
    p.values[1] = y;
    p.units[0] = p.units[1] = markup::Unit::Number;
    set_transform_primitive(p);
}

// Sets the angle and does not accumulate: 30 followed by 45 gives 45 degrees.
void Style::set_rotation(float degrees) {
    markup::TransformPrimitive p;
    p.kind = markup::TransformPrimitive::Rotate2D;
    p.values[0] = degrees;
    p.units[0] = markup::Unit::Deg;
    set_transform_primitive(p);
}

} // namespace tavricui
