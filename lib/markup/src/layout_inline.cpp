// Inline layout: text nodes, inline elements, line breaks and inline blocks of one block
// container, filled into line boxes of the container's content width.
#include <algorithm>
#include <cmath>

#include "layout_engine.h"
#include "markup/context.h"
#include "markup/element.h"

namespace markup {

char32_t next_code_point(std::string_view s, size_t& i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = 0;
    char32_t cp = 0;
    if (c < 0x80) {
        ++i;
        return c;
    }
    if ((c & 0xE0) == 0xC0)
        extra = 1, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
        extra = 2, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
        extra = 3, cp = c & 0x07;
    else {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const size_t at = i + static_cast<size_t>(k);
        if (at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80) {
            i = at;
            return 0xFFFD;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(s[at]) & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    return cp;
}

namespace {

bool wraps(int ws) { return ws == keyword::WsNormal || ws == keyword::WsPreWrap || ws == keyword::WsPreLine; }
bool collapses_spaces(int ws) { return ws == keyword::WsNormal || ws == keyword::WsNowrap || ws == keyword::WsPreLine; }
bool keeps_newlines(int ws) { return ws == keyword::WsPre || ws == keyword::WsPreWrap || ws == keyword::WsPreLine; }

std::string apply_transform(std::string s, int transform) {
    bool word_start = true;
    for (char& ch : s) {
        if (transform == keyword::Uppercase && ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 32);
        else if (transform == keyword::Lowercase && ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch + 32);
        else if (transform == keyword::Capitalize && word_start && ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 32);
        word_start = ch == ' ' || ch == '\t' || ch == '\n';
    }
    return s;
}

struct Atom {
    Element* node = nullptr; // text node or atomic inline box
    bool atomic = false;
    bool forced_break = false; // a line feed or <br/>
    bool wrap_before = true;   // a line may end before this atom
    std::string text;          // word followed by its spaces
    size_t word_bytes = 0;     // bytes of `text` before the trailing spaces
    uint32_t glyph_begin = 0;  // its glyph positions in the measurer's list
    uint32_t glyph_count = 0;
    float width = 0.0f; // without the trailing spaces
    float space_width = 0.0f;
    float line_height = 0.0f;
    float ascent = 0.0f, descent = 0.0f;
    float atomic_height = 0.0f;
};

struct Measurer {
    TextMetrics& metrics;
    // The x of each code point from its atom's start, atom after atom: one list for the whole run.
    std::vector<float> glyph_x;

    void measure(Atom& a, const ComputedValues& c) {
        const FontRequest font{c.font_family, c.font_size, c.font_weight, c.font_style == keyword::FontItalic};
        const FontMetrics fm = metrics.metrics(font);
        a.ascent = fm.ascent;
        a.descent = fm.descent;
        a.line_height = c.line_height;
        float x = 0.0f;
        char32_t prev = 0;
        size_t i = 0;
        // Measured again (a space joined it): it was the last atom measured.
        if (a.glyph_count > 0 && a.glyph_begin + a.glyph_count == glyph_x.size()) glyph_x.resize(a.glyph_begin);
        a.glyph_begin = static_cast<uint32_t>(glyph_x.size());
        while (i < a.text.size()) {
            const bool in_word = i < a.word_bytes;
            const char32_t cp = next_code_point(a.text, i);
            // Kerning against the previous code point moves this glyph (and all after it).
            const float advance = metrics.advance(font, cp, prev);
            const float kern = prev != 0 ? advance - metrics.advance(font, cp, 0) : 0.0f;
            glyph_x.push_back(x + kern);
            x += advance + c.letter_spacing;
            prev = cp;
            if (in_word && i >= a.word_bytes) a.width = x;
        }
        a.glyph_count = static_cast<uint32_t>(glyph_x.size() - a.glyph_begin);
        if (a.word_bytes == 0) a.width = 0.0f;
        a.space_width = x - a.width;
    }
};

// overflow-wrap: break-word. `a`, the atom measured last, holds a word wider than `content_w`:
// it goes into `atoms` as pieces that each fit (a piece holds one code point at least), the first
// one where the word would have been. A piece ends after the last path separator ('/' or '\\')
// that fits, else after the last code point that fits; the word's spaces follow its last piece.
// The minimum and maximum content widths measure with unlimited room, so they never break.
void push_broken_word(Atom a, const ComputedValues& c, float content_w, Measurer& m, std::vector<Atom>& atoms) {
    // Where each code point of the word ends: its byte end and its x end.
    std::vector<std::pair<size_t, float>> ends;
    for (size_t i = 0, k = 0; i < a.word_bytes; ++k) {
        next_code_point(a.text, i);
        const bool last = i >= a.word_bytes;
        ends.emplace_back(i, last ? a.width : m.glyph_x[a.glyph_begin + k + 1]);
    }
    const std::string word = a.text.substr(0, a.word_bytes);
    const std::string spaces = a.text.substr(a.word_bytes);
    m.glyph_x.resize(a.glyph_begin);
    size_t next = 0; // the first code point of the next piece
    size_t piece_start = 0;
    float start_x = 0.0f;
    while (next < ends.size()) {
        size_t fit = next; // one code point even when it alone is too wide
        size_t separator = ends.size();
        for (size_t j = next; j < ends.size() && ends[j].second - start_x <= content_w + 0.01f; ++j) {
            fit = j;
            const char ch = word[ends[j].first - 1];
            if (ch == '/' || ch == '\\') separator = j;
        }
        const size_t cut = fit + 1 < ends.size() && separator < ends.size() ? separator : fit;
        const bool last = cut + 1 == ends.size();
        Atom piece;
        piece.node = a.node;
        piece.wrap_before = piece_start == 0 ? a.wrap_before : true;
        piece.word_bytes = ends[cut].first - piece_start;
        piece.text = word.substr(piece_start, piece.word_bytes) + (last ? spaces : std::string());
        m.measure(piece, c);
        atoms.push_back(std::move(piece));
        piece_start = ends[cut].first;
        start_x = ends[cut].second;
        next = cut + 1;
    }
}

// Splits the inline content into atoms, in document order. `pending_space` carries a collapsed
// space across text nodes, so "a <em>b</em>" keeps exactly one space.
void collect_atoms(LayoutEngine& engine, Element& e, float content_w, std::vector<Atom>& atoms, Measurer& m,
                   bool& line_start) {
    if (e.computed().display == keyword::DisplayNone || e.computed().is_out_of_flow()) return;
    if (e.tag() == "br") {
        Atom a;
        a.node = &e;
        a.forced_break = true;
        a.line_height = e.computed().line_height;
        atoms.push_back(a);
        line_start = true;
        return;
    }
    if (const std::string* raw = e.text()) {
        const ComputedValues& c = e.computed();
        const int ws = c.white_space;
        std::string text = apply_transform(*raw, c.text_transform);
        size_t i = 0;
        while (i < text.size()) {
            if (text[i] == '\n' && keeps_newlines(ws)) {
                Atom br;
                br.node = &e;
                br.forced_break = true;
                br.line_height = c.line_height;
                atoms.push_back(br);
                line_start = true;
                ++i;
                continue;
            }
            Atom a;
            a.node = &e;
            a.wrap_before = wraps(ws);
            size_t start = i;
            auto is_sp = [&](char ch) {
                return ch == ' ' || ch == '\t' || ch == '\r' || (ch == '\n' && !keeps_newlines(ws));
            };
            while (i < text.size() && !is_sp(text[i]) && !(text[i] == '\n')) ++i;
            std::string word = text.substr(start, i - start);
            size_t sp = i;
            while (sp < text.size() && is_sp(text[sp])) ++sp;
            std::string spaces = text.substr(i, sp - i);
            i = sp;
            if (collapses_spaces(ws)) {
                if (!spaces.empty()) spaces = " ";
                if (word.empty()) {
                    // Only spaces: they join the previous atom, or vanish at a line start.
                    if (line_start || atoms.empty() || atoms.back().forced_break) continue;
                    Atom& prev = atoms.back();
                    if (prev.text.size() == prev.word_bytes && !prev.atomic) {
                        prev.text += " ";
                        m.measure(prev, prev.node->computed());
                    } else if (prev.atomic && prev.space_width == 0.0f) {
                        Atom sp_atom;
                        sp_atom.node = &e;
                        sp_atom.text = " ";
                        sp_atom.wrap_before = false;
                        m.measure(sp_atom, c);
                        atoms.push_back(sp_atom);
                    }
                    continue;
                }
            }
            a.text = word + spaces;
            a.word_bytes = word.size();
            m.measure(a, c);
            // A word directly after another word with no space between continues it.
            if (!atoms.empty() && !atoms.back().forced_break && atoms.back().text.size() == atoms.back().word_bytes &&
                !line_start)
                a.wrap_before = false;
            if (c.overflow_wrap == keyword::WrapBreakWord && wraps(ws) && a.width > content_w + 0.01f)
                push_broken_word(std::move(a), c, content_w, m, atoms);
            else
                atoms.push_back(std::move(a));
            line_start = false;
        }
        return;
    }
    const int d = e.computed().display;
    // Images, icons and form controls are boxes of their own even when displayed inline.
    if (is_replaced(e) || d == keyword::DisplayInlineBlock || d == keyword::DisplayInlineFlex ||
        d == keyword::DisplayBlock || d == keyword::DisplayFlex || d == keyword::DisplayFlowRoot) {
        LayoutEngine::Constraints k{content_w, -1.0f};
        k.shrink = true;
        const Vector2f size = engine.layout(e, k);
        Atom a;
        a.node = &e;
        a.atomic = true;
        a.width = size.x + e.box().margin.right + e.box().margin.left;
        a.atomic_height = size.y + e.box().margin.top + e.box().margin.bottom;
        a.line_height = a.atomic_height;
        atoms.push_back(a);
        line_start = false;
        return;
    }
    for (auto& child : e.children()) collect_atoms(engine, *child, content_w, atoms, m, line_start);
}

// The smallest rectangle holding both.
Rect unite(const Rect& a, const Rect& b) {
    const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const float x1 = std::max(a.right(), b.right()), y1 = std::max(a.bottom(), b.bottom());
    return {x0, y0, x1 - x0, y1 - y0};
}

// A line box: the atoms [begin, end) of the run.
struct InlineLine {
    size_t begin, end;
    float width = 0, height = 0, baseline = 0;
    bool wrapped = false; // ended because the next word did not fit (justify spreads it)
};

// Fills the atoms into lines of content_w. A line holds at least one atom; an empty line is
// kept only when a forced break ends it.
std::vector<InlineLine> break_into_lines(const std::vector<Atom>& atoms, float content_w, float line_height) {
    std::vector<InlineLine> lines;
    InlineLine line{0, 0};
    float x = 0.0f;
    bool has_content = false;
    auto finish = [&](size_t end, bool forced, bool wrapped) {
        line.end = end;
        line.wrapped = wrapped;
        if (line.end > line.begin || forced) {
            float base = 0.0f, height = has_content || forced ? line_height : 0.0f;
            for (size_t i = line.begin; i < line.end; ++i) {
                const Atom& a = atoms[i];
                if (a.atomic) {
                    base = std::max(base, a.atomic_height);
                    height = std::max(height, a.atomic_height);
                } else if (!a.forced_break || line.end - line.begin == 1) {
                    const float hl = (a.line_height - (a.ascent + a.descent)) / 2.0f;
                    base = std::max(base, hl + a.ascent);
                    height = std::max(height, a.line_height);
                }
            }
            line.height = height;
            line.baseline = base;
            line.width = x;
            if (line.end > line.begin) {
                const Atom& last = atoms[line.end - 1];
                if (!last.atomic) line.width -= last.space_width;
            }
            lines.push_back(line);
        }
        line = InlineLine{end, end};
        x = 0.0f;
        has_content = false;
    };
    for (size_t i = 0; i < atoms.size(); ++i) {
        const Atom& a = atoms[i];
        if (a.forced_break) {
            finish(i + 1, true, false);
            continue;
        }
        if (has_content && a.wrap_before && x + a.width > content_w + 0.01f) finish(i, false, true);
        x += a.width + a.space_width;
        has_content = true;
    }
    finish(atoms.size(), false, false);
    return lines;
}

// Where a line's first atom starts under text-align, and what each space of a justified line gains.
struct LineAlignment {
    float x = 0.0f;
    float gap_extra = 0.0f;
};

LineAlignment align_line(const std::vector<Atom>& atoms, const InlineLine& l, int text_align, float left,
                         float content_w) {
    LineAlignment align{left, 0.0f};
    const float free = content_w - l.width;
    if (text_align == keyword::TextCenter)
        align.x += free / 2.0f;
    else if (text_align == keyword::TextRight)
        align.x += free;
    // Justified lines (all but a paragraph's last) share the free room among their spaces.
    if (text_align == keyword::TextJustify && l.wrapped && free > 0.0f) {
        int gaps = 0;
        for (size_t i = l.begin; i + 1 < l.end; ++i)
            if (!atoms[i].atomic && atoms[i].space_width > 0.0f && atoms[i + 1].wrap_before) ++gaps;
        if (gaps > 0) align.gap_extra = free / static_cast<float>(gaps);
    }
    return align;
}

// Appends a text atom drawn at lx to its node's fragment; the last atom of a line leaves its
// trailing spaces out.
void append_to_fragment(TextFragment& frag, const Atom& a, bool last, float lx, const Measurer& m) {
    const float base_x = lx - frag.position.x;
    size_t bytes = last ? a.word_bytes : a.text.size();
    frag.text += a.text.substr(0, bytes);
    size_t cps = 0;
    for (size_t k = 0; k < bytes;) {
        next_code_point(a.text, k);
        ++cps;
    }
    for (size_t k = 0; k < cps && k < a.glyph_count; ++k) frag.glyph_x.push_back(base_x + m.glyph_x[a.glyph_begin + k]);
    frag.width = base_x + (last ? a.width : a.width + a.space_width);
}

} // namespace

// Where each element lands, kept on the element itself (an element is placed in this run when it
// carries the run's number): the union of its fragments and boxes, then, bottom-up, of its
// children's; finally offsets relative to each parent, top-down.
struct LayoutEngine::InlinePlacement {
    uint64_t run;
    void add(Element& e, const Rect& r) const {
        e.inline_rect_ = e.inline_run_ == run ? unite(e.inline_rect_, r) : r;
        e.inline_run_ = run;
    }
    Rect boxes(Element& e, Vector2f fallback) const {
        bool any = e.inline_run_ == run;
        Rect own = any ? e.inline_rect_ : Rect{};
        if (!e.text() && !any) {
            for (auto& child : e.children_) {
                if (child->computed_.display == keyword::DisplayNone || child->computed_.is_out_of_flow()) continue;
                const Rect r = boxes(*child, fallback);
                if (r.width > 0 || r.height > 0) {
                    own = any ? unite(own, r) : r;
                    any = true;
                }
            }
        }
        if (!any) own = {fallback.x, fallback.y, 0, 0};
        e.inline_rect_ = own;
        e.inline_run_ = run;
        return own;
    }
    void offsets(Element& e, Vector2f parent_origin) const {
        const Rect p = e.inline_run_ == run ? e.inline_rect_ : Rect{};
        // Inline blocks were laid out as units; inline elements and text take their boxes here.
        const bool atomic =
            (is_replaced(e) || e.computed_.display != keyword::DisplayInline) && !e.text() && e.tag_ != "br";
        if (!atomic) {
            e.mark_paint_dirty();
            e.box_ = LayoutBox{};
            e.box_.size = {p.width, p.height};
            e.box_.laid_out = true;
            e.layout_dirty_ = false;
            e.box_.content_extent = e.box_.size;
        }
        place(e, Vector2f{p.x, p.y} - parent_origin);
        if (atomic) return;
        for (auto& c : e.children_)
            if (c->computed_.display != keyword::DisplayNone && !c->computed_.is_out_of_flow()) offsets(*c, {p.x, p.y});
    }
};

float LayoutEngine::layout_inline_run(Element& container, std::vector<Element*>& run, float content_w, float y0) {
    Measurer m{context_.text_metrics(), {}};
    std::vector<Atom> atoms;
    bool line_start = true;
    for (Element* e : run) collect_atoms(*this, *e, content_w, atoms, m, line_start);

    const ComputedValues& cc = container.computed();
    const float left = container.box().border.left + container.box().padding.left;
    const std::vector<InlineLine> lines = break_into_lines(atoms, content_w, cc.line_height);
    const InlinePlacement placed{++context_.inline_runs_};

    // Place fragments.
    std::vector<Element*> text_nodes;
    for (Atom& a : atoms)
        if (a.node->text() && (text_nodes.empty() || text_nodes.back() != a.node)) {
            a.node->fragments_.clear();
            a.node->mark_paint_dirty();
            text_nodes.push_back(a.node);
        }
    float y = y0;
    for (const InlineLine& l : lines) {
        const LineAlignment align = align_line(atoms, l, cc.text_align, left, content_w);
        float lx = align.x;
        TextFragment* frag = nullptr;
        Element* frag_node = nullptr;
        for (size_t i = l.begin; i < l.end; ++i) {
            Atom& a = atoms[i];
            if (a.forced_break) {
                placed.add(*a.node, {lx, y, 0.0f, l.height});
                continue;
            }
            const bool last = i + 1 == l.end;
            if (a.atomic) {
                const float top = y + l.baseline - a.atomic_height;
                place(*a.node, {lx + a.node->box_.margin.left, top + a.node->box_.margin.top});
                placed.add(*a.node,
                           {a.node->box_.offset.x, a.node->box_.offset.y, a.node->box_.size.x, a.node->box_.size.y});
                lx += a.width;
                frag_node = nullptr;
                continue;
            }
            const float hl = (a.line_height - (a.ascent + a.descent)) / 2.0f;
            const float top = y + l.baseline - (hl + a.ascent);
            if (frag_node != a.node) {
                a.node->fragments_.emplace_back();
                frag = &a.node->fragments_.back();
                frag->position = {lx, top};
                frag->line_height = a.line_height;
                frag->baseline = hl + a.ascent;
                frag_node = a.node;
            }
            append_to_fragment(*frag, a, last, lx, m);
            lx += a.width + a.space_width;
            if (!last && a.space_width > 0.0f && atoms[i + 1].wrap_before) lx += align.gap_extra;
        }
        y += l.height;
    }

    // Text nodes: the box around their fragments; fragments become relative to it.
    for (Element* t : text_nodes) {
        t->inline_run_ = 0;
        for (const auto& f : t->fragments_) placed.add(*t, {f.position.x, f.position.y, f.width, f.line_height});
        const Vector2f origin =
            t->inline_run_ == placed.run ? Vector2f{t->inline_rect_.x, t->inline_rect_.y} : Vector2f{0.0f, 0.0f};
        for (auto& f : t->fragments_) f.position = f.position - origin;
    }
    for (Element* e : run) {
        placed.boxes(*e, {left, y0});
        placed.offsets(*e, {0.0f, 0.0f});
    }
    for (Element* e : run) apply_relative_offset(*e, content_w, -1.0f);
    return y - y0;
}

} // namespace markup

namespace markup {

float LayoutEngine::inline_run_max_width(std::vector<Element*>& run) {
    Measurer m{context_.text_metrics(), {}};
    std::vector<Atom> atoms;
    bool line_start = true;
    // Inline blocks inside are measured with unlimited room.
    for (Element* e : run) collect_atoms(*this, *e, 1e9f, atoms, m, line_start);
    float best = 0.0f, x = 0.0f, trailing = 0.0f;
    for (const Atom& a : atoms) {
        if (a.forced_break) {
            best = std::max(best, x - trailing);
            x = trailing = 0.0f;
            continue;
        }
        x += a.width + a.space_width;
        trailing = a.atomic ? 0.0f : a.space_width;
    }
    return std::max(best, x - trailing);
}

} // namespace markup

namespace markup {

float LayoutEngine::inline_run_min_width(std::vector<Element*>& run) {
    Measurer m{context_.text_metrics(), {}};
    std::vector<Atom> atoms;
    bool line_start = true;
    for (Element* e : run) collect_atoms(*this, *e, 1e9f, atoms, m, line_start);
    // The widest stretch between two places where a line may end.
    float best = 0.0f, stretch = 0.0f, pending_space = 0.0f;
    for (const Atom& a : atoms) {
        if (a.forced_break) {
            best = std::max(best, stretch);
            stretch = pending_space = 0.0f;
            continue;
        }
        if (a.wrap_before) {
            best = std::max(best, stretch);
            stretch = a.width;
        } else {
            stretch += pending_space + a.width;
        }
        pending_space = a.atomic ? 0.0f : a.space_width;
    }
    return std::max(best, stretch);
}

} // namespace markup
