// What the painter keeps between frames: each element's own triangles with the state they were
// made under, and each shown document's draw list, so a frame of an unchanged document is the
// list handed to the render interface again and a change costs the changed subtrees only.
//
// An element's record holds the range of the document's list its subtree filled, relative to
// its parent's range, so a subtree copied whole to another place of the next list keeps the
// ranges of everything inside it right without being visited.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geometry.h"
#include "markup/types.h"

namespace markup {

class Element;
class FontEngine;
class RenderInterface;

// The transform, opacity and clip a subtree is drawn under.
struct PaintState {
    Matrix4 transform;
    bool has_transform = false;
    float opacity = 1.0f;
    Rect clip;
    bool has_clip = false;
};

bool same_paint_state(const PaintState& a, const PaintState& b);

// One batch of triangles. Glyph batches name their atlas page and images their source: a page
// gets a new texture when glyphs arrive and an image may be released and loaded again, so their
// textures are looked up each frame.
struct PaintDraw {
    enum class Source : uint8_t { Texture, GlyphPage, Image };
    Source source = Source::Texture;
    uint8_t state = 0;         // index into PaintRecord::states
    TextureHandle texture = 0; // the texture, or the glyph page
    std::string image;
    Mesh mesh;
};

struct PaintEntry {
    const PaintState* state;
    const PaintDraw* draw;
};

// A shown document's list and what it was made with; a change of render interface, font engine,
// font faces, atlas generation (a glyph page grew: the texture coordinates of its glyphs changed)
// or view size makes it all again.
struct DocumentPaint {
    std::vector<PaintEntry> list;
    std::vector<PaintEntry> next;
    bool valid = false;
    RenderInterface* render = nullptr;
    const FontEngine* fonts = nullptr;
    size_t faces = 0;
    uint64_t atlas = 0;
    Vector2i view;
    // The open drop-down drawn after the rest, and where its range starts.
    const Element* overlay = nullptr;
    uint32_t overlay_first = 0;
};

struct PaintRecord {
    // Made under `input` with the element at `at` (document coordinates), in the list before
    // this one; false until then.
    bool valid = false;
    // The children were visited when the record was made (not so below an element that draws
    // nothing, whose descendants' records are then from an older list).
    bool children_walked = false;
    PaintState input;
    Vector2f at;
    // The element's own batches: states[0] is the element's state, states[1] a text field's
    // clip to its content box.
    PaintState states[2];
    std::vector<PaintDraw> draws;
    uint32_t first = 0;                      // relative to the parent's first entry
    uint32_t count = 0;                      // entries of the whole subtree
    std::unique_ptr<DocumentPaint> document; // document roots only
};

} // namespace markup
