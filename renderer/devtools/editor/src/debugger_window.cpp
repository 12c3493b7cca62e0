// The game editor's "Debugger" tab: pause, the views, the frame's counts, the VI registers, the
// warnings and the scene records, and the tree of framebuffer pairs, projections and draw calls
// with their details and the texture replacement pane.
#include <cinttypes>
#include <cstdarg>
#include <string>

#include <SDL.h>
#include <imgui.h>

#include "vexil/call_details.h"
#include "vexil/combiner_text.h"
#include "vexil/debugger_views.h"
#include "vexil/framebuffer_manager.h"
#include "vexil/game_editor.h"
#include "vexil/imgui_item_log.h"
#include "vexil/picking.h"
#include "vexil/replacement_pane.h"
#include "vexil/texture_cache.h"
#include "vexil/workload.h"

namespace Vexil::Inspector {

namespace {

// What ImGui::Text draws, for the tab's many lines: most of them lie outside the region's visible
// part, where a line takes the place ImGui::Text would give it (one text line) without its text
// being formatted.
void treeText(const char* format, ...) IM_FMTARGS(1);
// The arguments are evaluated by the caller before the test, so a skipped line saves the
// formatting but not the work of building a std::string passed in. The text must be a single line,
// because the space reserved for a skipped one is exactly one text line high.
void treeText(const char* format, ...) {
    const float height = ImGui::GetTextLineHeight();
    const float top = ImGui::GetCursorScreenPos().y;
    // The x range is practically unbounded, so only the vertical position decides. The rectangle
    // reaches one line above and one line below the text itself. With a line height of 13 and top
    // at 500, it spans 487 to 526, so a clip region ending at 480 leads to the Dummy and one
    // ending at 490 still draws the text.
    if (!ImGui::IsRectVisible(ImVec2(-1e30f, top - height), ImVec2(1e30f, top + 2.0f * height))) {
        // The Dummy is a real item, so the content height and scroll range stay the same, and an
        // ImGui::SameLine() after a skipped line still has an item to follow.
        ImGui::Dummy(ImVec2(0.0f, height));
        return;
    }
    va_list args;
    va_start(args, format);
    ImGui::TextV(format, args);
    va_end(args);
}

// Indentation is applied and taken back for every line separately, so lines may come in any order
// of depth and the caller's indentation is unchanged at the end. A non-empty sameLine text is
// placed to the right of the line's main text.
void drawLines(const std::vector<TextLine>& lines) {
    for (const TextLine& line : lines) {
        for (int i = 0; i < line.indent; i++) {
            ImGui::Indent();
        }
        treeText("%s", line.text.c_str());
        if (!line.sameLine.empty()) {
            ImGui::SameLine();
            treeText("%s", line.sameLine.c_str());
        }
        for (int i = 0; i < line.indent; i++) {
            ImGui::Unindent();
        }
    }
}

void drawMatrix(const Matrix4& matrix) {
    ImGui::Indent();
    for (const auto& column : matrix.m) {
        treeText("%f %f %f %f", column[0], column[1], column[2], column[3]);
    }
    ImGui::Unindent();
}

// The parameter is a reference to an array of exactly four floats, so passing an array of another
// length does not compile.
void drawColor(const char* label, const float (&color)[4]) {
    treeText("%s: %f %f %f %f", label, color[0], color[1], color[2], color[3]);
}

// The scissor is printed for any projection, while the viewport, matrix group and matrices follow
// only for one that uses RSP transforms. Each of those three blocks checks its own arrays and is
// left out when transformIndex lies beyond them.
void drawProjectionDetails(const Workload& workload, const Projection& projection) {
    treeText("Scissor: %d %d %d %d", projection.area.ulx, projection.area.uly, projection.area.lrx,
             projection.area.lry);
    ImGui::Separator();
    if (!projection.usesRSPTransforms()) {
        return;
    }
    const uint32_t i = projection.transformIndex;
    // The ratios are stored flat, four per viewport. For i = 2 the array must hold 2 * 4 + 4 = 12
    // entries, and entries 8 to 11 are read. The sum is done in 64 bits so that a large index
    // cannot wrap round and pass the test.
    if (i < workload.rspViewports.size() && uint64_t(i) * 4 + 4 <= workload.viewportClipRatios.size()) {
        const RSPViewport& viewport = workload.rspViewports[i];
        const int16_t* ratios = &workload.viewportClipRatios[size_t(i) * 4];
        const std::array<int32_t, 4> rect = viewportRectangle(viewport, ratios);
        ImGui::Separator();
        treeText("Viewport Scale: %f %f %f", viewport.scale[0], viewport.scale[1], viewport.scale[2]);
        treeText("Viewport Translate: %f %f %f", viewport.translate[0], viewport.translate[1], viewport.translate[2]);
        treeText("Viewport Clip Ratios: %d %d %d %d", ratios[0], ratios[1], ratios[2], ratios[3]);
        treeText("Viewport Rect: %d %d %d %d", rect[0], rect[1], rect[2], rect[3]);
        ImGui::Separator();
    }
    // There are two lookups here: transformIndex selects an entry of projGroupIndices, and that
    // entry is itself an index into transformGroups, so both are checked before use.
    if (i < workload.projGroupIndices.size() && workload.projGroupIndices[i] < workload.transformGroups.size()) {
        treeText("Matrix group:");
        ImGui::Indent();
        treeText("%s", matrixGroupLine(workload.transformGroups[workload.projGroupIndices[i]]).c_str());
        ImGui::Unindent();
    }
    // The three matrix arrays are read with the same index, so the block is shown only when all of
    // them reach it.
    if (i < workload.viewTransforms.size() && i < workload.projTransforms.size() &&
        i < workload.viewProjTransforms.size()) {
        treeText("View (estimate):");
        drawMatrix(workload.viewTransforms[i]);
        ImGui::Separator();
        treeText("Projection (estimate):");
        drawMatrix(workload.projTransforms[i]);
        ImGui::Separator();
        treeText("Merged projection (RSP):");
        drawMatrix(workload.viewProjTransforms[i]);
        ImGui::Separator();
        ImGui::Separator();
    }
}

// Both words of the other mode go into the analysis. The two cycles are printed whatever the cycle
// counts say, so the counts above them tell which ones matter.
void drawBlender(uint32_t l, uint32_t h) {
    const BlenderAnalysis analysis = analyzeBlender(l, h);
    treeText("Blender cycles used: %d", analysis.cyclesUsed);
    treeText("Blender cycles computed: %d", analysis.cyclesComputed);
    treeText("Blender simple emulation: %d", analysis.simpleEmulation);
    if (analysis.simpleEmulation == 0) {
        treeText("Blender approximation: %d", analysis.approximation);
    }
    for (int c = 0; c < 2; c++) {
        const BlenderCycle& cycle = analysis.cycles[c];
        treeText("Cycle #%d:", c);
        ImGui::Indent();
        treeText("P: %s", blenderColorName(cycle.p));
        treeText("M: %s", blenderColorName(cycle.m));
        treeText("A: %s", blenderAlphaName(cycle.a));
        treeText("B: %s", blenderWeightName(cycle.b));
        treeText("Color = (%s * %s + %s * %s)", blenderColorName(cycle.p), blenderAlphaName(cycle.a),
                 blenderColorName(cycle.m), blenderWeightName(cycle.b));
        // The divisor belongs to the last computed cycle only. cyclesComputed counts from 1 and c
        // from 0, so with 2 computed cycles the division is appended at c = 1, and with 1 it is
        // appended at c = 0.
        if (c + 1 == analysis.cyclesComputed) {
            ImGui::SameLine();
            treeText(" / (%s + %s)", blenderAlphaName(cycle.a), blenderWeightName(cycle.b));
        }
        if (analysis.simpleEmulation == 0) {
            treeText("Passthrough: %d", cycle.passthrough ? 1 : 0);
            treeText("Numerator can overflow: %d", cycle.numeratorCanOverflow ? 1 : 0);
            treeText("Uses framebuffer color: %d", cycle.usesFramebufferColor ? 1 : 0);
        }
        ImGui::Unindent();
    }
}

// One framebuffer-operation group of a pair: "Framebuffer Operations(Start)" or "(End)".
void drawFramebufferOperations(const std::vector<FramebufferOperation>& operations, const char* group) {
    if (operations.empty()) {
        return;
    }
    // The group name becomes part of the node's ID, which keeps the open state of the "(Start)"
    // and "(End)" nodes of one pair apart.
    const std::string label = std::string("Framebuffer Operations") + group;
    if (!ImGui::TreeNode(label.c_str())) {
        return;
    }
    for (size_t o = 0; o < operations.size(); o++) {
        const std::vector<TextLine> lines = framebufferOperationLines(operations[o]);
        // Every node below uses the same ID string, "Operation", so the pushed index is what tells
        // them apart.
        ImGui::PushID(int(o));
        const bool open = ImGui::TreeNode("Operation", "Operation #%zu", o);
        ImGui::SameLine();
        // The first line serves as a summary beside the node and is shown even when it is closed,
        // so the lines are built for closed nodes too. This relies on framebufferOperationLines
        // returning at least one line. The remaining lines are drawn inside the node when it is
        // open.
        treeText("%s", lines.front().text.c_str());
        if (open) {
            drawLines(std::vector<TextLine>(lines.begin() + 1, lines.end()));
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
    ImGui::TreePop();
}

// The "Tile Copy ID" node of a tile that samples a framebuffer copy; nothing when the frame-buffer
// manager no longer knows the copy.
void drawTileCopy(const FramebufferManager* manager, uint64_t tileCopyId) {
    if (manager == nullptr) {
        return;
    }
    const auto found = manager->tileCopies.find(tileCopyId);
    if (found == manager->tileCopies.end()) {
        return;
    }
    const TileCopy& copy = found->second;
    if (ImGui::TreeNode("Tile Copy", "Tile Copy ID %llu", (unsigned long long)tileCopyId)) {
        for (const std::string& line : tileCopyLines({copy.address, copy.left, copy.top, copy.width, copy.height})) {
            treeText("%s", line.c_str());
        }
        ImGui::TreePop();
    }
}

// What the call-drawing functions share during one drawDebugger call. It holds references and
// pointers and owns nothing, so it must not outlive that call. framebufferManager may be null,
// which drawTileCopy checks, and key and keyReady are the caller's output variables.
struct CallContext {
    DebuggerState& debugger;
    Workload& workload;
    const FramebufferManager* framebufferManager;
    GameEditor& editor;
    const ReplacementPaneContext& pane;
    DrawCallKey& key;
    bool& keyReady;
};

// The attributes that changed with the call, its rectangle and its triangles.
void drawCallGeometry(CallContext& c, const Projection& projection, const DrawCall& call) {
    // The mask covers the same 28 low bits as the loop, so the heading does not appear for a call
    // whose only set bits are the upper four. With changes = 0x5, the texts for bits 0 and 2 are
    // listed.
    if ((call.changes & 0x0FFFFFFFu) != 0) {
        treeText("Draw Attributes Changed");
        ImGui::Indent();
        for (uint32_t n = 0; n < 28; n++) {
            if ((call.changes >> n) & 1) {
                treeText("%s", callTypeText(n).c_str());
            }
        }
        ImGui::Unindent();
    }
    if (projection.type == ProjectionType::Rectangle) {
        ImGui::Separator();
        // The raw coordinates are printed first and then divided by 4, so a raw ulx of 642 appears
        // again as 160.50.
        treeText("Rect: %d %d %d %d (%0.2f %0.2f %0.2f %0.2f)", call.rect.ulx, call.rect.uly, call.rect.lrx,
                 call.rect.lry, call.rect.ulx / 4.0f, call.rect.uly / 4.0f, call.rect.lrx / 4.0f, call.rect.lry / 4.0f);
        // The raw step goes through int32_t before it is printed as unsigned: a value of -1024
        // shows as 4294966272, followed by -1.000000 from the division by 1024.
        treeText("Dsdx: %u (%0.6f)", uint32_t(int32_t(call.rectDsdx)), call.rectDsdx / 1024.0f);
        treeText("Dtdy: %u (%0.6f)", uint32_t(int32_t(call.rectDtdy)), call.rectDtdy / 1024.0f);
    }
    ImGui::Separator();
    treeText("Triangle count: %u", call.triangleCount);
    // This is the number of vertex indices, to be added to a start index, and not an end position
    // by itself. Computing it in 64 bits keeps three times a large triangle count from wrapping.
    const uint64_t vertexEnd = uint64_t(call.triangleCount) * 3;
    if (projection.usesRSPTransforms()) {
        treeText("Face Indices Start: %u", call.faceIndicesStart);
        if (ImGui::TreeNode("Vertex contents")) {
            // A call with start 30 and 2 triangles covers entries 30 to 35. An empty line from
            // vertexContentsLine ends the loop, so a count that runs past what can be printed does
            // not go on to the end.
            for (uint64_t j = call.faceIndicesStart; j < call.faceIndicesStart + vertexEnd; j++) {
                const std::string line = vertexContentsLine(c.workload, uint32_t(j));
                if (line.empty()) {
                    break;
                }
                treeText("%s", line.c_str());
            }
            ImGui::TreePop();
        }
        // The first string is the ID and the second the visible label, so the node keeps its open
        // state when the matrix numbers in the label change from frame to frame. The other nodes
        // with numbers in their labels work the same way.
        if (ImGui::TreeNode("Min/Max model matrix", "Min/Max model matrix: %u/%u", call.minWorldMatrix,
                            call.maxWorldMatrix)) {
            drawLines(modelMatrixLines(c.workload, call.minWorldMatrix, call.maxWorldMatrix));
            ImGui::TreePop();
        }
        ImGui::Separator();
    } else if (ImGui::TreeNode("Triangle contents")) {
        // Calls without RSP transforms use their own start index, rdpFaceIndicesStart, and
        // rawVertexLine. The loop ends at the first empty line, as in the branch above.
        for (uint64_t j = call.rdpFaceIndicesStart; j < call.rdpFaceIndicesStart + vertexEnd; j++) {
            const std::string line = rawVertexLine(c.workload, uint32_t(j));
            if (line.empty()) {
                break;
            }
            treeText("%s", line.c_str());
        }
        ImGui::TreePop();
    }
}

// One node per load operation of the call; the selected one is opened and scrolled to.
void drawCallLoads(CallContext& c, const DrawCall& call) {
    for (uint32_t l = 0; l < call.loadCount; l++) {
        // The sum is made in 64 bits, so it cannot wrap back into the valid range. Once one index
        // is past the array, the later ones are too, which is why the loop stops instead of
        // skipping.
        const uint64_t index = uint64_t(call.loadIndex) + l;
        if (index >= c.workload.loadOperations.size()) {
            break;
        }
        ImGui::PushID(int(l));
        // The comparison is signed, so a negative highlightedLoadOperation matches no load.
        const bool highlighted = int64_t(index) == c.debugger.highlightedLoadOperation;
        // In the one frame where the selection changed, every load node is forced open or closed,
        // leaving only the highlighted one open. In other frames nothing is forced and the user's
        // own clicks decide.
        if (c.debugger.selectionChanged) {
            ImGui::SetNextItemOpen(highlighted);
        }
        const bool open = ImGui::TreeNode("Load operation", "Load operation #%d:", int(l));
        if (c.debugger.selectionChanged && highlighted) {
            // A ratio of 0 scrolls so that this position comes to the top of the visible region.
            // It is done right after the node is submitted, before its contents move the cursor
            // on.
            ImGui::SetScrollHereY(0.0f);
        }
        if (open) {
            drawLines(loadOperationLines(c.workload.loadOperations[index]));
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
}

// One node per texture tile of the call, with its copy or replacement pane.
void drawCallTiles(CallContext& c, const DrawCall& call) {
    // Tiles follow the same pattern as the loads: a 64-bit index, a stop at the array's end, and
    // forced opening and scrolling in the frame of a selection change.
    for (uint32_t t = 0; t < call.tileCount; t++) {
        const uint64_t index = uint64_t(call.tileIndex) + t;
        if (index >= c.workload.textureTiles.size()) {
            break;
        }
        const TextureTile& tile = c.workload.textureTiles[index];
        ImGui::PushID(int(t));
        const bool highlighted = int64_t(index) == c.debugger.highlightedTextureTile;
        if (c.debugger.selectionChanged) {
            ImGui::SetNextItemOpen(highlighted);
        }
        const bool tileOpen = ImGui::TreeNode("Texture tile", "Texture tile #%d:", int(t));
        if (c.debugger.selectionChanged && highlighted) {
            ImGui::SetScrollHereY(0.0f);
        }
        if (tileOpen) {
            drawLines(tileDescriptorLines(tile.tile, 0));
            treeText("Sample Width %u", tile.sampleWidth);
            treeText("Sample Height %u", tile.sampleHeight);
            // A maximum below its minimum means there is no texture coordinate range to show, so
            // both lines are left out.
            if (tile.maxS >= tile.minS && tile.maxT >= tile.minT) {
                treeText("Min Texcoord: %d %d", tile.minS, tile.minT);
                treeText("Max Texcoord: %d %d", tile.maxS, tile.maxT);
            }
            // The hash field has two uses. For a tile with the framebuffer fast path it is the key
            // looked up in the manager's tileCopies, and otherwise it is the texture hash by which
            // replacements are queried.
            if (tile.framebufferFastPath != 0) {
                drawTileCopy(c.framebufferManager, tile.hash);
            } else {
                // The call's high mode word determines the shift that a newly added replacement
                // starts with. A replacement that is already recorded shows its own declared shift
                // instead.
                drawTextureReplacement(c.pane, c.editor, tile.hash, newReplacementShift(call.otherModeH()));
            }
            // The button has to stand on the left of the &&. With the null test first, it would
            // not be drawn at all when there is no texture cache.
            if (ImGui::Button("Dump TMEM") && c.pane.textureCache != nullptr) {
                requestTMEMDump(c.editor, *c.pane.textureCache, tile.hash, c.workload.timeStamp);
            }
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
}

// The combiner, the other modes and the geometry mode.
void drawCallModes(const DrawCall& call) {
    if (ImGui::TreeNode("Combine", "Combine: %u %u", call.combinerL(), call.combinerH())) {
        for (uint32_t cycle = 0; cycle < 2; cycle++) {
            treeText("Cycle #%u:", cycle);
            ImGui::Indent();
            treeText("Color: %s", combinerColorText(call.combinerL(), call.combinerH(), cycle).c_str());
            treeText("Alpha: %s", combinerAlphaText(call.combinerL(), call.combinerH(), cycle).c_str());
            ImGui::Unindent();
        }
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Other mode low", "Other mode low: %u", call.otherModeL())) {
        for (const std::string& line : otherModeLowLines(call.otherModeL())) {
            treeText("%s", line.c_str());
        }
        // The blender analysis is shown under the low word but needs the high word as well, so
        // both are passed.
        drawBlender(call.otherModeL(), call.otherModeH());
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Other mode high", "Other mode high: %u", call.otherModeH())) {
        drawLines(otherModeHighLines(call.otherModeH()));
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Geometry mode", "Geometry mode: %u", call.geometryMode)) {
        for (const std::string& line :
             geometryModeLines(call.geometryMode, call.cullBothMask, call.shadingSmoothMask)) {
            treeText("%s", line.c_str());
        }
        ImGui::TreePop();
    }
}

// The colours, constants and scissor the call was drawn with.
void drawCallConstants(const FramebufferPair& pair, const DrawCall& call) {
    drawColor("Prim color", call.primColor);
    treeText("Prim LOD (Frac/Min): %f %f", call.primLOD[0], call.primLOD[1]);
    treeText("Prim depth (Z/DZ): %f %f", call.primDepth[0], call.primDepth[1]);
    drawColor("Env color", call.envColor);
    drawColor("Fog color", call.fogColor);
    // The fill colour is kept raw, and how it is decoded depends on the pixel size of the pair's
    // colour image. This is the reason the pair is passed down to this function.
    const ColorFloats fill = decodeFillColor(call.fillColor, pair.colorSiz);
    treeText("Fill color: %f %f %f %f", fill[0], fill[1], fill[2], fill[3]);
    drawColor("Blend color", call.blendColor);
    treeText("Convert K: %d %d %d %d %d %d", call.convertK[0], call.convertK[1], call.convertK[2], call.convertK[3],
             call.convertK[4], call.convertK[5]);
    treeText("Key center: %f %f %f", call.keyCenter[0], call.keyCenter[1], call.keyCenter[2]);
    treeText("Key scale: %f %f %f", call.keyScale[0], call.keyScale[1], call.keyScale[2]);
    treeText("Scissor: %d %d %d %d", call.scissorRect.ulx, call.scissorRect.uly, call.scissorRect.lrx,
             call.scissorRect.lry);
    treeText("Scissor Mode: %u", call.scissorMode);
}

void drawCallDetails(CallContext& c, const FramebufferPair& pair, const Projection& projection, const DrawCall& call) {
    // The key is filled in before keyReady is set, so a caller that sees keyReady true finds a
    // complete key. drawDebugger clears the flag at its start, so it is true only after a frame in
    // which this button was pressed.
    if (ImGui::Button("Create draw call mod")) {
        c.key = drawCallKeyOf(call, c.workload.textureTiles);
        c.keyReady = true;
    }
    drawCallGeometry(c, projection, call);
    drawCallLoads(c, call);
    drawCallTiles(c, call);
    drawCallModes(call);
    drawCallConstants(pair, call);
    if (ImGui::Button("Dump Pixel Shader")) {
        // The last argument selects the shader: true for the pixel shader here, false for the
        // vertex shader below. Both requests use the same shader description.
        requestShaderDump(c.editor, call.shaderDescription, true);
    }
    ImGui::SameLine();
    if (ImGui::Button("Dump Vertex Shader")) {
        requestShaderDump(c.editor, call.shaderDescription, false);
    }
}

// Writes the colour into the workload's own draw calls. The loop is limited by the stored count as
// well as the vector's size, so neither a stale larger vector nor a too large count matters.
void highlightProjection(Projection& projection, uint32_t color) {
    for (uint32_t i = 0; i < projection.drawCallCount && i < projection.drawCalls.size(); i++) {
        projection.drawCalls[i].highlightColor = color;
    }
}

// Walks pairs, projections and calls, drawing details for whatever is open and writing the hover
// colour into the calls under the mouse. Hovering a header affects everything below it:
// pairHovered is passed into highlight, and highlight into each call. CollapsingHeader pushes
// nothing on the tree stack, so indentation is handled by hand and there is no TreePop.
void drawPairTree(CallContext& c) {
    DebuggerState& debugger = c.debugger;
    Workload& workload = c.workload;
    const uint32_t hover = HighlightColors::make().hover;
    const uint32_t pairCount = std::min<uint32_t>(workload.fbPairs.count, uint32_t(workload.fbPairs.pairs.size()));
    for (uint32_t d = 0; d < pairCount; d++) {
        FramebufferPair& pair = workload.fbPairs.pairs[d];
        ImGui::PushID(int(d));
        if (debugger.selectionChanged) {
            // A changed selection opens the pair that holds the selected call and closes the
            // others. The projection and call levels do the same, so that exactly the path to the
            // call is unfolded.
            ImGui::SetNextItemOpen(d == debugger.selectedCall.pair);
        }
        const bool open = ImGui::CollapsingHeader(framebufferLabel(d).c_str());
        // This must be asked before anything else is drawn, because IsItemHovered refers to the
        // last submitted item, which would soon be one of the pair's contents.
        const bool pairHovered = ImGui::IsItemHovered();
        const uint32_t projectionCount = std::min<uint32_t>(pair.projectionCount, uint32_t(pair.projections.size()));
        if (open) {
            ImGui::Indent();
            treeText("Display List Address: 0x%08X", pair.displayListAddress);
            treeText("Display List Counter: %llu", (unsigned long long)pair.displayListCounter);
            treeText("Flush Reason:");
            ImGui::SameLine();
            treeText("%s", flushReasonText(uint32_t(pair.flushReason)));
            ImGui::Separator();
            treeText("Color:");
            ImGui::Indent();
            treeText("Address: %u / 0x%X", pair.colorAddress, pair.colorAddress);
            treeText("Color format:");
            ImGui::SameLine();
            treeText("%s", imageFormatName(pair.colorFmt).c_str());
            treeText("Pixel size:");
            ImGui::SameLine();
            treeText("%s", pixelSizeName(pair.colorSiz).c_str());
            treeText("Width: %u", pair.colorWidth);
            ImGui::Unindent();
            treeText("Depth:");
            ImGui::Indent();
            treeText("Address: %u / 0x%X", pair.depthAddress, pair.depthAddress);
            treeText("Read: %d", pair.depthRead ? 1 : 0);
            treeText("Write: %d", pair.depthWrite ? 1 : 0);
            ImGui::Unindent();
            treeText("Draw Color Area: %d %d %d %d", pair.drawColorArea.ulx, pair.drawColorArea.uly,
                     pair.drawColorArea.lrx, pair.drawColorArea.lry);
            treeText("Draw Depth Area: %d %d %d %d", pair.drawDepthArea.ulx, pair.drawDepthArea.uly,
                     pair.drawDepthArea.lrx, pair.drawDepthArea.lry);
            ImGui::Separator();
            drawFramebufferOperations(pair.startOperations, "(Start)");
            drawFramebufferOperations(pair.endOperations, "(End)");
            for (uint32_t k = 0; k < projectionCount; k++) {
                Projection& projection = pair.projections[k];
                ImGui::PushID(int(k));
                if (debugger.selectionChanged) {
                    ImGui::SetNextItemOpen(d == debugger.selectedCall.pair && k == debugger.selectedCall.projection);
                }
                const bool projectionOpen = ImGui::CollapsingHeader(callTypeName(workload, d, k).c_str());
                const bool highlight = pairHovered || ImGui::IsItemHovered();
                if (projectionOpen) {
                    ImGui::Indent();
                    drawProjectionDetails(workload, projection);
                    const uint32_t callCount =
                        std::min<uint32_t>(projection.drawCallCount, uint32_t(projection.drawCalls.size()));
                    for (uint32_t i = 0; i < callCount; i++) {
                        DrawCall& call = projection.drawCalls[i];
                        ImGui::PushID(int(i));
                        // Since selectionChanged is part of the condition, the scroll below
                        // happens in a single frame. Without it the view would be pulled back to
                        // the selected call in every frame and the user could not scroll away.
                        const bool selected = debugger.selectionChanged && d == debugger.selectedCall.pair &&
                                              k == debugger.selectedCall.projection && i == debugger.selectedCall.call;
                        if (debugger.selectionChanged) {
                            ImGui::SetNextItemOpen(selected);
                        }
                        const std::string label = "Call #" + std::to_string(i);
                        const bool callOpen = ImGui::CollapsingHeader(label.c_str());
                        if (selected) {
                            ImGui::SetScrollHereY(0.0f);
                        }
                        if (highlight || ImGui::IsItemHovered()) {
                            call.highlightColor = hover;
                        }
                        if (callOpen) {
                            ImGui::Indent();
                            drawCallDetails(c, pair, projection, call);
                            ImGui::Unindent();
                        }
                        ImGui::PopID();
                    }
                    ImGui::Unindent();
                } else if (highlight) {
                    // A closed projection draws no call headers, so the loop that colours calls
                    // one by one does not run and the colour is set on all its calls here.
                    highlightProjection(projection, hover);
                }
                ImGui::PopID();
            }
            ImGui::Unindent();
        } else if (pairHovered) {
            // The same for a closed pair: its projections are not visited above, so their calls
            // are coloured directly.
            for (uint32_t k = 0; k < projectionCount; k++) {
                highlightProjection(pair.projections[k], hover);
            }
        }
        ImGui::PopID();
    }
}

} // namespace

// Draws the pane for one texture hash and may run several times in a frame, for tiles and for S2D
// commands. Popups are opened and begun within the same call, under the same ID stack, because
// ImGui derives a popup's ID from that stack and would not find one opened under another. newShift
// is used only if a file is added.
void drawTextureReplacement(const ReplacementPaneContext& context, GameEditor& editor, uint64_t hash,
                            int32_t newShift) {
    if (context.textureCache == nullptr) {
        return;
    }
    TextureCache& cache = *context.textureCache;
    const std::string hashText = textureHashText(hash);
    treeText("Hash: 0x%s", hashText.c_str());
    ImGui::SameLine();
    const ReplacementQuery query = cache.queryReplacements(hash);
    const bool editable = query.singleDirectory;
    if (ImGui::Button("Replace")) {
        // replaceStep decides from the query whether a file may be chosen now or which popup
        // explains why not.
        switch (replaceStep(editable, query.hashVersion)) {
        case ReplaceStep::DirectoryOnlyPopup: ImGui::OpenPopup(context.directoryOnlyPopup.c_str()); break;
        case ReplaceStep::OutdatedPopup: ImGui::OpenPopup(context.outdatedPopup.c_str()); break;
        case ReplaceStep::ChooseFile: {
            InspectorDialogRequest request;
            request.kind = InspectorDialogRequest::Kind::OpenFile;
            request.filters = {FileDialog::Filter("Image Files", "dds,png")};
            // With no directory in the query the folder stays empty; otherwise the first directory
            // is the one the chosen file is judged against.
            const std::filesystem::path packFolder =
                query.directories.empty() ? std::filesystem::path() : query.directories.front().dirOrZipPath;
            GameEditor* owner = &editor;
            // The callback is handed over with the request and may run after this function has
            // returned. The hash, shift and folder are therefore copied, while the cache and the
            // editor are only referred to and must still exist when it runs.
            request.apply = [&cache, owner, hash, newShift, packFolder](const std::filesystem::path& chosen) {
                const ChosenReplacement result = chooseReplacement(chosen, packFolder);
                if (result.kind == ChosenReplacement::Kind::Add) {
                    cache.addReplacement(hash, result.relativePath, ReplacementShift(newShift));
                } else if (result.kind == ChosenReplacement::Kind::ErrorPopup) {
                    // A popup can't be opened from here, since that needs the pane's ID stack
                    // during a frame. The flag leaves the opening to the next pane that is drawn.
                    owner->replaceErrorPending = true;
                }
            };
            editor.requestDialog(std::move(request));
            break;
        }
        }
    }
    // The first pane drawn after the flag was set takes it and clears it before opening the popup,
    // so one failed choice opens one popup and not one per pane.
    if (editor.replaceErrorPending) {
        editor.replaceErrorPending = false;
        ImGui::OpenPopup(context.errorPopup.c_str());
    }
    ImGui::SameLine();
    if (ImGui::Button("Copy hash")) {
        ImGui::SetClipboardText(hashText.c_str());
    }
    // The names are references into the context, so the table copies no strings and is valid only
    // as long as the context. They must be the same strings that were given to OpenPopup above.
    const struct {
        const std::string& name;
        const char* message;
        const char* button;
    } popups[] = {
        {context.errorPopup, "The texture must be relative to the current texture pack's directory.",
         "Close##replaceError"},
        {context.outdatedPopup,
         "The texture database must be upgraded before being able to do manual replacements (use the texture "
         "hasher tool).",
         "Close##replaceOutdated"},
        {context.directoryOnlyPopup, "Textures can only be replaced when loading a texture pack as a single directory.",
         "Close##replaceDirectoryOnly"},
    };
    for (const auto& popup : popups) {
        // A modal has to be submitted in each frame while it is open, which is why this loop runs
        // whether or not a button was pressed. EndPopup is called only when BeginPopupModal
        // returned true.
        if (ImGui::BeginPopupModal(popup.name.c_str(), nullptr, 0)) {
            treeText("%s", popup.message);
            // ImGui shows only the part of the label before "##", so each button reads "Close"
            // while its ID stays distinct.
            if (ImGui::Button(popup.button)) {
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }
    const ReplacementResolvedPath* record = findReplacementRecord(query);
    if (record == nullptr) {
        return;
    }
    // Disabled combos still show the current values but report no change, so the setters below are
    // not reached for a pack that isn't a single directory. The text after EndDisabled tells the
    // user why.
    ImGui::BeginDisabled(!editable);
    treeText("Replacement: %s", record->relativePath.c_str());
    // The combo's index is cast directly to ReplacementShift and back, so the order of the names
    // must follow the enum's values, and the count of 3 must match the array. The operation names
    // below are tied to ReplacementOperation in the same way.
    static const char* const ShiftNames[] = {"None", "Half", "Auto"};
    int shift = int(record->declaredShift);
    if (ImGui::Combo("Shift", &shift, ShiftNames, 3)) {
        cache.setReplacementShift(hash, ReplacementShift(shift));
    }
    static const char* const OperationNames[] = {"Preload", "Stream", "Stall", "Auto"};
    int operation = int(record->declaredOperation);
    if (ImGui::Combo("Operation", &operation, OperationNames, 4)) {
        cache.setReplacementOperation(hash, ReplacementOperation(operation));
    }
    ImGui::EndDisabled();
    if (!editable) {
        treeText("Properties can only be edited when loading a texture pack as a single directory.");
    }
}

// Draws the whole tab for one frame. The order matters: the views are clamped first,
// runDebuggerPass uses them, the sections and the tree then write hover colours, and the selection
// flag is cleared last.
void drawDebugger(DebuggerState& debugger, const VI& vi, Workload& workload,
                  const FramebufferManager* framebufferManager, TextureCache* textureCache, GameEditor& editor,
                  DrawCallKey& key, bool& keyReady) {
    keyReady = false;
    ReplacementPaneContext pane;
    pane.textureCache = textureCache;
    pane.directoryOnlyPopup = "Replace directory only";
    pane.outdatedPopup = "Replace outdated";
    pane.errorPopup = "Replace error";
    ImGui::BeginChild("##debugger");
    // The label is picked before the toggle, so the button and its log entry carry the same text
    // in the frame of the press, and the new label appears one frame later.
    const char* pauseLabel = debugger.paused ? "Resume (F4)" : "Pause (F4)";
    const bool pausePressed = ImGui::Button(pauseLabel);
    logItem(pauseLabel);
    if (pausePressed || ImGui::IsKeyPressed(SDL_SCANCODE_F4, true)) {
        debugger.paused = !debugger.paused;
    }
    const uint32_t pairCount = std::min<uint32_t>(workload.fbPairs.count, uint32_t(workload.fbPairs.pairs.size()));
    // Clamping comes first because the views are kept between frames, and this workload may have
    // fewer pairs or draw calls than the one they were set for.
    DebuggerRanges ranges = clampViews(debugger, pairCount, workload.drawCallCount);
    ImGui::SliderInt("View Framebuffer", &debugger.viewFramebuffer, -1, ranges.lastFramebuffer, "%d");
    // The slider may just have moved viewFramebuffer, so the ranges are taken again before the
    // depth checkbox and the draw call slider use them.
    ranges = clampViews(debugger, pairCount, workload.drawCallCount);
    ImGui::SameLine();
    ImGui::BeginDisabled(!ranges.depthViewEnabled);
    ImGui::Checkbox("View Depth Buffer", &debugger.viewDepthBuffer);
    ImGui::EndDisabled();
    ImGui::SliderInt("View Draw Call", &debugger.viewDrawCall, -1, ranges.lastDrawCall, "%d");
    logItem("View Draw Call");
    // ImGui sliders accept typed values beyond their limits, so the draw call view is clamped once
    // more before runDebuggerPass reads it.
    clampViews(debugger, pairCount, workload.drawCallCount);
    ImGui::SliderFloat("Interpolation Weight", &debugger.interpolationWeight, 0.0f, 1.0f, "%.3f");
    ImGui::Checkbox("View Transform Groups", &debugger.viewTransformGroups);
    ImGui::Checkbox("View Native Samplers", &debugger.viewNativeSamplers);
    ImGui::Separator();

    // The pass runs before the sections and the tree below, so the hover colours they write into
    // the draw calls come after anything it sets there.
    const FrameCounts counts = runDebuggerPass(debugger, workload, HighlightColors::make());
    treeText("Frame stats");
    treeText("Draw calls: %u", counts.drawCalls);
    treeText("Triangles: %u", counts.triangles);
    treeText("Framebuffer Pairs: %u", counts.pairs);
    treeText("RDRAM Synchronizations: %u", counts.synchronizations);
    ImGui::Separator();

    // Checkbox returns true only in the frame its value changes, and the second test limits this
    // to switching on, so the camera isn't set up again while it stays enabled.
    if (ImGui::Checkbox("Free Camera Enabled", &debugger.camera.enabled) && debugger.camera.enabled) {
        for (uint32_t d = 0; d < pairCount; d++) {
            const FramebufferPair& pair = workload.fbPairs.pairs[d];
            for (uint32_t k = 0; k < pair.projectionCount && k < pair.projections.size(); k++) {
                if (pair.projections[k].type == ProjectionType::Perspective) {
                    debugger.camera.enableFrom(workload, d, k);
                    // This leaves only the inner loop: enableFrom is called for the first
                    // perspective projection of each pair, in pair order.
                    break;
                }
            }
        }
    }
    if (ImGui::CollapsingHeader("VI")) {
        ImGui::Indent();
        drawLines(viLines(vi));
        ImGui::Unindent();
    }
    if (!workload.warnings.empty() && ImGui::CollapsingHeader("Warnings")) {
        for (size_t w = 0; w < workload.warnings.size(); w++) {
            ImGui::PushID(int(w));
            if (ImGui::Selectable(workload.warnings[w].text.c_str())) {
                // This happens before drawPairTree, so a selection made here can be followed by
                // the tree within the same frame.
                selectWarning(debugger, workload, workload.warnings[w]);
            }
            ImGui::PopID();
        }
    }
    if (!workload.drawCallGroups.empty()) {
        const uint32_t hover = HighlightColors::make().hover;
        // groupDrawCalls gives pointers to draw calls, so the colour is written to the calls
        // themselves and not to copies.
        const auto highlightGroup = [&workload, hover](const DrawCallGroup& group) {
            for (DrawCall* call : groupDrawCalls(workload, group)) {
                call->highlightColor = hover;
            }
        };
        const bool open = ImGui::CollapsingHeader("S2D Commands");
        // As in the pair tree, hovering is checked before the contents are drawn. Hovering this
        // header colours the calls of all groups, and hovering a command's header colours those of
        // that group.
        if (ImGui::IsItemHovered()) {
            for (const DrawCallGroup& group : workload.drawCallGroups) {
                highlightGroup(group);
            }
        }
        if (open) {
            for (size_t i = 0; i < workload.drawCallGroups.size(); i++) {
                const DrawCallGroup& group = workload.drawCallGroups[i];
                ImGui::PushID(int(i));
                const std::string label = "Command #" + std::to_string(i);
                const bool commandOpen = ImGui::CollapsingHeader(label.c_str());
                if (ImGui::IsItemHovered()) {
                    highlightGroup(group);
                }
                if (commandOpen) {
                    ImGui::Indent();
                    // There is no draw call here to derive a shift from, so a fixed 2 is passed.
                    // Cast to ReplacementShift, it is the value the Shift combo lists as "Auto".
                    drawTextureReplacement(pane, editor, group.textureHash, 2);
                    ImGui::Unindent();
                }
                ImGui::PopID();
            }
        }
    }
    if (!workload.rspFogs.empty() && ImGui::CollapsingHeader("Fog")) {
        for (size_t i = 0; i < workload.rspFogs.size(); i++) {
            treeText("Fog #%zu: Mul %f Offset %f", i, workload.rspFogs[i].mul, workload.rspFogs[i].offset);
        }
    }
    if (!workload.rspLights.empty() && ImGui::CollapsingHeader("Lights")) {
        for (size_t i = 0; i < workload.rspLights.size(); i++) {
            const RSPLight& l = workload.rspLights[i];
            treeText("Light #%zu: DirPos %f %f %f COL %f %f %f COLC %f %f %f KC %u KL %u KQ %u", i, l.posDir[0],
                     l.posDir[1], l.posDir[2], l.col[0], l.col[1], l.col[2], l.colc[0], l.colc[1], l.colc[2], l.kc,
                     l.kl, l.kq);
        }
    }
    if (!workload.rspLookAts.empty() && ImGui::CollapsingHeader("LookAt")) {
        for (size_t i = 0; i < workload.rspLookAts.size(); i++) {
            const RSPLookAt& l = workload.rspLookAts[i];
            treeText("LookAt #%zu: X %f %f %f Y %f %f %f", i, l.x[0], l.x[1], l.x[2], l.y[0], l.y[1], l.y[2]);
        }
    }
    if (workload.srcModifyPos.size() >= 2 && ImGui::CollapsingHeader("Modify")) {
        // The array is read two words at a time, and testing i + 1 leaves out a last word that has
        // no partner.
        for (size_t i = 0; i + 1 < workload.srcModifyPos.size(); i += 2) {
            treeText("%s", modifyKindName(workload.srcModifyPos[i]));
            ImGui::SameLine();
            // The index is the first word without its two low bits, so a word of 22 prints as #5.
            // The second word is printed unchanged.
            treeText("#%u: %u (Raw value)", workload.srcModifyPos[i] >> 2, workload.srcModifyPos[i + 1]);
        }
    }
    ImGui::Separator();
    // The members are initialised by position, so this list must keep the order in which
    // CallContext declares them.
    CallContext context{debugger, workload, framebufferManager, editor, pane, key, keyReady};
    drawPairTree(context);
    // ImGui requires EndChild after BeginChild whatever that returned, so no path through this
    // function may return before this point.
    ImGui::EndChild();
    // Cleared only after the tree has used it to open nodes and scroll. Clearing it earlier would
    // lose the selection, and leaving it set would force the nodes open or closed in every frame.
    debugger.selectionChanged = false;
}

} // namespace Vexil::Inspector
