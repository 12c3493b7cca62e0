// The UI's render hooks driven as the present loop drives them, on a recording render device: SDL
// events queued as the main thread's pump queues them, a manual clock for the key repeat, and the
// effects read back from the markup context, the shown stack and the cursor flag.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "manual_clock.h"
#include "markup/context.h"
#include "markup/debugger.h"
#include "markup/document.h"
#include "markup/element.h"
#include "platform/clock.h"
#include "recording_device.h"
#include "tavric/game_start.h"
#include "tavric/runtime_context.h"
#include "tavricinput/input_context.h"
#include "tavricinput/input_profiles.h"
#include "tavricinput/input_state.h"
#include "tavricui/core/document.h"
#include "tavricui/core/element.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/program_config.h"
#include "tavricui_menus/config_tabs.h"
#include "tavricui_menus/menus_context.h"
#include "tavricui_menus/program_ui_host.h"

namespace {

using namespace std::chrono_literals;

const char* const dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The engine key identifiers the tests look for.
constexpr int key_return = 72;
constexpr int key_left = 90;
constexpr int key_up = 91;
constexpr int key_right = 92;
constexpr int key_f15 = 121;
constexpr int key_escape = 81;

// Writes down the identifier of every key the engine sends to the document.
class KeyListener final : public markup::EventListener {
public:
    void process_event(markup::Event& event) override { keys.push_back(event.get_int("key_identifier", -1)); }
    std::vector<int> keys;
};

class DrawHookTest : public Vexil::test::RecordingDeviceTest {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(dejavu)) {
            GTEST_SKIP() << "fonts-dejavu-core is not installed";
        }
        input_context.emplace();
        runtime_context.emplace();
        program_config.emplace();
        menus_context.emplace();
        tavricui::set_message_box_handler([this](const char* text) {
            std::lock_guard lock(boxes_mutex);
            boxes.emplace_back(text);
        });
        tavricui::register_primary_font(dejavu, "DejaVu Sans");
        tavricui::set_ui_clock(&clock);

        tavricui::MenuScreens screens;
        screens.init_launcher_menu = [this] { build_launcher(); };
        screens.launcher_context = [this] { return launcher; };
        screens.update_launcher_menu = [this] { ++launcher_updates; };
        screens.open_config_modal = [this] { ++modal_opens; };
        screens.config_modal_context = [this] { return modal; };
        screens.prompt_context = [this] { return prompt; };
        tavricui::set_menu_screens(screens);
        tavricui::set_ui_host(tavricui::program_ui_host());

        tavricui::init_ui_hook(&renderInterface, &device);
        started = true;
        queue = device.createCommandQueue(trelm::RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        // The first frame shows the launcher and takes whatever an earlier test left queued.
        frame();
        keys.keys.clear();
    }

    void TearDown() override {
        if (started) {
            tavricui::deinit_ui_hook();
        }
        list.reset();
        queue.reset();
        framebuffers.clear();
        targets.clear();
        tavricui::set_ui_clock(nullptr);
        tavricui::set_menu_screens(tavricui::placeholder_menu_screens());
        tavricui::set_ui_host({});
        tavricui::set_message_box_handler(nullptr);
        menus_context.reset();
        program_config.reset();
        runtime_context.reset();
        input_context.reset();
        RecordingDeviceTest::TearDown();
    }

    // A context that captures input and the mouse, with an element "window" and a button.
    void build_launcher() {
        launcher = tavricui::create_context();
        launcher.open();
        tavricui::Document* root = launcher.get_root_element();
        window = launcher.create_element<tavricui::Element>(root, 0u, "div", false);
        window->set_id("window");
        button = launcher.create_element<tavricui::Element>(window, 0u, "button", true);
        button->set_text("Start");
        launcher.set_autofocus_element(button);
        launcher.close();
        launcher.get_document()->add_event_listener("keydown", &keys);
        button->markup()->add_event_listener("keydown", &button_keys);
    }

