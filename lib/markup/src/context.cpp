/*
 * Runs the frame of a context: update() restyles and lays out the shown documents, moves smooth
 * scrolls, settles which element is hovered, lets the debugger refresh and then lays out the
 * overlays; render() paints what update() left, so it comes second. Documents and overlays are
 * owned here, while focus, hover, press, drag and the open select are raw pointers into their
 * trees. on_element_removed and on_document_hidden therefore drop such pointers before they go
 * stale. The texture database at the end caches images by source name.
 */
#include <algorithm>

#include "layout_engine.h"
#include "markup/context.h"
#include "markup/debugger.h"
#include "markup/font_engine.h"
#include "markup/form_controls.h"
#include "markup/svg_element.h"
#include "painter.h"
#include "style_engine.h"
#include "svg_cache.h"
#include "thread_check.h"

namespace markup {

namespace {
#ifdef NDEBUG
constexpr bool thread_check_by_default = false;
#else
// Only the starting value: set_thread_check() switches the check for one context.
constexpr bool thread_check_by_default = true;
#endif
} // namespace

Context::Context(std::string name, Vector2i dimensions, std::shared_ptr<TextMetrics> metrics)
    : name_(std::move(name)), dimensions_(dimensions), metrics_(std::move(metrics)),
      element_pool_(std::make_unique<ElementPool>()), svg_cache_(std::make_unique<SvgCache>()),
      thread_check_(std::make_unique<ThreadCheck>(name_, thread_check_by_default)) {
    if (!metrics_) metrics_ = std::make_shared<FixedAdvanceMetrics>();
}

Context::~Context() {
    // Textures are given back through render_, so a render interface still set at this point must
    // be alive.
    textures_.release_all(render_);
    svg_cache_->release_all(render_);
    if (fonts_) fonts_->release_textures(render_);
    // Elements report their removal to the context; the documents go first while it is whole.
    focus_ = hover_ = active_ = drag_ = thumb_drag_ = thumb_ = nullptr;
    // With these cleared first, removals reported while the trees are destroyed find no select to
    // close and no hover chain to walk.
    open_select_ = nullptr;
    hover_chain_.clear();
    overlays_.clear();
    documents_.clear();
}

void Context::set_thread_check(bool on) { thread_check_->set_enabled(on); }

bool Context::thread_check() const { return thread_check_->enabled(); }

// The context keeps ownership; the returned pointer holds until unload_document() or the end of
// the context.
ElementDocument* Context::create_document(std::string_view tag) {
    ThreadCheck::Scope scope(*thread_check_);
    documents_.push_back(std::make_unique<ElementDocument>(this, std::string(tag)));
    ElementDocument* doc = documents_.back().get();
    doc->z_order_ = next_z_++;
    return doc;
}

void Context::unload_document(ElementDocument* document) {
    ThreadCheck::Scope scope(*thread_check_);
    auto it = std::find_if(documents_.begin(), documents_.end(), [&](const auto& d) { return d.get() == document; });
    if (it == documents_.end()) return;
    // The local keeps the tree alive until on_element_removed has compared the stored pointers
    // with it; the document dies when this function returns. A pointer that is not in the list is
    // ignored.
    std::unique_ptr<ElementDocument> owned = std::move(*it);
    documents_.erase(it);
    owned->set_document_recursive(nullptr);
    on_element_removed(owned.get());
}

// Overlays get no z-order and live in their own list: they are painted after the documents, and
// element_at_point does not search them.
ElementDocument* Context::create_overlay_document() {
    ThreadCheck::Scope scope(*thread_check_);
    overlays_.push_back(std::make_unique<ElementDocument>(this, "body"));
    return overlays_.back().get();
}

void Context::unload_overlay_document(ElementDocument* document) {
    ThreadCheck::Scope scope(*thread_check_);
    auto it = std::find_if(overlays_.begin(), overlays_.end(), [&](const auto& d) { return d.get() == document; });
    if (it == overlays_.end()) return;
    std::unique_ptr<ElementDocument> owned = std::move(*it);
    overlays_.erase(it);
    owned->set_document_recursive(nullptr);
    on_element_removed(owned.get());
}

void Context::register_instancer(std::string tag, ElementInstancer instancer) {
    ThreadCheck::Scope scope(*thread_check_);
    instancers_[std::move(tag)] = std::move(instancer);
}

// A registered instancer is asked first and may answer null to fall back to the built-in types.
// The arena serves only those; null means ordinary allocation.
std::unique_ptr<Element> Context::make_element(std::string_view tag, ElementPool::Arena* arena) const {
    if (!instancers_.empty()) {
        auto it = instancers_.find(std::string(tag));
        if (it != instancers_.end()) {
            if (auto e = it->second(tag)) return e;
        }
    }
    // The pointer argument only carries the type T and is never read.
    auto make = [&]<typename T>(T*) -> std::unique_ptr<Element> {
        if (arena) return std::unique_ptr<Element>(new (*element_pool_, *arena) T(std::string(tag)));
        return std::make_unique<T>(std::string(tag));
    };
    if (tag == "input") return make(static_cast<InputElement*>(nullptr));
    if (tag == "select") return make(static_cast<SelectElement*>(nullptr));
    if (tag == "svg") return make(static_cast<SvgElement*>(nullptr));
    return make(static_cast<Element*>(nullptr));
}

void Context::set_dimensions(Vector2i dimensions) {
    ThreadCheck::Scope scope(*thread_check_);
    if (dimensions == dimensions_) return;
    dimensions_ = dimensions;
    for (auto& d : documents_) d->mark_layout_dirty();
    for (auto& d : overlays_) d->mark_layout_dirty();
}

void Context::set_density_independent_pixel_ratio(float ratio) {
    ThreadCheck::Scope scope(*thread_check_);
    // Written as a negated comparison so that NaN is refused along with zero and negative ratios.
    if (ratio == density_ || !(ratio > 0.0f)) return;
    density_ = ratio;
    mark_all_styles_dirty();
}

void Context::set_text_metrics(std::shared_ptr<TextMetrics> metrics) {
    ThreadCheck::Scope scope(*thread_check_);
    metrics_ = metrics ? std::move(metrics) : std::make_shared<FixedAdvanceMetrics>();
    // Every text measurement changes: lay everything out again.
    for (auto& d : documents_) d->mark_subtree_layout_dirty();
}

void Context::mark_all_styles_dirty() {
    for (auto& d : documents_) d->mark_style_dirty(true);
    for (auto& d : overlays_) d->mark_style_dirty(true);
}

void Context::update() {
    ThreadCheck::Scope scope(*thread_check_);
    stats_ = {};
    for (auto& d : documents_)
        if (d->is_shown()) update_document(*d);
    update_smooth_scrolls();
    // Layout and scrolling may have moved other content under a resting pointer.
    if (mouse_known_ && !drag_ && !thumb_drag_) {
        Element* under = element_at_point(mouse_);
        if (under != hover_) update_hover_chain(under, 0);
    }
    // The overlays describe the documents as they now are.
    if (debugger_) debugger_->refresh();
    // Comes after the debugger's refresh, which may have replaced its rows; these still need style
    // and layout before they are painted.
    for (auto& d : overlays_)
        if (d->is_shown()) update_document(*d);
}

void Context::update_document(ElementDocument& document) {
    StyleEngine::update(document, *this);
    // The flag is read after the style pass, so a layout request raised by it is served in the
    // same frame.
    if (document.layout_dirty_) LayoutEngine(*this).layout_root(document);
}

// The elements stay alive here, unlike in on_element_removed, so each state is properly ended
// (blur, close, end of the thumb drag) instead of just being forgotten.
void Context::on_document_hidden(ElementDocument& document) {
    auto inside = [&](Element* x) { return x && (x == &document || document.is_ancestor_of(x)); };
    if (inside(focus_)) blur();
    if (inside(open_select_)) open_select_->close();
    if (inside(hover_)) update_hover_chain(nullptr, 0);
    if (inside(active_)) {
        for (Element* e = active_; e; e = e->parent()) e->set_pseudo_class("active", false);
        active_ = nullptr;
    }
    if (inside(drag_)) {
        drag_ = nullptr;
        drag_started_ = false;
    }
    if (inside(thumb_drag_)) end_thumb_drag();
    smooth_scrolls_.erase(std::remove_if(smooth_scrolls_.begin(), smooth_scrolls_.end(),
                                         [&](const SmoothScroll& s) { return inside(s.element); }),
                          smooth_scrolls_.end());
}

// Opening a second select closes the first; null only clears the pointer and closes nothing.
void Context::set_open_select(SelectElement* select) {
    if (open_select_ == select) return;
    SelectElement* old = open_select_;
    open_select_ = select;
    if (old && select) old->close();
}

// Ascending, so the topmost document is painted last. The sort is stable: documents of equal
// z-order keep their relative order.
void Context::sort_documents() {
    std::stable_sort(documents_.begin(), documents_.end(),
                     [](const auto& a, const auto& b) { return a->z_order_ < b->z_order_; });
}

// Must run while e is still linked to its parent and its subtree: the ancestor test needs the
// links below e, and clearing the pressed chain needs those above.
void Context::on_element_removed(Element* e) {
    auto gone = [&](Element* x) { return x && (x == e || e->is_ancestor_of(x)); };
    if (gone(focus_)) focus_ = nullptr;
    if (gone(hover_)) hover_ = nullptr;
    if (gone(active_)) {
        // The rest of the pressed chain is no longer pressed either.
        for (Element* p = e->parent(); p; p = p->parent()) p->set_pseudo_class("active", false);
        active_ = nullptr;
    }
    if (gone(drag_)) drag_ = nullptr;
    if (gone(thumb_drag_)) {
        // The thumb went with it: nothing is left to take the pressed state off.
        thumb_drag_ = thumb_ = nullptr;
    }
    if (gone(open_select_)) {
        SelectElement* s = open_select_;
        // Cleared before close() runs, so the context no longer names the departing select during
        // the call.
        open_select_ = nullptr;
        s->close();
    }
    // The tag is a cheap filter; the cast is still needed because a registered instancer may have
    // made another type for "svg".
    if (e->tag() == "svg")
        if (auto* svg = dynamic_cast<SvgElement*>(e)) svg->release_raster(*this);
    if (debugger_) debugger_->forget(e);
    for (Element* x : hover_chain_)
        if (gone(x)) x->set_pseudo_class("hover", false);
    // Only the removed part leaves the chain: with body, div and span hovered, removing the div
    // keeps body in it.
    hover_chain_.erase(std::remove_if(hover_chain_.begin(), hover_chain_.end(), gone), hover_chain_.end());
    smooth_scrolls_.erase(std::remove_if(smooth_scrolls_.begin(), smooth_scrolls_.end(),
                                         [&](const SmoothScroll& s) { return gone(s.element); }),
                          smooth_scrolls_.end());
}

} // namespace markup

