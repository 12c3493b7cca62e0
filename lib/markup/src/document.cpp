#include "markup/context.h"
#include "markup/document.h"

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
    shown_ = true;
    pull_to_front();
    if (focus == FocusFlag::Auto && context_) {
        context_->update();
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
    shown_ = false;
    if (context_ && context_->focus_element() && (context_->focus_element() == this || is_ancestor_of(context_->focus_element())))
        context_->blur();
}

void ElementDocument::pull_to_front() {
    if (!context_) return;
    z_order_ = context_->next_z_++;
    context_->sort_documents();
}

}  // namespace markup