    // One presented frame of width x height.
    void frame(uint32_t width = 1280, uint32_t height = 720) {
        trelm::RenderTextureDesc desc;
        desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        desc.format = trelm::B8G8R8A8_UNORM;
        desc.flags = trelm::RenderTextureFlag::RENDER_TARGET;
        targets.push_back(device.createTexture(desc));
        const trelm::RenderTexture* colors[] = {targets.back().get()};
        trelm::RenderFramebufferDesc framebuffer_desc;
        framebuffer_desc.colorAttachments = colors;
        framebuffer_desc.colorAttachmentsCount = 1;
        framebuffers.push_back(device.createFramebuffer(framebuffer_desc));
        list->begin();
        list->setFramebuffer(framebuffers.back().get());
        tavricui::draw_ui_hook(list.get(), framebuffers.back().get());
        list->end();
    }

    // One frame after queueing `events`.
    void frame_with(const std::vector<SDL_Event>& events) {
        for (const SDL_Event& event : events) {
            tavricui::queue_event(event);
        }
        frame();
    }

    const std::string& list_name() const { return dynamic_cast<Vexil::test::RecordingCommandList&>(*list).name; }

    bool mouse_mode_marked() const {
        std::lock_guard lock(tavricui::ui_mutex());
        return window->markup()->has_attribute("mouse-active");
    }

    std::vector<std::string> take_boxes() {
        std::lock_guard lock(boxes_mutex);
        return std::exchange(boxes, {});
    }

    test_support::ManualClock clock;
    bool started = false;
    std::optional<tavricinput::ScopedInputContext> input_context;
    std::optional<tavric::ScopedRuntimeContext> runtime_context;
    std::optional<tavricui::ScopedProgramConfig> program_config;
    std::optional<tavricui::ScopedMenusContext> menus_context;
    tavricui::ContextId launcher;
    tavricui::ContextId modal;
    tavricui::ContextId prompt;
    tavricui::Element* window = nullptr;
    tavricui::Element* button = nullptr;
    int launcher_updates = 0;
    int modal_opens = 0;
    KeyListener keys;
    KeyListener button_keys; // the keys that reach the button itself
    std::mutex boxes_mutex;
    std::vector<std::string> boxes; // guarded by boxes_mutex

    std::unique_ptr<trelm::RenderCommandQueue> queue;
    std::unique_ptr<trelm::RenderCommandList> list;
    std::vector<std::unique_ptr<trelm::RenderTexture>> targets;
    std::vector<std::unique_ptr<trelm::RenderFramebuffer>> framebuffers;
};

// The draw hook tells Escape by its scancode, the engine keys by their key code.
SDL_Event key_down(SDL_Keycode key) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = key == SDLK_ESCAPE ? SDL_SCANCODE_ESCAPE : SDL_SCANCODE_A;
    return event;
}

SDL_Event mouse_to(int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    return event;
}

SDL_Event click(bool down = true) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = SDL_BUTTON_LEFT;
    return event;
}

SDL_Event stick(uint8_t axis, float value) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.axis = axis;
    event.caxis.value = static_cast<Sint16>(value * 32767.0f);
    return event;
}

SDL_Event button_down(uint8_t button) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERBUTTONDOWN;
    event.cbutton.button = button;
    return event;
}

SDL_Event button_up(uint8_t button) {
    SDL_Event event = button_down(button);
    event.type = SDL_CONTROLLERBUTTONUP;
    return event;
}

SDL_Event scan_took_axis(int32_t axis) {
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    event.user.code = axis;
    return event;
}

enum class Mode { Keyboard, Controller, Mouse };

struct ModeCase {
    const char* what;
    Mode start;                    // set up by a frame with a key, a controller button or a click
    std::vector<SDL_Event> events; // then one frame of these
    bool mouse_mode;               // afterwards
};

