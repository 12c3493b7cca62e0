/*
 * Logs the visible texts of shown UI documents, with one line when a context's texts are new or
 * changed and another when it is hidden. The frame pass joins a document's text nodes into one
 * string and compares it with the string last printed for that context key. Hiding a context
 * erases its stored string, so showing it again prints again even if the texts are the same.
 */
#include <algorithm>
#include <string_view>

#include "markup/document.h"
#include "markup/element.h"
#include "platform/log.h"
#include "ui_state.h"

namespace tavricui {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Blank text has no character to keep, and substr would throw if it were given npos.
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

void collect(const markup::Element& element, std::string& out) {
    // An invisible element also keeps its whole subtree out of the log, since its children are not
    // visited.
    if (!element.is_visible()) {
        return;
    }
    if (element.tag() == "#text") {
        const std::string text = element.get_inner_text();
        const std::string_view shown = trimmed(text);
        if (!shown.empty()) {
            // The recursion shares one output string, so the separator also falls between texts
            // from different branches and blank texts leave no empty slot.
            if (!out.empty()) {
                out += " | ";
            }
            out.append(shown);
        }
        return;
    }
    for (const auto& child : element.children()) {
        collect(*child, out);
    }
}

// The type part of the first element's markup id ("LauncherMenu-3" names "LauncherMenu").
std::string context_name(const markup::ElementDocument& document, ContextId id) {
    for (const auto& child : document.children()) {
        const std::string& markup_id = child->id();
        if (!markup_id.empty()) {
            // Cuts at the last hyphen, so "A-B-3" gives "A-B"; without a hyphen rfind gives npos
            // and the whole id is kept.
            return markup_id.substr(0, markup_id.rfind('-'));
        }
    }
    return "context " + std::to_string(id.slot_map_key);
}

} // namespace

std::string document_texts(const markup::ElementDocument& document) {
    std::string out;
    for (const auto& child : document.children()) {
        collect(*child, out);
    }
    return out;
}

void UiTextLog::frame(const std::vector<ShownContext>& shown) {
    if (!enabled_) {
        return;
    }
    for (const ShownContext& context : shown) {
        if (context.document == nullptr) {
            continue;
        }
        std::string texts = document_texts(*context.document);
        auto printed = printed_.find(context.id.slot_map_key);
        if (printed != printed_.end() && printed->second == texts) {
            continue;
        }
        platform::log_info("ui", "UI shows {}: {}", context_name(*context.document, context.id), texts);
        printed_[context.id.slot_map_key] = std::move(texts);
    }
}

void UiTextLog::hidden(ContextId id) {
    // A context with no stored entry had no show line, so it gets no hide line either.
    if (!enabled_ || printed_.erase(id.slot_map_key) == 0) {
        return;
    }
    std::string name = "context " + std::to_string(id.slot_map_key);
    if (const markup::ElementDocument* document = id.get_document()) {
        name = context_name(*document, id);
    }
    platform::log_info("ui", "UI hides {}", name);
}

} // namespace tavricui
