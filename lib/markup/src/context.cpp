#include <algorithm>

#include "layout_engine.h"
#include "markup/font_engine.h"
#include "painter.h"
#include "markup/context.h"
#include "style_engine.h"

namespace markup {

Context::Context(std::string name, Vector2i dimensions, std::shared_ptr<TextMetrics> metrics)
    : name_(std::move(name)), dimensions_(dimensions), metrics_(std::move(metrics)) {
    if (!metrics_) metrics_ = std::make_shared<FixedAdvanceMetrics>();
}

Context::~Context() {
    textures_.release_all(render_);
    if (fonts_) fonts_->release_textures(render_);
    // Elements report their removal to the context; the documents go first while it is whole.
    focus_ = hover_ = active_ = drag_ = nullptr;
    hover_chain_.clear();
    documents_.clear();
}

ElementDocument* Context::create_document(std::string_view tag) {
    documents_.push_back(std::make_unique<ElementDocument>(this, std::string(tag)));
    ElementDocument* doc = documents_.back().get();
    doc->z_order_ = next_z_++;
    return doc;
}

void Context::unload_document(ElementDocument* document) {
    auto it = std::find_if(documents_.begin(), documents_.end(), [&](const auto& d) { return d.get() == document; });
    if (it == documents_.end()) return;
    std::unique_ptr<ElementDocument> owned = std::move(*it);
    documents_.erase(it);
    owned->set_document_recursive(nullptr);
    on_element_removed(owned.get());
}

void Context::register_instancer(std::string tag, ElementInstancer instancer) {
    instancers_[std::move(tag)] = std::move(instancer);
}

std::unique_ptr<Element> Context::instance_element(std::string_view tag) const {
    auto it = instancers_.find(std::string(tag));
    if (it != instancers_.end()) {
        if (auto e = it->second(tag)) return e;
    }
    return std::make_unique<Element>(std::string(tag));
}

void Context::set_dimensions(Vector2i dimensions) {
    if (dimensions == dimensions_) return;
    dimensions_ = dimensions;
    for (auto& d : documents_) d->mark_layout_dirty();
}

void Context::set_density_independent_pixel_ratio(float ratio) {
    if (ratio == density_ || !(ratio > 0.0f)) return;
    density_ = ratio;
    mark_all_styles_dirty();
}

void Context::set_text_metrics(std::shared_ptr<TextMetrics> metrics) {
    metrics_ = metrics ? std::move(metrics) : std::make_shared<FixedAdvanceMetrics>();
    // Every text measurement changes: lay everything out again.
    for (auto& d : documents_) d->mark_subtree_layout_dirty();
}

void Context::mark_all_styles_dirty() {
    for (auto& d : documents_) d->mark_style_dirty(true);
}

void Context::update() {
    stats_ = {};
    for (auto& d : documents_) {
        StyleEngine::update(*d, *this);
        if (d->layout_dirty_) LayoutEngine(*this).layout_root(*d);
    }
    update_smooth_scrolls();
}

void Context::sort_documents() {
    std::stable_sort(documents_.begin(), documents_.end(),
                     [](const auto& a, const auto& b) { return a->z_order_ < b->z_order_; });
}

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
    hover_chain_.erase(std::remove_if(hover_chain_.begin(), hover_chain_.end(), gone), hover_chain_.end());
    smooth_scrolls_.erase(std::remove_if(smooth_scrolls_.begin(), smooth_scrolls_.end(),
                                         [&](const SmoothScroll& s) { return gone(s.element); }),
                          smooth_scrolls_.end());
}

}  // namespace markup

namespace markup {

bool Context::render() {
    if (!render_) return false;
    if (fonts_) fonts_->upload_atlases(render_);
    Painter painter(*this);
    for (auto& d : documents_)
        if (d->is_shown()) painter.paint_document(*d);
    return true;
}

Element* Context::element_at_point(Vector2f point) const {
    Painter painter(const_cast<Context&>(*this));
    for (auto it = documents_.rbegin(); it != documents_.rend(); ++it) {
        if (!(*it)->is_shown()) continue;
        if (Element* e = painter.hit(**it, point)) return e;
    }
    return nullptr;
}

const TextureDatabase::Entry* TextureDatabase::get(RenderInterface* render, const std::string& source) {
    if (!render) return nullptr;
    auto it = entries_.find(source);
    if (it != entries_.end()) return &it->second;
    Entry e;
    e.loaded = render->load_texture(e.handle, e.dimensions, source);
    return &entries_.emplace(source, e).first->second;
}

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

}  // namespace markup
