/*
 * Draws indexed triangle meshes into an in-memory RGBA image on the CPU, pixel by pixel, with
 * interpolated vertex colours, optional bilinear texturing and alpha blending. Textures are copied
 * in under a handle first; a geometry call looks its handle up, places the vertices and passes the
 * triangles one at a time to the pixel loop. Transform and scissor are state that draws read when
 * they run. Blending reads what the image already holds, so the order of draws matters.
 */
#include "baseline_rasteriser.h"

#include <algorithm>
#include <cmath>

namespace markup_bench {

using markup::Vector2f;
using markup::Vertex;

// Sizes below 1 become 1, so the image is never empty. pixels_ is sized from width_ and height_,
// so both must be declared before it in the class.
BaselineRasteriser::BaselineRasteriser(int width, int height)
    : width_(std::max(1, width)), height_(std::max(1, height)),
      pixels_(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4, 0) {}

// Overwrites every pixel, alpha included, without blending and regardless of the scissor.
void BaselineRasteriser::clear(markup::Colour c) {
    for (size_t i = 0; i < pixels_.size(); i += 4) {
        pixels_[i] = c.red;
        pixels_[i + 1] = c.green;
        pixels_[i + 2] = c.blue;
        pixels_[i + 3] = c.alpha;
    }
}

// Copies the texels, so the caller's buffer need not outlive the call. On failure the handle is
// left untouched.
bool BaselineRasteriser::generate_texture(markup::TextureHandle& handle, const uint8_t* rgba, markup::Vector2i d) {
    if (d.x <= 0 || d.y <= 0 || !rgba) return false;
    Texture t;
    t.width = d.x;
    t.height = d.y;
    t.rgba.assign(rgba, rgba + static_cast<size_t>(d.x) * static_cast<size_t>(d.y) * 4);
    handle = next_handle_++;
    textures_[handle] = std::move(t);
    return true;
}

// Null turns the transform off; otherwise the matrix is copied, not referenced.
void BaselineRasteriser::set_transform(const markup::Matrix4* transform) {
    has_transform_ = transform != nullptr;
    transform_ = transform ? *transform : markup::Matrix4{};
}

void BaselineRasteriser::render_geometry(const Vertex* v, int nv, const uint32_t* idx, int ni,
                                         markup::TextureHandle texture, Vector2f translation) {
    const Texture* tex = nullptr;
    if (texture != 0) {
        auto it = textures_.find(texture);
        if (it == textures_.end()) return; // a released or unknown texture draws nothing
        tex = &it->second;
    }
    // One or two leftover indices at the end are ignored.
    for (int i = 0; i + 2 < ni; i += 3) {
        const uint32_t a = idx[i], b = idx[i + 1], c = idx[i + 2];
        if (a >= static_cast<uint32_t>(nv) || b >= static_cast<uint32_t>(nv) || c >= static_cast<uint32_t>(nv))
            continue;
        // The translation is added before the transform, so the transform acts on it too.
        auto place = [&](const Vertex& x) {
            const Vector2f p = x.position + translation;
            return has_transform_ ? transform_.apply(p) : p;
        };
        raster_triangle(v[a], v[b], v[c], place(v[a]), place(v[b]), place(v[c]), tex);
        ++triangles_;
    }
}

void BaselineRasteriser::raster_triangle(const Vertex& a, const Vertex& b_in, const Vertex& c_in, Vector2f pa,
                                         Vector2f pb, Vector2f pc, const Texture* tex) {
    float area = (pb.x - pa.x) * (pc.y - pa.y) - (pb.y - pa.y) * (pc.x - pa.x);
    // This is twice the triangle's area; slivers are dropped here because it is divided by below.
    if (std::fabs(area) < 1e-8f) return;
    // One winding for every triangle, so the fill rule below gives each shared edge to exactly
    // one of its two triangles (no double blending along the seams of a mesh).
    const Vertex* vb = &b_in;
    const Vertex* vc = &c_in;
    if (area < 0.0f) {
        // Positions and vertices must swap together, or colours and texture coordinates would land
        // on the wrong corners.
        std::swap(pb, pc);
        std::swap(vb, vc);
        area = -area;
    }
    const Vertex& b = *vb;
    const Vertex& c = *vc;
    // Gives right and bottom edges to the triangle. For (0,0), (4,0), (0,4), the edge (4,0) to
    // (0,4) has dy = 4 and is owned; the top edge has dx = 4, dy = 0 and is not.
    auto owns_edge = [](Vector2f from, Vector2f to) {
        const float dx = to.x - from.x, dy = to.y - from.y;
        return dy > 0.0f || (dy == 0.0f && dx < 0.0f);
    };
    const bool own0 = owns_edge(pb, pc), own1 = owns_edge(pc, pa), own2 = owns_edge(pa, pb);
    for (const Vector2f& p : {pa, pb, pc})
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    int cx0 = 0, cy0 = 0, cx1 = width_, cy1 = height_;
    if (scissor_enabled_) {
        cx0 = std::max(cx0, scissor_.x);
        cy0 = std::max(cy0, scissor_.y);
        cx1 = std::min(cx1, scissor_.x + scissor_.w);
        cy1 = std::min(cy1, scissor_.y + scissor_.h);
    }
    // Bounds are clipped while still floats: a far-off vertex must not overflow the int conversion.
    auto clip = [](float v, int lo, int hi) {
        // An empty scissor gives hi below lo; raising hi to lo keeps the clamp valid and makes the
        // pixel range empty.
        return static_cast<int>(std::clamp(v, static_cast<float>(lo), static_cast<float>(std::max(lo, hi))));
    };
    const int x0 = clip(std::floor(std::min({pa.x, pb.x, pc.x})), cx0, cx1);
    const int y0 = clip(std::floor(std::min({pa.y, pb.y, pc.y})), cy0, cy1);
    // The end is exclusive: a right side at 4.5 gives 5, so pixel 4, whose centre lies exactly on
    // it, is still tested.
    const int x1 = clip(std::ceil(std::max({pa.x, pb.x, pc.x})), cx0, cx1);
    const int y1 = clip(std::ceil(std::max({pa.y, pb.y, pc.y})), cy0, cy1);
    const float inv = 1.0f / area;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            // Each value is twice the area of the triangle formed by the pixel centre and the edge
            // opposite one corner. The three add up to area, so times inv they are weights that
            // sum to 1.
            const float e0 = (pb.x - px) * (pc.y - py) - (pb.y - py) * (pc.x - px);
            const float e1 = (pc.x - px) * (pa.y - py) - (pc.y - py) * (pa.x - px);
            const float e2 = (pa.x - px) * (pb.y - py) - (pa.y - py) * (pb.x - px);
            if (e0 < 0.0f || e1 < 0.0f || e2 < 0.0f) continue;
            if ((e0 == 0.0f && !own0) || (e1 == 0.0f && !own1) || (e2 == 0.0f && !own2)) continue;
            const float w0 = e0 * inv, w1 = e1 * inv, w2 = e2 * inv;
            float col[4];
            const uint8_t* ca = &a.colour.red;
            const uint8_t* cb = &b.colour.red;
            const uint8_t* cc = &c.colour.red;
            for (int k = 0; k < 4; ++k) col[k] = (w0 * ca[k] + w1 * cb[k] + w2 * cc[k]) / 255.0f;
            if (tex) {
                // A coordinate that is not a number samples the first texel rather than no memory at all.
                float u = w0 * a.tex_coord.x + w1 * b.tex_coord.x + w2 * c.tex_coord.x;
                float v = w0 * a.tex_coord.y + w1 * b.tex_coord.y + w2 * c.tex_coord.y;
                if (std::isnan(u)) u = 0.0f;
                if (std::isnan(v)) v = 0.0f;
                // Texel centres lie at half units, and clamping repeats the border texels. With
                // width 4, u = 0.5 gives fx = 1.5, an even mix of texels 1 and 2.
                const float fx =
                    std::clamp(u * static_cast<float>(tex->width) - 0.5f, 0.0f, static_cast<float>(tex->width - 1));
                const float fy =
                    std::clamp(v * static_cast<float>(tex->height) - 0.5f, 0.0f, static_cast<float>(tex->height - 1));
                const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
                const int ix1 = std::min(ix + 1, tex->width - 1), iy1 = std::min(iy + 1, tex->height - 1);
                const float tx = fx - static_cast<float>(ix), ty = fy - static_cast<float>(iy);
                auto texel = [&](int X, int Y, int k) {
                    return tex->rgba[(static_cast<size_t>(Y) * static_cast<size_t>(tex->width) +
                                      static_cast<size_t>(X)) *
                                         4 +
                                     static_cast<size_t>(k)] /
                           255.0f;
                };
                for (int k = 0; k < 4; ++k) {
                    const float top = texel(ix, iy, k) * (1 - tx) + texel(ix1, iy, k) * tx;
                    const float bottom = texel(ix, iy1, k) * (1 - tx) + texel(ix1, iy1, k) * tx;
                    col[k] *= top * (1 - ty) + bottom * ty;
                }
            }
            const float sa = std::clamp(col[3], 0.0f, 1.0f);
            if (sa <= 0.0f) continue;
            uint8_t* d = &pixels_[(static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 4];
            for (int k = 0; k < 3; ++k) {
                // Colour is not premultiplied, so it is scaled by sa here: red 255 at alpha 128
                // over black gives 128.
                const float out = std::clamp(col[k], 0.0f, 1.0f) * sa + (d[k] / 255.0f) * (1.0f - sa);
                d[k] = static_cast<uint8_t>(std::lround(out * 255.0f));
            }
            const float out_a = sa + (d[3] / 255.0f) * (1.0f - sa);
            d[3] = static_cast<uint8_t>(std::lround(out_a * 255.0f));
        }
    }
}

} // namespace markup_bench
