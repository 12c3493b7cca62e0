#pragma once
// What the input layer asks of the menus and the UI. The UI depends on the input layer, so the
// input layer cannot call it directly: the program installs this record of functions at
// start-up, and tests install their own.
//
// An empty entry answers as if the option or the UI did not exist: no option, 0, not capturing.

#include <functional>

namespace tavricinput {

struct UiServices {
    // The general options. The getters are only asked after their has_ function said yes,
    // except the deadzone, which every general option group holds.
    std::function<bool()> has_rumble_strength;
    std::function<double()> get_rumble_strength;      // 0 to 100
    std::function<bool()> has_mouse_sensitivity;
    std::function<double()> get_mouse_sensitivity;    // 0 to 100
    std::function<double()> get_joystick_deadzone;    // 0 to 100
    // True while a shown UI context captures input; the game then reads every port as released.
    std::function<bool()> is_context_capturing_input;
};

// Replaces the record. Main thread at start-up, before the runtime starts (tests: while no
// other thread uses the input layer); every other thread only reads it afterwards.
void set_ui_services(UiServices services);

// The installed record. Any thread, after start-up.
const UiServices& ui_services();

} // namespace tavricinput
