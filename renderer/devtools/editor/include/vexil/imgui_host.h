#pragma once
// The inspector's host: binds Dear ImGui (1.86, with its SDL2 platform back end and its Vulkan
// renderer back end) to the renderer. It creates the context, feeds it input, brackets each
// inspector frame and records the finished frame into the present command list. It holds no
// window contents: the game editor builds the windows between newFrame and endFrame.
//
// A host exists only while the inspector is open. The application makes it on F1 (developer
// mode) and stores it in the present queue, which owns it and deletes it, after `shutdown`, when
// the inspector closes or the queue ends.
//
// Threads and locks: the present queue's inspector lock (a recursive mutex) guards the host's
// existence; every call below is made under it. `frameMutex` is taken inside it, never the other
// way round: held from newFrame to endFrame (the Gfx Thread) and during draw (the present thread).
// handleSDLEvent runs on the thread that pumps SDL events.

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <SDL.h>

#include "trelm/render_interface.h"
#include "trelm/vulkan_native.h"
#include "vexil/item_log.h"
#include "vexil/present_queue.h"

namespace Vexil {

// Where the host draws: framebuffers of one colour format, submitted to one queue, for an SDL
// window (input and display size from the window) or for an offscreen texture of a fixed size.
struct ImGuiTarget {
    VkFormat format = VK_FORMAT_UNDEFINED;
    trelm::RenderCommandQueue* queue = nullptr; // the queue the draws are submitted to
    SDL_Window* window = nullptr;               // null: offscreen, no platform back end
    uint32_t width = 0;                         // the display size without a window
    uint32_t height = 0;

    // The swap chain's format and queue, for its SDL window.
    static ImGuiTarget forSwapChain(trelm::RenderSwapChain* swapChain, SDL_Window* window);
};

class ImGuiHost final : public PresentInspector {
public:
    // Graphics API values of the user configuration: only Vulkan has a renderer back end here.
    static constexpr uint32_t VulkanAPI = 1;

    ImGuiHost() = default;
    ~ImGuiHost() override;
    ImGuiHost(const ImGuiHost&) = delete;
    ImGuiHost& operator=(const ImGuiHost&) = delete;

    // Checks the Dear ImGui headers against the library, creates the context with the dark style
    // (with the item log when the environment sets VEXIL_ITEM_LOG, item_log.h),
    // the SDL2 back end for the target's window (when there is one) and, for Vulkan, the renderer
    // back end over a render pass and a descriptor pool of its own, then uploads the font texture
    // through the target's queue and waits for it. Once, on a fresh host.
    void init(trelm::RenderDevice* device, const ImGuiTarget& target, uint32_t graphicsAPI);
    // Dear ImGui's settings file ("vexil-imgui.ini"): loaded now through the bounded reader,
    // written through a temporary file of its own when the host shuts down and whenever Dear ImGui
    // asks for its settings to be saved (at the end of a frame). Dear ImGui is given no file name.
    void setIniFilename(const std::filesystem::path& path);
    // Writes Dear ImGui's settings to the settings file now (nothing without one); a failure is
    // logged once until a write succeeds again.
    void saveIniSettings();

    // One inspector frame: newFrame locks frameMutex and leaves it locked, endFrame completes the
    // frame's draw data and unlocks; with the item log on, endFrame first prints the frame's
    // layout when it changed (log category "inspector").
    void newFrame();
    void endFrame();
    // Records the last ended frame into a recording list inside its framebuffer's render pass
    // (nothing before the first endFrame). Present thread.
    void draw(trelm::RenderCommandList* commandList) override;
    // Gives the event to Dear ImGui; true when the program should not see it: a mouse event the
    // back end processed while Dear ImGui wants the mouse, a key event while it wants the
    // keyboard. Text input, window events and the rest are never consumed.
    bool handleSDLEvent(const SDL_Event& event);
    // Tears down the back ends and the context (which writes the settings file). Once, before the
    // host is deleted.
    void shutdown() override;

    uint32_t graphicsAPI() const { return graphicsAPI_; }
    trelm::RenderDevice* device() const { return device_; }
    const ImGuiTarget& target() const { return target_; }
    // Raised when the host is made; the game editor clears it at its first frame (and turns the
    // free camera off then).
    bool opened = true;
    // Told at the end of each inspector frame whether the inspector holds the keyboard (Dear ImGui
    // wants it, or a key whose press it consumed is still down, so a key typed into a field that
    // lets go of the keyboard on it, as Return does, stays the inspector's until released) and
    // whether Dear ImGui wants the mouse (Gfx Thread, inside the frame); may be empty. The game's
    // input is held back meanwhile.
    std::function<void(bool keyboard, bool mouse)> inputCapture;

private:
    void destroyVulkanObjects();

    trelm::RenderDevice* device_ = nullptr;
    ImGuiTarget target_;
    uint32_t graphicsAPI_ = 0;
    bool initialised_ = false;
    bool platformBackEnd_ = false;
    bool rendererBackEnd_ = false;
    VkRenderPass renderPass_ = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool_ = VK_NULL_HANDLE;
    std::filesystem::path iniPath_;
    bool iniSaveFailureLogged_ = false;
    // The item log, only while VEXIL_ITEM_LOG asks for it; the context's io.UserData points to it.
    std::unique_ptr<Inspector::ItemLayoutLog> itemLog_;
    // The keys whose press handleSDLEvent consumed, until their release; under the inspector lock.
    std::bitset<SDL_NUM_SCANCODES> consumedKeys_;
    std::mutex frameMutex;
};

} // namespace Vexil
