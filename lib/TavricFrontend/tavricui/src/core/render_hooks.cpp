// The UI's three render hooks and what the draw hook does with the SDL events of a frame.
#include "tavricui/core/ui_hooks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "tavricui/core/document.h"
#include "tavricui/core/element.h"
#include "tavricui/program_config.h"
#include "ui_state.h"

namespace tavricui {

namespace {

using namespace std::chrono_literals;

// A held menu key repeats 500 ms after its press and then every 50 ms: pressed at 0, it is due at
// 500, 550, 600 and so on.
constexpr auto first_repeat = 500ms;
constexpr auto next_repeats = 50ms;
// Two thresholds keep a stick resting near one of them from pressing repeatedly. On SDL's raw
// scale a press needs a magnitude above 16384 and a release one of 4915 or less; between them the
// held state stays as it was.
constexpr float stick_press = 0.5f;
constexpr float stick_release = 0.15f;
constexpr double mouse_mode_distance = 100.0;

// What the events of one frame were.
struct FrameInput {
    // The key, mouse and controller flags decide whether the frame changes controller_mode;
    // non_mouse only goes to the cursor and focus updates. They gather over all events of the
    // frame, so several may be set at once.
    bool key = false;
    bool non_mouse = false;
    bool mouse = false;
    bool controller = false;
};

bool on_stack(const UiState& state, ContextId id) {
    for (const ShownContext& shown : state.shown) {
        if (shown.id == id) {
            return true;
        }
    }
    return false;
}

ContextId call_or_null(const std::function<ContextId()>& entry) { return entry ? entry() : ContextId::null(); }

void call(const std::function<void()>& entry) {
    if (entry) {
        entry();
    }
}

// Sends the key down at once, then arms the repeat that draw_ui_hook sends later. There is one
// held key for buttons and stick together, so a newer press takes over the repeat from the one
// before.
void press_menu_key(UiRuntime& runtime, UiState& state, SDL_Keycode key) {
    state.context->process_key_down(menu_key_identifier(key), 0);
    runtime.held_key = key;
    runtime.next_repeat = runtime.now_clock().now() + first_repeat;
}

bool ask(const std::function<bool()>& entry) { return entry && entry(); }

// No answer from the host leaves the SDL hint untouched. Otherwise the hint is set on the first
// answer and after that only when the answer changes, although this runs every frame.
void apply_background_input_hint(UiRuntime& runtime, const UiHost& host) {
    const std::optional<bool> mode = host.background_input_mode ? host.background_input_mode() : std::nullopt;
    if (!mode) {
        return;
    }
    const bool on = *mode;
    if (!runtime.hint_given || runtime.hint_value != on) {
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, on ? "1" : "0");
        runtime.hint_given = true;
        runtime.hint_value = on;
    }
}

// Keys, buttons, clicks, the wheel and text: what acts on the focused or hovered element.
bool acts_on_elements(const SDL_Event& event) {
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_TEXTEDITING:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERAXISMOTION: return true;
    default: return false;
    }
}

