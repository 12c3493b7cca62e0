// Binding by pressing, through the real event pump: SDL events pushed onto SDL's queue (a mouse
// click, keys, an SDL virtual game controller's buttons) reach the UI through the input layer, and
// the capture the page starts ends in the input layer's own scan handling.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstring>
#include <string>

#include "manual_clock.h"
#include "menu_test_support.h"
#include "tavricinput/controller_state.h"
#include "tavricinput/event_handling.h"
#include "tavricinput/input_profiles.h"
#include "tavricinput/input_state.h"
#include "tavricinput/ui_services.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/elements/modal.h"
#include "tavricui_menus/config_tabs.h"
#include "tavricui_menus/controls_page.h"

namespace {

using namespace std::chrono_literals;
using tavricinput::GameInput;
using tavricinput::InputDevice;
using tavricinput::InputField;
using tavricinput::InputType;
using tavricui::BindingButton;
using tavricui::ConfigPageControls;
using tavricui::Element;
namespace config = tavricui::config;

// Real SDL events go in at one end and a stored binding comes out at the other. The fixture opens
// the config window on the controls page, attaches a virtual pad, and offers helpers that press
// keys, pad buttons or the mouse and then run pump(), which passes the queue through the input
// layer and draws a frame. The test is a table of cases: one step starts a capture on a binding
// button, a second step answers it, and the binding, the scan state and the button's text are
// compared. SetUp installs the clock and the UI callbacks before it starts the UI, and TearDown
// undoes the setup even when it stopped halfway.
constexpr uint32_t digital = static_cast<uint32_t>(InputType::ControllerDigital);
constexpr uint32_t keyboard = static_cast<uint32_t>(InputType::Keyboard);

SDL_Event key_event(SDL_Scancode scancode, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    // Without a video subsystem SDL has no keymap: the few keys the test presses by hand.
    switch (scancode) {
    case SDL_SCANCODE_K: e.key.keysym.sym = SDLK_k; break;
    case SDL_SCANCODE_RETURN: e.key.keysym.sym = SDLK_RETURN; break;
    case SDL_SCANCODE_ESCAPE: e.key.keysym.sym = SDLK_ESCAPE; break;
    // The macro sets SDL's scancode bit, which is how SDL defines SDLK_DOWN and the other keys
    // without a character. K, Return and Escape have character keycodes, so they need their own
    // cases above.
    default: e.key.keysym.sym = SDL_SCANCODE_TO_KEYCODE(scancode); break;
    }
    return e;
}

class ControlsPumpTest : public menu_test::MenuFixture {
protected:
    void SetUp() override {
        MenuFixture::SetUp();
        // A skip in the base SetUp returns only from that function, so this one has to check and
        // leave by itself.
        if (IsSkipped()) {
            return;
        }
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        tavricui::set_ui_clock(&clock);
        // These callbacks are the input layer's way into the UI: queuing events, asking for the
        // cursor's state and updating the controls page.
        tavricinput::UiServices services;
        services.queue_event = tavricui::queue_event;
        services.is_cursor_visible = tavricui::is_cursor_visible;
        services.update_controls_page = ConfigPageControls::update;
        tavricinput::set_ui_services(std::move(services));
        register_program_tabs();
        // The test looks bindings up through the single-player profile indices, so this mode is
        // set before the page opens.
        tavricinput::set_single_player_mode(true);
        start_ui();
        config::set_tab("controls");
        config::open();
        frame();
        page = find_page(config::get_modal());
        ASSERT_NE(page, nullptr);

        SDL_VirtualJoystickDesc desc;
        // Callbacks and other fields left unset must be null or zero, since SDL reads the whole
        // descriptor.
        std::memset(&desc, 0, sizeof(desc));
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "controls page virtual pad";
        pad_index = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(pad_index, 0) << SDL_GetError();
        pad = SDL_JoystickOpen(pad_index);
        ASSERT_NE(pad, nullptr) << SDL_GetError();
        // Attaching the pad queues SDL's device-added events. This pass delivers them before the
        // test presses anything.
        pump();
    }
    void TearDown() override {
        tavricinput::stop_scanning();
        // Ends the input context too, which closes the layer's controller references.
        MenuFixture::TearDown();
        // GoogleTest calls TearDown after a failed or skipped SetUp too, so the pad may be missing
        // here. The handle is closed first, and then the device is detached by its index.
        if (pad != nullptr) {
            SDL_JoystickClose(pad);
        }
        if (pad_index >= 0) {
            SDL_JoystickDetachVirtual(pad_index);
        }
        // The clock is a member of this fixture, so the UI must let go of the pointer before the
        // object dies.
        tavricui::set_ui_clock(nullptr);
        SDL_Quit();
    }

