/*
 * Keeps the element tree and the dirty marks that later style, layout and paint passes work from.
 * A parent owns its children, and generated parts are held in a separate list. Elements come in
 * through attach and go out through remove_child; both hand the document down the whole branch,
 * and through that document an element reaches its context. Setters for attributes, local
 * properties and pseudo-classes return early when nothing changes, otherwise they store the value
 * and mark. Style and paint marks tell ancestors that something below needs work, while a layout
 * mark makes each ancestor dirty itself.
 */
#include <algorithm>
#include <iterator>

#include "markup/context.h"
#include "markup/document.h"
#include "markup/element.h"
#include "paint_record.h"
#include "string_util.h"

namespace markup {

Element::Element(std::string tag) : tag_(std::move(tag)) {}

// Listeners are not owned: each entry gets its on_detach here and is not deleted.
Element::~Element() {
    for (auto& l : listeners_) l.listener->on_detach(this);
}

Context* Element::context() const { return document_ ? document_->owning_context() : nullptr; }

// Moves the whole branch, generated parts and scrollbar included, to another document, or to none
// when doc is null.
void Element::set_document_recursive(ElementDocument* doc) {
    // The old context is told before document_ changes, because context() is found through
    // document_. Setting the same document again tells it nothing.
    if (document_ && document_ != doc)
        if (Context* c = context()) c->on_element_removed(this);
    document_ = doc;
    for (auto& c : children_) c->set_document_recursive(doc);
    for (auto& g : generated_) g->set_document_recursive(doc);
    if (scrollbar_) scrollbar_->set_document_recursive(doc);
}

// Everything computed under an earlier parent is stale here, so the branch is marked for style,
// layout and paint whatever state it arrives in. The document is set first, which lets the old
// context hear of the departure.
void Element::attach(Element* parent, ElementDocument* doc) {
    parent_ = parent;
    set_document_recursive(doc);
    style_dirty_ = true;
    force_subtree_style_ = true;
    subtree_style_dirty_ = true;
    layout_dirty_ = true;
    ++layout_generation_;
    // What it drew elsewhere is no part of its new parent's drawing.
    paint_.reset();
    mark_paint_dirty();
    if (parent) parent->mark_child_paint_dirty(); // the child may have been marked while out of the tree
    if (parent) {
        parent->mark_child_style_dirty();
        parent->mark_layout_dirty();
    }
}

Element* Element::append_child(std::unique_ptr<Element> child) { return insert_before(std::move(child), nullptr); }

// Takes ownership and returns the raw pointer, or null for a null child. An adjacent that is not
// in children_ makes find_if return end(), so the child is appended.
Element* Element::insert_before(std::unique_ptr<Element> child, Element* adjacent) {
    if (!child) return nullptr;
    Element* raw = child.get();
    if (adjacent == nullptr) {
        children_.push_back(std::move(child)); // appending, as a parser does for every child
    } else {
        auto it = std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c.get() == adjacent; });
        children_.insert(it, std::move(child));
    }
    // The child is already in children_ and has its document by the time on_child_add runs, so an
    // override can rely on both.
    raw->attach(this, document_);
    on_child_add(raw);
    return raw;
}

// Generated parts stay out of children_, so remove_child, move_child and the find functions don't
// see them, and on_child_add is not called. The part must not be null.
Element* Element::add_generated_child(std::unique_ptr<Element> part, bool overlay) {
    Element* raw = part.get();
    part->generated_part_ = true;
    part->overlay_ = overlay;
    generated_.push_back(std::move(part));
    raw->attach(this, document_);
    return raw;
}

// Reparents within one document without detaching, so the context gets no on_element_removed for
// the branch. The child goes to the end of the new parent's list, and on_child_add is not called.
void Element::move_child(Element* child, Element& new_parent) {
    auto rit = std::find_if(children_.rbegin(), children_.rend(), [&](const auto& c) { return c.get() == child; });
    // Does nothing if the child is not ours, the documents differ, or the target is the child
    // itself or lies inside it. That last move would make the branch own itself and cut it off
    // from the tree.
    if (rit == children_.rend() || new_parent.document_ != document_ || child == &new_parent ||
        child->is_ancestor_of(&new_parent))
        return;
    auto it = std::prev(rit.base());
    std::unique_ptr<Element> owned = std::move(*it);
    children_.erase(it);
    mark_layout_dirty();
    owned->parent_ = &new_parent;
    new_parent.children_.push_back(std::move(owned));
    // Inherited values may differ under the new parent, so the whole branch is restyled.
    child->style_dirty_ = child->force_subtree_style_ = child->subtree_style_dirty_ = true;
    child->layout_dirty_ = true;
    ++child->layout_generation_;
    mark_child_paint_dirty();
    child->paint_.reset();
    child->mark_paint_dirty();
    // Needed besides the child's own mark: if the child was already marked, its upward walk stops
    // at once and never reaches the new parent.
    new_parent.mark_child_paint_dirty();
    new_parent.mark_child_style_dirty();
    new_parent.mark_layout_dirty();
}

