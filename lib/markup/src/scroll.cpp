// Scrolling: the vertical scrollbar's parts, layout queries, scroll-into-view and smooth scrolls.
#include <algorithm>
#include <cmath>

#include "markup/context.h"
#include "markup/element.h"
#include "thread_check.h"

namespace markup {

// Keeps an element's scroll offset, the placement of its vertical bar and the context's list of
// running smooth scrolls in step. A jump, an animation frame, a track press and a thumb drag all
// pass their new offset to set_scroll_offset(), which clamps it and places a laid-out bar again;
// the caller then dispatches the scroll event. Placing the bar reads the padding box and content
// extent, so the element's own layout has to be done first. Dragging runs the same mapping
// backwards, from thumb position to offset.
void Element::place_scrollbar() {
    Element* bar = scrollbar_.get();
    if (!bar) return;
    const float w = scrollbar_width_;
    const Rect pad = box_.padding_rect();
    // Offsets of the parts are relative to this element before its scroll, so add the scroll
    // back: the bar stays put while the content moves.
    bar->mark_paint_dirty();
    bar->box_ = LayoutBox{};
    bar->box_.laid_out = true;
    bar->box_.offset = {pad.right() - w + scroll_.x, pad.y + scroll_.y};
    bar->box_.size = {w, pad.height};
    const float extent = std::max(box_.content_extent.y, pad.height);
    // The thumb takes the share of the track that the view takes of the content: a view of 200
    // over content of 800 gives 200 * 200 / 800 = 50. It is no shorter than the bar is wide, and
    // the inner min keeps the lower clamp bound from passing the upper one when the view is
    // shorter than that width.
    const float thumb =
        std::clamp(pad.height * pad.height / std::max(extent, 1.0f), std::min(w, pad.height), pad.height);
    const float range = std::max(0.0f, box_.content_extent.y - pad.height);
    // Continuing the numbers, the range is 600 and the thumb can travel 150, so a scroll of 300
    // puts it at 75. Content that fits has no range, and the test avoids dividing by zero.
    const float thumb_y = range > 0.0f ? (pad.height - thumb) * (scroll_.y / range) : 0.0f;
    for (auto& part : bar->children_) {
        part->mark_paint_dirty();
        LayoutBox& b = part->box_;
        b = LayoutBox{};
        b.laid_out = true;
        // The reset above dropped the borders, so their widths are taken again from the computed
        // style.
        for (int i = 0; i < 4; ++i) b.border.side(i) = part->computed_.border_width[i];
        if (part->tag_ == "slidertrack")
            b.size = {w, pad.height};
        else if (part->tag_ == "sliderbar") {
            b.offset = {0.0f, thumb_y};
            b.size = {w, thumb};
        }
    }
}

// A bar that exists but has not been laid out counts as absent, so callers need only the null test
// before using its box.
Element* Element::vertical_scrollbar() const {
    return scrollbar_ && scrollbar_->box_.laid_out ? scrollbar_.get() : nullptr;
}

// Only the width gives up room to a scrollbar; client_height() is the full padding height.
float Element::client_width() const { return std::max(0.0f, box_.padding_rect().width - scrollbar_width_); }

float Element::client_height() const { return std::max(0.0f, box_.padding_rect().height); }

float Element::offset_top() const {
    const Element* p = offset_parent();
    return p ? absolute_offset().y - p->absolute_offset().y : absolute_offset().y;
}

// Dispatches no event itself, so a caller that wants listeners to hear of the move must do so
// afterwards. An offset that clamps to the present one changes nothing.
void Element::set_scroll_offset(Vector2f offset) {
    const Vector2f m = max_scroll();
    const Vector2f next{std::clamp(offset.x, 0.0f, m.x), std::clamp(offset.y, 0.0f, m.y)};
    if (next == scroll_) return;
    scroll_ = next;
    // The children move; what this element draws itself stays.
    mark_child_paint_dirty();
    // The bar's offset includes the scroll, so it would drift away with the content if it were not
    // placed again here.
    if (vertical_scrollbar()) place_scrollbar();
}

void Element::scroll_into_view(bool smooth) {
    if (Context* c = context()) c->scroll_into_view(this, smooth);
}

namespace {

// Hidden overflow counts here, since code may still scroll such a box, whereas
// scrollable_ancestor() passes over it.
bool scrolls(const Element& e) {
    const ComputedValues& c = e.computed();
    return c.overflow_y == keyword::OverflowAuto || c.overflow_y == keyword::OverflowScroll ||
           c.overflow_y == keyword::OverflowHidden || c.overflow_x == keyword::OverflowAuto ||
           c.overflow_x == keyword::OverflowScroll || c.overflow_x == keyword::OverflowHidden;
}

// The offset that brings [lo, hi) inside the view [view_lo, view_lo + size) by the least move.
float nearest(float current, float lo, float hi, float view_lo, float size) {
    if (lo < view_lo) return current - (view_lo - lo);
    // The min handles an element larger than the view: its start is aligned instead of its end.
    // With the view at 0 and size 200, an element from 250 to 300 adds min(100, 250) = 100, while
    // one from 50 to 400 adds min(200, 50) = 50.
    if (hi > view_lo + size) return current + std::min(hi - (view_lo + size), lo - view_lo);
    return current;
}

} // namespace

void Context::scroll_into_view(Element* e, bool smooth) {
    ThreadCheck::Scope scope(*thread_check_);
    if (!e || !e->box().laid_out) return;
    // Innermost ancestor first; each step accounts for the scroll chosen below it.
    Vector2f at = e->absolute_offset();
    const Vector2f size = e->box().size;
    for (Element* p = e->parent(); p; p = p->parent()) {
        if (!scrolls(*p)) continue;
        const Vector2f pa = p->absolute_offset();
        const Rect pad = p->box().padding_rect();
        // Where the element sits relative to the padding box at the target scroll of pending
        // smooth scrolls is not known yet; the current scroll is the base.
        Vector2f target = p->scroll_offset();
        // A smooth scroll already under way makes its target the base, and shift converts
        // positions measured at the current scroll. With a current scroll of 0 and a target of
        // 100, an element now at 250 is treated as being at 150.
        for (const auto& s : smooth_scrolls_)
            if (s.element == p) target = s.target;
        const Vector2f shift = target - p->scroll_offset();
        const float view_x = pa.x + pad.x, view_y = pa.y + pad.y;
        Vector2f goal{nearest(target.x, at.x - shift.x, at.x - shift.x + size.x, view_x, p->client_width()),
                      nearest(target.y, at.y - shift.y, at.y - shift.y + size.y, view_y, p->client_height())};
        const Vector2f m = p->max_scroll();
        goal = {std::clamp(goal.x, 0.0f, m.x), std::clamp(goal.y, 0.0f, m.y)};
        at = at - (goal - target);
        // Removed in both branches below: a jump must not be pulled back by an older target, and a
        // new smooth scroll replaces the previous one.
        smooth_scrolls_.erase(std::remove_if(smooth_scrolls_.begin(), smooth_scrolls_.end(),
                                             [&](const SmoothScroll& s) { return s.element == p; }),
                              smooth_scrolls_.end());
        // Smooth scrolling needs the clock of system_; without it the request falls back to a
        // jump.
        if (smooth && system_) {
            if (!(goal == p->scroll_offset())) smooth_scrolls_.push_back({p, goal});
        } else {
            p->set_scroll_offset(goal);
            p->dispatch_event("scroll", {}, false);
        }
    }
}

void Context::update_smooth_scrolls() {
    if (!system_) {
        last_update_time_ = -1.0;
        return;
    }
    const double now = system_->elapsed_time();
    // A negative last time means there is no earlier update to measure from, so the first call
    // only records the time. The time is recorded even when nothing is scrolling, so a scroll
    // started after an idle spell does not leap over that whole spell.
    const double dt = last_update_time_ < 0.0 ? 0.0 : std::max(0.0, now - last_update_time_);
    last_update_time_ = now;
    if (smooth_scrolls_.empty() || dt <= 0.0) return;
    // Exponential approach: about 95% of the way in 0.15 s, whatever the frame rate.
    const float k = static_cast<float>(1.0 - std::exp(-dt * 20.0));
    // A scroll handler may ask for further scrolls and so change the list, hence the walk over a
    // copy. Unfinished entries are put back one by one.
    auto scrolls_copy = smooth_scrolls_;
    smooth_scrolls_.clear();
    for (auto& s : scrolls_copy) {
        const Vector2f cur = s.element->scroll_offset();
        Vector2f next = cur + (s.target - cur) * k;
        // The approach only ever covers a fraction of what remains, so it snaps to the target once
        // both axes are within half a unit.
        const bool done = std::fabs(s.target.x - next.x) < 0.5f && std::fabs(s.target.y - next.y) < 0.5f;
        if (done) next = s.target;
        s.element->set_scroll_offset(next);
        s.element->dispatch_event("scroll", {}, false);
        if (!done) smooth_scrolls_.push_back(s);
    }
}

// The search starts at the given element itself and moves outwards past boxes already at their end
// in the direction of delta, so an outer box can take over. A delta of zero finds nothing.
Element* Context::scrollable_ancestor(Element* from, float delta) const {
    for (Element* p = from; p; p = p->parent()) {
        const ComputedValues& c = p->computed();
        if (c.overflow_y != keyword::OverflowAuto && c.overflow_y != keyword::OverflowScroll) continue;
        const float max = p->max_scroll().y;
        const float y = p->scroll_offset().y;
        if ((delta > 0.0f && y < max - 0.01f) || (delta < 0.0f && y > 0.01f)) return p;
    }
    return nullptr;
}

} // namespace markup

