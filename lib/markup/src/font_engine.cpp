// FreeType faces, metrics and the glyph atlas.
//
// Metrics are cached per (face, pixel size, code point). Glyph bitmaps go into atlas pages 1024
// pixels wide packed in shelves; a page with new glyphs is re-generated as a whole texture the
// next time it is drawn (the old texture released), which keeps the render interface minimal.
// A page is only as tall as its shelves: it starts at 64 rows and doubles, up to 1024, when a
// shelf reaches past its last row. Its glyphs keep their place in pixels, but their texture
// coordinates change, so each growth moves the atlas generation on.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "markup/font_engine.h"
#include "platform/log.h"
#include "string_util.h"

namespace markup {

namespace {

// The width doubles as the row stride of every page, so it must stay fixed: a pixel's byte offset
// is (y * 1024 + x) * 4.
constexpr int atlas_width = 1024;
// Four doublings lead from 64 rows to exactly 1024, so the cap in reach never cuts a doubling
// short.
constexpr int atlas_first_rows = 64;
constexpr int atlas_max_rows = 1024;

struct Page {
    std::vector<uint8_t> pixels; // atlas_width x rows, RGBA
    int rows = 0;
    // Top of the open shelf, height of its tallest glyph so far, and the next free column on it.
    int shelf_y = 0, shelf_h = 0, x = 0;
    TextureHandle texture = 0;
    bool dirty = true;
};

// A glyph's quad, and its place in its page in pixels: the texture coordinates follow from the
// page's height when the glyph is asked for.
struct CachedGlyph {
    GlyphQuad quad;
    int page = -1;
    int x = 0, y = 0, width = 0, height = 0;
};

// Packs the face from bit 56, the size in 64ths of a pixel from bit 32 and the code point below.
// Size 16.25 becomes 1040, so sizes that differ by less than a 64th may share an entry.
uint64_t key(int face, float size, uint32_t cp) {
    return (static_cast<uint64_t>(face) << 56) ^ (static_cast<uint64_t>(std::lround(size * 64.0f)) << 32) ^ cp;
}

} // namespace

struct FontEngine::Impl {
    FT_Library library = nullptr;
    // ft_faces, faces and set_size run in parallel, and a face is known everywhere by its index in
    // them. Faces are only appended, so indices held in cache keys stay valid.
    std::vector<FT_Face> ft_faces;
    std::vector<FaceInfo> faces;
    std::vector<float> set_size; // the pixel size each face was last set to
    // Advances are kept without kerning, which depends on the previous character.
    std::unordered_map<uint64_t, float> advances;
    std::unordered_map<uint64_t, CachedGlyph> glyphs;
    std::unordered_map<uint64_t, int> glyph_face; // (font choice, code point) -> face
    std::vector<Page> pages;
    uint64_t atlas_generation = 0;

    // Sizes a face before glyphs, metrics or kerning are read from it, skipping the FreeType call
    // when the size is unchanged. FreeType gets whole pixels, at least 1: 15.6 asks for 16, and
    // 0.3 asks for 1. On failure the recorded size stays, so the next call tries again.
    bool size_face(int f, float size) {
        if (set_size[static_cast<size_t>(f)] == size) return true;
        const FT_UInt px = static_cast<FT_UInt>(std::max(1L, std::lround(size)));
        if (FT_Set_Pixel_Sizes(ft_faces[static_cast<size_t>(f)], 0, px) != 0) return false;
        set_size[static_cast<size_t>(f)] = size;
        return true;
    }

    // The best face of the requested family (any non-fallback face when the family is unknown).
    int primary(const FontRequest& font) const {
        // The lowest score wins, and the earlier loaded face wins a tie. Asked for upright 700, an
        // upright 400 of the family scores 300 and an italic 700 scores 1000, so slant outweighs
        // weight. Another family adds 10000, or 100000 for a fallback face, which therefore wins
        // only when nothing better is loaded. The result is -1 only when there are no faces.
        int best = -1, best_score = 1 << 30;
        const std::string family = detail::to_lower(font.family);
        for (size_t i = 0; i < faces.size(); ++i) {
            const FaceInfo& f = faces[i];
            const bool family_match = detail::to_lower(f.family) == family;
            int score = std::abs(f.weight - font.weight) + (f.italic != font.italic ? 1000 : 0);
            if (!family_match) score += f.fallback ? 100000 : 10000;
            if (score < best_score) best = static_cast<int>(i), best_score = score;
        }
        return best;
    }

