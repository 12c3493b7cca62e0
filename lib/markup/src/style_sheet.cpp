// Style-sheet parsing and selector matching.
//
// The parser is a single pass over the text: comments are blanked (line feeds kept, so line
// numbers stay right), then each rule is read as "selector list { declarations }". A selector
// list that does not parse drops its rule; a declaration that does not parse drops only itself.
// Every drop is reported once as "<source>:<line>: <reason>".
#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include "markup/element.h"
#include "markup/style_sheet.h"
#include "platform/log.h"
#include "string_util.h"

namespace markup {

using detail::is_space;
using detail::to_lower;
using detail::trim;

// Turns style-sheet text into indexed rules and finds the ones that match an element. Loading
// blanks comments, cuts the text at braces, hands each part of the selector list to SelectorParser
// and each declaration to parse_declaration, then stores one rule per selector and files it
// through index_rule. Matching goes the other way: collect_matching uses the element's id, classes
// and tag to pick candidate lists, checks each candidate in full from its rightmost compound
// leftwards, and sorts the hits weakest first. A rule's order is its position in rules_, and both
// loading and merging keep it so, because it settles ties in specificity.
uint8_t pseudo_class_flag(std::string_view name) {
    if (name == "hover") return PseudoHover;
    if (name == "active") return PseudoActive;
    if (name == "focus") return PseudoFocus;
    if (name == "checked") return PseudoChecked;
    if (name == "disabled") return PseudoDisabled;
    if (name == "focus-visible") return PseudoFocusVisible;
    return 0;
}

namespace {

// Bytes from 0x80 up count as name characters, so UTF-8 names pass through whole. The cast is
// needed because plain char may be signed, which would make those bytes negative.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// A cursor over one selector: the read and parse methods advance pos_ and leave it on the first
// character they did not take. Only a view of the text is held, so the text must outlive the
// parser. After a failure the output may be half filled and has to be thrown away.
class SelectorParser {
public:
    explicit SelectorParser(std::string_view text) : s_(text) {}

    // Parses one complex selector; `error` names the problem on failure.
    bool parse(Selector& out, std::string& error) {
        skip_space();
        // A combinator is stored on the compound to its right and says how that one relates to its
        // left neighbour. For "ul > li a" the list is ul None, li Child, a Descendant.
        CompoundSelector::Combinator pending = CompoundSelector::None;
        while (pos_ < s_.size()) {
            CompoundSelector c;
            if (!parse_compound(c, error)) return false;
            c.combinator = out.compounds.empty() ? CompoundSelector::None : pending;
            out.compounds.push_back(std::move(c));
            // White space is a combinator only if no '>' follows it, so whether any was skipped
            // must be remembered until the next character is known.
            const bool had_space = skip_space();
            if (pos_ >= s_.size()) break;
            if (s_[pos_] == '>') {
                ++pos_;
                skip_space();
                pending = CompoundSelector::Child;
            } else if (had_space) {
                pending = CompoundSelector::Descendant;
            } else {
                // Reached when something follows a compound directly, as in "a+b". With spaces, "a
                // + b" is first taken as a descendant and then fails in parse_compound at the '+'.
                error = "unexpected character '" + std::string(1, s_[pos_]) + "' in selector";
                return false;
            }
            // Only a '>' can leave the cursor at the end here, since trailing white space has
            // already ended the loop above.
            if (pos_ >= s_.size()) {
                error = "selector ends with a combinator";
                return false;
            }
        }
        if (out.compounds.empty()) {
            error = "empty selector";
            return false;
        }
        // A long selector would overflow the sum; it saturates instead, so it still sorts last.
        int64_t total = 0;
        // Clamping after each compound keeps the running sum within int range. With one id per
        // compound, 2147 of them give 2147000000, which fits, and the next one reaches the limit
        // of 2147483647.
        for (const auto& c : out.compounds)
            total = std::min<int64_t>(total + specificity(c), std::numeric_limits<int>::max());
        out.specificity = static_cast<int>(total);
        return true;
    }

