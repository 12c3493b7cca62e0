// The render context: owns the renderer's application, built from the runtime's window, game
// memory and graphics options, and drives it on the Gfx Thread. Set-up runs once in the
// constructor; a failed one leaves the context invalid and the application is destroyed without
// `end`. Each graphics task first applies the texture-pack changes the mod system queued and reads
// the game's copy-frames switch, so the option takes effect at the next task.
//
// The UI's hooks are installed by the constructor; the application calls init after the device is
// made, draws through the present thread over every presented image and calls deinit in `end`.
#include "vexil/vexil_context.h"

#include "tavric/config_path.h"

#include <SDL.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "platform/log.h"
#include "tavric/errors.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui_menus/config_tabs.h"
#include "tavricui_menus/renderer_services.h"
#include "vexil/application.h"
#include "vexil/context_configuration.h"
#include "vexil/display_list_interpreter.h"
#include "vexil/gbi.h"
#include "vexil/present_queue.h"
#include "vexil/raster_shader_uber.h"
#include "vexil/shader_cache.h"
#include "vexil/shared_resources.h"
#include "vexil/state.h"
#include "vexil/texture_cache.h"
#include "vexil/user_configuration.h"

namespace tavricui::renderer {

namespace {

// identified_display_list_opcodes: 0 for none, else 1 << 24 | noop << 16 | branch << 8 | end.
std::atomic<uint32_t> identified_opcodes{0};

void publish_display_list_opcodes(const Vexil::GBI* gbi) {
    const std::optional<Vexil::ExtendedGBI::DisplayListOpcodes> opcodes =
        gbi != nullptr ? Vexil::displayListOpcodes(gbi->family) : std::nullopt;
    const uint32_t word =
        opcodes ? (1u << 24) | (uint32_t(opcodes->noop) << 16) | (uint32_t(opcodes->branch) << 8) | opcodes->end : 0;
    identified_opcodes.store(word, std::memory_order_release);
}

using moravex::renderer::GraphicsApi;
using moravex::renderer::GraphicsConfig;
using moravex::renderer::SetupResult;

class VexilContext final : public moravex::renderer::RendererContext {
public:
    VexilContext(uint8_t* rdram, moravex::WindowHandle window, bool developer_mode) : rdram_(rdram) {
        render_hooks_.setRenderHooks(tavricui::init_ui_hook, tavricui::draw_ui_hook, tavricui::deinit_ui_hook);
        const GraphicsConfig config = moravex::get_graphics_config();
        Vexil::UserConfiguration user;
        Vexil::applyGraphicsConfig(config, true, user);
        set_chosen_api(Vexil::UserConfiguration::resolveGraphicsAPI(user.graphicsAPI));
        // The runtime always hands over its window; without one there is nothing to present into.
        if (window.window == nullptr) {
            setup_result_ = SetupResult::GraphicsAPIFailure;
            return;
        }
        Vexil::Application::Core core;
        core.window = static_cast<SDL_Window*>(window.window);
        core.RDRAM = rdram;
        core.MI_INTR_REG = &mi_registers_[0];
        for (size_t i = 0; i < vi_registers_.size(); i++) {
            core.VI_REGS[i] = &vi_registers_[i];
        }
        core.checkInterrupts = [] {}; // the runtime signals the game itself after each task
        Vexil::ApplicationEnvironment environment;
        environment.renderHooks = &render_hooks_;
        environment.inspectorInputCapture = tavricui::renderer::set_inspector_input_capture;
        // "vexil.json" and "vexil-imgui.ini" live in the config folder: the inspector's settings
        // are read back at the next start.
        Vexil::ApplicationConfiguration configuration;
        configuration.dataPath = tavric::get_stored_config_path();
        configuration.useConfigurationFile = !configuration.dataPath.empty();
        try {
            application_ = std::make_unique<Vexil::Application>(core, configuration, std::move(environment));
        } catch (const std::exception& error) {
            tavric::report_error(std::string("The renderer's data folder could not be made: ") + error.what());
            setup_result_ = SetupResult::GraphicsAPIFailure;
            return;
        }
        // The file keeps what only the inspector sets; the menus' settings stand over it, so the
        // renderer starts as the menus show.
        application_->loadConfiguration();
        Vexil::applyGraphicsConfig(config, true, application_->userConfig);
        application_->userConfig.developerMode = developer_mode;
        application_->emulatorConfig.renderToRAM = tavricui::renderer::get_copy_frames_to_ram();
        application_->enhancementConfig.forceBranch = true;
        application_->enhancementConfig.scaleLOD = true;
        application_->enhancementConfig.presentationMode = Vexil::PresentationMode::SkipBuffering;
        const uint32_t result = static_cast<uint32_t>(application_->setup(SDL_GetThreadID(nullptr)));
        if (result > static_cast<uint32_t>(SetupResult::GraphicsDeviceNotFound)) {
            unhandled("Unhandled `Vexil::Application::SetupResult` ?\n");
        }
        setup_result_ = static_cast<SetupResult>(result);
        set_chosen_api(application_->chosenGraphicsAPI);
        if (setup_result_ != SetupResult::Success) {
            application_.reset(); // without `end`: the destructor releases what was made
            return;
        }
        application_->setFullScreen(config.wm_option == 1);
        publish_msaa_level();
    }

