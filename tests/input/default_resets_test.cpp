/*
 * Checks which bindings a reset writes into an input profile, against a table written out by hand.
 * The tests fill a profile with a junk binding, call reset_input_binding or
 * reset_profile_bindings, then read the slots back, so a slot the reset skipped shows up as junk
 * and is not mistaken for one it emptied. The device passed to the reset picks the defaults.
 * Committed player assignments and replaced default mappings change the outcome, so those tests
 * set them up before they reset.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "tavricinput/default_mappings.h"
#include "tavricinput/input.h"
#include "tavricinput/input_context.h"
#include "tavricinput/input_profiles.h"

namespace {

using namespace tavricinput;
using enum GameInput;

// These are the type numbers in an InputField. The number beside them is a scancode, a button
// number, or an axis number plus one whose sign gives the direction: {axis, -2} is axis 1 pushed
// negative. Adding one gives axis 0 a sign as well.
constexpr uint32_t key = 1, mouse = 2, button = 3, axis = 4;
constexpr InputField empty{};
// No row of the table has the mouse type, so this can never equal an expected default.
constexpr InputField junk{mouse, 99};

// The input layer's own defaults, written out here apart from its tables: per input the two
// bindings a reset gives.
struct Expected {
    InputField keyboard;
    InputField controller0;
    InputField controller1;
};
// Rows stand in GameInput order, because the helpers pair them with inputs by position alone. An
// input without a row at the end would still compile and be expected empty.
const Expected builtin[game_input_count] = {
    {{key, 26}, {axis, -2}, empty},       {{key, 22}, {axis, 2}, empty},        {{key, 4}, {axis, -1}, empty},
    {{key, 7}, {axis, 1}, empty},         {{key, 44}, {button, 0}, empty},      {{key, 225}, {button, 2}, empty},
    {{key, 20}, {axis, 5}, empty},        {{key, 8}, {button, 9}, empty},       {{key, 21}, {axis, 6}, empty},
    {{key, 40}, {button, 6}, empty},      {{key, 82}, {axis, -4}, {button, 8}}, {{key, 81}, {axis, 4}, {button, 10}},
    {{key, 80}, {axis, -3}, {button, 3}}, {{key, 79}, {axis, 3}, {button, 1}},  {{key, 12}, {button, 11}, empty},
    {{key, 14}, {button, 12}, empty},     {{key, 13}, {button, 13}, empty},     {{key, 15}, {button, 14}, empty},
    {{key, 41}, {button, 4}, empty},      {{key, 40}, {button, 0}, empty},      {{key, 106}, {button, 2}, empty},
    {{key, 9}, {button, 3}, {button, 6}}, {{key, 107}, {button, 9}, empty},     {{key, 108}, {button, 10}, empty},
};

class DefaultResetsTest : public ::testing::Test {
protected:
    void SetUp() override { set_single_player_mode(true); }

    // Built before SetUp runs and anew for each test, because gtest constructs a fixture object
    // per test.
    ScopedInputContext input_context_;

    static void fill(int32_t profile) {
        for (uint32_t i = 0; i < game_input_count; ++i) {
            set_input_binding(profile, GameInput(i), 0, junk);
            set_input_binding(profile, GameInput(i), 1, junk);
        }
    }
    // Flattens a profile to two entries per input, slot 0 then slot 1, so input 10 sits at
    // positions 20 and 21. expected() must keep the same layout for the vectors to compare.
    static std::vector<InputField> bindings(int32_t profile) {
        std::vector<InputField> out;
        for (uint32_t i = 0; i < game_input_count; ++i) {
            out.push_back(get_input_binding(profile, GameInput(i), 0));
            out.push_back(get_input_binding(profile, GameInput(i), 1));
        }
        return out;
    }
    static std::vector<InputField> expected(InputDevice device) {
        std::vector<InputField> out;
        for (const Expected& e : builtin) {
            if (device == InputDevice::Keyboard) {
                out.insert(out.end(), {e.keyboard, empty});
            } else if (device == InputDevice::Controller) {
                out.insert(out.end(), {e.controller0, e.controller1});
            } else {
                out.insert(out.end(), {empty, empty});
            }
        }
        return out;
    }
};

TEST_F(DefaultResetsTest, OneInput) {
    struct Row {
        InputDevice device;
        GameInput input;
        InputField binding0;
        InputField binding1;
    };
    // The profile is a controller one throughout, yet the keyboard rows expect keyboard defaults:
    // the device argument decides, not the profile's own device.
    const Row rows[] = {
        {InputDevice::Controller, C_UP, {axis, -4}, {button, 8}},
        {InputDevice::Controller, A, {button, 0}, empty},
        {InputDevice::Controller, APPLY_MENU, {button, 3}, {button, 6}},
        {InputDevice::Keyboard, B, {key, 225}, empty},
        {InputDevice::Keyboard, TAB_RIGHT_MENU, {key, 108}, empty},
        {InputDevice::None, C_UP, empty, empty},
    };
    const int32_t profile = add_input_profile("pad", "Pad", InputDevice::Controller, true);
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.input));
        // Refilled for each row, or the results of earlier rows would remain and hide a reset that
        // wrote nothing.
        fill(profile);
        reset_input_binding(profile, r.device, r.input);
        EXPECT_EQ(get_input_binding(profile, r.input, 0), r.binding0);
        EXPECT_EQ(get_input_binding(profile, r.input, 1), r.binding1);
        // Only that input changes.
        const GameInput neighbour = r.input == A ? B : A;
        // A serves as the neighbour unless A was the input reset, in which case B does.
        EXPECT_EQ(get_input_binding(profile, neighbour, 0), junk);
    }

    fill(profile);
    EXPECT_THROW(reset_input_binding(profile, InputDevice::Controller, COUNT), std::out_of_range);
    // The throw must come before any write, so all the slots still hold junk.
    EXPECT_EQ(bindings(profile), std::vector<InputField>(2 * game_input_count, junk));
    EXPECT_NO_THROW(reset_input_binding(-1, InputDevice::Controller, A));
}

TEST_F(DefaultResetsTest, WholeProfiles) {
    create_builtin_profiles();
    const int32_t keyboard_sp = get_sp_keyboard_profile_index();
    const int32_t player0 = get_or_create_keyboard_player_profile(0);
    const int32_t player1 = get_or_create_keyboard_player_profile(1);
    const int32_t pad = add_input_profile("pad", "Pad", InputDevice::Controller, false);

    struct Row {
        const char* what;
        int32_t profile;
        InputDevice device;
        // Kept apart from device because the two differ for a committed player's keyboard profile,
        // which a keyboard reset empties.
        InputDevice expected_defaults;
    };
    // One player, player 0, is committed: a keyboard claim.
    start_player_assignment();
    assign_keyboard_player();
    commit_player_assignment();
    // The rows below rely on player 0 being committed and player 1 not, so the test stops here if
    // that fails.
    ASSERT_TRUE(is_player_assigned(0, false));
    ASSERT_FALSE(is_player_assigned(1, false));
    const Row rows[] = {
        {"the built-in keyboard profile gets the keyboard defaults", keyboard_sp, InputDevice::Keyboard,
         InputDevice::Keyboard},
        {"a committed player's keyboard profile is emptied", player0, InputDevice::Keyboard, InputDevice::None},
        {"an uncommitted player's keyboard profile gets the defaults", player1, InputDevice::Keyboard,
         InputDevice::Keyboard},
        {"a committed player's profile reset as a controller gets the controller defaults", player0,
         InputDevice::Controller, InputDevice::Controller},
        {"a controller profile gets the controller defaults", pad, InputDevice::Controller, InputDevice::Controller},
        {"device None empties every binding", pad, InputDevice::None, InputDevice::None},
    };
    for (const Row& r : rows) {
        fill(r.profile);
        reset_profile_bindings(r.profile, r.device);
        EXPECT_EQ(bindings(r.profile), expected(r.expected_defaults)) << r.what;
    }
    EXPECT_NO_THROW(reset_profile_bindings(-1, InputDevice::Keyboard));
}

TEST_F(DefaultResetsTest, ReplacedDefaultsReachResets) {
    set_default_mapping_controller(A, {});
    // Three keys for two slots: the reset takes 5 and 6 in order, and 7 lands in neither.
    set_default_mapping_keyboard(B, {{key, 5}, {key, 6}, {key, 7}});
    const int32_t profile = add_input_profile("pad", "Pad", InputDevice::Controller, false);
    fill(profile);
    reset_input_binding(profile, InputDevice::Controller, A);
    reset_input_binding(profile, InputDevice::Keyboard, B);
    EXPECT_EQ(get_input_binding(profile, A, 0), empty);
    EXPECT_EQ(get_input_binding(profile, A, 1), empty);
    EXPECT_EQ(get_input_binding(profile, B, 0), (InputField{key, 5}));
    EXPECT_EQ(get_input_binding(profile, B, 1), (InputField{key, 6}));
    // An empty list is refused for the keyboard, while the controller accepted one above and its
    // reset left both slots empty.
    EXPECT_THROW(set_default_mapping_keyboard(B, {}), std::runtime_error);
}

} // namespace
