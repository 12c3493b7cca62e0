/*
 * Runs the ImGui context of the inspector together with its SDL2 and Vulkan back ends and its
 * saved window layout. Setup goes in stages and may stop early; a flag for each back end records
 * what was reached, and the other methods test those flags. A frame spans newFrame(), the widgets
 * and endFrame(), with frameMutex held throughout, and draw() takes the same mutex to record the
 * finished draw data into a command list. SDL events feed the context, and each frame's end
 * reports whether the inspector claims keyboard or mouse.
 */
#include "vexil/imgui_host.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <imgui.h>

#include "backends/imgui_impl_sdl.h"
#include "backends/imgui_impl_vulkan.h"
#include "platform/file_backup.h"
#include "platform/log.h"
#include "vexil/imgui_item_log.h"

namespace Vexil {

namespace {

// Passed as the void pointer of ImGui's loader callback. It lives on the stack of init(), so it
// serves only during the load call.
struct LoaderData {
    PFN_vkGetInstanceProcAddr getInstanceProcAddr = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
};

PFN_vkVoidFunction loadVulkanFunction(const char* name, void* userData) {
    const auto* data = static_cast<const LoaderData*>(userData);
    return data->getInstanceProcAddr(data->instance, name);
}

// Reports the failure and returns, so the back end carries on after it.
void checkVulkanResult(VkResult result) {
    if (result != VK_SUCCESS) {
        std::fprintf(stderr, "ImGui Vulkan Backend failed with error code 0x%X.\n", unsigned(result));
    }
}

} // namespace

ImGuiTarget ImGuiTarget::forSwapChain(trelm::RenderSwapChain* swapChain, SDL_Window* window) {
    ImGuiTarget target;
    target.format = trelm::vulkan::swapChainFormat(swapChain);
    target.queue = trelm::vulkan::swapChainQueue(swapChain);
    target.window = window;
    // Without a swap chain the size stays at the target's defaults.
    if (swapChain != nullptr) {
        target.width = swapChain->getWidth();
        target.height = swapChain->getHeight();
    }
    return target;
}

ImGuiHost::~ImGuiHost() {
    if (initialised_) {
        shutdown();
    }
}

void ImGuiHost::init(trelm::RenderDevice* device, const ImGuiTarget& target, uint32_t graphicsAPI) {
    device_ = device;
    target_ = target;
    graphicsAPI_ = graphicsAPI;
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::StyleColorsDark();
    // Set as soon as the context exists and before the early returns below, so shutdown() destroys
    // the context even if the Vulkan part fails.
    initialised_ = true;
    ImGuiIO& io = ImGui::GetIO();
    // The library reads and writes no file itself: the layout goes through setIniFilename and
    // saveIniSettings.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(float(target.width), float(target.height));
    // The menus own the pointer's shape and visibility (set on the main thread); frames built on
    // the Gfx Thread leave them alone.
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    // With the switch off no log object exists, and newFrame() and endFrame() skip their logging.
    if (Inspector::itemLogSwitchOn(std::getenv("VEXIL_ITEM_LOG"))) {
        itemLog_ = std::make_unique<Inspector::ItemLayoutLog>();
        Inspector::setItemLog(itemLog_.get());
    }
    // Without a window the platform flag keeps its value, and newFrame() supplies the display size
    // and time step itself.
    if (target.window != nullptr) {
        platformBackEnd_ = ImGui_ImplSDL2_InitForVulkan(target.window);
    }
    // With another API frames can still be built and laid out, but draw() returns without
    // recording anything.
    if (graphicsAPI != VulkanAPI) {
        return;
    }
    trelm::vulkan::NativeDevice native;
    if (!trelm::vulkan::nativeDevice(device, native)) {
        return;
    }
    LoaderData loader{trelm::vulkan::instanceProcAddress(), native.instance};
    // The function pointers have to be loaded before the back end is initialised, because it calls
    // Vulkan through them.
    if (loader.getInstanceProcAddr == nullptr || !ImGui_ImplVulkan_LoadFunctions(loadVulkanFunction, &loader)) {
        platform::log_error("inspector", "The inspector could not load the Vulkan functions it draws with.");
        return;
    }
    // One combined image sampler is enough for the font atlas.
    descriptorPool_ =
        trelm::vulkan::createDescriptorPool(device, {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}}, false);
    renderPass_ =
        trelm::vulkan::createRenderPass(device, &target.format, 1, VK_FORMAT_UNDEFINED, VK_SAMPLE_COUNT_1_BIT);
    // If either object is missing, the other is released as well and the renderer stays off.
    if (descriptorPool_ == VK_NULL_HANDLE || renderPass_ == VK_NULL_HANDLE) {
        destroyVulkanObjects();
        return;
    }
    const trelm::vulkan::NativeQueue queue = trelm::vulkan::nativeQueue(target.queue);
    ImGui_ImplVulkan_InitInfo info = {};
    info.Instance = native.instance;
    info.PhysicalDevice = native.physicalDevice;
    info.Device = native.device;
    info.QueueFamily = queue.familyIndex;
    info.Queue = queue.queue;
    info.DescriptorPool = descriptorPool_;
    info.Subpass = 0;
    // The back end requires at least 2 here, and an ImageCount no smaller. It cycles its vertex
    // and index buffers through ImageCount sets.
    info.MinImageCount = 2;
    info.ImageCount = 2;
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    info.CheckVkResultFn = checkVulkanResult;
    rendererBackEnd_ = ImGui_ImplVulkan_Init(&info, renderPass_);
    if (!rendererBackEnd_ || target.queue == nullptr) {
        return;
    }
    // 1.86 leaves the font upload to its user: record it into a list of the target's queue and wait.
    std::unique_ptr<trelm::RenderCommandList> list = target.queue->createCommandList();
    std::unique_ptr<trelm::RenderCommandFence> fence = device->createCommandFence();
    list->begin();
    ImGui_ImplVulkan_CreateFontsTexture(trelm::vulkan::recordingCommandBuffer(list.get()));
    list->end();
    const trelm::RenderCommandList* lists[] = {list.get()};
    target.queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    // The GPU must be done before the upload buffer is freed below and the list and fence go out
    // of scope.
    target.queue->waitForCommandFence(fence.get());
    ImGui_ImplVulkan_DestroyFontUploadObjects();
}

