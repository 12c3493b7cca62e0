// The markup engine's start-up: the UI state's SDL host, UI renderer, markup context, debugger and
// fonts, and the event-listener bridge.
#include "tavricui/core/markup_startup.h"

#include <stdexcept>
#include <system_error>

#include "markup/debugger.h"
#include "markup/font_engine.h"
#include "tavricui/core/color_parser.h"
#include "tavricui/program_config.h"
#include "ui_state.h"

namespace tavricui {

// Listeners are cached under the whole value, so equal strings share one listener. The cache owns
// them and callers get a plain pointer. A name with no callback returns null and is not cached, so
// the same value can succeed once a callback exists.
UiEventListener* UiEventListenerInstancer::instance_event_listener(const std::string& value, markup::Element*) {
    if (auto it = cache_.find(value); it != cache_.end()) {
        return it->second.get();
    }
    const size_t colon = value.find(':');
    const std::string name = value.substr(0, colon);
    // The argument keeps its colon: "open:settings" splits into "open" and ":settings". Without a
    // colon the whole value is the name and the argument is empty.
    const std::string argument = colon == std::string::npos ? std::string() : value.substr(colon);
    auto callback = callbacks_.find(name);
    if (callback == callbacks_.end()) {
        return nullptr;
    }
    auto listener = std::make_unique<UiEventListener>(callback->second, argument);
    UiEventListener* made = listener.get();
    cache_.emplace(value, std::move(listener));
    return made;
}

bool MarkupDebugger::visible() const { return debugger != nullptr && debugger->visible(); }

void MarkupDebugger::toggle() {
    if (debugger != nullptr) {
        debugger->set_visible(!debugger->visible());
    }
}

// The flag beside each path marks a fallback face, which here is just the emoji font. The primary
// font has to be registered before this is called, otherwise it throws; extra fonts follow it in
// the order they were registered.
std::vector<FontFile> ui_font_files() {
    std::vector<FontFile> files = {
        {get_asset_path("NotoEmoji-Regular.ttf"), true},
        {get_asset_path("promptfont/promptfont.ttf"), false},
    };
    const RegisteredFonts& registered = registered_fonts();
    if (registered.primary_file.empty()) {
        throw std::runtime_error("No primary font was registered with tavricui::register_primary_font");
    }
    files.push_back({get_asset_path(registered.primary_file), false});
    for (const std::string& extra : registered.extra_files) {
        files.push_back({get_asset_path(extra), false});
    }
    return files;
}

size_t load_ui_fonts(markup::FontEngine& fonts, const std::vector<FontFile>& files) {
    size_t loaded = 0;
    for (const FontFile& file : files) {
        // The assets need not carry every font: a missing file is passed over without a word.
        std::error_code ec;
        // The overload with an error code reports a path that cannot be examined as false instead
        // of throwing, so one such file does not stop the others.
        if (!std::filesystem::is_regular_file(file.path, ec)) {
            continue;
        }
        // A face that fails to load is left out of the count and loading goes on, so the result
        // can be smaller than the number of files.
        if (fonts.load_face(file.path, file.fallback)) {
            ++loaded;
        }
    }
    return loaded;
}

// Resets the input and display state first, so nothing from an earlier run carries over. The
// interfaces and fonts are then built before the context that is given them, and the debugger
// comes after the context it is attached to.
void init_markup_library(UiState& state, SDL_Window* window, trelm::RenderInterface* render_interface,
                         trelm::RenderDevice* device, ImageStore& images, WindowSystemRequests& window_requests) {
    state.mode_changed = false;
    state.shown.clear();
    state.mode_known = false;
    state.mouse_active = false;
    state.controller_mode = false;
    state.stick_held[0] = state.stick_held[1] = false;
    state.last_mouse[0] = state.last_mouse[1] = 0;
    state.mouse_position_known = false;
    state.listener_instancer = std::make_unique<UiEventListenerInstancer>();

    state.system_interface = std::make_unique<SystemInterface_SDL>(window_requests);
    state.system_interface->set_window(window);
    state.render_interface =
        std::make_unique<UiRenderInterface>(render_interface, device, images, present_frames_in_flight);

    install_color_parser();

    int width = 0;
    int height = 0;
    // Without a window the context starts at 0 by 0.
    if (window != nullptr) {
        SDL_GetWindowSizeInPixels(window, &width, &height);
    }
    state.fonts = std::make_shared<markup::FontEngine>();
    state.context = std::make_unique<markup::Context>("main", markup::Vector2i{width, height}, state.fonts);
    // The context gets plain pointers here while the state keeps the owners, so these objects must
    // stay alive for as long as the context uses them.
    state.context->set_font_engine(state.fonts.get());
    state.context->set_render_interface(state.render_interface.get());
    state.context->set_system_interface(state.system_interface.get());
    register_color_element(*state.context);
    state.debugger = MarkupDebugger{};
    state.debugger.debugger = std::make_unique<markup::Debugger>(*state.context);

    // ui_font_files throws when no primary font is registered, and that ends the start-up here,
    // with the context and debugger already stored in the state.
    load_ui_fonts(*state.fonts, ui_font_files());
    state.debugger.debugger->set_font_family(registered_fonts().primary_family);
}

} // namespace tavricui
