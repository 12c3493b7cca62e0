#pragma once
// The UI's state between its init and deinit hooks (UiState), and what lives for the whole
// process beside it (UiRuntime): the event and image queues, the cursor-visible flag, the key
// repeat, and what the program hands in before the renderer starts.

#include <SDL2/SDL.h>
#include <concurrentqueue.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "markup/context.h"
#include "markup/font_engine.h"
#include "platform/clock.h"
#include "tavricui/core/markup_startup.h"
#include "tavricui/core/sdl_bridge.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/core/ui_host.h"
#include "tavricui/render/ui_render_interface.h"

namespace tavricui {

struct ShownContext {
    ContextId id;
    markup::ElementDocument* document = nullptr;
    // The serial of the first queued event that may act on it: what the player did before the
    // context was shown (or asked anew) was meant for what the screen showed then.
    uint64_t input_from = 0;
};

// An event of the UI's queue with its place in the order the events were queued.
struct QueuedEvent {
    SDL_Event event;
    uint64_t serial = 0;
};

// The text log of the UI (on when the environment variable TAVRIC_UI_TEXT_LOG is set and not "0"):
// a shown context's texts are printed when it is shown and again whenever they change, one line
// per context ("UI shows <name>: <text> | <text> ..."), and a line when it is hidden ("UI hides
// <name>"). The name is the type of the context's first element. Tests and bug reports read what
// the screen says from it. Guarded by the UI lock.
class UiTextLog {
public:
    bool enabled() const { return enabled_; }
    void set_enabled(bool enabled) { enabled_ = enabled; }
    // After the frame's updates and layout: prints every shown context whose texts differ from
    // what was printed for it last.
    void frame(const std::vector<ShownContext>& shown);
    // A hidden context is printed again when it is shown next.
    void hidden(ContextId id);

private:
    bool enabled_ = false;
    std::map<uint32_t, std::string> printed_; // context key -> the texts printed last
};

// The visible texts of a document in document order, joined by " | ".
std::string document_texts(const markup::ElementDocument& document);

// The one UI state. Guarded by the UI lock.
struct UiState {
    bool mode_changed = false;       // the mouse/keyboard mode changed this frame
    std::vector<ShownContext> shown; // bottom first
    bool mode_known = false;         // a mode was chosen at least once
    bool mouse_active = false;       // mouse mode, else keyboard/controller mode
    bool controller_mode = false;    // the last frame with input had controller input
    bool stick_held[2] = {false, false};
    int32_t last_mouse[2] = {0, 0};
    // A pointer already over the window when it appears sends a motion without moving: only a
    // move from the first position seen counts as mouse input.
    bool mouse_position_known = false;

    // Destroyed bottom up: the context before the interfaces it draws and asks through.
    std::unique_ptr<SystemInterface_SDL> system_interface;
    std::unique_ptr<UiRenderInterface> render_interface;
    std::shared_ptr<markup::FontEngine> fonts;
    std::unique_ptr<UiEventListenerInstancer> listener_instancer;
    std::unique_ptr<markup::Context> context;
    MarkupDebugger debugger;
    MenuScreens menus;
    UiTextLog text_log;
    // Shown while its autofocus element could not take the focus yet; null when none.
    ContextId pending_autofocus;
};

struct UiRuntime {
    std::unique_ptr<UiState> state; // UI lock

    // Mirrors mouse mode for the main thread's pump; true until the first input.
    std::atomic<bool> cursor_visible{true};
    moodycamel::ConcurrentQueue<QueuedEvent> events{1024};
    // The serial the next queued event gets.
    std::atomic<uint64_t> next_event_serial{0};
    // One past the serial of the last event the draw hook took out, and whether the draw hook
    // runs (on the thread that holds the UI lock). UI lock.
    uint64_t handled_through = 0;
    bool in_frame = false;
    ImageStore images;
    WindowSystemRequests window_requests;

    // The held menu key (an SDL key code, 0 for none) and its next repeat. UI lock.
    SDL_Keycode held_key = 0;
    platform::Clock::time_point next_repeat{};
    // The background-input hint last handed to SDL. Present thread.
    bool hint_given = false;
    bool hint_value = false;
    // The size the markup context was last given. UI lock.
    markup::Vector2i last_size;

    // Hears every image queued (true) and released (false) by name; tests only.
    std::mutex image_observer_mutex; // guards image_observer
    ImageStoreObserver image_observer;

    // Set before the renderer starts (the clock: tests, while no frame is drawn).
    platform::Clock* clock = nullptr;
    SDL_Window* window = nullptr;
    MenuScreens menus = placeholder_menu_screens();
    // What the framework asks of the program above it: replaced whole, read as one snapshot.
    std::mutex host_mutex; // guards host
    std::shared_ptr<const UiHost> host = std::make_shared<const UiHost>();

    platform::Clock& now_clock() { return clock != nullptr ? *clock : platform::steady_clock(); }
};

// Made on first use and never destroyed.
UiRuntime& ui_runtime();

// Builds the state: the SDL host on `window` (posting to `window_requests`), the UI renderer, the markup context "main"
// with its colour element and parser, the debugger and the fonts. Throws std::runtime_error without a registered
// primary font.
void init_markup_library(UiState& state, SDL_Window* window, trelm::RenderInterface* render_interface,
                         trelm::RenderDevice* device, ImageStore& images, WindowSystemRequests& window_requests);

// The mode switch and the focus rules of one frame; UI lock held.
void set_cursor_visible(UiState& state, bool mouse_input, bool non_mouse_input);
void update_focus(UiState& state, bool mouse_input, bool non_mouse_input);
// The focus rule of non-mouse input alone: the topmost mouse-capturing context keeps a navigable
// focused element, else its autofocus element, else the last hovered one, else its document's
// first tab stop takes the focus.
void refocus_top_context(UiState& state);
// The topmost shown context that captures the mouse, or null.
const ShownContext* topmost_mouse_capturing(const UiState& state);
bool any_shown_captures_input(const UiState& state);
// The serial from which queued events may act on a context shown now: on the draw hook's thread
// the events it has not taken out yet, elsewhere only those queued from now on. UI lock.
uint64_t input_serial_now(const UiRuntime& runtime);
// Whether a context that captures input was shown (or asked anew) after the event of `serial`
// was queued. UI lock.
bool shown_since(const UiState& state, uint64_t serial);
// After the frame's style and layout update: the focus a context shown this frame could not take
// at its show.
void focus_pending_autofocus(UiState& state);
bool any_shown_captures_mouse(const UiState& state);

// The menu keys (menu_keys.cpp). The engine's identifier of a menu key: the keys F16 to F24,
// which convert_key leaves out, follow F15.
markup::KeyIdentifier menu_key_identifier(SDL_Keycode key);
// The menu key a controller button stands for: the host's answer (the first menu input bound to
// the button), else the arrow key of a D-pad button; 0 for none.
SDL_Keycode menu_key_of_button(const UiHost& host, uint8_t button);

} // namespace tavricui
