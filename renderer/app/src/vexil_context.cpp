// The render context: the Vulkan device, one direct queue and the window's swap chain. Each VI
// interval presents one frame; until display lists are interpreted the frame is cleared to
// black, and the UI draws over it. It keeps the renderer's user configuration mapped from the
// runtime's graphics options (the anti-aliasing checked against the device), answers the render
// scale from it, applies full screen, tells the graphics options what the device offers for MSAA
// once, and the display's refresh rate whenever it changes. Everything here runs on the Gfx
// Thread, which is the UI's present thread until the renderer's present loop exists.
//
// The UI's hooks are called in four places, each marked "UI hook": installed by the constructor,
// init after the device and swap chain are made, draw over every presented frame (after the
// clear, before the move to the present layout), deinit at shutdown while the device lives. Each
// frame waits for its fence, so the UI renderer's bound on frames in flight holds.
#include "vexil/vexil_context.h"

#include <cstdio>
#include <exception>
#include <string>

#include "platform/log.h"
#include "tavric/errors.h"
#include "tavric/rdram.h"
#include "tavricui/config_tabs.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/renderer_services.h"
#include "trelm/render_interface.h"
#include "vexil/application_services.h"
#include "vexil/application_window.h"
#include "vexil/context_configuration.h"
#include "vexil/user_configuration.h"

namespace tavricui::renderer {

namespace {

using moravex::renderer::GraphicsApi;
using moravex::renderer::GraphicsConfig;
using moravex::renderer::SetupResult;

class VexilContext final : public moravex::renderer::RendererContext {
public:
    VexilContext(uint8_t* rdram, moravex::WindowHandle window, bool developer_mode) : rdram_(rdram) {
        tavricui::set_render_hooks(render_hooks_); // UI hook: installed
        const GraphicsConfig config = moravex::get_graphics_config();
        Vexil::applyGraphicsConfig(config, true, user_config_);
        user_config_.developerMode = developer_mode;
        setup_result_ = setup(window, config.wm_option == 1);
        if (setup_result_ != SetupResult::Success) {
            release();
            return;
        }
        start_ui();
    }

    ~VexilContext() override { shutdown(); }

    bool valid() override { return setup_result_ == SetupResult::Success; }
    uint32_t get_setup_result() override { return static_cast<uint32_t>(setup_result_); }
    uint32_t get_chosen_api() override { return static_cast<uint32_t>(GraphicsApi::Vulkan); }

    bool update_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) override {
        if (!Vexil::graphicsConfigChanged(old_config, new_config)) {
            return false;
        }
        if (old_config.wm_option != new_config.wm_option) {
            app_window_.setFullScreen(new_config.wm_option == 1);
        }
        // The API and the developer mode take effect at the next start.
        Vexil::applyGraphicsConfig(new_config, false, user_config_);
        user_config_.antialiasing = device_antialiasing(user_config_.antialiasing);
        return true;
    }

    void enable_instant_present() override {
        if (swap_chain_) {
            swap_chain_->setVsyncEnabled(false);
        }
    }

    void send_dl(const moravex::OSTask*) override {}

    // Fills the 320 x 240 image of 16-bit pixels at `framebuffer` with one colour.
    void send_dummy_workload(uint32_t framebuffer) override {
        constexpr uint32_t bytes = 320 * 240 * 2;
        if (!tavric::rdram::in_range(framebuffer, bytes) || (framebuffer & 3) != 0) {
            return;
        }
        for (uint32_t offset = 0; offset < bytes; offset += 4) {
            tavric::rdram::write_u32(rdram_, framebuffer + offset, 0x00010001u);
        }
    }