    // Picks the face that draws a character: the primary face, then the first fallback face that
    // has it, then any face that has it, in loading order. A result of -1 means no face has the
    // glyph, and that answer is cached too.
    int choose(const FontRequest& font, char32_t cp) {
        const int p = primary(font);
        if (p < 0) return -1;
        // Code points fit in 21 bits, so the italic flag at bit 23, the weight from bit 24 and the
        // face from bit 40 don't overlap them.
        const uint64_t k = (static_cast<uint64_t>(p) << 40) ^ (static_cast<uint64_t>(font.weight) << 24) ^
                           (font.italic ? 1ull << 23 : 0) ^ cp;
        if (auto it = glyph_face.find(k); it != glyph_face.end()) return it->second;
        int chosen = -1;
        // FreeType returns glyph index 0 for a character the face lacks.
        if (FT_Get_Char_Index(ft_faces[static_cast<size_t>(p)], cp) != 0)
            chosen = p;
        else {
            for (size_t i = 0; i < faces.size() && chosen < 0; ++i)
                if (faces[i].fallback && FT_Get_Char_Index(ft_faces[i], cp) != 0) chosen = static_cast<int>(i);
            for (size_t i = 0; i < faces.size() && chosen < 0; ++i)
                if (FT_Get_Char_Index(ft_faces[i], cp) != 0) chosen = static_cast<int>(i);
        }
        glyph_face[k] = chosen;
        return chosen;
    }

    // Returns the cached glyph, or renders it and copies it into a page. A glyph with no pixels,
    // such as a space, or one that fails to load or fit is cached with page -1, so it isn't tried
    // again. The returned reference survives later insertions, since unordered_map doesn't move
    // its elements.
    const CachedGlyph& rasterise(int f, float size, char32_t cp) {
        const uint64_t k = key(f, size, cp);
        auto it = glyphs.find(k);
        if (it != glyphs.end()) return it->second;
        CachedGlyph g;
        FT_Face face = ft_faces[static_cast<size_t>(f)];
        if (size_face(f, size) && FT_Load_Char(face, cp, FT_LOAD_RENDER) == 0) {
            const FT_Bitmap& bm = face->glyph->bitmap;
            const int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
            int page = 0, x = 0, y = 0;
            if (w > 0 && h > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY && place(w, h, page, x, y)) {
                // Taken only after place, which may add a page and move the vector's storage.
                Page& p = pages[static_cast<size_t>(page)];
                for (int row = 0; row < h; ++row)
                    for (int col = 0; col < w; ++col) {
                        uint8_t* px =
                            &p.pixels[(static_cast<size_t>(y + row) * atlas_width + static_cast<size_t>(x + col)) * 4];
                        // Colour is plain white and the glyph's coverage goes into alpha. Source
                        // rows are stepped by pitch, which may be larger than the width.
                        px[0] = px[1] = px[2] = 255;
                        px[3] = bm.buffer[row * bm.pitch + col];
                    }
                p.dirty = true;
                g.page = page;
                g.x = x;
                g.y = y;
                g.width = w;
                g.height = h;
                g.quad.empty = false;
                // bitmap_top counts upwards from the baseline while y runs down here, so a top of
                // 12 becomes an offset of -12.
                g.quad.quad = {static_cast<float>(face->glyph->bitmap_left),
                               -static_cast<float>(face->glyph->bitmap_top), static_cast<float>(w),
                               static_cast<float>(h)};
            }
        }
        return glyphs.emplace(k, g).first->second;
    }

    // Finds room on the last page only; earlier pages are never filled further. It returns false,
    // changing nothing, for a glyph larger than a whole page.
    bool place(int w, int h, int& page, int& x, int& y) {
        if (w > atlas_width || h > atlas_max_rows) return false;
        if (pages.empty()) pages.emplace_back();
        Page* p = &pages.back();
        // The shelf is full: the next one starts below its tallest glyph, with one empty row
        // between. The same one-pixel gap is left after each glyph in a shelf, keeping neighbours
        // apart when the texture is sampled.
        if (p->x + w > atlas_width) {
            p->shelf_y += p->shelf_h + 1;
            p->shelf_h = 0;
            p->x = 0;
        }
        if (p->shelf_y + h > atlas_max_rows) {
            pages.emplace_back();
            p = &pages.back();
        }
        page = static_cast<int>(pages.size() - 1);
        x = p->x;
        y = p->shelf_y;
        p->x += w + 1;
        p->shelf_h = std::max(p->shelf_h, h);
        reach(*p, y + h);
        return true;
    }

