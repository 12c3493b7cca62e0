/*
 * Turns a style declaration, a name and a value text, into typed Property values.
 * parse_declaration looks the name up in one table built on first use; a known property goes
 * through its listed parsers in order until one accepts the text, and a shorthand is split and
 * sent through the same path for its longhands. Results are appended to the caller's vector once
 * the whole value has been read, so a refused declaration leaves it as it was. Parsers are found
 * by name at each use, so one replaced with register_parser applies to later declarations, while
 * property definitions stay fixed once the table is built.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

#include "markup/property.h"
#include "string_util.h"

namespace markup {
namespace detail {

// Splits at `sep` outside quotes and brackets, so "1px rgb(1, 2, 3)" split at spaces gives two
// parts. The parts are views into `s`, so the text behind it must outlive them.
std::vector<std::string_view> split_values(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    int depth = 0;
    char quote = 0;
    size_t start = 0;
    // Runs of spaces would give empty parts, which are dropped. With another separator an empty
    // part is kept, so "1,,2" has three parts and the count or the parse of the middle one fails;
    // an empty text gives one empty part for a comma and none for a space.
    auto push = [&](size_t end) {
        std::string_view part = trim(s.substr(start, end - start));
        if (!part.empty() || sep != ' ') parts.push_back(part);
    };
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // Inside quotes nothing but the same quote character counts, so separators and brackets
        // there stay part of the text.
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '(')
            ++depth;
        else if (c == ')')
            depth = depth > 0 ? depth - 1 : 0;
        else if (depth == 0 && (sep == ' ' ? is_space(c) : c == sep)) {
            push(i);
            start = i + 1;
        }
    }
    // The last part has no separator after it, so it is added here.
    push(s.size());
    return parts;
}

} // namespace detail

namespace {

using detail::to_lower;
using detail::trim;

// Reads a number at the start of `s` and sets `used` to the characters taken, leaving any unit to
// the caller. `used` is set on success only.
bool parse_float(std::string_view s, float& out, size_t& used) {
    // std::from_chars for float is available in g++ 12.
    const char* b = s.data();
    const char* e = s.data() + s.size();
    // from_chars takes a minus sign but no plus sign, so a plus is stepped over first.
    if (b != e && *b == '+') ++b;
    auto [p, ec] = std::from_chars(b, e, out);
    // from_chars also reads "nan" and "inf", which no style value may hold.
    if (ec != std::errc() || !std::isfinite(out)) return false;
    // Counted from the start of `s`, not from `b`, so a skipped plus is included: "+12px" gives 3
    // and the unit starts at "px".
    used = static_cast<size_t>(p - s.data());
    return true;
}

// Splits a value such as "1.5em" into 1.5 and "em"; the "e" is not taken for an exponent because
// no digits follow it. Space between number and unit stays in the unit, so "12 px" gives " px",
// which matches no known unit.
bool parse_number_unit(std::string_view s, float& value, std::string& unit) {
    s = trim(s);
    size_t used = 0;
    if (!parse_float(s, value, used)) return false;
    unit = to_lower(s.substr(used));
    return true;
}

// Stores the position of the word in the property's own keyword list, so the same word can have
// different numbers: "auto" is 0 for width and 1 for tab-index. The order of each list is
// therefore part of its meaning, and code comparing keyword values must agree with it.
class KeywordParser final : public PropertyParser {
public:
    bool parse_value(Property& out, std::string_view value, const std::vector<std::string>& keywords) override {
        const std::string v = to_lower(trim(value));
        for (size_t i = 0; i < keywords.size(); ++i)
            if (keywords[i] == v) {
                out = Property::make_keyword(static_cast<int>(i));
                return true;
            }
        return false;
    }
};

// Lengths: px, dp, %, em, and a plain number (read as px, as the markup of the program writes
// "0" for zero lengths).
class LengthParser final : public PropertyParser {
public:
    // With `allow_percent` false a percentage is refused, as for border widths and corner radii.
    explicit LengthParser(bool allow_percent) : allow_percent_(allow_percent) {}
    bool parse_value(Property& out, std::string_view value, const std::vector<std::string>&) override {
        float v = 0;
        std::string unit;
        if (!parse_number_unit(value, v, unit)) return false;
        if (unit.empty() || unit == "px")
            out = Property::length(v, Unit::Px);
        else if (unit == "dp")
            out = Property::length(v, Unit::Dp);
        else if (unit == "em")
            out = Property::length(v, Unit::Em);
        else if (unit == "%" && allow_percent_)
            out = Property::length(v, Unit::Percent);
        else
            return false;
        return true;
    }

private:
    bool allow_percent_;
};

// Takes a bare number; any unit makes it fail. The flex shorthand relies on this to tell a grow
// factor from a basis such as "100px".
class NumberParser final : public PropertyParser {
public:
    bool parse_value(Property& out, std::string_view value, const std::vector<std::string>&) override {
        float v = 0;
        std::string unit;
        if (!parse_number_unit(value, v, unit) || !unit.empty()) return false;
        out = Property::make_number(v);
        return true;
    }
};

// Accepts any text, so in a property's parser list it has to come last: nav-up tries its keywords
// first and takes anything else as a string.
class StringParser final : public PropertyParser {
public:
    bool parse_value(Property& out, std::string_view value, const std::vector<std::string>&) override {
        std::string_view v = trim(value);
        // One pair of matching outer quotes is removed. The size check keeps a lone quote
        // character, which is both front and back, from being cut as a pair.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        out = Property::make_string(std::string(v));
        return true;
    }
};

// The value 0 to 15 of a hexadecimal digit, or -1 for any other character.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The built-in colour parser: #rgb, #rgba, #rrggbb, #rrggbbaa, rgb(r, g, b), rgba(r, g, b, a)
// with every channel 0 to 255, and a few names.
class ColourParser final : public PropertyParser {
public:
    bool parse_value(Property& out, std::string_view value, const std::vector<std::string>&) override {
        const std::string v = to_lower(trim(value));
        if (v.empty()) return false;
        // Opaque black to start with, so the forms without an alpha channel keep alpha 255.
        uint8_t ch[4] = {0, 0, 0, 255};
        if (v[0] == '#') {
            const size_t n = v.size() - 1;
            if (n != 3 && n != 4 && n != 6 && n != 8) return false;
            // Up to four digits means one digit per channel, otherwise two. The number of channels
            // is then n / per: 3 or 4 in both cases.
            const size_t per = (n <= 4) ? 1 : 2;
            for (size_t i = 0; i < n / per; ++i) {
                int d = 0;
                for (size_t k = 0; k < per; ++k) {
                    const int h = hex_digit(v[1 + i * per + k]);
                    if (h < 0) return false;
                    d = d * 16 + h;
                }
                // Multiplying by 17 repeats the single digit: "a" is 10 and becomes 170, the same
                // as "aa", and "f" becomes 255.
                ch[i] = static_cast<uint8_t>(per == 1 ? d * 17 : d);
            }
        } else if (v.rfind("rgb", 0) == 0) {
            const size_t open = v.find('(');
            const size_t close = v.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close < open) return false;
            auto parts = detail::split_values(std::string_view(v).substr(open + 1, close - open - 1), ',');
            // The letter after "rgb" decides how many channels are required: four for rgba, three
            // without it.
            const bool has_alpha = v.size() > 3 && v[3] == 'a';
            if (parts.size() != (has_alpha ? 4u : 3u)) return false;
            for (size_t i = 0; i < parts.size(); ++i) {
                float f = 0;
                size_t used = 0;
                if (!parse_float(parts[i], f, used)) return false;
                // A percentage is scaled to the 0 to 255 range, so "50%" becomes 127.5 and is
                // stored as 127.
                if (used < parts[i].size() && parts[i][used] == '%') f *= 2.55f;
                // Clamped before the cast, since converting a float outside the range of uint8_t
                // is undefined. Fractions are cut off, not rounded.
                ch[i] = static_cast<uint8_t>(f < 0 ? 0 : (f > 255 ? 255 : f));
            }
        } else {
            static const std::map<std::string, Colour> names = {
                {"black", {0, 0, 0, 255}},      {"white", {255, 255, 255, 255}}, {"red", {255, 0, 0, 255}},
                {"green", {0, 128, 0, 255}},    {"blue", {0, 0, 255, 255}},      {"yellow", {255, 255, 0, 255}},
                {"gray", {128, 128, 128, 255}}, {"grey", {128, 128, 128, 255}},  {"transparent", {0, 0, 0, 0}},
            };
            // The text was lowercased above, so the names in the map must be lowercase to be
            // found.
            auto it = names.find(v);
            if (it == names.end()) return false;
            out = Property::make_colour(it->second);
            return true;
        }
        out = Property::make_colour({ch[0], ch[1], ch[2], ch[3]});
        return true;
    }
};

// Stores the weight itself as the keyword number, not a position in a list: "bold" gives 700.
// Readers of font-weight must not treat it as a keyword index.
class FontWeightParser final : public PropertyParser {
public:
    bool parse_value(Property& out, std::string_view value, const std::vector<std::string>&) override {
        const std::string v = to_lower(trim(value));
        int weight = 0;
        if (v == "normal")
            weight = 400;
        else if (v == "bold")
            weight = 700;
        else {
            // The whole text must be one integer from 1 to 1000. "400.5" stops at the point and is
            // refused, and a number too large for int is reported through `ec`.
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), weight);
            if (ec != std::errc() || p != v.data() + v.size() || weight < 1 || weight > 1000) return false;
        }
        out = Property::make_keyword(weight);
        return true;
    }
};

// translate(x, y), translateX/Y, scale(s) or scale(x, y), rotate(deg): a list of primitives.
class TransformParser final : public PropertyParser {
public:
    bool parse_value(Property& out, std::string_view value, const std::vector<std::string>&) override {
        // "none" yields a value with an empty list rather than a null pointer.
        auto t = std::make_shared<TransformValue>();
        std::string_view rest = trim(value);
        if (to_lower(rest) == "none") {
            out = Property::make_transform(t);
            return true;
        }
        // Each turn takes one function off the front of `rest` and appends one primitive, so the
        // list keeps the written order, which matters because transforms do not commute. One bad
        // function refuses the whole value.
        while (!rest.empty()) {
            const size_t open = rest.find('(');
            const size_t close = rest.find(')');
            if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
            const std::string fn = to_lower(trim(rest.substr(0, open)));
            auto args = detail::split_values(rest.substr(open + 1, close - open - 1), ',');
            // `args` stays usable after this, because its parts point into the caller's text and
            // not into the variable `rest`.
            rest = trim(rest.substr(close + 1));
            TransformPrimitive p;
            // Built here rather than looked up by name, so replacing a registered length parser
            // does not change how transforms are read.
            LengthParser length(true);
            // Reads one length into slot `i`, 0 for x and 1 for y, together with its unit.
            // Percentages are kept as such for later resolution; em is refused.
            auto read_len = [&](std::string_view a, int i) {
                Property lp;
                if (!length.parse_value(lp, a, {}) || lp.unit == Unit::Em) return false;
                p.values[i] = lp.number;
                p.units[i] = lp.unit;
                return true;
            };
            if (fn == "translate" || fn == "translatex" || fn == "translatey") {
                p.kind = TransformPrimitive::Translate2D;
                // With a single argument slot 1 is left as the primitive was constructed.
                if (fn == "translate" && (args.size() == 1 || args.size() == 2)) {
                    if (!read_len(args[0], 0) || (args.size() == 2 && !read_len(args[1], 1))) return false;
                } else if (args.size() == 1) {
                    // The single argument goes to the slot of the named axis; the other slot is
                    // left as constructed.
                    if (!read_len(args[0], fn == "translatex" ? 0 : 1)) return false;
                } else
                    return false;
            } else if (fn == "scale" && (args.size() == 1 || args.size() == 2)) {
                p.kind = TransformPrimitive::Scale2D;
                size_t used = 0;
                if (!parse_float(args[0], p.values[0], used)) return false;
                // One factor scales both axes; a second argument, if given, then overwrites y.
                p.values[1] = p.values[0];
                if (args.size() == 2 && !parse_float(args[1], p.values[1], used)) return false;
                p.units[0] = p.units[1] = Unit::Number;
            } else if (fn == "rotate" && args.size() == 1) {
                p.kind = TransformPrimitive::Rotate2D;
                float v = 0;
                std::string unit;
                if (!parse_number_unit(args[0], v, unit)) return false;
                // Angles are stored in degrees, so radians are converted: 3.14159rad becomes about
                // 180. A number without a unit is accepted only when it is zero.
                if (unit == "rad")
                    v = v * 180.0f / 3.14159265358979f;
                else if (unit != "deg" && !(unit.empty() && v == 0))
                    return false;
                p.values[0] = v;
                p.units[0] = Unit::Deg;
            } else {
                return false;
            }
            t->primitives.push_back(p);
        }
        out = Property::make_transform(t);
        return true;
    }
};

// The table behind all lookups here. `definitions`, `by_name` and `initial_text` are filled in the
// constructor and not changed afterwards, so they are read without a lock and pointers to
// definitions stay valid; `parsers` can change later and has its own mutex.
struct PropertyRegistry {
    std::vector<PropertyDefinition> definitions; // index = PropertyId
    std::unordered_map<std::string, PropertyId> by_name;
    std::unordered_map<std::string, std::shared_ptr<PropertyParser>> parsers;
    std::mutex parsers_mutex; // guards `parsers` (replacement while another thread parses)

    // Writes by index into vectors that must already have been sized to property_count. Names must
    // be lowercase, because parse_declaration lowercases the name before looking it up. Entries of
    // `parsers_` are keys into `parsers`, tried in the given order.
    void add(PropertyId id, const char* name, bool inherited, bool layout, std::vector<std::string> parsers_,
             std::vector<std::string> keywords, const char* initial) {
        PropertyDefinition d;
        d.id = id;
        d.name = name;
        d.inherited = inherited;
        d.affects_layout = layout;
        d.parsers = std::move(parsers_);
        d.keywords = std::move(keywords);
        definitions[static_cast<size_t>(id)] = d;
        by_name[name] = id;
        initial_text[static_cast<size_t>(id)] = initial;
    }
    // Unparsed initial values, indexed like `definitions`. These are plain pointers, so the texts
    // have to live until the constructor's last loop has read them; string literals do.
    std::vector<const char*> initial_text;

    // Does not lock, because its callers make that unnecessary: the constructor runs before anyone
    // else can reach the object, and reset_parsers already holds the mutex, which cannot be locked
    // twice.
    void install_default_parsers() {
        parsers["keyword"] = std::make_shared<KeywordParser>();
        parsers["length"] = std::make_shared<LengthParser>(false);
        parsers["length_percent"] = std::make_shared<LengthParser>(true);
        parsers["number"] = std::make_shared<NumberParser>();
        parsers["string"] = std::make_shared<StringParser>();
        parsers["color"] = std::make_shared<ColourParser>();
        parsers["font_weight"] = std::make_shared<FontWeightParser>();
        parsers["transform"] = std::make_shared<TransformParser>();
    }

    PropertyRegistry() {
        // Sized before the first add, which assigns to existing entries.
        definitions.resize(property_count);
        initial_text.resize(property_count, "");
        install_default_parsers();
        using P = PropertyId;
        const std::vector<std::string> kw = {"keyword"};
        const std::vector<std::string> auto_len = {"keyword", "length_percent"};
        const std::vector<std::string> len = {"length_percent"};
        const std::vector<std::string> colour = {"color"};
        const std::vector<std::string> autos = {"auto"};
        add(P::Display, "display", false, true, kw,
            {"none", "block", "inline", "inline-block", "flow-root", "flex", "inline-flex", "table", "inline-table",
             "table-row", "table-row-group", "table-column", "table-column-group", "table-cell"},
            "inline");
        add(P::Position, "position", false, true, kw, {"static", "relative", "absolute", "fixed"}, "static");
        add(P::BoxSizing, "box-sizing", false, true, kw, {"content-box", "border-box"}, "content-box");
        const std::pair<P, const char*> insets[] = {
            {P::Top, "top"}, {P::Right, "right"}, {P::Bottom, "bottom"}, {P::Left, "left"}};
        for (auto [id, name] : insets) add(id, name, false, true, auto_len, autos, "auto");
        add(P::Width, "width", false, true, auto_len, autos, "auto");
        add(P::Height, "height", false, true, auto_len, autos, "auto");
        // auto: 0, except that a flex item keeps the size of its content.
        add(P::MinWidth, "min-width", false, true, auto_len, autos, "auto");
        add(P::MinHeight, "min-height", false, true, auto_len, autos, "auto");
        add(P::MaxWidth, "max-width", false, true, auto_len, {"none"}, "none");
        add(P::MaxHeight, "max-height", false, true, auto_len, {"none"}, "none");
        // The ids are computed as the top id plus i, so in PropertyId the four sides of each group
        // must be consecutive and in this order. The border shorthand depends on the same layout.
        const char* sides[] = {"top", "right", "bottom", "left"};
        for (int i = 0; i < 4; ++i) {
            add(static_cast<P>(static_cast<int>(P::PaddingTop) + i), strdup_static("padding-", sides[i]), false, true,
                len, {}, "0px");
            add(static_cast<P>(static_cast<int>(P::MarginTop) + i), strdup_static("margin-", sides[i]), false, true,
                auto_len, autos, "0px");
            add(static_cast<P>(static_cast<int>(P::BorderTopWidth) + i), strdup_static("border-", sides[i], "-width"),
                false, true, {"length"}, {}, "0px");
            add(static_cast<P>(static_cast<int>(P::BorderTopColor) + i), strdup_static("border-", sides[i], "-color"),
                false, false, colour, {}, "black");
        }
        add(P::BorderTopLeftRadius, "border-top-left-radius", false, false, {"length"}, {}, "0px");
        add(P::BorderTopRightRadius, "border-top-right-radius", false, false, {"length"}, {}, "0px");
        add(P::BorderBottomRightRadius, "border-bottom-right-radius", false, false, {"length"}, {}, "0px");
        add(P::BorderBottomLeftRadius, "border-bottom-left-radius", false, false, {"length"}, {}, "0px");
        add(P::BackgroundColor, "background-color", false, false, colour, {}, "transparent");
        add(P::Color, "color", true, false, colour, {}, "white");
        add(P::ImageColor, "image-color", false, false, colour, {}, "white");
        add(P::Opacity, "opacity", false, false, {"number"}, {}, "1");
        add(P::Cursor, "cursor", true, false, {"string"}, {}, "");
        add(P::FlexDirection, "flex-direction", false, true, kw, {"row", "row-reverse", "column", "column-reverse"},
            "row");
        add(P::FlexGrow, "flex-grow", false, true, {"number"}, {}, "0");
        add(P::FlexShrink, "flex-shrink", false, true, {"number"}, {}, "1");
        add(P::FlexBasis, "flex-basis", false, true, auto_len, autos, "auto");
        add(P::JustifyContent, "justify-content", false, true, kw,
            {"flex-start", "flex-end", "center", "space-between", "space-around", "space-evenly"}, "flex-start");
        add(P::AlignItems, "align-items", false, true, kw, {"flex-start", "flex-end", "center", "baseline", "stretch"},
            "stretch");
        add(P::RowGap, "row-gap", false, true, len, {}, "0px");
        add(P::ColumnGap, "column-gap", false, true, len, {}, "0px");
        add(P::OverflowX, "overflow-x", false, true, kw, {"visible", "hidden", "auto", "scroll"}, "visible");
        add(P::OverflowY, "overflow-y", false, true, kw, {"visible", "hidden", "auto", "scroll"}, "visible");
        add(P::FontFamily, "font-family", true, true, {"string"}, {}, "");
        add(P::FontSize, "font-size", true, true, len, {}, "12px");
        add(P::FontWeight, "font-weight", true, true, {"font_weight"}, {}, "normal");
        add(P::FontStyle, "font-style", true, true, kw, {"normal", "italic"}, "normal");
        // The order of the parsers matters: a bare "1.2" is taken by "number" as a factor, whereas
        // "length_percent" would read it as 1.2px if it came first.
        add(P::LineHeight, "line-height", true, true, {"keyword", "number", "length_percent"}, {"normal"}, "1.2");
        add(P::LetterSpacing, "letter-spacing", true, true, {"keyword", "length"}, {"normal"}, "0px");
        add(P::TextAlign, "text-align", true, true, kw, {"left", "right", "center", "justify"}, "left");
        add(P::WhiteSpace, "white-space", true, true, kw, {"normal", "pre", "nowrap", "pre-wrap", "pre-line"},
            "normal");
        add(P::TextTransform, "text-transform", true, true, kw, {"none", "capitalize", "uppercase", "lowercase"},
            "none");
        add(P::Visibility, "visibility", true, false, kw, {"visible", "hidden"}, "visible");
        add(P::Drag, "drag", false, false, kw, {"none", "drag", "drag-drop", "block", "clone"}, "none");
        add(P::TabIndex, "tab-index", false, false, kw, {"none", "auto"}, "none");
        add(P::Focus, "focus", true, false, kw, {"none", "auto"}, "auto");
        add(P::PointerEvents, "pointer-events", true, false, kw, {"none", "auto"}, "auto");
        for (auto [id, name] : {std::pair{P::NavUp, "nav-up"}, std::pair{P::NavRight, "nav-right"},
                                std::pair{P::NavDown, "nav-down"}, std::pair{P::NavLeft, "nav-left"}})
            add(id, name, false, false, {"keyword", "string"}, {"none", "auto"}, "none");
        add(P::Transform, "transform", false, false, {"transform"}, {}, "none");
        add(P::OverflowWrap, "overflow-wrap", true, true, kw, {"normal", "break-word"}, "normal");

        // Initial values are parsed with the built-in parsers.
        for (int i = 1; i < property_count; ++i) {
            // The loop starts at 1, so entry 0 keeps an empty definition, which
            // property_definition returns for an id out of range. The parsers are taken straight
            // from the member map: find_parser would call registry() while its static object is
            // still being constructed.
            PropertyDefinition& d = definitions[static_cast<size_t>(i)];
            bool ok = false;
            for (const auto& p : d.parsers)
                if (parsers[p]->parse_value(d.initial, initial_text[static_cast<size_t>(i)], d.keywords)) {
                    ok = true;
                    break;
                }
            if (!ok && d.parsers.front() == "string") d.initial = Property::make_string("");
        }
    }

    // Joins the pieces and keeps the result for the life of the program, so the returned pointer
    // can be stored in a definition. Each string is held by its own unique_ptr because a growing
    // vector would move the strings, and a short string's characters move with it.
    static const char* strdup_static(const char* a, const char* b, const char* c = "") {
        static std::vector<std::unique_ptr<std::string>> storage;
        storage.push_back(std::make_unique<std::string>(std::string(a) + b + c));
        return storage.back()->c_str();
    }
};

// Built on the first call; the language makes that initialization happen once even when several
// threads arrive together.
PropertyRegistry& registry() {
    static PropertyRegistry s;
    return s;
}

} // namespace

// Compares the unit first and then just the field that unit uses. Nothing is converted, so 0px and
// 0dp count as different.
bool Property::same_value(const Property& o) const {
    if (unit != o.unit) return false;
    switch (unit) {
    case Unit::Keyword: return keyword == o.keyword;
    case Unit::Colour: return colour == o.colour;
    case Unit::String: return string == o.string;
    case Unit::Transform:
        // A shared or doubly null pointer settles it without comparing lists; otherwise both must
        // be set and hold equal contents.
        if (transform == o.transform) return true;
        return transform && o.transform && *transform == *o.transform;
    case Unit::None: return true;
    default: return number == o.number;
    }
}

// A readable form of the value. Numbers are printed with %g, which keeps six significant digits,
// so the text need not give back the exact number.
std::string Property::to_string() const {
    char buf[64];
    switch (unit) {
    case Unit::Keyword: return "keyword " + std::to_string(keyword);
    case Unit::String: return "\"" + string + "\"";
    case Unit::Colour:
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", colour.red, colour.green, colour.blue, colour.alpha);
        return buf;
    case Unit::Transform: return "transform(" + std::to_string(transform ? transform->primitives.size() : 0) + ")";
    case Unit::None: return "none";
    default: break;
    }
    // Indexed by the numeric value of the unit, so the order must follow the Unit enum. The units
    // that returned above do not need an entry of their own.
    static const char* names[] = {"", "", "px", "dp", "%", "em", "deg"};
    std::snprintf(buf, sizeof buf, "%g%s", static_cast<double>(number), names[static_cast<int>(unit)]);
    return buf;
}

// The match is exact, so callers pass a lowercase name. Null means that no single property has
// this name; it may still be a shorthand.
const PropertyDefinition* find_property(std::string_view name) {
    auto& s = registry();
    auto it = s.by_name.find(std::string(name));
    return it == s.by_name.end() ? nullptr : &s.definitions[static_cast<size_t>(it->second)];
}

// An id beyond the table gives entry 0 instead of reading past the end.
const PropertyDefinition& property_definition(PropertyId id) {
    return registry()
        .definitions[static_cast<size_t>(id) < registry().definitions.size() ? static_cast<size_t>(id) : 0];
}

std::string_view property_name(PropertyId id) { return property_definition(id).name; }

// Returns the parser that was there before, or null for a new name, so that a caller can put it
// back. Registering null keeps the name but makes parse_single pass over it.
std::shared_ptr<PropertyParser> register_parser(const std::string& name, std::shared_ptr<PropertyParser> parser) {
    auto& s = registry();
    std::lock_guard lock(s.parsers_mutex);
    std::shared_ptr<PropertyParser>& slot = s.parsers[name];
    std::shared_ptr<PropertyParser> previous = std::move(slot);
    slot = std::move(parser);
    return previous;
}

// Gives null for an unknown name and for one registered with a null parser. The pointer does not
// share ownership of the parser.
PropertyParser* find_parser(const std::string& name) {
    auto& s = registry();
    std::lock_guard lock(s.parsers_mutex);
    auto it = s.parsers.find(name);
    return it == s.parsers.end() ? nullptr : it->second.get();
}

void reset_parsers() {
    auto& s = registry();
    std::lock_guard lock(s.parsers_mutex);
    // Clearing first also removes names that are not among the built-in ones, not just
    // replacements of those.
    s.parsers.clear();
    s.install_default_parsers();
}

namespace {

// The first parser to accept the text decides the type: for width, "auto" is taken by the keyword
// parser, while "50%" fails there and goes on to the length parser.
bool parse_single(const PropertyDefinition& d, std::string_view value, Property& out) {
    for (const auto& name : d.parsers) {
        PropertyParser* p = find_parser(name);
        if (p && p->parse_value(out, value, d.keywords)) return true;
    }
    return false;
}

// Appends one longhand, or leaves `out` alone when the name is unknown or the value is refused.
bool parse_by_name(const char* name, std::string_view value, std::vector<std::pair<PropertyId, Property>>& out) {
    const PropertyDefinition* d = find_property(name);
    Property p;
    if (!d || !parse_single(*d, value, p)) return false;
    out.emplace_back(d->id, std::move(p));
    return true;
}

// Four-sided shorthand: 1 to 4 values in top, right, bottom, left order.
bool parse_box(std::string_view value, const char* const names[4], std::vector<std::pair<PropertyId, Property>>& out) {
    auto parts = detail::split_values(value, ' ');
    if (parts.empty() || parts.size() > 4) return false;
    // The row is the number of values less one, the column the side, and the entry the value to
    // use. For "1px 2px 3px" row 2 is 0, 1, 2, 1: top 1px, right 2px, bottom 3px and left 2px, the
    // same as right.
    static const int pick[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
    // Collected apart, so that a bad value for a later side does not leave the earlier sides in
    // `out`.
    std::vector<std::pair<PropertyId, Property>> tmp;
    for (int i = 0; i < 4; ++i)
        if (!parse_by_name(names[i], parts[static_cast<size_t>(pick[parts.size() - 1][i])], tmp)) return false;
    out.insert(out.end(), tmp.begin(), tmp.end());
    return true;
}

} // namespace

// Reads one declaration and appends one entry per longhand it sets. Returns false for an unknown
// name, an empty value or a value that does not fit, with `out` unchanged in each of these cases.
bool parse_declaration(std::string_view raw_name, std::string_view value,
                       std::vector<std::pair<PropertyId, Property>>& out) {
    const std::string name = to_lower(trim(raw_name));
    value = trim(value);
    if (value.empty()) return false;
    // Single properties are tried first, so the comparisons below are reached for shorthands and
    // unknown names.
    if (const PropertyDefinition* d = find_property(name)) {
        Property p;
        if (!parse_single(*d, value, p)) return false;
        out.emplace_back(d->id, std::move(p));
        return true;
    }
    static const char* const margin[4] = {"margin-top", "margin-right", "margin-bottom", "margin-left"};
    static const char* const padding[4] = {"padding-top", "padding-right", "padding-bottom", "padding-left"};
    static const char* const bwidth[4] = {"border-top-width", "border-right-width", "border-bottom-width",
                                          "border-left-width"};
    static const char* const bcolour[4] = {"border-top-color", "border-right-color", "border-bottom-color",
                                           "border-left-color"};
    // Corners take the place of sides here, clockwise from the top left, so a two-value
    // border-radius gives the first value to the top-left and bottom-right corners.
    static const char* const radius[4] = {"border-top-left-radius", "border-top-right-radius",
                                          "border-bottom-right-radius", "border-bottom-left-radius"};
    static const char* const insets[4] = {"top", "right", "bottom", "left"};
    if (name == "margin") return parse_box(value, margin, out);
    if (name == "padding") return parse_box(value, padding, out);
    if (name == "border-width") return parse_box(value, bwidth, out);
    if (name == "border-color") return parse_box(value, bcolour, out);
    if (name == "border-radius") return parse_box(value, radius, out);
    if (name == "inset") return parse_box(value, insets, out);
    if (name == "background") return parse_by_name("background-color", value, out);
    // One keyword sets both axes. The value is not split, so "hidden auto" is refused.
    if (name == "overflow") {
        std::vector<std::pair<PropertyId, Property>> tmp;
        if (!parse_by_name("overflow-x", value, tmp) || !parse_by_name("overflow-y", value, tmp)) return false;
        out.insert(out.end(), tmp.begin(), tmp.end());
        return true;
    }
    if (name == "gap") {
        auto parts = detail::split_values(value, ' ');
        if (parts.empty() || parts.size() > 2) return false;
        std::vector<std::pair<PropertyId, Property>> tmp;
        // With one value, front and back are the same part: "4px" sets both gaps, and "4px 8px"
        // sets the row gap to 4px and the column gap to 8px.
        if (!parse_by_name("row-gap", parts[0], tmp) || !parse_by_name("column-gap", parts.back(), tmp)) return false;
        out.insert(out.end(), tmp.begin(), tmp.end());
        return true;
    }
    if (name == "border" || name == "border-top" || name == "border-right" || name == "border-bottom" ||
        name == "border-left") {
        // A width, an optional style word (ignored: borders are solid) and an optional colour.
        Property width = Property::length(0, Unit::Px);
        Property colour;
        bool have_colour = false;
        bool have_width = false;
        for (auto part : detail::split_values(value, ' ')) {
            const std::string lower = to_lower(part);
            // Skipping these words leaves the width at 0 when nothing else is given, which is how
            // "border: none" removes a border. Other style words, such as "dashed", match neither
            // test below and refuse the declaration.
            if (lower == "none" || lower == "solid" || lower == "hidden") continue;
            Property p;
            // Width and colour may come in either order, each at most once: in "1px 2px" the
            // second length is tried as a colour and fails. The definitions of the top side serve
            // for all sides, as the four share the same parsers.
            if (!have_width && parse_single(property_definition(PropertyId::BorderTopWidth), part, p)) {
                width = p;
                have_width = true;
            } else if (!have_colour && parse_single(property_definition(PropertyId::BorderTopColor), part, p)) {
                colour = p;
                have_colour = true;
            } else {
                return false;
            }
        }
        int first = 0, last = 4;
        if (name != "border") {
            // Cuts off "border-", which is 7 characters, leaving a side name to look up in
            // `insets`. Its index narrows the range to that one side, so "border-left" gives 3 to
            // 4.
            const std::string side = name.substr(7);
            for (int i = 0; i < 4; ++i)
                if (side == insets[i]) first = i, last = i + 1;
        }
        // The width is set even when it was not given, but the colour only when it was, so an
        // omitted colour adds no entry.
        for (int i = first; i < last; ++i) {
            out.emplace_back(static_cast<PropertyId>(static_cast<int>(PropertyId::BorderTopWidth) + i), width);
            if (have_colour)
                out.emplace_back(static_cast<PropertyId>(static_cast<int>(PropertyId::BorderTopColor) + i), colour);
        }
        return true;
    }
    if (name == "flex") {
        auto parts = detail::split_values(value, ' ');
        const std::string lower = to_lower(value);
        // The values used when a part is left out: grow 0, shrink 1, basis auto. "none" changes
        // just shrink to 0, and "auto" just grow to 1.
        Property grow = Property::make_number(0), shrink = Property::make_number(1);
        Property basis = Property::make_keyword(keyword::Auto);
        if (lower == "none")
            shrink = Property::make_number(0);
        else if (lower == "auto")
            grow = Property::make_number(1);
        else {
            if (parts.empty() || parts.size() > 3) return false;
            const PropertyDefinition& num = property_definition(PropertyId::FlexGrow);
            const PropertyDefinition& bas = property_definition(PropertyId::FlexBasis);
            if (!parse_single(num, parts[0], grow)) {
                // A first part that is not a number must be the basis and stand alone: "100px"
                // gives grow 1, shrink 1 and basis 100px.
                if (parts.size() != 1 || !parse_single(bas, parts[0], basis)) return false;
                grow = Property::make_number(1);
            } else {
                // Once a grow factor is given, an omitted basis means 0% instead of auto: "2"
                // gives grow 2, shrink 1 and basis 0%.
                basis = Property::length(0, Unit::Percent);
                size_t next = 1;
                // `next` moves on only if the second part is a number. In "1 30px" it stays, so
                // shrink remains 1 and 30px is read as the basis; "1 0 auto" fills all three.
                if (parts.size() > next && parse_single(num, parts[next], shrink)) ++next;
                if (parts.size() > next) {
                    if (!parse_single(bas, parts[next], basis)) return false;
                    ++next;
                }
                // Parts left over mean a wrong order, as in "1 auto 2", where the basis was read
                // second and nothing takes the last part.
                if (next != parts.size()) return false;
            }
        }
        out.emplace_back(PropertyId::FlexGrow, grow);
        out.emplace_back(PropertyId::FlexShrink, shrink);
        out.emplace_back(PropertyId::FlexBasis, basis);
        return true;
    }
    return false;
}

} // namespace markup
