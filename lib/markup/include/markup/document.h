// A document: the root element of one tree, with its style sheet.
#pragma once

#include <memory>
#include <string>

#include "markup/element.h"

namespace markup {

class Context;

enum class FocusFlag { None, Auto };

class ElementDocument final : public Element {
public:
    explicit ElementDocument(Context* context, std::string tag = "body");
    ~ElementDocument() override;

    Context* owning_context() const { return context_; }

    // Creates an element of this document's context (through its instancer registry); it is
    // not in the tree until appended.
    std::unique_ptr<Element> create_element(std::string_view tag) const;
    std::unique_ptr<Element> create_text_node(std::string_view text) const;

    void set_style_sheet_container(std::shared_ptr<const StyleSheetContainer> sheet);
    const std::shared_ptr<const StyleSheetContainer>& style_sheet_container() const { return sheet_; }

    // Where relative paths of the document resolve from.
    void set_source_url(std::string url) { source_url_ = std::move(url); }
    const std::string& source_url() const { return source_url_; }

    // Shown documents take input and are drawn, in z order (the last pulled to front on top).
    // Auto focus gives the focus to the first tab stop with the "autofocus" attribute, else the
    // first tab stop.
    void show(FocusFlag focus = FocusFlag::Auto);
    void hide();
    bool is_shown() const { return shown_; }
    void pull_to_front();
    int z_order() const { return z_order_; }

private:
    friend class Context;
    Context* context_;
    // Where its elements are made (in the context's element pool).
    mutable ElementPool::Arena arena_;
    std::shared_ptr<const StyleSheetContainer> sheet_;
    std::string source_url_;
    bool shown_ = false;
    int z_order_ = 0;
};

} // namespace markup