    void update_screen() override {
        if (!valid()) {
            return;
        }
        const uint32_t refresh_rate = swap_chain_->getRefreshRate();
        if (refresh_rate != 0 && refresh_rate != last_refresh_rate_) {
            last_refresh_rate_ = refresh_rate;
            tavricui::config::update_refresh_rate_option(refresh_rate);
        }
        if (swap_chain_->needsResize() && !swap_chain_->resize()) {
            return; // no area to present to (minimised)
        }
        uint32_t index = 0;
        if (!swap_chain_->acquireTexture(acquired_.get(), &index)) {
            return;
        }
        trelm::RenderTexture* texture = swap_chain_->getTexture(index);
        const trelm::RenderTexture* colors[] = {texture};
        trelm::RenderFramebufferDesc framebuffer_desc;
        framebuffer_desc.colorAttachments = colors;
        framebuffer_desc.colorAttachmentsCount = 1;
        auto framebuffer = device_->createFramebuffer(framebuffer_desc);
        list_->begin();
        const trelm::RenderTextureBarrier to_color = {texture, trelm::RenderTextureLayout::COLOR_WRITE};
        list_->barriers(trelm::RenderBarrierStage::GRAPHICS, nullptr, 0, &to_color, 1);
        list_->setFramebuffer(framebuffer.get());
        list_->clearColor(0, trelm::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
        if (ui_started_) {
            render_hooks_.getRenderHookDraw()(list_.get(), framebuffer.get()); // UI hook: draw
        }
        const trelm::RenderTextureBarrier to_present = {texture, trelm::RenderTextureLayout::PRESENT};
        list_->barriers(trelm::RenderBarrierStage::NONE, nullptr, 0, &to_present, 1);
        list_->end();
        const trelm::RenderCommandList* lists[] = {list_.get()};
        trelm::RenderCommandSemaphore* waits[] = {acquired_.get()};
        trelm::RenderCommandSemaphore* signals[] = {drawn_.get()};
        queue_->executeCommandLists(lists, 1, waits, 1, signals, 1, fence_.get());
        const bool presented = swap_chain_->present(index, signals, 1);
        // The framebuffer and the command list are reused only after the GPU is done with them.
        queue_->waitForCommandFence(fence_.get());
        if (presented && !first_frame_reported_) {
            // One line in the log, which also tells a watching test that the display works.
            first_frame_reported_ = true;
            platform::log_info("renderer", "First frame presented");
            std::fflush(stdout);
        }
    }

    void shutdown() override {
        if (ui_started_) {
            ui_started_ = false;
            render_hooks_.getRenderHookDeinit()(); // UI hook: deinit
        }
        release();
    }

    uint32_t get_display_framerate() override {
        const uint32_t rate = swap_chain_ ? swap_chain_->getRefreshRate() : 0;
        return rate != 0 ? rate : 60;
    }

    float get_resolution_scale() override {
        return Vexil::resolutionScaleFor(user_config_, swap_chain_ ? swap_chain_->getHeight() : 0);
    }

private:
    // Brings up the device, the queue, the swap chain and the frame's objects, in that order; the
    // first that cannot be made decides the result.
    SetupResult setup(moravex::WindowHandle window, bool full_screen) {
        interface_ = trelm::createVulkanInterface();
        if (!interface_) {
            return SetupResult::GraphicsAPIFailure;
        }
        device_ = interface_->createDevice("");
        if (!device_) {
            return SetupResult::GraphicsDeviceNotFound;
        }
        const trelm::RenderDeviceCapabilities& capabilities = device_->getCapabilities();
        color_sample_counts_ = device_->getSampleCountsSupported(trelm::R8G8B8A8_UNORM);
        depth_sample_counts_ = device_->getSampleCountsSupported(trelm::D32_FLOAT);
        sample_locations_ = capabilities.sampleLocations;
        user_config_.antialiasing = device_antialiasing(user_config_.antialiasing);
        queue_ = device_->createCommandQueue(trelm::RenderCommandListType::DIRECT);
        if (!queue_ || !queue_->isValid()) {
            return SetupResult::GraphicsAPIFailure;
        }
        trelm::RenderSwapChainDesc desc;
        desc.window = window.window;
        desc.format = capabilities.preferredSwapChainFormat;
        desc.textureCount = 2;
        desc.maxFrameLatency = 1;
        swap_chain_ = window.window != nullptr ? queue_->createSwapChain(desc) : nullptr;
        // The images are made by the first resize; a swap chain whose surface could not be made
        // never gets any.
        if (!swap_chain_ || !swap_chain_->resize()) {
            return SetupResult::GraphicsAPIFailure;
        }
        list_ = queue_->createCommandList();
        fence_ = device_->createCommandFence();
        acquired_ = device_->createCommandSemaphore();
        drawn_ = device_->createCommandSemaphore();
        if (!list_ || !list_->isValid() || !fence_ || !fence_->isValid() || !acquired_ || !drawn_) {
            return SetupResult::GraphicsAPIFailure;
        }
        app_window_.attach(static_cast<SDL_Window*>(window.window), nullptr);
        app_window_.setFullScreen(full_screen);
        publish_msaa_level();
        return SetupResult::Success;
    }

    // Releases the frame's objects before the swap chain, the queue and the device.
    void release() {
        drawn_.reset();
        acquired_.reset();
        fence_.reset();
        list_.reset();
        swap_chain_.reset();
        queue_.reset();
        device_.reset();
        interface_.reset();
    }

    // The anti-aliasing the renderer can draw with: none without programmable sample positions
    // (the renderer's multisampling needs them), else the requested level when both the colour
    // and the depth targets take its sample count.
    Vexil::UserConfiguration::Antialiasing device_antialiasing(Vexil::UserConfiguration::Antialiasing requested) const {
        if (!sample_locations_) {
            return Vexil::UserConfiguration::Antialiasing::None;
        }
        return Vexil::antialiasingForDevice(requested, color_sample_counts_, depth_sample_counts_);
    }

    // The menus offer MSAA only with programmable sample positions, up to the highest count both
    // the colour and the depth targets take.
    void publish_msaa_level() {
        const uint32_t level = Vexil::maxMsaaLevelFor(sample_locations_, color_sample_counts_, depth_sample_counts_);
        tavricui::renderer::set_max_msaa_level(static_cast<int>(level));
        tavricui::config::update_msaa_availability(sample_locations_);
    }

    // UI hook: init. A UI that cannot start is reported, and the frames go on without it.
    void start_ui() {
        if (render_hooks_.getRenderHookInit() == nullptr) {
            return;
        }
        try {
            render_hooks_.getRenderHookInit()(interface_.get(), device_.get());
            ui_started_ = true;
        } catch (const std::exception& error) {
            tavric::report_error(std::string("The user interface could not start: ") + error.what());
        }
    }

    uint8_t* rdram_;
    Vexil::RenderHooks render_hooks_;
    Vexil::UserConfiguration user_config_;
    Vexil::ApplicationWindow app_window_;
    bool sample_locations_ = false;
    trelm::RenderSampleCounts color_sample_counts_ = 0;
    trelm::RenderSampleCounts depth_sample_counts_ = 0;
    bool ui_started_ = false;
    SetupResult setup_result_ = SetupResult::GraphicsAPIFailure;
    bool first_frame_reported_ = false;
    uint32_t last_refresh_rate_ = 0;
    std::unique_ptr<trelm::RenderInterface> interface_;
    std::unique_ptr<trelm::RenderDevice> device_;
    std::unique_ptr<trelm::RenderCommandQueue> queue_;
    std::unique_ptr<trelm::RenderSwapChain> swap_chain_;
    std::unique_ptr<trelm::RenderCommandList> list_;
    std::unique_ptr<trelm::RenderCommandFence> fence_;
    std::unique_ptr<trelm::RenderCommandSemaphore> acquired_;
    std::unique_ptr<trelm::RenderCommandSemaphore> drawn_;
};

} // namespace

void create_vexil_context(std::unique_ptr<moravex::renderer::RendererContext>& out, uint8_t* rdram,
                          moravex::WindowHandle window, bool, bool developer_mode) {
    out = std::make_unique<VexilContext>(rdram, window, developer_mode);
}

} // namespace tavricui::renderer
