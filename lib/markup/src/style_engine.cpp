/*
 * Brings the computed style of an element tree up to date, recomputing just the elements marked
 * dirty and those below a change they could inherit. The walk goes down from the root, parent
 * before child, because an element takes its unset inherited properties from its parent's finished
 * values. For each element that needs it, the winning declaration of every property is picked,
 * converted to pixels, keywords and colours, and written over the old values in place. Old and new
 * are then compared twice: one comparison decides whether layout must run again, the other whether
 * the whole subtree below must be recomputed.
 */
#include <algorithm>

#include "markup/context.h"
#include "markup/document.h"
#include "markup/element.h"
#include "markup/form_controls.h"
#include "style_engine.h"

namespace markup {

// The mask wraps any side into 0 to 3, so 5 reads side 1 and -1 reads side 3. Without an array of
// its own the element has initial values on all four sides, and these come from the property
// definitions. That lookup needs the four ids from NavUp on to stay consecutive and in the same
// order as the array.
const Property& ComputedValues::nav_at(int side) const {
    if (nav) return (*nav)[static_cast<size_t>(side & 3)];
    return property_definition(static_cast<PropertyId>(static_cast<int>(PropertyId::NavUp) + (side & 3))).initial;
}

namespace {

// Computed-value conversion of one cascaded property. `font_size` is the element's own
// computed font size (for em), `parent_font` the parent's (for font-size itself).
struct Resolver {
    float density;
    float font_size;

