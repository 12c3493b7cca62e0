// The render context hook, the graphics settings and the start-up error texts.
#include <mutex>

#include "internal.h"
#include "moravex/renderer_context.h"
#include "moravex/tasks.h"
#include "os_state.h"
#include "tavric/errors.h"

namespace moravex {

// Keeps the frontend's renderer hooks and the current graphics configuration in the shared OS
// state, and answers from them. The hooks have to be registered before a render context is
// created, because creation only forwards to one of them. The configuration has its own mutex, and
// each change is also announced to the Gfx Thread. The start-up error texts take the API's name
// from the same lookup that prefers a registered hook.
void set_renderer_callbacks(const RendererHooks& hooks) { os().renderer.hooks = hooks; }

void set_graphics_config(const renderer::GraphicsConfig& config) {
    RendererState& state = os().renderer;
    std::lock_guard lock(state.config_mutex);
    state.config = config;
    // Still under the lock, so configurations reach the Gfx Thread in the order they were set.
    send_update_config();
}

// Returns a copy made under the lock, so a later set_graphics_config does not alter what the
// caller holds.
renderer::GraphicsConfig get_graphics_config() {
    RendererState& state = os().renderer;
    std::lock_guard lock(state.config_mutex);
    return state.config;
}

// This hook has no fallback, unlike the name hook below, so a missing one is a fatal error.
void create_render_context(std::unique_ptr<renderer::RendererContext>& out, uint8_t* rdram, WindowHandle window,
                           bool developer_mode) {
    const RendererHooks& renderer_hooks = os().renderer.hooks;
    if (renderer_hooks.create_render_context == nullptr) {
        tavric::fatal_error("[Error] The mandatory render callback `create_render_context` was not registered",
                            "create_render_context");
    }
    renderer_hooks.create_render_context(out, rdram, window, developer_mode);
}

std::string get_graphics_api_name(uint32_t api) {
    // A registered hook decides alone: its result is returned for any value, and the built-in
    // names are not consulted.
    if (const RendererHooks& renderer_hooks = os().renderer.hooks; renderer_hooks.get_graphics_api_name != nullptr) {
        std::string name;
        renderer_hooks.get_graphics_api_name(name, api);
        return name;
    }
    // There is no default case; a value outside the four enumerators leaves the switch and reaches
    // the text below.
    switch (static_cast<renderer::GraphicsApi>(api)) {
    case renderer::GraphicsApi::Auto: return "Auto";
    case renderer::GraphicsApi::D3D12: return "D3D12";
    case renderer::GraphicsApi::Vulkan: return "Vulkan";
    case renderer::GraphicsApi::Metal: return "Metal";
    }
    return "[Unknown graphics API]";
}

std::string startup_error_text(uint32_t setup_result, uint32_t chosen_api) {
    // A std::string rather than a literal, since two literals cannot be joined with +.
    static const std::string suffix = "\nPlease make sure your GPU drivers and your OS are up to date.";
    switch (static_cast<renderer::SetupResult>(setup_result)) {
    case renderer::SetupResult::DynamicLibrariesNotFound:
        return "Failed to load dynamic libraries. Make sure the DLLs are next to the tavric executable.";
    case renderer::SetupResult::InvalidGraphicsAPI:
        // With no name hook and Metal chosen, the text starts "Metal is not supported on this
        // platform."
        return get_graphics_api_name(chosen_api) +
               " is not supported on this platform. Please select a different graphics API.";
    case renderer::SetupResult::GraphicsAPIFailure:
        return "Unable to initialize " + get_graphics_api_name(chosen_api) + "." + suffix;
    case renderer::SetupResult::GraphicsDeviceNotFound: return "Unable to find compatible graphics device." + suffix;
    default: return "";
    }
}

} // namespace moravex
