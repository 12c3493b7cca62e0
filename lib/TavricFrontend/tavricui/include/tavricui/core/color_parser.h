#pragma once
// The UI's colour reading and its colour element.
//
// Style sheets and markup name theme colours directly ("color: PrimaryL"), in any letter case,
// and read the alpha of rgba() as a fraction or a percentage: the UI installs its own parser as
// the engine's "color" parser, so every colour property goes through it. The "tavric-color"
// element colours a run of text with one of five accent colours chosen by an attribute.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "markup/element.h"
#include "markup/property.h"
#include "tavricui/core/theme.h"

namespace markup {
class Context;
}

namespace tavricui {

class PropertyParserColorHack final : public markup::PropertyParser {
public:
    // Fills the named-colour table: the basic colour names, then every theme colour in lower case.
    PropertyParserColorHack();

    // "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", "rgb(r, g, b)", "rgba(r, g, b, a)" with channels as
    // integers or percentages and the alpha as a fraction or a percentage, or a colour name.
    // False leaves `out` untouched.
    bool parse_value(markup::Property& out, std::string_view value, const std::vector<std::string>& keywords) override;

private:
    std::unordered_map<std::string, Color> named_colors_;
};

// Makes a PropertyParserColorHack the engine's "color" parser for the rest of the process. Called
// once by the UI's start-up, before any style sheet is read.
void install_color_parser();

// Registers the "tavric-color" element in `context`. Called by the UI's start-up, before the
// first document is built.
void register_color_element(markup::Context& context);

class ElementColor final : public markup::Element {
public:
    explicit ElementColor(std::string tag);

protected:
    // The attributes "primary", "secondary", "warning", "danger" and "success" (added, changed or
    // removed; the value is not read) set the element's text colour to that theme colour.
    void on_attribute_change(const std::vector<std::string>& changed) override;
};

} // namespace tavricui
