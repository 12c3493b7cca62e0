/*
 * Checks how GameInput merges a controller, a mouse and a timed script into one reading per query.
 * Each test hands a FakeInput's callbacks to a GameInput, changes the fake's fields between reads,
 * and compares the buttons, stick and aim deltas that come out. The script test also passes a
 * manual clock, which it moves by hand.
 */
#include <gtest/gtest.h>

#include "manual_clock.h"
#include "tavriciled/game_input.h"

using namespace std::chrono_literals;
using tavriciled::GameInput;
using tavriciled::InputPlaybackRecord;
using tavriciled::InputSources;

namespace {

// A controller and mouse the test sets directly.
struct FakeInput {
    uint16_t buttons = 0;
    float x = 0, y = 0;
    double sensitivity = 50;
    bool disabled = false;
    bool left_button = false;
    float mouse_dx = 0, mouse_dy = 0;
    float aim_x = 0, aim_y = 0;

    // The callbacks capture this and look at the fields when called, so a test can change an input
    // after construction. The FakeInput must outlive the GameInput that holds them.
    InputSources sources() {
        return InputSources{
            [this](int port, uint16_t& b, float& sx, float& sy) {
                b = port == 0 ? buttons : 0;
                sx = port == 0 ? x : 0;
                sy = port == 0 ? y : 0;
                // An idle port 0 gives false, so in the mouse test a true result can only come
                // from the mouse.
                return port == 0 && (buttons != 0 || x != 0 || y != 0);
            },
            [this] { return sensitivity; },
            [this] { return disabled; },
            [this](float& dx, float& dy) {
                dx = mouse_dx;
                dy = mouse_dy;
            },
            [this] { return left_button; },
            [this](float dx, float dy) {
                aim_x += dx;
                aim_y += dy;
            },
        };
    }
};

struct Reading {
    bool given;
    uint16_t buttons;
    float x, y;
};

Reading read(GameInput& input, int port = 0) {
    Reading r{};
    r.given = input.get_input(port, r.buttons, r.x, r.y);
    return r;
}

} // namespace

TEST(GameInput, StartHeldAtBootReachesTheGameOnlyAfterARelease) {
    FakeInput fake;
    // Built before the buttons are set: the first read, not the constructor, settles whether START
    // was held at boot.
    GameInput input(fake.sources(), {});
    fake.buttons = tavriciled::button_start | 0x8000;
    EXPECT_EQ(read(input).buttons, 0x8000); // START held since the first read: removed
    EXPECT_EQ(read(input).buttons, 0x8000);
    fake.buttons = 0;
    EXPECT_EQ(read(input).buttons, 0); // released
    fake.buttons = tavriciled::button_start;
    EXPECT_EQ(read(input).buttons, tavriciled::button_start); // pressed again: reaches the game
}

TEST(GameInput, StartNotHeldAtBootIsNeverFiltered) {
    FakeInput fake;
    GameInput input(fake.sources(), {});
    EXPECT_EQ(read(input).buttons, 0);
    fake.buttons = tavriciled::button_start;
    EXPECT_EQ(read(input).buttons, tavriciled::button_start);
}

TEST(GameInput, MouseAimAndZTriggerOnlyWithSensitivity) {
    struct Case {
        double sensitivity;
        bool disabled;
        bool aims;
    };
    // Aiming needs both a sensitivity above 0 and a clear disabled flag. The first row passes on 3
    // and -2 and presses Z; the other two leave aim and Z untouched.
    const Case cases[] = {{50, false, true}, {0, false, false}, {50, true, false}};
    for (const Case& c : cases) {
        FakeInput fake;
        fake.sensitivity = c.sensitivity;
        fake.disabled = c.disabled;
        fake.left_button = true;
        fake.mouse_dx = 3;
        fake.mouse_dy = -2;
        GameInput input(fake.sources(), {});
        const Reading r = read(input);
        EXPECT_EQ(r.given, c.aims);
        EXPECT_EQ((r.buttons & tavriciled::button_z) != 0, c.aims);
        EXPECT_EQ(fake.aim_x, c.aims ? 3.0f : 0.0f);
        EXPECT_EQ(fake.aim_y, c.aims ? -2.0f : 0.0f);
        // Other ports never aim.
        fake.aim_x = 0;
        EXPECT_FALSE(read(input, 1).given);
        EXPECT_EQ(fake.aim_x, 0.0f);
    }
}

TEST(GameInput, PlaybackFollowsTheClock) {
    FakeInput fake;
    fake.sensitivity = 0;
    fake.buttons = 0x0001; // the real controller holds a button
    test_support::ManualClock clock;
    // Times are seconds since the first read. The advances below reach 0.6, 2.1 and 3.1, each just
    // past the next record.
    std::vector<InputPlaybackRecord> script = {
        {0.5, 0x8000, 0, 0, 0, 0},
        {2.0, 0, 0, 0, 3, 4}, // aim only: the real controller stays in force
        {3.0, 0, 0.5f, -0.5f, 0, 0},
    };
    GameInput input(fake.sources(), script, clock);
    EXPECT_EQ(read(input).buttons, 0x0001); // first query starts the script's clock
    clock.advance(600ms);
    Reading r = read(input);
    EXPECT_TRUE(r.given);
    EXPECT_EQ(r.buttons, 0x8000);
    EXPECT_EQ(read(input).buttons, 0x8000); // still current
    clock.advance(1500ms);
    r = read(input);
    EXPECT_EQ(r.buttons, 0x0001);
    EXPECT_EQ(fake.aim_x, 3.0f);
    EXPECT_EQ(fake.aim_y, 4.0f);
    clock.advance(1000ms);
    r = read(input);
    // The real controller still holds 0x0001, so 0 shows that a stick record replaces its buttons
    // instead of adding to them.
    EXPECT_EQ(r.buttons, 0);
    EXPECT_EQ(r.x, 0.5f);
    EXPECT_EQ(r.y, -0.5f);
}
