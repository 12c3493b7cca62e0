#pragma once
// The base style sheet every document is styled with before the assets' "tavric.rcss": the body
// takes the theme's body typography and the primary UI font, every element sizes its border box,
// a few markup elements and form controls get defaults, and scroll bars are thin and
// theme-coloured. Its colours are theme names, which the UI's colour parser reads.

#include <string>
#include <string_view>

#include "tavricui/core/theme.h"

namespace tavricui {

// The fixed rules that follow the body rule.
extern const std::string_view base_style_sheet;

// The body rule for a typography record and a font family (sizes truncated to whole dp).
std::string build_body_rule(const theme::TypographyRecord& typography, std::string_view font_family);

// The whole base sheet: the body rule for the theme's Body typography and the registered primary
// font family, a line feed, then base_style_sheet. Built on the first call and kept; later calls
// answer the same string. UI thread.
const std::string& build_base_rcss();

} // namespace tavricui
