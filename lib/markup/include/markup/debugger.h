// The debugger of a context: an overlay drawn over the shown documents that outlines the element
// under the pointer and lists its tag, id, classes, box and computed style values, with a log of
// the last events the documents dispatched. Hidden when made.
//
// The overlay is a document of its own that the context lays out and draws after every shown
// document; it takes no input (it is never hit, focused or the target of a key). While shown it
// follows the pointer at each Context::update. Same thread rules as the context it belongs to.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace markup {

class Context;
class Element;
class ElementDocument;

class Debugger {
public:
    // One debugger per context at most; it registers itself with the context and leaves it when
    // destroyed, so it must be destroyed before the context.
    explicit Debugger(Context& context);
    ~Debugger();
    Debugger(const Debugger&) = delete;
    Debugger& operator=(const Debugger&) = delete;

    void set_visible(bool visible);
    bool visible() const { return visible_; }
    // The family of the panel's text (unknown families draw with any regular face).
    void set_font_family(std::string family);

    // The element the panel describes: the one under the pointer at the last update, or null.
    Element* inspected() const { return inspected_; }
    // The panel's lines as last shown: the element's description, then "Events", then the log.
    const std::vector<std::string>& lines() const { return lines_; }
    ElementDocument* document() const { return document_; }

    // Called by the context: before the overlay is laid out, and for every event dispatched in
    // a document of the context while the debugger is shown.
    void refresh();
    void log_event(std::string_view type, const Element& target);
    void forget(const Element* removed);

    static constexpr size_t log_length = 10;

private:
    void describe(const Element& e, std::vector<std::string>& out) const;
    void show_lines(const std::vector<std::string>& lines);

    Context& context_;
    ElementDocument* document_ = nullptr;
    Element* outline_ = nullptr;
    Element* panel_ = nullptr;
    Element* inspected_ = nullptr;
    bool visible_ = false;
    std::vector<std::string> lines_;
    struct LogEntry {
        std::string text;
        int count = 1;
    };
    std::deque<LogEntry> log_;
};

// The text an element is known by in the debugger: tag, "#id" and ".class" for each class.
std::string describe_element(const Element& e);

} // namespace markup
