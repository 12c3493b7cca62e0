#pragma once
// SDL virtual game controllers, a keyboard the test holds keys on, and option values the test
// sets, behind the input layer's seams. Runs under SDL's dummy video driver.

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tavricinput/controller_state.h"
#include "tavricinput/default_mappings.h"
#include "tavricinput/input.h"
#include "tavricinput/input_context.h"
#include "tavricinput/input_profiles.h"
#include "tavricinput/ui_services.h"

namespace input_test {

// A key-state array the test writes; polls see it as SDL's.
class HeldKeys final : public tavricinput::KeyboardSource {
public:
    std::array<uint8_t, SDL_NUM_SCANCODES> keys{};
    uint16_t modifiers = 0;

    tavricinput::KeyboardSnapshot snapshot() override {
        return {keys.data(), static_cast<int>(keys.size()), modifiers};
    }
};

// The general options as the test sets them. Set before any thread that reads them starts.
struct Options {
    bool has_rumble_strength = true;
    double rumble_strength = 25;
    bool has_mouse_sensitivity = true;
    double mouse_sensitivity = 100;
    double joystick_deadzone = 5;
    bool capturing = false;
    // A developer window over the game wants the keyboard, the mouse.
    bool overlay_keyboard = false;
    bool overlay_mouse = false;
};

// What one virtual pad's motor was told; its callback answers `result`.
struct RumbleLog {
    std::mutex mutex;
    std::vector<Uint16> high;
    std::vector<Uint16> low;
    int result = 0;

    size_t calls() {
        std::lock_guard lock(mutex);
        return high.size();
    }
    // The amplitude of the last command; SDL only passes changed values on.
    Uint16 last_high() {
        std::lock_guard lock(mutex);
        return high.empty() ? 0 : high.back();
    }
};

struct Pad {
    int device_index = -1;
    SDL_GameController* controller = nullptr; // the fixture's own reference
    SDL_JoystickID id = -1;
    RumbleLog* rumble = nullptr;

    SDL_Joystick* joystick() const { return SDL_GameControllerGetJoystick(controller); }
};

class DeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError(); }
    static void TearDownTestSuite() { SDL_Quit(); }

    void SetUp() override { fresh_input_context(); }

    void TearDown() override {
        // The layer's references first (its context closes them as it ends), then the fixture's;
        // detaching shifts the device indices of later pads, so detach from the back.
        input_context_.reset();
        for (const Pad& pad : pads_) {
            if (pad.controller != nullptr) {
                SDL_GameControllerClose(pad.controller);
            }
        }
        for (auto it = pads_.rbegin(); it != pads_.rend(); ++it) {
            SDL_JoystickDetachVirtual(it->device_index);
        }
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }

    // A new input context in place of the one before, in single-player mode with the fixture's
    // options and keyboard; its player assignment reads `assignment_clock_`.
    void fresh_input_context() {
        input_context_.reset();
        input_context_.emplace(assignment_clock_);
        tavricinput::set_single_player_mode(true);
        install_options();
        tavricinput::set_keyboard_source(keyboard_);
    }

    // The services read `options_` at every call.
    void install_options() {
        tavricinput::UiServices services;
        Options* o = &options_;
        services.has_rumble_strength = [o] { return o->has_rumble_strength; };
        services.get_rumble_strength = [o] { return o->rumble_strength; };
        services.has_mouse_sensitivity = [o] { return o->has_mouse_sensitivity; };
        services.get_mouse_sensitivity = [o] { return o->mouse_sensitivity; };
        services.get_joystick_deadzone = [o] { return o->joystick_deadzone; };
        services.is_context_capturing_input = [o] { return o->capturing; };
        services.is_overlay_capturing_keyboard = [o] { return o->overlay_keyboard; };
        services.is_overlay_capturing_mouse = [o] { return o->overlay_mouse; };
        tavricinput::set_ui_services(std::move(services));
    }

    // A virtual game controller with 6 axes and 21 buttons, opened by the fixture.
    Pad attach_pad(int rumble_result = 0) {
        RumbleLog& log = logs_.emplace_back();
        log.result = rumble_result;
        SDL_VirtualJoystickDesc desc;
        std::memset(&desc, 0, sizeof(desc));
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "Input Test Pad";
        desc.userdata = &log;
        desc.Rumble = [](void* userdata, Uint16 low, Uint16 high) {
            auto* target = static_cast<RumbleLog*>(userdata);
            std::lock_guard lock(target->mutex);
            target->low.push_back(low);
            target->high.push_back(high);
            return target->result;
        };
        Pad pad;
        pad.rumble = &log;
        pad.device_index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(pad.device_index, 0) << SDL_GetError();
        if (pad.device_index < 0) {
            return pad;
        }
        pad.controller = SDL_GameControllerOpen(pad.device_index);
        EXPECT_NE(pad.controller, nullptr) << SDL_GetError();
        pad.id = SDL_JoystickInstanceID(pad.joystick());
        pads_.push_back(pad);
        return pad;
    }

    // Hands the layer a reference of its own, as the event pump does on arrival.
    static void add(const Pad& pad) { tavricinput::add_controller(SDL_GameControllerOpen(pad.device_index)); }

    // Gives up the fixture's reference, so that only the layer's keeps the pad open.
    void drop_own_reference(const Pad& pad) {
        for (Pad& own : pads_) {
            if (own.id == pad.id && own.controller != nullptr) {
                SDL_GameControllerClose(own.controller);
                own.controller = nullptr;
            }
        }
    }

    // Sets the virtual pad's state and lets SDL take it in.
    static void set_button(const Pad& pad, int button, bool down) {
        SDL_JoystickSetVirtualButton(pad.joystick(), button, down ? 1 : 0);
        SDL_GameControllerUpdate();
    }
    static void set_axis(const Pad& pad, int axis, Sint16 value) {
        SDL_JoystickSetVirtualAxis(pad.joystick(), axis, value);
        SDL_GameControllerUpdate();
    }

    // The single-player profiles, filled with the input layer's defaults.
    static void load_default_profiles() {
        tavricinput::create_builtin_profiles();
        tavricinput::reset_profile_bindings(tavricinput::get_sp_keyboard_profile_index(),
                                            tavricinput::InputDevice::Keyboard);
        tavricinput::reset_profile_bindings(tavricinput::get_sp_controller_profile_index(),
                                            tavricinput::InputDevice::Controller);
    }

    Options options_;
    std::shared_ptr<HeldKeys> keyboard_ = std::make_shared<HeldKeys>();
    // Set before SetUp to give the player assignment a clock of the test's; null: the real clock.
    platform::Clock* assignment_clock_ = nullptr;
    std::optional<tavricinput::ScopedInputContext> input_context_;

private:
    std::vector<Pad> pads_;
    std::deque<RumbleLog> logs_; // addresses stay put for the callbacks
};

} // namespace input_test
