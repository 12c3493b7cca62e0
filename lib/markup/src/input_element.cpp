// The one-line text field.
//
// The value is held as UTF-8 and edited by code points; the caret and the selection anchor are
// code-point indices. Keys the field uses stop their propagation at the field, so the keyboard
// navigation of the documents around it never sees them; keys it leaves alone (Up, Down, Tab,
// Return, Escape, function keys) pass on as usual.
#include <algorithm>
#include <cmath>

#include "markup/context.h"
#include "markup/document.h"
#include "markup/form_controls.h"
#include "markup/system_interface.h"
#include "string_util.h"

namespace markup {

namespace {

// An index past the end stops at s.size(), so the result fits substr, insert and erase. In "aéb"
// index 2 is byte 3, as é takes two bytes.
size_t byte_offset(std::string_view s, size_t code_points) {
    size_t i = 0;
    for (size_t n = 0; n < code_points && i < s.size(); ++n) next_code_point(s, i);
    return i;
}

size_t count_code_points(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) next_code_point(s, i);
    return n;
}

// One line of text: control characters (line breaks, tabs) are dropped; malformed bytes
// become U+FFFD.
std::string one_line(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = next_code_point(text, i);
        if (cp < 0x20 || cp == 0x7F) continue;
        detail::append_utf8(out, cp);
    }
    return out;
}

// Keys that type a character: their text arrives as a text input, so the key itself is the field's.
bool types_character(int key) {
    return (key >= KI_SPACE && key <= 48) || (key >= 51 && key <= 60) || (key >= 62 && key <= 68);
}

// Relies on the letter keys having consecutive identifiers from KI_A on.
constexpr int key_c = KI_A + 2;
constexpr int key_v = KI_A + 21;
constexpr int key_x = KI_A + 23;

} // namespace

InputElement::InputElement(std::string tag) : Element(std::move(tag)) {}

bool is_text_field(const Element* e) {
    const auto* input = dynamic_cast<const InputElement*>(e);
    return input && input->is_text_field();
}

// A missing type counts as text. The comparison is exact, so "Text" does not match.
bool InputElement::is_text_field() const {
    const std::string* type = get_attribute("type");
    return !type || *type == "text" || *type == "password";
}

bool InputElement::is_password() const {
    const std::string* type = get_attribute("type");
    return type && *type == "password";
}

bool InputElement::editable() const { return is_text_field() && !has_attribute("disabled"); }

// A password gives one mask per code point, so caret indices fit its shown text too.
std::string InputElement::shown_text() const {
    if (!is_password()) return value_;
    std::string masks;
    for (size_t i = 0; i < length_; ++i) detail::append_utf8(masks, mask);
    return masks;
}

std::string InputElement::selected_text() const {
    const size_t a = byte_offset(value_, selection_begin()), b = byte_offset(value_, selection_end());
    return value_.substr(a, b - a);
}

// Entry i is the x of a caret before code point i, so there are length_ + 1 entries: advances of
// 10 and 8 with a letter spacing of 1 give 0, 11, 20. The result is reused until the shown text or
// one of the font values in the key changes. The same pass fills glyph_x_.
const std::vector<float>& InputElement::boundaries() {
    const std::string shown = shown_text();
    const ComputedValues& c = computed();
    std::string font = c.font_family;
    font += '/' + std::to_string(c.font_size) + '/' + std::to_string(c.font_weight) + '/' +
            std::to_string(c.font_style) + '/' + std::to_string(c.letter_spacing);
    Context* ctx = context();
    if (shown == measured_text_ && font == measured_font_ && boundaries_.size() == length_ + 1) return boundaries_;
    measured_text_ = shown;
    measured_font_ = font;
    boundaries_.assign(1, 0.0f);
    if (!ctx) {
        boundaries_.resize(length_ + 1, 0.0f);
        glyph_x_.assign(length_, 0.0f);
        return boundaries_;
    }
    TextMetrics& metrics = ctx->text_metrics();
    const FontRequest request{c.font_family, c.font_size, c.font_weight, c.font_style == keyword::FontItalic};
    float x = 0.0f;
    char32_t previous = 0;
    glyph_x_.clear();
    for (size_t i = 0; i < shown.size();) {
        const char32_t cp = next_code_point(shown, i);
        // Kerning against the previous character moves this glyph, as in running text.
        const float advance = metrics.advance(request, cp, previous);
        // The kerning is the advance with the previous character less the advance without it. At x
        // 20, with 9 against 10, the glyph goes to 19 and the next boundary, before spacing, to
        // 29.
        glyph_x_.push_back(x + (previous ? advance - metrics.advance(request, cp, 0) : 0.0f));
        x += advance + c.letter_spacing;
        previous = cp;
        boundaries_.push_back(x);
    }
    boundaries_.resize(length_ + 1, x);
    glyph_x_.resize(length_, x);
    return boundaries_;
}