    // Makes the page at least `rows` tall, doubling its height; the new rows are empty.
    void reach(Page& p, int rows) {
        // A glyph ending at row 70 takes a 64-row page to 128.
        int height = std::max(p.rows, atlas_first_rows);
        while (height < rows) height *= 2;
        height = std::min(height, atlas_max_rows);
        if (height == p.rows) return;
        // Rows are whole lines of the page, so the old ones stay where they are.
        p.pixels.resize(static_cast<size_t>(atlas_width) * static_cast<size_t>(height) * 4, 0);
        // The first allocation doesn't count, as no texture coordinates were handed out for a page
        // without rows.
        if (p.rows != 0) ++atlas_generation;
        p.rows = height;
        p.dirty = true;
    }
};

FontEngine::FontEngine() : impl_(std::make_unique<Impl>()) {
    if (FT_Init_FreeType(&impl_->library) != 0) {
        // With no library load_face refuses every font, so the face list stays empty and measuring
        // falls back to estimates from the font size.
        impl_->library = nullptr;
        platform::log_error("markup", "markup: {}", "FT_Init_FreeType failed");
    }
}

FontEngine::~FontEngine() {
    // Faces go first, because FT_Done_FreeType also destroys the faces still open and their
    // handles would then dangle.
    for (FT_Face f : impl_->ft_faces) FT_Done_Face(f);
    if (impl_->library) FT_Done_FreeType(impl_->library);
}

bool FontEngine::load_face(const std::filesystem::path& path, bool fallback) {
    if (!impl_->library) return false;
    FT_Face face = nullptr;
    const FT_Error err = FT_New_Face(impl_->library, path.string().c_str(), 0, &face);
    if (err != 0) {
        platform::log_error("markup", "markup: {}",
                            "Could not load font face '" + path.string() + "' (FreeType error " + std::to_string(err) +
                                ")");
        return false;
    }
    if (!FT_IS_SCALABLE(face)) {
        // The face isn't in ft_faces yet, so the destructor wouldn't release it.
        FT_Done_Face(face);
        platform::log_error("markup", "markup: {}", "Font face '" + path.string() + "' is not scalable");
        return false;
    }
    FaceInfo info;
    info.family = face->family_name ? face->family_name : "";
    info.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    info.weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
    // The OS/2 table gives a finer weight than the bold flag. Values under 100 are ignored and the
    // 400 or 700 guess stands.
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->usWeightClass >= 100)
        info.weight = os2->usWeightClass;
    info.fallback = fallback;
    info.path = path;
    impl_->ft_faces.push_back(face);
    impl_->faces.push_back(info);
    // No real size equals -1, so the first size_face call does set the size.
    impl_->set_size.push_back(-1.0f);
    // A new face may be a better match or supply a character that had none, so earlier choices are
    // dropped. Advances and glyphs are keyed by face index and remain right.
    impl_->glyph_face.clear();
    return true;
}

const std::vector<FaceInfo>& FontEngine::faces() const { return impl_->faces; }

FontMetrics FontEngine::metrics(const FontRequest& font) {
    const int f = impl_->primary(font);
    // Without a usable face the size is split 80 to 20: 20 pixels give 16 above the baseline and 4
    // below.
    if (f < 0 || !impl_->size_face(f, font.size)) return {font.size * 0.8f, font.size * 0.2f};
    const FT_Size_Metrics& m = impl_->ft_faces[static_cast<size_t>(f)]->size->metrics;
    // FreeType measures in 64ths of a pixel and gives the descender as negative, so it is negated
    // into a depth.
    return {static_cast<float>(m.ascender) / 64.0f, static_cast<float>(-m.descender) / 64.0f};
}

int FontEngine::face_for(const FontRequest& font, char32_t code_point) { return impl_->choose(font, code_point); }