// Needs the context made by init(). The path is kept even when nothing could be read, so a later
// save can create the file.
void ImGuiHost::setIniFilename(const std::filesystem::path& path) {
    iniPath_ = path;
    // Read here through the bounded reader, never by the library by name: a FIFO in the file's
    // place would block its read, an endless file fill the memory.
    std::string text;
    if (platform::read_settings_file(path, text, {"inspector layout", "vexil"}) == platform::FileTextRead::Read) {
        ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
    }
}

void ImGuiHost::saveIniSettings() {
    ImGuiIO& io = ImGui::GetIO();
    size_t size = 0;
    // The text belongs to ImGui and stays valid until the next such call, so it is not freed here.
    const char* text = ImGui::SaveIniSettingsToMemory(&size); // clears io.WantSaveIniSettings
    // Dropped even when there is no path or the write fails. Otherwise endFrame() would come back
    // here every frame; as it is, the next try waits for another layout change.
    io.WantSaveIniSettings = false;
    if (iniPath_.empty()) {
        return;
    }
    std::string failure;
    if (platform::write_file_atomically(iniPath_, {reinterpret_cast<const uint8_t*>(text), size}, &failure)) {
        iniSaveFailureLogged_ = false;
    } else if (!iniSaveFailureLogged_) {
        // One warning per run of failures: a save that succeeds clears the flag, and the next
        // failure is logged again.
        iniSaveFailureLogged_ = true;
        platform::log_warning("vexil", "The inspector's layout was not saved: {}", failure);
    }
}

void ImGuiHost::newFrame() {
    // Stays locked until endFrame(), so each call needs its matching endFrame() on the same
    // thread, or draw() blocks.
    frameMutex.lock();
    ImGuiIO& io = ImGui::GetIO();
    // The SDL2 back end sets the display size and the time step itself. Both back ends have to go
    // before ImGui::NewFrame, which reads those values.
    if (platformBackEnd_) {
        ImGui_ImplSDL2_NewFrame();
    } else {
        // Offscreen: a fixed display and a steady step.
        io.DisplaySize = ImVec2(float(target_.width), float(target_.height));
        io.DeltaTime = 1.0f / 60.0f;
    }
    if (rendererBackEnd_) {
        ImGui_ImplVulkan_NewFrame();
    }
    ImGui::NewFrame();
    if (itemLog_) {
        itemLog_->beginFrame();
    }
}

