// Drawing of documents through the render interface, and the matching hit-test.
#pragma once

#include "markup/types.h"

namespace markup {

class Context;
class Element;

// The element's own transform about its border-box centre, in document coordinates; false
// when it has none.
bool element_transform(const Element& e, Matrix4& out);

class Painter {
public:
    explicit Painter(Context& context) : context_(context) {}
    void paint_document(Element& document);
    // The topmost element under `point` in this document that takes pointer events.
    Element* hit(Element& document, Vector2f point) const;

private:
    struct State {
        Matrix4 transform;
        bool has_transform = false;
        float opacity = 1.0f;
        Rect clip;
        bool has_clip = false;
    };
    void paint(Element& e, const State& parent);
    void draw_box(Element& e, const State& s);
    void draw_text(Element& e, const State& s);
    void draw_image(Element& e, const State& s);
    void draw_svg(Element& e, const State& s);
    void draw_text_field(Element& e, const State& s);
    void draw_rect(const Rect& r, Colour colour);
    // The open drop-down of the document, if any, with the state it is drawn and hit in: the
    // transforms and opacity of its select, none of the clips around it.
    Element* overlay(Element& document, State& state) const;
    void apply(const State& s);
    // Whether anything the element draws itself can show inside the view and the clip.
    bool in_view(const Element& e, const State& s) const;
    Element* hit_element(Element& e, Vector2f point, const State& parent) const;
    static State child_state(const Element& e, const State& parent, Matrix4* own_transform);

    Context& context_;
    bool scissor_on_ = false;
    Rect scissor_;
    bool transform_on_ = false;
    Matrix4 transform_;
};

} // namespace markup
