#pragma once
// The inspector's main window, "Game editor", and the routine that builds every inspector frame.
// The display-list state runs it on the Gfx Thread in developer mode: at every full sync on the
// frame just recorded, and at every VI update while the debugger is paused. It draws nothing
// while no inspector host exists (until F1 opens the inspector).
//
// One frame: under the present queue's inspector lock, the host's newFrame, the free camera, a
// right click's picking and the draw-call popup, the window with its tabs, the host's endFrame;
// then, with the lock released, the file dialog a widget asked for, whose answer is applied at
// once. A dialog blocks the Gfx Thread until it closes, never the present thread or the input
// filters: neither waits for the Gfx Thread's inspector lock while a dialog is on screen.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "vexil/configuration_publication.h"
#include "vexil/file_dialog.h"
#include "vexil/frame_time_plot.h"
#include "vexil/preset_library.h"
#include "vexil/vi.h"

namespace trelm {
struct RenderDevice;
struct RenderSwapChain;
} // namespace trelm

namespace Vexil {

class ApplicationWindow;
class FramebufferManager;
class PresetLibrary;
class ProfilingTimer;
class ShaderCache;
class State;
class TextureCache;
class WorkloadQueue;
struct DebuggerState;
struct PresetEditor;
struct ShaderDescription;
struct Workload;

// A dialog a widget asked for during a frame, run after the frame.
struct InspectorDialogRequest {
    enum class Kind { None, PickFolder, OpenFile, SaveFile };
    Kind kind = Kind::None;
    std::vector<FileDialog::Filter> filters; // OpenFile and SaveFile
    // Gets the chosen path, empty when nothing was chosen. Gfx Thread, no lock held.
    std::function<void(const std::filesystem::path&)> apply;
};

// What the Configuration tab asks of the application, which sets these when it makes the editor;
// any may be empty (nothing is done or offered).
struct ConfigurationHooks {
    std::function<void()> updateMultisampling;    // a new sample count takes effect at once
    std::function<bool()> sampleLocations;        // the device can multisample
    std::function<uint32_t()> colorSampleCounts;  // sample counts of the colour targets' format
    std::function<uint32_t()> depthSampleCounts;  // and of the depth format
    std::function<void(bool)> setHardwareResolve; // the shader library's flag, at once
};

// What the game editor keeps from one frame to the next; the application owns it.
class GameEditor {
public:
    ConfigurationHooks hooks;
    // A chosen replacement image lay outside the pack: the pane opens its error popup next frame.
    bool replaceErrorPending = false;
    // The rule "Create draw call mod" made, handed to the draw-call preset editor.
    DrawCallKey drawCallKey;
    // The colour format the first drawing of the Configuration tab found, 3 before; it stays for
    // the program's life, so the restart note compares against the running format.
    int32_t initialColorFormat = 3;

    explicit GameEditor(FileDialog& fileDialog) : fileDialog_(fileDialog) {}

    // Records a dialog to run after the current frame (the last request of a frame wins).
    void requestDialog(InspectorDialogRequest request) { pendingDialog_ = std::move(request); }

    // Runs the requested dialog, if any, and applies its answer. The game editor calls it after
    // each frame with the inspector lock released; Gfx Thread.
    void runPendingDialog();

    FileDialog& fileDialog() { return fileDialog_; }
    FrameTimePlot& plot() { return plot_; }
    InspectorDialogRequest& pendingDialog() { return pendingDialog_; }

private:
    FileDialog& fileDialog_;
    FrameTimePlot plot_;
    InspectorDialogRequest pendingDialog_;
};

namespace Inspector {

// One inspector frame over the display-list state, then the requested dialog.
void drawGameEditor(State& state, GameEditor& editor);

// The popup of the calls a right click found ("##popupCallindices"): hovering a row highlights
// its call and names it in `hoveredCall` (CallIndices::None when no row is hovered); choosing one
// selects it. Returns `selectionChanged`. Rows naming calls the frame does not hold are skipped.
bool drawCallList(DebuggerState& debugger, Workload& workload);

// What the "Render" tab shows, taken from the renderer's objects; any may be null (not shown).
struct RenderTabSources {
    // "Present", "Renderer (CPU)", "Renderer (GPU)", "Matching", "Workload", "Display List (API)",
    // "Display List (CPU)", "Update Screen (API)", "Update Screen (VI Changed)", "Update Screen (CPU)".
    std::array<const ProfilingTimer*, 10> timers{};
    TextureCache* textureCache = nullptr;
    ShaderCache* shaderCache = nullptr;
    trelm::RenderDevice* device = nullptr;
    trelm::RenderSwapChain* swapChain = nullptr;
    const ApplicationWindow* window = nullptr;
    // Its "Ubershaders Only" and "Ubershaders Visible" switches.
    WorkloadQueue* workloadQueue = nullptr;
    uint32_t graphicsAPI = 0;

