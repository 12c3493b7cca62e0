// SVG files and their rasters, owned by a context.
//
// A file is read and measured once per path (a file that fails is remembered, so it is
// reported once). Rasters are made through librsvg at a pixel size and a currentColor,
// converted from premultiplied to straight RGBA, and uploaded through the render interface;
// each is shared by the elements that draw the same (file, size, colour) and released when
// the last of them lets go.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>

#include "markup/render_interface.h"
#include "markup/types.h"

namespace markup {

class SvgCache {
public:
    struct File {
        bool ok = false;
        Vector2f size; // intrinsic, in CSS pixels; 0 x 0 when the file gives none
        std::string bytes;
    };
    // The file at `path`, read on first use; a failure is logged once and remembered.
    const File& file(const std::string& path);

    // A raster of `path` at width x height pixels with `colour` as currentColor; 0 when it
    // could not be made. Every acquire is matched by one release.
    TextureHandle acquire(RenderInterface* render, const std::string& path, int width, int height, Colour colour);
    void release(RenderInterface* render, const std::string& path, int width, int height, Colour colour);
    void release_all(RenderInterface* render);
    size_t raster_count() const { return rasters_.size(); }

    // Rasters larger than this on a side are made at this size and stretched.
    static constexpr int max_side = 4096;

private:
    using Key = std::tuple<std::string, int, int, uint32_t>;
    struct Raster {
        TextureHandle handle = 0;
        uint32_t users = 0;
    };
    std::unordered_map<std::string, File> files_;
    std::map<Key, Raster> rasters_;
};

uint32_t pack_colour(Colour c);

} // namespace markup
