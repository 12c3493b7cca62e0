// Form controls the engine makes for the tags "input" and "select".
//
// An "input" of type "text" (or with no type) or "password" is a one-line text field; other
// types behave as plain elements. Its value is the "value" attribute: code sets the attribute,
// and every edit writes it back and sends one "change" event (parameter "value") at the field.
//
// A "select" makes three generated children: "selectvalue" (the chosen option's text),
// "selectarrow" and "selectbox" (the drop-down list). Its "option" children move into the box
// as they are added. A click or Return opens and closes the box, Escape closes it, arrows move
// the choice while it is open; a choice made there writes the select's "value" attribute and
// sends one "change" event with the value. Setting "value" from code chooses the first option
// of that value and sends nothing. While the box is open, "selectvalue" has :checked and the
// box is drawn above the rest of its document and hit first.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "markup/element.h"

namespace markup {

class InputElement final : public Element {
public:
    explicit InputElement(std::string tag);

    // Edited as one line of text: type "text", "password" or no type.
    bool is_text_field() const;
    bool is_password() const;
    const std::string& value() const { return value_; }
    // What the field shows: the value, or one mask per character of a password.
    std::string shown_text() const;

    // Caret and selection, in characters (code points) of the value. The selection runs between
    // the anchor and the caret.
    size_t caret() const { return caret_; }
    size_t selection_begin() const { return caret_ < anchor_ ? caret_ : anchor_; }
    size_t selection_end() const { return caret_ < anchor_ ? anchor_ : caret_; }
    std::string selected_text() const;
    // How far the text is scrolled left inside the content box, in pixels, so the caret stays in view.
    float text_scroll() const { return scroll_x_; }
    // x of each character boundary of the shown text (one more than its characters), in pixels
    // from the start of the text.
    const std::vector<float>& boundaries();

    static constexpr char32_t mask = U'*';

protected:
    void on_attribute_change(const std::vector<std::string>& changed) override;
    void process_default_action(Event& event) override;

private:
    friend class LayoutEngine;
    friend class Painter;

    bool handle_key(int key, bool ctrl, bool shift);
    void insert(std::string_view text);
    void erase_selection();
    void erase(bool forward);
    void move_caret(size_t to, bool extend);
    void commit();            // after an edit: the attribute, the scroll, one "change"
    size_t index_at(float x); // the boundary nearest to x (content-box pixels)
    void keep_caret_visible();
    bool editable() const;

    std::string value_;
    size_t length_ = 0; // code points of value_
    size_t caret_ = 0;
    size_t anchor_ = 0;
    float scroll_x_ = 0.0f;
    bool writing_value_ = false; // the field itself is writing its "value" attribute
    bool selecting_ = false;     // the primary button went down inside the field
    // Glyph boundaries of the shown text and what they were measured for.
    std::vector<float> boundaries_;
    std::vector<float> glyph_x_; // where each glyph is drawn, from the start of the text
    std::string measured_text_;
    std::string measured_font_;
};

class SelectElement final : public Element {
public:
    explicit SelectElement(std::string tag);

    size_t option_count() const;
    Element* option(size_t i) const;
    // The chosen option, -1 when none.
    int selection() const { return selection_; }
    bool is_open() const { return open_; }
    void open();
    void close();

protected:
    void on_attribute_change(const std::vector<std::string>& changed) override;
    void on_child_add(Element* child) override;
    void process_default_action(Event& event) override;

private:
    friend class LayoutEngine;
    friend class StyleEngine;
    friend class Context;

    void choose(int index, bool notify);
    int option_index_of(const Element* inside) const;
    // Puts the chosen option's text into "selectvalue".
    void sync_value_text();
    bool enabled() const;

    Element* value_part_;
    Element* arrow_part_;
    Element* box_part_;
    TextElement* value_text_;
    int selection_ = -1;
    bool open_ = false;
    bool writing_value_ = false;
};

// A one-line text field (see InputElement), else false.
bool is_text_field(const Element* e);

} // namespace markup