// One event of the queue, the `serial`th queued. UI lock held.
void handle_event(UiRuntime& runtime, UiState& state, const UiHost& host, const SDL_Event& event, uint64_t serial,
                  bool input_layer_capturing, bool menu_toggle_blocked, FrameInput& input) {
    // Input queued before a context now shown was meant for the screen as it was then (a slow
    // frame hands it out late): it reaches no context, but still counts for the mode.
    const bool earlier = acts_on_elements(event) && shown_since(state, serial);
    // Asked anew for each event, because handling the one before may have changed which contexts
    // are shown.
    const bool captures_input = !earlier && any_shown_captures_input(state);
    const bool captures_mouse = !earlier && any_shown_captures_mouse(state);
    const auto pass = [&] {
        if (captures_input) {
            input_event_handler(*state.context, runtime.window_requests, event);
        }
    };
    const auto pass_to_mouse = [&] {
        if (captures_mouse) {
            input_event_handler(*state.context, runtime.window_requests, event);
        }
    };

    // Stands before the capture test below, so a release ends the repeat even while the input
    // layer holds the input. A button without a menu key gives 0 and can only match when nothing
    // is held.
    if (event.type == SDL_CONTROLLERBUTTONUP && menu_key_of_button(host, event.cbutton.button) == runtime.held_key) {
        runtime.held_key = 0;
    }

    // While the input layer captures, events neither reach a context nor count for the mode. The
    // menu toggle at the end of the function is decided separately.
    if (!input_layer_capturing) {
        switch (event.type) {
        case SDL_KEYDOWN:
            if (event.key.keysym.scancode != SDL_SCANCODE_ESCAPE) {
                input.key = true;
                input.non_mouse = true;
                if (event.key.keysym.scancode == SDL_SCANCODE_F8 && ask(host.is_debug_mode)) {
                    state.debugger.toggle();
                }
            } else if (captures_input) {
                // Escape leaves the mode as it is, but it must reach an element to mean anything
                // (a modal closes from the focused element up): with nothing focused it would go
                // to the document alone.
                refocus_top_context(state);
            }
            pass();
            break;
        case SDL_MOUSEMOTION: {
            // The first motion has nothing to be measured against: it only sets the starting point
            // and does not count as mouse use.
            if (!state.mouse_position_known) {
                state.mouse_position_known = true;
                state.last_mouse[0] = event.motion.x;
                state.last_mouse[1] = event.motion.y;
                pass();
                break;
            }
            const double dx = double(event.motion.x) - state.last_mouse[0];
            const double dy = double(event.motion.y) - state.last_mouse[1];
            // last_mouse is not moved here, so small motions add up from the same starting point
            // instead of being lost one by one. From (400, 300), a motion to (450, 300) is 50 away
            // and stays below the limit; one to (460, 380) is exactly 100 away and counts. The
            // contexts get the motion either way.
            if (!state.mouse_active && std::sqrt(dx * dx + dy * dy) < mouse_mode_distance) {
                pass();
                break;
            }
            state.last_mouse[0] = event.motion.x;
            state.last_mouse[1] = event.motion.y;
            // Motion alone does not end controller mode: input.mouse stays false, and it takes a
            // mouse button or a key to leave the mode.
            if (state.controller_mode) {
                pass();
            } else {
                input.mouse = true;
                pass_to_mouse();
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
            input.mouse = true;
            pass_to_mouse();
            break;
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL: pass_to_mouse(); break;
        case SDL_CONTROLLERAXISMOTION: {
            const uint8_t axis = event.caxis.axis;
            // Axes 0 and 1 are the left stick, the ones that act as arrow keys and index
            // stick_held. Triggers and the right stick are only passed on.
            if (axis > 1) {
                pass();
                break;
            }
            const float value = static_cast<float>(event.caxis.value) / 32768.0f;
            const bool x_axis = axis == SDL_CONTROLLER_AXIS_LEFTX;
            if (std::fabs(value) > stick_press) {
                // One push gives one press, however many axis events follow it; further presses
                // come from the repeat. The axis is marked held even when no context captures
                // input, so a stick already pushed when a menu appears must return before it moves
                // the focus.
                if (!state.stick_held[axis]) {
                    state.stick_held[axis] = true;
                    // SDL's vertical axis grows downwards. A raw value of 20000 is about 0.61,
                    // which gives SDLK_DOWN on axis 1 and SDLK_RIGHT on axis 0.
                    const SDL_Keycode key =
                        x_axis ? (value >= 0.0f ? SDLK_RIGHT : SDLK_LEFT) : (value >= 0.0f ? SDLK_DOWN : SDLK_UP);
                    if (captures_input) {
                        press_menu_key(runtime, state, key);
                    }
                }
                input.controller = true;
                input.non_mouse = true;
            } else if (std::fabs(value) < stick_release && state.stick_held[axis]) {
                state.stick_held[axis] = false;
                const SDL_Keycode first = x_axis ? SDLK_LEFT : SDLK_UP;
                const SDL_Keycode second = x_axis ? SDLK_RIGHT : SDLK_DOWN;
                // Only a key of this axis is let go, so centring the horizontal axis does not stop
                // a vertical repeat.
                if (runtime.held_key == first || runtime.held_key == second) {
                    runtime.held_key = 0;
                }
            }
            pass();
            break;
        }
        case SDL_CONTROLLERBUTTONDOWN: {
            const SDL_Keycode key = menu_key_of_button(host, event.cbutton.button);
            if (key != 0 && captures_input) {
                press_menu_key(runtime, state, key);
            }
            input.controller = true;
            input.non_mouse = true;
            pass();
            break;
        }
        case SDL_USEREVENT:
            // The binding scan took a stick axis: its return must not move the focus.
            if (event.user.code == 0 || event.user.code == 1) {
                // The event's code serves as the axis index. With the axis marked held, the stick
                // presses nothing until it has come back under stick_release and been pushed
                // again.
                state.stick_held[event.user.code] = true;
            }
            pass();
            break;
        default: pass(); break;
        }
    }

    if (!menu_toggle_blocked && ask(host.is_game_started)) {
        const bool toggle = (event.type == SDL_CONTROLLERBUTTONDOWN && host.is_menu_toggle_button &&
                             host.is_menu_toggle_button(event.cbutton)) ||
                            (event.type == SDL_KEYDOWN && event.key.keysym.scancode == SDL_SCANCODE_ESCAPE);
        if (toggle) {
            call(state.menus.open_config_modal);
        }
    }
}

void draw_shown_contexts(UiRuntime& runtime, UiState& state, trelm::RenderCommandList* list,
                         trelm::RenderFramebuffer* framebuffer) {
    if (on_stack(state, call_or_null(state.menus.launcher_context))) {
        call(state.menus.update_launcher_menu);
    }
    // Updates may show or hide contexts: the stack as it was decides which apply theirs.
    const std::vector<ShownContext> shown = state.shown;
    for (const ShownContext& entry : shown) {
        // An earlier entry's updates may have hidden this context, so the live stack is asked
        // again. A context shown during the loop is not in the copy and gets its updates from the
        // next frame on.
        if (!on_stack(state, entry.id)) {
            continue;
        }
        ContextId id = entry.id;
        id.open();
        id.process_updates();
        id.close();
    }
    // The updates may have hidden the last context. Without a framebuffer they are still applied,
    // and only the drawing is left out.
    if (state.shown.empty() || framebuffer == nullptr) {
        return;
    }
    const uint32_t width = framebuffer->getWidth();
    const uint32_t height = framebuffer->getHeight();
    // Layout is scaled by height against 1080 lines: a framebuffer 2160 high gives a ratio of 2.0,
    // one 720 high about 0.67.
    state.context->set_density_independent_pixel_ratio(static_cast<float>(height) / 1080.0f);
    state.render_interface->start(list, width, height);
    const markup::Vector2i size{static_cast<int>(width), static_cast<int>(height)};
    if (size != runtime.last_size) {
        state.context->set_dimensions(size);
        runtime.last_size = size;
    }
    state.context->update();
    focus_pending_autofocus(state);
    state.text_log.frame(state.shown);
    state.context->render();
    state.render_interface->end(list, framebuffer);
}

// Everything the state made goes, the contexts built in its markup context first. UI lock held.
void tear_down(UiRuntime& runtime) {
    destroy_all_contexts();
    // Detached after the contexts are destroyed and before the state that owns the markup context
    // goes.
    set_markup_context(nullptr, "");
    runtime.state->debugger = MarkupDebugger{};
    // Moving the state out first leaves runtime.state null while the destructor runs, so anything
    // that looks there finds no state rather than a half destroyed one.
    std::unique_ptr<UiState> state = std::move(runtime.state);
    state.reset();
    runtime.held_key = 0;
}

// The placeholder launcher: the program's name on the UI's background.
ContextId build_placeholder_launcher() {
    ContextId id = create_context();
    id.open();
    Document* root = id.get_root_element();
    root->set_background_color(theme::color::Background1);
    root->set_display(Display::Flex);
    root->set_flex_direction(FlexDirection::Column);
    root->set_justify_content(JustifyContent::Center);
    root->set_align_items(AlignItems::Center);
    Element* title = id.create_element<Element>(root, 0u, "div", true);
    title->set_typography(theme::Typography::Header1);
    title->set_color(theme::color::Text);
    std::string name;
    try {
        name = programconfig::get_program_name();
    } catch (const std::runtime_error&) {
        // A program without a name shows the background alone.
    }
    title->set_text(name);
    id.close();
    return id;
}

} // namespace

// Allocated once and never deleted, so hooks and queued events that arrive while static objects
// are being destroyed still find it.
UiRuntime& ui_runtime() {
    static UiRuntime* runtime = new UiRuntime();
    return *runtime;
}

// The two closures share one ContextId on the heap, so copies of the screens see the launcher that
// init_launcher_menu stored. All other entries stay empty, which call and call_or_null accept.
MenuScreens placeholder_menu_screens() {
    auto launcher = std::make_shared<ContextId>();
    MenuScreens screens;
    screens.init_launcher_menu = [launcher] { *launcher = build_placeholder_launcher(); };
    screens.launcher_context = [launcher] { return *launcher; };
    return screens;
}

// Takes effect at the next init_ui_hook, which copies the screens into the new state; a running
// state keeps the ones it has.
void set_menu_screens(MenuScreens screens) {
    std::lock_guard lock(ui_mutex());
    ui_runtime().menus = std::move(screens);
}

void set_game_window(SDL_Window* window) {
    std::lock_guard lock(ui_mutex());
    ui_runtime().window = window;
}

// Only the pointer is stored, so the clock must outlive its use here. Key repeats are timed by it.
void set_ui_clock(platform::Clock* clock) {
    std::lock_guard lock(ui_mutex());
    ui_runtime().clock = clock;
}

std::chrono::nanoseconds ui_clock_now() {
    std::lock_guard lock(ui_mutex());
    return ui_runtime().now_clock().now().time_since_epoch();
}

// Can be called again: an existing state is torn down completely before the new one is built. The
// window and menu screens must be set beforehand, since they are read here.
void init_ui_hook(trelm::RenderInterface* render_interface, trelm::RenderDevice* device) {
    UiRuntime& runtime = ui_runtime();
    std::lock_guard lock(ui_mutex());
    if (runtime.state) {
        tear_down(runtime);
    }
    auto state = std::make_unique<UiState>();
    state->menus = runtime.menus;
    const char* text_log = std::getenv("TAVRIC_UI_TEXT_LOG");
    // Unset, empty and "0" leave the log off; any other value, such as "1", turns it on.
    state->text_log.set_enabled(text_log != nullptr && *text_log != '\0' && std::string_view(text_log) != "0");
    init_markup_library(*state, runtime.window, render_interface, device, runtime.images, runtime.window_requests);
    runtime.held_key = 0;
    // Starting from the context's own size means the first draw resizes only if the framebuffer
    // differs.
    runtime.last_size = state->context->dimensions();
    set_markup_context(state->context.get(), get_asset_path("").string());
    // The markup context and the state must be in place before the menu entries below run, because
    // those create contexts.
    runtime.state = std::move(state);
    load_style_sheet(get_asset_path("tavric.rcss"));
    MenuScreens& menus = runtime.state->menus;
    call(menus.init_launcher_menu);
    call(menus.init_prompt);
    call(menus.init_assign_players_modal);
    call(menus.init_config_modal);
}

void draw_ui_hook(trelm::RenderCommandList* list, trelm::RenderFramebuffer* framebuffer) {
    UiRuntime& runtime = ui_runtime();
    // The snapshot is held for the whole frame, so a set_ui_host on another thread cannot free the
    // callbacks in use; the new host applies from the next frame.
    const std::shared_ptr<const UiHost> host = ui_host();
    apply_background_input_hint(runtime, *host);
    std::lock_guard lock(ui_mutex());
    UiState* state = runtime.state.get();
    if (state == nullptr) {
        return;
    }
    // What the frame shows takes the events it has not taken out yet.
    struct InFrame {
        // Cleared by the destructor, so the flag is reset on any way out of the function,
        // exceptions included. Declared after the lock, it is cleared while the lock is still
        // held.
        bool& flag;
        explicit InFrame(bool& f) : flag(f) { flag = true; }
        ~InFrame() { flag = false; }
        InFrame(const InFrame&) = delete;
        InFrame& operator=(const InFrame&) = delete;
    } in_frame(runtime.in_frame);
    const ContextId launcher = call_or_null(state->menus.launcher_context);
    // A host without is_game_started counts as a game not started, so the launcher is shown then
    // too.
    if (state->shown.empty() && !ask(host->is_game_started) && !launcher.is_null()) {
        show_context(launcher);
    }
    call(state->menus.frame_update);
    // The menu toggle never stacks the modal over itself or over a prompt, whose answer it would
    // hide.
    const ContextId modal = call_or_null(state->menus.config_modal_context);
    const ContextId prompt = call_or_null(state->menus.prompt_context);
    const bool menu_toggle_blocked =
        (!modal.is_null() && on_stack(*state, modal)) || (!prompt.is_null() && on_stack(*state, prompt));
    const bool input_layer_capturing = ask(host->is_input_captured);

    FrameInput input;
    QueuedEvent queued;
    while (runtime.events.try_dequeue(queued)) {
        // One past the highest serial taken out so far. Taking a serial and enqueueing are two
        // steps, so threads can queue out of order: after 7 and then 6 this stays at 8.
        runtime.handled_through = std::max(runtime.handled_through, queued.serial + 1);
        handle_event(runtime, *state, *host, queued.event, queued.serial, input_layer_capturing, menu_toggle_blocked,
                     input);
    }

    if (runtime.held_key != 0 && runtime.now_clock().now() >= runtime.next_repeat) {
        state->context->process_key_down(menu_key_identifier(runtime.held_key), 0);
        // Advances from the due time, not from now, and sends at most one repeat per frame. If a
        // slow frame comes at 620 with the repeat due at 500, the next is due at 550 and the
        // following frames catch up one by one.
        runtime.next_repeat += next_repeats;
    }
    // A frame without such input keeps the mode. If a key or the mouse and the controller were
    // both used in one frame, the controller wins.
    if (input.key || input.controller || input.mouse) {
        state->controller_mode = input.controller;
    }
    set_cursor_visible(*state, input.mouse, input.non_mouse);
    update_focus(*state, input.mouse, input.non_mouse);

    if (!state->shown.empty()) {
        draw_shown_contexts(runtime, *state, list, framebuffer);
    }
}

// The window, clock and menu screens stay in the runtime, so init_ui_hook can build a new state
// from them.
void deinit_ui_hook() {
    UiRuntime& runtime = ui_runtime();
    std::lock_guard lock(ui_mutex());
    if (runtime.state) {
        tear_down(runtime);
    }
}

// Meant for the thread that owns the window, as SDL's cursor and clipboard calls belong there. The
// UI lock is not taken.
void run_window_system_requests() { ui_runtime().window_requests.run(); }

// Takes no UI lock, so adding an event does not wait for a frame being drawn. The serial lets
// handle_event tell whether a context was shown after the event was queued.
void queue_event(const SDL_Event& event) {
    UiRuntime& runtime = ui_runtime();
    runtime.events.enqueue({event, runtime.next_event_serial.fetch_add(1, std::memory_order_acq_rel)});
}

void set_ui_host(UiHost host) {
    UiRuntime& runtime = ui_runtime();
    // Built before the lock is taken, so the lock covers only the swap. A frame still holding the
    // former snapshot keeps it alive until it ends.
    auto snapshot = std::make_shared<const UiHost>(std::move(host));
    std::lock_guard lock(runtime.host_mutex);
    runtime.host = std::move(snapshot);
}

std::shared_ptr<const UiHost> ui_host() {
    UiRuntime& runtime = ui_runtime();
    std::lock_guard lock(runtime.host_mutex);
    return runtime.host;
}

} // namespace tavricui