    ~VexilContext() override { application_.reset(); }

    bool valid() override { return setup_result_ == SetupResult::Success && application_ != nullptr; }
    uint32_t get_setup_result() override { return static_cast<uint32_t>(setup_result_); }
    uint32_t get_chosen_api() override { return chosen_api_; }

    bool update_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) override {
        if (!Vexil::graphicsConfigChanged(old_config, new_config)) {
            return false;
        }
        if (!valid()) {
            return true;
        }
        if (old_config.wm_option != new_config.wm_option) {
            application_->setFullScreen(new_config.wm_option == 1);
        }
        // The API and the developer mode take effect at the next start.
        Vexil::UserConfiguration& user = application_->userConfig;
        Vexil::applyGraphicsConfig(new_config, false, user);
        // Only a sample count the device draws is published.
        user.antialiasing = application_->deviceAntialiasing(user.antialiasing);
        application_->updateUserConfig(Vexil::graphicsConfigChangeDiscardsFramebuffers(old_config, new_config));
        if (old_config.msaa_option != new_config.msaa_option) {
            application_->updateMultisampling();
        }
        return true;
    }

    // Presents each frame as soon as its full sync has drawn it ("Present Early").
    void enable_instant_present() override {
        if (valid()) {
            application_->enhancementConfig.presentationMode = Vexil::PresentationMode::PresentEarly;
            application_->updateEnhancementConfig();
        }
    }

    void send_dl(const moravex::OSTask* task) override {
        if (!valid() || task == nullptr) {
            return;
        }
        if (!game_pipelines_started_) {
            // The game's first display list. The launcher before it drew no triangle and used only
            // a few of the library's pipelines (each made at its first use), so the ubershader's
            // and the rest of the library's are made from here on: a frame that needs the
            // ubershader before they are done waits for them in its full sync.
            game_pipelines_started_ = true;
            application_->shaderLibrary->startPipelineCreation();
            if (Vexil::RasterShaderUber* uber = application_->shaderCache->getUberShader()) {
                uber->startPipelineCreation();
            }
        }
        TextureCachePackLoader loader(*application_->textureCache);
        apply_texture_pack_actions(texture_packs_, loader);
        apply_copy_frames_switch();
        Vexil::State& state = *application_->state;
        state.rsp->reset();
        application_->interpreter->loadMicrocode(task->ucode & 0x3FFFFFF, task->ucode_data & 0x3FFFFFF, true);
        publish_display_list_opcodes(application_->interpreter->currentGBI);
        application_->processDisplayLists(rdram_, task->data_ptr & 0x3FFFFFF, 0, true);
    }

    // An empty frame: the 320 x 240 image of 16-bit pixels at `framebuffer` filled with the RDP's
    // fill colour, closed into a workload by a full sync and drawn at the native resolution.
    void send_dummy_workload(uint32_t framebuffer) override {
        if (!valid()) {
            return;
        }
        Vexil::State& state = *application_->state;
        state.startProfiling();
        state.rdp->setColorImage(0, 2, 320, framebuffer & 0x3FFFFFF);
        state.rdp->setOtherMode(0x00382C30, 0);
        state.rdp->fillRect(0, 0, 1280, 960);
        state.nativeResolutionFrame = true;
        state.fullSync();
        state.stopProfiling();
    }

    void update_screen() override {
        if (!valid()) {
            return;
        }
        uint32_t refresh_rate = 0;
        {
            std::lock_guard lock(application_->sharedResources->configurationMutex);
            refresh_rate = application_->sharedResources->displayRefreshRate;
        }
        if (refresh_rate != last_refresh_rate_) {
            if (refresh_rate != 0) {
                tavricui::config::update_refresh_rate_option(refresh_rate);
            }
            last_refresh_rate_ = refresh_rate;
        }
        const moravex::ViRegisters* registers = moravex::get_vi_registers();
        if (registers != nullptr) {
            static_assert(sizeof(moravex::ViRegisters) == sizeof(uint32_t) * 14);
            std::memcpy(vi_registers_.data(), registers, sizeof(moravex::ViRegisters));
        }
        application_->updateScreen(moravex::get_vi_interval_count());
        if (!first_frame_reported_ && application_->presentQueue->lastPresentedId() != 0) {
            // One line in the log, which also tells a watching test that the display works.
            first_frame_reported_ = true;
            platform::log_info("renderer", "First frame presented");
            std::fflush(stdout);
        }
    }

