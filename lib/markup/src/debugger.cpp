// The debugger's overlay: an outline over the hovered element and a panel of text lines, both
// made of elements with local properties only (the overlay document has no style sheet), rebuilt
// when the lines change.
#include "markup/debugger.h"

#include <cstdio>

#include "markup/context.h"
#include "markup/document.h"
#include "markup/element.h"
#include "markup/property.h"
#include "painter.h"

namespace markup {

namespace {

// For values that go back in as properties: one fixed decimal and no exponent, so 12.34 becomes
// "12.3px".
std::string px_text(float value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1fpx", static_cast<double>(value));
    return text;
}

// For display only: %g keeps six significant digits and drops trailing zeros, so 12.50 reads
// "12.5" and 1234567 reads "1.23457e+06".
std::string number_text(float value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
    return text;
}

// The value is an index into the property's keyword list. An unknown property or a value outside
// the list is shown as a number: 7 with three keywords gives "7".
std::string keyword_text(std::string_view property, int value) {
    const PropertyDefinition* definition = find_property(property);
    if (!definition || value < 0 || static_cast<size_t>(value) >= definition->keywords.size()) {
        return std::to_string(value);
    }
    return definition->keywords[static_cast<size_t>(value)];
}

std::string length_text(const Length& length) {
    switch (length.kind) {
    case Length::Auto: return "auto";
    case Length::Percent: return number_text(length.value) + "%";
    case Length::Px: break;
    }
    return number_text(length.value) + "px";
}

std::string colour_text(const Colour& c) {
    // Needs 10 bytes: "#", eight hex digits and the terminator.
    char text[16];
    std::snprintf(text, sizeof(text), "#%02x%02x%02x%02x", c.red, c.green, c.blue, c.alpha);
    return text;
}

std::string sides_text(const Sides& sides) {
    return number_text(sides.top) + " " + number_text(sides.right) + " " + number_text(sides.bottom) + " " +
           number_text(sides.left);
}

void set_local(Element& e, std::initializer_list<std::pair<const char*, std::string>> properties) {
    for (const auto& [name, value] : properties) e.set_property(name, value);
}

} // namespace

// Gives for example "div#menu.tile.big". log_event also compares events by this text.
std::string describe_element(const Element& e) {
    std::string text = e.tag();
    if (!e.id().empty()) text += "#" + e.id();
    for (const std::string& name : e.classes()) text += "." + name;
    return text;
}

Debugger::Debugger(Context& context) : context_(context) {
    document_ = context_.create_overlay_document();
    set_local(*document_, {{"display", "block"}, {"width", "100%"}, {"height", "100%"}, {"pointer-events", "none"}});
    outline_ = document_->append_child(document_->create_element("div"));
    // With border-box the 2px border lies inside the given size, so the outline covers exactly the
    // drawn box: 100 x 40 leaves 96 x 36 within the border. It stays hidden until refresh() finds
    // a hovered element.
    set_local(*outline_, {{"display", "none"},
                          {"position", "absolute"},
                          {"box-sizing", "border-box"},
                          {"border-width", "2px"},
                          {"border-color", "#30d0ffff"},
                          {"background-color", "#30d0ff30"}});
    panel_ = document_->append_child(document_->create_element("div"));
    // "pre" keeps the double spaces that describe() puts between fields and stops long lines from
    // wrapping.
    set_local(*panel_, {{"display", "block"},
                        {"position", "absolute"},
                        {"top", "8px"},
                        {"right", "8px"},
                        {"width", "520px"},
                        {"padding", "8px"},
                        {"background-color", "#101018e8"},
                        {"border-width", "1px"},
                        {"border-color", "#30d0ffff"},
                        {"color", "#ffffffff"},
                        {"font-size", "14px"},
                        {"line-height", "18px"},
                        {"white-space", "pre"}});
    // Registered once outline_ and panel_ exist, because Context::update() calls refresh() through
    // this pointer and refresh() writes to both.
    context_.set_debugger(this);
}

Debugger::~Debugger() {
    // Unregistered first, so the removal that the unload reports no longer reaches this object.
    // The context must outlive the debugger.
    context_.set_debugger(nullptr);
    context_.unload_overlay_document(document_);
}

void Debugger::set_visible(bool visible) {
    if (visible == visible_) return;
    // Set before refresh(), which returns at once while the flag is false.
    visible_ = visible;
    if (visible_) {
        // Nothing is logged while hidden, so the log starts afresh with each showing.
        log_.clear();
        refresh();
        document_->show(FocusFlag::None);
    } else {
        document_->hide();
        inspected_ = nullptr;
    }
}

// Quoted so that a family name with spaces stays one name.
void Debugger::set_font_family(std::string family) { panel_->set_property("font-family", "\"" + family + "\""); }

void Debugger::describe(const Element& e, std::vector<std::string>& out) const {
    const ComputedValues& c = e.computed();
    const LayoutBox& b = e.box();
    // The position and size come from the drawn box, transform included; margin, border and
    // padding below come from the layout box.
    const Rect at = Painter::drawn_box(e);
    out.push_back(describe_element(e));
    out.push_back("box: " + number_text(at.x) + ", " + number_text(at.y) + "  " + number_text(at.width) + " x " +
                  number_text(at.height));
    out.push_back("margin: " + sides_text(b.margin) + "  border: " + sides_text(b.border));
    out.push_back("padding: " + sides_text(b.padding));
    out.push_back("display: " + keyword_text("display", c.display) +
                  "  position: " + keyword_text("position", c.position));
    out.push_back("width: " + length_text(c.width) + "  height: " + length_text(c.height));
    out.push_back("color: " + colour_text(c.colour) + "  background-color: " + colour_text(c.background_colour));
    out.push_back("font: " + number_text(c.font_size) + "px " + std::to_string(c.font_weight) + " \"" + c.font_family +
                  "\"  line-height: " + number_text(c.line_height) + "px");
    out.push_back("opacity: " + number_text(c.opacity) + "  visibility: " + keyword_text("visibility", c.visibility));
    out.push_back("overflow: " + keyword_text("overflow-x", c.overflow_x) + " " +
                  keyword_text("overflow-y", c.overflow_y));
    out.push_back("focus: " + keyword_text("focus", c.focus) +
                  "  tab-index: " + keyword_text("tab-index", c.tab_index) +
                  "  pointer-events: " + keyword_text("pointer-events", c.pointer_events));
    // These properties act only on flex containers, so other elements do not list them.
    if (c.display == keyword::DisplayFlex || c.display == keyword::DisplayInlineFlex) {
        out.push_back("flex-direction: " + keyword_text("flex-direction", c.flex_direction) +
                      "  justify-content: " + keyword_text("justify-content", c.justify_content) +
                      "  align-items: " + keyword_text("align-items", c.align_items));
    }
}

void Debugger::refresh() {
    if (!visible_) return;
    // Read anew on each refresh; update() settles the hover before calling this, so the panel
    // follows content that moved under a resting pointer.
    inspected_ = context_.hover_element();
    std::vector<std::string> lines;
    if (inspected_) {
        describe(*inspected_, lines);
        // Where the element is drawn and hit, which a transform (a translated tile) moves away
        // from its layout box.
        const Rect at = Painter::drawn_box(*inspected_);
        set_local(*outline_, {{"display", "block"},
                              {"left", px_text(at.x)},
                              {"top", px_text(at.y)},
                              {"width", px_text(at.width)},
                              {"height", px_text(at.height)}});
    } else {
        lines.push_back("(nothing under the pointer)");
        outline_->set_property("display", "none");
    }
    lines.push_back("Events");
    // Oldest first. A run of three reads like "click div.tile (x3)", a single event has no count.
    for (const LogEntry& entry : log_)
        lines.push_back(entry.count > 1 ? entry.text + " (x" + std::to_string(entry.count) + ")" : entry.text);
    show_lines(lines);
}

void Debugger::show_lines(const std::vector<std::string>& lines) {
    // Equal lines leave the rows alone, so an unchanged panel is not rebuilt and laid out again
    // every frame.
    if (lines == lines_) return;
    lines_ = lines;
    while (panel_->child_count() > 0) panel_->remove_child(panel_->child(0));
    for (const std::string& line : lines_) {
        // One block per line puts each on a row of its own.
        Element* row = panel_->append_child(document_->create_element("div"));
        row->set_property("display", "block");
        row->append_child(document_->create_text_node(line));
    }
}

void Debugger::log_event(std::string_view type, const Element& target) {
    // Events on the overlay's own elements are left out, or the panel would report on itself.
    if (!visible_ || target.owner_document() == document_) return;
    // Since runs are matched by text and not by identity, moves across two neighbours both
    // described as "div.row" count as one run.
    std::string text = std::string(type) + " " + describe_element(target);
    // A run of the same event (the pointer moving over one element) is one line with a count.
    if (!log_.empty() && log_.back().text == text) {
        ++log_.back().count;
        return;
    }
    // A run takes one place however long it is; beyond log_length the oldest entries are dropped
    // from the front.
    log_.push_back({std::move(text), 1});
    while (log_.size() > log_length) log_.pop_front();
}

// Called by the context for each reported removal. Removing an ancestor takes the inspected
// element with it, so both cases clear the pointer before it dangles.
void Debugger::forget(const Element* removed) {
    if (inspected_ && (inspected_ == removed || removed->is_ancestor_of(inspected_))) inspected_ = nullptr;
}

} // namespace markup
