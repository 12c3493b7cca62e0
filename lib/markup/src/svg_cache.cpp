/*
 * Loads SVG files once per path and turns them into shared, counted textures. acquire() looks for
 * an existing raster first; otherwise it gets the file's bytes through file(), parses them again,
 * draws them with cairo, converts the pixels and uploads them. Failures are cached like successes,
 * with a handle of 0, so they are not retried on every call. release() must be given the same
 * path, size and colour as acquire(), because together they form the key.
 */
#include "svg_cache.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/log.h"

namespace markup {

namespace {

// librsvg handles are GObjects, so they are given up by dropping a reference, not by delete.
struct HandleDeleter {
    void operator()(RsvgHandle* h) const { g_object_unref(h); }
};
using Handle = std::unique_ptr<RsvgHandle, HandleDeleter>;

// A parsed document; null (with the reason in `error`) when the bytes are not SVG.
Handle parse(const std::string& bytes, std::string& error) {
    // GLib requires an error pointer to be null before it is passed in.
    GError* err = nullptr;
    Handle h(rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &err));
    if (!h) {
        error = err ? err->message : "not an SVG document";
        if (err) g_error_free(err);
        return nullptr;
    }
    // At 96 dots per inch physical units agree with CSS pixels: a width of 1in measures 96.
    rsvg_handle_set_dpi(h.get(), 96.0);
    return h;
}

} // namespace

// Red lands in the top byte and alpha in the lowest, so 12, 34, 56, 78 in hex pack to 0x12345678.
// Widening before the shift keeps a red of 128 or more out of the sign bit of an int.
uint32_t pack_colour(Colour c) {
    return (uint32_t{c.red} << 24) | (uint32_t{c.green} << 16) | (uint32_t{c.blue} << 8) | c.alpha;
}

// The reference stays valid while other paths are added, since unordered_map does not move its
// elements. A file changed on disk is not read again.
const SvgCache::File& SvgCache::file(const std::string& path) {
    auto it = files_.find(path);
    if (it != files_.end()) return it->second;
    File f;
    std::ifstream in(path, std::ios::binary);
    std::string error;
    if (!in)
        error = "cannot be opened";
    else
        f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (error.empty()) {
        if (Handle h = parse(f.bytes, error)) {
            f.ok = true;
            double w = 0.0, h_px = 0.0;
            if (rsvg_handle_get_intrinsic_size_in_pixels(h.get(), &w, &h_px)) {
                f.size = {static_cast<float>(w), static_cast<float>(h_px)};
            } else {
                // Without an absolute width and height the view box gives the proportions.
                gboolean has_w = false, has_h = false, has_box = false;
                RsvgLength lw, lh;
                RsvgRectangle box;
                rsvg_handle_get_intrinsic_dimensions(h.get(), &has_w, &lw, &has_h, &lh, &has_box, &box);
                if (has_box) f.size = {static_cast<float>(box.width), static_cast<float>(box.height)};
            }
            // Written as a negation so that a NaN size fails as well; a size lacking either side
            // becomes 0 x 0.
            if (!(f.size.x > 0.0f && f.size.y > 0.0f)) f.size = {};
        }
    }
    if (!f.ok) {
        platform::log_warning("markup", "markup: Could not load SVG '{}': {}", path, error);
        f.bytes.clear();
    }
    return files_.emplace(path, std::move(f)).first->second;
}

