#pragma once
// Style: the property bag at the bottom of every UI element.
//
// An ordered map of engine properties keyed by the engine's property id, filled by typed setters
// that turn the UI's own enumerations, units and theme colours into engine values. Setters never
// fail: an enumeration out of its range is clamped or ignored as each enumeration below says. A
// bare style only records; Element overrides set_property and clear_property to apply each
// property to its markup element as well, so the same setters serve both.
//
// Used only by the thread that has the style's context open (ui_context.h); no lock.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "markup/property.h"
#include "tavricui/core/theme.h"
#include "tavricui/core/ui_context.h"

namespace tavricui {

class Element;

// Lengths: px, dp (density-independent pixels) and percent; any other value stores a number
// without a unit.
enum class Unit : uint32_t { Px = 0, Dp = 1, Percent = 2 };

// Out of range: no change.
enum class Visibility : uint32_t { Visible, Hidden };
// Out of range: no change.
enum class Position : uint32_t { Absolute, Relative };
// 14 and above: Block.
enum class Display : uint32_t {
    None,
    Block,
    Inline,
    InlineBlock,
    FlowRoot,
    Flex,
    InlineFlex,
    Table,
    InlineTable,
    TableRow,
    TableRowGroup,
    TableColumn,
    TableColumnGroup,
    TableCell,
};
// Out of range: FlexStart.
enum class JustifyContent : uint32_t { FlexStart, FlexEnd, Center, SpaceBetween, SpaceAround, SpaceEvenly };
// Out of range: no change.
enum class FlexDirection : uint32_t { Row, Column, RowReverse, ColumnReverse };
// Out of range: FlexStart.
enum class AlignItems : uint32_t { FlexStart, FlexEnd, Center, Baseline, Stretch };
// Out of range: Visible.
enum class Overflow : uint32_t { Visible, Hidden, Auto, Scroll };
// Out of range: no change.
enum class FontStyle : uint32_t { Normal, Italic };
// Out of range: Left.
enum class TextAlign : uint32_t { Left, Right, Center, Justify };
// Out of range: Normal.
enum class WhiteSpace : uint32_t { Normal, Pre, Nowrap, PreWrap, PreLine };
// BreakWord breaks a word too wide for its line, after a path separator where one fits. Out of
// range: Normal.
enum class OverflowWrap : uint32_t { Normal, BreakWord };
// Out of range: None.
enum class TextTransform : uint32_t { None, Capitalize, Uppercase, Lowercase };
// Out of range: None.
enum class Drag : uint32_t { None, Drag, DragDrop, Block, Clone };
// Anything but Auto: None.
enum class TabIndex : uint32_t { None, Auto };
// Out of range: no change.
enum class Cursor : uint32_t { None, Pointer };
// Out of range: no change.
enum class PointerEvents : uint32_t { None, Auto };
// A direction above Left names no style property: the value is stored and changes nothing.
enum class NavDirection : uint32_t { Up, Right, Down, Left };

// Theme overloads take this alpha to keep the table's own.
inline constexpr uint32_t theme_alpha = 0xFFFFFFFFu;

class Style {
public:
    using PropertyMap = std::map<markup::PropertyId, markup::Property>;

    explicit Style(ResourceId id);
    virtual ~Style();
    Style(const Style&) = delete;
    Style& operator=(const Style&) = delete;

    // Stores the property under the id, replacing one stored there.
    virtual void set_property(markup::PropertyId id, const markup::Property& property);
    // Removes the id; an absent id is no error.
    virtual void clear_property(markup::PropertyId id);
    // The direction's navigation property becomes "auto", "none", "#" + the target's markup id, or
    // the given selector.
    virtual void set_nav_auto(NavDirection direction);
    virtual void set_nav_none(NavDirection direction);
    virtual void set_nav(NavDirection direction, const Element& target);
    virtual void set_nav_manual(NavDirection direction, std::string_view selector);
    virtual bool is_element() const { return false; }

    const PropertyMap& properties() const { return property_map_; }
    ResourceId resource_id() const { return resource_id_; }
    // Used by the context when it makes its root document.
    void set_resource_id(ResourceId id) { resource_id_ = id; }

