/*
 * Runs the menus without a window. SetUp gives each test fresh input, runtime, program and menu
 * state, a temporary config folder and a handler that collects error boxes. Tabs, if a test wants
 * them, must be finalised before start_ui, which connects the host and screens, starts the UI on
 * the recording device and makes the target that frame() draws to. Events then reach elements
 * through in_context, which holds the UI lock. TearDown undoes all this, the UI first.
 */
#include "menu_test_support.h"

#include <stdlib.h>

#include "markup/document.h"
#include "markup/element.h"
#include "tavric/config_path.h"
#include "tavric/game_start.h"
#include "tavricinput/input_profiles.h"
#include "tavricinput/input_state.h"
#include "tavricui/core/markup_startup.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/program_config.h"
#include "tavricui_menus/config_tabs.h"
#include "tavricui_menus/launcher.h"
#include "tavricui_menus/menu_screens.h"
#include "tavricui_menus/program_ui_host.h"
#include "tavricui_menus/prompt.h"

namespace menu_test {

namespace {

// Without this font file the tests are skipped, not failed.
const char* const dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

} // namespace

void MenuFixture::SetUp() {
    if (!std::filesystem::exists(dejavu)) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    // Error boxes must not reach a display.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    input_context.emplace();
    runtime_context.emplace();
    program_config.emplace();
    menus_context.emplace();
    tavric::set_config_path(config_folder.path());
    // Set after program_config is in place, because the error box and the fonts belong to that
    // state.
    tavricui::set_message_box_handler([this](const char* text) {
        std::lock_guard lock(boxes_mutex_);
        boxes_.emplace_back(text);
    });
    tavricui::register_primary_font(dejavu, "DejaVu Sans");
}

// Also runs after a skipped SetUp, when the optionals and pointers are still empty and resetting
// them does nothing.
void MenuFixture::TearDown() {
    if (started_) {
        tavricui::deinit_ui_hook();
    }
    // Released in the reverse order of their making in start_ui, and before the base's TearDown.
    framebuffer_.reset();
    target_.reset();
    list_.reset();
    queue_.reset();
    menus_context.reset();
    runtime_context.reset();
    input_context.reset();
    tavricui::set_menu_screens(tavricui::placeholder_menu_screens());
    tavricui::set_ui_host({});
    // The handler captures this fixture, so it must not outlive it.
    tavricui::set_message_box_handler(nullptr);
    program_config.reset();
    tavric::set_config_path({});
    RecordingDeviceTest::TearDown();
}

void MenuFixture::register_program_tabs() {
    namespace config = tavricui::config;
    config::create_general_tab({true, true, true}, "General");
    config::create_controls_tab("Controls");
    config::create_graphics_tab("Graphics");
    config::create_sound_tab("Sound");
    config::create_mods_tab("Mods");
    finalize_tabs();
}

void MenuFixture::finalize_tabs() {
    tavricui::config::finalize();
    tabs_finalized_ = true;
}

void MenuFixture::start_ui() {
    tavricui::MenuScreens screens = tavricui::program_menu_screens();
    // Without finalised tabs the modal has nothing to show, so its init step is left out.
    if (!tabs_finalized_) {
        screens.init_config_modal = nullptr;
    }
    tavricui::set_ui_host(tavricui::program_ui_host());
    tavricui::set_menu_screens(screens);
    tavricui::init_ui_hook(&renderInterface, &device);
    started_ = true;
    queue_ = device.createCommandQueue(trelm::RenderCommandListType::DIRECT);
    list_ = queue_->createCommandList();
    trelm::RenderTextureDesc desc;
    desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
    desc.width = 1280;
    desc.height = 720;
    desc.format = trelm::B8G8R8A8_UNORM;
    desc.flags = trelm::RenderTextureFlag::RENDER_TARGET;
    target_ = device.createTexture(desc);
    // The description only points to this array, which must live until createFramebuffer has run.
    const trelm::RenderTexture* colors[] = {target_.get()};
    trelm::RenderFramebufferDesc framebuffer_desc;
    framebuffer_desc.colorAttachments = colors;
    framebuffer_desc.colorAttachmentsCount = 1;
    framebuffer_ = device.createFramebuffer(framebuffer_desc);
    frame();
}

// Needs start_ui first, which makes the list and the framebuffer. The list is recorded and closed
// but not submitted to the queue.
void MenuFixture::frame() {
    list_->begin();
    list_->setFramebuffer(framebuffer_.get());
    tavricui::draw_ui_hook(list_.get(), framebuffer_.get());
    list_->end();
}

void MenuFixture::in_context(tavricui::ContextId context, const std::function<void()>& work) {
    std::lock_guard ui(tavricui::ui_mutex());
    context.open();
    work();
    context.close();
}

void MenuFixture::raise(tavricui::ContextId context, tavricui::Element* element, const tavricui::Event& event) {
    in_context(context, [&] { element->handle_event(event); });
}

tavricui::ContextId MenuFixture::make_shown_context() {
    tavricui::ContextId context = tavricui::create_context();
    tavricui::show_context(context);
    return context;
}

// The element must not be null; tests of optional labels check that beforehand.
std::string MenuFixture::text_of(const tavricui::Element* element) {
    std::lock_guard ui(tavricui::ui_mutex());
    return element->markup()->get_inner_text();
}

std::vector<std::string> MenuFixture::take_boxes() {
    std::lock_guard lock(boxes_mutex_);
    // Leaves an empty list behind, so each message is returned once.
    return std::exchange(boxes_, {});
}

} // namespace menu_test