    // Weights are decimal steps: 1000000 for an id, 1000 for each class, attribute or
    // pseudo-class, 1 for a tag or pseudo-element. So "a.b:hover" gives 1 + 1000 + 1000 = 2001. A
    // negation adds the weight of its argument, which makes "p:not(.x)" 1001.
    static int64_t specificity(const CompoundSelector& c) {
        int64_t s = 0;
        if (!c.id.empty()) s += 1000000;
        s += 1000 * static_cast<int64_t>(c.classes.size() + c.attributes.size());
        // Clearing the lowest set bit on each turn runs the loop once per pseudo-class: 101
        // becomes 100, then 0, adding 2000.
        for (uint8_t p = c.pseudo_set; p; p &= static_cast<uint8_t>(p - 1)) s += 1000;
        if (!c.tag.empty()) s += 1;
        if (c.pseudo_element) s += 1;
        for (const auto& n : c.negations) s += specificity(n);
        return s;
    }

private:
    bool skip_space() {
        const size_t start = pos_;
        while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
        return pos_ != start;
    }

    // Returns an empty string and leaves the cursor in place when no name starts here; callers
    // turn that into their own error.
    std::string read_name() {
        const size_t start = pos_;
        while (pos_ < s_.size() && is_name_char(s_[pos_])) ++pos_;
        return std::string(s_.substr(start, pos_ - start));
    }

    // Reads an optional tag or '*', then id, class, attribute and pseudo parts in whatever order
    // they come. It stops without error at the first character that starts none of these, leaving
    // the caller to judge it.
    bool parse_compound(CompoundSelector& c, std::string& error) {
        bool any = false;
        // '*' leaves the tag empty, which matches every tag and adds nothing to the specificity.
        if (pos_ < s_.size() && s_[pos_] == '*') {
            ++pos_;
            any = true;
        } else if (pos_ < s_.size() && is_name_char(s_[pos_])) {
            // Tags are lowered here but compared exactly in matches(), so an element's tag has to
            // be lower case to match. Ids and classes keep their case.
            c.tag = to_lower(read_name());
            any = true;
        }
        while (pos_ < s_.size()) {
            const char ch = s_[pos_];
            if (ch == '#' || ch == '.') {
                ++pos_;
                std::string name = read_name();
                if (name.empty()) {
                    error = "missing name after '" + std::string(1, ch) + "'";
                    return false;
                }
                if (ch == '#')
                    c.id = std::move(name);
                else
                    c.classes.push_back(std::move(name));
            } else if (ch == '[') {
                if (!parse_attribute(c, error)) return false;
            } else if (ch == ':') {
                ++pos_;
                bool element = false;
                if (pos_ < s_.size() && s_[pos_] == ':') {
                    ++pos_;
                    element = true;
                }
                const std::string name = to_lower(read_name());
                // "before" and "after" are accepted with one colon or two; other names after two
                // colons are an error. Both set the same flag, so the compound does not record
                // which was written.
                if (element || name == "before" || name == "after") {
                    if (name != "before" && name != "after") {
                        error = "unknown pseudo-element '" + name + "'";
                        return false;
                    }
                    c.pseudo_element = true;
                } else if (name == "not") {
                    if (pos_ >= s_.size() || s_[pos_] != '(') {
                        error = ":not without an argument";
                        return false;
                    }
                    // The argument ends at the first ')'. A nested ":not(:not(.b))" therefore
                    // hands ":not(.b" to the inner parser, which reports it as unclosed.
                    const size_t close = s_.find(')', pos_);
                    if (close == std::string_view::npos) {
                        error = "unclosed :not(";
                        return false;
                    }
                    // The argument gets a parser of its own, confined to the text between the
                    // parentheses. It may join several parts, as in ":not(.a.b)", but text left
                    // over after one compound, such as a second name after a space, is an error.
                    SelectorParser inner(s_.substr(pos_ + 1, close - pos_ - 1));
                    CompoundSelector neg;
                    inner.skip_space();
                    if (!inner.parse_compound(neg, error)) return false;
                    inner.skip_space();
                    if (inner.pos_ != inner.s_.size()) {
                        error = ":not takes one simple selector";
                        return false;
                    }
                    c.negations.push_back(std::move(neg));
                    pos_ = close + 1;
                } else if (uint8_t flag = pseudo_class_flag(name)) {
                    c.pseudo_set |= flag;
                } else {
                    error = "unknown pseudo-class ':" + name + "'";
                    return false;
                }
            } else {
                break;
            }
            any = true;
        }
        if (!any) {
            error = pos_ < s_.size() ? "unexpected character '" + std::string(1, s_[pos_]) + "' in selector"
                                     : "empty selector";
            return false;
        }
        return true;
    }

