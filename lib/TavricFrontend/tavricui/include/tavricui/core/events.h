#pragma once
// The framework's events: what elements receive in place of the markup engine's events, the menu
// actions with the keys that raise them, and the mod callback requests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "tavricui/core/style.h"
#include "tavricui/core/ui_context.h"

namespace tavricui {

// The mask bit that subscribes to a type is 1 << type.
enum class EventType : uint32_t {
    None = 0,
    Click = 1,
    Focus = 2,
    Hover = 3,
    Enable = 4,
    Drag = 5,
    Text = 6,
    Update = 7,
    Navigate = 8,
    MouseButton = 9,
    MenuAction = 10,
};

constexpr uint32_t event_bit(EventType type) { return 1u << static_cast<uint32_t>(type); }

enum class DragPhase : uint32_t { Start = 1, Move = 2, End = 3 };

enum class MenuAction : uint32_t { None = 0, Accept = 1, Apply = 2, Back = 3, Toggle = 4, TabLeft = 5, TabRight = 6 };

struct EventClick {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const EventClick&) const = default;
};
struct EventFocus {
    bool active = false;
    bool operator==(const EventFocus&) const = default;
};
struct EventHover {
    bool active = false;
    bool operator==(const EventHover&) const = default;
};
// `active` is true when the element became enabled.
struct EventEnable {
    bool active = false;
    bool operator==(const EventEnable&) const = default;
};
struct EventDrag {
    float x = 0.0f;
    float y = 0.0f;
    DragPhase phase = DragPhase::Start;
    bool operator==(const EventDrag&) const = default;
};
struct EventText {
    std::string text;
    bool operator==(const EventText&) const = default;
};
struct EventNavigate {
    NavDirection direction = NavDirection::Up;
    bool operator==(const EventNavigate&) const = default;
};
struct EventMouseButton {
    float x = 0.0f;
    float y = 0.0f;
    uint32_t button = 0;
    bool pressed = false;
    bool operator==(const EventMouseButton&) const = default;
};
struct EventMenuAction {
    MenuAction action = MenuAction::None;
    bool operator==(const EventMenuAction&) const = default;
};

struct Event {
    using Payload = std::variant<EventClick, EventFocus, EventHover, EventEnable, EventDrag, EventText, EventNavigate,
                                 EventMouseButton, EventMenuAction, std::monostate>;

    EventType type = EventType::None;
    Payload variant = std::monostate{};

    static Event click(float x, float y) { return {EventType::Click, EventClick{x, y}}; }
    static Event focus(bool active) { return {EventType::Focus, EventFocus{active}}; }
    static Event hover(bool active) { return {EventType::Hover, EventHover{active}}; }
    static Event enable(bool active) { return {EventType::Enable, EventEnable{active}}; }
    static Event drag(float x, float y, DragPhase phase) { return {EventType::Drag, EventDrag{x, y, phase}}; }
    static Event text(std::string text) { return {EventType::Text, EventText{std::move(text)}}; }
    static Event update() { return {EventType::Update, std::monostate{}}; }
    static Event navigate(NavDirection direction) { return {EventType::Navigate, EventNavigate{direction}}; }
    static Event mouse_button(float x, float y, uint32_t button, bool pressed) {
        return {EventType::MouseButton, EventMouseButton{x, y, button, pressed}};
    }
    static Event menu_action(MenuAction action) { return {EventType::MenuAction, EventMenuAction{action}}; }
    bool operator==(const Event&) const = default;
};

// A menu action and the key that stands for it (as an SDL key code and as the engine's key
// identifier). The event translation reads it from key to action; the UI core reads it the other
// way, turning a controller press of the action's input (UiHost::menu_key_of_button) into a key
// press.
struct MenuKeyBinding {
    MenuAction action;
    int32_t sdl_key;
    int markup_key;
};

const std::array<MenuKeyBinding, 6>& menu_key_bindings();
// The action of the engine key identifier `key`; None when no entry has it. Any thread.
MenuAction menu_action_for_key(int key);

// A mod's callback registration: the context open when it was registered, the guest address of
// the callback and the guest user data.
struct ModEventCallback {
    ContextId context;
    uint32_t callback = 0;
    uint32_t user_data = 0;
    bool operator==(const ModEventCallback&) const = default;
};

} // namespace tavricui

// One mod callback request: the element, a copy of its event and the registration.
struct QueuedCallback {
    tavricui::ResourceId resource;
    tavricui::Event event;
    tavricui::ModEventCallback callback;
};

namespace tavricui {

// Pushes a request into the program-wide callback queue. Any thread (lock-free, many producers).
void queue_callback(ResourceId resource, const Event& event, const ModEventCallback& callback);
// Takes one waiting request (in order for requests of one thread); false when none waits. For the
// code that calls mod callbacks.
bool try_take_queued_callback(QueuedCallback& out);
// About how many requests wait (exact while no other thread queues or takes). Any thread.
size_t queued_callback_count();

} // namespace tavricui