TEST_F(DrawHookTest, MouseAndKeyboardModeFollowTheFramesInput) {
    const ModeCase cases[] = {
        {"a 50 px move in keyboard mode", Mode::Keyboard, {mouse_to(30, 40)}, false},
        {"a 150 px move in keyboard mode", Mode::Keyboard, {mouse_to(90, 120)}, true},
        {"a click in keyboard mode", Mode::Keyboard, {click(), click(false)}, true},
        {"a key and a click in one frame", Mode::Mouse, {key_down(SDLK_a), click(), click(false)}, false},
        {"a click and a key in one frame", Mode::Mouse, {click(), click(false), key_down(SDLK_a)}, false},
        {"a 150 px move in controller mode", Mode::Controller, {mouse_to(90, 120)}, false},
        {"a click in controller mode", Mode::Controller, {click(), click(false)}, true},
        {"Escape in mouse mode", Mode::Mouse, {key_down(SDLK_ESCAPE)}, true},
        {"Escape in keyboard mode", Mode::Keyboard, {key_down(SDLK_ESCAPE)}, false},
        {"a stick push to 0.3 in mouse mode", Mode::Mouse, {stick(SDL_CONTROLLER_AXIS_LEFTX, 0.3f)}, true},
        {"a stick push past 0.5 in mouse mode", Mode::Mouse, {stick(SDL_CONTROLLER_AXIS_LEFTX, 0.8f)}, false},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the pointer at the origin with nothing held.
        frame_with({stick(SDL_CONTROLLER_AXIS_LEFTX, 0.0f), click(), click(false), mouse_to(0, 0)});
        switch (c.start) {
        case Mode::Keyboard: frame_with({key_down(SDLK_a)}); break;
        case Mode::Controller: frame_with({button_down(SDL_CONTROLLER_BUTTON_X)}); break;
        case Mode::Mouse: break;
        }
        EXPECT_EQ(mouse_mode_marked(), c.start == Mode::Mouse);
        EXPECT_EQ(tavricui::is_cursor_visible(), c.start == Mode::Mouse);
        frame_with(c.events);
        EXPECT_EQ(mouse_mode_marked(), c.mouse_mode);
        EXPECT_EQ(tavricui::is_cursor_visible(), c.mouse_mode);
        // A frame without input changes nothing.
        frame();
        EXPECT_EQ(tavricui::is_cursor_visible(), c.mouse_mode);
    }
    EXPECT_TRUE(take_boxes().empty());
}

// The program may start with the pointer over its window: the motion the window system reports
// for it is no move, so the start focus stays and the first Return acts on the focused element.
// A real move from there still brings the mouse mode.
TEST_F(DrawHookTest, APointerAlreadyOverTheWindowKeepsTheStartFocus) {
    frame_with({mouse_to(640, 360)});
    EXPECT_FALSE(mouse_mode_marked());
    frame_with({key_down(SDLK_RETURN)});
    EXPECT_EQ(button_keys.keys, (std::vector<int>{key_return}));

    frame_with({mouse_to(660, 380)});
    EXPECT_FALSE(mouse_mode_marked()) << "a 28 px move";
    frame_with({mouse_to(790, 360)});
    EXPECT_TRUE(mouse_mode_marked()) << "a 150 px move";
    EXPECT_TRUE(tavricui::is_cursor_visible());
}

TEST_F(DrawHookTest, TheLeftStickPressesItsArrowAndRepeatsUntilItReturns) {
    frame_with({stick(SDL_CONTROLLER_AXIS_LEFTX, 0.8f)});
    EXPECT_EQ(keys.keys, (std::vector<int>{key_right}));
    EXPECT_TRUE(tavricui::is_controller_navigation());

    // Still held past 0.5: no second press.
    frame_with({stick(SDL_CONTROLLER_AXIS_LEFTX, 0.9f)});
    clock.advance(499ms);
    frame();
    EXPECT_EQ(keys.keys.size(), 1u);
    clock.advance(1ms);
    frame();
    EXPECT_EQ(keys.keys, (std::vector<int>{key_right, key_right}));
    // Every 0.05 s after that, counted from the last repeat, not from the frame.
    clock.advance(30ms);
    frame();
    EXPECT_EQ(keys.keys.size(), 2u);
    clock.advance(20ms);
    frame();
    EXPECT_EQ(keys.keys.size(), 3u);
    clock.advance(50ms);
    frame();
    EXPECT_EQ(keys.keys.size(), 4u);

    // 0.3 neither presses nor lets go.
    frame_with({stick(SDL_CONTROLLER_AXIS_LEFTX, 0.3f)});
    clock.advance(50ms);
    frame();
    EXPECT_EQ(keys.keys.size(), 5u);

    // Back inside 0.15: the repeat stops.
    frame_with({stick(SDL_CONTROLLER_AXIS_LEFTX, 0.1f)});
    clock.advance(2s);
    frame();
    EXPECT_EQ(keys.keys.size(), 5u);

    // Up and left on the other side of each axis.
    frame_with({stick(SDL_CONTROLLER_AXIS_LEFTY, -0.8f), stick(SDL_CONTROLLER_AXIS_LEFTX, -0.8f)});
    EXPECT_EQ(keys.keys, (std::vector<int>{key_right, key_right, key_right, key_right, key_right, key_up, key_left}));
}

