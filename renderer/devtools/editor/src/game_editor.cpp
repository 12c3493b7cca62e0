/*
 * Builds one frame of the game inspector and applies what the user did in it. Under the present
 * queue's inspector lock, a frame moves the free camera, turns a right click into a list of draw
 * calls, and draws the editor tabs and the draw call library. Edits made in the configuration tab
 * are gathered in an EditorChanges and published once that lock is released. A file dialog asked
 * for by a widget waits in the editor and runs last.
 */
#include "vexil/game_editor.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include <imgui.h>

#include "vexil/configuration_publication.h"
#include "vexil/debugger_state.h"
#include "vexil/free_camera.h"
#include "vexil/imgui_host.h"
#include "vexil/imgui_item_log.h"
#include "vexil/picking.h"
#include "vexil/present_queue.h"
#include "vexil/preset_editor.h"
#include "vexil/shared_resources.h"
#include "vexil/state.h"
#include "vexil/user_configuration.h"
#include "vexil/workload.h"
#include "vexil/workload_queue.h"

namespace Vexil {

// Takes the request out of its slot before the dialog opens, so the callback may queue another
// request without it being overwritten on return.
void GameEditor::runPendingDialog() {
    InspectorDialogRequest request = std::move(pendingDialog_);
    // Moving from the request need not reset its kind, and a kind left behind would open the same
    // dialog again next frame.
    pendingDialog_ = InspectorDialogRequest();
    std::filesystem::path chosen;
    switch (request.kind) {
    case InspectorDialogRequest::Kind::None: return;
    case InspectorDialogRequest::Kind::PickFolder: chosen = fileDialog_.pickFolder(); break;
    case InspectorDialogRequest::Kind::OpenFile: chosen = fileDialog_.openFile(request.filters); break;
    case InspectorDialogRequest::Kind::SaveFile: chosen = fileDialog_.saveFile(request.filters); break;
    }
    if (request.apply) {
        request.apply(chosen);
    }
}

namespace Inspector {

namespace {

// OpenPopup and BeginPopup must see this name under the same ImGui ID stack, so both run outside
// the editor's own windows.
constexpr const char* CallListPopup = "##popupCallindices";

// Step 6: a right click on the picture, outside every inspector window, lists the calls under it.
void pickAtMouse(State& state, Workload& workload) {
    const ImGuiIO& io = ImGui::GetIO();
    // ImGui wants the mouse while it is over one of its windows or an open popup, so clicks there
    // never pick.
    if (!ImGui::IsMouseClicked(ImGuiMouseButton_Right, false) || io.WantCaptureMouse) {
        return;
    }
    const StateContext& context = state.context;
    if (context.swapChain == nullptr || context.sharedResources == nullptr) {
        return;
    }
    float pictureScale[2] = {1.0f, 1.0f};
    bool removeBlackBorders = true;
    uint32_t divisor = 1;
    {
        // The settings are copied under the lock, which is released before the placement and the
        // picking.
        std::lock_guard lock(context.sharedResources->configurationMutex);
        pictureScale[0] = context.sharedResources->resolutionScale[0];
        pictureScale[1] = context.sharedResources->resolutionScale[1];
        removeBlackBorders = context.sharedResources->enhancementConfig.removeBlackBorders;
        // The lower bound keeps the divisor from being zero, and a negative multiplier from
        // wrapping to a huge unsigned value.
        divisor = uint32_t(std::max(context.sharedResources->userConfig.downsampleMultiplier, 1));
    }
    trelm::RenderViewport viewport;
    trelm::RenderRect scissor;
    // Repeats the placement of the picture in the window, so that the click can be mapped back
    // through the same viewport.
    if (!placePicture(context.swapChain->getWidth(), context.swapChain->getHeight(), state.lastVI, pictureScale,
                      divisor, removeBlackBorders, viewport, scissor)) {
        return;
    }
    const VI::Size view = state.lastVI.viewSize();
    const float width = float(view.width);
    const float height = float(view.height);
    const float halfWidth = viewport.width / 2.0f;
    const float halfHeight = viewport.height / 2.0f;
    // The mouse becomes -1..1 around the viewport's centre, then a position in the VI view. With a
    // viewport 1280 wide at x = 0, equal scales and a view 320 wide, mouse x 960 gives u = 0.5 and
    // (0.5 + 1) * 320 / 2 = 240. If the horizontal scale is larger than the vertical one, u passes
    // 1 near the edge and lands outside the view.
    const float u = (io.MousePos.x - (viewport.x + halfWidth)) / halfWidth * (pictureScale[0] / pictureScale[1]);
    const float v = (io.MousePos.y - (viewport.y + halfHeight)) / halfHeight;
    if (pickDrawCalls(state.debugger, workload, (u + 1.0f) * width / 2.0f, (v + 1.0f) * height / 2.0f)) {
        ImGui::OpenPopup(CallListPopup);
    }
}

} // namespace

// The result is the debugger's selectionChanged flag, which is raised here but not cleared, so it
// can also be true from an earlier change with no popup open.
bool drawCallList(DebuggerState& debugger, Workload& workload) {
    // Reset before the early return, so that a hovered call does not outlive the popup.
    debugger.hoveredCall = CallIndices::None;
    if (!ImGui::BeginPopup(CallListPopup)) {
        // The picked calls are kept only as long as their popup is open.
        debugger.callList.clear();
        return debugger.selectionChanged;
    }
    const uint32_t hoverColor = HighlightColors::make().hover;
    for (const CallIndices& indices : debugger.callList) {
        // The list can stay open for many frames while the workload is looked up anew in each, so
        // its indices may no longer fit. Each level is checked against both the count in use and
        // the size of the storage; entries that fail are skipped.
        if (indices.pair >= workload.fbPairs.count || indices.pair >= workload.fbPairs.pairs.size()) {
            continue;
        }
        FramebufferPair& pair = workload.fbPairs.pairs[indices.pair];
        if (indices.projection >= pair.projectionCount || indices.projection >= pair.projections.size()) {
            continue;
        }
        Projection& projection = pair.projections[indices.projection];
        if (indices.call >= projection.drawCallCount || indices.call >= projection.drawCalls.size()) {
            continue;
        }
        const std::string label = framebufferLabel(indices.pair) + " - " +
                                  callTypeName(workload, indices.pair, indices.projection) + " - Call #" +
                                  std::to_string(indices.call);
        const bool chosen = ImGui::Selectable(label.c_str(), false);
        logItem(label);
        if (ImGui::IsItemHovered()) {
            // The highlight is written into the workload's own draw call, not into the debugger's
            // state.
            projection.drawCalls[indices.call].highlightColor = hoverColor;
            debugger.hoveredCall = indices;
        }
        if (chosen) {
            debugger.selectedCall = indices;
            // These highlights were set for the former call, so they are dropped together with it.
            debugger.highlightedLoadOperation = -1;
            debugger.highlightedTextureTile = -1;
            debugger.selectionChanged = true;
            ImGui::CloseCurrentPopup();
            // Leaves only the loop: EndPopup must still run, since BeginPopup returned true.
            break;
        }
    }
    ImGui::EndPopup();
    return debugger.selectionChanged;
}

// Without a state only the Render tab has content. The Configuration tab also needs changes to
// write to, and the Debugger tab a workload queue.
void drawEditorWindow(const RenderTabSources& sources, GameEditor& editor, const char* selectTab, State* state,
                      EditorChanges* changes) {
    // SetSelected forces the named tab open for this frame; a null selectTab leaves the choice to
    // the user.
    const auto flags = [selectTab](const char* tab) {
        return selectTab != nullptr && std::strcmp(selectTab, tab) == 0 ? ImGuiTabItemFlags_SetSelected : 0;
    };
    const bool shown = ImGui::Begin("Game editor");
    logWindowTitle("Game editor");
    if (shown) {
        if (ImGui::BeginTabBar("##tabs")) {
            const bool configurationOpen = ImGui::BeginTabItem("Configuration", nullptr, flags("Configuration"));
            logItem("Configuration");
            if (configurationOpen) {
                if (state != nullptr && changes != nullptr) {
                    drawConfigurationTab(*state, editor, sources.graphicsAPI, *changes);
                }
                ImGui::EndTabItem();
            }
            const bool texturesOpen = ImGui::BeginTabItem("Textures", nullptr, flags("Textures"));
            logItem("Textures");
            if (texturesOpen) {
                if (state != nullptr) {
                    drawTexturesTab(*state, editor);
                }
                ImGui::EndTabItem();
            }
            const bool debuggerOpen = ImGui::BeginTabItem("Debugger", nullptr, flags("Debugger"));
            logItem("Debugger");
            if (debuggerOpen) {
                if (state != nullptr && state->context.workloadQueue != nullptr) {
                    Workload& workload = state->context.workloadQueue->slot(uint32_t(state->lastWorkloadIndex));
                    bool keyReady = false;
                    drawDebugger(state->debugger, state->lastVI, workload, &state->framebufferManager,
                                 state->context.textureCache, editor, editor.drawCallKey, keyReady);
                    // The debugger has filled editor.drawCallKey by now. The library window is
                    // drawn after this one in drawGameEditor(), so the new rule shows up in the
                    // same frame.
                    if (keyReady) {
                        state->presetEditor.createFromKey(editor.drawCallKey);
                        focusDrawCallLibrary(state->presetEditor);
                    }
                }
                ImGui::EndTabItem();
            }
            const bool renderOpen = ImGui::BeginTabItem("Render", nullptr, flags("Render"));
            logItem("Render");
            if (renderOpen) {
                drawRenderTab(sources, editor.plot());
                ImGui::EndTabItem();
            }
            ImGui::EndTabBar();
        }
    }
    // ImGui wants End after every Begin, even one that returned false, whereas the tab bar and tab
    // items are ended only when they were opened.
    ImGui::End();
}

void drawGameEditor(State& state, GameEditor& editor) {
    PresentQueue* presents = state.context.presentQueue;
    WorkloadQueue* workloads = state.context.workloadQueue;
    if (presents == nullptr || workloads == nullptr) {
        return;
    }
    EditorChanges changes;
    {
        // Held from the look-up of the host to the end of its frame, so the host is used under the
        // same lock it was read under.
        std::lock_guard inspectorLock(presents->inspectorMutex);
        auto* host = static_cast<ImGuiHost*>(presents->inspector.get());
        if (host == nullptr) {
            return;
        }
        if (state.context.userConfiguration != nullptr) {
            // Taken before any tab is drawn, so it is the count from before this frame's edits.
            changes.samplesBefore = state.context.userConfiguration->msaaSampleCount();
        }
        // This locks the host's frameMutex and endFrame() unlocks it, so nothing in between may
        // return early.
        host->newFrame();
        DebuggerState& debugger = state.debugger;
        // A one-shot flag: the first frame after opening turns the free camera off, and later
        // frames leave it as the user sets it.
        if (host->opened) {
            debugger.camera.enabled = false;
            host->opened = false;
        }
        const ImGuiIO& io = ImGui::GetIO();
        if (debugger.camera.enabled) {
            FreeCameraInput input;
            input.cursor = {int32_t(io.MousePos.x), int32_t(io.MousePos.y)};
            input.displaySize = {int32_t(io.DisplaySize.x), int32_t(io.DisplaySize.y)};
            input.middleButton = io.MouseDown[ImGuiMouseButton_Middle];
            input.leftCtrl = io.KeyCtrl;
            input.leftAlt = io.KeyAlt;
            input.wantsMouse = io.WantCaptureMouse;
            updateFreeCamera(state.freeCameraCursor, debugger.camera, input);
        }
        Workload& workload = workloads->slot(uint32_t(state.lastWorkloadIndex));
        pickAtMouse(state, workload);
        // A call chosen in the popup brings the Debugger tab to the front in this same frame.
        const bool callSelected = drawCallList(debugger, workload);

        drawEditorWindow(RenderTabSources::from(state, host->graphicsAPI()), editor,
                         callSelected ? "Debugger" : nullptr, &state, &changes);
        drawDrawCallLibrary(state.presetEditor, state.presetLibrary);
        host->endFrame();
    }
    // Publication, outside the inspector lock.
    const StateContext& context = state.context;
    if (context.userConfiguration != nullptr && context.enhancementConfiguration != nullptr &&
        context.emulatorConfiguration != nullptr && context.sharedResources != nullptr) {
        // Handed to publishConfiguration() and read back afterwards, so a save still pending is
        // asked for again next frame.
        bool savePending = state.saveConfigurationRequested != 0;
        publishConfiguration(changes, *context.userConfiguration, *context.enhancementConfiguration,
                             *context.emulatorConfiguration, *context.sharedResources, savePending,
                             editor.hooks.updateMultisampling);
        state.saveConfigurationRequested = savePending ? 1 : 0;
    }
    // Runs with both the inspector lock and the host's frame lock released, so a dialog waiting
    // for the user holds up neither.
    editor.runPendingDialog();
}

} // namespace Inspector

} // namespace Vexil
