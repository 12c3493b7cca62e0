/*
 * Assembles the style sheet text that underlies the UI's documents: a body rule generated from the
 * theme's Body typography and the primary font family, followed by a fixed block of element rules.
 * The result is built on first use and kept in the UI core, so later calls return the same string.
 */
#include "tavricui/core/base_rcss.h"

#include "tavricui/program_config.h"
#include "ui_core.h"

namespace tavricui {

// Scrollbar track and bar share one colour and differ only in opacity: 0.05 for the track, 0.1 for
// the bar, 0.2 on hover and 0.3 while pressed. The hover rule excludes :active so the two states
// never compete. Arrows are given zero size.
const std::string_view base_style_sheet = R"(
*, *:before, *:after {
  box-sizing: border-box;
}

div, p, h1 {
  display: block;
}

em {
  font-style: italic;
}

strong {
  font-weight: bold;
}

select {
  text-align: left;
}

p {
  text-align: left;
}

input.text, input.password, select, textarea {
  height: auto;
}

input.radio {
  flex: 0;
  width: 0dp;
  nav-up: auto;
  nav-right: auto;
  nav-down: auto;
  nav-left: auto;
  tab-index: auto;
  focus: auto;
}

input.checkbox {
  width: 20dp;
  height: 20dp;
  nav-up: auto;
  nav-right: auto;
  nav-down: auto;
  nav-left: auto;
  tab-index: auto;
  focus: auto;
}

scrollbarvertical, scrollbarhorizontal {
  margin: 0;
  border: 0;
}

scrollbarvertical slidertrack, scrollbarhorizontal slidertrack {
  background: PrimaryL;
  opacity: 0.05;
}

scrollbarvertical sliderbar, scrollbarhorizontal sliderbar {
  border-radius: 5dp;
  background: PrimaryL;
  opacity: 0.1;
}

scrollbarvertical sliderbar:hover:not(:active), scrollbarhorizontal sliderbar:hover:not(:active) {
  opacity: 0.2;
}

scrollbarvertical sliderbar:active, scrollbarhorizontal sliderbar:active {
  opacity: 0.3;
}

scrollbarvertical sliderarrowdec, scrollbarvertical sliderarrowinc,
scrollbarhorizontal sliderarrowdec, scrollbarhorizontal sliderarrowinc {
  width: 0;
  height: 0;
}

scrollbarvertical { width: 12dp; }
scrollbarvertical slidertrack { width: 12dp; }
scrollbarvertical sliderbar { width: 12dp; }

scrollbarhorizontal { height: 12dp; }
scrollbarhorizontal slidertrack { height: 12dp; }
scrollbarhorizontal sliderbar { height: 12dp; }
)";

std::string build_body_rule(const theme::TypographyRecord& typography, std::string_view font_family) {
    std::string rule = "body {\n  width: 100%;\n  height: 100%;\n  color: Text;\n  font-size: ";
    rule += std::to_string(static_cast<int>(typography.font_size));
    rule += "dp;\n  letter-spacing: ";
    rule += std::to_string(static_cast<int>(typography.letter_spacing));
    rule += "dp;\n  line-height: ";
    rule += std::to_string(static_cast<int>(typography.line_height));
    rule += "dp;\n  font-style: ";
    rule += typography.font_style != 0 ? "italic" : "normal";
    rule += ";\n  font-weight: ";
    rule += std::to_string(typography.font_weight);
    rule += ";\n  font-family: \"";
    rule += font_family;
    rule += "\";\n}\n";
    return rule;
}

const std::string& build_base_rcss() {
    std::optional<std::string>& sheet = ui_core().base_rcss;
    // Typography and font family are fixed at the first call, so the fonts must be registered
    // before it. Later changes show only if the stored sheet is emptied.
    if (!sheet) {
        sheet = build_body_rule(theme::get_typography(theme::Typography::Body), registered_fonts().primary_family) +
                "\n" + std::string(base_style_sheet);
    }
    return *sheet;
}

} // namespace tavricui
