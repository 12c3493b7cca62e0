/*
 * Gives the elements of a document their sizes and offsets. layout_root starts a recursion through
 * layout(), which settles an element's width, lays its children out within it and takes the height
 * from them where none is given. In-flow children are placed by their parent; absolutely
 * positioned ones wait until the box that contains them has its size. The content-width functions
 * work up from the children to find how wide an element would like to be, which layout() needs for
 * shrink-to-fit. A negative size stands for one not known.
 */
#include <algorithm>

#include "layout_engine.h"
#include "markup/context.h"
#include "markup/element.h"
#include "markup/form_controls.h"
#include "style_engine.h"

namespace markup {

namespace {

bool is_inline_level(const Element& e) {
    const int d = e.computed().display;
    return e.text() || d == keyword::DisplayInline || d == keyword::DisplayInlineBlock ||
           d == keyword::DisplayInlineFlex || e.tag() == "br";
}

bool is_flex(const ComputedValues& c) {
    return c.display == keyword::DisplayFlex || c.display == keyword::DisplayInlineFlex;
}

float extra_x(const LayoutBox& b) { return b.padding.right + b.padding.left + b.border.right + b.border.left; }
float extra_y(const LayoutBox& b) { return b.padding.top + b.padding.bottom + b.border.top + b.border.bottom; }

// The horizontal padding and border widths an intrinsic width adds, before any containing block is
// known: padding in any unit but pixels counts as none.
float intrinsic_extra_x(const ComputedValues& c) {
    LayoutBox box;
    for (int i = 0; i < 4; ++i) {
        box.padding.side(i) = c.padding[i].kind == Length::Px ? c.padding[i].value : 0.0f;
        box.border.side(i) = c.border_width[i];
    }
    return extra_x(box);
}

// A specified size as a border-box size; -1 when auto or not resolvable.
float specified_border_size(const Length& l, float base, const ComputedValues& c, float extra) {
    // A width of 100 with 20 of padding and border gives 120, or 100 under border-box, where a
    // value below 20 is raised to 20. A percentage of an unknown base counts as auto.
    if (l.is_auto() || (l.kind == Length::Percent && base < 0.0f)) return -1.0f;
    const float v = l.resolve(base);
    return c.box_sizing == keyword::BorderBox ? std::max(v, extra) : v + extra;
}

// The minimum is applied after the maximum and so wins a conflict: under border-box, 150 with a
// maximum of 100 and a minimum of 200 ends at 200. Padding and border are the floor in the end.
float clamp_size(float size, const Length& min, const Length& max, float base, const ComputedValues& c, float extra) {
    const float mx = specified_border_size(max, base, c, extra);
    if (mx >= 0.0f) size = std::min(size, mx);
    const float mn = specified_border_size(min, base, c, extra);
    if (mn >= 0.0f) size = std::max(size, mn);
    return std::max(size, extra);
}

void clear_subtree(Element& e) {
    // display: none removes the boxes of the whole subtree.
    for (auto& c : e.children()) {
        auto& box = const_cast<LayoutBox&>(c->box());
        // Keeps layout() from reusing the old box if the subtree is shown again under the same
        // constraints.
        box.laid_out = false;
        clear_subtree(*c);
    }
}

} // namespace

void LayoutEngine::layout_root(Element& root) {
    const Vector2i dim = context_.dimensions();
    Constraints c;
    c.cb_width = static_cast<float>(dim.x);
    c.cb_height = static_cast<float>(dim.y);
    layout(root, c);
    place(root, {root.box_.margin.left, root.box_.margin.top});
    // Done here even when the root is not positioned: it is the containing block of last resort,
    // and the only one that takes fixed elements.
    layout_absolute_descendants(root);
    // Setting an offset to its own value again brings it within the range of the finished layout.
    // A box may have been listed and hidden later, hence the check.
    for (Element* scroller : scrollers_)
        if (scroller->box_.laid_out) scroller->set_scroll_offset(scroller->scroll_);
    scrollers_.clear();
}

void LayoutEngine::place(Element& e, Vector2f offset) {
    if (e.box_.offset == offset) return;
    e.box_.offset = offset;
    e.mark_paint_dirty();
}

void LayoutEngine::resolve_edges(Element& e, float cb_width) {
    const ComputedValues& c = e.computed_;
    for (int i = 0; i < 4; ++i) {
        // Percentages on all four sides, top and bottom too, are taken from the containing block's
        // width: 10% of 300 is 30. Margins may be negative; padding and border may not.
        e.box_.margin.side(i) = c.margin[i].resolve(cb_width, 0.0f);
        e.box_.padding.side(i) = std::max(0.0f, c.padding[i].resolve(cb_width, 0.0f));
        e.box_.border.side(i) = std::max(0.0f, c.border_width[i]);
    }
}

// Finds the width first, because line breaks and so the content height depend on it. Width and
// height are chosen in the same order: forced, specified, the element's own size, and last the
// available room for the width or the content for the height.
Vector2f LayoutEngine::layout(Element& e, const Constraints& k) {
    const Element::LayoutKey key{k.cb_width, k.cb_height, k.forced_width, k.forced_height, k.shrink};
    if (!e.layout_dirty_ && e.box_.laid_out && e.layout_key_ == key) return e.box_.size;
    ++context_.stats().layouts_computed;
    e.mark_paint_dirty();
    e.layout_key_ = key;
    e.layout_dirty_ = false;
    e.box_.laid_out = true;
    const ComputedValues& c = e.computed_;
    if (c.display == keyword::DisplayNone) {
        e.box_ = LayoutBox{};
        clear_subtree(e);
        return {};
    }
    if (e.text()) {
        // A text node laid out on its own (an item of a flex container): its lines within the
        // width it is given.
        std::vector<Element*> run{&e};
        const float avail = k.forced_width >= 0.0f ? k.forced_width : std::max(0.0f, k.cb_width);
        const float h = layout_inline_run(e, run, avail, 0.0f);
        e.box_.size = {k.forced_width >= 0.0f ? k.forced_width : e.box_.size.x,
                       k.forced_height >= 0.0f ? k.forced_height : h};
        e.box_.laid_out = true;
        e.layout_key_ = key;
        return e.box_.size;
    }
    resolve_edges(e, k.cb_width);
    LayoutBox& b = e.box_;
    const float ex = extra_x(b), ey = extra_y(b);

    // Images and icons take their own size where no size is given (keeping the aspect ratio
    // when only one is).
    Vector2f intrinsic{-1.0f, -1.0f};
    // A side left at -1 is settled further down, where a specified size goes first. An own size of
    // 200 by 100 with a width of 120 and 20 of padding and border each way leaves 100 for the
    // content, hence a height of 50 + 20 = 70. A zero side has no ratio to keep, so the auto sides
    // come down to padding and border.
    if (const Vector2f own = intrinsic_size(e); own.x >= 0.0f && own.y >= 0.0f) {
        const float sw = specified_border_size(c.width, k.cb_width, c, ex);
        const float sh = specified_border_size(c.height, k.cb_height, c, ey);
        if (sw < 0.0f && sh < 0.0f)
            intrinsic = {own.x + ex, own.y + ey};
        else if (own.x <= 0.0f || own.y <= 0.0f)
            intrinsic = {sw < 0.0f ? ex : -1.0f, sh < 0.0f ? ey : -1.0f};
        else if (sw >= 0.0f)
            intrinsic = {-1.0f, (sw - ex) * own.y / own.x + ey};
        else
            intrinsic = {(sh - ey) * own.x / own.y + ex, -1.0f};
    }

    // Width.
    float width = k.forced_width;
    if (width < 0.0f) width = specified_border_size(c.width, k.cb_width, c, ex);
    if (width < 0.0f && intrinsic.x >= 0.0f) width = intrinsic.x;
    if (width < 0.0f) {
        const float available = std::max(0.0f, k.cb_width - b.margin.right - b.margin.left);
        // With 300 available, shrink-to-fit gives 120 to content that needs 120, and 300 to
        // content that needs 500.
        width = k.shrink ? std::min(max_content_width(e), available) : available;
    }
    if (k.forced_width < 0.0f) width = clamp_size(width, c.min_width, c.max_width, k.cb_width, c, ex);
    width = std::max(width, ex);

    // Height, when known before the content.
    float height = k.forced_height;
    if (height < 0.0f) height = specified_border_size(c.height, k.cb_height, c, ey);
    if (height < 0.0f && intrinsic.y >= 0.0f) height = intrinsic.y;
    if (height >= 0.0f && k.forced_height < 0.0f)
        height = clamp_size(height, c.min_height, c.max_height, k.cb_height, c, ey);

    e.scrollbar_width_ = 0.0f;
    // A height of -1 tells the children that it is not known, so their percentage heights count as
    // auto.
    const float content_h_def = height >= 0.0f ? std::max(0.0f, height - ey) : -1.0f;
    float content_height = 0.0f;
    float content_width_used = 0.0f;
    float final_height = height;
    auto* select = e.tag_ == "select" ? dynamic_cast<SelectElement*>(&e) : nullptr;
    const bool text_field = e.tag_ == "input" && is_text_field(&e);
    auto run = [&](float content_w) {
        content_width_used = content_w;
        if (text_field)
            content_height = c.line_height; // one line of the field's font
        else if (select)
            layout_select_parts(*select, content_w, content_h_def, content_height);
        else if (is_flex(c))
            layout_flex_children(e, content_w, content_h_def, content_width_used, content_height);
        else
            layout_block_children(e, content_w, content_h_def, content_height);
        final_height = height;
        if (final_height < 0.0f)
            final_height = clamp_size(content_height + ey, c.min_height, c.max_height, k.cb_height, c, ey);
        b.size = {width, final_height};
        // Scrollable extent: the content and the margin boxes of the children, from the padding box.
        float ext_x = content_width_used + b.padding.right + b.padding.left;
        float ext_y = content_height + b.padding.top + b.padding.bottom;
        for (auto& child : e.children_) {
            const LayoutBox& cb = child->box_;
            if (!cb.laid_out || child->computed_.display == keyword::DisplayNone) continue;
            // Offsets start at the border box and the extent at the padding box, so the border
            // comes off: offset 15, border 5, width 100 and right margin 10 reach 120.
            ext_x = std::max(ext_x, cb.offset.x - b.border.left + cb.size.x + cb.margin.right);
            ext_y = std::max(ext_y, cb.offset.y - b.border.top + cb.size.y + cb.margin.bottom);
        }
        b.content_extent = {ext_x, ext_y};
    };
    run(width - ex);
    const float padding_h = final_height - b.border.top - b.border.bottom;
    const bool needs_bar = c.overflow_y == keyword::OverflowScroll ||
                           (c.overflow_y == keyword::OverflowAuto && b.content_extent.y > padding_h + 0.01f);
    if (needs_bar) {
        const float bar = scrollbar_width(e);
        if (bar > 0.0f) {
            e.scrollbar_width_ = bar;
            // Narrower content may wrap into more lines, so it is laid out again: a width of 200
            // with 20 of padding and border and a bar of 12 leaves 168.
            run(std::max(0.0f, width - ex - bar));
        }
    }
    if (c.is_positioned()) layout_absolute_descendants(e);
    if (select) place_select_parts(*select);
    // The field's scroll depends on the width just found. The cast holds because is_text_field has
    // already found an InputElement.
    if (text_field) static_cast<InputElement&>(e).keep_caret_visible();
    if (e.scrollbar_) {
        e.scrollbar_->box_.laid_out = false;
        e.scrollbar_->mark_paint_dirty();
    }
    if (needs_bar && e.scrollbar_width_ > 0.0f) e.place_scrollbar();
    // The offset is brought within range once the layout is over: this box may be a measurement
    // under other constraints (a flex item's content size), whose range says nothing.
    if (c.overflow_x != keyword::OverflowVisible || c.overflow_y != keyword::OverflowVisible) scrollers_.push_back(&e);
    return b.size;
}

// A measurement is kept apart from layout_key_, so a later layout at another size does not lose
// it. A miss leaves the box sized for k, so e has to be laid out again under its final
// constraints.
float LayoutEngine::measure_height(Element& e, const Constraints& k) {
    const Element::LayoutKey key{k.cb_width, k.cb_height, k.forced_width, k.forced_height, k.shrink};
    Element::Measurement& m = e.measured_;
    if (m.height >= 0.0f && m.generation == e.layout_generation_ && m.key == key) return m.height;
    const float height = layout(e, k).y;
    m = {key, e.layout_generation_, height};
    return height;
}

// The bar is held in scrollbar_, outside children_, so the loops over the children do not meet it.
// It is built without the usual tree calls, so parents and document are set by hand.
float LayoutEngine::scrollbar_width(Element& e) {
    if (!e.scrollbar_) {
        auto bar = std::make_unique<Element>("scrollbarvertical");
        for (const char* part : {"sliderarrowdec", "slidertrack", "sliderbar", "sliderarrowinc"})
            bar->children_.push_back(std::make_unique<Element>(part));
        for (auto& part : bar->children_) part->parent_ = bar.get();
        bar->parent_ = &e;
        bar->set_document_recursive(e.document_);
        e.scrollbar_ = std::move(bar);
    }
    // Styled here because the width is read next. A width not in pixels gives 0, and layout() then
    // makes no room for a bar.
    StyleEngine::update(*e.scrollbar_, context_);
    const Length& w = e.scrollbar_->computed_.width;
    return w.kind == Length::Px ? std::max(0.0f, w.value) : 0.0f;
}

// Adds to the offset that place() has just set, so it runs once after it. Left wins over right and
// top over bottom; a right inset of 10 alone moves the box 10 to the left.
void LayoutEngine::apply_relative_offset(Element& e, float cb_w, float cb_h) {
    const ComputedValues& c = e.computed_;
    if (c.position != keyword::PositionRelative) return;
    float dx = 0.0f, dy = 0.0f;
    if (!c.inset[3].is_auto())
        dx = c.inset[3].resolve(cb_w);
    else if (!c.inset[1].is_auto())
        dx = -c.inset[1].resolve(cb_w);
    if (!c.inset[0].is_auto())
        dy = c.inset[0].resolve(cb_h);
    else if (!c.inset[2].is_auto())
        dy = -c.inset[2].resolve(cb_h);
    place(e, e.box_.offset + Vector2f{dx, dy});
}

// Stacks the children from top to bottom. Neighbouring inline children are gathered into one run,
// which is laid out as lines when a block child or the end comes.
void LayoutEngine::layout_block_children(Element& e, float content_w, float content_h, float& content_height_out) {
    const LayoutBox& b = e.box_;
    const float left = b.border.left + b.padding.left;
    const float top = b.border.top + b.padding.top;
    float y = 0.0f;
    std::vector<Element*> run;
    auto flush = [&]() {
        if (run.empty()) return;
        y += layout_inline_run(e, run, content_w, top + y);
        run.clear();
    };
    for (auto& child_ptr : e.children_) {
        Element& child = *child_ptr;
        const ComputedValues& cc = child.computed_;
        if (cc.display == keyword::DisplayNone) {
            // Still passed to layout(), which clears the boxes of a subtree that was shown before.
            layout(child, Constraints{content_w, content_h});
            continue;
        }
        // Skipped without a flush, so inline content before and after such a child stays in one
        // run.
        if (cc.is_out_of_flow()) continue; // placed by its containing block
        if (is_inline_level(child)) {
            run.push_back(&child);
            continue;
        }
        flush();
        Constraints k{content_w, content_h};
        const Vector2f size = layout(child, k);
        const LayoutBox& cb = child.box_;
        float x = cb.margin.left;
        const bool auto_l = cc.margin[3].is_auto(), auto_r = cc.margin[1].is_auto();
        // With 300 of room and a child of 100, two auto margins give an x of 100, and an auto left
        // margin alone gives 200. A negative remainder counts as 0.
        const float free = content_w - size.x - cb.margin.right - cb.margin.left;
        if (auto_l && auto_r)
            x = std::max(0.0f, free / 2.0f);
        else if (auto_l)
            x = std::max(0.0f, free + cb.margin.left);
        place(child, {left + x, top + y + cb.margin.top});
        apply_relative_offset(child, content_w, content_h);
        // Margins add up and do not collapse: 10 below one child and 20 above the next leave 30. A
        // relative offset is not counted, so the following children stay where they were.
        y += cb.margin.top + size.y + cb.margin.bottom;
    }
    flush();
    content_height_out = y;
}

void LayoutEngine::layout_absolute_descendants(Element& cb) {
    // Absolutely positioned descendants whose nearest positioned ancestor is `cb`; fixed ones
    // belong to the document root, whatever lies between.
    const bool root = cb.parent_ == nullptr;
    std::vector<std::pair<Element*, bool>> stack; // element, reached through a positioned ancestor
    // Pushed in reverse so that elements come off the stack in document order, parents before
    // their children.
    for (auto it = cb.children_.rbegin(); it != cb.children_.rend(); ++it) stack.push_back({it->get(), false});
    while (!stack.empty()) {
        auto [e, behind] = stack.back();
        stack.pop_back();
        const ComputedValues& c = e->computed_;
        if (c.display == keyword::DisplayNone) continue;
        const bool fixed = c.position == keyword::PositionFixed;
        if (c.is_out_of_flow()) {
            // The root takes fixed elements, even behind a positioned ancestor; an absolute one is
            // taken only when no positioned element lies between it and cb.
            if (fixed ? root : !behind) layout_absolute(*e, cb);
        }
        // layout() calls this function for a positioned element itself. Only the root goes on past
        // it, in search of fixed descendants.
        if (c.is_positioned() && !root) continue; // its own descendants are its business
        const bool next_behind = behind || c.is_positioned();
        if (next_behind && !root) continue;
        for (auto it = e->children_.rbegin(); it != e->children_.rend(); ++it)
            stack.push_back({it->get(), next_behind});
    }
}

void LayoutEngine::layout_absolute(Element& e, Element& cb) {
    const ComputedValues& c = e.computed_;
    const Rect pad = cb.box_.padding_rect();
    const float pw = pad.width, ph = pad.height;
    resolve_edges(e, pw);
    const LayoutBox& b = e.box_;
    // NAN marks an auto inset, because a negative number can be a real one.
    auto inset = [&](int i, float base) { return c.inset[i].is_auto() ? NAN : c.inset[i].resolve(base); };
    const float t = inset(0, ph), r = inset(1, pw), bo = inset(2, ph), l = inset(3, pw);
    const float ml = b.margin.left, mr = b.margin.right, mt = b.margin.top, mb = b.margin.bottom;

    Constraints k{pw, ph};
    const float ex = extra_x(b), ey = extra_y(b);
    // Left 10 and right 20 in a block of 400, with margins of 5, stretch the box to 360. With an
    // inset missing, it shrinks to its content within what the other leaves.
    if (specified_border_size(c.width, pw, c, ex) < 0.0f) {
        if (!std::isnan(l) && !std::isnan(r))
            k.forced_width = std::max(0.0f, pw - l - r - ml - mr);
        else {
            k.shrink = true;
            k.cb_width = pw - (std::isnan(l) ? 0.0f : l) - (std::isnan(r) ? 0.0f : r);
        }
        if (k.forced_width >= 0.0f) k.forced_width = clamp_size(k.forced_width, c.min_width, c.max_width, pw, c, ex);
    }
    if (specified_border_size(c.height, ph, c, ey) < 0.0f && !std::isnan(t) && !std::isnan(bo)) {
        k.forced_height = std::max(0.0f, ph - t - bo - mt - mb);
        k.forced_height = clamp_size(k.forced_height, c.min_height, c.max_height, ph, c, ey);
    }
    const Vector2f size = layout(e, k);
    // Margins were resolved against the containing block again by layout (same base).

    // Where the element would have been in flow: the content box of its parent.
    Vector2f parent_in_cb;
    // Adds up the offsets of the ancestors between e and cb, which have to be placed by now. The
    // sum stays zero when cb is the parent.
    for (Element* p = e.parent_; p && p != &cb; p = p->parent_) parent_in_cb = parent_in_cb + p->box_.offset;
    const Element* parent = e.parent_;
    const Rect parent_content = parent->box_.content_rect();
    const Vector2f static_pos = {parent_in_cb.x + parent_content.x - pad.x, parent_in_cb.y + parent_content.y - pad.y};

    float x, y;
    if (!std::isnan(l))
        x = l + ml;
    else if (!std::isnan(r))
        x = pw - r - mr - size.x;
    else
        x = static_pos.x + ml;
    if (!std::isnan(t))
        y = t + mt;
    else if (!std::isnan(bo))
        y = ph - bo - mb - size.y;
    else
        y = static_pos.y + mt;
    // From the containing block's padding box to the parent's border box.
    place(e, {x + pad.x - parent_in_cb.x, y + pad.y - parent_in_cb.y});

    LayoutBox& cbb = cb.box_;
    cbb.content_extent.x = std::max(cbb.content_extent.x, x + size.x + mr);
    cbb.content_extent.y = std::max(cbb.content_extent.y, y + size.y + mb);
}

float LayoutEngine::children_content_width(Element& e, bool min) {
    const ComputedValues& c = e.computed_;
    float inner = 0.0f;
    std::vector<Element*> run;
    const bool row_flex = is_flex(c) && (c.flex_direction == keyword::Row || c.flex_direction == keyword::RowReverse);
    size_t items = 0;
    auto add = [&](float w) {
        // Items of 50, 30 and 20 in a row with a gap of 10 need 120, the gaps being added at the
        // end; stacked they need 50.
        inner = row_flex ? inner + w : std::max(inner, w);
        ++items;
    };
    auto flush = [&]() {
        if (run.empty()) return;
        add(min ? inline_run_min_width(run) : inline_run_max_width(run));
        run.clear();
    };
    for (auto& child : e.children_) {
        const ComputedValues& cc = child->computed_;
        if (cc.display == keyword::DisplayNone || cc.is_out_of_flow()) continue;
        if (!is_flex(c) && is_inline_level(*child)) {
            run.push_back(child.get());
            continue;
        }
        flush();
        if (is_flex(c) && child->text()) {
            run.push_back(child.get());
            flush();
            continue;
        }
        float w = min ? min_content_width(*child, true) : max_content_width(*child);
        for (int side : {1, 3})
            if (cc.margin[side].kind == Length::Px) w += cc.margin[side].value;
        add(w);
    }
    flush();
    if (row_flex && items > 1) inner += c.column_gap * static_cast<float>(items - 1);
    return inner;
}

float LayoutEngine::max_content_width(Element& e) {
    const ComputedValues& c = e.computed_;
    if (c.display == keyword::DisplayNone) return 0.0f;
    if (e.text()) {
        std::vector<Element*> run{&e};
        return inline_run_max_width(run);
    }
    const float ex = intrinsic_extra_x(c);
    // The base of -1 makes a percentage count as auto, as the width it refers to may itself depend
    // on this answer.
    const float specified = specified_border_size(c.width, -1.0f, c, ex);
    if (specified >= 0.0f) return specified;
    if (const Vector2f own = intrinsic_size(e); own.x >= 0.0f) return own.x + ex;
    // The value of a text field asks for no width, so typing does not widen it; only padding,
    // border and the limits count.
    if (e.tag_ == "input" && is_text_field(&e)) return clamp_size(ex, c.min_width, c.max_width, -1.0f, c, ex);
    if (e.tag_ == "select")
        if (auto* select = dynamic_cast<SelectElement*>(&e))
            return clamp_size(select_content_width(*select, false) + ex, c.min_width, c.max_width, -1.0f, c, ex);
    return clamp_size(children_content_width(e, false) + ex, c.min_width, c.max_width, -1.0f, c, ex);
}

} // namespace markup

