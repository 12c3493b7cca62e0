/*
 * Translates between SDL and the markup library in both directions. SDL events enter through
 * input_event_handler, which adds the current modifiers and forwards them to a markup context with
 * keys and buttons converted to the library's numbering. Cursor, mouse capture and clipboard
 * writes go the other way: they are queued as requests under a mutex and reach SDL only when run
 * is called, so the thread that handles the UI need not be the one that owns the window.
 */
#include "tavricui/core/sdl_bridge.h"

#include <utility>

#include "markup/context.h"

namespace tavricui {

namespace {

// In the order of cursor_names, because the index resolve_cursor finds there picks the cursor
// here. The assertion below checks only the lengths, so a reordering must be made in both.
constexpr SDL_SystemCursor system_cursors[] = {
    SDL_SYSTEM_CURSOR_ARROW,     SDL_SYSTEM_CURSOR_SIZEALL, SDL_SYSTEM_CURSOR_HAND, SDL_SYSTEM_CURSOR_SIZENWSE,
    SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_IBEAM,   SDL_SYSTEM_CURSOR_NO,
};
static_assert(std::size(system_cursors) == cursor_names.size());

// The time origin, fixed by the first call for the whole process.
struct ElapsedTimeOrigin {
    uint64_t counter = SDL_GetPerformanceCounter();
    double frequency = static_cast<double>(SDL_GetPerformanceFrequency());
};

// Key codes in runs that map onto runs of identifiers.
struct KeyRun {
    SDL_Keycode first;
    SDL_Keycode last;
    int identifier;
};
// A run needs consecutive codes on both sides. SDL places keypad 0 after keypad 9 and F13 apart
// from F12, so these are in single_keys instead.
constexpr KeyRun key_runs[] = {
    {SDLK_0, SDLK_9, 2},
    {SDLK_a, SDLK_z, 12},
    {SDLK_KP_1, SDLK_KP_9, 52},
    {SDLK_F1, SDLK_F12, 107},
};

// The numbers are cast straight to markup::KeyIdentifier and must stay in step with that enum.
constexpr std::pair<SDL_Keycode, int> single_keys[] = {
    {SDLK_SPACE, 1},        {SDLK_SEMICOLON, 38},     {SDLK_PLUS, 39},         {SDLK_COMMA, 40},
    {SDLK_MINUS, 41},       {SDLK_PERIOD, 42},        {SDLK_SLASH, 43},        {SDLK_BACKQUOTE, 44},
    {SDLK_LEFTBRACKET, 45}, {SDLK_BACKSLASH, 46},     {SDLK_RIGHTBRACKET, 47}, {SDLK_QUOTEDBL, 48},
    {SDLK_KP_0, 51},        {SDLK_KP_ENTER, 61},      {SDLK_KP_MULTIPLY, 62},  {SDLK_KP_PLUS, 63},
    {SDLK_KP_MINUS, 65},    {SDLK_KP_PERIOD, 66},     {SDLK_KP_DIVIDE, 67},    {SDLK_KP_EQUALS, 68},
    {SDLK_BACKSPACE, 69},   {SDLK_TAB, 70},           {SDLK_CLEAR, 71},        {SDLK_RETURN, 72},
    {SDLK_PAUSE, 73},       {SDLK_CAPSLOCK, 74},      {SDLK_ESCAPE, 81},       {SDLK_PAGEUP, 86},
    {SDLK_PAGEDOWN, 87},    {SDLK_END, 88},           {SDLK_HOME, 89},         {SDLK_LEFT, 90},
    {SDLK_UP, 91},          {SDLK_RIGHT, 92},         {SDLK_DOWN, 93},         {SDLK_INSERT, 98},
    {SDLK_DELETE, 99},      {SDLK_HELP, 100},         {SDLK_F13, 119},         {SDLK_F14, 120},
    {SDLK_F15, 121},        {SDLK_NUMLOCKCLEAR, 131}, {SDLK_SCROLLLOCK, 132},  {SDLK_LSHIFT, 138},
    {SDLK_RSHIFT, 139},     {SDLK_LCTRL, 140},        {SDLK_RCTRL, 141},       {SDLK_LALT, 142},
    {SDLK_RALT, 143},       {SDLK_LGUI, 175},         {SDLK_RGUI, 176},
};

} // namespace

// Empties the queue in one swap, so the lock is not held while run makes its SDL calls, and
// requests posted meanwhile wait for the next run.
std::vector<WindowSystemRequests::Request> WindowSystemRequests::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, {});
}

void WindowSystemRequests::post(Request request) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(request));
}

void WindowSystemRequests::run() {
    for (const Request& request : take()) {
        switch (request.kind) {
        case Request::Kind::Cursor:
            // System cursors are created at the first cursor request, on the thread that runs the
            // requests. The flag is set whatever the outcome, so a cursor that could not be
            // created stays null and is not tried again.
            if (!cursors_made_) {
                cursors_made_ = true;
                for (size_t i = 0; i < cursors_.size(); ++i) {
                    cursors_[i] = SDL_CreateSystemCursor(system_cursors[i]);
                }
            }
            // A missing cursor leaves the current one showing.
            if (request.cursor < cursors_.size() && cursors_[request.cursor] != nullptr) {
                SDL_SetCursor(cursors_[request.cursor]);
            }
            break;
        case Request::Kind::CaptureMouse: SDL_CaptureMouse(request.capture ? SDL_TRUE : SDL_FALSE); break;
        case Request::Kind::Clipboard: SDL_SetClipboardText(request.text.c_str()); break;
        }
    }
}

