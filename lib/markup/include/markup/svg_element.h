// The "svg" element: a vector icon drawn from the file its "src" attribute names.
//
// The name is resolved against the folder of the document's source (see
// ElementDocument::source_url) and must stay below it: absolute names and names that climb
// out with ".." draw nothing. The file gives the intrinsic size (in dp) where width or height
// is auto. The icon is rasterised at its laid-out pixel size, with the element's `color` as
// the file's currentColor, and drawn tinted by `image-color`. A file that cannot be read or
// parsed gives a 0 x 0 intrinsic size and one warning naming it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "markup/element.h"

namespace markup {

class SvgElement final : public Element {
public:
    explicit SvgElement(std::string tag);

    // The file "src" names below the document's folder; empty when it names none or leaves it.
    std::filesystem::path source_path() const;
    // The texture the element drew with last, 0 when none.
    uint64_t texture() const { return held_texture_; }

protected:
    void on_attribute_change(const std::vector<std::string>& changed) override;

private:
    friend class Painter;
    friend class Context;

    // The raster this element holds in its context's cache (see SvgCache).
    bool holding_ = false;
    std::string held_path_;
    int held_width_ = 0, held_height_ = 0;
    uint32_t held_colour_ = 0;
    uint64_t held_texture_ = 0;
    void release_raster(Context& context);
};

} // namespace markup