TEST_F(DrawHookTest, AnAxisTheBindingScanTookMovesNothingUntilItReturns) {
    frame_with({scan_took_axis(0), stick(SDL_CONTROLLER_AXIS_LEFTX, 0.9f)});
    EXPECT_TRUE(keys.keys.empty());
    frame_with({stick(SDL_CONTROLLER_AXIS_LEFTX, 0.1f), stick(SDL_CONTROLLER_AXIS_LEFTX, 0.9f)});
    EXPECT_EQ(keys.keys, (std::vector<int>{key_right}));
}

TEST_F(DrawHookTest, ControllerButtonsPressTheirMenuKeysFromDigitalBindingsOnly) {
    const int32_t profile =
        tavricinput::add_input_profile("ui_test", "UI test", tavricinput::InputDevice::Controller, true);
    const auto digital = [](int32_t id) {
        return tavricinput::InputField{static_cast<uint32_t>(tavricinput::InputType::ControllerDigital), id};
    };
    const auto analog = [](int32_t id) {
        return tavricinput::InputField{static_cast<uint32_t>(tavricinput::InputType::ControllerAnalog), id};
    };
    for (const tavricinput::GameInput input :
         {tavricinput::GameInput::ACCEPT_MENU, tavricinput::GameInput::APPLY_MENU, tavricinput::GameInput::BACK_MENU,
          tavricinput::GameInput::TOGGLE_MENU, tavricinput::GameInput::TAB_LEFT_MENU,
          tavricinput::GameInput::TAB_RIGHT_MENU}) {
        tavricinput::clear_input_binding(profile, input);
    }
    // Accept is bound to an axis numbered like the B button; back to the B button itself.
    tavricinput::set_input_binding(profile, tavricinput::GameInput::ACCEPT_MENU, 0, analog(SDL_CONTROLLER_BUTTON_B));
    tavricinput::set_input_binding(profile, tavricinput::GameInput::BACK_MENU, 1, digital(SDL_CONTROLLER_BUTTON_B));
    tavricinput::set_input_binding(profile, tavricinput::GameInput::ACCEPT_MENU, 1, digital(SDL_CONTROLLER_BUTTON_A));
    tavricinput::set_player_input_profile(0, profile, tavricinput::InputDevice::Controller);

    struct ButtonCase {
        uint8_t button;
        std::vector<int> keys;
    };
    const ButtonCase cases[] = {
        {SDL_CONTROLLER_BUTTON_A, {key_return}},
        {SDL_CONTROLLER_BUTTON_B, {key_f15}},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, {key_up}},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, {key_left}},
        {SDL_CONTROLLER_BUTTON_Y, {}},
    };
    for (const ButtonCase& c : cases) {
        keys.keys.clear();
        frame_with({button_down(c.button), button_up(c.button)});
        EXPECT_EQ(keys.keys, c.keys) << "button " << int(c.button);
        // Released in the same frame: no repeat follows.
        clock.advance(1s);
        frame();
        EXPECT_EQ(keys.keys, c.keys) << "button " << int(c.button);
    }

    // A held D-pad button repeats; its release stops it.
    keys.keys.clear();
    frame_with({button_down(SDL_CONTROLLER_BUTTON_DPAD_DOWN)});
    clock.advance(500ms);
    frame();
    EXPECT_EQ(keys.keys.size(), 2u);
    frame_with({button_up(SDL_CONTROLLER_BUTTON_DPAD_DOWN)});
    clock.advance(1s);
    frame();
    EXPECT_EQ(keys.keys.size(), 2u);
}

