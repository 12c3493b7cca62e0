// The application's construction, set-up, teardown and the operations the render context calls
// per graphics task and per configuration change.
//
// Set-up makes the objects in a fixed order because each later one is handed the earlier ones;
// the first object that cannot be made (a window, device, worker, swap chain or shader pipeline)
// ends the set-up with its result, and the destructor releases what exists. `end` stops the
// queues' threads before the uploaders, the uploaders before the caches' workers, and releases
// the device last but for the interface.
#include "vexil/application.h"

#include <SDL.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/file_backup.h"
#include "platform/log.h"
#include "tavric/rdram.h"
#include "vexil/buffer_uploader.h"
#include "vexil/context_configuration.h"
#include "vexil/device_choice.h"
#include "vexil/display_list_interpreter.h"
#include "vexil/file_dialog.h"
#include "vexil/game_editor.h"
#include "vexil/imgui_host.h"
#include "vexil/present_queue.h"
#include "vexil/raster_shader_uber.h"
#include "vexil/render_target.h"
#include "vexil/render_worker.h"
#include "vexil/shader_cache.h"
#include "vexil/shader_library.h"
#include "vexil/shared_resources.h"
#include "vexil/state.h"
#include "vexil/texture_cache.h"
#include "vexil/workload.h"
#include "vexil/workload_queue.h"

namespace Vexil {

// Owns the renderer's objects and carries work from the host program to them. Construction settles
// only the paths, the thread count and the file dialog, so `setup` must succeed before
// `processDisplayLists` or `updateScreen` is called. Display lists go through the interpreter into
// the state, which records them in a slot of the workload queue, and the video registers go to the
// state as one value. Settings are edited in this object's own copies and handed over through the
// shared resources under `configurationMutex`. A few atomics let the SDL event filter run beside
// set-up and teardown.
Application::Application(const Core& newCore, const ApplicationConfiguration& configuration,
                         ApplicationEnvironment environment)
    : core(newCore), appId(configuration.appId), dataPath(configuration.dataPath),
      detectDataPath(configuration.detectDataPath), useConfigurationFile(configuration.useConfigurationFile),
      environment_(std::move(environment)) {
    // A non-zero count from the environment replaces the machine's own. The standard lets
    // `hardware_concurrency` return 0 when it cannot tell, so the result is raised to at least 1
    // before `setupThreadCountsFor` divides it among the caches.
    const uint32_t hardware =
        environment_.hardwareThreads != 0 ? environment_.hardwareThreads : std::thread::hardware_concurrency();
    threadsAvailable = hardware != 0 ? hardware : 1;
    // The folder must be settled before `loadConfiguration`, which takes the configuration file's
    // path from `appPaths`.
    appPaths.setDataPath(dataPath.empty() ? ApplicationPaths::defaultDataPath(appId) : dataPath);
    appPaths.createDataFolder();
    fileDialog = std::make_unique<FileDialog>(environment_.fileDialogProvider);
    fileDialog->init();
    // The editor is given a reference to the dialog, so the dialog is made first and `end` only
    // quits it without destroying it.
    gameEditor = std::make_unique<GameEditor>(*fileDialog);
}

Application::~Application() {
    // The teardown order also after a failed set-up: a step that failed after the device was made
    // leaves GPU objects that must go before the device, and the device before the interface.
    end();
}

// Times count from the start of `setup`, not from the previous event, so a step's cost is the
// difference between two lines: "made window" at 40 ms and "made device" at 190 ms mean 150 ms for
// the device. Only a successful set-up turns the timing off, so after a failed one the teardown's
// events are timed too.
void Application::logObject(const std::string& event) const {
    if (environment_.objectLog) {
        environment_.objectLog(event);
    }
    if (setupTimeLog_) {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - setupStart_).count();
        platform::log_line(platform::LogStream::StandardError, platform::LogLevel::Info, "frame",
                           "SETUP t={:.1f} ms {}", ms, event);
    }
}