    bool parse_attribute(CompoundSelector& c, std::string& error) {
        const size_t close = s_.find(']', pos_);
        if (close == std::string_view::npos) {
            error = "unclosed attribute selector";
            return false;
        }
        std::string_view body = trim(s_.substr(pos_ + 1, close - pos_ - 1));
        // The cursor moves past the bracket at once; from here on only `body` is read.
        pos_ = close + 1;
        AttributeSelector a;
        size_t i = 0;
        while (i < body.size() && is_name_char(body[i])) ++i;
        a.name = std::string(body.substr(0, i));
        if (a.name.empty()) {
            error = "attribute selector without a name";
            return false;
        }
        std::string_view rest = trim(body.substr(i));
        // A bare "[name]" skips this block and keeps the operator the selector was constructed
        // with.
        if (!rest.empty()) {
            // Each operator begins with a different character, so no entry can hide another and
            // their order is free.
            static const std::pair<const char*, AttributeSelector::Op> ops[] = {
                {"~=", AttributeSelector::Includes},  {"|=", AttributeSelector::DashMatch},
                {"^=", AttributeSelector::Prefix},    {"$=", AttributeSelector::Suffix},
                {"*=", AttributeSelector::Substring}, {"=", AttributeSelector::Equals}};
            bool found = false;
            for (auto [text, op] : ops)
                if (rest.rfind(text, 0) == 0) {
                    a.op = op;
                    rest = trim(rest.substr(std::string_view(text).size()));
                    found = true;
                    break;
                }
            if (!found) {
                error = "bad attribute selector operator";
                return false;
            }
            // Quotes come off only as a matching pair. The length check stops a lone quote from
            // serving as both ends.
            if (rest.size() >= 2 && (rest.front() == '"' || rest.front() == '\'') && rest.back() == rest.front())
                rest = rest.substr(1, rest.size() - 2);
            a.value = std::string(rest);
        }
        c.attributes.push_back(std::move(a));
        return true;
    }

