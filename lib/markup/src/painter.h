// Drawing of documents through the render interface, and the matching hit-test.
#pragma once

#include <vector>

#include "markup/types.h"
#include "paint_record.h"

namespace markup {

class Context;
class Element;
struct RenderStats;

// The element's own transform about its border-box centre, in document coordinates; false
// when it has none.
bool element_transform(const Element& e, Matrix4& out);

class Painter {
public:
    explicit Painter(Context& context, RenderStats* stats = nullptr) : context_(context), stats_(stats) {}
    // Brings the document's draw list up to date (see paint_record.h) and draws it.
    void paint_document(Element& document);
    // The topmost element under `point` in this document that takes pointer events.
    Element* hit(Element& document, Vector2f point) const;
    // The element's border box where it is drawn and hit: its layout box moved by its own
    // transforms and those of its ancestors (the smallest rectangle holding it when one turns it).
    static Rect drawn_box(const Element& e);

private:
    using State = PaintState;
    // Fills next_ with the subtree of `e` drawn under `parent`: the range of the old list when
    // nothing in the subtree changed and it is drawn where and as it was, else made again
    // below. `old_ok` says the record's range is in the old list, relative to `old_base`;
    // `new_base` is the parent's first entry in the new one.
    void walk(Element& e, const State& parent, bool old_ok, uint32_t old_base, uint32_t new_base);
    // Clears the marks below an element whose children are not drawn (their records are not
    // used again), so later marks climb to the root again; the open drop-down keeps its own.
    void forget_marks_below(Element& e);
    // The element's own batches into its record.
    void draw_own(Element& e, PaintRecord& record, Vector2f at);
    void draw_box(Element& e, PaintRecord& record, Vector2f at);
    void draw_text(Element& e, PaintRecord& record, Vector2f at);
    void draw_image(Element& e, PaintRecord& record, Vector2f at);
    void draw_svg(Element& e, PaintRecord& record, Vector2f at);
    void draw_text_field(Element& e, PaintRecord& record, Vector2f at);
    static void draw_rect(PaintRecord& record, uint8_t state, const Rect& r, Colour colour);
    static PaintDraw& add_draw(PaintRecord& record, uint8_t state);
    // The list to the render interface.
    void replay(const std::vector<PaintEntry>& list);
    // The open drop-down of the document, if any, with the state it is drawn and hit in: the
    // transforms and opacity of its select, none of the clips around it.
    Element* overlay(Element& document, State& state) const;
    void apply(const State& s);
    // Whether anything the element draws itself can show inside the view and the clip.
    bool in_view(const Element& e, const State& s, Vector2f at) const;
    Element* hit_element(Element& e, Vector2f point, const State& parent) const;
    static State child_state(const Element& e, const State& parent, Matrix4* own_transform);

    Context& context_;
    RenderStats* stats_;
    std::vector<PaintEntry>* old_ = nullptr;
    std::vector<PaintEntry>* next_ = nullptr;
    const Element* overlay_ = nullptr; // the open drop-down being drawn
    const State* applied_ = nullptr;
    bool scissor_on_ = false;
    Rect scissor_;
    bool transform_on_ = false;
    Matrix4 transform_;
};

} // namespace markup