    void shutdown() override {
        if (application_ != nullptr) {
            application_->end();
        }
    }

    uint32_t get_display_framerate() override {
        uint32_t rate = 0;
        if (valid() && application_->sharedResources != nullptr) {
            std::lock_guard lock(application_->sharedResources->configurationMutex);
            rate = application_->sharedResources->displayRefreshRate;
        }
        return rate; // 0 while the monitor's rate is not known
    }

    float get_resolution_scale() override {
        if (!valid() || application_->sharedResources == nullptr) {
            return 1.0f;
        }
        uint32_t height = 0;
        {
            std::lock_guard lock(application_->sharedResources->configurationMutex);
            height = application_->sharedResources->swapChainHeight;
        }
        return Vexil::resolutionScaleFor(application_->userConfig, height);
    }

    Vexil::GBIDatabase* database() { return valid() ? &application_->interpreter->registry.database() : nullptr; }

    ResourceCounts counts() {
        ResourceCounts counts;
        if (!valid()) {
            return counts;
        }
        {
            Vexil::SharedResources& shared = *application_->sharedResources;
            std::lock_guard lock(shared.targetsMutex);
            counts.renderTargets = uint32_t(shared.renderTargetManager.targets.size());
            counts.framebuffers = uint32_t(shared.framebufferManager.framebuffers.size());
        }
        Vexil::TextureCache& cache = *application_->textureCache;
        std::lock_guard lock(cache.textureMapMutex);
        counts.textures = uint32_t(cache.textureMap.hashMap.size());
        return counts;
    }

private:
    // The game's option is read at every task, so a change applies without a restart.
    void apply_copy_frames_switch() {
        const bool copy_frames = tavricui::renderer::get_copy_frames_to_ram();
        if (copy_frames == application_->emulatorConfig.renderToRAM) {
            return;
        }
        application_->emulatorConfig.renderToRAM = copy_frames;
        std::lock_guard lock(application_->sharedResources->configurationMutex);
        application_->sharedResources->emulatorConfig = application_->emulatorConfig;
    }

    // The menus offer MSAA only with programmable sample positions, up to the highest count both
    // the colour and the depth targets take.
    void publish_msaa_level() {
        const bool sample_locations = application_->sampleLocationsSupported();
        const uint32_t level = Vexil::maxMsaaLevelFor(sample_locations, application_->colorSampleCounts(),
                                                      application_->depthSampleCounts());
        tavricui::renderer::set_max_msaa_level(static_cast<int>(level));
        tavricui::config::update_msaa_availability(sample_locations);
    }

    uint8_t* rdram_;
    Vexil::RenderHooks render_hooks_;
    std::array<uint32_t, 9> mi_registers_{};
    std::array<uint32_t, 14> vi_registers_{};
    TexturePackSets texture_packs_;
    // The chosen API in the runtime's numbering; a value outside the enumeration ends the process.
    void set_chosen_api(Vexil::UserConfiguration::GraphicsAPI api) {
        const std::optional<uint32_t> number = Vexil::runtimeGraphicsAPI(api);
        if (!number) {
            unhandled("Unhandled `Vexil::UserConfiguration::GraphicsAPI` ?\n");
        }
        chosen_api_ = *number;
    }
    [[noreturn]] static void unhandled(const char* message) {
        std::fputs(message, stderr);
        tavric::fault_exit(1);
    }

    uint32_t chosen_api_ = static_cast<uint32_t>(GraphicsApi::Vulkan);
    SetupResult setup_result_ = SetupResult::GraphicsAPIFailure;
    bool first_frame_reported_ = false;
    bool game_pipelines_started_ = false;
    uint32_t last_refresh_rate_ = 0;
    std::unique_ptr<Vexil::Application> application_;
};

} // namespace

std::optional<Vexil::ExtendedGBI::DisplayListOpcodes> identified_display_list_opcodes() {
    const uint32_t word = identified_opcodes.load(std::memory_order_acquire);
    if (word == 0) {
        return std::nullopt;
    }
    return Vexil::ExtendedGBI::DisplayListOpcodes{uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
}

void create_vexil_context(std::unique_ptr<moravex::renderer::RendererContext>& out, uint8_t* rdram,
                          moravex::WindowHandle window, bool, bool developer_mode) {
    out = std::make_unique<VexilContext>(rdram, window, developer_mode);
}

Vexil::GBIDatabase* microcode_database(moravex::renderer::RendererContext& context) {
    auto* vexil = dynamic_cast<VexilContext*>(&context);
    return vexil != nullptr ? vexil->database() : nullptr;
}

ResourceCounts resource_counts(moravex::renderer::RendererContext& context) {
    auto* vexil = dynamic_cast<VexilContext*>(&context);
    return vexil != nullptr ? vexil->counts() : ResourceCounts{};
}

} // namespace tavricui::renderer