    // Units with no pixel meaning here, percentages and keywords among them, give 0, so a caller
    // that accepts a percentage has to test for it first. With a density of 1.5, 10dp becomes 15.
    float px(const Property& p) const {
        switch (p.unit) {
        case Unit::Dp: return p.number * density;
        case Unit::Em: return p.number * font_size;
        case Unit::Px:
        case Unit::Number: return p.number;
        default: return 0.0f;
        }
    }
    // A percentage stays a percentage because its base is not known until layout. Any keyword at
    // all becomes auto, whichever one it is.
    Length length(const Property& p) const {
        if (p.unit == Unit::Keyword) return Length::make_auto();
        if (p.unit == Unit::Percent) return Length::percent(p.number);
        return Length::px(px(p));
    }
};

// Compares the values that children can take over. A difference makes compute return true, which
// forces the subtree, so a property added to the inheritance block in compute belongs here too, or
// children would keep stale values.
bool same_inherited(const ComputedValues& a, const ComputedValues& b) {
    return a.colour == b.colour && a.font_family == b.font_family && a.font_size == b.font_size &&
           a.font_weight == b.font_weight && a.font_style == b.font_style && a.line_height == b.line_height &&
           a.letter_spacing == b.letter_spacing && a.text_align == b.text_align && a.white_space == b.white_space &&
           a.overflow_wrap == b.overflow_wrap && a.text_transform == b.text_transform && a.visibility == b.visibility &&
           a.cursor == b.cursor && a.focus == b.focus && a.pointer_events == b.pointer_events;
}

// Compares what can move or resize boxes, including the font and text properties that change how
// text is measured. Colours, opacity, corner radii and the transform are left out: a change in
// them needs a repaint, which compute requests every time, but no new layout.
bool same_layout(const ComputedValues& a, const ComputedValues& b) {
    auto eq4 = [](const auto& x, const auto& y) { return std::equal(std::begin(x), std::end(x), std::begin(y)); };
    return a.display == b.display && a.position == b.position && a.box_sizing == b.box_sizing &&
           eq4(a.inset, b.inset) && a.width == b.width && a.height == b.height && a.min_width == b.min_width &&
           a.min_height == b.min_height && a.max_width == b.max_width && a.max_height == b.max_height &&
           eq4(a.padding, b.padding) && eq4(a.margin, b.margin) && eq4(a.border_width, b.border_width) &&
           a.flex_direction == b.flex_direction && a.flex_grow == b.flex_grow && a.flex_shrink == b.flex_shrink &&
           a.flex_basis == b.flex_basis && a.justify_content == b.justify_content && a.align_items == b.align_items &&
           a.row_gap == b.row_gap && a.column_gap == b.column_gap && a.overflow_x == b.overflow_x &&
           a.overflow_y == b.overflow_y && a.font_family == b.font_family && a.font_size == b.font_size &&
           a.font_weight == b.font_weight && a.font_style == b.font_style && a.line_height == b.line_height &&
           a.letter_spacing == b.letter_spacing && a.text_align == b.text_align && a.white_space == b.white_space &&
           a.overflow_wrap == b.overflow_wrap && a.text_transform == b.text_transform;
}

} // namespace

// The subtree flag of the root is the gate: a dirty element is reached only if every ancestor up
// to the root carries that flag as well.
void StyleEngine::update(Element& root, Context& context) {
    if (root.subtree_style_dirty_) update_element(root, false, context);
}

// With `force` set the element is recomputed whatever its own flags say, and the force passes on
// to all its descendants. It does not stop at a descendant whose values turn out unchanged.
void StyleEngine::update_element(Element& e, bool force, Context& context) {
    // Options and their text may arrive after the choice: the shown value follows them.
    if (e.tag_ == "select")
        if (auto* select = dynamic_cast<SelectElement*>(&e)) select->sync_value_text();
    // Read before the flags are cleared below. A forced subtree makes the children recompute even
    // when this element itself is clean.
    bool force_children = force || e.force_subtree_style_;
    if (force || e.style_dirty_) {
        if (compute(e, context)) force_children = true;
    }
    e.style_dirty_ = false;
    e.force_subtree_style_ = false;
    // Children come after compute because they read this element's new values. Generated elements
    // and the scrollbar are held apart from the ordinary children, so each group needs its own
    // visit under the same test.
    if (force_children || e.subtree_style_dirty_) {
        for (auto& c : e.children_)
            if (force_children || c->subtree_style_dirty_) update_element(*c, force_children, context);
        for (auto& g : e.generated_)
            if (force_children || g->subtree_style_dirty_) update_element(*g, force_children, context);
        if (e.scrollbar_ && (force_children || e.scrollbar_->subtree_style_dirty_))
            update_element(*e.scrollbar_, force_children, context);
    }
    e.subtree_style_dirty_ = false;
}

// Returns true when a value that children may inherit has changed. The parent must already be up
// to date.
bool StyleEngine::compute(Element& e, Context& context) {
    ++context.stats().styles_computed;
    // Marked without comparing anything, since the comparisons at the end do not cover values that
    // only affect painting.
    e.mark_paint_dirty();
    const Element* parent = e.parent_;

    // Cascade: initial < style sheet (by specificity and order) < local; inherited properties
    // fall back to the parent's cascaded value.
    const Property* cascade[property_count] = {};
    // Kept between calls to reuse its memory. It is not emptied here, so collect_matching must
    // leave only this element's matches in it. Sharing it is possible because compute never
    // recurses: the walk to the children happens after it returns.
    thread_local std::vector<const StyleRule*> matched;
    const StyleSheetContainer* sheet = e.document_ ? e.document_->style_sheet_container().get() : nullptr;
    if (sheet && !e.text()) {
        sheet->collect_matching(e, matched);
        // Later rules overwrite earlier ones, so the matches have to arrive with the weakest
        // first. The table holds pointers into the rules and the local properties, which must not
        // change until this function is done.
        for (const StyleRule* r : matched)
            for (const auto& [id, p] : r->declarations) cascade[static_cast<size_t>(id)] = &p;
    }
    // Written last so that local properties beat every rule. Text takes this step too, though it
    // skips the sheet.
    for (const auto& [id, p] : e.local_) cascade[static_cast<size_t>(id)] = &p;

    auto get = [&](PropertyId id) -> const Property& {
        const Property* p = cascade[static_cast<size_t>(id)];
        return p ? *p : property_definition(id).initial;
    };
    // A value that is not a keyword reads as 0 instead of whatever its keyword field holds.
    auto kw = [&](PropertyId id) { return get(id).unit == Unit::Keyword ? get(id).keyword : 0; };
    auto colour = [&](PropertyId id) { return get(id).colour; };

    // A full copy, because `c` below refers to the element's own values and overwrites them; the
    // comparisons at the end need the state from before.
    const ComputedValues old = e.computed_;
    ComputedValues& c = e.computed_;
    const float density = context.density_independent_pixel_ratio();
    // An element without a parent measures against 12 pixels, so 2em there gives 24.
    const float parent_font = parent ? parent->computed_.font_size : 12.0f;
    {
        const Property& fs = get(PropertyId::FontSize);
        Resolver r{density, parent_font};
        // Percentages are handled apart because px would turn them into 0. With a parent at 20
        // pixels, both 150% and 1.5em give 30.
        c.font_size = fs.unit == Unit::Percent ? parent_font * fs.number / 100.0f : r.px(fs);
    }
    const Resolver r{density, c.font_size};
    c.display = e.text() ? keyword::DisplayInline : kw(PropertyId::Display);
    // A root has no line to sit in, so an inline root is turned into a block.
    if (!parent && !e.text() && c.display == keyword::DisplayInline) c.display = keyword::DisplayBlock;
    c.position = kw(PropertyId::Position);
    c.box_sizing = kw(PropertyId::BoxSizing);
    // Each group is addressed as its first id plus `i`, so the four ids of a group must stay
    // consecutive, in the order of the array they fill.
    for (int i = 0; i < 4; ++i) {
        c.inset[i] = r.length(get(static_cast<PropertyId>(static_cast<int>(PropertyId::Top) + i)));
        c.padding[i] = r.length(get(static_cast<PropertyId>(static_cast<int>(PropertyId::PaddingTop) + i)));
        c.margin[i] = r.length(get(static_cast<PropertyId>(static_cast<int>(PropertyId::MarginTop) + i)));
        c.border_width[i] = r.px(get(static_cast<PropertyId>(static_cast<int>(PropertyId::BorderTopWidth) + i)));
        c.border_radius[i] = r.px(get(static_cast<PropertyId>(static_cast<int>(PropertyId::BorderTopLeftRadius) + i)));
        c.border_colour[i] = colour(static_cast<PropertyId>(static_cast<int>(PropertyId::BorderTopColor) + i));
    }
    {
        std::array<const Property*, 4> nav;
        bool all_initial = true;
        for (int i = 0; i < 4; ++i) {
            const auto id = static_cast<PropertyId>(static_cast<int>(PropertyId::NavUp) + i);
            nav[i] = &get(id);
            all_initial = all_initial && nav[i]->same_value(property_definition(id).initial);
        }
        // Most elements leave navigation alone: they share no array at all.
        if (all_initial) {
            c.nav.reset();
        } else {
            // The properties are copied, so the array does not depend on the rules or local values
            // the pointers lead to. Copies of the computed values can share it, as it is const.
            c.nav = std::make_shared<const std::array<Property, 4>>(
                std::array<Property, 4>{*nav[0], *nav[1], *nav[2], *nav[3]});
        }
    }
    c.width = r.length(get(PropertyId::Width));
    c.height = r.length(get(PropertyId::Height));
    c.min_width = r.length(get(PropertyId::MinWidth));
    c.min_height = r.length(get(PropertyId::MinHeight));
    c.max_width = r.length(get(PropertyId::MaxWidth));
    c.max_height = r.length(get(PropertyId::MaxHeight));
    c.background_colour = colour(PropertyId::BackgroundColor);
    c.colour = colour(PropertyId::Color);
    c.image_colour = colour(PropertyId::ImageColor);
    c.opacity = std::clamp(get(PropertyId::Opacity).number, 0.0f, 1.0f);
    c.cursor = get(PropertyId::Cursor).string;
    c.flex_direction = kw(PropertyId::FlexDirection);
    c.flex_grow = std::max(0.0f, get(PropertyId::FlexGrow).number);
    c.flex_shrink = std::max(0.0f, get(PropertyId::FlexShrink).number);
    c.flex_basis = r.length(get(PropertyId::FlexBasis));
    c.justify_content = kw(PropertyId::JustifyContent);
    c.align_items = kw(PropertyId::AlignItems);
    c.row_gap = r.px(get(PropertyId::RowGap));
    c.column_gap = r.px(get(PropertyId::ColumnGap));
    c.overflow_x = kw(PropertyId::OverflowX);
    c.overflow_y = kw(PropertyId::OverflowY);
    c.font_family = get(PropertyId::FontFamily).string;
    // Takes the keyword field whatever the unit, unlike `kw`, which would give 0 for a weight not
    // stored as a keyword.
    c.font_weight = get(PropertyId::FontWeight).keyword;
    c.font_style = kw(PropertyId::FontStyle);
    {
        const Property& lh = get(PropertyId::LineHeight);
        // A factor of 0 means the height is a fixed length. A keyword counts as 1.2, so a font
        // size of 20 gives 24; 150% also scales the font size, to 30, but leaves the factor at 0
        // and so inherits as pixels.
        c.line_height_factor = lh.unit == Unit::Keyword ? 1.2f : (lh.unit == Unit::Number ? lh.number : 0.0f);
        if (c.line_height_factor > 0.0f)
            c.line_height = c.font_size * c.line_height_factor;
        else if (lh.unit == Unit::Percent)
            c.line_height = c.font_size * lh.number / 100.0f;
        else
            c.line_height = r.px(lh);
    }
    {
        const Property& ls = get(PropertyId::LetterSpacing);
        c.letter_spacing = ls.unit == Unit::Keyword ? 0.0f : r.px(ls);
    }
    c.text_align = kw(PropertyId::TextAlign);
    c.white_space = kw(PropertyId::WhiteSpace);
    c.overflow_wrap = kw(PropertyId::OverflowWrap);
    c.text_transform = kw(PropertyId::TextTransform);
    c.visibility = kw(PropertyId::Visibility);
    c.drag = kw(PropertyId::Drag);
    c.tab_index = kw(PropertyId::TabIndex);
    c.focus = kw(PropertyId::Focus);
    c.pointer_events = kw(PropertyId::PointerEvents);
    c.transform = get(PropertyId::Transform).transform;
    // An empty list is stored as null, so a non-null transform has at least one primitive.
    if (c.transform && c.transform->primitives.empty()) c.transform.reset();

    // Inherited properties that nothing set take the parent's computed value.
    if (parent) {
        const ComputedValues& pc = parent->computed_;
        // Tests the cascade, not the value: a declaration that happens to equal the initial value
        // still blocks inheritance.
        auto unset = [&](PropertyId id) { return cascade[static_cast<size_t>(id)] == nullptr; };
        if (unset(PropertyId::Color)) c.colour = pc.colour;
        if (unset(PropertyId::FontFamily)) c.font_family = pc.font_family;
        if (unset(PropertyId::FontSize)) c.font_size = pc.font_size;
        if (unset(PropertyId::FontWeight)) c.font_weight = pc.font_weight;
        if (unset(PropertyId::FontStyle)) c.font_style = pc.font_style;
        if (unset(PropertyId::LineHeight)) {
            // A unitless line height inherits as a factor, a length as its pixels.
            c.line_height_factor = pc.line_height_factor;
            // The font size has to be settled before this line. Under a parent with factor 1.5 and
            // font size 20, a child of font size 10 gets 15, not the parent's 30; under a fixed 30
            // pixels it gets 30.
            c.line_height = pc.line_height_factor > 0.0f ? c.font_size * pc.line_height_factor : pc.line_height;
        }
        if (unset(PropertyId::LetterSpacing)) c.letter_spacing = pc.letter_spacing;
        if (unset(PropertyId::TextAlign)) c.text_align = pc.text_align;
        if (unset(PropertyId::WhiteSpace)) c.white_space = pc.white_space;
        if (unset(PropertyId::OverflowWrap)) c.overflow_wrap = pc.overflow_wrap;
        if (unset(PropertyId::TextTransform)) c.text_transform = pc.text_transform;
        if (unset(PropertyId::Visibility)) c.visibility = pc.visibility;
        if (unset(PropertyId::Cursor)) c.cursor = pc.cursor;
        if (unset(PropertyId::Focus)) c.focus = pc.focus;
        if (unset(PropertyId::PointerEvents)) c.pointer_events = pc.pointer_events;
    }

    // A box that has never been laid out needs layout even when its values match the old ones.
    if (!same_layout(old, c) || !e.box_.laid_out) e.mark_layout_dirty();
    return !same_inherited(old, c);
}

} // namespace markup
