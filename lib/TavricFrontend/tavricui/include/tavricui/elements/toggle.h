#pragma once
// An on/off switch with a sliding knob, and its two-icon variant. A click flips the state at once
// (callbacks see the new state) while the knob catches up at a fixed speed, one step per Update on
// the UI clock.

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "tavricui/core/element.h"
#include "tavricui/elements/basic.h"

namespace tavricui {

class PseudoBorder;
class FocusBorder;

struct ToggleColors {
    theme::color border;
    theme::color hover_background;
    theme::color knob;
    theme::color knob_disabled;
};

class Toggle : public Element {
public:
    Toggle(ResourceId id, Element* parent, bool large);
    ~Toggle() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Toggle"; }
    virtual ToggleColors get_unchecked_colors() const;
    virtual ToggleColors get_checked_colors() const;
    virtual void set_checked_internal(bool checked, bool animate, bool force, bool notify);

    // Shows a stored value: the knob moves at once and no callback is called.
    void set_checked(bool checked);
    // Called with the new state, only on user clicks.
    void add_checked_callback(std::function<void(bool)> callback);

    Element* knob() const { return knob_; }
    float knob_position() const { return knob_position_; }

protected:
    // The knob's left offset in dp for a state of this size variant.
    float target_position(bool checked) const;
    void apply_colors(bool checked);

    // The knob speed in dp per second.
    static constexpr float knob_speed = 740.0f;

    Element* knob_ = nullptr;
    PseudoBorder* border_ = nullptr;
    FocusBorder* focus_border_ = nullptr;
    float knob_position_ = 0.0f;
    int64_t last_update_time_ = 0;
    std::vector<std::function<void(bool)>> checked_callbacks_;
    // Per element (toggle, knob, border): "hover", "focus", "disabled", "checked" and the three
    // combined with "checked", in that order.
    struct StateSet {
        std::array<Style, 7> styles{Style{resource_id_none}, Style{resource_id_none}, Style{resource_id_none},
                                    Style{resource_id_none}, Style{resource_id_none}, Style{resource_id_none},
                                    Style{resource_id_none}};
        void register_on(Element& element);
    };
    StateSet toggle_states_;
    StateSet knob_states_;
    StateSet border_states_;
    bool checked_ = false;
    bool large_ = false;
};

class IconToggle : public Toggle {
public:
    IconToggle(ResourceId id, Element* parent, std::string_view left_icon, std::string_view right_icon, bool large);
    ~IconToggle() override;

    std::string_view get_type_name() const override { return "IconToggle"; }
    ToggleColors get_unchecked_colors() const override;
    void set_checked_internal(bool checked, bool animate, bool force, bool notify) override;

    Svg* left_icon() const { return left_icon_; }
    Svg* right_icon() const { return right_icon_; }

private:
    Svg* left_icon_ = nullptr;
    Svg* right_icon_ = nullptr;
};

} // namespace tavricui