    std::string_view s_;
    size_t pos_ = 0;
};

// `v` is null when the element lacks the attribute, and then no operator matches.
bool attribute_matches(const AttributeSelector& a, const std::string* v) {
    if (!v) return false;
    switch (a.op) {
    case AttributeSelector::Exists: return true;
    case AttributeSelector::Equals: return *v == a.value;
    case AttributeSelector::Includes:
        for (auto word : detail::split_values(*v, ' '))
            if (word == a.value) return true;
        return false;
    // Matches the whole value or a prefix that ends at a hyphen: "en" accepts "en" and "en-GB" but
    // not "english".
    case AttributeSelector::DashMatch: return *v == a.value || v->rfind(a.value + "-", 0) == 0;
    // An empty string is a prefix, suffix and substring of every value, so these three operators
    // refuse an empty operand outright.
    case AttributeSelector::Prefix: return !a.value.empty() && v->rfind(a.value, 0) == 0;
    case AttributeSelector::Suffix:
        // The length test must come before compare(): the unsigned subtraction would wrap for a
        // shorter value and compare() would throw.
        return !a.value.empty() && v->size() >= a.value.size() &&
               v->compare(v->size() - a.value.size(), a.value.size(), a.value) == 0;
    case AttributeSelector::Substring: return !a.value.empty() && v->find(a.value) != std::string::npos;
    }
    return false;
}

// Tests compound i against `e`, then the compounds to its left against the ancestors. A child step
// has one candidate, the parent. A descendant step tries each ancestor in turn, because the
// nearest match may fail further left: for "a > b c", a b whose parent is not an a does not end
// the search while another b lies higher up.
bool match_from(const std::vector<CompoundSelector>& cs, size_t i, const Element& e) {
    if (!cs[i].matches(e)) return false;
    if (i == 0) return true;
    const Element* p = e.parent();
    if (cs[i].combinator == CompoundSelector::Child) return p && match_from(cs, i - 1, *p);
    for (; p; p = p->parent())
        if (match_from(cs, i - 1, *p)) return true;
    return false;
}

} // namespace

// Empty fields put no condition on the element, so a compound made from '*' alone matches every
// one.
bool CompoundSelector::matches(const Element& e) const {
    if (pseudo_element) return false;
    if (!tag.empty() && e.tag() != tag) return false;
    if (!id.empty() && e.id() != id) return false;
    // Every requested flag must be set on the element; extra flags on it do no harm.
    if ((e.pseudo_classes() & pseudo_set) != pseudo_set) return false;
    for (const auto& c : classes)
        if (!e.has_class(c)) return false;
    for (const auto& a : attributes)
        if (!attribute_matches(a, e.get_attribute(a.name))) return false;
    for (const auto& n : negations)
        if (n.matches(e)) return false;
    return true;
}

bool Selector::matches(const Element& e) const {
    // The emptiness check also keeps size() - 1 from wrapping.
    return !compounds.empty() && match_from(compounds, compounds.size() - 1, e);
}

// Adds to the rules already held, so a container can be loaded several times and later text wins
// ties. `source_name` is used only in the reports.
bool StyleSheetContainer::load_from_memory(std::string_view input, std::string_view source_name) {
    // Blank the comments, keeping line feeds.
    std::string text(input);
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '/' && text[i + 1] == '*') {
            size_t end = text.find("*/", i + 2);
            const size_t stop = end == std::string::npos ? text.size() : end + 2;
            for (size_t k = i; k < stop; ++k)
                if (text[k] != '\n') text[k] = ' ';
            // The loop's own increment then moves on to the first character after the comment.
            i = stop - 1;
        }
    }
    // Reports come in text order, so counting on from the previous one keeps a sheet full of
    // broken declarations linear.
    size_t counted_to = 0;
    int counted_line = 1;
    auto line_at = [&](size_t pos) {
        // A position before the last one counted restarts from the top, so the line is right even
        // if a report comes out of order.
        if (pos < counted_to) {
            counted_to = 0;
            counted_line = 1;
        }
        counted_line += static_cast<int>(
            std::count(text.begin() + static_cast<long>(counted_to), text.begin() + static_cast<long>(pos), '\n'));
        counted_to = pos;
        return counted_line;
    };
    auto report = [&](size_t pos, const std::string& what) {
        ++warnings_;
        platform::log_warning("markup", "markup: {}",
                              std::string(source_name) + ":" + std::to_string(line_at(pos)) + ": " + what);
    };

    const size_t rules_before = rules_.size();
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && is_space(text[pos])) ++pos;
        if (pos >= text.size()) break;
        const size_t open = text.find_first_of("{}", pos);
        if (open == std::string::npos) {
            report(pos, "text after the last rule");
            break;
        }
        if (text[open] == '}') {
            report(open, "unexpected '}'");
            // Whatever stood before the stray brace is dropped with it, and parsing resumes right
            // after: "a } b {}" still yields the rule for b.
            pos = open + 1;
            continue;
        }
        // Find the matching close brace (nested blocks of at-rules included).
        int depth = 0;
        size_t close = open;
        // The scan starts on the open brace itself, so depth is 1 after the first step. In "@x { p
        // {} }" it runs 1, 2, 1, 0 and stops at the last brace.
        for (; close < text.size(); ++close) {
            if (text[close] == '{')
                ++depth;
            else if (text[close] == '}' && --depth == 0)
                break;
        }
        if (close >= text.size()) {
            report(open, "unclosed block");
            // With no closing brace there is no telling where the next rule starts, so parsing
            // ends here; rules read earlier stay.
            break;
        }
        const std::string_view prelude = trim(std::string_view(text).substr(pos, open - pos));
        const size_t prelude_pos = pos;
        // Moving on before any check lets each `continue` below skip the whole block, nested
        // braces included.
        pos = close + 1;
        if (!prelude.empty() && prelude.front() == '@') {
            report(prelude_pos, "unsupported at-rule '" + std::string(prelude) + "'");
            continue;
        }
        std::vector<Selector> selectors;
        std::string error;
        bool ok = true;
        for (auto part : detail::split_values(prelude, ',')) {
            Selector sel;
            if (!SelectorParser(part).parse(sel, error)) {
                ok = false;
                break;
            }
            selectors.push_back(std::move(sel));
        }
        if (!ok) {
            report(prelude_pos, "rule skipped: " + error);
            continue;
        }
        std::vector<std::pair<PropertyId, Property>> declarations;
        const std::string_view body = std::string_view(text).substr(open + 1, close - open - 1);
        for (auto decl : detail::split_values(body, ';')) {
            // This subtraction holds only while split_values returns views into `body`; pieces
            // that were copies would break the reported line.
            const size_t at = open + 1 + static_cast<size_t>(decl.data() - body.data());
            if (decl.empty()) continue;
            const size_t colon = decl.find(':');
            if (colon == std::string_view::npos) {
                report(at, "declaration without ':' skipped: '" + std::string(decl) + "'");
                continue;
            }
            std::string_view name = trim(decl.substr(0, colon));
            std::string_view value = trim(decl.substr(colon + 1));
            // The mark is ten characters long and is matched in any letter case. It is cut off
            // before the value is parsed.
            if (value.size() > 10 && to_lower(value.substr(value.size() - 10)) == "!important")
                value = trim(value.substr(0, value.size() - 10));
            if (!parse_declaration(name, value, declarations))
                report(at, "declaration skipped: '" + std::string(name) + ": " + std::string(value) + "'");
        }
        // "h1, h2 { ... }" becomes two rules with consecutive orders. The declarations are copied,
        // not moved, since the next selector needs them too.
        for (auto& sel : selectors) {
            StyleRule rule;
            rule.selector = std::move(sel);
            rule.declarations = declarations;
            rule.order = static_cast<uint32_t>(rules_.size());
            rules_.push_back(std::move(rule));
            index_rule(static_cast<uint32_t>(rules_.size() - 1));
        }
    }
    // One added rule is enough for success, whatever else was dropped. Text holding only comments
    // counts as empty, because they are spaces by now.
    return rules_.size() > rules_before || trim(text).empty() || warnings_ == 0;
}

