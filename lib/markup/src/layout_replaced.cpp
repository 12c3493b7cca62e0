// Layout of images, icons and the select box's parts.
#include <algorithm>

#include "layout_engine.h"
#include "markup/context.h"
#include "markup/document.h"
#include "markup/form_controls.h"
#include "markup/svg_element.h"
#include "svg_cache.h"

namespace markup {

bool is_replaced(const Element& e) {
    const std::string& t = e.tag();
    return t == "img" || t == "svg" || t == "input" || t == "select";
}

namespace {

// Clears the flag through the subtree so that painting and hit testing, which both stop at a box
// not laid out, find nothing here.
void clear_boxes(Element& e) {
    const_cast<LayoutBox&>(e.box()).laid_out = false;
    for (auto& c : e.children()) clear_boxes(*c);
}

// Sides run top, right, bottom, left, so 1 and 3 are the horizontal ones. Only pixel margins
// count; another kind adds nothing to the sum.
float horizontal_margins(const Element& e) {
    float m = 0.0f;
    for (int side : {1, 3})
        if (e.computed().margin[side].kind == Length::Px) m += e.computed().margin[side].value;
    return m;
}

} // namespace

// A result of -1 by -1 means there is no size to go by: an img without a source or a loaded
// texture, or a tag with no size of its own. An svg with no path or an unusable file gives 0 by 0
// instead, so it claims no room.
Vector2f LayoutEngine::intrinsic_size(Element& e) {
    if (e.tag_ == "img") {
        const std::string* src = e.get_attribute("src");
        if (!src) return {-1.0f, -1.0f};
        const TextureDatabase::Entry* t = context_.textures().get(context_.render_interface(), *src);
        if (!t || !t->loaded || t->dimensions.x <= 0 || t->dimensions.y <= 0) return {-1.0f, -1.0f};
        return {static_cast<float>(t->dimensions.x), static_cast<float>(t->dimensions.y)};
    }
    if (e.tag_ == "svg") {
        auto* svg = dynamic_cast<SvgElement*>(&e);
        if (!svg) return {-1.0f, -1.0f};
        const std::filesystem::path path = svg->source_path();
        if (path.empty()) return {0.0f, 0.0f};
        const SvgCache::File& f = context_.svg_cache().file(path.string());
        // The file's pixels are CSS pixels: at a density ratio of 2 an icon takes twice the room.
        return f.ok ? f.size * context_.density_independent_pixel_ratio() : Vector2f{0.0f, 0.0f};
    }
    return {-1.0f, -1.0f};
}

// The arrow is measured first because the value part gets the width it leaves. With 200 of
// content, an arrow 20 wide with a left margin of 4 and value margins of 3 on both sides, the
// value is forced to 200 - 24 - 6 = 170. The arrow is only measured here: centring it needs the
// final height, so place_select_parts puts it in place.
void LayoutEngine::layout_select_parts(SelectElement& select, float content_w, float content_h,
                                       float& content_height_out) {
    Element& value = *select.value_part_;
    Element& arrow = *select.arrow_part_;
    const LayoutBox& b = select.box_;
    const Vector2f origin{b.border.left + b.padding.left, b.border.top + b.padding.top};
    auto in_flow = [](const Element& part) {
        return part.computed_.display != keyword::DisplayNone && !part.computed_.is_out_of_flow();
    };
    float arrow_w = 0.0f, arrow_h = 0.0f;
    if (in_flow(arrow)) {
        Constraints k{content_w, content_h};
        k.shrink = true;
        const Vector2f size = layout(arrow, k);
        arrow_w = size.x + arrow.box_.margin.right + arrow.box_.margin.left;
        arrow_h = size.y + arrow.box_.margin.top + arrow.box_.margin.bottom;
    } else if (arrow.computed_.display == keyword::DisplayNone) {
        // A part with display none still goes through layout, while an out-of-flow one waits for
        // layout_absolute in place_select_parts.
        layout(arrow, Constraints{content_w, content_h});
    }
    float value_h = 0.0f;
    if (in_flow(value)) {
        Constraints k{content_w, content_h};
        // The forced width below reads the value's margins, so they must be resolved before it.
        resolve_edges(value, content_w);
        k.forced_width = std::max(0.0f, content_w - arrow_w - value.box_.margin.right - value.box_.margin.left);
        const Vector2f size = layout(value, k);
        place(value, {origin.x + value.box_.margin.left, origin.y + value.box_.margin.top});
        apply_relative_offset(value, content_w, content_h);
        value_h = size.y + value.box_.margin.top + value.box_.margin.bottom;
    } else if (value.computed_.display == keyword::DisplayNone) {
        layout(value, Constraints{content_w, content_h});
    }
    content_height_out = std::max(value_h, arrow_h);
}

// Reads the select's content box, so the select must have its final size before this runs.
void LayoutEngine::place_select_parts(SelectElement& select) {
    const LayoutBox& b = select.box_;
    const Rect content = b.content_rect();
    Element& arrow = *select.arrow_part_;
    if (arrow.computed_.display != keyword::DisplayNone && !arrow.computed_.is_out_of_flow()) {
        // At the end of the content box, centred across it.
        const LayoutBox& a = arrow.box_;
        // The arrow is centred with its margins counted in. With a content height of 30, an arrow
        // 10 tall and a top margin of 2, it starts (30 - 10 - 2) / 2 + 2 = 11 below the content's
        // top.
        place(arrow, {content.right() - a.margin.right - a.size.x,
                      content.y + (content.height - a.size.y - a.margin.top - a.margin.bottom) / 2.0f + a.margin.top});
        apply_relative_offset(arrow, content.width, content.height);
    }
    for (Element* part : {select.value_part_, select.arrow_part_})
        if (part->computed_.display != keyword::DisplayNone && part->computed_.is_out_of_flow())
            layout_absolute(*part, select);

    // The drop-down hangs below the select, as wide as it unless styled otherwise.
    Element& box = *select.box_part_;
    if (!select.open_ || box.computed_.display == keyword::DisplayNone) {
        // Boxes from the last opening would otherwise still count as laid out.
        clear_boxes(box);
        return;
    }
    resolve_edges(box, b.size.x);
    Constraints k{b.size.x, -1.0f};
    layout(box, k);
    // The position is relative to the select's border box, so the select's own height puts the
    // list right under its bottom border.
    place(box, {box.box_.margin.left, b.size.y + box.box_.margin.top});
}

// Sized by the widest option rather than the chosen one, so the width does not depend on the
// selection. With options 80 and 120 wide, value padding of 4 on both sides and an arrow of 16,
// the result is 120 + 8 + 16 = 144.
float LayoutEngine::select_content_width(SelectElement& select, bool min) {
    float widest = 0.0f;
    for (size_t i = 0; i < select.option_count(); ++i) {
        Element& option = *select.option(i);
        widest = std::max(widest, (min ? min_content_width(option, true) : max_content_width(option)) +
                                      horizontal_margins(option));
    }
    Element& value = *select.value_part_;
    const ComputedValues& vc = value.computed_;
    for (int side : {1, 3}) {
        if (vc.padding[side].kind == Length::Px) widest += vc.padding[side].value;
        widest += vc.border_width[side];
    }
    Element& arrow = *select.arrow_part_;
    if (arrow.computed_.display != keyword::DisplayNone && !arrow.computed_.is_out_of_flow())
        widest += max_content_width(arrow) + horizontal_margins(arrow);
    return widest;
}

} // namespace markup
