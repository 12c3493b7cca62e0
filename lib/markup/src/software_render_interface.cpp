// Triangles are filled row by row over the span of pixel centres inside their edges, with
// colours and texture coordinates interpolated barycentrically, bilinear texture sampling
// clamped to the edge, and straight-alpha "source over" blending in integers (the blend of the
// GPU UI pipeline). Triangles of one colour without a texture, the boxes of a document, take a
// path that only blends.
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "markup/software_render_interface.h"
#include "platform/log.h"

namespace markup {

SoftwareRenderInterface::SoftwareRenderInterface(int width, int height)
    : width_(std::max(1, width)), height_(std::max(1, height)),
      pixels_(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4, 0) {}

void SoftwareRenderInterface::clear(Colour c) {
    // One row pixel by pixel, then whole rows copied from it.
    const size_t row = static_cast<size_t>(width_) * 4;
    for (size_t i = 0; i < row; i += 4) {
        pixels_[i] = c.red;
        pixels_[i + 1] = c.green;
        pixels_[i + 2] = c.blue;
        pixels_[i + 3] = c.alpha;
    }
    for (size_t y = 1; y < static_cast<size_t>(height_); ++y) std::memcpy(&pixels_[y * row], pixels_.data(), row);
}

void SoftwareRenderInterface::add_image(const std::string& name, std::vector<uint8_t> rgba, int width, int height) {
    if (width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
        platform::log_error("markup", "markup: {}", "Image '" + name + "' has the wrong number of bytes for its size");
        return;
    }
    images_[name] = {std::move(rgba), width, height};
}

Colour SoftwareRenderInterface::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0, 0};
    const uint8_t* p = &pixels_[(static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
}

bool SoftwareRenderInterface::write_png(const std::filesystem::path& path) const {
    if (stbi_write_png(path.string().c_str(), width_, height_, 4, pixels_.data(), width_ * 4) == 0) {
        platform::log_error("markup", "markup: {}", "Could not write PNG '" + path.string() + "'");
        return false;
    }
    return true;
}

bool SoftwareRenderInterface::load_texture(TextureHandle& handle, Vector2i& dimensions, const std::string& source) {
    Texture t;
    if (auto it = images_.find(source); it != images_.end()) {
        t.width = it->second.width;
        t.height = it->second.height;
        t.rgba = it->second.rgba;
    } else if (std::optional<SourceImage> found = image_source_ ? image_source_(source) : std::nullopt) {
        if (!found->encoded) {
            if (found->width <= 0 || found->height <= 0 ||
                found->bytes.size() != static_cast<size_t>(found->width) * static_cast<size_t>(found->height) * 4) {
                platform::log_warning("markup", "markup: {}", "Image '" + source + "' has the wrong size");
                return false;
            }
            t.width = found->width;
            t.height = found->height;
            t.rgba = std::move(found->bytes);
        } else {
            int w = 0, h = 0, n = 0;
            uint8_t* data =
                stbi_load_from_memory(found->bytes.data(), static_cast<int>(found->bytes.size()), &w, &h, &n, 4);
            if (!data) {
                platform::log_warning("markup", "markup: {}", "Could not decode image '" + source + "'");
                return false;
            }
            t.width = w;
            t.height = h;
            t.rgba.assign(data, data + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
            stbi_image_free(data);
        }
    } else {
        const std::filesystem::path rel(source);
        bool safe = !image_root_.empty() && !rel.empty() && rel.is_relative() && !rel.has_root_name();
        for (const auto& part : rel)
            if (part == "..") safe = false;
        if (!safe) return false;
        int w = 0, h = 0, n = 0;
        uint8_t* data = stbi_load((image_root_ / rel).string().c_str(), &w, &h, &n, 4);
        if (!data) {
            platform::log_warning("markup", "markup: {}", "Could not load image '" + source + "'");
            return false;
        }
        t.width = w;
        t.height = h;
        t.rgba.assign(data, data + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
        stbi_image_free(data);
    }
    handle = next_handle_++;
    dimensions = {t.width, t.height};
    textures_[handle] = std::move(t);
    return true;
}

bool SoftwareRenderInterface::generate_texture(TextureHandle& handle, const uint8_t* rgba, Vector2i d) {
    if (d.x <= 0 || d.y <= 0 || !rgba) return false;
    Texture t;
    t.width = d.x;
    t.height = d.y;
    t.rgba.assign(rgba, rgba + static_cast<size_t>(d.x) * static_cast<size_t>(d.y) * 4);
    handle = next_handle_++;
    textures_[handle] = std::move(t);
    return true;
}

void SoftwareRenderInterface::set_transform(const Matrix4* transform) {
    has_transform_ = transform != nullptr;
    transform_ = transform ? *transform : Matrix4{};
}

void SoftwareRenderInterface::render_geometry(const Vertex* v, int nv, const uint32_t* idx, int ni,
                                              TextureHandle texture, Vector2f translation) {
    const Texture* tex = nullptr;
    if (texture != 0) {
        auto it = textures_.find(texture);
        if (it == textures_.end()) return; // a released or unknown texture draws nothing
        tex = &it->second;
    }
    auto place = [&](const Vertex& x) {
        const Vector2f p = x.position + translation;
        return has_transform_ ? transform_.apply(p) : p;
    };
    const uint32_t count = static_cast<uint32_t>(std::max(nv, 0));
    for (int i = 0; i + 2 < ni; i += 3) {
        const uint32_t a = idx[i], b = idx[i + 1], c = idx[i + 2];
        if (a >= count || b >= count || c >= count) continue;
        // Quads as the painter makes them: corners clockwise from the top left, indices
        // (0 1 2) (0 2 3).
        if (i + 5 < ni && idx[i + 3] == a && idx[i + 4] == c && b == a + 1 && c == a + 2 && idx[i + 5] == a + 3 &&
            a + 3 < count) {
            const Vector2f placed[4] = {place(v[a]), place(v[a + 1]), place(v[a + 2]), place(v[a + 3])};
            if (raster_quad(&v[a], placed, tex)) {
                triangles_ += 2;
                i += 3;
                continue;
            }
        }
        raster_triangle(v[a], v[b], v[c], place(v[a]), place(v[b]), place(v[c]), tex);
        ++triangles_;
    }
}

void SoftwareRenderInterface::clip_bounds(int& x0, int& y0, int& x1, int& y1) const {
    x0 = 0;
    y0 = 0;
    x1 = width_;
    y1 = height_;
    if (scissor_enabled_) {
        x0 = std::max(x0, scissor_.x);
        y0 = std::max(y0, scissor_.y);
        x1 = std::min(x1, scissor_.x + scissor_.w);
        y1 = std::min(y1, scissor_.y + scissor_.h);
    }
}

namespace {

// t / 255 rounded to nearest, for t in [0, 255 * 255].
inline uint32_t div255(uint32_t t) {
    t += 128;
    return (t + (t >> 8)) >> 8;
}

inline uint8_t to_byte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

// Straight-alpha "source over" of one pixel.
inline void blend(uint8_t* d, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    if (a == 0) return;
    if (a == 255) {
        d[0] = static_cast<uint8_t>(r);
        d[1] = static_cast<uint8_t>(g);
        d[2] = static_cast<uint8_t>(b);
        d[3] = 255;
        return;
    }
    const uint32_t ia = 255 - a;
    d[0] = static_cast<uint8_t>(div255(r * a + d[0] * ia));
    d[1] = static_cast<uint8_t>(div255(g * a + d[1] * ia));
    d[2] = static_cast<uint8_t>(div255(b * a + d[2] * ia));
    d[3] = static_cast<uint8_t>(div255(a * 255 + d[3] * ia));
}

// Bilinear, clamped to the edge, with 8-bit weights; `fx` and `fy` in texels, already less
// half a texel. A coordinate that is not a number samples the first texel rather than no
// memory at all.
inline void sample(const uint8_t* texels, int tw, int th, float fx, float fy, uint32_t out[4]) {
    if (std::isnan(fx)) fx = 0.0f;
    if (std::isnan(fy)) fy = 0.0f;
    fx = std::clamp(fx, 0.0f, static_cast<float>(tw - 1));
    fy = std::clamp(fy, 0.0f, static_cast<float>(th - 1));
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    const uint32_t tx = static_cast<uint32_t>((fx - static_cast<float>(ix)) * 256.0f);
    const uint32_t ty = static_cast<uint32_t>((fy - static_cast<float>(iy)) * 256.0f);
    const size_t step_x = ix + 1 < tw ? 4 : 0;
    const size_t step_y = iy + 1 < th ? static_cast<size_t>(tw) * 4 : 0;
    const uint8_t* t00 = texels + (static_cast<size_t>(iy) * static_cast<size_t>(tw) + static_cast<size_t>(ix)) * 4;
    const uint8_t* t01 = t00 + step_y;
    for (int k = 0; k < 4; ++k) {
        const uint32_t top = t00[k] * (256 - tx) + t00[k + step_x] * tx;
        const uint32_t bottom = t01[k] * (256 - tx) + t01[k + step_x] * tx;
        out[k] = (top * (256 - ty) + bottom * ty + 32768) >> 16;
    }
}

} // namespace

bool SoftwareRenderInterface::raster_quad(const Vertex* q, const Vector2f* p, const Texture* tex) {
    const Colour colour = q[0].colour;
    if (!(q[1].colour == colour && q[2].colour == colour && q[3].colour == colour)) return false;
    const float left = p[0].x, top = p[0].y, right = p[2].x, bottom = p[2].y;
    if (!(p[1].y == top && p[1].x == right && p[3].x == left && p[3].y == bottom && right > left && bottom > top))
        return false;
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(p[i].x) || !std::isfinite(p[i].y)) return false;
    if (!tex && colour.alpha == 0) return true;
    // The pair of triangles owns its right and bottom edges, not its left and top ones: pixel
    // centres with left < x + 0.5 <= right and top < y + 0.5 <= bottom.
    int cx0, cy0, cx1, cy1;
    clip_bounds(cx0, cy0, cx1, cy1);
    // The first pixel whose centre lies past `edge` (x + 0.5 > edge), clipped.
    auto after = [](float edge, int lo, int hi) {
        return static_cast<int>(
            std::clamp(std::floor(edge - 0.5f) + 1.0f, static_cast<float>(lo), static_cast<float>(std::max(lo, hi))));
    };
    int xs = after(left, cx0, cx1), xe = after(right, cx0, cx1);
    int ys = after(top, cy0, cy1), ye = after(bottom, cy0, cy1);
    // The float tests at the edges decide, as they do for the triangles.
    while (xs < xe && !(static_cast<float>(xs) + 0.5f > left)) ++xs;
    while (xe > xs && !(static_cast<float>(xe - 1) + 0.5f <= right)) --xe;
    while (ys < ye && !(static_cast<float>(ys) + 0.5f > top)) ++ys;
    while (ye > ys && !(static_cast<float>(ye - 1) + 0.5f <= bottom)) --ye;
    if (xs >= xe || ys >= ye) return true;
    const size_t stride = static_cast<size_t>(width_) * 4;
    if (!tex) {
        for (int y = ys; y < ye; ++y) {
            uint8_t* d = &pixels_[static_cast<size_t>(y) * stride + static_cast<size_t>(xs) * 4];
            for (int x = xs; x < xe; ++x, d += 4) blend(d, colour.red, colour.green, colour.blue, colour.alpha);
        }
        return true;
    }
    // Texture coordinates run linearly from corner to corner.
    const float u0 = q[0].tex_coord.x, v0 = q[0].tex_coord.y;
    const float du = (q[2].tex_coord.x - u0) / (right - left), dv = (q[2].tex_coord.y - v0) / (bottom - top);
    if (!(q[1].tex_coord.x == q[2].tex_coord.x && q[3].tex_coord.x == u0 && q[1].tex_coord.y == v0 &&
          q[3].tex_coord.y == q[2].tex_coord.y))
        return false;
    const float tw = static_cast<float>(tex->width), th = static_cast<float>(tex->height);
    const uint8_t* texels = tex->rgba.data();
    const uint32_t tint[4] = {colour.red, colour.green, colour.blue, colour.alpha};
    auto put = [&](uint8_t* d, const uint32_t t[4]) {
        const uint32_t a = div255(t[3] * tint[3]);
        if (a != 0) blend(d, div255(t[0] * tint[0]), div255(t[1] * tint[1]), div255(t[2] * tint[2]), a);
    };
    if (std::fabs(du * tw - 1.0f) < 1e-4f && std::fabs(dv * th - 1.0f) < 1e-4f) {
        // One texel per pixel (text): the filter weights are the same for the whole quad, so
        // each pixel blends four texels with fixed weights and no coordinates of its own.
        const float fx0 = (u0 + (static_cast<float>(xs) + 0.5f - left) * du) * tw - 0.5f;
        const float fy0 = (v0 + (static_cast<float>(ys) + 0.5f - top) * dv) * th - 0.5f;
        if (std::isfinite(fx0) && std::isfinite(fy0) && std::fabs(fx0) < 1e6f && std::fabs(fy0) < 1e6f) {
            const int ix0 = static_cast<int>(std::floor(fx0)), iy0 = static_cast<int>(std::floor(fy0));
            const uint32_t tx = static_cast<uint32_t>((fx0 - static_cast<float>(ix0)) * 256.0f);
            const uint32_t ty = static_cast<uint32_t>((fy0 - static_cast<float>(iy0)) * 256.0f);
            const uint32_t w00 = (256 - tx) * (256 - ty), w10 = tx * (256 - ty), w01 = (256 - tx) * ty, w11 = tx * ty;
            const size_t row = static_cast<size_t>(tex->width) * 4;
            for (int y = ys; y < ye; ++y) {
                const int iy = iy0 + (y - ys);
                uint8_t* d = &pixels_[static_cast<size_t>(y) * stride + static_cast<size_t>(xs) * 4];
                for (int x = xs; x < xe; ++x, d += 4) {
                    const int ix = ix0 + (x - xs);
                    uint32_t t[4];
                    if (ix < 0 || iy < 0 || ix + 1 >= tex->width || iy + 1 >= tex->height) {
                        sample(texels, tex->width, tex->height,
                               static_cast<float>(ix) + static_cast<float>(tx) / 256.0f,
                               static_cast<float>(iy) + static_cast<float>(ty) / 256.0f, t);
                    } else {
                        const uint8_t* p00 = texels + static_cast<size_t>(iy) * row + static_cast<size_t>(ix) * 4;
                        const uint8_t* p01 = p00 + row;
                        if ((p00[3] | p00[7] | p01[3] | p01[7]) == 0) continue; // nothing to draw here
                        for (int k = 0; k < 4; ++k)
                            t[k] = (p00[k] * w00 + p00[k + 4] * w10 + p01[k] * w01 + p01[k + 4] * w11 + 32768) >> 16;
                    }
                    put(d, t);
                }
            }
            return true;
        }
    }
    for (int y = ys; y < ye; ++y) {
        const float fy = (v0 + (static_cast<float>(y) + 0.5f - top) * dv) * th - 0.5f;
        uint8_t* d = &pixels_[static_cast<size_t>(y) * stride + static_cast<size_t>(xs) * 4];
        for (int x = xs; x < xe; ++x, d += 4) {
            const float fx = (u0 + (static_cast<float>(x) + 0.5f - left) * du) * tw - 0.5f;
            uint32_t t[4];
            sample(texels, tex->width, tex->height, fx, fy, t);
            put(d, t);
        }
    }
    return true;
}

namespace {

// A pixel is covered when its centre is inside all three edges, or on an edge the triangle
// owns. Each edge from P to Q, e = (P.x - px)(Q.y - py) - (P.y - py)(Q.x - px) = A px + C(py)
// with A = P.y - Q.y, crosses a row at one x: pixels right of it are inside when A > 0, left
// of it when A < 0. Where A is 0, the sign of C says whether the whole row is inside. The
// crossings are computed in double precision from the edge's two points alone, so the two
// triangles on either side of an edge get the very same crossing and split its pixels
// between them. A centre that lies on the edge, or too near it to tell, is settled by the
// edge function in floats, which has opposite signs for the two triangles and is exactly 0
// at a vertex, and by the owner rule; so a centre on a vertex shared by a fan is drawn once.
struct EdgeCrossing {
    int side; // +1: x >= crossing, -1: x <= crossing, 0: horizontal
    bool owned;
    double k0, k1; // crossing pixel x = k0 + k1 py; horizontal: k0 = P.x - Q.x, k1 = P.y
};

// The edges b->c, c->a and a->b of a triangle wound so that its area is positive.
struct TriangleEdges {
    Vector2f pa, pb, pc;
    EdgeCrossing crossings[3];

    TriangleEdges(Vector2f a, Vector2f b, Vector2f c) : pa(a), pb(b), pc(c) {
        auto owns_edge = [](Vector2f from, Vector2f to) {
            const float dx = to.x - from.x, dy = to.y - from.y;
            return dy > 0.0f || (dy == 0.0f && dx < 0.0f);
        };
        const Vector2f ends[3][2] = {{pb, pc}, {pc, pa}, {pa, pb}};
        for (int k = 0; k < 3; ++k) {
            const bool owned = owns_edge(ends[k][0], ends[k][1]);
            const double px_ = ends[k][0].x, py_ = ends[k][0].y, qx = ends[k][1].x, qy = ends[k][1].y;
            const double A = py_ - qy;
            if (A == 0.0)
                crossings[k] = {0, owned, px_ - qx, py_};
            else
                crossings[k] = {A > 0.0 ? 1 : -1, owned, -(px_ * qy - py_ * qx) / A - 0.5, -(qx - px_) / A};
        }
    }

    float e0(float px, float py) const { return (pb.x - px) * (pc.y - py) - (pb.y - py) * (pc.x - px); }
    float e1(float px, float py) const { return (pc.x - px) * (pa.y - py) - (pc.y - py) * (pa.x - px); }
    float e2(float px, float py) const { return (pa.x - px) * (pb.y - py) - (pa.y - py) * (pb.x - px); }
    float edge(int k, float px, float py) const { return k == 0 ? e0(px, py) : k == 1 ? e1(px, py) : e2(px, py); }

    // The covered pixels [xs, xe] of the row whose centres lie at py, within [x0, x1); false
    // when there are none.
    bool row_span(float py, int x0, int x1, int& xs, int& xe) const {
        const double pyd = py;
        double lo = x0, hi = x1 - 1;
        for (int i = 0; i < 3; ++i) {
            const EdgeCrossing& k = crossings[i];
            if (k.side == 0) {
                // C = (P.y - py)(P.x - Q.x), exact in double.
                const double cross = (k.k1 - pyd) * k.k0;
                if (cross < 0.0 || (cross == 0.0 && !k.owned)) hi = lo - 1.0;
                continue;
            }
            const double t = k.k0 + k.k1 * pyd;
            const double n = std::nearbyint(t);
            if (std::fabs(t - n) <= 1e-7 * (1.0 + std::fabs(t)) && std::fabs(n) < 1e9) {
                // The centre of pixel n lies on the edge, or as near as the rounding can tell:
                // the edge function in floats settles it (exactly 0 at a vertex, and of
                // opposite sign for the triangle across the edge) with the owner rule.
                const float e = edge(i, static_cast<float>(n) + 0.5f, py);
                const bool in = e > 0.0f || (e == 0.0f && k.owned);
                if (k.side > 0)
                    lo = std::max(lo, in ? n : n + 1.0);
                else
                    hi = std::min(hi, in ? n : n - 1.0);
            } else if (k.side > 0) {
                lo = std::max(lo, std::ceil(t));
            } else {
                hi = std::min(hi, std::floor(t));
            }
        }
        if (!(lo <= hi)) return false;
        xs = static_cast<int>(lo);
        xe = static_cast<int>(hi);
        return true;
    }
};

// A span of interpolated colour without a texture: colours stepped in 16.16 fixed point along
// the span; clamping absorbs the drift.
inline void fill_shaded_span(uint8_t* d, int n, const float col[4], const float dcol[4]) {
    int32_t fixed[4], step[4];
    for (int k = 0; k < 4; ++k) {
        fixed[k] = static_cast<int32_t>(std::clamp(col[k], 0.0f, 255.0f) * 65536.0f + 32768.0f);
        step[k] = static_cast<int32_t>(std::clamp(dcol[k], -255.0f, 255.0f) * 65536.0f);
    }
    for (int i = 0; i < n; ++i, d += 4) {
        uint32_t c8[4];
        for (int k = 0; k < 4; ++k) {
            c8[k] = static_cast<uint32_t>(std::clamp(fixed[k] >> 16, 0, 255));
            fixed[k] += step[k];
        }
        blend(d, c8[0], c8[1], c8[2], c8[3]);
    }
}

// What a textured span steps per pixel to the right, and the texture it samples.
struct TexturedSpan {
    const uint8_t* texels;
    int width, height;
    float du, dv;
    const float* dcol; // colour step; unused when the triangle is of one colour
    bool flat;
};

// A span of texels tinted by the interpolated colour; u, v and col at the span's first pixel.
inline void fill_textured_span(uint8_t* d, int n, float u, float v, float col[4], const TexturedSpan& t) {
    const float tex_w = static_cast<float>(t.width), tex_h = static_cast<float>(t.height);
    for (int i = 0; i < n; ++i, d += 4) {
        uint32_t out[4];
        sample(t.texels, t.width, t.height, u * tex_w - 0.5f, v * tex_h - 0.5f, out);
        for (int k = 0; k < 4; ++k) out[k] = div255(out[k] * to_byte(col[k]));
        blend(d, out[0], out[1], out[2], out[3]);
        u += t.du;
        v += t.dv;
        if (!t.flat)
            for (int k = 0; k < 4; ++k) col[k] += t.dcol[k];
    }
}

} // namespace

void SoftwareRenderInterface::raster_triangle(const Vertex& a, const Vertex& b_in, const Vertex& c_in, Vector2f pa,
                                              Vector2f pb, Vector2f pc, const Texture* tex) {
    float area = (pb.x - pa.x) * (pc.y - pa.y) - (pb.y - pa.y) * (pc.x - pa.x);
    if (std::fabs(area) < 1e-8f) return;
    // One winding for every triangle, so the fill rule gives each shared edge to exactly one of
    // its two triangles (no double blending along the seams of a mesh).
    const Vertex* vb = &b_in;
    const Vertex* vc = &c_in;
    if (area < 0.0f) {
        std::swap(pb, pc);
        std::swap(vb, vc);
        area = -area;
    }
    const Vertex& b = *vb;
    const Vertex& c = *vc;
    const bool flat = a.colour == b.colour && a.colour == c.colour;
    if (flat && !tex && a.colour.alpha == 0) return;
    for (const Vector2f& p : {pa, pb, pc})
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    int cx0, cy0, cx1, cy1;
    clip_bounds(cx0, cy0, cx1, cy1);
    // Bounds are clipped while still floats: a far-off vertex must not overflow the int conversion.
    auto clip = [](float v, int lo, int hi) {
        return static_cast<int>(std::clamp(v, static_cast<float>(lo), static_cast<float>(std::max(lo, hi))));
    };
    const int x0 = clip(std::floor(std::min({pa.x, pb.x, pc.x})), cx0, cx1);
    const int y0 = clip(std::floor(std::min({pa.y, pb.y, pc.y})), cy0, cy1);
    const int x1 = clip(std::ceil(std::max({pa.x, pb.x, pc.x})), cx0, cx1);
    const int y1 = clip(std::ceil(std::max({pa.y, pb.y, pc.y})), cy0, cy1);
    if (x0 >= x1 || y0 >= y1) return;
    const TriangleEdges edges(pa, pb, pc);

    // Barycentric weights and what they gain per pixel to the right.
    const float inv = 1.0f / area;
    const float dw0 = (pb.y - pc.y) * inv, dw1 = (pc.y - pa.y) * inv, dw2 = (pa.y - pb.y) * inv;
    const uint8_t* ca = &a.colour.red;
    const uint8_t* cb = &b.colour.red;
    const uint8_t* cc = &c.colour.red;
    float dcol[4];
    for (int k = 0; k < 4; ++k) dcol[k] = dw0 * ca[k] + dw1 * cb[k] + dw2 * cc[k];
    const TexturedSpan textured{tex ? tex->rgba.data() : nullptr,
                                tex ? tex->width : 0,
                                tex ? tex->height : 0,
                                dw0 * a.tex_coord.x + dw1 * b.tex_coord.x + dw2 * c.tex_coord.x,
                                dw0 * a.tex_coord.y + dw1 * b.tex_coord.y + dw2 * c.tex_coord.y,
                                dcol,
                                flat};

    for (int y = y0; y < y1; ++y) {
        const float py = static_cast<float>(y) + 0.5f;
        int xs, xe;
        if (!edges.row_span(py, x0, x1, xs, xe)) continue;
        uint8_t* d = &pixels_[(static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(xs)) * 4];
        const int n = xe - xs + 1;
        if (!tex && flat) {
            const Colour k = a.colour;
            for (int i = 0; i < n; ++i, d += 4) blend(d, k.red, k.green, k.blue, k.alpha);
            continue;
        }
        const float px = static_cast<float>(xs) + 0.5f;
        const float w0 = edges.e0(px, py) * inv, w1 = edges.e1(px, py) * inv, w2 = edges.e2(px, py) * inv;
        float col[4];
        for (int k = 0; k < 4; ++k) col[k] = w0 * ca[k] + w1 * cb[k] + w2 * cc[k];
        if (!tex) {
            fill_shaded_span(d, n, col, dcol);
            continue;
        }
        const float u = w0 * a.tex_coord.x + w1 * b.tex_coord.x + w2 * c.tex_coord.x;
        const float v = w0 * a.tex_coord.y + w1 * b.tex_coord.y + w2 * c.tex_coord.y;
        fill_textured_span(d, n, u, v, col, textured);
    }
}

} // namespace markup
