#pragma once
// The render context through which the runtime drives the renderer, and the graphics settings
// handed to it. The renderer supplies the implementation; only the Gfx Thread calls it.

#include <cstdint>

#include "moravex/tasks.h"

namespace moravex::renderer {

// The values of the aspect-ratio option ("ar_option") and of the frame-rate option ("rr_option").
enum class AspectRatio : uint32_t { Original = 0, Expand = 1 };
enum class RefreshRate : uint32_t { Original = 0, Display = 1, Manual = 2 };

// The graphics option values, passed through from the menus to the renderer. The runtime
// reads only `developer_mode`.
class GraphicsConfig {
public:
    virtual ~GraphicsConfig() = default;
    bool operator==(const GraphicsConfig&) const = default;

    bool developer_mode = false;
    uint32_t res_option = 0;
    uint32_t wm_option = 0;
    uint32_t hr_option = 0;
    uint32_t api_option = 0;
    AspectRatio ar_option = AspectRatio::Original;
    uint32_t msaa_option = 0;
    RefreshRate rr_option = RefreshRate::Original;
    uint32_t hpfb_option = 0;
    int32_t rr_manual_value = 0;
    uint32_t ds_option = 0;
};

// Start-up results of a render context.
enum class SetupResult : uint32_t {
    Success = 0,
    DynamicLibrariesNotFound = 1,
    InvalidGraphicsAPI = 2,
    GraphicsAPIFailure = 3,
    GraphicsDeviceNotFound = 4,
};

// Graphics APIs in the runtime's numbering.
enum class GraphicsApi : uint32_t { Auto = 0, D3D12 = 1, Vulkan = 2, Metal = 3 };

// Called on the Gfx Thread only, in the slot order below.
class RendererContext {
public:
    virtual ~RendererContext() = default;
    virtual bool valid() = 0;
    virtual uint32_t get_setup_result() = 0;
    virtual uint32_t get_chosen_api() = 0;
    // Applies `new_config`; false when no field differs from `old_config`.
    virtual bool update_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) = 0;
    virtual void enable_instant_present() = 0;
    // Runs one graphics task: when it returns, the display list has been read.
    virtual void send_dl(const OSTask* task) = 0;
    virtual void send_dummy_workload(uint32_t framebuffer) = 0;
    // Presents the frame described by get_vi_registers(), which stands for get_vi_interval_count()
    // VI intervals.
    virtual void update_screen() = 0;
    virtual void shutdown() = 0;
    virtual uint32_t get_display_framerate() = 0;
    virtual float get_resolution_scale() = 0;
};

} // namespace moravex::renderer
