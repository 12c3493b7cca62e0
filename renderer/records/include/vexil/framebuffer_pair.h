#pragma once
// Framebuffer pairs group a frame's draw calls by colour and depth image; within a pair,
// projections group the draw calls that share one projection transform. Pairs, projections and
// their draw-call lists live in storage that is reused from frame to frame: the counts say how
// many entries are in use, and resetting a record empties it without giving up its storage, so a
// steady game reaches a state where recording a frame allocates nothing.
//
// Called on the thread that owns the workload (the Gfx Thread while the frame is recorded).

#include <cassert>
#include <cstdint>
#include <vector>

#include "vexil/draw_call.h"
#include "vexil/fixed_rect.h"
#include "vexil/framebuffer_operation.h"
#include "vexil/scene_records.h"

namespace Vexil {

// The inspector shows "Perspective", "Orthographic", "Rectangle", "Triangle" and "Unknown" for any
// other value (0 after a reset).
enum class ProjectionType : uint32_t {
    Perspective = 1,
    Orthographic = 2,
    Rectangle = 3, // drawn by the rasteriser's rectangle commands
    Triangle = 4,  // raw rasteriser triangles
};

// Why a pair ended.
enum class FlushReason : uint32_t {
    None = 0,
    ColorSampled = 1,      // "The next framebuffer pair samples from this color image."
    DepthSampled = 2,      // "The next framebuffer pair samples from this depth image."
    ColorImageChanged = 3, // "The color image was changed."
    DepthImageChanged = 4, // "The depth image was changed."
    ListsProcessed = 5,    // "All display lists were processed."
};

struct Projection {
    static constexpr uint32_t NoSceneLights = 0xFFFFFFFFu;

    ProjectionType type{};
    uint32_t transformIndex =
        0; // view, projection and merged-projection entries of the workload; 0 for rectangles and raw triangles
    std::vector<DrawCall> drawCalls; // storage; drawCallCount entries are in use
    uint32_t drawCallCount = 0;
    ProjectionLights lightEstimate;
    std::vector<LightDescription> lights; // storage; lightCount entries are in use
    uint32_t lightCount = 0;
    // The light count before the workload thread added the frame's scene lights (NoSceneLights:
    // not added yet). A batch that draws the workload again starts there, so they are added once.
    uint32_t sceneLightsFrom = NoSceneLights;
    FixedRect area;   // union of the scissors of the draws
    uint8_t flag = 0; // cleared by reset

    // Empties the record (type and transform index 0, no draw calls or lights, null area) and
    // keeps the storage. Inline: once per projection a frame opens.
    void reset() {
        type = ProjectionType{};
        transformIndex = 0;
        drawCallCount = 0;
        lightCount = 0;
        sceneLightsFrom = NoSceneLights;
        area.reset();
        lightEstimate.reset();
        flag = 0;
    }
    // Appends a copy; a draw call with a scissor grows the projection's area by it.
    void addDrawCall(const DrawCall& drawCall);
    void addLight(const LightDescription& light);
    // Perspective and orthographic draws carry indexed signal-processor vertices.
    bool usesRSPTransforms() const {
        return type == ProjectionType::Perspective || type == ProjectionType::Orthographic;
    }
};

struct FramebufferPair {
    uint32_t colorAddress = 0; // rdram address of the colour image
    uint8_t colorFmt = 0;
    uint8_t colorSiz = 0;
    uint16_t colorWidth = 0; // pixels
    bool colorChanged =
        false; // set when the pair closes: the colour framebuffer changed width or pixel size, or was overwritten
    uint32_t depthAddress = 0;
    bool depthChanged = false;
    // This pair only fills rectangles into a 16-bit image that the next pair uses as its depth
    // image (its colour image is the next pair's depth image, colorIsDepth).
    bool clearsDepth = false;
    uint32_t displayListAddress = 0; // the display list that opened the pair
    uint64_t displayListCounter = 0;
    std::vector<Projection> projections; // storage; projectionCount entries are in use
    uint32_t projectionCount = 0;
    uint32_t drawCallCount = 0;
    bool depthRead = false;  // some draw compares depth
    bool depthWrite = false; // some draw writes depth (depthWritten)
    // The pair's result must reach game memory before the pair that follows (needsRAMSync): one of
    // its draws samples memory an earlier pair drew into, without the framebuffer fast path.
    bool syncRequired = false;
    bool fillRectsOnly = true;              // every draw so far is a fill rectangle (fillRectanglesOnly)
    std::vector<uint32_t> discardAddresses; // framebuffers to discard before the pair is drawn
    std::vector<FramebufferOperation> startOperations;
    std::vector<FramebufferOperation> endOperations;
    uint32_t ditherModeCounts[4] = {}; // draws per RGB dither mode; copy and fill draws count as 3
    FixedRect scissorArea;             // union of the scissors of the draws
    FixedRect drawColorArea;           // what the pair draws into the colour image
    FixedRect viewportArea;
    FixedRect drawDepthArea;
    FlushReason flushReason = FlushReason::None;

