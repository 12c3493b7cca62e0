#pragma once
// The mapping list's elements: a block per input group, a row per game input with two binding
// buttons and a trash or reset button, and the invisible margin a focused row is scrolled into
// view with. They know no profiles: the controls page hands each row its input and, through
// set_bindings, the bindings to show. UI thread only; made through ContextId::create_element.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tavricinput/input_types.h"
#include "tavricui/core/element.h"
#include "tavricui/elements/basic.h"
#include "tavricui/elements/button.h"

namespace tavricui {

// What a row knows about its game input.
struct GameInputContext {
    std::string name;
    std::string description;
    tavricinput::GameInput input = tavricinput::GameInput::COUNT;
    bool clearable = true;
};

// An invisible box that overhangs its parent by `margin` dp on every side: scrolling it into
// view brings the parent and that margin into view.
class ScrollBuffer : public Element {
public:
    ScrollBuffer(ResourceId id, Element* parent, float margin);
    std::string_view get_type_name() const override { return "ScrollBuffer"; }
};

// One binding in the glyph font, a question mark for a binding without a glyph, and a pulsing
// dot while a capture runs.
class BindingButton : public Element {
public:
    BindingButton(ResourceId id, Element* parent, std::string_view text);
    ~BindingButton() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "BindingButton"; }

    void set_binding_text(std::string_view text);
    void set_recording(bool recording);
    void add_pressed_callback(std::function<void()> callback);

    bool recording() const { return recording_; }
    const std::string& binding_text() const { return binding_text_; }
    Element* text_element() const { return text_element_; }
    Svg* unknown_icon() const { return unknown_icon_; }
    Element* recording_overlay() const { return recording_overlay_; }
    Element* recording_dot() const { return recording_dot_; }

    // The dot's scale `ms` whole milliseconds after the clock's start.
    static float dot_scale(int64_t ms);

private:
    bool recording_ = false;
    std::string binding_text_;
    Element* text_element_ = nullptr;
    Svg* unknown_icon_ = nullptr;
    Element* recording_overlay_ = nullptr;
    Element* recording_dot_ = nullptr;
    Element* ring_box_ = nullptr;
    Svg* ring_icon_ = nullptr;
    Style hover_style_{resource_id_none};
    Style focus_style_{resource_id_none};
    Style disabled_style_{resource_id_none};
    std::vector<std::function<void()>> pressed_callbacks_;
};

class GameInputRow : public Element {
public:
    using BindFunction = std::function<void(tavricinput::GameInput, int)>;
    using ClearFunction = std::function<void(tavricinput::GameInput, bool reset)>;

    GameInputRow(ResourceId id, Element* parent, const GameInputContext& context, std::function<void()> on_hover,
                 BindFunction on_bind, ClearFunction on_clear_or_reset);
    ~GameInputRow() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "GameInputRow"; }

    // Stops the buttons' recording and rewrites the text of each button whose binding changed.
    void set_bindings(const std::vector<tavricinput::InputField>& bindings);

    tavricinput::GameInput input() const { return input_; }
    const std::vector<BindingButton*>& binding_buttons() const { return binding_buttons_; }
    IconButton* clear_button() const { return clear_button_; }
    ScrollBuffer* scroll_buffer() const { return scroll_buffer_; }

private:
    tavricinput::GameInput input_;
    std::vector<tavricinput::InputField> shown_bindings_;
    ScrollBuffer* scroll_buffer_ = nullptr;
    std::vector<BindingButton*> binding_buttons_;
    IconButton* clear_button_ = nullptr;
    Style active_style_{resource_id_none};
    std::function<void()> on_hover_;
};

class GameInputRowsWrapper : public Element {
public:
    GameInputRowsWrapper(ResourceId id, Element* parent, const std::string& title, bool is_menu_group);
    std::string_view get_type_name() const override { return "GameInputRowsWrapper"; }

    bool is_menu_group() const { return is_menu_group_; }

private:
    bool is_menu_group_ = false;
};

} // namespace tavricui
