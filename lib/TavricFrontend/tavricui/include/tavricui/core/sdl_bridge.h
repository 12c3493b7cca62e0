#pragma once
// The markup engine's host over SDL: time, mouse cursors and the clipboard (SystemInterface_SDL),
// and SDL events handed to a markup context (input_event_handler) with SDL key codes turned into
// the engine's key identifiers (convert_key).
//
// Called on the present thread, inside the engine or the UI's draw hook, except where a
// declaration says otherwise. SDL wants its window-system calls on the main thread, and on
// another thread such a call can hang for good once the display connection is lost; so cursor
// changes, mouse capture and clipboard writes are posted (WindowSystemRequests) and carried out
// by the main thread's window update.

#include <SDL2/SDL.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "markup/input.h"
#include "markup/system_interface.h"

namespace markup {
class Context;
}

namespace tavricui {

inline constexpr std::array<const char*, 7> cursor_names = {"arrow", "move", "pointer",    "resize",
                                                            "cross", "text", "unavailable"};

// Window-system calls posted by the present thread for the main thread.
class WindowSystemRequests {
public:
    struct Request {
        enum class Kind { Cursor, CaptureMouse, Clipboard };
        Kind kind = Kind::Cursor;
        size_t cursor = 0; // index into cursor_names
        bool capture = false;
        std::string text;
    };

    // Any thread.
    void set_cursor(size_t index) { post({Request::Kind::Cursor, index, false, {}}); }
    void capture_mouse(bool capture) { post({Request::Kind::CaptureMouse, 0, capture, {}}); }
    void set_clipboard_text(std::string text) { post({Request::Kind::Clipboard, 0, false, std::move(text)}); }
    // What was posted since the last take, in order. Any thread.
    std::vector<Request> take();

    // Main thread: carries the posted requests out. The system cursors of cursor_names are made
    // at the first cursor request and kept for the process; one SDL could not make (the dummy
    // video driver makes none) is never set.
    void run();

private:
    void post(Request request);

    std::mutex mutex_; // guards pending_
    std::vector<Request> pending_;
    std::array<SDL_Cursor*, 7> cursors_{}; // main thread
    bool cursors_made_ = false;            // main thread
};

class SystemInterface_SDL final : public markup::SystemInterface {
public:
    explicit SystemInterface_SDL(WindowSystemRequests& requests) : requests_(requests) {}

    void set_window(SDL_Window* window) { window_ = window; }
    SDL_Window* window() const { return window_; }

    // Seconds since the first call in the process, from SDL's performance counter.
    double elapsed_time() override;
    // Posts the cursor: "" gives "arrow", a name that begins with the engine's scroll-cursor
    // prefix "move", another name of cursor_names its cursor; any other name posts nothing.
    void set_mouse_cursor(const std::string& cursor_name) override;
    void set_clipboard_text(const std::string& text) override;
    // Reads SDL's clipboard at once.
    void get_clipboard_text(std::string& text) override;

    static constexpr const char* scroll_cursor_prefix = "markup-scroll";
    // The index in cursor_names a cursor request resolves to; -1 when the cursor stays.
    static int resolve_cursor(const std::string& cursor_name);

private:
    WindowSystemRequests& requests_;
    SDL_Window* window_ = nullptr;
};

// The engine's key identifier of an SDL key code; KI_UNKNOWN (0) for key codes outside the table.
markup::KeyIdentifier convert_key(SDL_Keycode key);

// The engine's modifier flags of SDL's modifier state (Control, Shift, Alt, Caps Lock, Num Lock).
int convert_modifiers(uint16_t sdl_modifiers);

// The engine's mouse button of an SDL one: left 0, right 1, middle 2, any other 3.
int convert_mouse_button(uint8_t sdl_button);

// What input_event_handler hands an SDL event to, in the engine's terms: markup::Context's input
// calls and the mouse capture, so a test can stand in for them.
template <typename Target>
bool forward_sdl_event(Target& target, const SDL_Event& event, int modifiers) {
    switch (event.type) {
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
            target.process_mouse_leave();
        } else if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            target.set_dimensions({event.window.data1, event.window.data2});
        }
        return true;
    case SDL_KEYDOWN: {
        const bool key = target.process_key_down(convert_key(event.key.keysym.sym), modifiers);
        if (event.key.keysym.sym == SDLK_RETURN || event.key.keysym.sym == SDLK_KP_ENTER) {
            const bool text = target.process_text_input("\n");
            return key && text;
        }
        return key;
    }
    case SDL_KEYUP: return target.process_key_up(convert_key(event.key.keysym.sym), modifiers);
    case SDL_TEXTINPUT: return target.process_text_input(event.text.text);
    case SDL_MOUSEMOTION: return target.process_mouse_move(event.motion.x, event.motion.y, modifiers);
    case SDL_MOUSEBUTTONDOWN: {
        const bool result = target.process_mouse_button_down(convert_mouse_button(event.button.button), modifiers);
        target.capture_mouse(true);
        return result;
    }
    case SDL_MOUSEBUTTONUP:
        target.capture_mouse(false);
        return target.process_mouse_button_up(convert_mouse_button(event.button.button), modifiers);
    case SDL_MOUSEWHEEL: return target.process_mouse_wheel(-static_cast<float>(event.wheel.y), modifiers);
    default: return true;
    }
}

// Hands one SDL event to the markup context (modifiers read from SDL_GetModState), posting mouse
// captures to `requests`; the context's answer, true for events it is not given.
bool input_event_handler(markup::Context& context, WindowSystemRequests& requests, const SDL_Event& event);

} // namespace tavricui
