#pragma once
// The renderer's root object: it owns the display-list interpreter and state, the window wrapper,
// the render interface and device, the swap chain, the render workers and buffer uploaders, the
// shader library and caches, the texture cache, the workload and present queues with their
// threads, and the shared resources through which those threads exchange settings.
//
// Life: constructed (data folder ready, no renderer objects) -> `setup` (every object alive, the
// threads running) -> `end` (everything released) -> destroyed. A failed set-up goes straight to
// the destructor, which releases what was made in the teardown order of `end`.
//
// Every operation runs on the Gfx Thread.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_backup.h"
#include "trelm/render_interface.h"
#include "vexil/application_services.h"
#include "vexil/application_window.h"
#include "vexil/device_choice.h"
#include "vexil/emulator_configuration.h"
#include "vexil/setup_result.h"
#include "vexil/timing.h"
#include "vexil/user_configuration.h"

struct SDL_Window;

namespace platform {
class FileDialogProvider;
}

namespace Vexil {

class BufferGenerationCounter;
class BufferUploader;
class DisplayListInterpreter;
class FileDialog;
class GameEditor;
class PresentQueue;
class ShaderCache;
class ShaderLibrary;
class State;
class TextureCache;
class WorkloadQueue;
struct RenderWorker;
struct SharedResources;

// Where the renderer's files live and whether it keeps a configuration file of its own.
struct ApplicationConfiguration {
    std::string appId = "vexil";
    std::filesystem::path dataPath; // empty: the user's data folder joined with appId
    bool detectDataPath = false;
    bool useConfigurationFile = false;
};

// The machine as set-up sizes for it, and a log of the objects made and released (a test
// follows the order through it). Empty values mean the machine's own.
struct ApplicationEnvironment {
    uint32_t hardwareThreads = 0;
    std::optional<uint64_t> dedicatedVideoMemory;
    std::function<void(const std::string& event)> objectLog;
    // The user interface's hooks; may be null.
    const RenderHooks* renderHooks = nullptr;
    // Makes the render interface the device is chosen from; null: this build's back ends.
    RenderInterfaceFactory renderInterfaceFactory;
    // The inspector's file dialogs; null: zenity.
    std::shared_ptr<platform::FileDialogProvider> fileDialogProvider;
    // Whether the inspector wants the keyboard and the mouse: after each inspector frame, and
    // (false, false) when it closes, so the game's input is held back only meanwhile; may be empty.
    std::function<void(bool keyboard, bool mouse)> inspectorInputCapture;
};

class Application final : public ApplicationWindow::Listener {
public:
    static constexpr uint32_t ProfilingSamples = 120;
    static constexpr uint32_t BufferUploaderCount = 6;

    // What the render context hands over: the window (null: the wrapper makes its own), game
    // memory, the MI interrupt register with the callback run after a bit is raised, and the
    // fourteen VI registers in hardware order.
    struct Core {
        SDL_Window* window = nullptr;
        uint8_t* RDRAM = nullptr;
        uint32_t* MI_INTR_REG = nullptr;
        std::array<const uint32_t*, 14> VI_REGS{};
        std::function<void()> checkInterrupts;
    };

    Core core;
    UserConfiguration userConfig;
    EmulatorConfiguration emulatorConfig;
    EnhancementConfiguration enhancementConfig;
    std::string appId;
    std::filesystem::path dataPath;
    bool detectDataPath = false;
    bool useConfigurationFile = false;
    UserConfiguration::GraphicsAPI chosenGraphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
    ApplicationPaths appPaths;
    std::unique_ptr<DisplayListInterpreter> interpreter;
    std::unique_ptr<State> state;
    std::unique_ptr<ApplicationWindow> appWindow;
    std::unique_ptr<trelm::RenderDevice> device;
    std::unique_ptr<trelm::RenderSwapChain> swapChain;
    std::unique_ptr<RenderWorker> framebufferGraphicsWorker;
    std::array<std::unique_ptr<BufferUploader>, BufferUploaderCount> bufferUploaders;
    std::unique_ptr<RenderWorker> textureDirectWorker;
    std::unique_ptr<RenderWorker> textureCopyWorker;
    std::unique_ptr<RenderWorker> workloadGraphicsWorker;
    std::unique_ptr<RenderWorker> presentGraphicsWorker;
    std::unique_ptr<ShaderCache> shaderCache;
    std::unique_ptr<TextureCache> textureCache;
    std::unique_ptr<ShaderLibrary> shaderLibrary;
    std::unique_ptr<WorkloadQueue> workloadQueue;
    std::unique_ptr<PresentQueue> presentQueue;
    std::unique_ptr<SharedResources> sharedResources;
    std::unique_ptr<trelm::RenderInterface> renderInterface;
    uint32_t threadsAvailable = 1;
    uint32_t windowThreadId = 0;
    ProfilingTimer displayListApiTimer{ProfilingSamples};
    ProfilingTimer screenUpdateApiTimer{ProfilingSamples};
    // The inspector's file dialogs (ready from construction to `end`) and the game editor's
    // state, which outlives every inspector host.
    std::unique_ptr<FileDialog> fileDialog;
    std::unique_ptr<GameEditor> gameEditor;

