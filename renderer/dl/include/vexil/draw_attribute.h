#pragma once
// The kinds of state change a draw call snapshots, and what the colour combiner reads.
//
// Setters of the RSP and RDP records mark the kind they changed (State::markChange); before new
// geometry a non-empty change set closes the current draw call and copies the marked kinds into
// the next one. The bit number of a kind in the change set is its value.
//
// Pure functions and constants; any thread.

#include <cstdint>

namespace Vexil {

enum class DrawAttribute : uint32_t {
    Zero = 0,
    UID = 1,
    Tris = 2,
    Scissor = 5,
    Combine = 7,
    Texture = 8,
    OtherMode = 9,
    GeometryMode = 11,
    PrimColor = 12,
    EnvColor = 13,
    FogColor = 14,
    FillColor = 15,
    BlendColor = 16,
    Lights = 18,
    FramebufferPair = 21,
    PrimDepth = 22,
    Convert = 23,
    Key = 24,
    ObjRenderMode = 25,
    Extended = 26,
    ExtendedRDP = 27,
};

// Every kind from 0 to 27 counts as changed: the first draw after a reset copies the whole state.
inline constexpr uint32_t AllDrawAttributes = 0x0FFFFFFFu;

constexpr uint32_t drawAttributeBit(DrawAttribute kind) { return 1u << (uint32_t(kind) & 31); }

// The inspector's label of a kind: "Zero", "UID", "Tris", "Scissor", "Combine", "Texture",
// "OtherMode", "GeometryMode", "PrimColor", "EnvColor", "FogColor", "FillColor", "BlendColor",
// "Lights", "Extended"; every other value gives "Unknown".
const char* drawAttributeLabel(uint32_t kind);

// Whether the combiner reads texel 0 or 1 (`texel`) in the cycle type of the other mode.
// combiner: the combine command, word0 in the low half and word1 in the high half; otherMode: the
// low word in the low half, the high word in the high half. With `force` a one-cycle combiner is
// read like the first cycle of two.
bool combinerUsesTexel(uint64_t combiner, uint64_t otherMode, uint32_t texel, bool force);

// The alpha combiner's input in `slot` (0 sub A, 1 sub B, 2 multiplier, 3 add) of `cycle` (0 or
// 1) as a common input number: 0 combined, 1 texel 0, 2 texel 1, 3 primitive, 4 shade,
// 5 environment, 6 LOD fraction, 7 primitive LOD fraction, 8 one, 9 zero.
uint32_t decodeAlphaInput(uint64_t combiner, uint32_t slot, uint32_t cycle);

} // namespace Vexil