// Looks at direct children only, and at generated parts only when no ordinary child has the tag.
Element* Element::first_child_by_tag(std::string_view tag) const {
    for (const auto& c : children_)
        if (c->tag_ == tag) return c.get();
    for (const auto& g : generated_)
        if (g->tag_ == tag) return g.get();
    return nullptr;
}

void Element::on_child_add(Element*) {}

void Element::process_default_action(Event&) {}

// Hands ownership back to the caller; dropping the result destroys the branch. Returns null if the
// element is not in children_.
std::unique_ptr<Element> Element::remove_child(Element* child) {
    // From the back: emptying an element removes its last child each time.
    auto rit = std::find_if(children_.rbegin(), children_.rend(), [&](const auto& c) { return c.get() == child; });
    if (rit == children_.rend()) return nullptr;
    auto it = std::prev(rit.base());
    std::unique_ptr<Element> owned = std::move(*it);
    children_.erase(it);
    // The parent link is still in place while the context is told of the removal, and is cleared
    // only afterwards.
    owned->set_document_recursive(nullptr);
    owned->parent_ = nullptr;
    // Without a box from layout, is_visible() is false, so the removed element can't take focus.
    owned->box_.laid_out = false;
    mark_layout_dirty();
    mark_child_paint_dirty();
    mark_style_dirty(false); // sibling-independent, but the parent's content changed
    return owned;
}

bool Element::is_ancestor_of(const Element* e) const {
    for (const Element* p = e ? e->parent_ : nullptr; p; p = p->parent_)
        if (p == this) return true;
    return false;
}

// Depth first below this element, which is not tested itself; with duplicate ids the first in
// document order wins.
Element* Element::find_by_id(std::string_view id) {
    for (auto& c : children_) {
        if (c->id_ == id) return c.get();
        if (Element* found = c->find_by_id(id)) return found;
    }
    return nullptr;
}

void Element::find_by_tag(std::string_view tag, std::vector<Element*>& out) {
    for (auto& c : children_) {
        if (c->tag_ == tag) out.push_back(c.get());
        c->find_by_tag(tag, out);
    }
}

// id_ and classes_ are copies of their attributes, so they are updated before the style marks and
// the on_attribute_change hook. Writing an equal value skips all of this.
void Element::set_attribute(std::string_view name, std::string_view value) {
    auto it = attributes_.find(name);
    if (it != attributes_.end() && it->second == value) return;
    attributes_[std::string(name)] = std::string(value);
    if (name == "id") id_ = std::string(value);
    if (name == "class") {
        classes_.clear();
        for (auto c : detail::split_values(value, ' ')) classes_.emplace_back(c);
    }
    on_class_or_attribute_changed();
    // A new source brings a new intrinsic size (images and icons).
    if (name == "src") mark_layout_dirty();
    on_attribute_change({std::string(name)});
}

void Element::remove_attribute(std::string_view name) {
    auto it = attributes_.find(name);
    if (it == attributes_.end()) return;
    attributes_.erase(it);
    if (name == "id") id_.clear();
    if (name == "class") classes_.clear();
    on_class_or_attribute_changed();
    if (name == "src") mark_layout_dirty();
    on_attribute_change({std::string(name)});
}

// The pointer refers to the stored string, so it must not be kept past removal of the attribute.
const std::string* Element::get_attribute(std::string_view name) const {
    auto it = attributes_.find(name);
    return it == attributes_.end() ? nullptr : &it->second;
}

bool Element::has_class(std::string_view name) const {
    return std::find(classes_.begin(), classes_.end(), name) != classes_.end();
}

// Goes through set_attribute so that the class attribute and classes_ stay in step. With classes
// "a b", turning on "c" writes "a b c"; turning off "a" then writes "b c".
void Element::set_class(std::string_view name, bool on) {
    if (has_class(name) == on) return;
    std::vector<std::string> next = classes_;
    if (on)
        next.emplace_back(name);
    else
        next.erase(std::find(next.begin(), next.end(), name));
    std::string joined;
    for (const auto& c : next) joined += (joined.empty() ? "" : " ") + c;
    set_attribute("class", joined);
}

void Element::on_attribute_change(const std::vector<std::string>&) {}

// Descendants are restyled only if the sheet has rules that depend on an ancestor's classes;
// otherwise the mark covers this element alone.
void Element::on_class_or_attribute_changed() {
    const auto* sheet = document_ ? document_->style_sheet_container().get() : nullptr;
    mark_style_dirty(sheet && sheet->dependencies().ancestor_classes);
}

// One declaration may parse into several properties. If parsing fails, none of them is applied.
bool Element::set_property(std::string_view name, std::string_view value) {
    std::vector<std::pair<PropertyId, Property>> parsed;
    if (!parse_declaration(name, value, parsed)) return false;
    for (auto& [id, p] : parsed) set_property(id, p);
    return true;
}

