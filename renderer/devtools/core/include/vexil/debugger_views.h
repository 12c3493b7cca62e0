#pragma once
// What the debugger works out of a recorded frame before it draws anything: the slider limits,
// the frame's counts, the highlight colour of each draw call, the lines of the VI registers, what
// choosing a warning selects and the short names of the frame's records. The debugger's window
// (game editor) draws these; tests check them without Dear ImGui.
//
// Gfx Thread (the inspector's frame); no locks.

#include <cstdint>
#include <string>
#include <vector>

#include "vexil/debugger_state.h"
#include "vexil/vi.h"

namespace Vexil {

struct DrawCall;
struct DrawCallGroup;
struct Projection;
struct Workload;
struct WorkloadMessage;

namespace Inspector {

// The sliders' upper ends, after the views were lowered to them.
struct DebuggerRanges {
    int32_t lastFramebuffer = -1;  // "View Framebuffer": pairs - 1 (-1 without pairs)
    int32_t lastDrawCall = 0;      // "View Draw Call": the frame's draw-call count, inclusive
    bool depthViewEnabled = false; // "View Depth Buffer" is usable while a pair is viewed
};

// Lowers `viewFramebuffer` to the last pair and `viewDrawCall` to the draw-call count.
DebuggerRanges clampViews(DebuggerState& debugger, uint32_t pairCount, uint32_t drawCallCount);

struct FrameCounts {
    uint32_t drawCalls = 0;        // the projections' draw calls
    uint32_t triangles = 0;        // their triangles
    uint32_t pairs = 0;            // framebuffer pairs
    uint32_t synchronizations = 0; // pairs synchronised with game memory; the last pair always is
};

// The colour of a transform group (seeded with the id) or, for the id 0xFFFFFFFF, of a draw call
// without a group (seeded with its lowest world matrix): two numbers of nextRandomFloat, r1 then
// r2, give (0.25 + 0.75 r2, 0.25 r1, 0, 0.5) for a group and (0, 0.25 r2, 0.25 + 0.75 r1, 0.5)
// without one. Group 0 has the fixed group-zero colour.
uint32_t transformGroupColor(uint32_t groupId, uint32_t minWorldMatrix, const HighlightColors& colors);

// The highlight colour of one draw call under the debugger's colour views: the native-sampler
// view first (by how many of its texture tiles have a native sampler), then, for perspective and
// orthographic projections only, the transform-group view; 0 with both views off.
uint32_t highlightColorFor(const DebuggerState& debugger, const Workload& workload, const Projection& projection,
                           const DrawCall& drawCall, const HighlightColors& colors);

// The debugger's pass over the frame: counts, the address of the image shown for the viewed pair
// and every draw call's highlight colour (except the hovered call's, which the popup set).
FrameCounts runDebuggerPass(DebuggerState& debugger, Workload& workload, const HighlightColors& colors);

// One line of the debugger's text: its indent level, its text and, when not empty, a second text
// drawn on the same line.
struct TextLine {
    int indent = 0;
    std::string text;
    std::string sameLine;

    bool operator==(const TextLine&) const = default;
};

// The "VI" section: every register in hardware order, its fields under headings.
std::vector<TextLine> viLines(const VI& vi);

// Choosing a warning row: a draw call's warning selects that call; a texture tile's or load
// operation's selects the last draw call (in frame order) whose range holds the index and
// highlights the index. False, with nothing changed, when nothing was selected.
bool selectWarning(DebuggerState& debugger, const Workload& workload, const WorkloadMessage& warning);

// "Modify Z", "Line corner" or "Modify XY" by the low two bits of a modification's first word.
const char* modifyKindName(uint32_t firstWord);
// The text of a pair's flush reason; "No valid reason provided." for an unknown one.
const char* flushReasonText(uint32_t reason);

// The draw calls of a sprite-background group (an "S2D Commands" entry), in frame order from its
// first call: a group's calls may run on into the next projection or pair. Those the frame does
// not hold are left out.
std::vector<DrawCall*> groupDrawCalls(Workload& workload, const DrawCallGroup& group);

} // namespace Inspector

} // namespace Vexil