    // Leaves colorChanged and depthChanged for the pair's flush to set.
    void reset();
    // No draw call and no operation before or after the draws.
    bool isEmpty() const;
    // Appends a reset projection and returns its index. Inline: every rectangle after triangles
    // and every triangle run after a rectangle opens one. The storage's end is compared as an
    // address (the element count would take a division by the record's size); full storage grows
    // out of line.
    uint32_t appendProjection(uint32_t transformIndex, ProjectionType type) {
        const uint32_t index = projectionCount;
        Projection* entry = projections.data() + index;
        if (entry == projections.data() + projections.size()) [[unlikely]] {
            return appendProjectionAfterGrowth(transformIndex, type);
        }
        projectionCount = index + 1;
        entry->reset();
        entry->type = type;
        entry->transformIndex = transformIndex;
        return index;
    }
    // Inline, as mergeScissor: every triangle of a frame asks.
    bool matchesLastProjection(uint32_t transformIndex, ProjectionType type) const {
        if (projectionCount == 0) {
            return false;
        }
        const Projection& last = projections[projectionCount - 1];
        return last.transformIndex == transformIndex && last.type == type;
    }
    void mergeScissor(const FixedRect& rect) { scissorArea.merge(rect); }
    // Appends the draw to the last projection and folds its depth, fill and dither state into the
    // pair. The pair must have a projection: without one the draw is dropped (and a debug build
    // stops).
    void appendDrawCall(const DrawCall& drawCall);
    // The same with the record's copy chosen by the caller: `wide` takes 32-byte moves, only on a
    // CPU with AVX2 (wideDrawCallCopies); the one-argument form chooses them there.
    void appendDrawCall(const DrawCall& drawCall, bool wide);
    // False only for a pair whose one draw call is a rectangle that fills with the blend colour
    // over memory alpha (isNotBlendFill): such a pair draws no content of its own.
    bool isPresentable() const;

private:
    // appendProjection where the storage is full: grows it, then appends.
    uint32_t appendProjectionAfterGrowth(uint32_t transformIndex, ProjectionType type);
};

// The workload's pairs: storage reused from frame to frame and the count in use.
struct FramebufferPairList {
    std::vector<FramebufferPair> pairs;
    uint32_t count = 0; // fbPairCount

    // Opens a pair for these images: the last pair is reused while it is empty (false), else a
    // reset pair is appended (true).
    bool addFramebufferPair(uint32_t colorAddress, uint8_t colorFmt, uint8_t colorSiz, uint16_t colorWidth,
                            uint32_t depthAddress);
    // The open (last) pair; 0 when there is none.
    uint32_t currentIndex() const { return count > 0 ? count - 1 : 0; }
    // The pair at currentIndex; the storage holds one after a workload's reset.
    FramebufferPair& current() {
        assert(!pairs.empty());
        return pairs[currentIndex()];
    }
    const FramebufferPair& current() const {
        assert(!pairs.empty());
        return pairs[currentIndex()];
    }
};

} // namespace Vexil
