// Inner markup: the subset the program writes (elements, attributes, entities, text).
// Malformed input never fails: unknown entities stay as written, stray closing tags are
// dropped and open elements are closed at the end.
#include <cstdint>

#include "markup/context.h"
#include "markup/document.h"
#include "markup/element.h"
#include "string_util.h"

namespace markup {

namespace {

// Zero, surrogates and values past the Unicode range become U+FFFD, so a numeric entity cannot put
// an invalid sequence or a NUL into the text.
void append_checked_utf8(std::string& out, uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    detail::append_utf8(out, cp);
}

// When an entity is not recognised only its '&' is written and the scan goes on with the next
// character, so "&foo;" comes out unchanged and an entity starting inside it is still found.
std::string decode_entities(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        const size_t semi = s.find(';', i);
        // At most 9 characters may stand between '&' and ';', so a bare ampersand in running text
        // does not pair with a distant semicolon.
        if (semi == std::string_view::npos || semi - i > 10) {
            out += '&';
            continue;
        }
        const std::string_view name = s.substr(i + 1, semi - i - 1);
        bool ok = true;
        if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "amp")
            out += '&';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name == "nbsp")
            append_checked_utf8(out, 0xA0);
        else if (name.size() > 1 && name[0] == '#') {
            uint32_t cp = 0;
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const size_t first = hex ? 2 : 1;
            if (first >= name.size()) ok = false;
            for (size_t k = first; ok && k < name.size(); ++k) {
                const char c = name[k];
                int d = -1;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                // Testing before the multiplication keeps cp within 32 bits. A value that leaves
                // the range on its last digit still passes and becomes U+FFFD, as &#x110000; does,
                // while &#x1100000; fails here and stays as written.
                if (d < 0 || cp > 0x10FFFF)
                    ok = false;
                else
                    cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
            }
            if (ok) append_checked_utf8(out, cp);
        } else {
            ok = false;
        }
        if (ok)
            i = semi;
        else
            out += '&';
    }
    return out;
}

// These tags are not kept open, so what follows them goes to their parent even without a closing
// slash.
bool is_void(std::string_view tag) { return tag == "br" || tag == "img" || tag == "input" || tag == "hr"; }

// Styling, layout, painting and destruction all walk the tree recursively, so nesting is bounded:
// an element that would lie deeper is still added, with what follows it as its siblings.
constexpr size_t kMaxNesting = 512;

class MarkupParser {
public:
    MarkupParser(std::string_view s, Element& root, const ElementDocument* doc) : s_(s), root_(root), doc_(doc) {}

    void run() {
        // The root stays at index 0 and is never popped, so open.back() is always valid.
        std::vector<Element*> open{&root_};
        for (const Element* p = root_.parent(); p && base_depth_ < kMaxNesting; p = p->parent()) ++base_depth_;
        size_t text_start = 0;
        while (pos_ < s_.size()) {
            if (s_[pos_] != '<') {
                ++pos_;
                continue;
            }
            flush_text(open.back(), text_start, pos_);
            if (s_.substr(pos_, 4) == "<!--") {
                const size_t end = s_.find("-->", pos_ + 4);
                // A comment without an end swallows the rest of the input.
                pos_ = end == std::string_view::npos ? s_.size() : end + 3;
            } else if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
                const size_t end = s_.find('>', pos_);
                const std::string tag = detail::to_lower(
                    detail::trim(s_.substr(pos_ + 2, (end == std::string_view::npos ? s_.size() : end) - pos_ - 2)));
                pos_ = end == std::string_view::npos ? s_.size() : end + 1;
                // Searches from the innermost element outwards and stops short of the root. With
                // root, div, b and i open, "</b>" cuts the stack to root and div, which closes i
                // as well.
                for (size_t k = open.size(); k-- > 1;)
                    if (open[k]->tag() == tag) {
                        open.resize(k);
                        break;
                    }
            } else {
                parse_open_tag(open);
            }
            // Each branch above has moved past the '<', so the loop always advances and the next
            // text run starts after the tag.
            text_start = pos_;
        }
        flush_text(open.back(), text_start, pos_);
    }

