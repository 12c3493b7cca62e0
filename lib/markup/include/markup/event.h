// Events: parameters, phases and listeners.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace markup {

// Carries one event's type, target and named parameters to listeners. Each listener gets the event
// by mutable reference, so a stop made in one shows to whoever reads the same object next. The
// phase and current element have no public setters; Element, a friend, can write them.
class Element;

// The nonzero values are separate bits, so phases can be combined in a mask: Capture and Bubble
// give 5.
enum class EventPhase : uint8_t { None = 0, Capture = 1, Target = 2, Bubble = 4 };

using EventValue = std::variant<int, float, std::string>;
using EventParameters = std::map<std::string, EventValue, std::less<>>;

class Event {
public:
    Event(std::string type, Element* target, EventParameters parameters)
        : type_(std::move(type)), target_(target), parameters_(std::move(parameters)) {}

    const std::string& type() const { return type_; }
    EventPhase phase() const { return phase_; }
    Element* target() const { return target_; }
    Element* current_element() const { return current_; }
    const EventParameters& parameters() const { return parameters_; }
    // A parameter read as the asked type; `fallback` when absent or of another kind.
    int get_int(std::string_view name, int fallback) const;
    float get_float(std::string_view name, float fallback) const;
    std::string get_string(std::string_view name) const;
    // Tests the name only: for a parameter holding a string this is true, yet get_int answers its
    // fallback.
    bool has_parameter(std::string_view name) const { return parameters_.find(name) != parameters_.end(); }

    // No public method sets the flag again.
    void stop_propagation() { propagating_ = false; }
    bool is_propagating() const { return propagating_; }

private:
    friend class Element;
    std::string type_;
    EventPhase phase_ = EventPhase::None;
    Element* target_;
    Element* current_ = nullptr;
    EventParameters parameters_;
    bool propagating_ = true;
};

class EventListener {
public:
    virtual ~EventListener() = default;
    virtual void process_event(Event& event) = 0;
    // Empty by default, so a listener need only implement process_event.
    virtual void on_attach(Element*) {}
    virtual void on_detach(Element*) {}
};

struct ListenerEntry {
    std::string type;
    // Not owned: destroying the entry leaves the listener alive.
    EventListener* listener;
    bool capture;
};

} // namespace markup
