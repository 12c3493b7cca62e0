#pragma once
// The smallest element classes: a flex box, a box that scrolls on one axis, a border drawn around
// or inside its parent without taking part in layout or input, and the focus border that pulses
// while its parent has the focus. Beside them the colour animation every animated element shares.
//
// Made through ContextId::create_element on the thread that has the context open, like every element.

#include <cstdint>

#include "tavricui/core/element.h"

namespace tavricui {

enum class ScrollDirection : uint32_t { Horizontal = 0, Vertical = 1 };

class Container : public Element {
public:
    Container(ResourceId id, Element* parent, FlexDirection direction, JustifyContent justify, uint32_t events_enabled);
    ~Container() override;
    std::string_view get_type_name() const override { return "Container"; }
};

class ScrollContainer : public Element {
public:
    // A direction other than the two named fills the parent without scrolling.
    ScrollContainer(ResourceId id, Element* parent, ScrollDirection direction);
    ~ScrollContainer() override;
    std::string_view get_type_name() const override { return "ScrollContainer"; }
};

// The caller sets the border colour and the corner radius.
class PseudoBorder : public Element {
public:
    // A border_width of 0 or below draws the theme's border width. Outside, the border runs around
    // the parent at a distance of `gap`.
    PseudoBorder(ResourceId id, Element* parent, bool inside, float border_width, float gap);
    ~PseudoBorder() override;
    std::string_view get_type_name() const override { return "PseudoBorder"; }
};

// Pulses while its parent's "focus" state is on: one Update per UI frame from the moment the state
// turns on; when it turns off the Updates stop and the border takes its resting colour at once.
class FocusBorder : public PseudoBorder {
public:
    FocusBorder(ResourceId id, Element* parent, bool wide);
    ~FocusBorder() override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "FocusBorder"; }

protected:
    void parent_state_changed(std::string_view state, bool enabled) override;

private:
    static Color unfocused_color();
    void show(const Color& color);

    bool pulsing_ = false;
    // The colour last given to the style: a frame whose colour did not change sets nothing.
    Color shown_{};
};

// Each channel lerped as floats, truncated toward zero and kept in 0..255.
Color lerp_color(const Color& from, const Color& to, float t);
// A triangle wave from SecondaryL (at 0 and a whole period) to Secondary (at half the period) on
// the UI clock. UI thread.
Color get_pulse_color(uint32_t period_ms);

} // namespace tavricui
