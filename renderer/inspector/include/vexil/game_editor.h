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
//
// This slice draws the "Render" tab whole; "Configuration", "Textures" and "Debugger" are empty.

#include <filesystem>
#include <functional>
#include <vector>

#include "vexil/file_dialog.h"
#include "vexil/frame_time_plot.h"

namespace Vexil {

class State;
struct DebuggerState;
struct Workload;

// A dialog a widget asked for during a frame, run after the frame.
struct InspectorDialogRequest {
    enum class Kind { None, PickFolder, OpenFile, SaveFile };
    Kind kind = Kind::None;
    std::vector<FileDialog::Filter> filters; // OpenFile and SaveFile
    // Gets the chosen path, empty when nothing was chosen. Gfx Thread, no lock held.
    std::function<void(const std::filesystem::path&)> apply;
};

// What the game editor keeps from one frame to the next; the application owns it.
class GameEditor {
public:
    explicit GameEditor(FileDialog& fileDialog) : fileDialog_(fileDialog) {}

    // Records a dialog to run after the current frame (the last request of a frame wins).
    void requestDialog(InspectorDialogRequest request) { pendingDialog_ = std::move(request); }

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

// The "Render" tab's contents: frame times, averages, texture pool, device facts.
void drawRenderTab(State& state, GameEditor& editor, uint32_t graphicsAPI);

} // namespace Inspector

} // namespace Vexil
