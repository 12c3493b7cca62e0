#include "markup/document.h"
#include "markup/context.h"
#include "thread_check.h"

namespace markup {

ElementDocument::ElementDocument(Context* context, std::string tag) : Element(std::move(tag)), context_(context) {
    document_ = this;
}

ElementDocument::~ElementDocument() {
    // The elements still in the tree go after this body; the block they fill comes back to the
    // pool with the last of them.
    if (context_) context_->element_pool().close(arena_);
}

std::unique_ptr<Element> ElementDocument::create_element(std::string_view tag) const {
    return context_ ? context_->make_element(tag, &arena_) : std::make_unique<Element>(std::string(tag));
}

std::unique_ptr<Element> ElementDocument::create_text_node(std::string_view text) const {
    if (!context_) return std::make_unique<TextElement>(std::string(text));
    return std::unique_ptr<Element>(new (context_->element_pool(), arena_) TextElement(std::string(text)));
}

void ElementDocument::set_style_sheet_container(std::shared_ptr<const StyleSheetContainer> sheet) {
    sheet_ = std::move(sheet);
    mark_style_dirty(true);
}

void ElementDocument::show(FocusFlag focus) {
    if (!context_) {
        shown_ = true;
        return;
    }
    ThreadCheck::Scope scope(context_->thread_check_ref());
    shown_ = true;
    pull_to_front();
    // Hidden documents were left alone by the updates: bring this one up to date before it
    // takes input or is drawn.
    context_->update_document(*this);
    if (focus == FocusFlag::Auto) {
        // The first tab stop with "autofocus" in tab order, else the first tab stop.
        Element* first = context_->next_tab_stop(nullptr, true);
        Element* target = first;
        for (Element* e = first; e;) {
            if (e->has_attribute("autofocus")) {
                target = e;
                break;
            }
            e = context_->next_tab_stop(e, true);
            if (e == first) break;
        }
        if (target && is_ancestor_of(target)) context_->focus(target, false);
    }
}

void ElementDocument::hide() {
    if (!shown_) return;
    shown_ = false;
    if (!context_) return;
    ThreadCheck::Scope scope(context_->thread_check_ref());
    context_->on_document_hidden(*this);
}

void ElementDocument::pull_to_front() {
    if (!context_) return;
    ThreadCheck::Scope scope(context_->thread_check_ref());
    z_order_ = context_->next_z_++;
    context_->sort_documents();
}

} // namespace markup
