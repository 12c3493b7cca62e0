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
class SelectElement;
struct ComputedValues;
struct FlexAxes;
struct FlexItem;
struct Length;

// Images, icons and form controls: boxes of their own, sized by what they show, even when
// displayed inline.
bool is_replaced(const Element& e);

class LayoutEngine {
public:
    explicit LayoutEngine(Context& context) : context_(context) {}
    // Lays out a document root over the context's dimensions.
    void layout_root(Element& root);

    struct Constraints {
        float cb_width = 0.0f;
        float cb_height = -1.0f;    // -1: indefinite
        float forced_width = -1.0f; // border-box sizes imposed by a flex container or absolute insets
        float forced_height = -1.0f;
        bool shrink = false; // shrink-to-fit width when not forced or specified
    };

    // Lays out `e` and answers its border-box size.
    Vector2f layout(Element& e, const Constraints& c);
    // The border-box height `e` takes under `c` (an indefinite height), from the element's
    // measurement when nothing in its subtree changed since, else by laying it out.
    float measure_height(Element& e, const Constraints& c);
    // Border-box width the element would take with unlimited room (no wrapping).
    float max_content_width(Element& e);
    // Border-box width of the element's content wrapped wherever it can be (its longest word
    // or widest unbreakable box). As a contribution to its parent a specified width wins;
    // otherwise the element's own width is ignored (the content size of a flex item).
    float min_content_width(Element& e, bool contribution);
    // The content width of e's children: the widest of them, or in a row flex box their sum with
    // the column gaps; an inline run counts as one child. Each child (a run too) is measured at
    // its min-content width when `min`, else at its max-content width, with its pixel margins.
    float children_content_width(Element& e, bool min);
    // The content size an image or icon asks for, in pixels; {-1, -1} for other elements and
    // for images whose size is not known.
    Vector2f intrinsic_size(Element& e);

private:
    // Moves `e` to `offset` (relative to its parent's border box); a move is drawn anew.
    static void place(Element& e, Vector2f offset);
    void resolve_edges(Element& e, float cb_width);
    void layout_block_children(Element& e, float content_w, float content_h, float& content_height_out);
    void layout_flex_children(Element& e, float content_w, float content_h, float& content_w_out, float& content_h_out);
    float layout_inline_run(Element& container, std::vector<Element*>& run, float content_w, float y);
    // Where the elements of one inline run land (layout_inline.cpp).
    struct InlinePlacement;
    void layout_absolute_descendants(Element& cb);
    void layout_absolute(Element& e, Element& cb);
    void apply_relative_offset(Element& e, float cb_w, float cb_h);
    float inline_run_max_width(std::vector<Element*>& run);
    float inline_run_min_width(std::vector<Element*>& run);
    // Makes the scrollbar parts on first need and answers the bar's styled width.
    float scrollbar_width(Element& e);
    // The select's value and arrow inside its content box; then, once its size is known, the
    // parts placed out of flow and the open drop-down.
    void layout_select_parts(SelectElement& select, float content_w, float content_h, float& content_height_out);
    void place_select_parts(SelectElement& select);
    float select_content_width(SelectElement& select, bool min);
    float content_minimum(Element& child, bool row, float content_w, const FlexItem& it, float content_main,
                          const Length& main_len, float main_avail, float max_main);
    // The steps of layout_flex_children: each item made, the items laid out (answering the line's
    // cross size).
    FlexItem make_flex_item(Element& child, const FlexAxes& axes);
    float flex_base_size(Element& child, const FlexAxes& axes, const FlexItem& it, float& content_main);
    float layout_flex_items(std::vector<FlexItem>& items, const FlexAxes& axes);

    Context& context_;
    // Scroll containers laid out during this layout, whose offsets are clamped at its end.
    std::vector<Element*> scrollers_;
};

} // namespace markup
