/*
 * Thin leaf elements for text, vector icons and pictures, which pass their tag to the base element
 * and then set their text or source. Labels choose their typography first, either through a small
 * style table or directly from the theme.
 */
#include "tavricui/elements/basic.h"

namespace tavricui {

namespace {

// Both constructors that take a LabelStyle go through this mapping; Normal uses the Body
// typography, while Small and Large use the label ones.
void apply_label_style(Label& label, LabelStyle style) {
    switch (style) {
    case LabelStyle::Small: label.set_typography(theme::Typography::LabelXS); break;
    case LabelStyle::Normal: label.set_typography(theme::Typography::Body); break;
    case LabelStyle::Large: label.set_typography(theme::Typography::LabelMD); break;
    case LabelStyle::Header: label.set_typography(theme::Typography::Header3); break;
    }
}

} // namespace

Label::Label(ResourceId id, Element* parent, LabelStyle style) : Element(id, parent, 0, "div", true) {
    apply_label_style(*this, style);
}

Label::Label(ResourceId id, Element* parent, const std::string& text, LabelStyle style)
    : Element(id, parent, 0, "div", true) {
    apply_label_style(*this, style);
    set_text(text);
}

// Takes a theme typography as it is, for text that none of the four label styles fits.
Label::Label(ResourceId id, Element* parent, const std::string& text, theme::Typography typography)
    : Element(id, parent, 0, "div", true) {
    set_typography(typography);
    set_text(text);
}

Label::~Label() = default;

Svg::Svg(ResourceId id, Element* parent, std::string_view src) : Element(id, parent, 0, "svg", false) { set_src(src); }

Svg::~Svg() = default;

Image::Image(ResourceId id, Element* parent, std::string_view src) : Element(id, parent, 0, "img", false) {
    set_src(src);
}

Image::~Image() = default;

} // namespace tavricui
