// Fonts through FreeType: faces, fallback faces, glyph metrics with kerning, and glyph bitmaps
// packed into atlas textures made through the render interface.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "markup/render_interface.h"
#include "markup/text_metrics.h"

namespace markup {

struct FaceInfo {
    std::string family;
    int weight = 400;
    bool italic = false;
    bool fallback = false;
    std::filesystem::path path;
};

// A glyph ready to draw: its quad relative to the pen position on the baseline and its place
// in an atlas texture (texture coordinates for the page's size when it was asked for).
struct GlyphQuad {
    TextureHandle texture = 0;
    int page = -1;     // the atlas page, -1 when empty
    Rect quad;         // pixels, y down, relative to the pen on the baseline
    Rect uv;           // texture coordinates (0..1)
    bool empty = true; // nothing to draw (space, or no face has the glyph)
};

// Used by the thread that owns the context; no locks.
class FontEngine final : public TextMetrics {
public:
    FontEngine();
    ~FontEngine() override;
    FontEngine(const FontEngine&) = delete;
    FontEngine& operator=(const FontEngine&) = delete;

    // Loads a face; family, weight and style come from the file. Fallback faces are searched
    // for code points the chosen face lacks. False (with a log message) when it cannot be read.
    bool load_face(const std::filesystem::path& path, bool fallback);
    const std::vector<FaceInfo>& faces() const;

    FontMetrics metrics(const FontRequest& font) override;
    float advance(const FontRequest& font, char32_t code_point, char32_t previous) override;

    // The face that draws `code_point` for `font`: -1 when none has it.
    int face_for(const FontRequest& font, char32_t code_point);
    // Rasterises (once) and answers the glyph with its atlas page's current texture. Measuring
    // a code point rasterises it too, so laid-out text is in the atlas before it is drawn.
    GlyphQuad glyph(const FontRequest& font, char32_t code_point, RenderInterface* render);
    // Gives every atlas page changed since the last call a current texture (once per frame,
    // before drawing).
    void upload_atlases(RenderInterface* render);
    // The current texture of an atlas page (0 when it has none yet); a page's texture changes
    // when glyphs are added to it, a glyph's place in it in pixels never.
    TextureHandle page_texture(size_t page) const;
    // The size of an atlas page in pixels ({0, 0} for none): as tall as its glyphs need.
    Vector2i page_size(size_t page) const;
    // Moves on whenever a page grows taller: texture coordinates of its glyphs answered before
    // then no longer hold, and what was drawn with them must be made again.
    uint64_t atlas_generation() const;
    // Drops every texture (the render interface is going away).
    void release_textures(RenderInterface* render);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace markup