void Element::set_property(PropertyId id, const Property& value) {
    if (id == PropertyId::Invalid || id >= PropertyId::Count) return;
    // local_ is kept sorted by id with one entry per id, which the binary searches here depend on.
    // With ids 3 and 9 stored, 5 is inserted between them.
    auto it =
        std::lower_bound(local_.begin(), local_.end(), id, [](const auto& a, PropertyId b) { return a.first < b; });
    if (it != local_.end() && it->first == id) {
        if (it->second.same_value(value)) return;
        it->second = value;
    } else {
        local_.insert(it, {id, value});
    }
    mark_style_dirty(false);
}

void Element::remove_property(PropertyId id) {
    auto it =
        std::lower_bound(local_.begin(), local_.end(), id, [](const auto& a, PropertyId b) { return a.first < b; });
    if (it == local_.end() || it->first != id) return;
    local_.erase(it);
    mark_style_dirty(false);
}

// The pointer goes stale when a later set_property or remove_property shifts local_.
const Property* Element::get_local_property(PropertyId id) const {
    auto it =
        std::lower_bound(local_.begin(), local_.end(), id, [](const auto& a, PropertyId b) { return a.first < b; });
    return (it != local_.end() && it->first == id) ? &it->second : nullptr;
}

void Element::set_pseudo_class(std::string_view name, bool on) {
    const uint8_t flag = pseudo_class_flag(name);
    // A name without a flag is ignored, and so is a state that is already set.
    if (!flag || ((pseudo_ & flag) != 0) == on) return;
    pseudo_ = on ? (pseudo_ | flag) : (pseudo_ & ~flag);
    const auto* sheet = document_ ? document_->style_sheet_container().get() : nullptr;
    mark_style_dirty(sheet && (sheet->dependencies().ancestor_pseudo & flag));
}

bool Element::has_pseudo_class(std::string_view name) const {
    const uint8_t flag = pseudo_class_flag(name);
    return flag && (pseudo_ & flag);
}

// With subtree false, descendants are not forced to restyle; subtree_style_dirty_ is still set
// here and on the ancestors so a pass can find its way down.
void Element::mark_style_dirty(bool subtree) {
    style_dirty_ = true;
    if (subtree) force_subtree_style_ = true;
    subtree_style_dirty_ = true;
    if (parent_) parent_->mark_child_style_dirty();
}

void Element::mark_child_style_dirty() {
    // Always to the root: a branch skipped by an earlier pass may hold stale flags.
    for (Element* p = this; p; p = p->parent_) p->subtree_style_dirty_ = true;
}

void Element::mark_paint_dirty() {
    paint_dirty_ = true;
    mark_child_paint_dirty();
}

void Element::mark_child_paint_dirty() {
    // A marked element's ancestors are marked (the painter leaves no mark below an unmarked
    // element), so the walk up ends at the first mark.
    for (Element* p = this; p && !p->paint_subtree_dirty_; p = p->parent_) p->paint_subtree_dirty_ = true;
}

// Works downward through children_ and leaves ancestors unmarked, unlike mark_layout_dirty, which
// works upward.
void Element::mark_subtree_layout_dirty() {
    layout_dirty_ = true;
    ++layout_generation_;
    for (auto& c : children_) c->mark_subtree_layout_dirty();
}

// A size change here can alter the layout of each ancestor, so the walk goes to the root and
// raises every generation on the way, even where the dirty flag is already set.
void Element::mark_layout_dirty() {
    for (Element* p = this; p; p = p->parent_) {
        p->layout_dirty_ = true;
        ++p->layout_generation_;
    }
}

bool Element::is_visible() const {
    return box_.laid_out && computed_.display != keyword::DisplayNone && computed_.visibility == keyword::Visible;
}

// The nearest positioned ancestor, or the root if none is positioned. The root itself gets null.
Element* Element::offset_parent() const {
    for (Element* p = parent_; p; p = p->parent_)
        if (p->computed_.is_positioned() || !p->parent_) return p;
    return nullptr;
}

Vector2f Element::absolute_offset() const {
    Vector2f r = box_.offset;
    // An ancestor's scroll shifts what is inside it, so this element's own scroll is not
    // subtracted. An offset of (10, 20) in a parent at (100, 50) scrolled by (0, 30) gives (110,
    // 40).
    for (const Element* p = parent_; p; p = p->parent_) r = r + p->box_.offset - p->scroll_;
    return r;
}

Vector2f Element::max_scroll() const {
    const Rect pr = box_.padding_rect();
    // The vertical scrollbar takes width from the view. Content 300 wide in a padding box of 200
    // with a 10 wide scrollbar can scroll 300 - 190 = 110; content that fits gives 0.
    return {std::max(0.0f, box_.content_extent.x - (pr.width - scrollbar_width_)),
            std::max(0.0f, box_.content_extent.y - pr.height)};
}

// Joins the text of children_ in order; generated parts add nothing.
std::string Element::get_inner_text() const {
    if (const std::string* t = text()) return *t;
    if (tag_ == "br") return "\n";
    std::string r;
    for (const auto& c : children_) r += c->get_inner_text();
    return r;
}

TextElement::TextElement(std::string text) : Element("#text"), text_(std::move(text)) {}

void TextElement::set_text(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    mark_layout_dirty();
}

} // namespace markup