namespace markup {

namespace {

// The element whose vertical scrollbar holds `e` (the bar or one of its parts), or nullptr.
Element* scrollbar_owner(Element* e) {
    // Two rounds suffice: the first matches the bar itself, the second a direct part of it.
    for (int depth = 0; e && depth < 2; ++depth, e = e->parent()) {
        Element* owner = e->parent();
        if (owner && owner->vertical_scrollbar() == e) return owner;
    }
    return nullptr;
}

Element* thumb_of(Element& bar) {
    for (auto& part : bar.children())
        if (part->tag() == "sliderbar") return part.get();
    return nullptr;
}

} // namespace

Element* Context::scrollbar_target(Element* hit) const { return scrollbar_owner(hit); }

void Context::press_scrollbar(Element* scroller, Element* part) {
    Element* bar = scroller->vertical_scrollbar();
    Element* thumb = bar ? thumb_of(*bar) : nullptr;
    if (!thumb) return;
    const float top = thumb->absolute_offset().y;
    const float bottom = top + thumb->box().size.y;
    // A press beside the thumb but level with it also grabs it, rather than paging.
    if (part == thumb || (mouse_.y >= top && mouse_.y < bottom)) {
        thumb_drag_ = scroller;
        thumb_ = thumb;
        // Remembering where within the thumb the pointer landed keeps its top from jumping to the
        // pointer on the first move.
        thumb_grab_ = mouse_.y - top;
        thumb->set_pseudo_class("active", true);
        return;
    }
    // The track pages: one view towards the pointer.
    track_pressed_ = true;
    const float page = scroller->client_height();
    Vector2f next = scroller->scroll_offset();
    next.y += mouse_.y < top ? -page : page;
    smooth_scrolls_.erase(std::remove_if(smooth_scrolls_.begin(), smooth_scrolls_.end(),
                                         [&](const SmoothScroll& s) { return s.element == scroller; }),
                          smooth_scrolls_.end());
    if (next == scroller->scroll_offset()) return;
    scroller->set_scroll_offset(next);
    scroller->dispatch_event("scroll", {}, false);
}

// Call it only while a thumb is held, as thumb_drag_ is used without a test. If the bar has gone
// since the press, the drag ends.
void Context::drag_thumb() {
    Element* scroller = thumb_drag_;
    Element* bar = scroller->vertical_scrollbar();
    if (!bar || !thumb_) {
        end_thumb_drag();
        return;
    }
    // The thumb's top follows the pointer along the track; its travel maps onto the scroll range.
    const float travel = bar->box().size.y - thumb_->box().size.y;
    const float range = scroller->max_scroll().y;
    // A thumb that fills the track has no travel, and dividing by it below would fail.
    if (travel <= 0.0f || range <= 0.0f) return;
    const float along = std::clamp(mouse_.y - thumb_grab_ - bar->absolute_offset().y, 0.0f, travel);
    // With a travel of 150 and a range of 600, a thumb top 75 down the track gives 75 / 150 * 600
    // = 300.
    const Vector2f next{scroller->scroll_offset().x, along / travel * range};
    if (next == scroller->scroll_offset()) return;
    smooth_scrolls_.erase(std::remove_if(smooth_scrolls_.begin(), smooth_scrolls_.end(),
                                         [&](const SmoothScroll& s) { return s.element == scroller; }),
                          smooth_scrolls_.end());
    scroller->set_scroll_offset(next);
    scroller->dispatch_event("scroll", {}, false);
}

// Works without a held thumb too, in which case it just resets the fields.
void Context::end_thumb_drag() {
    if (thumb_) thumb_->set_pseudo_class("active", false);
    thumb_drag_ = nullptr;
    thumb_ = nullptr;
    thumb_grab_ = 0.0f;
}

} // namespace markup