// Returns the pen movement for cp, kerned against previous unless that is 0. With no face, or when
// the glyph can't be loaded, it is half the font size.
float FontEngine::advance(const FontRequest& font, char32_t cp, char32_t previous) {
    const int f = impl_->choose(font, cp);
    if (f < 0) return font.size * 0.5f;
    const uint64_t k = key(f, font.size, cp);
    float adv;
    if (auto it = impl_->advances.find(k); it != impl_->advances.end()) {
        adv = it->second;
    } else {
        adv = font.size * 0.5f;
        FT_Face face = impl_->ft_faces[static_cast<size_t>(f)];
        if (impl_->size_face(f, font.size) &&
            FT_Load_Glyph(face, FT_Get_Char_Index(face, cp), FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) == 0)
            adv = static_cast<float>(face->glyph->advance.x) / 64.0f;
        impl_->advances[k] = adv;
        // Measuring also puts the glyph in the atlas, so text measured before upload_atlases has
        // its bitmaps ready for it. This must follow the reading of adv, since rendering reuses
        // the face's glyph slot.
        impl_->rasterise(f, font.size, cp);
    }
    if (previous != 0) {
        FT_Face face = impl_->ft_faces[static_cast<size_t>(f)];
        // Kerning pairs exist only within one face, so both characters must resolve to f. The size
        // is set again because a cached advance skips that step, and kerning is scaled to the
        // current size.
        if (FT_HAS_KERNING(face) && impl_->choose(font, previous) == f && impl_->size_face(f, font.size)) {
            FT_Vector kern{0, 0};
            if (FT_Get_Kerning(face, FT_Get_Char_Index(face, previous), FT_Get_Char_Index(face, cp), FT_KERNING_DEFAULT,
                               &kern) == 0)
                adv += static_cast<float>(kern.x) / 64.0f;
        }
    }
    return adv;
}

GlyphQuad FontEngine::glyph(const FontRequest& font, char32_t cp, RenderInterface*) {
    const int f = impl_->choose(font, cp);
    if (f < 0) return {};
    const CachedGlyph& g = impl_->rasterise(f, font.size, cp);
    GlyphQuad q = g.quad;
    if (g.page >= 0) {
        const Page& p = impl_->pages[static_cast<size_t>(g.page)];
        q.texture = p.texture;
        // Coordinates are computed on each call from the page's present height: a glyph at row 32
        // has v 0.5 on a 64-row page and 0.25 once it has 128. Callers that keep quads must
        // compare atlas_generation to know when to ask again.
        const float sx = 1.0f / atlas_width, sy = 1.0f / static_cast<float>(p.rows);
        q.uv = {static_cast<float>(g.x) * sx, static_cast<float>(g.y) * sy, static_cast<float>(g.width) * sx,
                static_cast<float>(g.height) * sy};
    }
    q.page = g.page;
    return q;
}

TextureHandle FontEngine::page_texture(size_t page) const {
    return page < impl_->pages.size() ? impl_->pages[page].texture : 0;
}

Vector2i FontEngine::page_size(size_t page) const {
    return page < impl_->pages.size() ? Vector2i{atlas_width, impl_->pages[page].rows} : Vector2i{0, 0};
}

uint64_t FontEngine::atlas_generation() const { return impl_->atlas_generation; }

// Re-uploading replaces a page's handle, so a texture copied into an earlier GlyphQuad may be
// stale; page_texture gives the current one for the quad's page.
void FontEngine::upload_atlases(RenderInterface* render) {
    if (!render) return;
    for (auto& p : impl_->pages)
        if (p.dirty) {
            if (p.texture) render->release_texture(p.texture);
            p.texture = 0;
            TextureHandle h = 0;
            if (render->generate_texture(h, p.pixels.data(), {atlas_width, p.rows})) p.texture = h;
            p.dirty = false;
        }
}

// The pixels stay in memory and every page is marked dirty, so the next upload_atlases recreates
// the textures without rasterising again. With a null interface the handles are simply forgotten.
void FontEngine::release_textures(RenderInterface* render) {
    for (auto& p : impl_->pages) {
        if (p.texture && render) render->release_texture(p.texture);
        p.texture = 0;
        p.dirty = true;
    }
}

} // namespace markup
