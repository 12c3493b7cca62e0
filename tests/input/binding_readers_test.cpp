/*
 * Checks how the input layer turns SDL pad, keyboard, mouse and gyro state into the values a
 * player's bindings read. Pad tests attach a fake pad, add it, and poll so that it enters the read
 * list; the readers then take its buttons and axes. Keys, mouse movement and gyro aim likewise
 * count only after a poll, so the order of setting, polling and reading is what several tests
 * examine. The deadzone and reserved-key tests call their functions directly, with no poll.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "device_fixture.h"

namespace {

using namespace tavricinput;
using input_test::DeviceTest;
using input_test::Pad;

// The first number of an InputField, its input type; the second is the id within that type. 9 is
// used below as a type that matches none of these.
constexpr uint32_t key = 1, mouse = 2, button = 3, axis = 4;

class BindingReadersTest : public DeviceTest {};

TEST_F(BindingReadersTest, AxisDeflectionInTheBoundDirection) {
    const Pad pad = attach_pad();
    add(pad);
    poll_input();

    struct Row {
        int sdl_axis;
        Sint16 raw;
        int axis_id;
        float expected;
    };
    // An axis id is the SDL axis plus one, its sign giving the direction, so axis 0 can have a
    // negative side too. SDL axis 1 pushed to -16384 under id -2 reads 16384 / 32768 = 0.5.
    const Row rows[] = {
        {0, -32768, -1, 1.0f},              // full negative reads exactly 1
        {0, 32767, 1, 32767.0f / 32768.0f}, // full positive falls just short of 1
        {0, -32768, 1, 0.0f},               // the other direction reads nothing
        {0, 32767, -1, 0.0f},
        {1, -16384, -2, 0.5f},
        {3, 8192, 4, 0.25f},
        {4, 32767, 5, 32767.0f / 32768.0f}, // a trigger
        {5, -32768, 6, 0.0f},               // a released trigger
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.axis_id);
        // No poll follows: once the pad is in the read list, a new axis position is visible to the
        // next read.
        set_axis(pad, row.sdl_axis, row.raw);
        EXPECT_EQ(get_controller_axis(0, row.axis_id), row.expected);
        set_axis(pad, row.sdl_axis, 0);
    }

    // Ids that name no axis read 0 however far every axis is pushed.
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
        set_axis(pad, a, -32768);
    }
    // SDL has six axes, so 7 and -7 are the first ids past the end. INT_MIN has no positive
    // counterpart in an int, so it must be turned down without plain negation.
    for (int id : {0, 7, -7, 100, INT_MAX, INT_MIN, INT_MIN + 1}) {
        EXPECT_EQ(get_controller_axis(0, id), 0.0f) << id;
    }
}

TEST_F(BindingReadersTest, EveryPadCountsForEveryPlayerInSinglePlayer) {
    const Pad first = attach_pad();
    const Pad second = attach_pad();
    add(first);
    add(second);
    poll_input();

    set_button(second, SDL_CONTROLLER_BUTTON_A, true);
    // These read 0.25 and 0.5 alone. The 0.5 expected below tells the largest deflection apart
    // from a sum, 0.75, and from the first pad's own value.
    set_axis(first, SDL_CONTROLLER_AXIS_LEFTX, 8192);
    set_axis(second, SDL_CONTROLLER_AXIS_LEFTX, 16384);
    for (int player : {0, 3}) {
        EXPECT_TRUE(get_controller_button(player, SDL_CONTROLLER_BUTTON_A)) << player;
        EXPECT_FALSE(get_controller_button(player, SDL_CONTROLLER_BUTTON_B)) << player;
        // The largest deflection over the pads.
        EXPECT_EQ(get_controller_axis(player, 1), 0.5f) << player;
    }

    // Without a committed assignment no player of the multi-player mode has a pad.
    set_single_player_mode(false);
    EXPECT_FALSE(get_controller_button(0, SDL_CONTROLLER_BUTTON_A));
    EXPECT_EQ(get_controller_axis(0, 1), 0.0f);
    set_single_player_mode(true);
}

TEST_F(BindingReadersTest, ButtonsOutsideTheControllerReadReleased) {
    const Pad pad = attach_pad();
    add(pad);
    poll_input();
    // With every button held, a released reading below can only come from the id being out of
    // range.
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
        set_button(pad, b, true);
    }
    EXPECT_TRUE(get_controller_button(0, SDL_CONTROLLER_BUTTON_DPAD_RIGHT));
    // With the touchpad button, 20, as SDL's last, 21 is the first id past the range.
    for (int b : {21, 22, -1, 1000}) {
        EXPECT_FALSE(get_controller_button(0, b)) << b;
    }
}

TEST_F(BindingReadersTest, PadsJoinAndLeaveTheReadListAtPolls) {
    poll_input();
    const Pad pad = attach_pad();
    set_button(pad, SDL_CONTROLLER_BUTTON_X, true);
    add(pad);
    EXPECT_FALSE(get_controller_button(0, SDL_CONTROLLER_BUTTON_X)) << "read before the next poll";
    poll_input();
    EXPECT_TRUE(get_controller_button(0, SDL_CONTROLLER_BUTTON_X));

    // Lookup by instance id fails at once, but the read list keeps the pad until the next poll, so
    // its state must stay readable in between.
    remove_controller(pad.id);
    EXPECT_EQ(get_controller_by_instance_id(pad.id), nullptr);
    EXPECT_TRUE(get_controller_button(0, SDL_CONTROLLER_BUTTON_X)) << "left the list before the next poll";
    poll_input();
    EXPECT_FALSE(get_controller_button(0, SDL_CONTROLLER_BUTTON_X));
}

// One reading per row: the keys and modifiers held, the pad's state, two bindings of one input.
TEST_F(BindingReadersTest, ReadingsOfOneInputsBindings) {
    const Pad pad = attach_pad();
    add(pad);

    struct Row {
        std::string name;
        std::vector<int> keys;
        uint16_t modifiers;
        Sint16 left_x;  // raw
        Sint16 right_y; // raw
        std::vector<int> pad_buttons;
        InputField first;
        InputField second;
        float analog;
        bool digital;
    };
    // Analog values add up and stop at 1: a held key and a half-pushed axis make 1.5, read as 1.
    // The digital state looks at each binding alone, with an axis pressed from 0.5: 9830 and 13107
    // add to about 0.7 yet neither reaches half, so nothing is pressed. Return, scancode 40, reads
    // released while either alt is held; space, 44, does not.
    const Row rows[] = {
        {"return alone", {40}, 0, 0, 0, {}, {key, 40}, {}, 1.0f, true},
        {"return with left alt", {40}, 0x0100, 0, 0, {}, {key, 40}, {}, 0.0f, false},
        {"return with right alt", {40}, 0x0200, 0, 0, {}, {key, 40}, {}, 0.0f, false},
        {"return with ctrl", {40}, 0x0040, 0, 0, {}, {key, 40}, {}, 1.0f, true},
        {"space with alt", {44}, 0x0300, 0, 0, {}, {key, 44}, {}, 1.0f, true},
        {"key not held", {44}, 0, 0, 0, {}, {key, 45}, {}, 0.0f, false},
        {"scancode past the array", {}, 0, 0, 0, {}, {key, SDL_NUM_SCANCODES}, {}, 0.0f, false},
        {"negative scancode", {}, 0, 0, 0, {}, {key, -1}, {}, 0.0f, false},
        {"two held bindings cap at 1", {44}, 0, 0, 0, {0}, {key, 44}, {button, 0}, 1.0f, true},
        {"pad button", {}, 0, 0, 0, {3}, {button, 3}, {}, 1.0f, true},
        {"axis below half is analog only", {}, 0, 16000, 0, {}, {axis, 1}, {}, 16000.0f / 32768.0f, false},
        {"axis from half is pressed", {}, 0, 16384, 0, {}, {axis, 1}, {}, 0.5f, true},
        {"two part deflections add", {}, 0, 9830, 13107, {}, {axis, 1}, {axis, 4}, 22937.0f / 32768.0f, false},
        {"key and axis add up to 1", {26}, 0, -16384, 0, {}, {key, 26}, {axis, -1}, 1.0f, true},
        {"mouse binding", {}, 0, 0, 0, {}, {mouse, 1}, {}, 0.0f, false},
        {"empty bindings", {44}, 0, 32767, 0, {0}, {}, {}, 0.0f, false},
        {"unknown binding type", {44}, 0, 0, 0, {}, {9, 44}, {}, 0.0f, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The pad and keyboard are shared by all rows, so each row sets the whole state again and
        // nothing held earlier leaks in.
        keyboard_->keys = {};
        for (int k : row.keys) {
            keyboard_->keys[static_cast<size_t>(k)] = 1;
        }
        keyboard_->modifiers = row.modifiers;
        set_axis(pad, SDL_CONTROLLER_AXIS_LEFTX, row.left_x);
        set_axis(pad, SDL_CONTROLLER_AXIS_RIGHTY, row.right_y);
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
            set_button(pad, b, std::find(row.pad_buttons.begin(), row.pad_buttons.end(), b) != row.pad_buttons.end());
        }
        // The first pass also brings the pad into the read list, as it was added without a poll.
        poll_input();
        const InputField bindings[] = {row.first, row.second};
        EXPECT_NEAR(get_analog_value(0, bindings), row.analog, 1e-6f);
        EXPECT_EQ(get_digital_state(0, bindings), row.digital);
    }
}

TEST_F(BindingReadersTest, KeysReadReleasedUntilTheFirstPoll) {
    keyboard_->keys[44] = 1;
    const InputField space[] = {{key, 44}};
    EXPECT_EQ(get_analog_value(0, space), 0.0f);
    EXPECT_FALSE(get_digital_state(0, space));
    poll_input();
    EXPECT_TRUE(get_digital_state(0, space));
}

// Either alt is enough, whatever other modifiers are held, and keypad enter does not count as
// return.
TEST_F(BindingReadersTest, OnlyReturnWithAltIsReserved) {
    EXPECT_TRUE(is_reserved_key(SDL_SCANCODE_RETURN, KMOD_LALT));
    EXPECT_TRUE(is_reserved_key(SDL_SCANCODE_RETURN, KMOD_RALT | KMOD_SHIFT));
    EXPECT_FALSE(is_reserved_key(SDL_SCANCODE_RETURN, KMOD_NONE));
    EXPECT_FALSE(is_reserved_key(SDL_SCANCODE_RETURN, KMOD_CTRL | KMOD_GUI));
    EXPECT_FALSE(is_reserved_key(SDL_SCANCODE_KP_ENTER, KMOD_LALT));
    EXPECT_FALSE(is_reserved_key(SDL_SCANCODE_F4, KMOD_LALT));
}

TEST_F(BindingReadersTest, DeadzoneStretchesTheRestToTheFullRange) {
    struct Row {
        double deadzone;
        float value;
        float expected;
    };
    // The expected value is (|value| - d) / (1 - d) with the sign kept, or 0 inside the deadzone,
    // d being the percentage over 100. At 50, 0.75 gives 0.25 / 0.5 = 0.5. At 100 the divisor
    // would be 0, so full deflection must give 0 and not NaN.
    const Row rows[] = {
        {5, 0.05f, 0.0f},   {5, 0.049f, 0.0f},          {5, -0.049f, 0.0f},       {5, 1.0f, 1.0f},
        {5, -1.0f, -1.0f},  {5, -0.5f, -0.45f / 0.95f}, {5, 0.5f, 0.45f / 0.95f}, {5, 0.0f, 0.0f},
        {0, 0.3f, 0.3f},    {0, -1.0f, -1.0f},          {50, 0.75f, 0.5f},        {100, 1.0f, 0.0f},
        {100, -1.0f, 0.0f}, {100, 0.999f, 0.0f},        {100, 0.0f, 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "deadzone " << row.deadzone << ", value " << row.value);
        options_.joystick_deadzone = row.deadzone;
        // A start value outside -1 to 1 shows up if an output is left unwritten.
        float x = -9.0f;
        float y = -9.0f;
        // The negated value goes in as y, so each row tests both signs and that one axis does not
        // affect the other.
        const float used = apply_joystick_deadzone(row.value, -row.value, x, y);
        EXPECT_FALSE(std::isnan(x) || std::isnan(y));
        EXPECT_NEAR(x, row.expected, 1e-6f);
        EXPECT_NEAR(y, -row.expected, 1e-6f);
        EXPECT_NEAR(used, row.deadzone / 100.0, 1e-7);
    }
}

TEST_F(BindingReadersTest, MouseAndGyroMovementIsLatchedAtPolls) {
    options_.mouse_sensitivity = 50;
    add_mouse_delta(4.0f, -2.0f);
    add_mouse_delta(2.0f, 0.5f);
    add_gyro_aim(77, 0.25f, -1.0f);
    // Starting from 1 proves that the reader writes zeros before the first poll.
    float dx = 1.0f;
    float dy = 1.0f;
    get_mouse_deltas(dx, dy);
    EXPECT_EQ(dx, 0.0f);
    EXPECT_EQ(dy, 0.0f);
    EXPECT_EQ(get_controller_motion(77).latched_gyro, (std::array<float, 2>{0.0f, 0.0f}));

    poll_input();
    get_mouse_deltas(dx, dy);
    // The two movements add to 6 and -1.5, and a sensitivity of 50 percent halves them to 3 and
    // -0.75.
    EXPECT_EQ(dx, 3.0f);
    EXPECT_EQ(dy, -0.75f);
    EXPECT_EQ(get_controller_motion(77).latched_gyro, (std::array<float, 2>{0.25f, -1.0f}));
    // The gyro's record exists but has no pad, so it reads as no controller.
    EXPECT_EQ(get_controller_by_instance_id(77), nullptr);

    // There is no poll here, so the change shows that the sensitivity is looked up at the read:
    // without the option, movement already latched reads as 0.
    options_.has_mouse_sensitivity = false;
    get_mouse_deltas(dx, dy);
    EXPECT_EQ(dx, 0.0f);
    EXPECT_EQ(dy, 0.0f);
    // Switched back on so that the zeros after the next poll come from the lack of new movement,
    // not from the missing option.
    options_.has_mouse_sensitivity = true;

    // Each poll latches only what arrived since the one before.
    poll_input();
    get_mouse_deltas(dx, dy);
    EXPECT_EQ(dx, 0.0f);
    EXPECT_EQ(dy, 0.0f);
    EXPECT_EQ(get_controller_motion(77).latched_gyro, (std::array<float, 2>{0.0f, 0.0f}));
}

} // namespace
