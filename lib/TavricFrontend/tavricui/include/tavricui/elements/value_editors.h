#pragma once
// The value editors: a one-line text field (optionally masked), a row of mutually exclusive
// labels, and a numeric slider with a draggable handle and a value text. Each reports user changes
// through its callbacks; the programmatic setters (set_text, set_index, set_value,
// set_input_value) never call them.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tavricui/core/element.h"
#include "tavricui/elements/basic.h"
#include "tavricui/elements/clickable.h"
#include "tavricui/elements/containers.h"

namespace tavricui {

class TextInput : public Element {
public:
    // A field whose text is not visible is a password field.
    TextInput(ResourceId id, Element* parent, bool text_visible);
    ~TextInput() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "TextInput"; }
    void set_text(std::string_view text) override;

    void add_text_changed_callback(std::function<void(const std::string&)> callback);
    void set_focus_callback(std::function<void(bool)> callback);

    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::vector<std::function<void(const std::string&)>> text_changed_callbacks_;
    std::function<void(bool)> focus_callback_;
    Style focus_style_{resource_id_none};
};

// Made only by Radio::add_option.
class RadioOption : public Element {
public:
    RadioOption(ResourceId id, Element* parent, std::string_view label, uint32_t index);
    ~RadioOption() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "LabelRadioOption"; }

    void set_on_clicked(std::function<void(uint32_t)> callback) { on_clicked_ = std::move(callback); }
    void set_on_focus(std::function<void(bool)> callback) { on_focus_ = std::move(callback); }
    uint32_t index() const { return index_; }

private:
    Style hover_style_{resource_id_none};
    Style checked_style_{resource_id_none};
    Style focus_style_{resource_id_none};
    Style disabled_style_{resource_id_none};
    std::function<void(uint32_t)> on_clicked_;
    std::function<void(bool)> on_focus_;
    uint32_t index_ = 0;
};

class Radio : public Container {
public:
    Radio(ResourceId id, Element* parent);
    ~Radio() override;

    void set_nav_auto(NavDirection direction) override;
    void set_nav_none(NavDirection direction) override;
    void set_nav(NavDirection direction, const Element& target) override;
    void set_nav_manual(NavDirection direction, std::string_view selector) override;
    void process_event(const Event& event) override;
    InputValue get_input_value() override;
    void set_input_value(const InputValue& value) override;
    std::string_view get_type_name() const override { return "LabelRadio"; }

    void add_option(std::string_view label);
    void set_index(uint32_t index);
    void add_index_changed_callback(std::function<void(uint32_t)> callback);
    void set_focus_callback(std::function<void(bool)> callback);

    uint32_t index() const { return index_; }
    const std::vector<RadioOption*>& options() const { return options_; }

private:
    void select(uint32_t index, bool force, bool notify);
    // The navigation setting goes to the options the direction reaches.
    template <typename Apply>
    void for_nav_targets(NavDirection direction, Apply apply);

    std::vector<RadioOption*> options_;
    uint32_t index_ = 0;
    std::vector<std::function<void(uint32_t)>> index_changed_callbacks_;
    std::function<void(bool)> focus_callback_;
};

enum class SliderType : uint32_t { Decimal = 0, Percent = 1, Integer = 2 };

class Slider : public Element {
public:
    // The most digits after the point a decimal slider shows.
    static constexpr int max_precision = 9;

    Slider(ResourceId id, Element* parent, SliderType type);
    ~Slider() override;

    void process_event(const Event& event) override;
    InputValue get_input_value() override;
    void set_input_value(const InputValue& value) override;
    std::string_view get_type_name() const override { return "Slider"; }

    // Store the value only; the next set_value shows them.
    void set_min_value(double value) { min_value_ = value; }
    void set_max_value(double value) { max_value_ = value; }
    void set_step_value(double value) { step_value_ = value; }
    // Clamped to 0 to max_precision digits: a larger one would make the text costly to render.
    void set_precision(int precision) { precision_ = std::clamp(precision, 0, max_precision); }
    // Snaps, stores, places the handle and renders the text; calls no callback.
    void set_value(double value);
    void add_value_changed_callback(std::function<void(double)> callback);
    void set_focus_callback(std::function<void(bool)> callback);

    double value() const { return value_; }
    Label* value_label() const { return value_label_; }
    Clickable* track() const { return track_; }
    Clickable* handle() const { return handle_; }
    // The handle's left offset in percent of the bar.
    float handle_percent() const { return handle_percent_; }
    // The value text as last rendered.
    const std::string& value_text() const { return value_text_; }

private:
    void store_value(double value, bool force, bool notify);
    void set_value_from_pointer(float x);
    void render_text();

    SliderType type_ = SliderType::Decimal;
    Label* value_label_ = nullptr;
    Clickable* track_ = nullptr;
    Clickable* bar_ = nullptr;
    Clickable* handle_ = nullptr;
    double value_ = 50.0;
    double min_value_ = 0.0;
    double max_value_ = 100.0;
    double step_value_ = 0.0;
    int precision_ = 0;
    std::vector<std::function<void(double)>> value_changed_callbacks_;
    std::function<void(bool)> focus_callback_;
    float handle_percent_ = 0.0f;
    std::string value_text_;
};

} // namespace tavricui
