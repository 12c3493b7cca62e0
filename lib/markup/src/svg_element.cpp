#include "markup/svg_element.h"

#include "markup/context.h"
#include "markup/document.h"
#include "svg_cache.h"

namespace markup {

SvgElement::SvgElement(std::string tag) : Element(std::move(tag)) {}

std::filesystem::path SvgElement::source_path() const {
    const std::string* src = get_attribute("src");
    if (!src || src->empty() || !owner_document()) return {};
    const std::filesystem::path rel(*src);
    if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return {};
    for (const auto& part : rel)
        if (part == "..") return {};
    // The document's source names a file (its folder is the base) or, ending in a separator, a folder.
    const std::string& url = owner_document()->source_url();
    std::filesystem::path base;
    if (!url.empty()) base = url.back() == '/' ? std::filesystem::path(url) : std::filesystem::path(url).parent_path();
    if (base.empty()) base = ".";
    return (base / rel).lexically_normal();
}

void SvgElement::on_attribute_change(const std::vector<std::string>& changed) {
    for (const std::string& name : changed)
        if (name == "src") {
            // The raster goes now: a render before the next update must not draw with it.
            mark_paint_dirty();
            if (Context* c = context()) release_raster(*c);
        }
}

void SvgElement::release_raster(Context& context) {
    if (!holding_) return;
    holding_ = false;
    context.svg_cache().release(context.render_interface(), held_path_, held_width_, held_height_,
                                Colour{static_cast<uint8_t>(held_colour_ >> 24),
                                       static_cast<uint8_t>(held_colour_ >> 16),
                                       static_cast<uint8_t>(held_colour_ >> 8), static_cast<uint8_t>(held_colour_)});
    held_texture_ = 0;
}

} // namespace markup