SetupResult Application::setup(uint32_t threadId) {
    // The variable only has to exist; its value is not looked at.
    setupTimeLog_ = std::getenv("VEXIL_FRAME_LOG") != nullptr;
    setupStart_ = std::chrono::steady_clock::now();
    // Shaders are compiled when the program is built, so there is no companion library to miss.
    if (!loadDynamicLibraries()) {
        platform::log_error(
            "vexil", "Failed to load dynamic libraries. Make sure the dependencies are next to the Plugin's DLL.");
        return SetupResult::DynamicLibrariesNotFound;
    }
    windowThreadId = threadId;
    // A caller may load the configuration itself and then change `userConfig`. Reading the file
    // again here would replace the whole structure and lose those changes. It has to be read
    // before the device is made, because the choice of device depends on it.
    if (!configurationRead_) {
        loadConfiguration();
    }
    makeInterpreterAndState();
    SetupResult result = makeWindowAndDevice();
    if (result != SetupResult::Success) {
        return result;
    }
    startUserInterface();
    result = makeRenderWorkers();
    if (result != SetupResult::Success) {
        return result;
    }
    result = makeSwapChain();
    if (result != SetupResult::Success) {
        return result;
    }

    // The setting is lowered to what the device can do and stored back, so the shaders, the render
    // targets, the copy given to the queues and a later saved file all agree on one sample count.
    // This needs the device and must come before the first use of the count.
    userConfig.antialiasing = deviceAntialiasing(userConfig.antialiasing);
    const trelm::RenderMultisampling multisampling =
        makeMultisampling(userConfig.msaaSampleCount(), device->getCapabilities().sampleLocations);
    result = makeShadersAndCaches(multisampling);
    if (result != SetupResult::Success) {
        return result;
    }
    // Both queue objects exist before either is wired, because the workload queue's set-up
    // captures a pointer to the present queue and the present queue's set-up takes one to the
    // workload queue.
    workloadQueue = std::make_unique<WorkloadQueue>();
    presentQueue = std::make_unique<PresentQueue>();
    logObject("made queues");
    makeSharedResources(multisampling);
    startQueues();
    setupStateRenderResources();
    developerMode_.store(userConfig.developerMode);
    // Raised only after everything the event filter dereferences has been made. Until then
    // `sdlEventFilter` returns false without touching the present queue or the caches.
    inputReady_.store(true);
    logObject("set up state");
    setupTimeLog_ = false;
    return SetupResult::Success;
}

void Application::makeInterpreterAndState() {
    interpreter = std::make_unique<DisplayListInterpreter>();
    logObject("made interpreter");
    state = std::make_unique<State>(core.RDRAM, core.MI_INTR_REG, core.checkInterrupts);
    // The interpreter is given a plain pointer; the state stays owned here.
    interpreter->setState(state.get());
    logObject("made state");
}

SetupResult Application::makeWindowAndDevice() {
    appWindow = std::make_unique<ApplicationWindow>();
    // A window supplied by the host is attached to, and one is created only when there is none.
    // Either way this object is passed along with it, and the swap chain later takes its SDL
    // window from `appWindow`.
    if (core.window != nullptr) {
        appWindow->attach(core.window, this);
    } else if (!appWindow->setup("Vexil", this)) {
        return SetupResult::GraphicsAPIFailure;
    }
    appWindow->detectRefreshRate();
    logObject("made window");

    // The environment may supply its own factory for the render interface; an empty one falls back
    // to `createRenderInterface`.
    GraphicsDeviceChoice choice =
        chooseGraphicsDevice(userConfig, UserConfiguration::resolveGraphicsAPI(userConfig.graphicsAPI),
                             environment_.renderInterfaceFactory ? environment_.renderInterfaceFactory
                                                                 : RenderInterfaceFactory(createRenderInterface));
    chosenGraphicsAPI = choice.chosenGraphicsAPI;
    // The objects are taken over before the result is checked, so whatever a failed choice still
    // returned is owned here and goes through the ordered release in `end`.
    renderInterface = std::move(choice.renderInterface);
    device = std::move(choice.device);
    if (choice.result != SetupResult::Success) {
        return choice.result;
    }
    // What the device was really given can differ from what the user asked for. The shader
    // library, the render targets and the sample count queries use these values and not the user's
    // setting, so that formats match between pipelines and targets.
    effectiveHighPrecisionColor_ = choice.highPrecisionColor;
    effectiveHardwareResolve_ = choice.hardwareResolve;
    logObject("made device");
    return SetupResult::Success;
}

void Application::startUserInterface() {
    if (environment_.renderHooks != nullptr && environment_.renderHooks->getRenderHookInit() != nullptr) {
        // A user interface that cannot start is reported, and the renderer goes on without it.
        try {
            environment_.renderHooks->getRenderHookInit()(renderInterface.get(), device.get());
            // Reached only when the init hook returned normally. The flag decides both whether the
            // draw hook is installed in `startQueues` and whether the deinit hook runs in `end`,
            // so a user interface that threw while starting gets neither call.
            uiStarted_ = true;
        } catch (const std::exception& error) {
            platform::log_error("vexil", "The user interface could not start: {}", error.what());
        }
    }
}

