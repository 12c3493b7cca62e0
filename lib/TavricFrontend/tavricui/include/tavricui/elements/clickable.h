#pragma once
// A plain box that reports presses and drags by position, and the pill-shaped button.

#include <functional>
#include <string>
#include <vector>

#include "tavricui/core/element.h"
#include "tavricui/elements/button.h"

namespace tavricui {

class Clickable : public Element {
public:
    Clickable(ResourceId id, Element* parent, bool draggable);
    ~Clickable() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Clickable"; }

    // Called with the window position of a press of the first mouse button.
    void add_pressed_callback(std::function<void(float, float)> callback);
    void add_dragged_callback(std::function<void(float, float, DragPhase)> callback);

private:
    std::vector<std::function<void(float, float)>> pressed_callbacks_;
    std::vector<std::function<void(float, float, DragPhase)>> dragged_callbacks_;
};

class PillButton : public Element {
public:
    // An empty text or icon source leaves that child out.
    PillButton(ResourceId id, Element* parent, const std::string& text, const std::string& icon_src, ButtonStyle style,
               int size);
    ~PillButton() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "PillButton"; }

    // 7 and above are only stored: no colour is applied and no state style registered.
    void set_style(ButtonStyle style);
    void apply_color(theme::color color, bool basic);
    void add_pressed_callback(std::function<void()> callback);

    ButtonStyle style() const { return style_; }
    int size() const { return size_; }
    Svg* icon() const { return icon_; }
    Label* label() const { return label_; }

private:
    ButtonStyle style_ = ButtonStyle::Primary;
    int size_ = 0;
    ButtonStateStyles states_;
    std::vector<std::function<void()>> pressed_callbacks_;
    Svg* icon_ = nullptr;
    Label* label_ = nullptr;
};

} // namespace tavricui
