#pragma once
// The event pump's test fixture: a UI record that writes down every call as a line of text, SDL
// event records built by hand, and standard output captured around a call (the shared test
// support's).

#include <SDL2/SDL.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "output_capture.h"
#include "tavric/game_start.h"
#include "tavric/runtime_context.h"
#include "tavricinput/event_handling.h"
#include "tavricinput/input_state.h"

namespace input_test {

// What the UI was asked, one line per call: "queue <event>", "user <code>", "fullscreen",
// "prompt", "refocus", "drop <paths>", "mod menu", "close assign", "controls page".
struct UiLog {
    std::vector<std::string> lines;
    bool cursor_visible = true;
};

inline std::string describe(const SDL_Event& event) {
    switch (event.type) {
    case SDL_KEYDOWN: return "key " + std::to_string(event.key.keysym.scancode);
    case SDL_CONTROLLERBUTTONDOWN: return "button down " + std::to_string(event.cbutton.button);
    case SDL_CONTROLLERBUTTONUP: return "button up " + std::to_string(event.cbutton.button);
    case SDL_CONTROLLERAXISMOTION: return "axis " + std::to_string(event.caxis.axis);
    case SDL_WINDOWEVENT: return "window " + std::to_string(event.window.event);
    case SDL_MOUSEWHEEL: return "wheel";
    default: return "type " + std::to_string(event.type);
    }
}

inline SDL_Event key_down(SDL_Scancode scancode, bool repeat = false, uint16_t modifiers = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = scancode;
    e.key.keysym.mod = modifiers;
    return e;
}

inline SDL_Event button(Uint32 type, SDL_JoystickID which, uint8_t number) {
    SDL_Event e{};
    e.type = type;
    e.cbutton.which = which;
    e.cbutton.button = number;
    e.cbutton.state = type == SDL_CONTROLLERBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    return e;
}

inline SDL_Event axis_motion(SDL_JoystickID which, uint8_t axis, Sint16 value) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = which;
    e.caxis.axis = axis;
    e.caxis.value = value;
    return e;
}

inline SDL_Event window_event(SDL_WindowEventID id) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = id;
    return e;
}

inline SDL_Event of_type(Uint32 type) {
    SDL_Event e{};
    e.type = type;
    return e;
}

// Standard output captured around a call.
using test_support::capture_stdout;

class EventTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        runtime_.emplace();
        install_recording_ui();
    }
    void TearDown() override {
        runtime_.reset();
        DeviceTest::TearDown();
    }

    // No game started and no quit requested.
    void fresh_runtime() {
        runtime_.reset();
        runtime_.emplace();
    }
    std::optional<tavric::ScopedRuntimeContext> runtime_;

    // The options of the device fixture plus a UI that records every call in `ui_`.
    void install_recording_ui() {
        install_options();
        tavricinput::UiServices services = tavricinput::ui_services();
        UiLog* log = &ui_;
        const auto record = [log](std::string line) { return [log, line] { log->lines.push_back(line); }; };
        services.queue_event = [log](const SDL_Event& e) {
            log->lines.push_back(e.type == SDL_USEREVENT ? "user " + std::to_string(e.user.code)
                                                         : "queue " + describe(e));
        };
        services.is_cursor_visible = [log] { return log->cursor_visible; };
        services.show_cursor_and_refocus = record("refocus");
        services.open_quit_game_prompt = record("prompt");
        services.toggle_fullscreen = record("fullscreen");
        services.drop_files = [log](const std::vector<std::filesystem::path>& files) {
            std::string line = "drop";
            for (const auto& file : files) {
                line += " " + file.string();
            }
            log->lines.push_back(line);
        };
        services.refresh_mod_menu = record("mod menu");
        services.close_assign_players_modal = record("close assign");
        services.update_controls_page = record("controls page");
        tavricinput::set_ui_services(std::move(services));
    }

    UiLog ui_;
};

} // namespace input_test
