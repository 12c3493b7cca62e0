// Style properties: ids, values, definitions and the replaceable value parsers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "markup/types.h"

namespace markup {

enum class PropertyId : uint8_t {
    Invalid = 0,
    Display,
    Position,
    BoxSizing,
    Top,
    Right,
    Bottom,
    Left,
    Width,
    Height,
    MinWidth,
    MinHeight,
    MaxWidth,
    MaxHeight,
    PaddingTop,
    PaddingRight,
    PaddingBottom,
    PaddingLeft,
    MarginTop,
    MarginRight,
    MarginBottom,
    MarginLeft,
    BorderTopWidth,
    BorderRightWidth,
    BorderBottomWidth,
    BorderLeftWidth,
    BorderTopLeftRadius,
    BorderTopRightRadius,
    BorderBottomRightRadius,
    BorderBottomLeftRadius,
    BorderTopColor,
    BorderRightColor,
    BorderBottomColor,
    BorderLeftColor,
    BackgroundColor,
    Color,
    ImageColor,
    Opacity,
    Cursor,
    FlexDirection,
    FlexGrow,
    FlexShrink,
    FlexBasis,
    JustifyContent,
    AlignItems,
    RowGap,
    ColumnGap,
    OverflowX,
    OverflowY,
    FontFamily,
    FontSize,
    FontWeight,
    FontStyle,
    LineHeight,
    LetterSpacing,
    TextAlign,
    WhiteSpace,
    TextTransform,
    Visibility,
    Drag,
    TabIndex,
    Focus,
    PointerEvents,
    NavUp,
    NavRight,
    NavDown,
    NavLeft,
    Transform,
    OverflowWrap,
    Count
};
constexpr int property_count = static_cast<int>(PropertyId::Count);

enum class Unit : uint8_t {
    None,   // no value / a number without a unit where none is expected
    Number, // plain number
    Px,
    Dp, // density-independent pixel: scaled by the context's density ratio
    Percent,
    Em, // multiple of the element's font size
    Deg,
    Keyword,
    String,
    Colour,
    Transform,
};

// Keyword values. Each property's keywords are numbered in the order listed here.
namespace keyword {
enum Display : int {
    DisplayNone,
    DisplayBlock,
    DisplayInline,
    DisplayInlineBlock,
    DisplayFlowRoot,
    DisplayFlex,
    DisplayInlineFlex,
    DisplayTable,
    DisplayInlineTable,
    DisplayTableRow,
    DisplayTableRowGroup,
    DisplayTableColumn,
    DisplayTableColumnGroup,
    DisplayTableCell
};
enum Position : int { PositionStatic, PositionRelative, PositionAbsolute, PositionFixed };
enum BoxSizing : int { ContentBox, BorderBox };
enum FlexDirection : int { Row, RowReverse, Column, ColumnReverse };
enum JustifyContent : int {
    JustifyFlexStart,
    JustifyFlexEnd,
    JustifyCenter,
    JustifySpaceBetween,
    JustifySpaceAround,
    JustifySpaceEvenly
};
enum AlignItems : int { AlignFlexStart, AlignFlexEnd, AlignCenter, AlignBaseline, AlignStretch };
enum Overflow : int { OverflowVisible, OverflowHidden, OverflowAuto, OverflowScroll };
enum FontStyle : int { FontNormal, FontItalic };
enum TextAlign : int { TextLeft, TextRight, TextCenter, TextJustify };
enum WhiteSpace : int { WsNormal, WsPre, WsNowrap, WsPreWrap, WsPreLine };
// break-word: a word wider than its line box is broken, after its last path separator ('/' or
// '\\') that fits, else after its last character that fits.
enum OverflowWrap : int { WrapNormal, WrapBreakWord };
enum TextTransform : int { TransformNone, Capitalize, Uppercase, Lowercase };
enum Visibility : int { Visible, Hidden };
enum Drag : int { DragNone, DragDrag, DragDragDrop, DragBlock, DragClone };
enum TabIndex : int { TabIndexNone, TabIndexAuto };
enum Focus : int { FocusNone, FocusAuto };
enum PointerEvents : int { PointerNone, PointerAuto };
enum Auto : int { Auto = 0 };       // lengths that accept "auto"
enum MaxSize : int { MaxNone = 0 }; // max-width / max-height "none"
enum Nav : int { NavNone, NavAuto };
} // namespace keyword

struct TransformPrimitive {
    enum Kind : uint8_t { Translate2D, Scale2D, Rotate2D };
    Kind kind = Translate2D;
    float values[2] = {0.0f, 0.0f};
    Unit units[2] = {Unit::Px, Unit::Px}; // translation: Px, Dp or Percent (of the own border box)
    bool operator==(const TransformPrimitive&) const = default;
};

struct TransformValue {
    std::vector<TransformPrimitive> primitives;
    bool operator==(const TransformValue&) const = default;
};

// One property value. Only the member that matches `unit` is meaningful.
struct Property {
    Unit unit = Unit::None;
    float number = 0.0f;                             // Number, Px, Dp, Percent, Em, Deg
    int keyword = 0;                                 // Keyword (font-weight: the weight itself)
    Colour colour;                                   // Colour
    std::string string;                              // String
    std::shared_ptr<const TransformValue> transform; // Transform
    int specificity = -1;                            // set by the cascade; -1 for values set from code