void ImGuiHost::endFrame() {
    if (itemLog_) {
        for (const std::string& line : itemLog_->endFrame()) {
            platform::log_info("inspector", "{}", line);
        }
    }
    if (inputCapture) {
        const ImGuiIO& io = ImGui::GetIO();
        // A key pressed into the inspector stays claimed until it is released, even if the text
        // field loses focus meanwhile, so its tail does not leak to the game.
        inputCapture(io.WantCaptureKeyboard || consumedKeys_.any(), io.WantCaptureMouse);
    }
    // Finishes the draw data that draw() reads, so it must come before the unlock.
    ImGui::Render();
    // With IniFilename null ImGui only raises this flag, and saving is left to the host.
    if (ImGui::GetIO().WantSaveIniSettings) {
        saveIniSettings();
    }
    frameMutex.unlock();
}

void ImGuiHost::draw(trelm::RenderCommandList* commandList) {
    // Waits out a frame being built, since ImGui::NewFrame invalidates the previous draw data.
    std::lock_guard lock(frameMutex);
    ImDrawData* drawData = ImGui::GetDrawData();
    if (drawData == nullptr || !rendererBackEnd_) {
        return;
    }
    const VkCommandBuffer commandBuffer = trelm::vulkan::recordingCommandBuffer(commandList);
    if (commandBuffer != VK_NULL_HANDLE) {
        ImGui_ImplVulkan_RenderDrawData(drawData, commandBuffer);
    }
}

bool ImGuiHost::handleSDLEvent(const SDL_Event& event) {
    if (!platformBackEnd_ || !ImGui_ImplSDL2_ProcessEvent(&event)) {
        return false;
    }
    const ImGuiIO& io = ImGui::GetIO();
    switch (event.type) {
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    // Motion, buttons and wheel belong to the inspector only while ImGui wants the mouse.
    case SDL_MOUSEWHEEL: return io.WantCaptureMouse;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const auto scancode = size_t(event.key.keysym.scancode);
        if (scancode < consumedKeys_.size()) {
            // A key's repeats keep it the inspector's when its first press was.
            const bool repeat = event.type == SDL_KEYDOWN && event.key.repeat != 0 && consumedKeys_.test(scancode);
            // A press sets the bit only if ImGui wants the keyboard at that moment; a release
            // clears it whatever the focus. Say a key goes down in a text field that then closes:
            // its repeats keep the bit set, and its release drops it.
            consumedKeys_.set(scancode, event.type == SDL_KEYDOWN && (io.WantCaptureKeyboard || repeat));
        }
        return io.WantCaptureKeyboard;
    }
    default: return false;
    }
}

// The order matters: the renderer back end goes before the pool and render pass it uses, and both
// back ends before the context that holds their data. The layout is saved while the context still
// exists, as the text is generated from it.
void ImGuiHost::shutdown() {
    if (!initialised_) {
        return;
    }
    if (rendererBackEnd_) {
        ImGui_ImplVulkan_Shutdown();
        rendererBackEnd_ = false;
    }
    destroyVulkanObjects();
    if (platformBackEnd_) {
        ImGui_ImplSDL2_Shutdown();
        platformBackEnd_ = false;
    }
    if (!iniPath_.empty()) {
        saveIniSettings();
    }
    ImGui::DestroyContext();
    itemLog_.reset();
    // Makes a second call, such as the destructor's after an explicit shutdown, do nothing.
    initialised_ = false;
}

// Used by the failure path of init() and by shutdown(). Clearing both handles keeps a later run
// from destroying the same objects twice.
void ImGuiHost::destroyVulkanObjects() {
    trelm::vulkan::destroyRenderPass(device_, renderPass_);
    trelm::vulkan::destroyDescriptorPool(device_, descriptorPool_);
    renderPass_ = VK_NULL_HANDLE;
    descriptorPool_ = VK_NULL_HANDLE;
}

} // namespace Vexil