private:
    // Entities are decoded only after the input was split at '<', so "&lt;" cannot open a tag.
    // Text made of spaces alone is kept as a node.
    void flush_text(Element* parent, size_t from, size_t to) {
        if (to <= from) return;
        std::string text = decode_entities(s_.substr(from, to - from));
        if (text.empty()) return;
        parent->append_child(make_text(std::move(text)));
    }

    std::unique_ptr<Element> make_text(std::string text) {
        if (doc_) return doc_->create_text_node(text);
        return std::make_unique<TextElement>(std::move(text));
    }

    std::unique_ptr<Element> make_element(std::string_view tag) {
        if (doc_) return doc_->create_element(tag);
        return std::make_unique<Element>(std::string(tag));
    }

    void skip_space() {
        while (pos_ < s_.size() && detail::is_space(s_[pos_])) ++pos_;
    }

    std::string read_name() {
        const size_t start = pos_;
        while (pos_ < s_.size() && !detail::is_space(s_[pos_]) && s_[pos_] != '>' && s_[pos_] != '/' && s_[pos_] != '=')
            ++pos_;
        return std::string(s_.substr(start, pos_ - start));
    }

    void parse_open_tag(std::vector<Element*>& open) {
        ++pos_; // '<'
        const std::string tag = detail::to_lower(read_name());
        if (tag.empty()) {
            // A lone '<': keep it as text.
            open.back()->append_child(make_text("<"));
            // Reading resumes right after the '<', so "a < b" becomes three text nodes: "a ", "<"
            // and " b".
            return;
        }
        std::vector<std::pair<std::string, std::string>> attrs;
        bool self_closing = false;
        while (pos_ < s_.size()) {
            skip_space();
            if (pos_ >= s_.size()) break;
            if (s_[pos_] == '>') {
                ++pos_;
                break;
            }
            // A slash anywhere between the attributes marks the element as self-closing, whatever
            // its tag.
            if (s_[pos_] == '/') {
                self_closing = true;
                ++pos_;
                continue;
            }
            std::string name = detail::to_lower(read_name());
            // read_name stops at a stray '=' without moving, so one character must be skipped or
            // the loop would never end.
            if (name.empty()) {
                ++pos_;
                continue;
            }
            // Stays empty for an attribute written without '='.
            std::string value;
            skip_space();
            if (pos_ < s_.size() && s_[pos_] == '=') {
                ++pos_;
                skip_space();
                if (pos_ < s_.size() && (s_[pos_] == '"' || s_[pos_] == '\'')) {
                    const char q = s_[pos_++];
                    const size_t end = s_.find(q, pos_);
                    // A missing closing quote makes the value run to the end of the input; the min
                    // below then keeps pos_ from passing it.
                    const size_t stop = end == std::string_view::npos ? s_.size() : end;
                    value = decode_entities(s_.substr(pos_, stop - pos_));
                    pos_ = std::min(s_.size(), stop + 1);
                } else {
                    const size_t start = pos_;
                    while (pos_ < s_.size() && !detail::is_space(s_[pos_]) && s_[pos_] != '>') ++pos_;
                    // Only a space or '>' ends an unquoted value, so in "<a href=x/>" the slash
                    // belongs to the value and the element stays open.
                    value = decode_entities(s_.substr(start, pos_ - start));
                }
            }
            attrs.emplace_back(std::move(name), std::move(value));
        }
        std::unique_ptr<Element> e = make_element(tag);
        // Attributes are set before the element joins the tree, so it arrives there complete.
        for (auto& [n, v] : attrs) e->set_attribute(n, v);
        Element* raw = open.back()->append_child(std::move(e));
        // base_depth_ + open.size() is the number of ancestors of the new element: one with 511 is
        // still opened, one with 512 is added but takes no children.
        if (!self_closing && !is_void(tag) && base_depth_ + open.size() < kMaxNesting) open.push_back(raw);
    }

    // A view, not a copy: the caller's characters must outlive run().
    std::string_view s_;
    size_t pos_ = 0;
    size_t base_depth_ = 0; // ancestors of the root
    Element& root_;
    // Null for a root outside a document; nodes are then constructed directly instead of by the
    // document.
    const ElementDocument* doc_;
};

} // namespace

// The old children are removed before parsing starts, so the view must not point into text they
// own.
void Element::set_inner_markup(std::string_view markup) {
    while (!children_.empty()) remove_child(children_.back().get());
    MarkupParser(markup, *this, document_).run();
}

} // namespace markup
