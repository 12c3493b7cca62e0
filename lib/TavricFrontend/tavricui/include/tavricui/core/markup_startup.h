#pragma once
// The markup engine's start-up pieces: the fonts the UI loads, the event-listener bridge through
// which an event attribute of a document would reach a named program callback, and the debugger
// switch that F8 flips in debug mode.
//
// Present thread, inside the init hook and the engine.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "markup/debugger.h"
#include "markup/event.h"

namespace markup {
class Element;
class FontEngine;
} // namespace markup

namespace tavricui {

// A named program callback: the argument text of the attribute and the event.
using UiEventCallback = std::function<void(const std::string& argument, markup::Event& event)>;

class UiEventListener final : public markup::EventListener {
public:
    UiEventListener(UiEventCallback callback, std::string argument)
        : callback_(std::move(callback)), argument_(std::move(argument)) {}
    void process_event(markup::Event& event) override { callback_(argument_, event); }
    const std::string& argument() const { return argument_; }

private:
    UiEventCallback callback_;
    std::string argument_;
};

// Listeners for attribute values "name" or "name:argument", made once per value and kept. The
// program registers no callbacks, so every value yields none.
class UiEventListenerInstancer {
public:
    explicit UiEventListenerInstancer(std::unordered_map<std::string, UiEventCallback> callbacks = {})
        : callbacks_(std::move(callbacks)) {}

    // The listener of `value`: its name is the text before the first ':' (the whole value when
    // there is none) and its argument the rest from that ':' on (empty without one); null when no
    // callback has the name.
    UiEventListener* instance_event_listener(const std::string& value, markup::Element* element);

private:
    std::unordered_map<std::string, UiEventCallback> callbacks_;
    std::unordered_map<std::string, std::unique_ptr<UiEventListener>> cache_;
};

// The engine's debugger on the UI's markup context (F8 shows and hides it in debug mode).
struct MarkupDebugger {
    std::unique_ptr<markup::Debugger> debugger;
    bool visible() const;
    void toggle();
};

// The font files the UI loads, in order, with whether each is a fallback face: the emoji font
// (fallback) and the glyph font from the assets, the registered primary font, then the extra
// fonts in registration order. Throws std::runtime_error "No primary font was registered with
// tavricui::register_primary_font" when none was registered.
struct FontFile {
    std::filesystem::path path;
    bool fallback = false;
};
std::vector<FontFile> ui_font_files();

// Loads each file that exists into `fonts`; a file that does not load is skipped. Answers the
// number loaded.
size_t load_ui_fonts(markup::FontEngine& fonts, const std::vector<FontFile>& files);

} // namespace tavricui