TEST_F(DrawHookTest, WithAGameRunningEscapeAndTheMenuButtonOpenTheModalUnlessItIsShown) {
    tavricinput::create_builtin_profiles();
    tavricinput::set_single_player_mode(true);
    const int32_t profile = tavricinput::get_sp_controller_profile_index();
    ASSERT_GE(profile, 0);
    tavricinput::set_input_binding(
        profile, tavricinput::GameInput::TOGGLE_MENU, 0,
        {static_cast<uint32_t>(tavricinput::InputType::ControllerDigital), SDL_CONTROLLER_BUTTON_START});
    tavricinput::set_input_binding(
        profile, tavricinput::GameInput::TOGGLE_MENU, 1,
        {static_cast<uint32_t>(tavricinput::InputType::ControllerAnalog), SDL_CONTROLLER_BUTTON_BACK});

    // No game: nothing opens.
    frame_with({key_down(SDLK_ESCAPE), button_down(SDL_CONTROLLER_BUTTON_START)});
    EXPECT_EQ(modal_opens, 0);

    tavric::start_game("game", "mode");
    frame_with({key_down(SDLK_ESCAPE)});
    EXPECT_EQ(modal_opens, 1);
    frame_with({button_down(SDL_CONTROLLER_BUTTON_START)});
    EXPECT_EQ(modal_opens, 2);
    // A button numbered like an axis binding of the toggle does not count.
    frame_with({button_down(SDL_CONTROLLER_BUTTON_BACK), key_down(SDLK_a)});
    EXPECT_EQ(modal_opens, 2);

    modal = tavricui::create_context();
    tavricui::show_context(modal);
    frame_with({key_down(SDLK_ESCAPE), button_down(SDL_CONTROLLER_BUTTON_START)});
    EXPECT_EQ(modal_opens, 2);
}

// A prompt asks for an answer: while one is shown, neither Escape nor the menu button stacks the
// configuration modal over it (the modal would hide the question, and closing it would not
// answer).
TEST_F(DrawHookTest, WhileAPromptIsShownTheMenuToggleOpensNothing) {
    tavricinput::create_builtin_profiles();
    tavricinput::set_single_player_mode(true);
    const int32_t profile = tavricinput::get_sp_controller_profile_index();
    ASSERT_GE(profile, 0);
    tavricinput::set_input_binding(
        profile, tavricinput::GameInput::TOGGLE_MENU, 0,
        {static_cast<uint32_t>(tavricinput::InputType::ControllerDigital), SDL_CONTROLLER_BUTTON_START});
    tavric::start_game("game", "mode");
    prompt = tavricui::create_context();
    tavricui::show_context(prompt);
    frame_with({key_down(SDLK_ESCAPE)});
    frame_with({button_down(SDL_CONTROLLER_BUTTON_START)});
    EXPECT_EQ(modal_opens, 0);
    tavricui::hide_context(prompt);
    frame_with({key_down(SDLK_ESCAPE)});
    EXPECT_EQ(modal_opens, 1) << "the prompt answered, the toggle works again";
    EXPECT_TRUE(take_boxes().empty());
}

// Escape keeps the mode (a mouse player stays in mouse mode), yet it acts on the shown context
// even when nothing there is focused (a modal opened by a click on a launcher tile): the
// context's first choice takes the focus and the key reaches it, from where it climbs to the
// element that closes.
TEST_F(DrawHookTest, EscapeReachesAnElementWhenNothingIsFocused) {
    // The button is one the keys can move to, as a menu's first choice is.
    launcher.open();
    button->enable_focus();
    launcher.close();
    frame_with({mouse_to(0, 0), mouse_to(400, 400)});
    ASSERT_TRUE(mouse_mode_marked());
    {
        std::lock_guard lock(tavricui::ui_mutex());
        tavricui::get_markup_context()->blur();
    }
    frame_with({key_down(SDLK_ESCAPE)});
    EXPECT_EQ(button_keys.keys, (std::vector<int>{key_escape}));
    EXPECT_TRUE(mouse_mode_marked()) << "Escape is no keyboard input";
}