    void set_visibility(Visibility visibility);
    void set_position(Position position);
    void set_left(float value, Unit unit);
    void set_top(float value, Unit unit);
    void set_right(float value, Unit unit);
    void set_bottom(float value, Unit unit);
    void set_inset(float value, Unit unit);
    void set_width(float value, Unit unit);
    void set_height(float value, Unit unit);
    void set_min_width(float value, Unit unit);
    void set_min_height(float value, Unit unit);
    void set_max_width(float value, Unit unit);
    void set_max_height(float value, Unit unit);
    void set_width_auto();
    void set_height_auto();
    void set_padding(float value, Unit unit);
    void set_padding_left(float value, Unit unit);
    void set_padding_top(float value, Unit unit);
    void set_padding_right(float value, Unit unit);
    void set_padding_bottom(float value, Unit unit);
    void set_margin(float value, Unit unit);
    void set_margin_left(float value, Unit unit);
    void set_margin_top(float value, Unit unit);
    void set_margin_right(float value, Unit unit);
    void set_margin_bottom(float value, Unit unit);
    void set_margin_auto();
    void set_margin_left_auto();
    void set_margin_top_auto();
    void set_margin_right_auto();
    void set_margin_bottom_auto();
    void set_border_width(float value, Unit unit);
    void set_border_left_width(float value, Unit unit);
    void set_border_top_width(float value, Unit unit);
    void set_border_right_width(float value, Unit unit);
    void set_border_bottom_width(float value, Unit unit);
    void set_border_radius(float value, Unit unit);
    void set_border_top_left_radius(float value, Unit unit);
    void set_border_top_right_radius(float value, Unit unit);
    void set_border_bottom_left_radius(float value, Unit unit);
    void set_border_bottom_right_radius(float value, Unit unit);

    // Colours: a Color is written unchanged; a theme colour takes the table's red, green and blue,
    // and the table's alpha for theme_alpha, else the low 8 bits of `alpha`.
    void set_background_color(Color color);
    void set_background_color(theme::color color, uint32_t alpha = theme_alpha);
    void set_border_color(Color color);
    void set_border_color(theme::color color, uint32_t alpha = theme_alpha);
    void set_border_left_color(Color color);
    void set_border_left_color(theme::color color, uint32_t alpha = theme_alpha);
    void set_border_top_color(Color color);
    void set_border_top_color(theme::color color, uint32_t alpha = theme_alpha);
    void set_border_right_color(Color color);
    void set_border_bottom_color(Color color);
    void set_border_bottom_color(theme::color color, uint32_t alpha = theme_alpha);
    void set_color(Color color);
    void set_color(theme::color color, uint32_t alpha = theme_alpha);
    void set_image_color(theme::color color, uint32_t alpha = theme_alpha);

    void set_cursor(Cursor cursor);
    void set_opacity(float opacity);

    // Writes the display (14 and above: block) and, unless it is None, remembers it for show.
    void set_display(Display display);
    // The stored display: Block when none is stored or it is 14 or above, None when it is no keyword.
    Display get_display() const;
    // Sets "display: none", remembering the display to restore; a second hide keeps the first.
    void hide();
    void show();

    void set_justify_content(JustifyContent justify);
    void set_flex_grow(float grow);
    void set_flex_shrink(float shrink);
    void set_flex_basis(float value, Unit unit);
    void set_flex_basis_auto();
    void set_flex(float grow, float shrink);
    void set_flex(float grow, float shrink, float basis, Unit basis_unit);
    void set_flex_direction(FlexDirection direction);
    void set_align_items(AlignItems align);
    void set_overflow(Overflow overflow);
    void set_overflow_x(Overflow overflow);
    void set_overflow_y(Overflow overflow);
    void set_font_size(float value, Unit unit);
    void set_letter_spacing(float value, Unit unit);
    void set_line_height(float value, Unit unit);
    void set_font_style(FontStyle style);
    // The low 16 bits are the weight (400 normal, 700 bold).
    void set_font_weight(uint32_t weight);
    // Font size, letter spacing and line height in dp, weight and style from the theme's record.
    void set_typography(theme::Typography typography);
    void set_text_align(TextAlign align);
    void set_white_space(WhiteSpace white_space);
    void set_overflow_wrap(OverflowWrap wrap);
    void set_text_transform(TextTransform transform);
    void set_gap(float value, Unit unit);
    void set_row_gap(float value, Unit unit);
    void set_column_gap(float value, Unit unit);
    void set_drag(Drag drag);
    void set_tab_index(TabIndex tab_index);
    void set_tab_index_auto();
    void set_tab_index_none();
    // True gives "focus: auto", false "focus: none".
    void set_focus_mode(bool focusable);
    void set_pointer_events(PointerEvents pointer_events);
    void set_font_family(std::string_view family);

    // The transform keeps one primitive of each kind: a new one takes the place of the stored one
    // of its kind, or is appended after the others.
    void set_translate_2d(float x, float y, Unit unit);
    void set_scale_2d(float x, float y);
    void set_rotation(float degrees);

protected:
    PropertyMap property_map_;
    uint32_t display_to_restore_ = 1;
    ResourceId resource_id_;

private:
    void set_length(markup::PropertyId id, float value, Unit unit);
    void set_keyword(markup::PropertyId id, int keyword);
    void set_colour(markup::PropertyId id, Color color);
    void set_transform_primitive(const markup::TransformPrimitive& primitive);
};

// A theme colour with an alpha as the theme overloads take it; a colour index outside the table
// gives nothing (false).
bool theme_color_with_alpha(theme::color color, uint32_t alpha, Color& out);

} // namespace tavricui