bool StyleSheetContainer::load_from_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        ++warnings_;
        platform::log_error("markup", "markup: {}", "Could not open style sheet '" + path.string() + "'");
        return false;
    }
    std::stringstream buffer;
    buffer << file.rdbuf();
    return load_from_memory(buffer.str(), path.filename().string());
}

// The other container's rules are renumbered to follow the ones here, so they win at equal
// specificity. Each is indexed again because the indexes hold positions in this rules_.
void StyleSheetContainer::merge(const StyleSheetContainer& other) {
    for (const auto& r : other.rules_) {
        rules_.push_back(r);
        rules_.back().order = static_cast<uint32_t>(rules_.size() - 1);
        index_rule(rules_.back().order);
    }
    warnings_ += other.warnings_;
}

// Works on a copy, so both inputs stay as they are, and rules from `other` win ties.
std::shared_ptr<StyleSheetContainer> StyleSheetContainer::combine(const StyleSheetContainer& other) const {
    auto result = std::make_shared<StyleSheetContainer>(*this);
    result->merge(other);
    return result;
}

// Files the rule in exactly one list, chosen by its rightmost compound: id, else first class, else
// tag, else universal_. So "#a .b.c" goes under class b.
void StyleSheetContainer::index_rule(uint32_t index) {
    const StyleRule& r = rules_[index];
    const auto& cs = r.selector.compounds;
    // The last compound is left out, as deps_ records what is asked of ancestors: "li:hover a"
    // adds PseudoHover, "a:hover" adds nothing.
    for (size_t i = 0; i + 1 < cs.size(); ++i) {
        deps_.ancestor_pseudo |= cs[i].pseudo_set;
        if (!cs[i].classes.empty() || !cs[i].attributes.empty() || !cs[i].id.empty()) deps_.ancestor_classes = true;
        for (const auto& n : cs[i].negations) {
            deps_.ancestor_pseudo |= n.pseudo_set;
            if (!n.classes.empty() || !n.attributes.empty()) deps_.ancestor_classes = true;
        }
    }
    const CompoundSelector& last = cs.back();
    if (last.pseudo_element) return; // never matches an element
    if (!last.id.empty())
        by_id_[last.id].push_back(index);
    else if (!last.classes.empty())
        by_class_[last.classes.front()].push_back(index);
    else if (!last.tag.empty())
        by_tag_[last.tag].push_back(index);
    else
        universal_.push_back(index);
}

// Looking in these lists alone is enough, because a rule can match only an element having the id,
// class or tag it is filed under. The pointers lead into rules_ and become invalid when a rule is
// added.
void StyleSheetContainer::collect_matching(const Element& e, std::vector<const StyleRule*>& out) const {
    out.clear();
    auto consider = [&](const std::vector<uint32_t>& list) {
        for (uint32_t i : list)
            if (rules_[i].selector.matches(e)) out.push_back(&rules_[i]);
    };
    if (!e.id().empty())
        if (auto it = by_id_.find(e.id()); it != by_id_.end()) consider(it->second);
    for (const auto& c : e.classes())
        if (auto it = by_class_.find(c); it != by_class_.end()) consider(it->second);
    if (auto it = by_tag_.find(e.tag()); it != by_tag_.end()) consider(it->second);
    consider(universal_);
    // A rule indexed under the first class could be found twice when the element repeats it.
    std::sort(out.begin(), out.end(), [](const StyleRule* a, const StyleRule* b) {
        // Ascending order lets a caller apply the rules from front to back, with later ones
        // overriding.
        if (a->selector.specificity != b->selector.specificity)
            return a->selector.specificity < b->selector.specificity;
        return a->order < b->order;
    });
    // unique() drops only neighbours; the sort has put repeats of a rule side by side, since no
    // two rules share an order.
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

} // namespace markup