    static Property length(float v, Unit u) {
        Property p;
        p.unit = u;
        p.number = v;
        return p;
    }
    static Property make_number(float v) { return length(v, Unit::Number); }
    static Property make_keyword(int k) {
        Property p;
        p.unit = Unit::Keyword;
        p.keyword = k;
        return p;
    }
    static Property make_colour(Colour c) {
        Property p;
        p.unit = Unit::Colour;
        p.colour = c;
        return p;
    }
    static Property make_string(std::string s) {
        Property p;
        p.unit = Unit::String;
        p.string = std::move(s);
        return p;
    }
    static Property make_transform(std::shared_ptr<const TransformValue> t) {
        Property p;
        p.unit = Unit::Transform;
        p.transform = std::move(t);
        return p;
    }
    // Same unit and same value (specificity ignored).
    bool same_value(const Property& o) const;
    std::string to_string() const;
};

// A value parser. The definitions name parsers by string; installing a parser under a name
// replaces the one in use for every property that names it (the colour parser is "color").
class PropertyParser {
public:
    virtual ~PropertyParser() = default;
    // Parses `value` into `out`; `keywords` are the keywords of the property being parsed.
    virtual bool parse_value(Property& out, std::string_view value, const std::vector<std::string>& keywords) = 0;
};

struct PropertyDefinition {
    PropertyId id = PropertyId::Invalid;
    std::string name;
    bool inherited = false;
    bool affects_layout = false;
    Property initial;
    std::vector<std::string> parsers;  // tried in order
    std::vector<std::string> keywords; // for the "keyword" parser
};

// Process-wide property registry. Read by any thread; parsers are replaced only during
// start-up (before documents are styled) and by tests.
const PropertyDefinition* find_property(std::string_view name);
const PropertyDefinition& property_definition(PropertyId id);
std::string_view property_name(PropertyId id);
// Installs `parser` under `name` and answers the parser it replaced (null when none).
std::shared_ptr<PropertyParser> register_parser(const std::string& name, std::shared_ptr<PropertyParser> parser);
PropertyParser* find_parser(const std::string& name);
// Reinstalls the built-in parsers (test isolation).
void reset_parsers();

// Parses one declaration, expanding shorthands. Appends the results to `out`; false (nothing
// appended) when the name is unknown or the value does not parse.
bool parse_declaration(std::string_view name, std::string_view value,
                       std::vector<std::pair<PropertyId, Property>>& out);

} // namespace markup