void InputElement::on_attribute_change(const std::vector<std::string>& changed) {
    for (const std::string& name : changed) {
        // While commit() writes the attribute, value_ and the caret are already right, and taking
        // the value in again would throw the caret to the end. A value set from elsewhere does put
        // it there; a removed attribute empties the field.
        if (name == "value" && !writing_value_) {
            const std::string* v = get_attribute("value");
            value_ = v ? one_line(*v) : std::string();
            length_ = count_code_points(value_);
            caret_ = anchor_ = length_;
            keep_caret_visible();
        }
        // Layout gives the height of one text line only to text fields, so a new type can change
        // the box.
        if (name == "type") mark_layout_dirty();
    }
}

// Clamps to the end of the text, so callers may pass caret_ + 1 unchecked. With extend the anchor
// stays, and the selection runs from it to the new caret.
void InputElement::move_caret(size_t to, bool extend) {
    caret_ = std::min(to, length_);
    if (!extend) anchor_ = caret_;
    keep_caret_visible();
}

// Leaves commit() to the caller. With "hello", anchor 1 and caret 4, "ell" goes, leaving "ho",
// length 2 and the caret at 1. The caret and anchor change last, because the selection's ends
// depend on them.
void InputElement::erase_selection() {
    mark_paint_dirty();
    const size_t a = byte_offset(value_, selection_begin()), b = byte_offset(value_, selection_end());
    value_.erase(a, b - a);
    length_ -= selection_end() - selection_begin();
    caret_ = anchor_ = selection_begin();
}

void InputElement::insert(std::string_view text) {
    const std::string clean = one_line(text);
    // Returns before the selection is erased, so text made only of control characters does not
    // delete what was selected.
    if (clean.empty()) return;
    erase_selection();
    value_.insert(byte_offset(value_, caret_), clean);
    const size_t added = count_code_points(clean);
    length_ += added;
    caret_ = anchor_ = caret_ + added;
    commit();
}

// With nothing selected, the anchor moves one code point so that erase_selection has just that one
// to remove. Returning early at the ends of the text keeps caret_ - 1 from wrapping below zero and
// sends no event.
void InputElement::erase(bool forward) {
    if (selection_begin() == selection_end()) {
        if (forward ? caret_ >= length_ : caret_ == 0) return;
        if (forward)
            anchor_ = caret_ + 1;
        else
            anchor_ = caret_ - 1;
    }
    erase_selection();
    commit();
}

// The flag is up only while the attribute is written, so a "change" handler that sets the value is
// heard by on_attribute_change. The event goes last, once value, attribute and scroll agree.
void InputElement::commit() {
    writing_value_ = true;
    set_attribute("value", value_);
    writing_value_ = false;
    keep_caret_visible();
    EventParameters p;
    p["value"] = value_;
    dispatch_event("change", p, true);
}

