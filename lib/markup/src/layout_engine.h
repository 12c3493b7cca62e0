// Layout: block flow, inline text, flex, absolute and relative positioning.
//
// Each element is laid out under a key (containing block size, sizes forced by a flex
// container, shrink-to-fit); a clean element asked again under the same key keeps its box,
// so after a change only the dirty path and the elements whose constraints changed are laid
// out again. Offsets are relative to the parent's border box, which lets a parent move a
// cached child without touching its subtree.
#pragma once

#include <vector>

#include "markup/types.h"

namespace markup {

class Context;
class Element;
struct ComputedValues;

class LayoutEngine {
public:
    explicit LayoutEngine(Context& context) : context_(context) {}
    // Lays out a document root over the context's dimensions.
    void layout_root(Element& root);

    struct Constraints {
        float cb_width = 0.0f;
        float cb_height = -1.0f;     // -1: indefinite
        float forced_width = -1.0f;  // border-box sizes imposed by a flex container or absolute insets
        float forced_height = -1.0f;
        bool shrink = false;         // shrink-to-fit width when not forced or specified
    };

    // Lays out `e` and answers its border-box size.
    Vector2f layout(Element& e, const Constraints& c);
    // Border-box width the element would take with unlimited room (no wrapping).
    float max_content_width(Element& e);

private:
    void resolve_edges(Element& e, float cb_width);
    void layout_block_children(Element& e, float content_w, float content_h, float& content_height_out);
    void layout_flex_children(Element& e, float content_w, float content_h, float& content_w_out,
                              float& content_h_out);
    float layout_inline_run(Element& container, std::vector<Element*>& run, float content_w, float y);
    void layout_absolute_descendants(Element& cb);
    void layout_absolute(Element& e, Element& cb);
    void apply_relative_offset(Element& e, float cb_w, float cb_h);
    float inline_run_max_width(std::vector<Element*>& run);
    // Makes the scrollbar parts on first need and answers the bar's styled width.
    float scrollbar_width(Element& e);

    Context& context_;
};

}  // namespace markup
