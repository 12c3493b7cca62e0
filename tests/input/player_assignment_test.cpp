/*
 * Drives the assignment of pads and the keyboard to player slots by feeding SDL events in and
 * reading the slots back. A slot exists in two versions: presses fill the one being assigned, read
 * with true as the last argument, and a commit makes it the one in force, read with false. In
 * multi-player mode button queries follow the committed slots. The later tests cover the profiles
 * that go with this, from a pad's arrival in the event queue to its known or pending state. Time
 * comes from a clock that the tests move by hand.
 */
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "event_fixture.h"
#include "manual_clock.h"
#include "tavricinput/input_profiles.h"

namespace {

using namespace tavricinput;
using namespace input_test;
using namespace std::chrono_literals;

// Puts a manual clock under the assignment code so that ages can be compared exactly instead of
// within a tolerance.
class PlayerAssignmentTest : public EventTest {
protected:
    void SetUp() override {
        // Set ahead of the base set-up, so that anything done there with the clock already sees
        // the manual one.
        assignment_clock_ = &clock_;
        EventTest::SetUp();
    }

    test_support::ManualClock clock_{platform::Clock::time_point{std::chrono::seconds(100)}};
};

// Claims: a pad's first press claims a slot, later presses only refresh its time; the first key
// claims the keyboard once, later keys refresh it; arrows do nothing and Escape ends the
// assignment without telling the screen.
TEST_F(PlayerAssignmentTest, ClaimsAndRefreshes) {
    const Pad pad = attach_pad();
    add(pad);
    // The slot is compared with this handle further down; asserting that it is not null keeps that
    // comparison from passing on two nulls.
    const SDL_GameController* handle = get_controller_by_instance_id(pad.id);
    ASSERT_NE(handle, nullptr);

    EXPECT_FALSE(is_capturing_input());
    start_player_assignment();
    EXPECT_TRUE(is_capturing_input());
    EXPECT_TRUE(player_assignment_in_progress());
    EXPECT_TRUE(is_player_being_assigned(0));

    handle_sdl_event(button(SDL_CONTROLLERBUTTONDOWN, pad.id, SDL_CONTROLLER_BUTTON_A));
    // One player is all an assignment needs.
    EXPECT_TRUE(player_assignment_full());
    // Being full ends the capture of input but not the assignment itself: the presses below still
    // refresh slot 0, and the keyboard can still claim slot 1.
    EXPECT_FALSE(player_assignment_in_progress());
    EXPECT_FALSE(is_capturing_input());
    // The claim shows only in the version being assigned; the committed one stays empty until a
    // commit.
    EXPECT_TRUE(is_player_assigned(0, true));
    EXPECT_FALSE(is_player_assigned(0, false));
    EXPECT_EQ(get_player_slot(0, true).controller, handle);
    EXPECT_EQ(get_player_input_device(0, true), InputDevice::Controller);

    clock_.advance(5ms);
    // Ages are in nanoseconds, so 5 ms reads as 5'000'000. The next press of the same pad brings
    // the age back to 0 and must not claim slot 1.
    EXPECT_EQ(get_player_assignment_age(0), 5'000'000);
    handle_sdl_event(button(SDL_CONTROLLERBUTTONDOWN, pad.id, SDL_CONTROLLER_BUTTON_B));
    EXPECT_EQ(get_player_assignment_age(0), 0);
    EXPECT_FALSE(is_player_assigned(1, true));

    EXPECT_FALSE(keyboard_assigned());
    handle_sdl_event(key_down(SDL_SCANCODE_LEFT));
    EXPECT_FALSE(keyboard_assigned());
    // Slot 0 was last refreshed just before this step. The Q press comes 3 ms later and claims
    // slot 1; after 4 ms more the ages are 3 + 4 = 7 ms and 4 ms. W then resets slot 1 alone.
    clock_.advance(3ms);
    handle_sdl_event(key_down(SDL_SCANCODE_Q));
    EXPECT_TRUE(keyboard_assigned());
    EXPECT_EQ(get_player_input_device(1, true), InputDevice::Keyboard);
    clock_.advance(4ms);
    EXPECT_EQ(get_player_assignment_age(0), 7'000'000);
    EXPECT_EQ(get_player_assignment_age(1), 4'000'000);
    handle_sdl_event(key_down(SDL_SCANCODE_W));
    EXPECT_EQ(get_player_assignment_age(1), 0);
    EXPECT_EQ(get_player_assignment_age(0), 7'000'000);
    EXPECT_FALSE(is_player_assigned(2, true));
    // An unclaimed slot also reports age 0, so an age of 0 does not by itself tell a fresh claim
    // from an empty slot.
    EXPECT_EQ(get_player_assignment_age(2), 0);
    EXPECT_EQ(get_player_input_device(2, true), InputDevice::None);

    handle_sdl_event(key_down(SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(is_assigning_players());
    // A key after Escape must not revive the assignment, and the abandoned claims must not reach
    // the committed slots.
    handle_sdl_event(key_down(SDL_SCANCODE_Q));
    EXPECT_FALSE(is_player_assigned(0, false));
    EXPECT_FALSE(all_players_assigned());
    EXPECT_EQ(std::count(ui_.lines.begin(), ui_.lines.end(), "close assign"), 0);
}

// A committed pad serves player 0 in multi-player mode; the assign-players screen closes at the
// next event; a removed pad leaves no handle in any slot.
TEST_F(PlayerAssignmentTest, CommitThenRemoveThePad) {
    load_default_profiles();
    set_single_player_mode(false);
    const Pad pad = attach_pad();
    add(pad);
    // Ties the pad's identity to a profile beforehand; the commit is expected to give player 0
    // this same profile.
    const int32_t profile = get_or_create_controller_profile(get_controller_identity(pad.controller));
    set_controller_profile(get_controller_identity(pad.controller), profile);
    // The test gives up its own reference so that the input layer holds the last one. Otherwise
    // SDL would still find the pad open at the end, after the layer had released it.
    drop_own_reference(pad);
    poll_input();

    start_player_assignment();
    handle_sdl_event(button(SDL_CONTROLLERBUTTONDOWN, pad.id, SDL_CONTROLLER_BUTTON_A));
    SDL_GameController* handle = get_controller_by_instance_id(pad.id);
    // Built around the layer's handle because the test's own reference is gone. The button stays
    // held from here on, so the commit alone turns the reading for player 0 from false to true.
    set_button(Pad{pad.device_index, handle, pad.id, nullptr}, SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_FALSE(get_controller_button(0, SDL_CONTROLLER_BUTTON_A)) << "nothing committed yet";

    // Drops the lines recorded so far, so that the exact comparison below covers just the commit
    // and the two wheel events.
    ui_.lines.clear();
    commit_player_assignment();
    EXPECT_TRUE(all_players_assigned());
    EXPECT_EQ(get_num_players(), 4u);
    EXPECT_EQ(get_player_input_profile(0, InputDevice::Controller), profile);
    EXPECT_TRUE(get_controller_button(0, SDL_CONTROLLER_BUTTON_A));
    EXPECT_FALSE(get_controller_button(1, SDL_CONTROLLER_BUTTON_A));
    // Two events show that the screen closes once: the first is queued and followed by the close
    // and the page change, the second is only queued.
    handle_sdl_event(of_type(SDL_MOUSEWHEEL));
    handle_sdl_event(of_type(SDL_MOUSEWHEEL));
    EXPECT_EQ(ui_.lines, (std::vector<std::string>{"queue wheel", "close assign", "controls page", "queue wheel"}));

    // A scan for player 0 takes this pad only.
    start_scanning(0, GameInput::B, 0, InputDevice::Controller);
    EXPECT_TRUE(scanning_accepts_controller(pad.id));
    EXPECT_FALSE(scanning_accepts_controller(pad.id + 1));
    // Player 1 has no pad in its slot, so a scan for it turns down the pad that belongs to player
    // 0.
    start_scanning(1, GameInput::B, 0, InputDevice::Controller);
    EXPECT_FALSE(scanning_accepts_controller(pad.id));
    stop_scanning();

    remove_controller(pad.id);
    EXPECT_EQ(get_player_slot(0, false).controller, nullptr);
    EXPECT_EQ(get_player_slot(0, true).controller, nullptr);
    // Removal takes the handle out of both versions of the slot but keeps the player assigned;
    // with no pad behind it, the slot's device reads None.
    EXPECT_TRUE(is_player_assigned(0, false));
    EXPECT_EQ(get_player_input_device(0, false), InputDevice::None);
    // SDL finds a controller by instance id only while it is open, so a null result after this
    // poll means that no reference is left.
    poll_input();
    EXPECT_EQ(SDL_GameControllerFromInstanceID(pad.id), nullptr) << "the last reference was released";
    EXPECT_FALSE(get_controller_button(0, SDL_CONTROLLER_BUTTON_A));
}

// A committed keyboard player gets its own keyboard profile.
TEST_F(PlayerAssignmentTest, CommittedKeyboardPlayerGetsItsProfile) {
    start_player_assignment();
    handle_sdl_event(key_down(SDL_SCANCODE_SPACE));
    commit_player_assignment();
    EXPECT_EQ(get_player_input_profile(0, InputDevice::Keyboard), find_keyboard_player_profile(0));
    // Needed beside the comparison above, which would also hold if both sides were -1 for no
    // profile.
    EXPECT_NE(find_keyboard_player_profile(0), -1);
    EXPECT_EQ(get_player_input_device(0, false), InputDevice::Keyboard);
}

// A pad arriving through the pump: its lines, its record, and its profile (pending in
// single-player mode, made at once otherwise); a pad that cannot be opened gets nothing.
TEST_F(PlayerAssignmentTest, PadsArriveAndLeaveThroughThePump) {
    load_default_profiles();
    const Pad pad = attach_pad();
    // The pad is not added by hand here: attaching it makes SDL queue an added event, and handling
    // the queue does the rest.
    const std::string added = capture_stdout([] { handle_events(); });
    EXPECT_EQ(added, "Controller added: 0\n  Instance ID: " + std::to_string(pad.id) + "\n  Path: \n");
    EXPECT_NE(get_controller_by_instance_id(pad.id), nullptr);
    const ControllerGUID identity = get_controller_identity(pad.controller);
    const std::vector<ControllerGUID> pending = get_pending_controllers();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].hash, identity.hash);
    // While pending, the pad is listed by identity only and is not yet a known controller.
    EXPECT_EQ(find_known_controller(identity), -1);

    // Leaving single-player mode gives the pending pad its profile, with the controller defaults.
    set_single_player_mode(false);
    EXPECT_TRUE(get_pending_controllers().empty());
    const int32_t profile = find_input_profile(get_controller_profile_key(identity));
    ASSERT_NE(profile, -1);
    EXPECT_EQ(get_input_profile_name(profile), "Controller");
    // Type 3 with id 0 is the pad's A button, which shows that the new profile was filled with the
    // controller defaults rather than left blank.
    EXPECT_EQ(get_input_binding(profile, GameInput::A, 0), (InputField{3, 0}));
    EXPECT_NE(find_known_controller(identity), -1);

    SDL_JoystickDetachVirtual(pad.device_index);
    const std::string removed = capture_stdout([] { handle_events(); });
    // The removal line gives the instance id, whereas the added line starts with the device index;
    // SDL fills the event's number differently for the two.
    EXPECT_EQ(removed, "Controller removed: " + std::to_string(pad.id) + "\n");
    EXPECT_EQ(get_controller_by_instance_id(pad.id), nullptr);

    // A device index that does not open: one line, no profile, nothing pending.
    SDL_Event failed = of_type(SDL_CONTROLLERDEVICEADDED);
    // For an added event this number is a device index, and no device sits at 99. The event goes
    // straight to the handler, so nothing else from the queue mixes into the captured output.
    failed.cdevice.which = 99;
    const StoredBindings before = get_stored_bindings();
    // Single-player mode comes first because leaving it turns pending pads into profiles: a failed
    // pad left pending in the first round would show up as an extra profile in the second.
    for (const bool single : {true, false}) {
        set_single_player_mode(single);
        EXPECT_EQ(capture_stdout([&] { handle_sdl_event(failed); }), "Controller added: 99\n");
        EXPECT_TRUE(get_pending_controllers().empty());
        EXPECT_EQ(get_stored_bindings().profiles.size(), before.profiles.size());
        EXPECT_EQ(get_stored_bindings().controllers.size(), before.controllers.size());
        EXPECT_EQ(find_known_controller(ControllerGUID{}), -1);
    }
}

// A pad met in multi-player mode gets its profile on arrival.
TEST_F(PlayerAssignmentTest, PadMetInMultiPlayerModeGetsItsProfileAtOnce) {
    load_default_profiles();
    // The mode must be set before the queue is handled, since it decides whether the arriving pad
    // becomes pending or gets its profile.
    set_single_player_mode(false);
    const Pad pad = attach_pad();
    // The captured text is dropped; this only keeps the arrival lines out of the test's output.
    capture_stdout([] { handle_events(); });
    const ControllerGUID identity = get_controller_identity(pad.controller);
    const int32_t position = find_known_controller(identity);
    ASSERT_NE(position, -1);
    EXPECT_EQ(get_known_controller_profile(identity), find_input_profile(get_controller_profile_key(identity)));
    EXPECT_TRUE(get_pending_controllers().empty());
}

} // namespace
