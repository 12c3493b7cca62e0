#include "markup/document.h"
#include "markup/context.h"
#include "thread_check.h"

namespace markup {

ElementDocument::ElementDocument(Context* context, std::string tag) : Element(std::move(tag)), context_(context) {
    document_ = this;
}

std::unique_ptr<Element> ElementDocument::create_element(std::string_view tag) const {
    return context_ ? context_->instance_element(tag) : std::make_unique<Element>(std::string(tag));
}

std::unique_ptr<Element> ElementDocument::create_text_node(std::string_view text) const {
    return std::make_unique<TextElement>(std::string(text));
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
