/*
 * Computes what the frame debugger shows: view limits, highlight colours, frame totals, the text
 * of the video interface registers, and the calls behind a warning or a group. Most of it walks
 * the workload's nesting of framebuffer pairs, projections and draw calls, limiting each recorded
 * count to the size of the array it describes. The per-frame pass writes highlight colours into
 * the draw calls and the viewed image's address into the debugger state. Selecting a warning
 * changes only the debugger state.
 */
#include "vexil/debugger_views.h"

#include <algorithm>

#include <fmt/printf.h>

#include "vexil/matrix_math.h"
#include "vexil/pixel_formats.h"
#include "vexil/workload.h"

#include "bit_fields.h"

namespace Vexil::Inspector {

namespace {

constexpr uint32_t NoGroup = 0xFFFFFFFFu;

// The group id of a draw call's lowest world matrix; NoGroup when the frame has no record of it.
uint32_t groupOf(const Workload& workload, uint32_t minWorldMatrix) {
    // Two lookups lead to the id: matrix index to group index, then group index to group. Each is
    // checked, so an incomplete frame ends in NoGroup instead of a read past the end.
    if (minWorldMatrix >= workload.modelGroupIndices.size()) {
        return NoGroup;
    }
    const uint32_t groupIndex = workload.modelGroupIndices[minWorldMatrix];
    if (groupIndex >= workload.transformGroups.size()) {
        return NoGroup;
    }
    return workload.transformGroups[groupIndex].matrixId;
}

// Calls `visit(pairIndex, pair, projection, drawCall)` for every draw call in frame order.
template <typename Workload_, typename Visit>
void forEachDrawCall(Workload_& workload, Visit&& visit) {
    // The count and the array size are separate values, so the smaller one bounds the loop. The
    // same holds for projections and draw calls below.
    const uint32_t pairCount = std::min<uint32_t>(workload.fbPairs.count, uint32_t(workload.fbPairs.pairs.size()));
    for (uint32_t d = 0; d < pairCount; d++) {
        auto& pair = workload.fbPairs.pairs[d];
        const uint32_t projectionCount = std::min<uint32_t>(pair.projectionCount, uint32_t(pair.projections.size()));
        for (uint32_t k = 0; k < projectionCount; k++) {
            auto& projection = pair.projections[k];
            const uint32_t callCount =
                std::min<uint32_t>(projection.drawCallCount, uint32_t(projection.drawCalls.size()));
            for (uint32_t i = 0; i < callCount; i++) {
                // The indices are positions within the parent, not running numbers over the frame:
                // {1, 0, 2} is the third call of the first projection in the second pair.
                visit(CallIndices{d, k, i}, pair, projection, projection.drawCalls[i]);
            }
        }
    }
}

void addBurstLines(std::vector<TextLine>& lines, uint32_t burst) {
    lines.push_back({1, fmt::sprintf("H Sync Width: %u", bits(burst, 0, 8)), ""});
    lines.push_back({1, fmt::sprintf("Color Width: %u", bits(burst, 8, 8)), ""});
    lines.push_back({1, fmt::sprintf("V Sync Width: %u", bits(burst, 16, 4)), ""});
    lines.push_back({1, fmt::sprintf("Color Start: %u", bits(burst, 20, 10)), ""});
}

} // namespace

// Only upper limits are applied, so negative view values pass through unchanged. With no pairs the
// last framebuffer is -1, which also turns the depth view off.
DebuggerRanges clampViews(DebuggerState& debugger, uint32_t pairCount, uint32_t drawCallCount) {
    DebuggerRanges ranges;
    ranges.lastFramebuffer = int32_t(pairCount) - 1;
    // Unlike the framebuffer limit, this is the count itself: with 10 draw calls the view may be
    // 10, one past the last index.
    ranges.lastDrawCall = int32_t(drawCallCount);
    debugger.viewFramebuffer = std::min(debugger.viewFramebuffer, ranges.lastFramebuffer);
    debugger.viewDrawCall = std::min(debugger.viewDrawCall, ranges.lastDrawCall);
    ranges.depthViewEnabled = debugger.viewFramebuffer >= 0;
    return ranges;
}

// The colour depends only on the id, or on the matrix index for a call without a group, so a group
// keeps its colour from frame to frame. Grouped calls come out in reds, the others in blues.
uint32_t transformGroupColor(uint32_t groupId, uint32_t minWorldMatrix, const HighlightColors& colors) {
    if (groupId == 0) {
        return colors.groupZero;
    }
    const bool grouped = groupId != NoGroup;
    // Seeding with the matrix index lets calls without a group still differ from one another,
    // which the shared NoGroup value would not.
    uint32_t seed = grouped ? groupId : minWorldMatrix;
    const float r1 = nextRandomFloat(seed);
    const float r2 = nextRandomFloat(seed);
    if (grouped) {
        // With r1 = 0.5 and r2 = 0.2, red is 0.25 + 0.15 = 0.4 and green is 0.125. Blue stays at
        // zero, which keeps these apart from the blue range of ungrouped calls.
        return encodeRGBA8({0.25f + 0.75f * r2, 0.25f * r1, 0.0f, 0.5f});
    }
    return encodeRGBA8({0.0f, 0.25f * r2, 0.25f + 0.75f * r1, 0.5f});
}

// The sampler view is tested first and returns in every case, so it wins when both views are on.
// The result is 0 when neither view applies to the call.
uint32_t highlightColorFor(const DebuggerState& debugger, const Workload& workload, const Projection& projection,
                           const DrawCall& drawCall, const HighlightColors& colors) {
    if (debugger.viewNativeSamplers) {
        const uint32_t tileCount = drawCall.tileCount;
        if (tileCount == 0) {
            return colors.noTextures;
        }
        uint32_t native = 0;
        for (uint32_t t = 0; t < tileCount; t++) {
            // The sum is formed in 64 bits so that a large tile index cannot wrap round to a valid
            // one. A tile outside the array counts as not native, so a call with such a tile never
            // gets the all-native colour.
            const uint64_t index = uint64_t(drawCall.tileIndex) + t;
            if (index < workload.rdpTiles.size() && workload.rdpTiles[index].nativeSampler != 0) {
                native++;
            }
        }
        if (native == tileCount) {
            return colors.allNative;
        }
        return native > 0 ? colors.someNative : colors.noneNative;
    }
    // Projections that do not use the signal processor's transforms get no group colour.
    if (debugger.viewTransformGroups && projection.usesRSPTransforms()) {
        return transformGroupColor(groupOf(workload, drawCall.minWorldMatrix), drawCall.minWorldMatrix, colors);
    }
    return 0;
}

// Goes over the pairs first, for the viewed image and the synchronizations, then over the draw
// calls, for the totals and colours. The viewed address must be taken before the settings are
// copied into a workload, or the copy carries the previous one.
FrameCounts runDebuggerPass(DebuggerState& debugger, Workload& workload, const HighlightColors& colors) {
    FrameCounts counts;
    const uint32_t pairCount = std::min<uint32_t>(workload.fbPairs.count, uint32_t(workload.fbPairs.pairs.size()));
    counts.pairs = pairCount;
    for (uint32_t d = 0; d < pairCount; d++) {
        const FramebufferPair& pair = workload.fbPairs.pairs[d];
        // When the viewed framebuffer matches no pair, for example at -1, the address keeps its
        // earlier value.
        if (int32_t(d) == debugger.viewFramebuffer) {
            debugger.viewedImageAddress = debugger.viewDepthBuffer ? pair.depthAddress : pair.colorAddress;
        }
        // The last pair counts whether or not it asks for a synchronization. Three pairs of which
        // only the first requires one give 2.
        if (d + 1 == pairCount || pair.syncRequired) {
            counts.synchronizations++;
        }
    }
    forEachDrawCall(workload, [&](CallIndices indices, FramebufferPair&, Projection& projection, DrawCall& drawCall) {
        // The projection's count is added on its first call only; adding it on each visit would
        // multiply it by the number of calls.
        if (indices.call == 0) {
            counts.drawCalls += projection.drawCallCount;
        }
        counts.triangles += drawCall.triangleCount;
        // The hovered call keeps the colour it already has, since writing here would replace its
        // hover highlight.
        if (indices != debugger.hoveredCall) {
            drawCall.highlightColor = highlightColorFor(debugger, workload, projection, drawCall, colors);
        }
    });
    return counts;
}

// Each line carries an indentation level, a text and an optional value: headings sit at level 0,
// and the fields of a packed register at level 1 beneath them.
std::vector<TextLine> viLines(const VI& vi) {
    static constexpr const char* TypeNames[] = {"BLANK", "RESERVED", "16_BIT", "TYPE_32_BIT"};
    static constexpr const char* ModeNames[] = {"RESAMP_ALWAYS_FETCH", "RESAMP_FETCH_IF_NEEDED", "RESAMP_ONLY",
                                                "Unknown"};
    std::vector<TextLine> lines;
    const uint32_t status = vi.status;
    lines.push_back({0, "Status:", ""});
    // A two-bit field can only be 0 to 3, so the four names cover it without a range check. The
    // anti-aliasing mode below relies on the same, with "Unknown" filling its fourth place.
    lines.push_back({1, "Type:", TypeNames[bits(status, 0, 2)]});
    lines.push_back({1, fmt::sprintf("Gamma Dither Enable: %u", bits(status, 2, 1)), ""});
    lines.push_back({1, fmt::sprintf("Gamma Correction Enable: %u", bits(status, 3, 1)), ""});
    lines.push_back({1, fmt::sprintf("Divot Enable: %u", bits(status, 4, 1)), ""});
    lines.push_back({1, fmt::sprintf("V Bus Clock Enable: %u", bits(status, 5, 1)), ""});
    lines.push_back({1, fmt::sprintf("Serrate: %u", bits(status, 6, 1)), ""});
    lines.push_back({1, fmt::sprintf("Test Mode: %u", bits(status, 7, 1)), ""});
    lines.push_back({1, "Anti-Aliasing Mode:", ModeNames[bits(status, 8, 2)]});
    lines.push_back({1, fmt::sprintf("Reserved: %u", bits(status, 10, 1)), ""});
    lines.push_back({1, fmt::sprintf("Diagnostics: %u", bits(status, 11, 1)), ""});
    lines.push_back({1, fmt::sprintf("Pixel Advance: %u", bits(status, 12, 4)), ""});
    lines.push_back({1, fmt::sprintf("Dither Filter: %u", bits(status, 16, 1)), ""});
    lines.push_back({0, fmt::sprintf("Origin: %u / 0x%X", vi.origin, vi.origin), ""});
    lines.push_back({0, fmt::sprintf("Width: %u", vi.width), ""});
    lines.push_back({0, fmt::sprintf("Intr: %u", vi.intr), ""});
    lines.push_back({0, fmt::sprintf("V Current Line: %u", vi.vCurrentLine), ""});
    lines.push_back({0, "Burst:", ""});
    addBurstLines(lines, vi.burst);
    lines.push_back({0, fmt::sprintf("V Sync: %u", vi.vSync), ""});
    lines.push_back({0, "H Sync:", ""});
    lines.push_back({1, fmt::sprintf("H Sync: %u", bits(vi.hSync, 0, 12)), ""});
    lines.push_back({1, fmt::sprintf("Leap: %u", bits(vi.hSync, 16, 5)), ""});
    lines.push_back({0, "Leap:", ""});
    lines.push_back({1, fmt::sprintf("Leap A: %u", bits(vi.leap, 16, 12)), ""});
    lines.push_back({1, fmt::sprintf("Leap B: %u", bits(vi.leap, 0, 12)), ""});
    lines.push_back({0, "H Region:", ""});
    lines.push_back({1, fmt::sprintf("H Start: %u", bits(vi.hRegion, 16, 10)), ""});
    lines.push_back({1, fmt::sprintf("H End: %u", bits(vi.hRegion, 0, 10)), ""});
    lines.push_back({0, "V Region:", ""});
    lines.push_back({1, fmt::sprintf("V Start: %u", bits(vi.vRegion, 16, 10)), ""});
    lines.push_back({1, fmt::sprintf("V End: %u", bits(vi.vRegion, 0, 10)), ""});
    lines.push_back({0, "V Burst:", ""});
    addBurstLines(lines, vi.vBurst);
    lines.push_back({0, "X Transform:", ""});
    lines.push_back({1, fmt::sprintf("X Scale: %f", vi.xScale()), ""});
    lines.push_back({1, fmt::sprintf("X Offset: %f", vi.xOffset()), ""});
    lines.push_back({0, "Y Transform:", ""});
    lines.push_back({1, fmt::sprintf("Y Scale: %f", vi.yScale()), ""});
    lines.push_back({1, fmt::sprintf("Y Offset: %f", vi.yOffset()), ""});
    return lines;
}

// A draw-call warning names its call directly. The other kinds carry an index into the frame's
// tiles or load operations, and the owning draw call has to be searched for. Returns false, with
// the debugger state untouched, when no call owns that index.
bool selectWarning(DebuggerState& debugger, const Workload& workload, const WorkloadMessage& warning) {
    if (warning.kind == WorkloadMessageKind::DrawCall) {
        debugger.selectedCall = {warning.indices[0], warning.indices[1], warning.indices[2]};
        debugger.highlightedLoadOperation = -1;
        debugger.highlightedTextureTile = -1;
        debugger.selectionChanged = true;
        return true;
    }
    const bool tile = warning.kind == WorkloadMessageKind::TextureTile;
    const uint64_t index = warning.indices[0];
    bool selected = false;
    forEachDrawCall(workload,
                    [&](CallIndices indices, const FramebufferPair&, const Projection&, const DrawCall& drawCall) {
                        const uint64_t first = tile ? drawCall.tileIndex : drawCall.loadIndex;
                        const uint64_t count = tile ? drawCall.tileCount : drawCall.loadCount;
                        // The range is half open: a call with tileIndex 10 and tileCount 3 owns
                        // tiles 10, 11 and 12, and a count of zero owns none. The search goes on
                        // after a match, so the last owner in frame order ends up selected.
                        if (index >= first && index < first + count) {
                            debugger.selectedCall = indices;
                            selected = true;
                        }
                    });
    if (selected) {
        (tile ? debugger.highlightedTextureTile : debugger.highlightedLoadOperation) = int32_t(index);
        debugger.selectionChanged = true;
    }
    return selected;
}

const char* modifyKindName(uint32_t firstWord) {
    // Only the two lowest bits decide; both 0 and 3 give "Modify XY".
    switch (firstWord & 3) {
    case 1: return "Modify Z";
    case 2: return "Line corner";
    default: return "Modify XY";
    }
}

const char* flushReasonText(uint32_t reason) {
    switch (reason) {
    case 1: return "The next framebuffer pair samples from this color image.";
    case 2: return "The next framebuffer pair samples from this depth image.";
    case 3: return "The color image was changed.";
    case 4: return "The depth image was changed.";
    case 5: return "All display lists were processed.";
    default: return "No valid reason provided.";
    }
}

// Collects up to drawCallCount calls in frame order from the group's first call, running on into
// later projections and pairs. The result is shorter when the frame ends first. The pointers lead
// into the workload's own arrays, so they hold only while those are neither resized nor destroyed.
std::vector<DrawCall*> groupDrawCalls(Workload& workload, const DrawCallGroup& group) {
    std::vector<DrawCall*> calls;
    const uint32_t pairCount = std::min<uint32_t>(workload.fbPairs.count, uint32_t(workload.fbPairs.pairs.size()));
    // A group whose first call the frame does not hold has none.
    if (group.pairIndex >= pairCount) {
        return calls;
    }
    const FramebufferPair& firstPair = workload.fbPairs.pairs[group.pairIndex];
    if (group.projectionIndex >=
        std::min<uint32_t>(firstPair.projectionCount, uint32_t(firstPair.projections.size()))) {
        return calls;
    }
    const Projection& firstProjection = firstPair.projections[group.projectionIndex];
    if (group.drawCallIndex >=
        std::min<uint32_t>(firstProjection.drawCallCount, uint32_t(firstProjection.drawCalls.size()))) {
        return calls;
    }
    // The starting call applies to the first projection only. A group of 4 starting at call 3 of a
    // projection with 5 calls takes calls 3 and 4, then calls 0 and 1 of the next projection if it
    // has them.
    uint32_t first = group.drawCallIndex;
    for (uint32_t d = group.pairIndex; d < pairCount && calls.size() < group.drawCallCount; d++) {
        FramebufferPair& pair = workload.fbPairs.pairs[d];
        const uint32_t projectionCount = std::min<uint32_t>(pair.projectionCount, uint32_t(pair.projections.size()));
        // Likewise, only the first pair starts part way through its projections; later pairs start
        // at 0.
        const uint32_t startProjection = d == group.pairIndex ? group.projectionIndex : 0;
        for (uint32_t k = startProjection; k < projectionCount && calls.size() < group.drawCallCount; k++) {
            Projection& projection = pair.projections[k];
            const uint32_t callCount =
                std::min<uint32_t>(projection.drawCallCount, uint32_t(projection.drawCalls.size()));
            for (uint32_t i = first; i < callCount && calls.size() < group.drawCallCount; i++) {
                calls.push_back(&projection.drawCalls[i]);
            }
            first = 0;
        }
        first = 0;
    }
    return calls;
}

} // namespace Vexil::Inspector
