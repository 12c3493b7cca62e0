// The render context: the Vulkan device, one direct queue and the window's swap chain. Each VI
// interval presents one frame; until display lists are interpreted the frame is cleared to
// black, and the UI draws over it. It tells the graphics options what the device offers for
// MSAA once, and the display's refresh rate whenever it changes. Everything here runs on the Gfx Thread, which is the
// UI's present thread until the renderer's present loop exists.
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

namespace tavricui::renderer {

namespace {

using moravex::renderer::GraphicsApi;
using moravex::renderer::GraphicsConfig;
using moravex::renderer::SetupResult;

class VexilContext final : public moravex::renderer::RendererContext {
public:
    VexilContext(uint8_t* rdram, moravex::WindowHandle window) : rdram_(rdram) {
        tavricui::set_render_hooks(render_hooks_); // UI hook: installed
        interface_ = trelm::createVulkanInterface();
        if (!interface_) {
            setup_result_ = SetupResult::GraphicsAPIFailure;
            return;
        }
        device_ = interface_->createDevice("");
        if (!device_) {
            setup_result_ = SetupResult::GraphicsDeviceNotFound;
            return;
        }
        publish_msaa_level();
        queue_ = device_->createCommandQueue(trelm::RenderCommandListType::DIRECT);
        trelm::RenderSwapChainDesc desc;
        desc.window = window.window;
        desc.format = device_->getCapabilities().preferredSwapChainFormat;
        desc.textureCount = 2;
        desc.maxFrameLatency = 1;
        swap_chain_ = queue_ ? queue_->createSwapChain(desc) : nullptr;
        if (!swap_chain_) {
            setup_result_ = SetupResult::GraphicsAPIFailure;
            return;
        }
        list_ = queue_->createCommandList();
        fence_ = device_->createCommandFence();
        acquired_ = device_->createCommandSemaphore();
        drawn_ = device_->createCommandSemaphore();
        setup_result_ = SetupResult::Success;
        start_ui();
    }

    ~VexilContext() override { shutdown(); }

    bool valid() override { return setup_result_ == SetupResult::Success && swap_chain_ != nullptr; }
    uint32_t get_setup_result() override { return static_cast<uint32_t>(setup_result_); }
    uint32_t get_chosen_api() override { return static_cast<uint32_t>(GraphicsApi::Vulkan); }

    bool update_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) override {
        return !(old_config == new_config);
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
        drawn_.reset();
        acquired_.reset();
        fence_.reset();
        list_.reset();
        swap_chain_.reset();
        queue_.reset();
        device_.reset();
        interface_.reset();
    }

    uint32_t get_display_framerate() override {
        const uint32_t rate = swap_chain_ ? swap_chain_->getRefreshRate() : 0;
        return rate != 0 ? rate : 60;
    }

    float get_resolution_scale() override { return 1.0f; }

private:
    // The menus offer MSAA only with programmable sample positions, up to the highest count both
    // the colour and the depth targets take (1 2x, 2 4x, 3 8x; 0 without 2x).
    void publish_msaa_level() {
        const bool sample_positions = device_->getCapabilities().sampleLocations;
        int level = 0;
        if (sample_positions) {
            const trelm::RenderSampleCounts counts = device_->getSampleCountsSupported(trelm::R8G8B8A8_UNORM) &
                                                     device_->getSampleCountsSupported(trelm::D32_FLOAT);
            for (const trelm::RenderSampleCounts count :
                 {trelm::RenderSampleCount_2, trelm::RenderSampleCount_4, trelm::RenderSampleCount_8}) {
                if ((counts & count) == 0) {
                    break;
                }
                ++level;
            }
        }
        tavricui::renderer::set_max_msaa_level(level);
        tavricui::config::update_msaa_availability(sample_positions);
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
                          moravex::WindowHandle window, bool, bool) {
    out = std::make_unique<VexilContext>(rdram, window);
}

} // namespace tavricui::renderer