    // The display-list state's objects and timers, with the host's graphics API.
    static RenderTabSources from(State& state, uint32_t graphicsAPI);
};

// The "Game editor" window with its tab bar ("##tabs") and four tabs; `selectTab`, when given,
// names the tab brought to the front in this frame. The tabs other than "Render" draw the
// display-list state's records and are empty without one.
void drawEditorWindow(const RenderTabSources& sources, GameEditor& editor, const char* selectTab = nullptr,
                      State* state = nullptr, EditorChanges* changes = nullptr);

// The "Render" tab's contents: frame times, averages, texture pool, the shader count, the
// workload queue's ubershader switches, device facts.
void drawRenderTab(const RenderTabSources& sources, FrameTimePlot& plot);

// The "Configuration" tab's contents: the 17 persistent settings with their notes, then the
// emulator and enhancement switches. Records every reported change in `changes`.
void drawConfigurationTab(State& state, GameEditor& editor, uint32_t runningGraphicsAPI, EditorChanges& changes);

// The "Debugger" tab's contents: pause (button or F4), the views, the frame's counts, the free
// camera, the VI registers, warnings, fog, lights, look-at and modify records, then the tree of
// pairs, projections and draw calls with their details; `keyReady` is set when "Create draw call
// mod" filled `key`.
void drawDebugger(DebuggerState& debugger, const VI& vi, Workload& workload,
                  const FramebufferManager* framebufferManager, TextureCache* textureCache, GameEditor& editor,
                  DrawCallKey& key, bool& keyReady);

// The "Draw call library" window (the editor's windowTitle) while the editor's window is open: the
// rule "Create draw call mod" prepared, fields for its name and material, "Add" (the editor's
// addNewPreset into `library`) and the rules the library holds.
void drawDrawCallLibrary(PresetEditor& editor, PresetLibrary& library);
// Un-collapses and focuses that window, after createFromKey.
void focusDrawCallLibrary(const PresetEditor& editor);

struct ReplacementPaneContext;
// The texture replacement pane of one texture: its hash, "Replace" (popups or the image dialog,
// run after the frame), "Copy hash" and, when a loaded pack replaces it, the record's shift and
// operation.
void drawTextureReplacement(const ReplacementPaneContext& context, GameEditor& editor, uint64_t hash, int32_t newShift);

// The "Textures" tab's contents: the loaded packs, their defaults and the pack and dump buttons.
void drawTexturesTab(State& state, GameEditor& editor);

// What the Textures tab's buttons do; each dialog is asked for now and answered after the frame.
// "Load pack" / "Load directory": one pack in place of the loaded ones.
void requestLoadPack(GameEditor& editor, TextureCache& cache, bool folder);
// "Load packs" / "Load directories": dialogs one after another until one is cancelled, then the
// chosen packs in that order in place of the loaded ones; nothing when the first is cancelled.
void requestLoadPacks(GameEditor& editor, TextureCache& cache, bool folders);
// "Start dumping textures" (a folder to dump into, which a cancel leaves empty; either way every
// texture is dumped once more from then on) or, while dumping, "Stop dumping textures". Nothing
// else turns dumping on.
void toggleTextureDumping(State& state, GameEditor& editor);
// "Dump TMEM": the TMEM bytes of the cached texture `hash` to a chosen ".bin" file; nothing when
// the cache does not hold the texture or no file is chosen.
void requestTMEMDump(GameEditor& editor, TextureCache& cache, uint64_t hash, uint64_t time);
// "Dump Pixel Shader" (`pixel`) or "Dump Vertex Shader": that text of the description's raster
// shader to a chosen ".hlsl" file; nothing when no file is chosen.
void requestShaderDump(GameEditor& editor, const ShaderDescription& description, bool pixel);

} // namespace Inspector

} // namespace Vexil
