/*
 * Teaches the markup library to read colour values as hex, as rgb() or rgba(), or by name, with
 * the theme's own colours among the names. parse_value picks the form from the start of the text,
 * and the helpers turn each component into a number that is clamped to a byte. The second part is
 * an inline element that takes its text colour from an accent attribute such as "warning".
 */
#include "tavricui/core/color_parser.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "markup/context.h"

namespace tavricui {

namespace {

// Changes only A to Z, whatever the locale. Table keys and looked-up names both pass through it,
// which makes colour names case-insensitive.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string_view trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

uint8_t clamp_channel(long long v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Doubles and floats beyond the integer range saturate rather than overflow the conversion.
long long truncate(double v) {
    // Written as a negated comparison so that NaN, for which every ordering test is false, also
    // enters this branch and becomes 0. The limits lie far outside 0 to 255, so clamping gives the
    // same byte as the exact value would.
    if (!(v > -1e15)) {
        return std::isnan(v) ? 0 : -1000000000000000LL;
    }
    if (v > 1e15) {
        return 1000000000000000LL;
    }
    return static_cast<long long>(v);
}

bool ends_with_percent(std::string_view part) { return !part.empty() && part.back() == '%'; }

// A percentage of 255, computed in single precision and truncated.
long long percent_value(std::string_view part) {
    const std::string number(part.substr(0, part.size() - 1));
    // Single precision matters at the top end: 100 * 2.55f rounds to exactly 255, while the same
    // product kept in double stays just below and would truncate to 254. "50%" gives 127.
    const float f = std::strtof(number.c_str(), nullptr);
    return truncate(static_cast<double>(f * 2.55f));
}

long long channel_value(std::string_view part) {
    if (ends_with_percent(part)) {
        return percent_value(part);
    }
    const std::string number(part);
    // Reads leading digits only, so "12.7" gives 12 and an empty part gives 0. Values outside the
    // byte range are left for clamp_channel.
    return std::strtoll(number.c_str(), nullptr, 10);
}

// Unlike the colour channels, a plain alpha is a fraction of one: "0.5" becomes 127.5 and then
// 127, and "1" becomes 255.
long long alpha_value(std::string_view part) {
    if (ends_with_percent(part)) {
        return percent_value(part);
    }
    const std::string number(part);
    return truncate(std::strtod(number.c_str(), nullptr) * 255.0);
}

// Empty pieces are kept, so "1,,2" gives three parts and an empty string gives one; parse_rgb
// relies on this count. The parts are views into the argument and must not outlive its text.
std::vector<std::string_view> split_commas(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = s.find(',', start);
        parts.push_back(
            trim(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
        if (comma == std::string_view::npos) {
            return parts;
        }
        start = comma + 1;
    }
}

bool parse_hex(std::string_view v, Color& out) {
    const size_t length = v.size();
    // Lengths include the leading '#', which the caller has already checked: 4 and 5 are one digit
    // per channel, 7 and 9 are two, and the longer of each pair carries alpha.
    if (length != 4 && length != 5 && length != 7 && length != 9) {
        return false;
    }
    const size_t per_channel = length <= 5 ? 1 : 2;
    const size_t channels = (length - 1) / per_channel;
    // Alpha starts opaque and stays so when only three channels are given.
    uint8_t values[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < channels; ++i) {
        int value = 0;
        for (size_t k = 0; k < per_channel; ++k) {
            const int digit = hex_digit(v[1 + i * per_channel + k]);
            if (digit < 0) {
                return false;
            }
            value = value * 16 + digit;
        }
        // Multiplying by 17 repeats a single digit, so 8 becomes 136 (0x88) and F becomes 255.
        values[i] = static_cast<uint8_t>(per_channel == 1 ? value * 17 : value);
    }
    out = {values[0], values[1], values[2], values[3]};
    return true;
}

bool parse_rgb(std::string_view v, Color& out) {
    const size_t open = v.find('(');
    if (open == std::string_view::npos) {
        return false;
    }
    const size_t close = v.rfind(')');
    // Without a closing parenthesis after the opening one, the arguments run to the end of the
    // text. In either case end is greater than open, so the length below cannot wrap around.
    const size_t end = (close == std::string_view::npos || close < open) ? v.size() : close;
    std::vector<std::string_view> parts = split_commas(v.substr(open + 1, end - open - 1));
    // The fourth character decides the expected count: "rgba" needs exactly four parts and "rgb"
    // exactly three.
    const bool has_alpha = v.size() > 3 && v[3] == 'a';
    if (parts.size() != (has_alpha ? 4u : 3u)) {
        return false;
    }
    // The default also goes through alpha_value, where 255 * 255 = 65025 is clamped to 255, so a
    // colour without alpha is opaque.
    const std::string_view alpha = has_alpha ? parts[3] : std::string_view("255");
    out = {clamp_channel(channel_value(parts[0])), clamp_channel(channel_value(parts[1])),
           clamp_channel(channel_value(parts[2])), clamp_channel(alpha_value(alpha))};
    return true;
}

} // namespace

PropertyParserColorHack::PropertyParserColorHack() {
    named_colors_ = {
        {"black", {0x00, 0x00, 0x00, 0xFF}},       {"silver", {0xC0, 0xC0, 0xC0, 0xFF}},
        {"gray", {0x80, 0x80, 0x80, 0xFF}},        {"grey", {0x80, 0x80, 0x80, 0xFF}},
        {"white", {0xFF, 0xFF, 0xFF, 0xFF}},       {"maroon", {0x80, 0x00, 0x00, 0xFF}},
        {"red", {0xFF, 0x00, 0x00, 0xFF}},         {"orange", {0xFF, 0xA5, 0x00, 0xFF}},
        {"purple", {0x80, 0x00, 0x80, 0xFF}},      {"fuchsia", {0xFF, 0x00, 0xFF, 0xFF}},
        {"green", {0x00, 0x80, 0x00, 0xFF}},       {"lime", {0x00, 0xFF, 0x00, 0xFF}},
        {"olive", {0x80, 0x80, 0x00, 0xFF}},       {"yellow", {0xFF, 0xFF, 0x00, 0xFF}},
        {"navy", {0x00, 0x00, 0x80, 0xFF}},        {"blue", {0x00, 0x00, 0xFF, 0xFF}},
        {"teal", {0x00, 0x80, 0x80, 0xFF}},        {"aqua", {0x00, 0xFF, 0xFF, 0xFF}},
        {"transparent", {0x00, 0x00, 0x00, 0x00}}, {"whitesmoke", {0xF5, 0xF5, 0xF5, 0xFF}},
    };
    // Added after the standard names, so a theme colour with the same name replaces the standard
    // one. Values are read once, when the parser is constructed.
    for (uint32_t i = 0; i < theme::color_count; ++i) {
        const auto c = static_cast<theme::color>(i);
        named_colors_[ascii_lower(theme::get_color_name(c))] = theme::get_color(c);
    }
}

// Writes out only on success. The '#' and "rgb" tests come before the name lookup, and the "rgb"
// prefix must be lower case, while names match in any case.
bool PropertyParserColorHack::parse_value(markup::Property& out, std::string_view value,
                                          const std::vector<std::string>&) {
    if (value.empty()) {
        return false;
    }
    Color color;
    if (value[0] == '#') {
        if (!parse_hex(value, color)) {
            return false;
        }
    } else if (value.substr(0, 3) == "rgb") {
        if (!parse_rgb(value, color)) {
            return false;
        }
    } else {
        auto it = named_colors_.find(ascii_lower(value));
        if (it == named_colors_.end()) {
            return false;
        }
        color = it->second;
    }
    out = markup::Property::make_colour({color.r, color.g, color.b, color.a});
    return true;
}

void install_color_parser() { markup::register_parser("color", std::make_shared<PropertyParserColorHack>()); }

void register_color_element(markup::Context& context) {
    context.register_instancer("tavric-color",
                               [](std::string_view tag) { return std::make_unique<ElementColor>(std::string(tag)); });
}

ElementColor::ElementColor(std::string tag) : markup::Element(std::move(tag)) {
    // Inline display lets the element colour a few words without breaking the line around them.
    set_property(markup::PropertyId::Display, markup::Property::make_keyword(markup::keyword::DisplayInline));
}

void ElementColor::on_attribute_change(const std::vector<std::string>& changed) {
    markup::Element::on_attribute_change(changed);
    struct Accent {
        const char* attribute;
        theme::color color;
    };
    static constexpr Accent accents[] = {
        {"primary", theme::color::Primary}, {"secondary", theme::color::Secondary}, {"warning", theme::color::Warning},
        {"danger", theme::color::Danger},   {"success", theme::color::Success},
    };
    // Only attribute names are compared, not their values. If one change names several accents,
    // the last in the list wins because each match overwrites the colour; other attributes leave
    // it alone.
    for (const std::string& name : changed) {
        for (const Accent& accent : accents) {
            if (name == accent.attribute) {
                const Color c = theme::get_color(accent.color);
                set_property(markup::PropertyId::Color, markup::Property::make_colour({c.r, c.g, c.b, c.a}));
            }
        }
    }
}

} // namespace tavricui