namespace markup {

float LayoutEngine::min_content_width(Element& e, bool contribution) {
    const ComputedValues& c = e.computed_;
    if (c.display == keyword::DisplayNone) return 0.0f;
    if (e.text()) {
        std::vector<Element*> run{&e};
        return inline_run_min_width(run);
    }
    const float ex = intrinsic_extra_x(c);
    // Only the element first asked can have its own width ignored, since children_content_width
    // asks about its children with contribution set.
    if (contribution) {
        const float specified = specified_border_size(c.width, -1.0f, c, ex);
        if (specified >= 0.0f) return clamp_size(specified, c.min_width, c.max_width, -1.0f, c, ex);
    }
    if (const Vector2f own = intrinsic_size(e); own.x >= 0.0f) return own.x + ex;
    if (e.tag_ == "input" && is_text_field(&e)) return ex;
    if (e.tag_ == "select")
        if (auto* select = dynamic_cast<SelectElement*>(&e)) return select_content_width(*select, true) + ex;
    const float inner = children_content_width(e, true);
    // The maximum caps the content: 100 of content and 10 of padding and border under a border-box
    // maximum of 80 give 80.
    const float mx = specified_border_size(c.max_width, -1.0f, c, ex);
    return std::max(ex, mx >= 0.0f ? std::min(inner + ex, mx) : inner + ex);
}

} // namespace markup
