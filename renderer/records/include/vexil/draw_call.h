#pragma once
// A draw call: a run of triangles or rectangles sharing one snapshot of the signal-processor and
// rasteriser state. Display-list interpretation fills everything up to and including `changes`
// while it records; the full sync fills the frame-side fields after it.

#include <cstdint>
#include <type_traits>

#include "vexil/fixed_rect.h"
#include "vexil/rdp_records.h"
#include "vexil/scene_records.h"

namespace Vexil {

// Value-initialised: every field zero, except the two rectangles, which are null.
struct DrawCall {
    uint32_t index = 0;          // running draw-call number of the workload (the instance index)
    uint16_t minWorldMatrix = 0; // lowest and highest world transform used; 0xFFFF and 0 when none
    uint16_t maxWorldMatrix = 0;
    uint32_t triangleCount = 0;
    FixedRect rect;       // rectangle of a rectangle draw
    int16_t rectDsdx = 0; // texture steps of a rectangle, s5.10
    int16_t rectDtdy = 0;
    uint16_t rectLeftOrigin = 0; // alignment origins, 0x800 when none
    uint16_t rectRightOrigin = 0;
    FixedRect scissorRect;
    uint16_t scissorLeftOrigin = 0;
    uint16_t scissorRightOrigin = 0;
    uint64_t colorCombiner = 0; // the combine command: word0 in the low half, word1 in the high half
    uint64_t otherMode = 0;     // other-mode low word in the low half, high word in the high half
    float primColor[4] = {};
    float primLOD[2] = {};   // LOD fraction and minimum level
    float primDepth[2] = {}; // z and dz
    float envColor[4] = {};
    float fogColor[4] = {};
    float blendColor[4] = {};
    float keyCenter[4] = {}; // three used
    float keyScale[4] = {};  // three used
    int32_t convertK[6] = {};
    uint32_t fillColor = 0;
    uint32_t tileIndex = 0; // first of the draw's texture tiles and RDP tiles in the workload
    uint32_t tileCount = 0; // 0 to 8
    uint32_t loadIndex = 0; // first TMEM load operation the draw depends on
    uint32_t loadCount = 0;
    uint8_t rectFlag = 0; // rectangle stretch mode: 0 automatic, 1 never squeezed, 2 always squeezed
    uint8_t scissorMode = 0;
    uint8_t textureOn = 0;
    uint8_t textureTile = 0;
    uint8_t textureLevels = 0;
    uint8_t noNearClipping = 0;
    uint32_t geometryMode = 0;
    uint32_t objRenderMode = 0;
    uint32_t cullBothMask = 0; // the microcode's values of these two geometry-mode bits
    uint32_t shadingSmoothMask = 0;
    uint8_t vertexTestZ = 0;      // vertex-test marker: 0 none, 1 group start, 2 group end
    uint32_t vertexTestIndex = 0; // workload vertex tested by the vertex depth test
    uint32_t extendedRDPFlags = 0;
    uint32_t changes = 0; // the change set at the flush

    // Filled by the full sync.
    MaterialDescription material;
    ShaderDescription shaderDescription;
    uint32_t rdpFaceIndicesStart = 0; // first rectangle or raw-triangle vertex
    uint32_t faceIndicesStart = 0;    // first face index of a signal-processor draw
    uint32_t highlightColor = 0;      // the inspector's selection colour, 0 none
    bool interpolationEnabled = false;

    uint32_t combinerL() const { return uint32_t(colorCombiner); }
    uint32_t combinerH() const { return uint32_t(colorCombiner >> 32); }
    uint32_t otherModeL() const { return uint32_t(otherMode); }
    uint32_t otherModeH() const { return uint32_t(otherMode >> 32); }
    // Cycle type, other-mode high bits 20-21: 0 one cycle, 1 two cycles, 2 copy, 3 fill.
    uint32_t cycleType() const { return (otherModeH() >> 20) & 3; }

    // Texels map one to one onto pixels, possibly mirrored: both steps are +1.0 or -1.0 in s5.10.
    bool hasUnitTexelScale() const {
        auto unit = [](int16_t step) { return uint16_t(step) == 0x0400 || uint16_t(step) == 0xFC00; };
        return unit(rectDsdx) && unit(rectDtdy);
    }
};

static_assert(std::is_trivially_copyable_v<DrawCall>, "draw records are copied byte for byte");

// Copies every byte of a draw record. Recording copies one per draw call into reused storage: the
// compiler copies the record with a string move, whose start-up costs more than the record's
// length in 32-byte moves, which `wide` takes (only on a CPU with AVX2: wideDrawCallCopies).
void copyDrawCall(DrawCall& to, const DrawCall& from, bool wide);
// Whether this CPU takes the 32-byte moves.
bool wideDrawCallCopies();

// Draw calls recorded around one sprite background, found again by the inspector.
struct DrawCallGroup {
    uint32_t pairIndex = 0;       // framebuffer pair of the group's first draw call
    uint32_t projectionIndex = 0; // its projection within the pair
    uint32_t drawCallIndex = 0;   // its position within the projection
    uint32_t drawCallCount = 0;
    const void* source = nullptr; // the value the group was opened with; null while no group is open
    uint64_t textureHash = 0;     // the background's texture hash, for the inspector's replacement pane
};

} // namespace Vexil
