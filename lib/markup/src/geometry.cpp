// Rounded boxes as triangles.
//
// The outer edge and the inner (padding) edge of a box are walked with the same number of
// points per corner, so the border between them is a strip of quads and each point carries the
// colour of its side. Every outward edge gets a fringe: the solid edge is pulled in by half a
// pixel and a transparent copy pushed out by half a pixel, which the rasteriser's linear
// colour interpolation turns into an anti-aliased edge.
#include <algorithm>
#include <cmath>

#include "geometry.h"

namespace markup {

namespace {

struct EdgePoint {
    Vector2f p;
    Vector2f normal; // outward
    int side;        // 0 top, 1 right, 2 bottom, 3 left
};

// The clamp happens on the float, so that a huge radius never meets an int conversion it overflows.
int corner_segments(float r) {
    return !(r > 0.5f) ? 1 : static_cast<int>(std::clamp(std::ceil(r / 2.0f) + 1.0f, 2.0f, 24.0f));
}

// Points clockwise (y down) starting at the top-left corner's left end.
std::vector<EdgePoint> perimeter(const Rect& r, const float radius[4], const int segments[4]) {
    std::vector<EdgePoint> out;
    const Vector2f centres[4] = {{r.x + radius[0], r.y + radius[0]},
                                 {r.right() - radius[1], r.y + radius[1]},
                                 {r.right() - radius[2], r.bottom() - radius[2]},
                                 {r.x + radius[3], r.bottom() - radius[3]}};
    const float pi = 3.14159265358979f;
    for (int c = 0; c < 4; ++c) {
        const float start = pi + static_cast<float>(c) * pi / 2.0f; // 180, 270, 0, 90 degrees
        const int n = segments[c];
        for (int i = 0; i <= n; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(n);
            const float a = start + t * pi / 2.0f;
            const Vector2f normal{std::cos(a), std::sin(a)};
            // The first half of a corner belongs to the side before it, the second to the next.
            const int side = t < 0.5f ? (c + 3) % 4 : c;
            out.push_back({centres[c] + normal * radius[c], normal, side});
        }
    }
    return out;
}

void fill_polygon(const std::vector<EdgePoint>& raw, Colour colour, bool fringe, Mesh& m) {
    if (colour.alpha == 0 || raw.size() < 3) return;
    // A sharp corner comes as two points at one place; merged, with the sum of the two normals,
    // its fringe is half a pixel wide on both sides and no sliver triangle overlaps its
    // neighbours (which would blend twice).
    std::vector<EdgePoint> edge;
    for (const auto& e : raw) {
        if (!edge.empty() && std::fabs(edge.back().p.x - e.p.x) < 1e-4f && std::fabs(edge.back().p.y - e.p.y) < 1e-4f) {
            edge.back().normal = edge.back().normal + e.normal;
            continue;
        }
        edge.push_back(e);
    }
    if (edge.size() > 1 && std::fabs(edge.back().p.x - edge.front().p.x) < 1e-4f &&
        std::fabs(edge.back().p.y - edge.front().p.y) < 1e-4f) {
        edge.front().normal = edge.front().normal + edge.back().normal;
        edge.pop_back();
    }
    if (edge.size() < 3) return;
    const uint32_t base = static_cast<uint32_t>(m.vertices.size());
    Vector2f centre;
    for (const auto& e : edge) centre = centre + e.p;
    centre = centre * (1.0f / static_cast<float>(edge.size()));
    m.vertices.push_back({centre, colour, {0, 0}});
    const float inset = fringe ? 0.5f : 0.0f;
    for (const auto& e : edge) m.vertices.push_back({e.p - e.normal * inset, colour, {0, 0}});
    const uint32_t n = static_cast<uint32_t>(edge.size());
    for (uint32_t i = 0; i < n; ++i) {
        m.indices.insert(m.indices.end(), {base, base + 1 + i, base + 1 + (i + 1) % n});
    }
    if (!fringe) return;
    const uint32_t outer = static_cast<uint32_t>(m.vertices.size());
    Colour clear = colour;
    clear.alpha = 0;
    for (const auto& e : edge) m.vertices.push_back({e.p + e.normal * 0.5f, clear, {0, 0}});
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t j = (i + 1) % n;
        m.indices.insert(m.indices.end(), {base + 1 + i, outer + i, outer + j, base + 1 + i, outer + j, base + 1 + j});
    }
}

} // namespace

