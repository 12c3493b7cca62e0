// Triangle geometry for boxes: rounded backgrounds and per-side border colours with a one-pixel
// anti-aliasing fringe, and textured quads.
#pragma once

#include <cstdint>
#include <vector>

#include "markup/render_interface.h"

namespace markup {

struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    void clear() {
        vertices.clear();
        indices.clear();
    }
};

struct BoxShape {
    Rect border_box; // absolute pixels
    Sides border;
    float radius[4] = {0, 0, 0, 0}; // top-left top-right bottom-right bottom-left
    Colour border_colour[4];
    Colour background;
};

// Appends the background (padding box) and the borders of `shape`.
void build_box(const BoxShape& shape, Mesh& mesh);
// Appends one textured quad.
void build_quad(const Rect& rect, const Rect& uv, Colour colour, Mesh& mesh);

} // namespace markup
