#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "device_fixture.h"

namespace {

using namespace tavricinput;
using input_test::DeviceTest;
using input_test::Pad;

constexpr uint32_t key = 1;

class GameAnswerTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        pad_ = attach_pad();
        add(pad_);
    }

    // Holds exactly the given keys, pad buttons and raw axis values, then polls.
    void hold(const std::vector<int>& keys, const std::vector<int>& buttons,
              const std::vector<std::pair<int, Sint16>>& axes) {
        keyboard_->keys = {};
        for (int k : keys) {
            keyboard_->keys[static_cast<size_t>(k)] = 1;
        }
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
            set_button(pad_, b, false);
        }
        for (int b : buttons) {
            set_button(pad_, b, true);
        }
        // Sticks centred, triggers released (their lowest raw value).
        for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
            set_axis(pad_, a, a < SDL_CONTROLLER_AXIS_TRIGGERLEFT ? 0 : -32768);
        }
        for (const auto& [a, value] : axes) {
            set_axis(pad_, a, value);
        }
        poll_input();
    }

    struct Answer {
        uint16_t buttons = 0xFFFF;
        float x = NAN;
        float y = NAN;
    };
    static Answer answer(int player = 0) {
        Answer a;
        EXPECT_TRUE(get_n64_input(player, a.buttons, a.x, a.y));
        return a;
    }

    Pad pad_;
};