SetupResult Application::makeRenderWorkers() {
    // One counter is shared by the uploaders by reference, and the workload queue gets a pointer
    // to it. It is therefore made before them and released near the end of the teardown, after
    // they are gone.
    bufferGenerations_ = std::make_unique<BufferGenerationCounter>();
    for (auto& uploader : bufferUploaders) {
        uploader = std::make_unique<BufferUploader>(device.get(), *bufferGenerations_);
    }
    logObject("made buffer uploaders");

    using trelm::RenderCommandListType;
    framebufferGraphicsWorker =
        std::make_unique<RenderWorker>(device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
    textureDirectWorker = std::make_unique<RenderWorker>(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
    textureCopyWorker = std::make_unique<RenderWorker>(device.get(), "Texture Copy", RenderCommandListType::COPY);
    workloadGraphicsWorker =
        std::make_unique<RenderWorker>(device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
    presentGraphicsWorker =
        std::make_unique<RenderWorker>(device.get(), "Present Graphics", RenderCommandListType::DIRECT);
    // A constructor has no result to return, so each worker is asked afterwards whether it came
    // up. One bad worker fails the set-up, which means the later steps can use their queues
    // without checking.
    for (const RenderWorker* worker :
         {framebufferGraphicsWorker.get(), textureDirectWorker.get(), textureCopyWorker.get(),
          workloadGraphicsWorker.get(), presentGraphicsWorker.get()}) {
        if (!worker->valid()) {
            return SetupResult::GraphicsAPIFailure;
        }
    }
    logObject("made render workers");
    return SetupResult::Success;
}

// The swap chain is created on the present worker's command queue, so that worker must exist first
// and must outlive it; `end` releases them in that order.
SetupResult Application::makeSwapChain() {
    const trelm::RenderDeviceCapabilities& capabilities = device->getCapabilities();
    trelm::RenderSwapChainDesc swapChainDesc;
    swapChainDesc.window = appWindow->sdlWindow();
    swapChainDesc.format = capabilities.preferredSwapChainFormat;
    swapChainDesc.textureCount = swapChainTextureCountFor(userConfig);
    swapChainDesc.presentWaitEnabled = capabilities.presentWait;
    // A latency limit of 2 frames is asked for only where the device can wait for presents;
    // elsewhere the field is left at 0.
    swapChainDesc.maxFrameLatency = capabilities.presentWait ? 2 : 0;
    // Without an SDL window the creation is skipped, `swapChain` stays null and the check below
    // turns that into a failed set-up.
    if (swapChainDesc.window != nullptr) {
        swapChain = presentGraphicsWorker->commandQueue->createSwapChain(swapChainDesc);
    }
    // The images are made by the first resize; a surface that could not be made never gets any.
    if (swapChain == nullptr || !swapChain->resize()) {
        return SetupResult::GraphicsAPIFailure;
    }
    logObject("made swap chain");
    return SetupResult::Success;
}

// The library comes first because both caches are handed it. The multisampling passed in must be
// the same value that `makeSharedResources` gives the render target manager, since a pipeline and
// the target it draws to have to agree on the sample count.
SetupResult Application::makeShadersAndCaches(const trelm::RenderMultisampling& multisampling) {
    shaderLibrary = std::make_unique<ShaderLibrary>(effectiveHighPrecisionColor_, effectiveHardwareResolve_);
    // The library's pipelines are made when a frame first uses them, and the rest once a game
    // starts (startPipelineCreation), so the start and the launcher make only what they draw with.
    shaderLibrary->deferPipelines = true;
    if (!shaderLibrary->setupCommonShaders(renderInterface.get(), device.get()) ||
        !shaderLibrary->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling)) {
        return SetupResult::GraphicsAPIFailure;
    }
    logObject("made shader library");

    // The hardware threads are split once for both caches: compile threads and pipeline workers go
    // to the shader cache, stream workers to the texture cache.
    const SetupThreadCounts counts = setupThreadCountsFor(threadsAvailable);
    shaderCache = std::make_unique<ShaderCache>(counts.shaderCompileThreads, counts.pipelineWorkers);
    // The ubershader's pipelines are made once a game starts (the program's first display list)
    // or when a frame first needs them: a launcher that draws no triangle never holds them.
    shaderCache->deferUberPipelines = true;
    shaderCache->setupUberShaders(device.get(), renderInterface->getCapabilities().shaderFormat, *shaderLibrary,
                                  multisampling);
    logObject("made shader cache with " + std::to_string(counts.shaderCompileThreads) + " compile threads and " +
              std::to_string(counts.pipelineWorkers) + " pipeline workers");

    textureCache = std::make_unique<TextureCache>(textureDirectWorker.get(), textureCopyWorker.get(),
                                                  counts.streamWorkers, shaderLibrary.get());
    // An override from the environment wins over the device's own figure, even when it is 0,
    // because only an empty optional falls back. The pool limit for replacement textures is
    // derived from the result.
    const uint64_t videoMemory =
        environment_.dedicatedVideoMemory.value_or(device->getDescription().dedicatedVideoMemory);
    const uint64_t poolLimit = replacementPoolLimitFor(videoMemory);
    textureCache->setReplacementPoolLimit(poolLimit);
    logObject("made texture cache with " + std::to_string(counts.streamWorkers) + " stream workers and a pool of " +
              std::to_string(poolLimit) + " bytes");

    return SetupResult::Success;
}

// Fills the shared copies before the queues start, so their first look finds real settings and not
// defaults. `updateUserConfig`, `updateEnhancementConfig` and `publishSwapChainSize` lock
// `configurationMutex` themselves; the blocks here let go of it before each call, as holding it
// across them would lock it twice on one thread.
void Application::makeSharedResources(const trelm::RenderMultisampling& multisampling) {
    sharedResources = std::make_unique<SharedResources>();
    updateUserConfig(false);
    {
        std::lock_guard lock(sharedResources->configurationMutex);
        sharedResources->emulatorConfig = emulatorConfig;
    }
    updateEnhancementConfig();
    publishSwapChainSize();
    {
        std::lock_guard lock(sharedResources->configurationMutex);
        sharedResources->displayRefreshRate = appWindow->getRefreshRate();
    }
    sharedResources->renderTargetManager.setMultisampling(multisampling);
    sharedResources->renderTargetManager.setColorFormatMode(effectiveHighPrecisionColor_);
    logObject("made shared resources");
}

// Hands the queues plain pointers to objects owned here. The objects named in both structures must
// stay alive while a queue thread runs.
void Application::startQueues() {
    WorkloadQueueSetup workloadSetup;
    workloadSetup.device = device.get();
    workloadSetup.worker = workloadGraphicsWorker.get();
    // The uploaders are split by user: 3 to 5 belong to the workload queue and 0 to 2 to the
    // state, so the two sides do not share one.
    workloadSetup.bufferUploaders = {bufferUploaders[3].get(), bufferUploaders[4].get(), bufferUploaders[5].get()};
    workloadSetup.bufferGenerations = bufferGenerations_.get();
    workloadSetup.shaderCache = shaderCache.get();
    workloadSetup.textureCache = textureCache.get();
    workloadSetup.shaderLibrary = shaderLibrary.get();
    workloadSetup.graphicsAPI = static_cast<uint32_t>(chosenGraphicsAPI);
    workloadSetup.sharedResources = sharedResources.get();
    PresentQueue* presents = presentQueue.get();
    // The workload queue reaches the present queue through these two callbacks, which hold a raw
    // pointer. `end` releases the workload queue first, so neither can be called on a present
    // queue that is gone.
    workloadSetup.presentQueueFull = [presents] { return presents->isFull(); };
    workloadSetup.waitForPresent = [presents](uint64_t presentId) { presents->waitForPresent(presentId); };
    workloadQueue->setup(workloadSetup);
    workloadQueue->start();
    logObject("started workload queue");

    // The hook is installed before the present queue is set up, so its first present already has
    // it.
    if (uiStarted_ && environment_.renderHooks->getRenderHookDraw() != nullptr) {
        presentQueue->drawHook = environment_.renderHooks->getRenderHookDraw();
    }
    PresentQueueSetup presentSetup;
    presentSetup.appWindow = appWindow.get();
    presentSetup.device = device.get();
    presentSetup.swapChain = swapChain.get();
    presentSetup.presentWorker = presentGraphicsWorker.get();
    presentSetup.workloadQueue = workloadQueue.get();
    presentSetup.sharedResources = sharedResources.get();
    presentSetup.shaderLibrary = shaderLibrary.get();
    presentSetup.graphicsAPI = static_cast<uint32_t>(chosenGraphicsAPI);
    presentQueue->setup(presentSetup);
    logObject("started present queue");
}

// Runs after the queues and caches exist, since the context is a bundle of plain pointers to them.
// The state gets the addresses of this object's own configurations, not copies, so both see an
// edit at once; the queues see it only after an `update...Config` call publishes it.
void Application::setupStateRenderResources() {
    StateContext context;
    context.application = this;
    context.window = appWindow.get();
    context.interpreter = interpreter.get();
    context.device = device.get();
    context.swapChain = swapChain.get();
    context.framebufferGraphicsWorker = framebufferGraphicsWorker.get();
    context.shaderLibrary = shaderLibrary.get();
    context.bufferUploaders = {bufferUploaders[0].get(), bufferUploaders[1].get(), bufferUploaders[2].get()};
    context.workloadQueue = workloadQueue.get();
    context.presentQueue = presentQueue.get();
    context.sharedResources = sharedResources.get();
    context.shaderCache = shaderCache.get();
    context.textureCache = textureCache.get();
    context.emulatorConfiguration = &emulatorConfig;
    context.enhancementConfiguration = &enhancementConfig;
    context.userConfiguration = &userConfig;
    context.timers = {&displayListApiTimer, &screenUpdateApiTimer};
    context.graphicsAPI = static_cast<uint32_t>(chosenGraphicsAPI);
    state->setupRenderResources(context);
    // The table lives in the interpreter's registry, so the interpreter must outlast the state's
    // use of it. `end` releases the state long before the interpreter.
    state->rdp->rawCommandTable = &interpreter->registry.rdpTable();
    // Display lists record into the ring's slot at its write cursor; each full sync moves on.
    workloadQueue->currentSlot().begin(state->workloadStamp++);
    state->setCurrentWorkload(&workloadQueue->currentSlot());
    State* displayListState = state.get();
    // Takes the same path as `Application::updateScreen` but passes true as the second argument,
    // where the regular call passes false.
    state->presentEarly = [displayListState](const VI& vi) { displayListState->updateScreen(vi, true); };
    GameEditor* editor = gameEditor.get();
    // The editor works through these hooks without knowing this class. The two count queries are
    // converted to plain integers for it.
    editor->hooks.updateMultisampling = [this] { updateMultisampling(); };
    editor->hooks.sampleLocations = [this] { return sampleLocationsSupported(); };
    editor->hooks.colorSampleCounts = [this] { return uint32_t(colorSampleCounts()); };
    editor->hooks.depthSampleCounts = [this] { return uint32_t(depthSampleCounts()); };
    state->drawInspector = [displayListState, editor] { Inspector::drawGameEditor(*displayListState, *editor); };
}

// May be called by the host and then again by the destructor; `ended_` makes the second call do
// nothing. It also works after a set-up that stopped halfway, because resetting an empty pointer
// has no effect.
void Application::end() {
    if (ended_) {
        return;
    }
    ended_ = true;
    // No input filter reaches the objects about to go.
    inputReady_.store(false);
    // The flag is lowered before the count is read, and a filter raises the count before it reads
    // the flag. A filter therefore either sees the flag down and leaves, or is already counted and
    // waited for here. For the same reason `end` must not be called from inside `sdlEventFilter`:
    // the count could not reach 0.
    while (filtersRunning_.load() != 0) {
        std::this_thread::yield();
    }
    state.reset();
    logObject("released state");
    workloadQueue.reset();
    logObject("released workload queue");
    presentQueue.reset();
    logObject("released present queue");
    // Placed after the queues are gone, so the draw hook cannot run any more, and before the
    // device goes, since the init hook was handed that device. Clearing the flag keeps the deinit
    // hook to one call.
    if (uiStarted_ && environment_.renderHooks->getRenderHookDeinit() != nullptr) {
        uiStarted_ = false;
        environment_.renderHooks->getRenderHookDeinit()();
    }
    for (auto& uploader : bufferUploaders) {
        uploader.reset();
    }
    logObject("released buffer uploaders");
    sharedResources.reset();
    logObject("released shared resources");
    shaderCache.reset();
    logObject("released shader cache");
    textureCache.reset();
    logObject("released texture cache");
    framebufferGraphicsWorker.reset();
    textureDirectWorker.reset();
    textureCopyWorker.reset();
    logObject("released framebuffer and texture workers");
    // Goes before the present worker, whose command queue created it.
    swapChain.reset();
    logObject("released swap chain");
    workloadGraphicsWorker.reset();
    presentGraphicsWorker.reset();
    logObject("released workload and present workers");
    shaderLibrary.reset();
    logObject("released shader library");
    device.reset();
    logObject("released device");
    renderInterface.reset();
    logObject("released render interface");
    interpreter.reset();
    appWindow.reset();
    bufferGenerations_.reset();
    if (fileDialog != nullptr) {
        fileDialog->quit();
    }
}

// Answers from the configuration itself, so the result is right even before `setup` has copied it
// to the atomic.
bool Application::usesInputFilters() { return userConfig.developerMode; }

// Opens the inspector if there is none and closes it otherwise. It takes `inspectorMutex`, so a
// caller must not hold that lock; `sdlEventFilter` lets go of it before it handles F1.
void Application::toggleInspector() {
    if (!developerMode_.load()) {
        platform::log_info("renderer",
                           "Inspector is not available: developer mode is not enabled in the configuration.");
        return;
    }
    if (presentQueue == nullptr) {
        return;
    }
    std::lock_guard lock(presentQueue->inspectorMutex);
    if (presentQueue->inspector != nullptr) {
        presentQueue->inspector->shutdown();
        presentQueue->inspector.reset();
        inspectorOpen_.store(false);
        // While open, the host reports captured input through this hook. Once it is destroyed
        // nobody would take the last report back, so both values are set to false here.
        if (environment_.inspectorInputCapture) {
            environment_.inspectorInputCapture(false, false);
        }
        return;
    }
    // The host is fully initialised before it is stored in the present queue. If an exception
    // leaves this part early, `inspector` is still null and `inspectorOpen_` still false.
    auto host = std::make_unique<ImGuiHost>();
    host->init(device.get(), ImGuiTarget::forSwapChain(swapChain.get(), appWindow->sdlWindow()),
               uint32_t(chosenGraphicsAPI));
    if (!appPaths.isEmpty()) {
        host->setIniFilename(appPaths.imguiPath);
    }
    host->inputCapture = environment_.inspectorInputCapture;
    presentQueue->inspector = std::move(host);
    inspectorOpen_.store(true);
}

// Returns true when the event was used here and false when it was not. Order matters: the open
// inspector is offered the event first, and if it takes a key press the function keys below do not
// see it.
bool Application::sdlEventFilter(SDL_Event* event) {
    filtersRunning_.fetch_add(1);
    // Lowers the count on every way out, exceptions included. A return that missed it would leave
    // `end` waiting forever.
    struct Leave {
        std::atomic<int>& running;
        ~Leave() { running.fetch_sub(1); }
    } leave{filtersRunning_};
    if (!inputReady_.load()) {
        return false;
    }
    // A dialog on screen owns the input: the inspector gets none, and its lock is not waited for.
    if (developerMode_.load() && !fileDialog->dialogOpen.load()) {
        std::lock_guard lock(presentQueue->inspectorMutex);
        // The cast holds because `toggleInspector` is where the inspector is made, as an
        // `ImGuiHost`. The pointer is null while none is open.
        auto* host = static_cast<ImGuiHost*>(presentQueue->inspector.get());
        if (host != nullptr && host->handleSDLEvent(*event)) {
            return true;
        }
    }
    if (event->type != SDL_KEYDOWN) {
        return false;
    }
    // An atomic bool has no operation that inverts it, so the new value is swapped in only if the
    // old one still stands. If false was read but another thread stored true meanwhile, the
    // exchange fails, loads true into `value`, and the next round writes false, so neither change
    // is lost.
    const auto flip = [](std::atomic<bool>& flag) {
        bool value = flag.load();
        while (!flag.compare_exchange_weak(value, !value)) {
        }
    };
    // Scancodes name the key's position, so the shortcuts do not depend on the keyboard layout.
    switch (event->key.keysym.scancode) {
    case SDL_SCANCODE_F1: toggleInspector(); return true;
    case SDL_SCANCODE_F2: return true;
    case SDL_SCANCODE_F3: flip(presentQueue->presentFromRAM); return true;
    case SDL_SCANCODE_F4:
        // With an inspector open F4 is the debugger's pause key, which it reads from Dear ImGui.
        // Otherwise it shows or hides every texture replacement: the next frame's copy of the
        // texture map binds the originals or the replacements.
        if (!inspectorOpen_.load() && textureCache != nullptr) {
            flip(textureCache->textureMap.replacementMapEnabled);
        }
        return true;
    default: return false;
    }
}

// Handles one graphics task: `highLevel` lists go to the display list interpreter, others are read
// as raw RDP commands. A list whose addresses lie outside the committed memory is skipped, yet a
// high-level task still raises its SP interrupt below, as it does while paused, so the game is not
// left waiting for it.
void Application::processDisplayLists(uint8_t* rdram, uint32_t dlStartAddress, uint32_t dlEndAddress, bool highLevel) {
    if (state->debugger.paused) {
        // The debugger holds rendering: the game still hears that its lists completed.
        state->raiseDPInterrupt();
    } else if (highLevel) {
        displayListApiTimer.logAndRestart();
        // The sum is made in 64 bits so that it cannot wrap. In 32 bits, 0xFFFFFFFC plus 8 would
        // give 4 and pass the test; here it gives 0x100000004 and fails.
        if (uint64_t(dlStartAddress) + sizeof(DisplayList) <= tavric::rdram::committed_size) {
            interpreter->processDisplayList(dlStartAddress,
                                            reinterpret_cast<const DisplayList*>(rdram + dlStartAddress));
        }
    } else if (dlStartAddress <= tavric::rdram::committed_size && dlEndAddress <= tavric::rdram::committed_size &&
               (dlEndAddress == 0 || dlStartAddress <= dlEndAddress)) {
        const DisplayList* first = reinterpret_cast<const DisplayList*>(rdram + dlStartAddress);
        const DisplayList* last =
            dlEndAddress != 0 ? reinterpret_cast<const DisplayList*>(rdram + dlEndAddress) : nullptr;
        interpreter->processRDPList(dlStartAddress, first, last);
    }
    if (highLevel) {
        state->raiseSPInterrupt();
    }
    if (state->saveConfigurationRequested != 0) {
        // The flag is copied out so that the lock is not held during the file write. While the
        // change has not been taken, the request stays set and is looked at again after the next
        // task.
        bool applied = false;
        {
            std::lock_guard lock(sharedResources->configurationMutex);
            applied = sharedResources->userConfigApplied;
        }
        // Written once the workload thread took the change; without a configuration file of its
        // own there is nothing to write and the request is simply done.
        if (applied) {
            if (useConfigurationFile && !saveConfiguration()) {
                platform::log_error("vexil", "The configuration file could not be written.");
            }
            // Cleared after a failed write as well, so one request logs one error and is not
            // repeated with every task.
            state->saveConfigurationRequested = 0;
        }
    }
}

// Gathers the video registers into one `VI` value and passes it to the state. The developer mode
// flag is copied to its atomic first, so the event filter can read it without touching
// `userConfig`.
void Application::updateScreen(uint32_t viIntervals) {
    developerMode_.store(userConfig.developerMode);
    appWindow->setupSdlEventFilter();
    screenUpdateApiTimer.logAndRestart();
    // A register the host did not supply reads as 0. The mask keeps only the bits in use: an
    // origin of 0x80200280 becomes 0x200280.
    const auto reg = [this](size_t index, uint32_t mask) {
        return core.VI_REGS[index] != nullptr ? *core.VI_REGS[index] & mask : 0u;
    };
    VI vi;
    vi.status = reg(0, 0xFFFFFFFFu);
    vi.origin = reg(1, 0xFFFFFF);
    vi.width = reg(2, 0xFFF);
    vi.intr = reg(3, 0x3FF);
    vi.vCurrentLine = reg(4, 0x3FF);
    vi.burst = reg(5, 0xFFFFFFFFu);
    vi.vSync = reg(6, 0x3FF);
    vi.hSync = reg(7, 0xFFFFFFFFu);
    vi.leap = reg(8, 0xFFFFFFFFu);
    vi.hRegion = reg(9, 0xFFFFFFFFu);
    vi.vRegion = reg(10, 0xFFFFFFFFu);
    vi.vBurst = reg(11, 0xFFFFFFFFu);
    vi.xTransform = reg(12, 0xFFFFFFFFu);
    vi.yTransform = reg(13, 0xFFFFFFFFu);
    state->updateScreen(vi, false, viIntervals);
}

// The copy and its three flags change under one lock, so a reader cannot pair new settings with
// old flags. Setting `userConfigApplied` to false also holds back the file write in
// `processDisplayLists` until the change has been taken. Needs the shared resources, so it cannot
// be called before `makeSharedResources`.
void Application::updateUserConfig(bool discardFramebuffers) {
    std::lock_guard lock(sharedResources->configurationMutex);
    sharedResources->userConfig = userConfig;
    sharedResources->userConfigChanged = true;
    sharedResources->discardFramebuffers = discardFramebuffers;
    sharedResources->userConfigApplied = false;
}

// Tries the configuration file, then its backup, and stops at the first that parses. With a
// damaged main file and a good backup, the main path is remembered as unreadable, the backup's
// settings are used and the result is true. If neither works, `userConfig` keeps its values. The
// attempt counts as read in every case, so `setup` does not repeat it.
bool Application::loadConfiguration() {
    configurationRead_ = true;
    if (!useConfigurationFile || appPaths.userConfigurationPath.empty()) {
        return false;
    }
    unreadableConfiguration_.clear();
    for (int attempt = 0; attempt < 2; attempt++) {
        const std::filesystem::path path =
            attempt == 0 ? appPaths.userConfigurationPath : platform::backup_file_path(appPaths.userConfigurationPath);
        std::string text;
        const platform::FileTextRead result =
            platform::read_settings_file(path, text, {"renderer configuration file", "vexil"});
        if (result != platform::FileTextRead::Read) {
            // Only a file that is there but cannot be read is remembered; any other failed result
            // just moves on to the backup.
            if (result == platform::FileTextRead::Unreadable) {
                unreadableConfiguration_.add(path);
            }
            continue;
        }
        std::istringstream stream(text);
        // Parsing goes into a fresh object, so a file that breaks off halfway leaves `userConfig`
        // untouched and passes nothing on to the next attempt.
        UserConfiguration read;
        if (!readUserConfiguration(read, stream, path.string())) {
            unreadableConfiguration_.add(path);
        } else {
            read.validate();
            // Developer mode is the program's to decide (its command line), not the file's.
            read.developerMode = userConfig.developerMode;
            userConfig = read;
            return true;
        }
    }
    return false;
}

bool Application::saveConfiguration() {
    if (!useConfigurationFile || appPaths.userConfigurationPath.empty()) {
        return false;
    }
    // Files that could not be read at load time are moved out of the way before anything is
    // written. If that fails the save is given up, because writing would destroy settings the user
    // might still recover.
    if (!unreadableConfiguration_.set_aside()) {
        return false;
    }
    // The text is completed in memory first, so a failure while producing it does not touch the
    // file on disk.
    std::ostringstream stream;
    if (!writeUserConfiguration(userConfig, stream)) {
        return false;
    }
    std::string failure;
    if (!platform::write_file_with_backup(appPaths.userConfigurationPath, stream.str(), &failure)) {
        platform::log_warning("vexil", "{}", failure);
        return false;
    }
    return true;
}

// Unlike `updateUserConfig`, this raises no changed flag; it only replaces the shared copy.
void Application::updateEnhancementConfig() {
    std::lock_guard lock(sharedResources->configurationMutex);
    sharedResources->enhancementConfig = enhancementConfig;
}

// Raises the flag only for a real change, so it can be called at any time after set-up. With
// 1280x720 published, a second call at that size does nothing, while one at 1920x1080 stores the
// new size and sets the flag. The flag is not cleared here.
void Application::publishSwapChainSize() {
    std::lock_guard lock(sharedResources->configurationMutex);
    const uint32_t width = swapChain->getWidth();
    const uint32_t height = swapChain->getHeight();
    if (width != sharedResources->swapChainWidth || height != sharedResources->swapChainHeight) {
        sharedResources->swapChainWidth = width;
        sharedResources->swapChainHeight = height;
        sharedResources->swapChainSizeChanged = true;
    }
}

// Rebuilds everything that depends on the sample count: shaders, ubershader and render targets.
// The caller is blocked until the old work has drained. Without programmable sample positions
// there is no multisampling to change, so it returns at once.
void Application::updateMultisampling() {
    if (!sampleLocationsSupported()) {
        return;
    }
    // Both queues are drained before anything is destroyed, since pending work may still use the
    // old pipelines and targets. Workloads are waited for before presents.
    workloadQueue->waitForWorkload(state->workloadCounter);
    presentQueue->waitForPresent(state->presentCounter);
    workloadQueue->synchronize();
    presentQueue->synchronize();
    shaderCache->discardQueue();
    // Shaders built for the old sample count and pipeline layout go, and with them the record of
    // what was submitted, so every draw state is built again for the new count.
    shaderCache->clearShaders();
    // The new ubershader's pipelines are made now only when the old one's were wanted (a game
    // drew); otherwise the first frame that needs them starts them, as at the start.
    bool uberPipelinesStarted = true;
    // The lock lives only inside this block, because `setupUberShaders` below replaces the
    // ubershader and the mutex belongs to the old one. If there is no ubershader, the flag keeps
    // its initial true.
    if (RasterShaderUber* old = shaderCache->getUberShader()) {
        std::lock_guard lock(old->startMutex);
        uberPipelinesStarted = old->pipelineThreadsStarted;
    }
    // The sample location argument can be a plain true, since the early return has ruled out
    // devices without them.
    const trelm::RenderMultisampling multisampling = makeMultisampling(userConfig.msaaSampleCount(), true);
    shaderLibrary->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);
    shaderCache->setupUberShaders(device.get(), renderInterface->getCapabilities().shaderFormat, *shaderLibrary,
                                  multisampling);
    {
        std::lock_guard lock(sharedResources->frameMutex);
        for (InterpolationProgress& progress : sharedResources->interpolationProgress) {
            progress.state = 1;
        }
    }
    {
        // One lock covers both the destruction and the new sample count, so another holder of it
        // cannot create a target with the old count in between.
        std::lock_guard lock(sharedResources->targetsMutex);
        // The workload queue's framebuffers point at the targets about to go.
        if (workloadQueue->renderTargetCopyCache != nullptr) {
            workloadQueue->renderTargetCopyCache->clear();
        }
        sharedResources->renderTargetManager.destroyAll();
        sharedResources->renderTargetManager.setMultisampling(multisampling);
    }
    workloadQueue->releaseTargets();
    state->applyMultisampling();
    if (uberPipelinesStarted) {
        shaderCache->getUberShader()->waitForPipelineCreation();
    }
}

void Application::setFullScreen(bool fullScreen) { appWindow->setFullScreen(fullScreen); }

// False while there is no device, so it can also be asked before set-up.
bool Application::sampleLocationsSupported() const {
    return device != nullptr && device->getCapabilities().sampleLocations;
}

// Support depends on the format, so the query uses the colour format really in effect. Without a
// device the result is 0, meaning no sample count at all; the depth query below does the same.
trelm::RenderSampleCounts Application::colorSampleCounts() const {
    return device != nullptr
               ? device->getSampleCountsSupported(RenderTarget::colorBufferFormat(effectiveHighPrecisionColor_))
               : 0;
}

trelm::RenderSampleCounts Application::depthSampleCounts() const {
    return device != nullptr ? device->getSampleCountsSupported(RenderTarget::depthBufferFormat) : 0;
}

// Without sample locations any request becomes `None`. Otherwise the colour and depth counts are
// both passed on, because a multisampled frame needs a count that its two kinds of target support.
UserConfiguration::Antialiasing Application::deviceAntialiasing(UserConfiguration::Antialiasing requested) const {
    // The renderer's multisampling needs programmable sample positions.
    if (!sampleLocationsSupported()) {
        return UserConfiguration::Antialiasing::None;
    }
    return antialiasingForDevice(requested, colorSampleCounts(), depthSampleCounts());
}

} // namespace Vexil