TextureHandle SvgCache::acquire(RenderInterface* render, const std::string& path, int width, int height,
                                Colour colour) {
    // The key holds the size asked for, before clamping, so that release() can rebuild it from the
    // same arguments.
    const Key key{path, width, height, pack_colour(colour)};
    auto it = rasters_.find(key);
    if (it != rasters_.end()) {
        ++it->second.users;
        return it->second.handle;
    }
    Raster r;
    r.users = 1;
    const File& f = file(path);
    // A size of 0 or less becomes 1, and 5000 becomes 4096, so cairo gets a usable surface.
    const int w = std::clamp(width, 1, max_side), h = std::clamp(height, 1, max_side);
    std::string error;
    // Each raster parses its own document because the colour style sheet below is set on the
    // handle.
    Handle doc = f.ok && render ? parse(f.bytes, error) : nullptr;
    if (doc) {
        // The element's colour is the document's currentColor; the file's own colour
        // attributes still win over it.
        char css[64];
        // Gives eight hex digits with alpha last: opaque 255, 128, 0 is written as #ff8000ff.
        std::snprintf(css, sizeof css, "svg { color: #%02x%02x%02x%02x; }", colour.red, colour.green, colour.blue,
                      colour.alpha);
        GError* err = nullptr;
        // A rejected style sheet does not stop the drawing; its error is only freed.
        if (!rsvg_handle_set_stylesheet(doc.get(), reinterpret_cast<const guint8*>(css), std::strlen(css), &err) && err)
            g_error_free(err);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(surface);
        const RsvgRectangle viewport{0.0, 0.0, static_cast<double>(w), static_cast<double>(h)};
        // The pointer may still refer to the error freed above, so it is cleared before being
        // passed again.
        err = nullptr;
        const bool drawn = rsvg_handle_render_document(doc.get(), cr, &viewport, &err);
        if (err) {
            error = err->message;
            g_error_free(err);
        }
        cairo_destroy(cr);
        // Cairo must finish pending drawing before the pixels are read directly.
        cairo_surface_flush(surface);
        if (drawn && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
            // Cairo's pixels are premultiplied 32-bit words (alpha in the top byte); the render
            // interface takes straight RGBA bytes.
            const unsigned char* data = cairo_image_surface_get_data(surface);
            // Rows in the surface may be padded, so the source steps by stride while the output is
            // packed at w * 4 bytes.
            const int stride = cairo_image_surface_get_stride(surface);
            std::vector<uint8_t> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
            for (int y = 0; y < h; ++y) {
                const auto* row =
                    reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * static_cast<size_t>(stride));
                uint8_t* out = &rgba[static_cast<size_t>(y) * static_cast<size_t>(w) * 4];
                for (int x = 0; x < w; ++x, out += 4) {
                    // Reading whole words and shifting gives the same channels on either byte
                    // order.
                    const uint32_t p = row[x];
                    const uint32_t a = p >> 24;
                    const uint32_t c[3] = {(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF};
                    // Divides the alpha back out, rounding to nearest: 64 at alpha 128 gives
                    // (16320 + 64) / 128 = 128. Alpha 0 is handled apart to avoid dividing by
                    // zero.
                    for (int k = 0; k < 3; ++k)
                        out[k] = a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (c[k] * 255 + a / 2) / a));
                    out[3] = static_cast<uint8_t>(a);
                }
            }
            if (!render->generate_texture(r.handle, rgba.data(), {w, h})) r.handle = 0;
        } else if (drawn) {
            error = "out of memory";
        }
        cairo_surface_destroy(surface);
        if (!error.empty()) platform::log_warning("markup", "markup: Could not draw SVG '{}': {}", path, error);
    }
    // Stored even with handle 0, so the matching release() finds an entry to count down.
    rasters_.emplace(key, r);
    return r.handle;
}

void SvgCache::release(RenderInterface* render, const std::string& path, int width, int height, Colour colour) {
    auto it = rasters_.find(Key{path, width, height, pack_colour(colour)});
    // An unknown key is ignored, and the count is lowered only once the entry is known to exist.
    if (it == rasters_.end() || --it->second.users > 0) return;
    if (render && it->second.handle) render->release_texture(it->second.handle);
    rasters_.erase(it);
}

// Frees textures whatever their user count; a later release() for one of them finds no entry and
// does nothing. The files stay cached.
void SvgCache::release_all(RenderInterface* render) {
    for (auto& [key, r] : rasters_)
        if (render && r.handle) render->release_texture(r.handle);
    rasters_.clear();
}

} // namespace markup