    // Depth-first search that tests the element itself before its children and returns the first
    // match, or null when the tree has none. The element passed in must not be null.
    static ConfigPageControls* find_page(Element* element) {
        if (auto* found = dynamic_cast<ConfigPageControls*>(element)) {
            return found;
        }
        for (Element* child : element->child_elements()) {
            if (ConfigPageControls* found = find_page(child)) {
                return found;
            }
        }
        return nullptr;
    }

public:
    // One pass of the main thread's pump, then one UI frame.
    void pump() {
        tavricinput::handle_events();
        frame();
    }
    // SDL copies the event into its queue and returns 1 on success; 0 means a filter dropped it. A
    // failed ASSERT leaves only this helper, not the test that called it.
    void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }
    void press_key(SDL_Scancode scancode) {
        push(key_event(scancode, true));
        push(key_event(scancode, false));
        pump();
    }
    void press_pad(SDL_GameControllerButton button) {
        // SDL only stores a virtual button's state here and reports a change when joysticks are
        // next updated. Setting 1 and then 0 without a pump between them would produce no press at
        // all.
        SDL_JoystickSetVirtualButton(pad, button, 1);
        pump();
        SDL_JoystickSetVirtualButton(pad, button, 0);
        pump();
    }
    void click(const Element* element) {
        float x = 0.0f;
        float y = 0.0f;
        {
            // The layout is read under the UI lock, which is released at the end of this block,
            // before events are pumped. A button at left 100 with width 50 gives x = 125.
            std::lock_guard ui(tavricui::ui_mutex());
            x = element->get_absolute_left() + element->get_client_width() / 2.0f;
            y = element->get_absolute_top() + element->get_client_height() / 2.0f;
        }
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        motion.motion.x = static_cast<int>(x);
        motion.motion.y = static_cast<int>(y);
        push(motion);
        // The pointer's move gets a pass and a frame of its own, so the press arrives with the
        // pointer already over the element.
        pump();
        SDL_Event button{};
        button.type = SDL_MOUSEBUTTONDOWN;
        button.button.button = SDL_BUTTON_LEFT;
        button.button.state = SDL_PRESSED;
        button.button.clicks = 1;
        button.button.x = static_cast<int>(x);
        button.button.y = static_cast<int>(y);
        push(button);
        button.type = SDL_MOUSEBUTTONUP;
        button.button.state = SDL_RELEASED;
        push(button);
        pump();
    }
    void focus(Element* element) {
        in_context(config::get_modal()->context(), [&] { element->focus(); });
        frame();
    }
    BindingButton* binding(GameInput input, size_t index) {
        for (tavricui::GameInputRow* row : page->rows()) {
            if (row->input() == input) {
                return row->binding_buttons().at(index);
            }
        }
        // A missing row is recorded as a non-fatal failure and gives null, while an index past the
        // row's buttons throws from at().
        ADD_FAILURE() << "no row";
        return nullptr;
    }

protected:
    test_support::ManualClock clock{platform::Clock::time_point{0ms}};
    ConfigPageControls* page = nullptr;
    int pad_index = -1;
    SDL_Joystick* pad = nullptr;
};

TEST_F(ControlsPumpTest, CapturesStartedByEachDeviceStoreThePressedBinding) {
    struct Case {
        const char* how;
        bool keyboard_profile;
        GameInput input;
        // Plain function pointers, so the lambdas capture nothing and get the fixture as an
        // argument. They call it through the base type, which is why the helpers are public.
        void (*start)(ControlsPumpTest&, BindingButton*);
        void (*answer)(ControlsPumpTest&);
        InputField expected; // {None, 0}: unchanged
    };
    const Case cases[] = {
        {"mouse click, pad button 2",
         false,
         GameInput::A,
         [](ControlsPumpTest& t, BindingButton* b) { t.click(b); },
         [](ControlsPumpTest& t) { t.press_pad(SDL_CONTROLLER_BUTTON_X); },
         {digital, 2}},
        {"arrows and Return, key K",
         true,
         GameInput::B,
         [](ControlsPumpTest& t, BindingButton*) {
             // Focus starts on the row of A, so the Down key has to reach the row of B before
             // Return starts the capture there.
             t.focus(t.binding(GameInput::A, 0));
             t.press_key(SDL_SCANCODE_DOWN);
             t.press_key(SDL_SCANCODE_RETURN);
         },
         [](ControlsPumpTest& t) { t.press_key(SDL_SCANCODE_K); },
         {keyboard, SDL_SCANCODE_K}},
        {"pad A on a focused button, pad button 3",
         false,
         GameInput::L,
         [](ControlsPumpTest& t, BindingButton* b) {
             t.focus(b);
             t.press_pad(SDL_CONTROLLER_BUTTON_A);
         },
         [](ControlsPumpTest& t) { t.press_pad(SDL_CONTROLLER_BUTTON_Y); },
         {digital, 3}},
        {"mouse click, Escape",
         false,
         GameInput::R,
         [](ControlsPumpTest& t, BindingButton* b) { t.click(b); },
         [](ControlsPumpTest& t) { t.press_key(SDL_SCANCODE_ESCAPE); },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // The toggle is clicked only when the page shows the other device: the keyboard case
        // switches over, and the pad case after it switches back.
        if (page->keyboard_selected() != c.keyboard_profile) {
            raise(config::get_modal()->context(), page->device_toggle(), tavricui::Event::click(0.0f, 0.0f));
        }
        const int32_t profile = c.keyboard_profile ? tavricinput::get_sp_keyboard_profile_index()
                                                   : tavricinput::get_sp_controller_profile_index();
        // Read before the capture starts, so that the Escape case can show that the old binding
        // survived.
        const InputField before = tavricinput::get_input_binding(profile, c.input, 0);
        BindingButton* button = binding(c.input, 0);
        c.start(*this, button);
        ASSERT_TRUE(tavricinput::is_scanning());
        EXPECT_EQ(tavricinput::get_scanning_input(), c.input);
        EXPECT_EQ(tavricinput::get_scanning_device(),
                  c.keyboard_profile ? InputDevice::Keyboard : InputDevice::Controller);
        EXPECT_TRUE(button->recording());
        c.answer(*this);
        EXPECT_FALSE(tavricinput::is_scanning());
        frame();
        // An empty expectation stands for the earlier binding. Pad button X is number 2 in SDL, so
        // the first case expects {digital, 2} instead.
        const InputField expected = c.expected == InputField{} ? before : c.expected;
        EXPECT_EQ(tavricinput::get_input_binding(profile, c.input, 0), expected);
        EXPECT_FALSE(button->recording());
        EXPECT_EQ(button->binding_text(), expected.to_string());
    }
}

} // namespace
