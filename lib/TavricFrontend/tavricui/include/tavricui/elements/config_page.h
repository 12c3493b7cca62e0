#pragma once
// The frame every page of the configuration modal is built on: a column of an optional header
// strip, a body of two columns and an optional footer strip. The strips share their look with the
// modal's own header, which is a ConfigHeaderFooter too.
//
// Exactly one element draws the rounded bottom edge of a page: the page itself (16 dp) while its
// footer is hidden, the footer strip while it is shown. The show and hide operations only change
// styles, so a page may call them as often as its state changes.
//
// Made through ContextId::create_element with the page's context open, like every element.

#include <string_view>

#include "tavricui/core/element.h"
#include "tavricui/elements/containers.h"

namespace tavricui {

// A header strip (a line at its bottom) or a footer strip (a line at its top and rounded bottom
// corners): a group of children at the left end and one at the right end.
class ConfigHeaderFooter : public Element {
public:
    ConfigHeaderFooter(ResourceId id, Element* parent, bool is_header);
    ~ConfigHeaderFooter() override;
    std::string_view get_type_name() const override { return "ConfigHeaderFooter"; }

    Container* get_left() const { return left_; }
    Container* get_right() const { return right_; }

private:
    Container* left_ = nullptr;
    Container* right_ = nullptr;
};

// The page's body: a left and a right column that share the width.
class ConfigBody : public Element {
public:
    ConfigBody(ResourceId id, Element* parent);
    ~ConfigBody() override;
    std::string_view get_type_name() const override { return "ConfigBody"; }

    Element* get_left() const { return left_; }
    Element* get_right() const { return right_; }

private:
    Element* left_ = nullptr;
    Element* right_ = nullptr;
};

class ConfigPage : public Element {
public:
    // `events_enabled` is the deriving page's event mask.
    ConfigPage(ResourceId id, Element* parent, uint32_t events_enabled);
    ~ConfigPage() override;
    std::string_view get_type_name() const override { return "ConfigPage"; }

    ConfigHeaderFooter* get_header() const { return header_; }
    ConfigBody* get_body() const { return body_; }
    ConfigHeaderFooter* get_footer() const { return footer_; }

    ConfigHeaderFooter* show_header();
    void hide_header();
    // Squares the page's bottom corners: the footer carries the rounded ones.
    ConfigHeaderFooter* show_footer();
    // Rounds the page's bottom corners again.
    void hide_footer();

private:
    ConfigHeaderFooter* header_ = nullptr;
    ConfigBody* body_ = nullptr;
    ConfigHeaderFooter* footer_ = nullptr;
};

} // namespace tavricui
