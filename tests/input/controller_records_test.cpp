/*
 * Follows the records kept per joystick instance id: when one gains a pad handle, when a poll
 * lists it for reading, and when its handle is closed. The lookup by instance id follows an add or
 * a removal at once, while button reads follow at the next poll. Tests drop their own reference to
 * a pad where they need SDL to show the input layer's reference alone. The last test makes the
 * same calls from three threads.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "device_fixture.h"
#include "watchdog.h"

namespace {

using namespace tavricinput;
using input_test::DeviceTest;
using input_test::Pad;

class ControllerRecordsTest : public DeviceTest {};

TEST_F(ControllerRecordsTest, RemovedPadIsClosedAtTheFollowingPoll) {
    const Pad pad = attach_pad();
    add(pad);
    // SDL counts the opens of a pad. With the test's reference gone, the lookup by instance id in
    // SDL shows when the layer releases its own.
    drop_own_reference(pad);
    poll_input();
    SDL_GameController* handle = get_controller_by_instance_id(pad.id);
    ASSERT_NE(handle, nullptr);
    SDL_JoystickSetVirtualButton(SDL_GameControllerGetJoystick(handle), SDL_CONTROLLER_BUTTON_A, 1);
    // Brings the button into SDL's state without a poll, so the layer's list of pads stays as it
    // was.
    SDL_GameControllerUpdate();

    remove_controller(pad.id);
    EXPECT_EQ(get_controller_by_instance_id(pad.id), nullptr);
    EXPECT_EQ(SDL_GameControllerFromInstanceID(pad.id), handle) << "still listed, so still open";
    EXPECT_TRUE(get_controller_button(0, SDL_CONTROLLER_BUTTON_A));

    poll_input();
    EXPECT_EQ(SDL_GameControllerFromInstanceID(pad.id), nullptr);
    EXPECT_FALSE(get_controller_button(0, SDL_CONTROLLER_BUTTON_A));
    // Removing an id twice, or one never added, changes nothing.
    remove_controller(pad.id);
    remove_controller(12345);
    poll_input();
}

TEST_F(ControllerRecordsTest, AddingAnOpenPadAgainKeepsOneReference) {
    const Pad pad = attach_pad();
    add(pad);
    // If the second add kept another reference, the one removal below would leave the pad open and
    // the last check would fail.
    add(pad);
    drop_own_reference(pad);
    poll_input();
    EXPECT_NE(SDL_GameControllerFromInstanceID(pad.id), nullptr);
    EXPECT_NE(get_controller_by_instance_id(pad.id), nullptr);

    remove_controller(pad.id);
    poll_input();
    EXPECT_EQ(SDL_GameControllerFromInstanceID(pad.id), nullptr);
}

TEST_F(ControllerRecordsTest, LookupRecordsHaveNoPad) {
    const Pad pad = attach_pad();
    // Asking for the motion of an unknown id makes its record. The reference is held across the
    // add and the polls, so the record must not move.
    ControllerState& record = get_controller_motion(pad.id);
    record.accel = {0.0f, -1.0f, 0.0f};
    record.last_sensor_time = 1234;
    add_gyro_aim(pad.id, 1.0f, 2.0f);
    poll_input();
    EXPECT_EQ(get_controller_by_instance_id(pad.id), nullptr);
    set_button(pad, SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_FALSE(get_controller_button(0, SDL_CONTROLLER_BUTTON_A)) << "a record without a pad is not listed";

    // The pad's arrival fills the same record.
    add(pad);
    poll_input();
    EXPECT_TRUE(get_controller_button(0, SDL_CONTROLLER_BUTTON_A));
    EXPECT_EQ(&get_controller_motion(pad.id), &record);
    EXPECT_EQ(record.last_sensor_time, 1234u);
    // The movement of 1.0 and 2.0 was added before the first poll; nothing of it is left in the
    // latched value after the second.
    EXPECT_EQ(record.latched_gyro, (std::array<float, 2>{0.0f, 0.0f}));
}

// The three threads of the running program at once: a game thread polling and reading, the main
// thread adding and removing pads and feeding movement, the VI thread stepping the rumble.
TEST_F(ControllerRecordsTest, GameMainAndViThreadsTogether) {
    load_default_profiles();
    const Pad steady = attach_pad();
    const Pad coming = attach_pad();
    const Pad refusing = attach_pad(-1);
    add(steady);
    add(refusing);
    // With the default profiles, the held A button reads as 0x8000 and the held D key as x 1.0,
    // constant values the game thread can check in every round.
    set_button(steady, SDL_CONTROLLER_BUTTON_A, true);
    keyboard_->keys[SDL_SCANCODE_D] = 1;
    poll_input();
    constexpr int rounds = 2000;
    std::atomic<int> game_rounds{0};

    test_support::Watchdog watchdog("the input threads ending", std::chrono::seconds(120));
    std::thread game([&] {
        for (int i = 0; i < rounds; ++i) {
            poll_input();
            for (int port = 0; port < 4; ++port) {
                uint16_t buttons = 0;
                float x = 0;
                float y = 0;
                get_n64_input(port, buttons, x, y);
                if (port == 0 && (buttons != 0x8000 || x != 1.0f)) {
                    ADD_FAILURE() << "port 0 read " << buttons << ", x " << x;
                    // Leaving early also keeps game_rounds below rounds, so the check after the
                    // joins fails too.
                    return;
                }
            }
            float dx = 0;
            float dy = 0;
            get_mouse_deltas(dx, dy);
            game_rounds.fetch_add(1, std::memory_order_relaxed);
        }
    });
    std::thread vi([&] {
        for (int i = 0; i < rounds; ++i) {
            // Rumble changes every ten rounds: on for 0 to 9, off for 10 to 19.
            set_rumble(0, (i / 10) % 2 == 0);
            update_rumble();
        }
    });
    // This thread is the main thread.
    for (int i = 0; i < rounds; ++i) {
        // The game thread may not have polled since the last removal, so this add can meet a
        // record whose earlier handle is still waiting to be closed.
        add(coming);
        add_mouse_delta(1.0f, -1.0f);
        add_gyro_aim(coming.id, 0.5f, 0.5f);
        ControllerState& record = get_controller_motion(coming.id);
        record.last_sensor_time = static_cast<uint32_t>(i);
        if (get_controller_by_instance_id(coming.id) == nullptr) {
            ADD_FAILURE() << "an added pad has no handle";
            // Leaves the loop but not the function: destroying a thread that has not been joined
            // ends the program.
            break;
        }
        remove_controller(coming.id);
        // A sensor reading that was queued before the removal makes a record without a pad.
        add_gyro_aim(coming.id, 0.5f, 0.5f);
        add_gyro_aim(steady.id, 0.1f, 0.0f);
    }
    game.join();
    vi.join();
    EXPECT_EQ(game_rounds.load(), rounds);

    // Every reference the main thread handed over and took back is closed by the polls.
    drop_own_reference(coming);
    poll_input();
    EXPECT_EQ(SDL_GameControllerFromInstanceID(coming.id), nullptr);
    EXPECT_NE(SDL_GameControllerFromInstanceID(steady.id), nullptr);
    // The pad that refuses rumble is asked once, however many steps the VI thread makes.
    EXPECT_EQ(refusing.rumble->calls(), 1u);
}

} // namespace
