// Style sheets: selectors, rules and the containers documents are styled with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "markup/property.h"

namespace markup {

class Element;

// Dynamic states an element can be in; selectors test them with pseudo-classes.
enum PseudoClass : uint8_t {
    PseudoHover = 1 << 0,
    PseudoActive = 1 << 1,
    PseudoFocus = 1 << 2,
    PseudoChecked = 1 << 3,
    PseudoDisabled = 1 << 4,
    PseudoFocusVisible = 1 << 5,
};
// The flag of a pseudo-class name, 0 when the name is not one of them.
uint8_t pseudo_class_flag(std::string_view name);

struct AttributeSelector {
    enum Op : uint8_t { Exists, Equals, Includes, DashMatch, Prefix, Suffix, Substring };
    std::string name;
    Op op = Exists;
    std::string value;
};

struct CompoundSelector {
    std::string tag; // empty: any
    std::string id;
    std::vector<std::string> classes;
    std::vector<AttributeSelector> attributes;
    uint8_t pseudo_set = 0;                                                  // pseudo-classes that must be on
    std::vector<CompoundSelector> negations;                                 // :not(...)
    bool pseudo_element = false;                                             // :before/:after: never matches an element
    enum Combinator : uint8_t { None, Descendant, Child } combinator = None; // relation to the compound on its left

    bool matches(const Element& e) const;
};

struct Selector {
    std::vector<CompoundSelector> compounds; // left to right
    int specificity = 0;
    bool matches(const Element& e) const;
};

struct StyleRule {
    Selector selector;
    std::vector<std::pair<PropertyId, Property>> declarations;
    uint32_t order = 0; // position among all rules of its container (later wins on equal specificity)
};

// Reacts to state changes: what a change of one pseudo-class, class or attribute can affect.
struct SelectorDependencies {
    uint8_t ancestor_pseudo = 0;   // pseudo-classes tested on an ancestor compound
    bool ancestor_classes = false; // classes or attributes tested on an ancestor compound
};

// An ordered set of rules. Immutable once built; shared between documents by shared_ptr.
// Built on one thread, then read from any.
class StyleSheetContainer {
public:
    StyleSheetContainer() = default;

    // Parses `text`; rules that do not parse are skipped and reported to the log as
    // "<source_name>:<line>: <reason>". Answers false only when nothing at all could be read.
    bool load_from_memory(std::string_view text, std::string_view source_name);
    // Reads a file and parses it under the file's name; a file that cannot be read is reported
    // and leaves the container unchanged (false).
    bool load_from_file(const std::filesystem::path& path);

    // Appends the rules of `other` after this container's rules, so they win on equal specificity.
    void merge(const StyleSheetContainer& other);
    // A new container: this one's rules, then `other`'s.
    std::shared_ptr<StyleSheetContainer> combine(const StyleSheetContainer& other) const;

    const std::vector<StyleRule>& rules() const { return rules_; }
    const SelectorDependencies& dependencies() const { return deps_; }
    size_t warning_count() const { return warnings_; }

    // The rules whose selector matches `e`, in cascade order (specificity, then order).
    void collect_matching(const Element& e, std::vector<const StyleRule*>& out) const;

private:
    void index_rule(uint32_t index);

    std::vector<StyleRule> rules_;
    SelectorDependencies deps_;
    size_t warnings_ = 0;
    // Rule indices keyed by the rightmost compound: id, first class, tag, or none of them.
    std::unordered_map<std::string, std::vector<uint32_t>> by_id_, by_class_, by_tag_;
    std::vector<uint32_t> universal_;
};

} // namespace markup
