// Single-line flex layout: basis, grow and shrink with min/max freezing, gaps, auto margins,
// justify-content and align-items.
#include <algorithm>
#include <cmath>

#include "layout_engine.h"
#include "markup/context.h"
#include "markup/element.h"

namespace markup {

namespace {

// Sizes and positions the in-flow children of a flex container along one line.
// layout_flex_children sets up the axes and has make_flex_item turn each such child into a
// FlexItem holding margins, base size and limits. resolve_flexible_lengths then settles the target
// sizes, layout_flex_items lays the children out at them and measures the cross axis, and the
// spacing helpers turn the leftover room into positions. The order matters: targets must be final
// before layout, and cross sizes known before placement. Item sizes include padding and border but
// not margins, and a negative length means auto or indefinite.
float extra(const LayoutBox& b, bool row) {
    return row ? b.padding.right + b.padding.left + b.border.right + b.border.left
               : b.padding.top + b.padding.bottom + b.border.top + b.border.bottom;
}

// Answers a border-box size, or -1 when the length is auto or a percentage of an indefinite base.
// With ex 20, a content-box width of 100 gives 120, while a border-box width of 10 is raised to
// 20.
float border_size(const Length& l, float base, const ComputedValues& c, float ex) {
    if (l.is_auto() || (l.kind == Length::Percent && base < 0.0f)) return -1.0f;
    const float v = l.resolve(base);
    return c.box_sizing == keyword::BorderBox ? std::max(v, ex) : v + ex;
}

} // namespace

// One child's state as it passes through the steps: the limits are set once, target is rewritten
// by flexing, and cross is filled in by layout.
struct FlexItem {
    Element* e;
    float margin_start = 0, margin_end = 0, cross_start = 0, cross_end = 0;
    // The margins above are plain numbers, so these flags record which ones were auto and may take
    // up free room at placement.
    bool auto_start = false, auto_end = false, auto_cross_start = false, auto_cross_end = false;
    float base = 0, min = 0, max = INFINITY, target = 0;
    bool frozen = false;
    float cross = 0;
    bool stretch = false;
};

// An automatic minimum size keeps a flex item from shrinking below its content: the smaller
// of its content size and its specified size, never above its maximum. A scroll container's
// content can scroll instead, so its minimum stays 0.
float LayoutEngine::content_minimum(Element& child, bool row, float content_w, const FlexItem& it, float content_main,
                                    const Length& main_len, float main_avail, float max_main) {
    const ComputedValues& cc = child.computed_;
    if (cc.overflow_x != keyword::OverflowVisible || cc.overflow_y != keyword::OverflowVisible) return 0.0f;
    float content = content_main;
    // A column item of auto height was already measured for its base size and that height is
    // reused. A row item arrives with -1 and is measured here.
    if (content < 0.0f) {
        if (row) {
            content = min_content_width(child, false);
        } else {
            // Height depends on width, so the item is measured at the width it will get: the
            // stretched width less its margins, or a shrunk one.
            Constraints k{content_w, -1.0f};
            if (it.stretch)
                k.forced_width = std::max(0.0f, content_w - it.cross_start - it.cross_end);
            else
                k.shrink = true;
            content = measure_height(child, k);
        }
    }
    // Negative values mean no such size and drop out. Content 200 with a specified size of 150 and
    // a maximum of 120 gives 120; with neither it stays 200.
    const float specified = border_size(main_len, main_avail, cc, extra(child.box_, row));
    if (specified >= 0.0f) content = std::min(content, specified);
    if (max_main >= 0.0f) content = std::min(content, max_main);
    return content;
}

// One flex container's direction and the room its content box gives.
struct FlexAxes {
    bool row = true;
    bool reverse = false;
    float content_w = 0, content_h = 0;
    float main_avail = 0, cross_avail = 0; // negative: indefinite
    float gap = 0;
    int align_items = 0;
};

namespace {

float flex_outer(const FlexItem& it, float size) { return size + it.margin_start + it.margin_end; }

// Grows or shrinks the unfrozen items from their base sizes to fill main_avail, freezing those
// their minimum or maximum stops, until every item is frozen.
void resolve_flexible_lengths(std::vector<FlexItem>& items, float main_avail, float gaps) {
    // The clamped sizes decide once whether the whole line grows or shrinks; later passes never
    // switch direction.
    float hypothetical = gaps;
    for (const auto& it : items) hypothetical += flex_outer(it, it.target);
    const bool grow = hypothetical < main_avail;
    for (auto& it : items) {
        const float factor = grow ? it.e->computed().flex_grow : it.e->computed().flex_shrink;
        // An item keeps its clamped size if its factor is 0 or its limit already works against the
        // direction: a maximum cut it on a growing line, or a minimum raised it on a shrinking
        // one.
        if (factor == 0.0f || (grow && it.base > it.target) || (!grow && it.base < it.target)) {
            it.frozen = true;
        } else {
            it.target = it.base;
        }
    }
    // Each pass freezes at least one item, so size + 1 passes cover them all plus the last one
    // that finds nothing left.
    for (int guard = 0; guard <= static_cast<int>(items.size()); ++guard) {
        float used = gaps, factors = 0.0f, scaled = 0.0f;
        bool any = false;
        for (const auto& it : items) {
            if (it.frozen) {
                used += flex_outer(it, it.target);
            } else {
                // Unfrozen items count at their base again, so the free room is worked out afresh
                // after each freeze.
                used += flex_outer(it, it.base);
                factors += grow ? it.e->computed().flex_grow : it.e->computed().flex_shrink;
                // Shrinking is weighted by base size, so large items give up more. Bases 400 and
                // 200 with factor 1 in 300 must lose 300: they lose 200 and 100, ending at 200 and
                // 100.
                scaled += it.e->computed().flex_shrink * it.base;
                any = true;
            }
        }
        if (!any) break;
        float free = main_avail - used;
        // Grow factors that add up to less than 1 hand out only that part of the room: a lone item
        // with factor 0.5 and 200 free gains 100.
        if (grow && factors < 1.0f) free = std::min(free, free * factors);
        float violation = 0.0f;
        for (auto& it : items) {
            if (it.frozen) continue;
            float t = it.base;
            if (grow && factors > 0.0f)
                t += free * it.e->computed().flex_grow / factors;
            else if (!grow && scaled > 0.0f)
                t += free * (it.e->computed().flex_shrink * it.base) / scaled;
            // The sum of these corrections tells which kind of limit prevailed in this pass, and
            // so which items freeze below.
            const float clamped = std::clamp(t, it.min, it.max);
            violation += clamped - t;
            it.target = clamped;
        }
        for (auto& it : items) {
            if (it.frozen) continue;
            // Two items with base 0 and grow 1 share 300, the first with minimum 200. Both get
            // 150, the first is raised to 200, and the violation of +50 freezes only it. The next
            // pass gives the second the remaining 100.
            const bool min_violated = it.target <= it.min && violation > 0.0f;
            const bool max_violated = it.target >= it.max && violation < 0.0f;
            if (violation == 0.0f || min_violated || max_violated) it.frozen = true;
        }
    }
}

// Where justify-content puts the first item and the room between two items.
struct FlexSpacing {
    float start = 0.0f;
    float between = 0.0f;
};

// With 90 remaining, three items and gap 10, space-between puts 55 between items; space-around
// starts at 15 with 40 between; space-evenly starts at 22.5 with 32.5 between. Negative room makes
// the last two centre the items, so they overflow at both ends.
FlexSpacing justify_flex_items(int justify, float remaining, size_t count, float gap) {
    FlexSpacing s{0.0f, gap};
    const float n = static_cast<float>(count);
    switch (justify) {
    case keyword::JustifyFlexEnd: s.start = remaining; break;
    case keyword::JustifyCenter: s.start = remaining / 2.0f; break;
    case keyword::JustifySpaceBetween:
        // A lone item has no neighbour and n - 1 would be 0, so it stays at the start.
        if (remaining > 0.0f && count > 1) s.between += remaining / (n - 1.0f);
        break;
    case keyword::JustifySpaceAround:
        if (remaining > 0.0f && n > 0) {
            s.start = remaining / n / 2.0f;
            s.between += remaining / n;
        } else
            s.start = remaining / 2.0f;
        break;
    case keyword::JustifySpaceEvenly:
        if (remaining > 0.0f && n > 0) {
            s.start = remaining / (n + 1.0f);
            s.between += remaining / (n + 1.0f);
        } else
            s.start = remaining / 2.0f;
        break;
    default: break;
    }
    return s;
}

// The item's offset on the cross axis within a line of line_cross: auto margins first, then align-items.
float flex_cross_position(const FlexItem& it, float line_cross, int align_items) {
    // Negative when the item and its margins are larger than the line. Auto margins treat that as
    // 0.
    const float free = line_cross - it.cross - it.cross_start - it.cross_end;
    float cross_pos = it.cross_start;
    if (it.auto_cross_start && it.auto_cross_end)
        cross_pos += std::max(0.0f, free / 2.0f);
    else if (it.auto_cross_start)
        cross_pos += std::max(0.0f, free);
    else if (!it.auto_cross_end) {
        // Negative room is kept here: a centred item of 120 in a line of 100 starts at -10. Other
        // alignments, stretch included, leave the item at its start margin.
        if (align_items == keyword::AlignFlexEnd)
            cross_pos += free;
        else if (align_items == keyword::AlignCenter)
            cross_pos += free / 2.0f;
    }
    return cross_pos;
}

} // namespace

// The flex base size: flex-basis, else the main size, else the content's size. content_main
// gets the measured height of a column item whose height is auto.
float LayoutEngine::flex_base_size(Element& child, const FlexAxes& ax, const FlexItem& it, float& content_main) {
    const ComputedValues& cc = child.computed_;
    const float ex_main = extra(child.box_, ax.row);
    const Length& main_len = ax.row ? cc.width : cc.height;
    float base = -1.0f;
    if (!cc.flex_basis.is_auto()) {
        // A percentage basis of an indefinite main size can't be resolved, so it falls through to
        // the main size and then to the content.
        if (cc.flex_basis.kind != Length::Percent || ax.main_avail >= 0.0f) {
            const float v = cc.flex_basis.resolve(ax.main_avail);
            base = cc.box_sizing == keyword::BorderBox ? v : v + ex_main;
        }
    }
    if (base < 0.0f) base = border_size(main_len, ax.main_avail, cc, ex_main);
    if (base < 0.0f) {
        if (ax.row) {
            base = max_content_width(child);
            // Text is capped at the container's width; an element keeps its full max-content width
            // and relies on shrinking.
            if (child.text()) base = std::min(base, std::max(0.0f, ax.content_w));
        } else {
            Constraints k{ax.content_w, -1.0f};
            if (it.stretch)
                k.forced_width = std::max(0.0f, ax.content_w - it.cross_start - it.cross_end);
            else
                k.shrink = true;
            base = measure_height(child, k);
            // An unresolvable percentage height also gets here, but leaves content_main at -1, so
            // content_minimum measures for itself.
            if (main_len.is_auto()) content_main = base;
        }
    }
    return std::max(base, ex_main);
}

// A flex item with its margins, base size and the limits its main size is clamped to.
FlexItem LayoutEngine::make_flex_item(Element& child, const FlexAxes& ax) {
    const ComputedValues& cc = child.computed_;
    const bool row = ax.row;
    FlexItem it;
    it.e = &child;
    // Margins resolve against the content width in both directions. This comes first because the
    // margins and extra() below read child.box_.
    resolve_edges(child, ax.content_w);
    const LayoutBox& cb = child.box_;
    // Sides are numbered top, right, bottom, left, so a row runs from 3 to 1 and a column from 0
    // to 2.
    const int ms = row ? 3 : 0, me = row ? 1 : 2, cs = row ? 0 : 3, ce = row ? 2 : 1;
    it.margin_start = cb.margin.side(ms);
    it.margin_end = cb.margin.side(me);
    it.cross_start = cb.margin.side(cs);
    it.cross_end = cb.margin.side(ce);
    it.auto_start = cc.margin[ms].is_auto();
    it.auto_end = cc.margin[me].is_auto();
    it.auto_cross_start = cc.margin[cs].is_auto();
    it.auto_cross_end = cc.margin[ce].is_auto();
    const float ex_main = extra(cb, row), ex_cross = extra(cb, !row);
    const Length& main_len = row ? cc.width : cc.height;
    const Length& cross_len = row ? cc.height : cc.width;
    const bool cross_auto = border_size(cross_len, ax.cross_avail, cc, ex_cross) < 0.0f;
    // Must be set before flex_base_size and content_minimum, which pick the measuring width by it.
    // An auto margin on the cross axis rules stretching out.
    it.stretch = cross_auto && !it.auto_cross_start && !it.auto_cross_end &&
                 (ax.align_items == keyword::AlignStretch) && !child.text();

    float content_main = -1.0f; // the item's main size from its content, when measured
    it.base = flex_base_size(child, ax, it, content_main);
    const Length& min_len = row ? cc.min_width : cc.min_height;
    const float mx = border_size(row ? cc.max_width : cc.max_height, ax.main_avail, cc, ex_main);
    float mn = border_size(min_len, ax.main_avail, cc, ex_main);
    if (min_len.is_auto())
        mn = content_minimum(child, row, ax.content_w, it, content_main, main_len, ax.main_avail, mx);
    // A percentage minimum that can't be resolved counts as 0, and no item gets smaller than its
    // own padding and border.
    it.min = std::max(mn < 0.0f ? 0.0f : mn, ex_main);
    // The minimum wins over a smaller maximum: 200 and 150 give 200 for both. std::clamp also
    // needs the limits in this order.
    it.max = mx < 0.0f ? INFINITY : std::max(mx, it.min);
    // This stays the final size when the main size is indefinite, because no flexing happens then.
    it.target = std::clamp(it.base, it.min, it.max);
    return it;
}

// Lays the items out at their main size and answers the line's cross size; stretched items of
// a row then take the line's height.
float LayoutEngine::layout_flex_items(std::vector<FlexItem>& items, const FlexAxes& ax) {
    const bool row = ax.row;
    const float content_w = ax.content_w, content_h = ax.content_h, cross_avail = ax.cross_avail;
    // A definite cross size is the line's size even if items overflow it; otherwise the tallest or
    // widest item with its margins sets it.
    float line_cross = cross_avail >= 0.0f ? cross_avail : 0.0f;
    for (auto& it : items) {
        Constraints k{content_w, content_h};
        if (row)
            k.forced_width = it.target;
        else {
            k.forced_height = it.target;
            if (it.stretch && cross_avail >= 0.0f)
                k.forced_width = std::max(0.0f, cross_avail - it.cross_start - it.cross_end);
            else
                k.shrink = true;
        }
        const Vector2f size = layout(*it.e, k);
        it.cross = row ? size.y : size.x;
        if (cross_avail < 0.0f) line_cross = std::max(line_cross, it.cross + it.cross_start + it.cross_end);
    }
    // A row's height may be known only once every item is laid out, so stretching takes a second
    // layout. Column items got their stretched width in the first.
    for (auto& it : items) {
        if (!it.stretch || !row) continue;
        const float want = std::max(0.0f, line_cross - it.cross_start - it.cross_end);
        // With an indefinite height, an item that already fills the line is not laid out twice.
        if (std::fabs(want - it.cross) < 0.001f && cross_avail < 0.0f) continue;
        Constraints k{content_w, content_h};
        k.forced_width = it.target;
        const ComputedValues& cc = it.e->computed_;
        const float ex = extra(it.e->box_, false);
        k.forced_height = std::clamp(want, std::max(border_size(cc.min_height, content_h, cc, ex), ex),
                                     std::max(border_size(cc.max_height, content_h, cc, ex) < 0.0f
                                                  ? INFINITY
                                                  : border_size(cc.max_height, content_h, cc, ex),
                                              ex));
        // Replaces the height from the first layout, since flex_cross_position works from it.
        it.cross = layout(*it.e, k).y;
    }
    return line_cross;
}

void LayoutEngine::layout_flex_children(Element& e, float content_w, float content_h, float& content_w_out,
                                        float& content_h_out) {
    const ComputedValues& c = e.computed_;
    FlexAxes ax;
    ax.row = c.flex_direction == keyword::Row || c.flex_direction == keyword::RowReverse;
    ax.reverse = c.flex_direction == keyword::RowReverse || c.flex_direction == keyword::ColumnReverse;
    ax.content_w = content_w;
    ax.content_h = content_h;
    ax.main_avail = ax.row ? content_w : content_h;
    ax.cross_avail = ax.row ? content_h : content_w;
    ax.gap = ax.row ? c.column_gap : c.row_gap;
    ax.align_items = c.align_items;
    const bool row = ax.row;
    const LayoutBox& b = e.box_;
    // Children are placed relative to the container's border box, so positions start inside its
    // border and padding.
    const Vector2f origin = {b.border.left + b.padding.left, b.border.top + b.padding.top};

    std::vector<FlexItem> items;
    for (auto& child : e.children_) {
        const ComputedValues& cc = child->computed_;
        // A hidden child still goes through layout but makes no item, so it takes neither room nor
        // a gap.
        if (cc.display == keyword::DisplayNone) {
            layout(*child, Constraints{content_w, content_h});
            continue;
        }
        if (cc.is_out_of_flow()) continue;
        items.push_back(make_flex_item(*child, ax));
    }

    // size() - 1 is unsigned and would wrap to a huge count with no items.
    const float gaps = items.empty() ? 0.0f : ax.gap * static_cast<float>(items.size() - 1);
    // Resolve the flexible lengths against a definite main size.
    if (ax.main_avail >= 0.0f && !items.empty()) resolve_flexible_lengths(items, ax.main_avail, gaps);
    const float line_cross = layout_flex_items(items, ax);

    // Main-axis placement.
    float used = gaps;
    for (const auto& it : items) used += flex_outer(it, it.target);
    // With an indefinite main size the container fits its items, which leaves nothing for auto
    // margins or justify-content.
    const float main_size = ax.main_avail >= 0.0f ? ax.main_avail : used;
    float remaining = main_size - used;
    int auto_margins = 0;
    for (const auto& it : items) auto_margins += (it.auto_start ? 1 : 0) + (it.auto_end ? 1 : 0);
    float auto_share = 0.0f;
    // Auto margins take all positive room before justify-content sees it: 60 remaining over three
    // auto margins gives 20 each. When items overflow they get nothing.
    if (auto_margins > 0 && remaining > 0.0f) {
        auto_share = remaining / static_cast<float>(auto_margins);
        remaining = 0.0f;
    }
    const FlexSpacing spacing = justify_flex_items(c.justify_content, remaining, items.size(), ax.gap);
    float pos = spacing.start;
    for (auto& it : items) {
        pos += it.margin_start + (it.auto_start ? auto_share : 0.0f);
        // Reverse directions mirror the position: in 300, an item of 100 at 0 goes to 200, so the
        // first item sits at the far end.
        float main_pos = ax.reverse ? main_size - pos - it.target : pos;
        pos += it.target + it.margin_end + (it.auto_end ? auto_share : 0.0f) + spacing.between;
        const float cross_pos = flex_cross_position(it, line_cross, c.align_items);
        place(*it.e, row ? Vector2f{origin.x + main_pos, origin.y + cross_pos}
                         : Vector2f{origin.x + cross_pos, origin.y + main_pos});
        apply_relative_offset(*it.e, content_w, content_h);
    }
    if (row) {
        // Overflowing items widen the reported content: 300 available and 340 used gives 340.
        content_w_out = std::max(content_w, used);
        content_h_out = line_cross;
    } else {
        content_w_out = content_w;
        // The given height if definite, otherwise the total of items, margins and gaps.
        content_h_out = main_size;
    }
}

} // namespace markup
