#pragma once
// The UI's thread hooks, its SDL event queue and the stack of shown contexts.
//
// The UI has no thread of its own: it runs on the renderer's present thread through three hooks
// the render context installs (the three functions below). The init hook builds the UI state (the markup
// context over the UI renderer and the SDL host, the fonts, the style sheet) and the screens; the
// draw hook does all per-frame work, holding the UI lock throughout: SDL events from the main
// thread's pump reach the shown contexts (with the switch between mouse mode and keyboard or
// controller mode, menu keys from controller buttons and the left stick, and key repeat), every
// shown context applies its queued updates, and the markup context updates and draws over the
// presented frame; the deinit hook tears everything down. The UI state exists from the init hook
// to the deinit hook; what needs it does nothing, or answers false, without it.
//
// Threads and locks. The UI lock (ui_mutex(), recursive) guards the UI state and the shown stack.
// Any thread may show and hide contexts and ask the capture queries; they wait while a frame is
// drawn. A thread's open context is closed before the UI lock is taken and reopened after it is
// released, so the UI lock is never taken while a context opened elsewhere is held. The event
// queue and the image queue take items from any thread without locking; the cursor-visible flag
// is atomic for the main thread's pump.

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "tavricui/core/events.h"
#include "tavricui/core/ui_context.h"

namespace platform {
class Clock;
}
namespace markup {
class SoftwareRenderInterface;
}
namespace trelm {
struct RenderInterface;
struct RenderDevice;
struct RenderCommandList;
struct RenderFramebuffer;
} // namespace trelm

namespace tavricui {

class ImageStore;

// The present loop's bound the UI renderer is made with: the loop records a frame only after the
// frame this many before it has finished on the GPU.
inline constexpr uint32_t present_frames_in_flight = 3;

// Present thread, at renderer set-up: builds the UI state and the screens. Throws
// std::runtime_error "No primary font was registered with tavricui::register_primary_font" when no
// primary font was registered; the UI then does not start.
void init_ui_hook(trelm::RenderInterface* render_interface, trelm::RenderDevice* device);
// Present thread, once per presented frame: `list` is being recorded with `framebuffer` bound.
void draw_ui_hook(trelm::RenderCommandList* list, trelm::RenderFramebuffer* framebuffer);
// Present thread, at renderer shutdown, after the GPU finished every frame.
void deinit_ui_hook();

// The screens of the menus as the hooks call them. The init hook builds them in this order:
// launcher, prompt, assign-players screen, configuration modal. Entries left empty do nothing.
struct MenuScreens {
    std::function<void()> init_launcher_menu;
    std::function<void()> init_prompt;
    std::function<void()> init_assign_players_modal;
    std::function<void()> init_config_modal;
    // Every frame in which the launcher is shown, before the shown contexts apply their updates.
    std::function<void()> update_launcher_menu;
    // Every frame, after the launcher is shown when nothing else is and before the frame's
    // events: what the menus show on their own (a notice queued by another thread).
    std::function<void()> frame_update;
    // Escape, or the menu toggle of a controller, while a game runs and neither the modal nor the
    // prompt is shown.
    std::function<void()> open_config_modal;
    std::function<ContextId()> launcher_context;
    std::function<ContextId()> config_modal_context;
    std::function<ContextId()> prompt_context;
};
// Until the menus exist: a launcher that is an empty context showing the program name; no prompt,
// assign-players screen or configuration modal.
MenuScreens placeholder_menu_screens();
// Replaces the screens the next init hook builds. Main thread, before the renderer starts (tests:
// while no UI state exists).
void set_menu_screens(MenuScreens screens);

// The window the markup context is sized from and the system interface serves. Main thread, when
// the window is made, before the renderer starts.
void set_game_window(SDL_Window* window);

// The clock of key repeats; null restores the steady clock. Tests only, while no frame is drawn.
void set_ui_clock(platform::Clock* clock);
// The UI clock's reading as a duration since its epoch, which the element animations (focus
// pulse, toggle knob) step by. Any thread.
std::chrono::nanoseconds ui_clock_now();

// Carries out the window-system calls the UI posted (cursor, mouse capture, clipboard). Main
// thread, from the window update, after the event pump.
void run_window_system_requests();

// Puts a copy of the event on the UI's queue (room for 1024 before it grows). Any thread.
void queue_event(const SDL_Event& event);

// The shown stack. Any thread. Input queued before a context is shown never acts on it: the keys
// and clicks a player gave were meant for what the screen showed then, however late a slow frame
// hands them out (a Return pressed in the game must not answer the quit prompt that a window
// close raised after it). Such input still sets the mouse or keyboard mode.
void show_context(ContextId id);
// For a shown context whose contents were replaced in place (a prompt that asks something else):
// input queued before the call no longer acts on it. Nothing when it is not shown.
void restart_context_input(ContextId id);
void hide_context(ContextId id);
// Hides every shown context and empties the stack.
void hide_all_contexts();
bool is_context_shown(ContextId id);
bool is_context_capturing_input();
bool is_context_capturing_mouse();

// The cursor-visible flag: true until the first input, then whether the UI is in mouse mode.
// Any thread.
bool is_cursor_visible();
// Switches to mouse mode (the window's close button was pressed). Main thread.
void show_cursor_and_refocus();
// Whether the last frame with keyboard, controller or mouse input had controller input. UI thread.
bool is_controller_navigation();

// Images handed to the UI renderer by name. Any thread.
void queue_image_from_bytes(const std::string& name, std::span<const uint8_t> bytes);
void queue_image_from_rgba32(const std::string& name, std::span<const uint8_t> pixels, int32_t width, int32_t height);
// Releases the markup context's texture of that name and drops the stored image, so that a later
// image of the name is stored anew. Any thread.
void release_image(const std::string& name);
// The store the queued images land in, which every render interface of the UI reads. Any thread.
ImageStore& image_store();
// Lets the software render interface of snapshots draw the images of the store, as the UI
// renderer does.
void use_image_store(markup::SoftwareRenderInterface& render);
// Hears each image queued (true) and released (false) by name, for tests that count them; null
// removes it. Any thread.
using ImageStoreObserver = std::function<void(bool queued, const std::string& name)>;
void set_image_store_observer(ImageStoreObserver observer);

// True for F15, F16 and F17, the keys the back and tab actions are sent as.
bool is_menu_function_key(SDL_Scancode scancode);

} // namespace tavricui