    // The data folder is made when missing (std::filesystem::filesystem_error when it cannot be).
    Application(const Core& newCore, const ApplicationConfiguration& configuration,
                ApplicationEnvironment environment = ApplicationEnvironment());
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Makes every object in order; the first step that fails decides the result and leaves what
    // was made for the destructor.
    SetupResult setup(uint32_t threadId);
    // Stops the threads and releases every renderer object in the teardown order.
    void end();

    // One display list (highLevel) or one raw RDP command list between rdram offsets; an end of 0
    // means none. Offsets outside game memory walk nothing. While the debugger holds rendering only
    // the DP interrupt (and for a display list the SP one) is raised.
    void processDisplayLists(uint8_t* rdram, uint32_t dlStartAddress, uint32_t dlEndAddress, bool highLevel);
    // Hands `viIntervals` VI intervals shown with the core's VI registers to the display-list state.
    void updateScreen(uint32_t viIntervals = 1);
    // Publishes `userConfig` to the worker threads; `discardFramebuffers` drops what the
    // framebuffers hold at the next frame.
    void updateUserConfig(bool discardFramebuffers);
    void updateEnhancementConfig();
    // With `useConfigurationFile`: `userConfig` from "vexil.json" of the data folder (its ".bak"
    // when the file cannot be read), validated; false, with the record as it was, when neither
    // exists or parses. `developerMode` stays as the program set it. Set-up calls it before it
    // uses the record, unless the program called it already (to put settings of its own over the
    // file's); the file is read once.
    bool loadConfiguration();
    // With `useConfigurationFile`: `userConfig` written to "vexil.json" through a temporary file,
    // the previous file kept as ".bak". False when it could not be written.
    bool saveConfiguration();
    // Rebuilds everything that depends on the sample count, once both threads are idle.
    void updateMultisampling();
    void setFullScreen(bool fullScreen);

    // The sample-count rule of set-up applied to a requested level: None unless the device draws it.
    UserConfiguration::Antialiasing deviceAntialiasing(UserConfiguration::Antialiasing requested) const;
    bool sampleLocationsSupported() const;
    trelm::RenderSampleCounts colorSampleCounts() const;
    trelm::RenderSampleCounts depthSampleCounts() const;

    // F1. Without developer mode only prints why the inspector stays closed. Otherwise, under the
    // present queue's inspector lock, deletes the open host after its shutdown, or makes one for
    // the swap chain and the window, with "vexil-imgui.ini" in the data folder as its settings.
    // The thread that pumps SDL events, or the Gfx Thread; after set-up, before `end`.
    void toggleInspector();

    // ApplicationWindow::Listener: the filter is installed in developer mode. While set-up is
    // done and no inspector file dialog is open, the open inspector sees every event first and
    // keeps those it consumes. Then a key-down of F1 toggles the inspector, F2 is taken, F3 flips
    // presenting from game memory and F4 flips the texture cache's `replacementMapEnabled` (which
    // texture list the next frame binds: replacements or originals) unless an inspector is open;
    // each is consumed. Never waits for the Gfx Thread while a dialog is on screen.
    bool usesInputFilters() override;
    bool sdlEventFilter(SDL_Event* event) override;

private:
    // The steps of `setup`, in its order; each that can fail answers the result that ends the set-up.
    void makeInterpreterAndState();
    SetupResult makeWindowAndDevice();
    void startUserInterface();
    SetupResult makeRenderWorkers(); // with the buffer uploaders
    SetupResult makeSwapChain();
    SetupResult makeShadersAndCaches(const trelm::RenderMultisampling& multisampling);
    void makeSharedResources(const trelm::RenderMultisampling& multisampling);
    void startQueues();
    void setupStateRenderResources();
    void logObject(const std::string& event) const;
    void publishSwapChainSize();

    ApplicationEnvironment environment_;
    std::unique_ptr<BufferGenerationCounter> bufferGenerations_;
    bool effectiveHighPrecisionColor_ = false;
    bool effectiveHardwareResolve_ = false;
    bool uiStarted_ = false;
    bool ended_ = false;
    bool configurationRead_ = false;
    // "vexil.json" and its ".bak" as loadConfiguration found them: one that is there but could not be
    // read or parsed is moved aside before saveConfiguration writes anything (the Gfx Thread's).
    platform::UnreadableFiles unreadableConfiguration_{"renderer configuration file", "vexil"};
    // The input filter's view of the application (it runs on the thread that pumps events):
    // set-up done, developer mode, an inspector host exists, and the filters running now (`end`
    // waits for them after clearing inputReady_).
    std::atomic<bool> inputReady_{false};
    std::atomic<bool> developerMode_{false};
    std::atomic<bool> inspectorOpen_{false};
    std::atomic<int> filtersRunning_{0};
    // With the frame log on ("VEXIL_FRAME_LOG"), every set-up step is logged with its time.
    bool setupTimeLog_ = false;
    std::chrono::steady_clock::time_point setupStart_;
};

} // namespace Vexil