// F8 shows the engine's debugger only while the general option "debug_mode" is on: over the
// hovered element, whose tag and box the panel names; F8 again hides it.
TEST_F(DrawHookTest, F8ShowsAndHidesTheDebuggerInDebugModeOnly) {
    tavricui::config::create_general_tab({false, false, false}, "General");
    SDL_Event f8{};
    f8.type = SDL_KEYDOWN;
    f8.key.keysym.sym = SDLK_F8;
    f8.key.keysym.scancode = SDL_SCANCODE_F8;
    const auto debugger = [] {
        std::lock_guard lock(tavricui::ui_mutex());
        return tavricui::get_markup_context()->debugger();
    };
    ASSERT_NE(debugger(), nullptr);
    // The pointer comes to rest over the button.
    frame_with({mouse_to(400, 400), mouse_to(3, 5)});
    frame_with({f8});
    EXPECT_FALSE(debugger()->visible()) << "debug mode is off";

    tavricui::config::get_config("general").set_option_value("debug_mode", true);
    frame_with({f8});
    frame();
    {
        std::lock_guard lock(tavricui::ui_mutex());
        ASSERT_TRUE(debugger()->visible());
        ASSERT_EQ(debugger()->inspected(), button->markup());
        const std::vector<std::string>& lines = debugger()->lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], markup::describe_element(*button->markup()));
        EXPECT_EQ(lines[0].rfind("button#", 0), 0u) << lines[0];
        const markup::Vector2f at = button->markup()->absolute_offset();
        const markup::Vector2f size = button->markup()->box().size;
        char box[96];
        std::snprintf(box, sizeof(box), "box: %g, %g  %g x %g", double(at.x), double(at.y), double(size.x),
                      double(size.y));
        EXPECT_EQ(lines[1], box);
        EXPECT_GT(size.x, 0.0f);
        EXPECT_TRUE(debugger()->document()->is_shown());
    }
    frame_with({f8});
    EXPECT_FALSE(debugger()->visible());
    EXPECT_FALSE(debugger()->document()->is_shown());
}

TEST_F(DrawHookTest, ShowingTwicePushesTwiceAndOneHideRemovesBoth) {
    const tavricui::ContextId other = tavricui::create_context();
    tavricui::show_context(other);
    EXPECT_TRUE(take_boxes().empty());
    tavricui::show_context(other);
    EXPECT_EQ(take_boxes(), (std::vector<std::string>{"Attemped to show the same context twice"}));
    EXPECT_TRUE(tavricui::is_context_shown(other));

    tavricui::hide_context(other);
    EXPECT_TRUE(take_boxes().empty());
    EXPECT_FALSE(tavricui::is_context_shown(other));
    EXPECT_TRUE(tavricui::is_context_shown(launcher));

    tavricui::hide_context(other);
    EXPECT_EQ(take_boxes(), (std::vector<std::string>{"Attemped to hide a context that isn't shown"}));
}

