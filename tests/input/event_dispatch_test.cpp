/*
 * Feeds SDL events to the input layer's dispatcher and checks what comes out: the lines recorded
 * by the fake UI, the returned answers, the scan state, the exit request and the bindings. Most
 * cases are rows of one table, run through handle_sdl_event with state rebuilt for each row.
 * Separate tests cover dropped files and running without a UI. The last test pushes events into
 * SDL's own queue and calls handle_events, which shows what carries over from one pass to the
 * next.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "event_fixture.h"
#include "tavricinput/input_profiles.h"

namespace {

using namespace tavricinput;
using namespace input_test;

// Type numbers of an InputField. For an axis the stored value is the axis number plus one, negated
// for the negative direction: axis 3 at -16385 becomes -4, and axis 2 at 16385 becomes 3.
constexpr uint32_t key_type = 1, button_type = 3, axis_type = 4;
// No pad is attached in these tests; the id exists only inside the hand-built events.
constexpr SDL_JoystickID pad_id = 7;

class DispatchTest : public EventTest {};

struct BindingCheck {
    InputDevice device; // of the built-in profile
    GameInput input;
    // The slot of the input's binding, 0 or 1 in the rows below.
    size_t index;
    InputField expected;
};

// One scenario: the state before, the events given to the dispatcher in order, and what must
// follow: the UI's calls, the dispatcher's answers, whether a scan still runs and, when given,
// one binding of a built-in profile.
struct Scenario {
    std::string name;
    // May be empty, so the loop tests it first: calling an empty std::function throws.
    std::function<void()> before;
    std::vector<SDL_Event> events;
    std::vector<std::string> ui;
    // An answer of true goes with a quit. The loop pads a short list with false up to the number
    // of events, so only rows that quit need to spell it out.
    std::vector<bool> answers = {}; // empty: every answer false
    bool scanning_after = false;
    std::optional<BindingCheck> binding = std::nullopt;
    bool quit_requested = false;
};

void scan(GameInput input, int32_t index, InputDevice device) { start_scanning(0, input, index, device); }

// Any device other than the keyboard gets the controller profile.
int32_t builtin(InputDevice device) {
    return device == InputDevice::Keyboard ? get_sp_keyboard_profile_index() : get_sp_controller_profile_index();
}

TEST_F(DispatchTest, Scenarios) {
    // Works although the services are already installed, because they read options_ at each call.
    const auto capturing_ui = [this] { options_.capturing = true; };
    const auto game_running = [] { tavric::start_game("game", ""); };
    // The binding A has after load_default_profiles. Rows that expect it show that the scan
    // changed nothing.
    const InputField default_a_key{key_type, SDL_SCANCODE_SPACE};
    const InputField default_a_button{button_type, SDL_CONTROLLER_BUTTON_A};
    // The UI lines carry raw SDL numbers: "key 26" is W, "window 14" a window close. Where a row
    // gives several events, an early one often must have no effect: of the two W presses only the
    // second is queued, and an axis value of 16000, just under half of 32768, leaves the scan
    // waiting for -16385. SDL follows the close of the last window with SDL_QUIT, so the close
    // rows send both; the prompt or the exit depends on whether a game runs.
    const std::vector<Scenario> scenarios = {
        {"a key repeat is dropped while no capturing context is shown",
         {},
         {key_down(SDL_SCANCODE_W, true), key_down(SDL_SCANCODE_W)},
         {"queue key 26"}},
        {"a key repeat reaches a capturing context", capturing_ui, {key_down(SDL_SCANCODE_W, true)}, {"queue key 26"}},
        {"F11 toggles full screen and reaches the UI",
         {},
         {key_down(SDL_SCANCODE_F11)},
         {"fullscreen", "queue key 68"}},
        {"Alt+Return toggles full screen and is kept from the UI",
         {},
         {key_down(SDL_SCANCODE_RETURN, false, KMOD_RALT), key_down(SDL_SCANCODE_RETURN)},
         {"fullscreen", "queue key 40"}},
        {"F11 during a keyboard scan toggles full screen and becomes the binding",
         [] { scan(GameInput::A, 0, InputDevice::Keyboard); },
         {key_down(SDL_SCANCODE_F11)},
         {"fullscreen"},
         {},
         false,
         {{InputDevice::Keyboard, GameInput::A, 0, {key_type, SDL_SCANCODE_F11}}}},
        {"Escape ends a scan without a binding",
         [] { scan(GameInput::A, 0, InputDevice::Keyboard); },
         {key_down(SDL_SCANCODE_ESCAPE)},
         {},
         {},
         false,
         {{InputDevice::Keyboard, GameInput::A, 0, default_a_key}}},
        {"a keyboard scan ignores the controller, and nothing reaches the UI",
         [] { scan(GameInput::A, 0, InputDevice::Keyboard); },
         {button(SDL_CONTROLLERBUTTONDOWN, pad_id, SDL_CONTROLLER_BUTTON_B), axis_motion(pad_id, 0, 30000)},
         {},
         {},
         true,
         {{InputDevice::Keyboard, GameInput::A, 0, default_a_key}}},
        {"a controller scan ignores keys",
         [] { scan(GameInput::A, 0, InputDevice::Controller); },
         {key_down(SDL_SCANCODE_B)},
         {},
         {},
         true,
         {{InputDevice::Controller, GameInput::A, 0, default_a_button}}},
        {"an ACCEPT_MENU scan ignores the D-pad and the sticks and binds A",
         [] { scan(GameInput::ACCEPT_MENU, 1, InputDevice::Controller); },
         {button(SDL_CONTROLLERBUTTONDOWN, pad_id, SDL_CONTROLLER_BUTTON_DPAD_UP), axis_motion(pad_id, 1, -30000)},
         {},
         {},
         true},
        {"... and then binds A",
         [] { scan(GameInput::ACCEPT_MENU, 1, InputDevice::Controller); },
         {button(SDL_CONTROLLERBUTTONDOWN, pad_id, SDL_CONTROLLER_BUTTON_DPAD_UP),
          button(SDL_CONTROLLERBUTTONDOWN, pad_id, SDL_CONTROLLER_BUTTON_A)},
         {},
         {},
         false,
         {{InputDevice::Controller, GameInput::ACCEPT_MENU, 1, default_a_button}}},
        {"a D-pad button binds an input outside the menu",
         [] { scan(GameInput::C_UP, 0, InputDevice::Controller); },
         {button(SDL_CONTROLLERBUTTONDOWN, pad_id, SDL_CONTROLLER_BUTTON_DPAD_UP)},
         {},
         {},
         false,
         {{InputDevice::Controller, GameInput::C_UP, 0, {button_type, SDL_CONTROLLER_BUTTON_DPAD_UP}}}},
        {"the menu toggle's button ends a scan",
         [] { scan(GameInput::B, 0, InputDevice::Controller); },
         {button(SDL_CONTROLLERBUTTONDOWN, pad_id, SDL_CONTROLLER_BUTTON_BACK)},
         {},
         {},
         false,
         {{InputDevice::Controller, GameInput::B, 0, {button_type, SDL_CONTROLLER_BUTTON_X}}}},
        {"a menu toggle on the right trigger leaves Start, the button with the trigger's number, bindable",
         [] {
             // The right trigger is axis 5, stored as 6, and Start is button 6. Comparing the
             // numbers without their types would take Start for the menu toggle and end the scan
             // with no binding.
             set_input_binding(get_sp_controller_profile_index(), GameInput::TOGGLE_MENU, 0, {axis_type, 6});
             // Clears the second slot too, so that the trigger is the only toggle left.
             set_input_binding(get_sp_controller_profile_index(), GameInput::TOGGLE_MENU, 1, {});
             scan(GameInput::B, 0, InputDevice::Controller);
         },
         {button(SDL_CONTROLLERBUTTONDOWN, pad_id, SDL_CONTROLLER_BUTTON_START)},
         {},
         {},
         false,
         {{InputDevice::Controller, GameInput::B, 0, {button_type, SDL_CONTROLLER_BUTTON_START}}}},
        {"a stick past half down binds the axis's negative direction and tells the UI it is held",
         [] { scan(GameInput::C_UP, 0, InputDevice::Controller); },
         {axis_motion(pad_id, 3, 16000), axis_motion(pad_id, 3, -16385)},
         {"user 3"},
         {},
         false,
         {{InputDevice::Controller, GameInput::C_UP, 0, {axis_type, -4}}}},
        {"a stick past half up binds the positive direction",
         [] { scan(GameInput::C_RIGHT, 1, InputDevice::Controller); },
         {axis_motion(pad_id, 2, 16385)},
         {"user 2"},
         {},
         false,
         {{InputDevice::Controller, GameInput::C_RIGHT, 1, {axis_type, 3}}}},
        {"a controller button release always reaches the UI",
         [] { scan(GameInput::A, 0, InputDevice::Keyboard); },
         {button(SDL_CONTROLLERBUTTONUP, pad_id, SDL_CONTROLLER_BUTTON_A)},
         {"queue button up 0"},
         {},
         true},
        {"the events after a scan ended in the same pass never reach the UI",
         [] { scan(GameInput::A, 0, InputDevice::Keyboard); },
         {key_down(SDL_SCANCODE_K), key_down(SDL_SCANCODE_L), of_type(SDL_MOUSEWHEEL)},
         {},
         {},
         false,
         {{InputDevice::Keyboard, GameInput::A, 0, {key_type, SDL_SCANCODE_K}}}},
        {"without a scan, controller input and other events reach the UI",
         {},
         {button(SDL_CONTROLLERBUTTONDOWN, pad_id, SDL_CONTROLLER_BUTTON_A), axis_motion(pad_id, 0, 30000),
          of_type(SDL_MOUSEWHEEL)},
         {"queue button down 0", "queue axis 0", "queue wheel"}},
        {"a window close while a game runs opens the quit prompt",
         game_running,
         {window_event(SDL_WINDOWEVENT_CLOSE), of_type(SDL_QUIT)},
         {"queue window 14", "prompt", "refocus"}},
        {"a window close in the launcher quits",
         {},
         {window_event(SDL_WINDOWEVENT_CLOSE), of_type(SDL_QUIT)},
         {"queue window 14"},
         {false, true},
         false,
         std::nullopt,
         true},
        {"a quit without a window close quits while a game runs",
         game_running,
         {of_type(SDL_QUIT)},
         {},
         {true},
         false,
         std::nullopt,
         true},
    };

    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // This also installs services without a recorder, so install_recording_ui has to come
        // after it.
        fresh_input_context();
        install_recording_ui();
        fresh_runtime();
        // Must precede the row's own setup, which may overwrite bindings or start a scan, and
        // gives the scan its menu toggle and the binding checks their starting values.
        load_default_profiles();
        // The options and the log belong to the fixture and outlive both contexts, so a row that
        // set capturing would otherwise affect the rows after it.
        options_.capturing = false;
        ui_.lines.clear();
        if (s.before) {
            s.before();
        }

        std::vector<bool> answers;
        for (const SDL_Event& event : s.events) {
            answers.push_back(handle_sdl_event(event));
        }
        std::vector<bool> expected_answers = s.answers;
        // Appends only the missing entries: {} with two events becomes {false, false}, while
        // {false, true} stays as it is.
        expected_answers.resize(s.events.size(), false);
        EXPECT_EQ(answers, expected_answers);
        EXPECT_EQ(ui_.lines, s.ui);
        EXPECT_EQ(is_scanning(), s.scanning_after);
        EXPECT_EQ(tavric::exit_requested(), s.quit_requested);
        // Rows without a binding check leave the profile untested, such as those about the UI or
        // quitting.
        if (s.binding) {
            EXPECT_EQ(get_input_binding(builtin(s.binding->device), s.binding->input, s.binding->index),
                      s.binding->expected);
        }
    }
}

// Dropped files reach the mod installer together, in the order of the drop; the list starts
// afresh with every drop.
TEST_F(DispatchTest, DroppedFilesArriveAsOneList) {
    const auto drop_file = [](const char* path) {
        SDL_Event e = of_type(SDL_DROPFILE);
        // SDL hands the path of a drop event to its receiver, who frees it with SDL_free, so the
        // path has to come from SDL's allocator and not be a string literal.
        e.drop.file = SDL_strdup(path);
        return e;
    };
    // The second drop has a single file, so a list that was not cleared would show the first two
    // paths again. The bytes C3 B6 are one UTF-8 character and must come through the path
    // conversion unchanged.
    for (const SDL_Event& e :
         {of_type(SDL_DROPBEGIN), drop_file("/a/one.nrm"), drop_file("/b/tw\xC3\xB6.zip"), of_type(SDL_DROPCOMPLETE),
          of_type(SDL_DROPBEGIN), drop_file("/c/three"), of_type(SDL_DROPCOMPLETE)}) {
        EXPECT_FALSE(handle_sdl_event(e));
    }
    EXPECT_EQ(ui_.lines, (std::vector<std::string>{"drop /a/one.nrm /b/tw\xC3\xB6.zip", "drop /c/three"}));
}

// Without a UI the program stays usable: events go nowhere and a window close during a game
// quits at once.
TEST_F(DispatchTest, WithoutAUiAWindowCloseQuits) {
    // Replaces the recording services with ones that only supply options, leaving no handler for
    // events or for the quit prompt.
    install_options();
    tavric::start_game("game", "");
    EXPECT_FALSE(handle_sdl_event(key_down(SDL_SCANCODE_A)));
    EXPECT_FALSE(handle_sdl_event(window_event(SDL_WINDOWEVENT_CLOSE)));
    // The close by itself requests nothing; the exit comes with the SDL_QUIT that follows it.
    EXPECT_FALSE(tavric::exit_requested());
    handle_sdl_event(of_type(SDL_QUIT));
    EXPECT_TRUE(tavric::exit_requested());
}

// The pump: a quit ends the pass and every later one; a scan's pass keeps its events from the
// UI, the next pass does not; the cursor follows mouse aim; the mod menu is refreshed once.
TEST_F(DispatchTest, PumpPasses) {
    load_default_profiles();
    start_scanning(0, GameInput::A, 0, InputDevice::Keyboard);
    SDL_Event first = key_down(SDL_SCANCODE_K);
    SDL_Event second = key_down(SDL_SCANCODE_L);
    // SDL copies the event into its queue, so the same two structs can be pushed again further
    // down. A result of 1 means the event was queued; 0 would mean it was filtered out.
    ASSERT_EQ(SDL_PushEvent(&first), 1);
    ASSERT_EQ(SDL_PushEvent(&second), 1);
    handle_events();
    // K, scancode 14, became the binding. L was taken in the same pass and reached neither the
    // binding nor the UI.
    EXPECT_EQ(get_input_binding(get_sp_keyboard_profile_index(), GameInput::A, 0), (InputField{key_type, 14}));
    EXPECT_TRUE(ui_.lines.empty());
    // The mark that a scan has just ended is already cleared when the pass returns, which is why
    // the L pushed next is delivered.
    EXPECT_FALSE(scanning_just_finished());
    ASSERT_EQ(SDL_PushEvent(&second), 1);
    handle_events();
    EXPECT_EQ(ui_.lines, (std::vector<std::string>{"queue key 15"}));
    // SDL_QUERY reads the cursor state without changing it. The sensitivity is 100 here, so the
    // cursor stays visible only because no game runs.
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);

    // Mouse aim while a game runs hides the cursor; the mod menu is rebuilt once.
    ui_.lines.clear();
    options_.mouse_sensitivity = 50;
    tavric::start_game("game", "");
    ASSERT_EQ(SDL_PushEvent(&second), 1);
    handle_events();
    // A second pass with the game still running must not add another "mod menu" line. The passes
    // before the game started added none.
    handle_events();
    EXPECT_EQ(ui_.lines, (std::vector<std::string>{"queue key 15", "mod menu"}));
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    // With zero sensitivity there is no mouse aim, so the cursor returns even though the game is
    // still running.
    options_.mouse_sensitivity = 0;
    ASSERT_EQ(SDL_PushEvent(&second), 1);
    handle_events();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);

    // A quit ends the pass: the key after it stays queued, now and in later passes.
    fresh_runtime();
    ui_.lines.clear();
    SDL_Event quit = of_type(SDL_QUIT);
    // The quit goes in ahead of the key, so the key can only be reached by a pass that carries on
    // after the quit.
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    ASSERT_EQ(SDL_PushEvent(&first), 1);
    handle_events();
    EXPECT_TRUE(tavric::exit_requested());
    // The exit request is still set, so this pass must leave the key alone as well.
    handle_events();
    EXPECT_TRUE(ui_.lines.empty());
    // With a null buffer and SDL_PEEKEVENT the call counts the matching events and removes none.
    // The one left is the K press; the fixture's TearDown flushes it before the next test.
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN), 1);
}

} // namespace