namespace markup {

// False means there is no render interface and nothing was drawn.
bool Context::render() {
    ThreadCheck::Scope scope(*thread_check_);
    if (!render_) return false;
    // Uploaded before painting, so that text geometry can refer to current atlas textures.
    if (fonts_) fonts_->upload_atlases(render_);
    render_stats_ = {};
    Painter painter(*this, &render_stats_);
    for (auto& d : documents_)
        if (d->is_shown()) painter.paint_document(*d);
    for (auto& d : overlays_)
        if (d->is_shown()) painter.paint_document(*d);
    return true;
}

Element* Context::element_at_point(Vector2f point) const {
    ThreadCheck::Scope scope(*thread_check_);
    Painter painter(const_cast<Context&>(*this));
    // Walks against the paint order, so the topmost document with a hit wins.
    for (auto it = documents_.rbegin(); it != documents_.rend(); ++it) {
        if (!(*it)->is_shown()) continue;
        if (Element* e = painter.hit(**it, point)) return e;
    }
    return nullptr;
}

// A failed load also gives a non-null entry, so callers must look at `loaded`. The pointer
// survives later insertions, as unordered_map does not move its elements, and ends with release()
// or release_all().
const TextureDatabase::Entry* TextureDatabase::get(RenderInterface* render, const std::string& source) {
    if (!render) return nullptr;
    auto it = entries_.find(source);
    if (it != entries_.end()) return &it->second;
    Entry e;
    e.loaded = render->load_texture(e.handle, e.dimensions, source);
    return &entries_.emplace(source, e).first->second;
}

// Forgetting the entry makes the next get() load again, which is also how a failed load gets
// another try.
void TextureDatabase::release(RenderInterface* render, const std::string& source) {
    auto it = entries_.find(source);
    if (it == entries_.end()) return;
    if (render && it->second.loaded && it->second.handle) render->release_texture(it->second.handle);
    entries_.erase(it);
}

void TextureDatabase::release_all(RenderInterface* render) {
    for (auto& [name, e] : entries_)
        if (render && e.loaded && e.handle) render->release_texture(e.handle);
    entries_.clear();
}

} // namespace markup