// Keys reach a context only when they were queued after it was shown, however late the frame
// that hands them out comes: from another thread (the main thread raising a screen on a window
// event) the keys queued before the show were meant for the screen as it was. The frame's own
// show of the launcher takes the keys it has not handed out yet, and a context asked anew
// (restart_context_input) takes only the keys queued after that.
TEST_F(DrawHookTest, KeysQueuedBeforeAContextWasShownNeverReachIt) {
    tavricui::hide_all_contexts();
    tavricui::queue_event(key_down(SDLK_a));
    tavricui::show_context(launcher);
    tavricui::queue_event(key_down(SDLK_b));
    frame();
    EXPECT_EQ(keys.keys, (std::vector<int>{13})) << "only the key queued after the show";

    keys.keys.clear();
    tavricui::hide_all_contexts();
    tavricui::queue_event(key_down(SDLK_a));
    frame(); // shows the launcher itself before it hands out the key
    EXPECT_EQ(keys.keys, (std::vector<int>{12}));

    keys.keys.clear();
    tavricui::queue_event(key_down(SDLK_a));
    tavricui::restart_context_input(launcher);
    tavricui::queue_event(key_down(SDLK_b));
    frame();
    EXPECT_EQ(keys.keys, (std::vector<int>{13}));
}

TEST_F(DrawHookTest, AnEmptyStackShowsTheLauncherAgainWhileNoGameRuns) {
    EXPECT_TRUE(tavricui::is_context_shown(launcher));
    EXPECT_GT(launcher_updates, 0);
    EXPECT_TRUE(tavricui::is_context_capturing_input());
    EXPECT_TRUE(tavricui::is_context_capturing_mouse());

    tavricui::hide_all_contexts();
    EXPECT_FALSE(tavricui::is_context_shown(launcher));
    EXPECT_FALSE(tavricui::is_context_capturing_input());
    frame();
    EXPECT_TRUE(tavricui::is_context_shown(launcher));

    tavric::start_game("game", "mode");
    tavricui::hide_all_contexts();
    const int updates = launcher_updates;
    frame();
    EXPECT_FALSE(tavricui::is_context_shown(launcher));
    EXPECT_EQ(launcher_updates, updates);
}

TEST_F(DrawHookTest, ThePixelRatioFollowsTheTargetHeightAndTheContextItsSize) {
    struct SizeCase {
        uint32_t width, height;
        float ratio;
    };
    for (const SizeCase& c :
         {SizeCase{1920, 1080, 1.0f}, SizeCase{3840, 2160, 2.0f}, SizeCase{1280, 720, 720.0f / 1080.0f}}) {
        frame(c.width, c.height);
        std::lock_guard lock(tavricui::ui_mutex());
        markup::Context* context = tavricui::get_markup_context();
        ASSERT_NE(context, nullptr);
        EXPECT_FLOAT_EQ(context->density_independent_pixel_ratio(), c.ratio) << c.height;
        EXPECT_EQ(context->dimensions().x, int(c.width));
        EXPECT_EQ(context->dimensions().y, int(c.height));
    }
}

TEST_F(DrawHookTest, QueuedUpdatesApplyInTheFrameAndTheContextDraws) {
    launcher.open();
    launcher.queue_set_text(button, "Continue");
    launcher.close();
    device.log.takeLines();
    frame();
    {
        std::lock_guard lock(tavricui::ui_mutex());
        EXPECT_EQ(button->markup()->get_inner_text(), "Continue");
    }
    EXPECT_FALSE(device.log.linesStartingWith(list_name() + " drawIndexedInstanced").empty());
}

TEST_F(DrawHookTest, WithoutAUiStateFramesDrawNothingAndEventsWait) {
    tavricui::deinit_ui_hook();
    started = false;
    EXPECT_FALSE(tavricui::is_context_shown(launcher));
    tavricui::queue_event(key_down(SDLK_a));
    device.log.takeLines();
    frame();
    EXPECT_TRUE(device.log.linesStartingWith(list_name() + " drawIndexedInstanced").empty());

    tavricui::init_ui_hook(&renderInterface, &device);
    started = true;
    frame();
    // The key queued while there was no state reached the new launcher.
    EXPECT_EQ(keys.keys, (std::vector<int>{12}));
}

TEST_F(DrawHookTest, StartingWithoutAPrimaryFontFails) {
    tavricui::deinit_ui_hook();
    started = false;
    // A program that registered no font.
    program_config.reset();
    program_config.emplace();
    try {
        tavricui::init_ui_hook(&renderInterface, &device);
        started = true;
        FAIL() << "the UI started";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "No primary font was registered with tavricui::register_primary_font");
    }
}

} // namespace