void InputElement::keep_caret_visible() {
    // Every change of the value, the caret or the selection ends here.
    mark_paint_dirty();
    // Without a layout there is no width to scroll in; layout() calls this again once the box has
    // its size.
    if (!box().laid_out) {
        scroll_x_ = 0.0f;
        return;
    }
    const std::vector<float>& b = boundaries();
    const float width = box().content_rect().width;
    const float caret_width = context() ? std::max(1.0f, context()->density_independent_pixel_ratio()) : 1.0f;
    const float x = b[std::min(caret_, b.size() - 1)];
    // Scrolls just as far as needed: with a width of 100, a caret 1 wide and x at 130, scroll_x_
    // goes from 0 to 31.
    if (x - scroll_x_ < 0.0f)
        scroll_x_ = x;
    else if (x - scroll_x_ > width - caret_width)
        scroll_x_ = x - width + caret_width;
    // Never past the end of the text, so deleting at the end pulls the text back into view.
    scroll_x_ = std::clamp(scroll_x_, 0.0f, std::max(0.0f, b.back() + caret_width - width));
}

// Picks the nearest boundary: with 0, 10, 20 an x of 16 gives 2. A tie keeps the lower index, and
// an x outside the text gives the first or last one.
size_t InputElement::index_at(float x) {
    const std::vector<float>& b = boundaries();
    size_t best = 0;
    for (size_t i = 1; i < b.size(); ++i)
        if (std::abs(b[i] - x) < std::abs(b[best] - x)) best = i;
    return best;
}

// True means the field has used the key, and its event stops here. The editing and caret keys
// below work with ctrl held too; ctrl with a key not handled here gives false and passes on.
bool InputElement::handle_key(int key, bool ctrl, bool shift) {
    if (ctrl) {
        if (key == KI_A) {
            anchor_ = 0;
            move_caret(length_, true);
            return true;
        }
        SystemInterface* system = context() ? context()->system_interface() : nullptr;
        if (key == key_c || key == key_x) {
            // A password never leaves the field.
            if (!is_password() && system && selection_begin() != selection_end())
                system->set_clipboard_text(selected_text());
            if (key == key_x && !is_password() && selection_begin() != selection_end()) {
                erase_selection();
                commit();
            }
            return true;
        }
        if (key == key_v) {
            std::string text;
            if (system) system->get_clipboard_text(text);
            insert(text);
            return true;
        }
    }
    switch (key) {
    case KI_LEFT:
        // A plain arrow collapses the selection to the edge it points at: with 2 to 5 selected,
        // Left goes to 2 and Right to 5.
        if (!shift && selection_begin() != selection_end())
            move_caret(selection_begin(), false);
        else
            move_caret(caret_ > 0 ? caret_ - 1 : 0, shift);
        return true;
    case KI_RIGHT:
        if (!shift && selection_begin() != selection_end())
            move_caret(selection_end(), false);
        else
            move_caret(caret_ + 1, shift);
        return true;
    case KI_HOME: move_caret(0, shift); return true;
    case KI_END: move_caret(length_, shift); return true;
    case KI_BACK: erase(false); return true;
    case KI_DELETE: erase(true); return true;
    default: return !ctrl && types_character(key);
    }
}

void InputElement::process_default_action(Event& event) {
    if (event.target() != this || !editable()) return;
    const std::string& type = event.type();
    if (type == "keydown") {
        if (handle_key(event.get_int("key_identifier", 0), event.get_int("ctrl_key", 0) != 0,
                       event.get_int("shift_key", 0) != 0))
            event.stop_propagation();
    } else if (type == "textinput") {
        insert(event.get_string("text"));
        event.stop_propagation();
    } else if (type == "mousedown" && event.get_int("button", -1) == 0) {
        // From mouse to text coordinates: a mouse at 150, the field at 100, its content 5 further
        // in and a scroll of 30 give 75.
        const float x = event.get_float("mouse_x", 0.0f) - absolute_offset().x - box().content_rect().x + scroll_x_;
        move_caret(index_at(x), event.get_int("shift_key", 0) != 0);
        selecting_ = true;
    } else if (type == "mousemove" && selecting_) {
        // If the release never reached the field, selecting_ would still be set; the lost active
        // state ends the drag at the next move.
        if (!has_pseudo_class("active")) {
            selecting_ = false;
            return;
        }
        const float x = event.get_float("mouse_x", 0.0f) - absolute_offset().x - box().content_rect().x + scroll_x_;
        move_caret(index_at(x), true);
    } else if (type == "mouseup" || type == "blur") {
        selecting_ = false;
    }
}

} // namespace markup
