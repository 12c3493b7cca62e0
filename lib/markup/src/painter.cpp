// Paint order per element: its background and borders, its text or image, the in-flow
// children, then the positioned children (so later positioned elements draw on top), then its
// scrollbar. Opacity multiplies down the subtree; transforms compose down the subtree and are
// handed to the render interface; overflow other than visible clips the subtree with a scissor.
//
// What is drawn is kept (paint_record.h): an element's own triangles are made again only when
// it was marked (its style, box, content or state changed) or it is drawn at another place or
// under another transform, opacity or clip; a subtree with nothing marked that is drawn where
// and as it was comes whole from the document's last list.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "geometry.h"
#include "markup/context.h"
#include "markup/document.h"
#include "markup/font_engine.h"
#include "markup/form_controls.h"
#include "markup/render_interface.h"
#include "markup/svg_element.h"
#include "painter.h"
#include "svg_cache.h"

namespace markup {

namespace {

// Scales only the alpha, so 200 at an opacity of 0.5 becomes 100. The clamp keeps the product
// within a byte.
Colour fade(Colour c, float opacity) {
    c.alpha = static_cast<uint8_t>(std::lround(static_cast<float>(c.alpha) * std::clamp(opacity, 0.0f, 1.0f)));
    return c;
}

// The upright box around the four moved corners. For a rotated rectangle it is larger than the
// shape itself: a 10 by 10 square turned by 45 degrees gives about 14.1 by 14.1.
Rect transformed_bounds(const Rect& r, const Matrix4& m) {
    const Vector2f corners[4] = {m.apply({r.x, r.y}), m.apply({r.right(), r.y}), m.apply({r.right(), r.bottom()}),
                                 m.apply({r.x, r.bottom()})};
    float x0 = corners[0].x, y0 = corners[0].y, x1 = x0, y1 = y0;
    for (const auto& c : corners) {
        x0 = std::min(x0, c.x);
        y0 = std::min(y0, c.y);
        x1 = std::max(x1, c.x);
        y1 = std::max(y1, c.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// Rectangles that do not meet give a size of zero, never a negative one: x ranges 0 to 10 and 20
// to 30 yield x 20 and width 0.
Rect intersect(const Rect& a, const Rect& b) {
    const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const float x1 = std::min(a.right(), b.right()), y1 = std::min(a.bottom(), b.bottom());
    return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

// One axis other than visible is enough, and the subtree is then clipped on both.
bool clips(const ComputedValues& c) {
    return c.overflow_x != keyword::OverflowVisible || c.overflow_y != keyword::OverflowVisible;
}

} // namespace

// Builds the matrix about the centre of the border box, in document coordinates: the centre is
// moved to the origin, the primitives act, and it is moved back. Without primitives it returns
// false and leaves out untouched.
bool element_transform(const Element& e, Matrix4& out) {
    const auto& t = e.computed().transform;
    if (!t || t->primitives.empty()) return false;
    const Vector2f at = e.absolute_offset();
    const Vector2f size = e.box().size;
    const float density = e.context() ? e.context()->density_independent_pixel_ratio() : 1.0f;
    const Vector2f origin = at + size * 0.5f;
    Matrix4 m = Matrix4::translate(-origin.x, -origin.y);
    // The list applies right to left: the last primitive acts first.
    Matrix4 prims;
    // For a translation by 10 followed in the list by a scale of 2, a point 5 right of the centre
    // is first scaled to 10 and then moved to 20.
    for (auto it = t->primitives.rbegin(); it != t->primitives.rend(); ++it) {
        const TransformPrimitive& p = *it;
        Matrix4 step;
        if (p.kind == TransformPrimitive::Translate2D) {
            float v[2];
            for (int i = 0; i < 2; ++i) {
                const float base = i == 0 ? size.x : size.y;
                // Percentages refer to the element's own border box, so 50% on a width of 80 moves
                // it by 40. Dp values are multiplied by the density, and other units are taken as
                // they are.
                v[i] = p.units[i] == Unit::Percent ? p.values[i] * base / 100.0f
                       : p.units[i] == Unit::Dp    ? p.values[i] * density
                                                   : p.values[i];
            }
            step = Matrix4::translate(v[0], v[1]);
        } else if (p.kind == TransformPrimitive::Scale2D) {
            step = Matrix4::scale(p.values[0], p.values[1]);
        } else {
            step = Matrix4::rotate_degrees(p.values[0]);
        }
        prims = prims.then(step);
    }
    out = m.then(prims).then(Matrix4::translate(origin.x, origin.y));
    return true;
}

// Decides whether kept triangles may be used again, so it compares exactly. A transform or clip
// that is switched off is ignored, as its stored value has no effect.
bool same_paint_state(const PaintState& a, const PaintState& b) {
    if (a.has_transform != b.has_transform || a.opacity != b.opacity || a.has_clip != b.has_clip) return false;
    if (a.has_transform && std::memcmp(&a.transform, &b.transform, sizeof a.transform) != 0) return false;
    return !a.has_clip || a.clip == b.clip;
}

// The state e itself is drawn under: its opacity and transform are joined to the parent's, but not
// its own overflow clip, which walk adds for the children only. An opacity of 0.5 inside another
// 0.5 gives 0.25.
Painter::State Painter::child_state(const Element& e, const State& parent, Matrix4* own_transform) {
    State s = parent;
    s.opacity *= e.computed().opacity;
    Matrix4 local;
    if (element_transform(e, local)) {
        // The element's own transform acts first and the ancestors' after it. Swapping them would
        // turn and scale about the wrong point.
        s.transform = s.has_transform ? local.then(parent.transform) : local;
        s.has_transform = true;
        if (own_transform) *own_transform = s.transform;
    }
    return s;
}

// Tells whether any of the element could show, erring towards yes. The answer depends on the view
// size, which is why paint_document drops the old list when that size changes.
bool Painter::in_view(const Element& e, const State& s, Vector2f at) const {
    // The border box, with room for anti-aliasing fringes and for glyphs reaching past the
    // lines of a text.
    const float margin = e.text() ? e.computed().font_size + 1.0f : 1.0f;
    Rect r{at.x - margin, at.y - margin, e.box().size.x + 2.0f * margin, e.box().size.y + 2.0f * margin};
    if (s.has_transform) r = transformed_bounds(r, s.transform);
    const Vector2i dim = context_.dimensions();
    Rect view{0.0f, 0.0f, static_cast<float>(dim.x), static_cast<float>(dim.y)};
    if (s.has_clip) view = intersect(view, s.clip);
    return r.x < view.right() && r.right() > view.x && r.y < view.bottom() && r.bottom() > view.y;
}

// Sends the render interface only what differs from the state it already has; transform_, scissor_
// and the two flags mirror what was sent last.
void Painter::apply(const State& s) {
    // Consecutive batches of one element share their state.
    if (&s == applied_) return;
    applied_ = &s;
    RenderInterface* r = context_.render_interface();
    if (s.has_transform != transform_on_ ||
        (s.has_transform && std::memcmp(&s.transform, &transform_, sizeof transform_))) {
        r->set_transform(s.has_transform ? &s.transform : nullptr);
        transform_on_ = s.has_transform;
        transform_ = s.transform;
    }
    if (s.has_clip != scissor_on_) {
        r->enable_scissor_region(s.has_clip);
        scissor_on_ = s.has_clip;
        // A rectangle that no real clip equals, so the region is sent again after the scissor is
        // switched on.
        if (s.has_clip) scissor_ = Rect{-1, -1, -1, -1};
    }
    if (s.has_clip && !(s.clip == scissor_)) {
        // Rounded outwards so a partly covered pixel is not cut off: a clip from 10.4 to 20.2
        // becomes 10 to 21, a width of 11.
        const int x0 = static_cast<int>(std::floor(s.clip.x)), y0 = static_cast<int>(std::floor(s.clip.y));
        const int x1 = static_cast<int>(std::ceil(s.clip.right())), y1 = static_cast<int>(std::ceil(s.clip.bottom()));
        r->set_scissor_region(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
        scissor_ = s.clip;
    }
}

// Builds the next list with the help of the last one, swaps the two and replays the result. The
// walk runs even when nothing changed; it then ends at the root by copying the whole range.
void Painter::paint_document(Element& document) {
    RenderInterface* r = context_.render_interface();
    if (!r) return;
    if (!document.paint_) document.paint_ = std::make_unique<PaintRecord>();
    if (!document.paint_->document) document.paint_->document = std::make_unique<DocumentPaint>();
    DocumentPaint& d = *document.paint_->document;
    const FontEngine* fonts = context_.font_engine();
    const size_t faces = fonts ? fonts->faces().size() : 0;
    const uint64_t atlas = fonts ? fonts->atlas_generation() : 0;
    // When this is false no old range is used, and triangles are made again for whatever is in
    // view.
    const bool old_ok = d.valid && d.render == r && d.fonts == fonts && d.faces == faces && d.atlas == atlas &&
                        d.view == context_.dimensions();
    d.valid = true;
    d.render = r;
    d.fonts = fonts;
    d.faces = faces;
    d.atlas = atlas;
    d.view = context_.dimensions();
    old_ = &d.list;
    next_ = &d.next;
    next_->clear();
    State top;
    Element* box = overlay(document, top);
    // Set before the first walk, so that forget_marks_below leaves the drop-down's marks for the
    // second walk to act on.
    overlay_ = box;
    walk(document, State{}, old_ok, 0, 0);
    const uint32_t overlay_first = static_cast<uint32_t>(next_->size());
    // Walked last, so it covers the rest of the document. Its old range counts only if the same
    // drop-down was open last time, since overlay_first describes that one.
    if (box) walk(*box, top, old_ok && d.overlay == box, d.overlay_first, overlay_first);
    d.overlay = box;
    d.overlay_first = overlay_first;
    std::swap(d.list, d.next);
    old_ = next_ = nullptr;
    overlay_ = nullptr;
    replay(d.list);
}

// Finds the drop-down to draw above this document, if the open select belongs to it and its list
// is laid out. The state takes the opacity and transforms of the select and its ancestors but none
// of their clips, so a scrolling container does not cut the list off.
Element* Painter::overlay(Element& document, State& state) const {
    SelectElement* select = context_.open_select();
    if (!select || select->owner_document() != &document) return nullptr;
    Element* box = nullptr;
    for (const auto& part : select->generated_children())
        if (part->is_overlay() && part->box().laid_out) box = part.get();
    if (!box) return nullptr;
    std::vector<const Element*> chain;
    for (const Element* e = select; e; e = e->parent()) chain.push_back(e);
    state = State{};
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) state = child_state(**it, state, nullptr);
    return box;
}

// Works in one of three ways: copies the whole old range, keeps the element's own triangles and
// visits the children, or makes the triangles again too. old_base and new_base are where the
// parent's range starts in the last and the next list.
void Painter::walk(Element& e, const State& parent, bool old_ok, uint32_t old_base, uint32_t new_base) {
    if (!e.paint_) e.paint_ = std::make_unique<PaintRecord>();
    PaintRecord& record = *e.paint_;
    if (stats_) ++stats_->elements_visited;
    const Vector2f at = e.absolute_offset();
    // Ranges are stored relative to the parent's: with the parent's range at 40 and a first of 3,
    // this one began at 43.
    const uint32_t old_first = old_base + record.first;
    // Summed in 64 bits so the bound check cannot wrap around.
    const bool usable = old_ok && record.valid && uint64_t{old_first} + record.count <= old_->size();
    const bool same_place = usable && record.at == at && same_paint_state(record.input, parent);
    const uint32_t first = static_cast<uint32_t>(next_->size());
    // Relies on a mark anywhere below also setting paint_subtree_dirty_ on the ancestors; a
    // missing one would leave stale triangles on screen.
    if (same_place && !e.paint_subtree_dirty_) {
        next_->insert(next_->end(), old_->begin() + old_first, old_->begin() + old_first + record.count);
        record.first = first - new_base;
        return;
    }
    // Both this and children_ok must be worked out before the flags and the record are overwritten
    // below.
    const bool keep_own = same_place && !e.paint_dirty_;
    const bool children_ok = usable && record.children_walked;
    record.valid = true;
    record.input = parent;
    record.at = at;
    record.first = first - new_base;
    record.children_walked = false;
    e.paint_dirty_ = false;
    e.paint_subtree_dirty_ = false;
    const auto finish = [&] { record.count = static_cast<uint32_t>(next_->size()) - first; };

    const ComputedValues& c = e.computed();
    // Nothing here is drawn and the descendants are not visited. children_walked stays false, so
    // their records are not trusted when the element shows again, and their marks can be dropped
    // now.
    if (!e.box().laid_out || c.display == keyword::DisplayNone) {
        record.draws.clear();
        forget_marks_below(e);
        return finish();
    }
    const State s = child_state(e, parent, nullptr);
    // Opacity only multiplies on the way down, so at zero nothing below could show either.
    if (s.opacity <= 0.0f || (s.has_clip && !c.is_out_of_flow() && s.clip.width <= 0.0f)) {
        record.draws.clear();
        forget_marks_below(e);
        return finish();
    }
    if (!keep_own) {
        if (stats_) ++stats_->elements_drawn;
        record.draws.clear();
        record.states[0] = s;
        // A hidden or off-screen element just ends up without batches; its children are still
        // visited, as they may be visible or lie inside the view.
        if (c.visibility == keyword::Visible && in_view(e, s, at)) draw_own(e, record, at);
    }
    // The entries point into the record, so they are added only once draws has stopped growing.
    for (const PaintDraw& d : record.draws) next_->push_back({&record.states[d.state], &d});
    State inner = s;
    if (clips(c)) {
        // Clipping to the padding box leaves the borders outside. Under a transform the clip
        // becomes the upright bounds, since a scissor cannot be rotated.
        const Rect pad = e.box().padding_rect();
        Rect clip{at.x + pad.x, at.y + pad.y, pad.width, pad.height};
        if (s.has_transform) clip = transformed_bounds(clip, s.transform);
        inner.clip = s.has_clip ? intersect(s.clip, clip) : clip;
        inner.has_clip = true;
    }
    // Every child is visited, so the records below stay in step with this one's range.
    record.children_walked = true;
    // The first pass takes the in-flow children, the second the positioned ones, both in tree
    // order.
    for (int pass = 0; pass < 2; ++pass)
        for (auto& child : e.children()) {
            const bool positioned = child->computed().is_positioned();
            if (positioned == (pass == 1)) walk(*child, inner, children_ok, old_first, first);
        }
    for (auto& part : e.generated_) {
        if (!part->is_overlay())
            walk(*part, inner, children_ok, old_first, first);
        else if (part.get() != overlay_ && part->paint_subtree_dirty_) {
            // A closed drop-down: drawn anew when it opens.
            part->paint_dirty_ = part->paint_subtree_dirty_ = false;
            forget_marks_below(*part);
        }
    }
    // Drawn under s rather than inner, so the element's own overflow clip does not cut its
    // scrollbar.
    if (Element* bar = e.scrollbar_.get()) walk(*bar, s, children_ok, old_first, first);
    finish();
}

// Clears the marks below an element that is not being drawn. It turns back at an unmarked child,
// whose descendants are taken to be unmarked as well, and it skips the open drop-down, which has a
// walk of its own.
void Painter::forget_marks_below(Element& e) {
    const auto forget = [&](Element& x) {
        if (&x == overlay_ || !x.paint_subtree_dirty_) return;
        x.paint_dirty_ = x.paint_subtree_dirty_ = false;
        forget_marks_below(x);
    };
    for (auto& child : e.children_) forget(*child);
    for (auto& part : e.generated_) forget(*part);
    if (e.scrollbar_) forget(*e.scrollbar_);
}

void Painter::replay(const std::vector<PaintEntry>& list) {
    RenderInterface* r = context_.render_interface();
    const FontEngine* fonts = context_.font_engine();
    // The interface and the mirrored state start out equal. applied_ must be null because a state
    // at the same address may have new contents since the last frame.
    transform_on_ = false;
    scissor_on_ = false;
    applied_ = nullptr;
    r->set_transform(nullptr);
    r->enable_scissor_region(false);
    for (const PaintEntry& entry : list) {
        const PaintDraw& d = *entry.draw;
        TextureHandle texture = d.texture;
        if (d.source == PaintDraw::Source::GlyphPage) {
            texture = fonts ? fonts->page_texture(static_cast<size_t>(d.texture)) : 0;
            // A page or image without a texture is left out of this frame only; its entry stays in
            // the list and draws as soon as there is one.
            if (texture == 0) continue;
        } else if (d.source == PaintDraw::Source::Image) {
            const TextureDatabase::Entry* t = context_.textures().get(r, d.image);
            if (!t || !t->loaded) continue;
            texture = t->handle;
        }
        apply(*entry.state);
        r->render_geometry(d.mesh.vertices.data(), static_cast<int>(d.mesh.vertices.size()), d.mesh.indices.data(),
                           static_cast<int>(d.mesh.indices.size()), texture, {});
    }
    // Leaves transform and scissor off for whatever is drawn next.
    r->set_transform(nullptr);
    r->enable_scissor_region(false);
}

// The reference holds only until the next call, as the vector may move its elements when it grows.
PaintDraw& Painter::add_draw(PaintRecord& record, uint8_t state) {
    PaintDraw& d = record.draws.emplace_back();
    d.state = state;
    return d;
}

// A text node has glyphs only; its background and borders are not drawn.
void Painter::draw_own(Element& e, PaintRecord& record, Vector2f at) {
    if (e.text()) return draw_text(e, record, at);
    draw_box(e, record, at);
    if (e.tag() == "img")
        draw_image(e, record, at);
    else if (e.tag() == "svg")
        draw_svg(e, record, at);
    else if (e.tag() == "input" && is_text_field(&e))
        draw_text_field(e, record, at);
}

void Painter::draw_box(Element& e, PaintRecord& record, Vector2f at) {
    const ComputedValues& c = e.computed();
    const LayoutBox& b = e.box();
    const bool any_border =
        (b.border.top > 0 && c.border_colour[0].alpha) || (b.border.right > 0 && c.border_colour[1].alpha) ||
        (b.border.bottom > 0 && c.border_colour[2].alpha) || (b.border.left > 0 && c.border_colour[3].alpha);
    if (c.background_colour.alpha == 0 && !any_border) return;
    const float opacity = record.states[0].opacity;
    BoxShape shape;
    shape.border_box = {at.x, at.y, b.size.x, b.size.y};
    shape.border = b.border;
    for (int i = 0; i < 4; ++i) {
        shape.radius[i] = c.border_radius[i];
        shape.border_colour[i] = fade(c.border_colour[i], opacity);
    }
    shape.background = fade(c.background_colour, opacity);
    PaintDraw& d = add_draw(record, 0);
    build_box(shape, d.mesh);
    // A shape that yields no triangles should not cost a draw call.
    if (d.mesh.indices.empty()) record.draws.pop_back();
}

void Painter::draw_image(Element& e, PaintRecord& record, Vector2f at) {
    const std::string* src = e.get_attribute("src");
    if (!src || src->empty()) return;
    const Rect content = e.box().content_rect();
    PaintDraw& d = add_draw(record, 0);
    d.source = PaintDraw::Source::Image;
    // Only the source is kept and the texture is looked up in replay, so an image that loads later
    // appears without new triangles.
    d.image = *src;
    build_quad({at.x + content.x, at.y + content.y, content.width, content.height}, {0, 0, 1, 1},
               fade(e.computed().image_colour, record.states[0].opacity), d.mesh);
}

void Painter::draw_text(Element& e, PaintRecord& record, Vector2f at) {
    FontEngine* fonts = context_.font_engine();
    if (!fonts) return;
    const ComputedValues& c = e.computed();
    const FontRequest font{c.font_family, c.font_size, c.font_weight, c.font_style == keyword::FontItalic};
    const Colour colour = fade(c.colour, record.states[0].opacity);
    // Fully transparent text is left out before glyphs are asked for.
    if (colour.alpha == 0) return;
    // One batch per atlas page, in the order the pages first appear.
    const size_t first_draw = record.draws.size();
    for (const TextFragment& f : e.text_fragments()) {
        const float baseline = at.y + f.position.y + f.baseline;
        // i counts bytes and n code points, because glyph_x holds one position per code point. A
        // two-byte character moves i by 2 and n by 1.
        size_t i = 0, n = 0;
        while (i < f.text.size()) {
            const char32_t cp = next_code_point(f.text, i);
            const float pen = at.x + f.position.x + (n < f.glyph_x.size() ? f.glyph_x[n] : 0.0f);
            ++n;
            const GlyphQuad g = fonts->glyph(font, cp, context_.render_interface());
            // A blank glyph such as a space adds no quad; n has already moved on, so the positions
            // after it stay right.
            if (g.empty || g.page < 0) continue;
            const TextureHandle page = static_cast<TextureHandle>(g.page);
            auto it = std::find_if(record.draws.begin() + static_cast<std::ptrdiff_t>(first_draw), record.draws.end(),
                                   [&](const PaintDraw& d) { return d.texture == page; });
            if (it == record.draws.end()) {
                PaintDraw& d = add_draw(record, 0);
                d.source = PaintDraw::Source::GlyphPage;
                d.texture = page;
                // Taken afresh, since add_draw may have moved the vector and made the old iterator
                // invalid.
                it = record.draws.end() - 1;
            }
            build_quad({pen + g.quad.x, baseline + g.quad.y, g.quad.width, g.quad.height}, g.uv, colour, it->mesh);
        }
    }
}

// The open drop-down is drawn on top, so it is asked first.
Element* Painter::hit(Element& document, Vector2f point) const {
    State top;
    if (Element* box = overlay(document, top))
        if (Element* h = hit_element(*box, point, top)) return h;
    return hit_element(document, point, State{});
}

// The border box as it appears on screen, with the transforms of the element and its ancestors
// applied; clips are not taken into account.
Rect Painter::drawn_box(const Element& e) {
    std::vector<const Element*> chain;
    for (const Element* x = &e; x != nullptr; x = x->parent()) chain.push_back(x);
    // Composed from the document down, as the hit test and the drawing compose them.
    State s;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) s = child_state(**it, s, nullptr);
    const Vector2f at = e.absolute_offset();
    const Rect own{at.x, at.y, e.box().size.x, e.box().size.y};
    return s.has_transform ? transformed_bounds(own, s.transform) : own;
}

// Returns the topmost element under the point by asking in reverse paint order and the element
// itself last. Text nodes are passed over, so a point on text finds the element around it.
Element* Painter::hit_element(Element& e, Vector2f point, const State& parent) const {
    const ComputedValues& c = e.computed();
    if (!e.box().laid_out || c.display == keyword::DisplayNone || e.text()) return nullptr;
    const State s = child_state(e, parent, nullptr);
    // The point in this element's untransformed document coordinates.
    Vector2f local = point;
    if (s.has_transform) {
        Matrix4 inverse;
        // A transform with no inverse, such as a scale of 0, flattens the element to no area, so
        // there is nothing to hit.
        if (!s.transform.invert(inverse)) return nullptr;
        local = inverse.apply(point);
    }
    if (s.has_clip) {
        Vector2f p = point;
        // Clips are kept in transformed coordinates, so the original point is tested and not
        // local.
        if (!s.clip.contains(p)) return nullptr;
    }
    State inner = s;
    const Vector2f at = e.absolute_offset();
    if (clips(c)) {
        const Rect pad = e.box().padding_rect();
        Rect clip{at.x + pad.x, at.y + pad.y, pad.width, pad.height};
        if (s.has_transform) clip = transformed_bounds(clip, s.transform);
        inner.clip = s.has_clip ? intersect(s.clip, clip) : clip;
        inner.has_clip = true;
    }
    // Reverse paint order: the scrollbar, positioned children (last first), then in-flow ones.
    if (Element* bar = e.scrollbar_.get(); bar && bar->box().laid_out)
        if (Element* h = hit_element(*bar, point, s)) return h;
    // Generated parts are painted after the children and are therefore asked before them.
    for (auto it = e.generated_.rbegin(); it != e.generated_.rend(); ++it)
        if (!(*it)->is_overlay())
            if (Element* h = hit_element(**it, point, inner)) return h;
    for (int pass = 1; pass >= 0; --pass)
        for (auto it = e.children().rbegin(); it != e.children().rend(); ++it) {
            Element& child = **it;
            if (child.computed().is_positioned() != (pass == 1)) continue;
            // Children are asked even when the point lies outside this element's own box, as they
            // may overflow it.
            if (Element* h = hit_element(child, point, inner)) return h;
        }
    const Rect own{at.x, at.y, e.box().size.x, e.box().size.y};
    // Hidden visibility or disabled pointer events rule out only this element; its children had
    // their turn above.
    if (c.visibility == keyword::Visible && c.pointer_events != keyword::PointerNone && own.contains(local)) return &e;
    return nullptr;
}

} // namespace markup

namespace markup {

// The batch keeps its default texture of 0, so the rectangle is plain colour. An invisible or
// empty rectangle adds no batch.
void Painter::draw_rect(PaintRecord& record, uint8_t state, const Rect& r, Colour colour) {
    if (colour.alpha == 0 || r.width <= 0.0f || r.height <= 0.0f) return;
    build_quad(r, {0, 0, 0, 0}, colour, add_draw(record, state).mesh);
}

// Draws the icon from a raster made for its exact pixel size and text colour. The element holds on
// to that raster until its path, size or colour changes.
void Painter::draw_svg(Element& e, PaintRecord& record, Vector2f at) {
    auto* svg = dynamic_cast<SvgElement*>(&e);
    if (!svg) return;
    const Rect content = e.box().content_rect();
    const int width = static_cast<int>(std::lround(content.width)),
              height = static_cast<int>(std::lround(content.height));
    const std::filesystem::path path = svg->source_path();
    if (width <= 0 || height <= 0 || path.empty() || !context_.svg_cache().file(path.string()).ok) {
        // An icon that cannot be drawn gives its raster back instead of keeping it in the cache.
        svg->release_raster(context_);
        return;
    }
    const Colour colour = e.computed().colour;
    const std::string key = path.string();
    if (!svg->holding_ || svg->held_path_ != key || svg->held_width_ != width || svg->held_height_ != height ||
        svg->held_colour_ != pack_colour(colour)) {
        // The new raster first: an unchanged key elsewhere keeps its users.
        const TextureHandle texture =
            context_.svg_cache().acquire(context_.render_interface(), key, width, height, colour);
        svg->release_raster(context_);
        svg->holding_ = true;
        svg->held_path_ = key;
        svg->held_width_ = width;
        svg->held_height_ = height;
        svg->held_colour_ = pack_colour(colour);
        svg->held_texture_ = texture;
    }
    // A raster that could not be made is held as 0 as well, so it is not asked for here again
    // until the path, size or colour changes.
    if (!svg->held_texture_) return;
    // On whole pixels, so the raster's pixels meet the target's one to one.
    const Rect target{std::round(at.x + content.x), std::round(at.y + content.y), static_cast<float>(width),
                      static_cast<float>(height)};
    PaintDraw& d = add_draw(record, 0);
    d.texture = svg->held_texture_;
    // Opacity and image colour go into the quad rather than the raster, so fading an icon needs no
    // new raster.
    build_quad(target, {0, 0, 1, 1}, fade(e.computed().image_colour, record.states[0].opacity), d.mesh);
}

void Painter::draw_text_field(Element& e, PaintRecord& record, Vector2f at) {
    auto& field = static_cast<InputElement&>(e);
    const ComputedValues& c = e.computed();
    const State& s = record.states[0];
    const Rect content = e.box().content_rect();
    Rect view{at.x + content.x, at.y + content.y, content.width, content.height};
    // The text scrolls inside the content box and is clipped to it.
    State& inner = record.states[1];
    // states[1] is the element's state with the content box added to its clip; batches made with
    // index 1 below are drawn under it.
    inner = s;
    const Rect clip = s.has_transform ? transformed_bounds(view, s.transform) : view;
    inner.clip = s.has_clip ? intersect(s.clip, clip) : clip;
    inner.has_clip = true;

    const std::vector<float>& bounds = field.boundaries();
    const float scroll = field.text_scroll();
    const FontRequest font{c.font_family, c.font_size, c.font_weight, c.font_style == keyword::FontItalic};
    const FontMetrics fm = context_.text_metrics().metrics(font);
    // The line is centred in the content box, and the glyphs in the line. With a content height of
    // 30, a line height of 20, ascent 12 and descent 4, top is 5 down and the baseline (20 - 16) /
    // 2 + 12 = 14 below that.
    const float top = view.y + (view.height - c.line_height) / 2.0f;
    const float baseline = top + (c.line_height - (fm.ascent + fm.descent)) / 2.0f + fm.ascent;
    const Colour colour = fade(c.colour, s.opacity);
    const size_t sb = field.selection_begin(), se = field.selection_end();
    if (sb != se) {
        Colour highlight = colour;
        // A third of the text's alpha, 85 for opaque text, and drawn before the glyphs so they
        // stay readable on it.
        highlight.alpha = static_cast<uint8_t>(colour.alpha / 3);
        draw_rect(record, 1, {view.x + bounds[sb] - scroll, top, bounds[se] - bounds[sb], c.line_height}, highlight);
    }
    if (FontEngine* fonts = context_.font_engine(); fonts && colour.alpha) {
        const std::string shown = field.shown_text();
        // A batch per run of glyphs on one atlas page.
        PaintDraw* batch = nullptr;
        size_t n = 0;
        for (size_t i = 0; i < shown.size(); ++n) {
            const char32_t cp = next_code_point(shown, i);
            const float pen = view.x + (n < field.glyph_x_.size() ? field.glyph_x_[n] : 0.0f) - scroll;
            // Glyphs scrolled out of the content box are skipped, with two font sizes allowed for
            // a glyph's width on the left. The loop header still advances n.
            if (pen > view.right() || pen + c.font_size * 2.0f < view.x) continue;
            const GlyphQuad g = fonts->glyph(font, cp, context_.render_interface());
            if (g.empty || g.page < 0) continue;
            const TextureHandle page = static_cast<TextureHandle>(g.page);
            // Only the latest batch is compared, so a page that returns after another one starts a
            // new batch.
            if (!batch || batch->texture != page) {
                batch = &add_draw(record, 1);
                batch->source = PaintDraw::Source::GlyphPage;
                batch->texture = page;
            }
            build_quad({pen + g.quad.x, baseline + g.quad.y, g.quad.width, g.quad.height}, g.uv, colour, batch->mesh);
        }
    }
    // The caret comes last, above the text. It is at least one pixel wide, grows with the density
    // and starts on a whole pixel so that it stays sharp; the min keeps its index within the
    // boundaries.
    if (context_.focus_element() == &e) {
        const float width = std::max(1.0f, context_.density_independent_pixel_ratio());
        draw_rect(record, 1,
                  {std::round(view.x + bounds[std::min(field.caret(), bounds.size() - 1)] - scroll), top, width,
                   c.line_height},
                  colour);
    }
}

} // namespace markup