// The default bindings: keyboard W/S/A/D move, Space is A, Return is Start; the pad's left stick
// moves, its face buttons, triggers and right stick are the N64 buttons.
TEST_F(GameAnswerTest, AnswersOfTheDefaultSinglePlayerProfiles) {
    load_default_profiles();
    enum : int { leftx = 0, lefty = 1, rightx = 2, righty = 3, ltrigger = 4, rtrigger = 5 };
    struct Row {
        std::string name;
        std::vector<int> keys;
        std::vector<int> buttons;
        std::vector<std::pair<int, Sint16>> axes;
        uint16_t expected_buttons;
        float x;
        float y;
        float tolerance = 1e-6f;
    };
    const Row rows[] = {
        {"nothing held", {}, {}, {}, 0, 0, 0},
        {"space is A", {44}, {}, {}, 0x8000, 0, 0},
        {"every button key", {44, 225, 20, 8, 21, 40, 82, 81, 80, 79, 12, 14, 13, 15}, {}, {}, 0xFF3F, 0, 0},
        {"menu keys set no bit", {41, 106, 9, 107, 108}, {}, {}, 0, 0, 0},
        {"D is right", {7}, {}, {}, 0, 1, 0},
        {"W is up", {26}, {}, {}, 0, 0, 1},
        {"S is down", {22}, {}, {}, 0, 0, -1},
        {"A and D cancel", {4, 7}, {}, {}, 0, 0, 0},
        {"W and S cancel", {26, 22}, {}, {}, 0, 0, 0},
        {"pad A", {}, {0}, {}, 0x8000, 0, 0},
        {"pad B on the X button", {}, {2}, {}, 0x4000, 0, 0},
        {"pad start", {}, {6}, {}, 0x1000, 0, 0},
        {"pad shoulder is L", {}, {9}, {}, 0x0020, 0, 0},
        {"pad d-pad", {}, {11, 12, 13, 14}, {}, 0x0F00, 0, 0},
        {"C buttons on face buttons", {}, {8, 10, 3, 1}, {}, 0x000F, 0, 0},
        {"left trigger is Z", {}, {}, {{ltrigger, 32767}}, 0x2000, 0, 0},
        {"right trigger is R", {}, {}, {{rtrigger, 32767}}, 0x0010, 0, 0},
        {"right stick half left is C left", {}, {}, {{rightx, -16384}}, 0x0002, 0, 0},
        {"right stick just short of half", {}, {}, {{righty, 16383}}, 0, 0, 0},
        {"pad and key A together", {44}, {0}, {}, 0x8000, 0, 0},
        {"stick full left", {}, {}, {{leftx, -32768}}, 0, -1, 0},
        {"stick full up", {}, {}, {{lefty, -32768}}, 0, 0, 1},
        {"stick full down", {}, {}, {{lefty, 32767}}, 0, 0, -1, 1e-4f},
        {"stick half right", {}, {}, {{leftx, 16384}}, 0, 0.4736842f, 0},
        {"stick inside the deadzone", {}, {}, {{leftx, 1000}, {lefty, -1600}}, 0, 0, 0},
        {"key beside a stick inside the deadzone", {7}, {}, {{leftx, 1000}}, 0, 1, 0},
        {"stick full left with the right key", {7}, {}, {{leftx, -32768}}, 0, 0, 0},
        {"stick full right with the left key", {4}, {}, {{leftx, 32767}}, 0, 0, 0, 1e-4f},
        {"stick and key the same way clamp", {7}, {}, {{leftx, 32767}}, 0, 1, 0},
        {"stick left and key up", {26}, {}, {{leftx, -32768}}, 0, -1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        hold(row.keys, row.buttons, row.axes);
        const Answer a = answer();
        EXPECT_EQ(a.buttons, row.expected_buttons);
        EXPECT_NEAR(a.x, row.x, row.tolerance);
        EXPECT_NEAR(a.y, row.y, row.tolerance);
    }
}

TEST_F(GameAnswerTest, OnlyAnInputsOwnBindingsSetItsBit) {
    load_default_profiles();
    const int32_t keyboard = get_sp_keyboard_profile_index();
    const int32_t controller = get_sp_controller_profile_index();
    // Accept (menu) shares A's button on the pad by default; give it A's key too, then take A's
    // own bindings away.
    set_input_binding(keyboard, GameInput::ACCEPT_MENU, 0, {key, 44});
    clear_input_binding(keyboard, GameInput::A);
    clear_input_binding(controller, GameInput::A);
    hold({44}, {0}, {});
    EXPECT_EQ(answer().buttons, 0);

    reset_input_binding(controller, InputDevice::Controller, GameInput::A);
    EXPECT_EQ(answer().buttons, 0x8000);
}

TEST_F(GameAnswerTest, FullDeadzoneGivesZeroNeverNaN) {
    load_default_profiles();
    options_.joystick_deadzone = 100;
    for (Sint16 raw : {Sint16(-32768), Sint16(32767), Sint16(0), Sint16(12000)}) {
        SCOPED_TRACE(raw);
        hold({}, {}, {{0, raw}, {1, raw}});
        const Answer a = answer();
        EXPECT_EQ(a.x, 0.0f);
        EXPECT_EQ(a.y, 0.0f);
    }
    // The keyboard still moves at full strength.
    hold({4, 26}, {}, {{0, 32767}});
    const Answer a = answer();
    EXPECT_EQ(a.x, -1.0f);
    EXPECT_EQ(a.y, 1.0f);
}

TEST_F(GameAnswerTest, CapturingUiReadsEveryPortReleased) {
    load_default_profiles();
    options_.capturing = true;
    hold({44, 7, 26}, {0, 6}, {{0, -32768}});
    EXPECT_TRUE(game_input_disabled());
    for (int port = 0; port < 4; ++port) {
        const Answer a = answer(port);
        EXPECT_EQ(a.buttons, 0) << port;
        EXPECT_EQ(a.x, 0.0f) << port;
        EXPECT_EQ(a.y, 0.0f) << port;
    }
    options_.capturing = false;
    EXPECT_EQ(answer().buttons, 0x9000);
}

// Keys typed into a developer window over the game (the inspector) stay there: while it wants the
// keyboard the game's snapshot holds no key, while it wants the mouse no mouse movement; the pads
// still count, and the next poll after it lets go gives the game both again.
TEST_F(GameAnswerTest, AnOverlayWantingTheKeyboardOrTheMouseHidesThemFromTheGame) {
    load_default_profiles();
    // Return (Start) and D (right) held, and the pad's B.
    options_.overlay_keyboard = true;
    add_mouse_delta(6.0f, -4.0f);
    hold({40, 7}, {2}, {});
    Answer a = answer();
    EXPECT_EQ(a.buttons, 0x4000) << "only the pad's B";
    EXPECT_EQ(a.x, 0.0f);
    float dx = 0.0f, dy = 0.0f;
    get_mouse_deltas(dx, dy);
    EXPECT_EQ(dx, 6.0f) << "the mouse is not the keyboard";

    options_.overlay_keyboard = false;
    options_.overlay_mouse = true;
    add_mouse_delta(6.0f, -4.0f);
    hold({40, 7}, {2}, {});
    a = answer();
    EXPECT_EQ(a.buttons, 0x4000 | 0x1000) << "the keys are back at the next poll";
    EXPECT_EQ(a.x, 1.0f);
    get_mouse_deltas(dx, dy);
    EXPECT_EQ(dx, 0.0f);
    EXPECT_EQ(dy, 0.0f);

    options_.overlay_mouse = false;
    add_mouse_delta(6.0f, -4.0f);
    poll_input();
    get_mouse_deltas(dx, dy);
    EXPECT_EQ(dx, 6.0f);
    EXPECT_EQ(dy, -4.0f);
}

TEST_F(GameAnswerTest, NothingBeforeTheProfilesAreLoaded) {
    EXPECT_EQ(get_sp_keyboard_profile_index(), -1);
    EXPECT_EQ(get_sp_controller_profile_index(), -1);
    hold({44, 7}, {0}, {{1, -32768}});
    const Answer a = answer();
    EXPECT_EQ(a.buttons, 0);
    EXPECT_EQ(a.x, 0.0f);
    EXPECT_EQ(a.y, 0.0f);
}

TEST_F(GameAnswerTest, MultiPlayerReadsThePlayersOwnProfiles) {
    load_default_profiles();
    set_single_player_mode(false);
    const int32_t keyboard = get_or_create_keyboard_player_profile(1);
    reset_input_binding(keyboard, InputDevice::Keyboard, GameInput::B);
    set_player_input_profile(1, keyboard, InputDevice::Keyboard);
    set_player_input_profile(1, get_sp_controller_profile_index(), InputDevice::Controller);
    hold({225, 44}, {0}, {});

    // Player 1 has only B on its keyboard profile, and no pad until an assignment commits one.
    EXPECT_EQ(answer(1).buttons, 0x4000);
    // Player 0 keeps the built-in profiles from the player table, where both keys are bound.
    EXPECT_EQ(answer(0).buttons, 0xC000);
    EXPECT_EQ(answer(2).buttons, 0);
    EXPECT_EQ(answer(200).buttons, 0);
    set_single_player_mode(true);
}

TEST_F(GameAnswerTest, AccumulatingAddsToTheWord) {
    load_default_profiles();
    hold({44}, {6}, {});
    uint16_t buttons = 0x0040;
    accumulate_buttons(buttons, 0, -1);
    EXPECT_EQ(buttons, 0x0040);
    accumulate_buttons(buttons, 0, get_sp_keyboard_profile_index());
    EXPECT_EQ(buttons, 0x8040);
    accumulate_buttons(buttons, 0, get_sp_controller_profile_index());
    EXPECT_EQ(buttons, 0x9040);
    accumulate_buttons(buttons, 0, 999);
    EXPECT_EQ(buttons, 0x9040);
}

} // namespace
