#pragma once
// The two push buttons (a text button and a round icon button) and the colour scheme they share
// with the pill button.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tavricui/core/element.h"
#include "tavricui/elements/basic.h"

namespace tavricui {

// 7 and above are stored and change no colour.
enum class ButtonStyle : uint32_t {
    Primary = 0,
    Secondary = 1,
    Tertiary = 2,
    Success = 3,
    Warning = 4,
    Danger = 5,
    Basic = 6
};

// The four state styles of a button, never registered as context resources.
struct ButtonStateStyles {
    Style hover{resource_id_none};
    Style focus{resource_id_none};
    Style disabled{resource_id_none};
    Style hover_disabled{resource_id_none};

    // Registers them under "hover", "focus", "disabled" and both "hover" and "disabled", once.
    void register_on(Element& element);

    // The look of a round button: a transparent border of the theme's width rounded to `radius`,
    // the pointer and dim text, lit by hover and focus, half opaque and without the pointer when
    // disabled. Sets `element`'s own style and these states' (registered by register_on).
    void style_round_button(Element& element, float radius);

    bool registered = false;
};

class Button : public Element {
public:
    // Size is the nominal height in dp (32, 48 or other); the element is size - 2 border widths high.
    Button(ResourceId id, Element* parent, const std::string& text, ButtonStyle style, int size);
    ~Button() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Button"; }
    void set_text(std::string_view text) override;

    void set_style(ButtonStyle style);
    void add_pressed_callback(std::function<void()> callback);

    ButtonStyle style() const { return style_; }
    int size() const { return size_; }
    Label* label() const { return label_; }

private:
    ButtonStyle style_ = ButtonStyle::Primary;
    int size_ = 0;
    ButtonStateStyles states_;
    std::vector<std::function<void()>> pressed_callbacks_;
    Label* label_ = nullptr;
};

class IconButton : public Element {
public:
    // `src` is the path of the SVG icon.
    IconButton(ResourceId id, Element* parent, const std::string& src, ButtonStyle style, int size);
    ~IconButton() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "IconButton"; }

    void set_style(ButtonStyle style);
    void add_pressed_callback(std::function<void()> callback);

    ButtonStyle style() const { return style_; }
    int size() const { return size_; }
    Svg* icon() const { return icon_; }

private:
    ButtonStyle style_ = ButtonStyle::Primary;
    int size_ = 0;
    ButtonStateStyles states_;
    std::vector<std::function<void()>> pressed_callbacks_;
    Svg* icon_ = nullptr;
};

// Shared by every clickable element: "disabled" follows the flag, and the cursor and keyboard focus
// with it.
void apply_enabled_state(Element& element, bool enabled);

} // namespace tavricui
