// The input layer's context holds all of its state: a fresh one starts empty, and when it ends the
// one before is in use again, as it was.
#include <gtest/gtest.h>

#include "tavricinput/input_context.h"
#include "tavricinput/input_profiles.h"
#include "tavricinput/input_state.h"
#include "tavricinput/ui_services.h"

namespace {

using namespace tavricinput;

TEST(InputContext, AFreshContextStartsEmptyAndTheOneBeforeComesBack) {
    const ScopedInputContext outer;
    const int32_t mine = add_input_profile("mine", "Mine", InputDevice::Keyboard, true);
    set_single_player_mode(true);
    UiServices services;
    services.get_joystick_deadzone = [] { return 30.0; };
    set_ui_services(services);
    {
        const ScopedInputContext inner;
        EXPECT_EQ(find_input_profile("mine"), -1);
        EXPECT_FALSE(is_single_player_mode());
        EXPECT_FALSE(ui_services().get_joystick_deadzone);
        add_input_profile("other", "Other", InputDevice::Keyboard, true);
    }
    EXPECT_EQ(find_input_profile("mine"), mine);
    EXPECT_EQ(find_input_profile("other"), -1);
    EXPECT_TRUE(is_single_player_mode());
    ASSERT_TRUE(ui_services().get_joystick_deadzone);
    EXPECT_EQ(ui_services().get_joystick_deadzone(), 30.0);
}

} // namespace