double SystemInterface_SDL::elapsed_time() {
    static const ElapsedTimeOrigin origin;
    // The counters are subtracted as integers before the conversion, which keeps the precision a
    // large counter would lose as a double. The first call gives a value close to zero.
    return static_cast<double>(SDL_GetPerformanceCounter() - origin.counter) / origin.frequency;
}

int SystemInterface_SDL::resolve_cursor(const std::string& cursor_name) {
    // An empty name means the arrow, and any name that begins with the scroll prefix shows the
    // move cursor. Other names must match an entry exactly, or the result is -1.
    const std::string name = cursor_name.empty()                               ? std::string("arrow")
                             : cursor_name.rfind(scroll_cursor_prefix, 0) == 0 ? std::string("move")
                                                                               : cursor_name;
    for (size_t i = 0; i < cursor_names.size(); ++i) {
        if (name == cursor_names[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void SystemInterface_SDL::set_mouse_cursor(const std::string& cursor_name) {
    const int index = resolve_cursor(cursor_name);
    // An unknown name posts nothing, so the cursor stays as it is.
    if (index >= 0) {
        requests_.set_cursor(static_cast<size_t>(index));
    }
}

void SystemInterface_SDL::set_clipboard_text(const std::string& text) { requests_.set_clipboard_text(text); }

void SystemInterface_SDL::get_clipboard_text(std::string& text) {
    char* clipboard = SDL_GetClipboardText();
    text = clipboard != nullptr ? clipboard : "";
    // SDL allocates the returned text and leaves it to the caller to free; it is copied into text
    // first.
    SDL_free(clipboard);
}

// Tries the runs, then the single keys. SDLK_c is two past SDLK_a and gives 12 + 2 = 14; SDLK_F5
// gives 107 + 4 = 111. A key in neither table becomes KI_UNKNOWN.
markup::KeyIdentifier convert_key(SDL_Keycode key) {
    for (const KeyRun& run : key_runs) {
        if (key >= run.first && key <= run.last) {
            return static_cast<markup::KeyIdentifier>(run.identifier + (key - run.first));
        }
    }
    for (const auto& [code, identifier] : single_keys) {
        if (key == code) {
            return static_cast<markup::KeyIdentifier>(identifier);
        }
    }
    return markup::KI_UNKNOWN;
}

int convert_modifiers(uint16_t sdl_modifiers) {
    int modifiers = 0;
    // The SDL masks for Ctrl, Shift and Alt cover the left and right keys, so either side sets the
    // flag.
    if ((sdl_modifiers & KMOD_CTRL) != 0) {
        modifiers |= markup::KM_CTRL;
    }
    if ((sdl_modifiers & KMOD_SHIFT) != 0) {
        modifiers |= markup::KM_SHIFT;
    }
    if ((sdl_modifiers & KMOD_ALT) != 0) {
        modifiers |= markup::KM_ALT;
    }
    if ((sdl_modifiers & KMOD_CAPS) != 0) {
        modifiers |= markup::KM_CAPSLOCK;
    }
    if ((sdl_modifiers & KMOD_NUM) != 0) {
        modifiers |= markup::KM_NUMLOCK;
    }
    return modifiers;
}

int convert_mouse_button(uint8_t sdl_button) {
    switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    // All further buttons share 3, so the two side buttons cannot be told apart.
    default: return 3;
    }
}

namespace {

// The markup context with the mouse capture posted for the main thread.
struct ContextTarget {
    markup::Context& context;
    WindowSystemRequests& requests;

    bool process_key_down(markup::KeyIdentifier key, int modifiers) { return context.process_key_down(key, modifiers); }
    bool process_key_up(markup::KeyIdentifier key, int modifiers) { return context.process_key_up(key, modifiers); }
    bool process_text_input(std::string_view text) { return context.process_text_input(text); }
    bool process_mouse_move(int x, int y, int modifiers) { return context.process_mouse_move(x, y, modifiers); }
    bool process_mouse_button_down(int button, int modifiers) {
        return context.process_mouse_button_down(button, modifiers);
    }
    bool process_mouse_button_up(int button, int modifiers) {
        return context.process_mouse_button_up(button, modifiers);
    }
    bool process_mouse_wheel(float delta, int modifiers) { return context.process_mouse_wheel(delta, modifiers); }
    bool process_mouse_leave() { return context.process_mouse_leave(); }
    void set_dimensions(markup::Vector2i size) { context.set_dimensions(size); }
    void capture_mouse(bool capture) { requests.capture_mouse(capture); }
};

} // namespace

bool input_event_handler(markup::Context& context, WindowSystemRequests& requests, const SDL_Event& event) {
    ContextTarget target{context, requests};
    // The modifiers are read from SDL when the event is forwarded, which may be later than when it
    // was queued.
    return forward_sdl_event(target, event, convert_modifiers(static_cast<uint16_t>(SDL_GetModState())));
}

} // namespace tavricui