void build_box(const BoxShape& s, Mesh& m) {
    const Rect& r = s.border_box;
    if (r.width <= 0 || r.height <= 0) return;
    // Radii shrink together when adjacent corners would overlap.
    float radius[4];
    std::copy(std::begin(s.radius), std::end(s.radius), radius);
    float scale = 1.0f;
    auto fit = [&](float a, float b, float len) {
        if (a + b > len && a + b > 0) scale = std::min(scale, len / (a + b));
    };
    fit(radius[0], radius[1], r.width);
    fit(radius[3], radius[2], r.width);
    fit(radius[0], radius[3], r.height);
    fit(radius[1], radius[2], r.height);
    for (float& x : radius) x = std::max(0.0f, x * scale);
    int segments[4];
    for (int i = 0; i < 4; ++i) segments[i] = corner_segments(radius[i]);

    const Sides& b = s.border;
    const Rect inner{r.x + b.left, r.y + b.top, r.width - b.right - b.left, r.height - b.top - b.bottom};
    // Inner radii: the outer radius less the adjacent border widths.
    const float inner_radius[4] = {std::max(0.0f, radius[0] - std::max(b.left, b.top)),
                                   std::max(0.0f, radius[1] - std::max(b.right, b.top)),
                                   std::max(0.0f, radius[2] - std::max(b.right, b.bottom)),
                                   std::max(0.0f, radius[3] - std::max(b.left, b.bottom))};
    const bool has_border =
        (b.top > 0 || b.right > 0 || b.bottom > 0 || b.left > 0) &&
        (s.border_colour[0].alpha || s.border_colour[1].alpha || s.border_colour[2].alpha || s.border_colour[3].alpha);
    const std::vector<EdgePoint> outer_edge = perimeter(r, radius, segments);
    if (!has_border) {
        fill_polygon(outer_edge, s.background, true, m);
        return;
    }
    if (inner.width > 0 && inner.height > 0) {
        fill_polygon(perimeter(inner, inner_radius, segments), s.background, false, m);
    }
    // The border ring with its outer fringe.
    const std::vector<EdgePoint> inner_edge =
        perimeter(inner.width > 0 && inner.height > 0 ? inner : Rect{r.x + r.width / 2, r.y + r.height / 2, 0, 0},
                  inner_radius, segments);
    const uint32_t n = static_cast<uint32_t>(outer_edge.size());
    const uint32_t base = static_cast<uint32_t>(m.vertices.size());
    for (uint32_t i = 0; i < n; ++i) {
        const Colour c = s.border_colour[outer_edge[i].side];
        Colour clear = c;
        clear.alpha = 0;
        m.vertices.push_back({outer_edge[i].p - outer_edge[i].normal * 0.5f, c, {0, 0}});
        m.vertices.push_back({inner_edge[i].p, c, {0, 0}});
        m.vertices.push_back({outer_edge[i].p + outer_edge[i].normal * 0.5f, clear, {0, 0}});
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t j = (i + 1) % n;
        const uint32_t oi = base + 3 * i, ii = oi + 1, fi = oi + 2;
        const uint32_t oj = base + 3 * j, ij = oj + 1, fj = oj + 2;
        m.indices.insert(m.indices.end(), {oi, ii, ij, oi, ij, oj}); // solid border
        m.indices.insert(m.indices.end(), {fi, oi, oj, fi, oj, fj}); // fringe
    }
}

void build_quad(const Rect& r, const Rect& uv, Colour c, Mesh& m) {
    const uint32_t base = static_cast<uint32_t>(m.vertices.size());
    m.vertices.push_back({{r.x, r.y}, c, {uv.x, uv.y}});
    m.vertices.push_back({{r.right(), r.y}, c, {uv.right(), uv.y}});
    m.vertices.push_back({{r.right(), r.bottom()}, c, {uv.right(), uv.bottom()}});
    m.vertices.push_back({{r.x, r.bottom()}, c, {uv.x, uv.bottom()}});
    m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

} // namespace markup
