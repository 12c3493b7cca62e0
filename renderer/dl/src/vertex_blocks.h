#pragma once
// The per-vertex work of a vertex load: vertex-table entries into the workload's per-vertex
// arrays (positions, texture coordinates, colours, the record indices, clip and screen positions
// and the vertex status the triangle paths read).
//
// Loads are the hottest path of display-list interpretation (every mesh arrives through them),
// and loops over a variable count into interleaved arrays are not vectorised by the compiler at
// our optimisation level, so the work is spelled out in SIMD blocks: four vertices at a time with
// SSE2 (the x86-64 baseline), eight with AVX2 where the CPU has it. Every value is computed by the
// same operations in the same order as one vertex at a time would (no fused multiply-add), so both
// widths give bit for bit the results of the plain formulas.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "vexil/matrix_math.h"
#include "vexil/rsp.h"
#include "vexil/workload.h"

namespace Vexil {

// Bytes of one vertex in an attribute source held in game memory: three floats.
inline constexpr uint32_t AttributeBytes = 12;

// What stays the same for every vertex of a load in the blocks of four, each value in all four
// lanes. The blocks build it in room their caller keeps: as a variable of their own the compiler
// would hold its values in registers across the blocks, which then spill to the stack, all copied
// once more for every load.
struct VertexBlockConstants {
    __m128 matrix[4][4]; // [row][column]
    __m128 viewportScale[3];
    __m128 viewportTranslate[3];
    __m128 textureScale[2];
    __m128 texcoordFactor[2]; // the scales times 2^-21
    // 1 and the sign bit, read where the screen positions use them: as values of their own the
    // compiler builds them again for every block, once it has no register left to keep them in.
    __m128 one;
    __m128 signBit;
    bool textureGeneration = false;
};

// What every vertex of a load shares.
struct VertexLoadSettings {
    const Matrix4* modelViewProj = nullptr;     // positions to clip space
    const RSPViewportEntry* viewport = nullptr; // clip space (divided by w) to the screen, y flipped
    uint16_t scaleS = 0;                        // texture coordinate scales (0x10000 is 1.0)
    uint16_t scaleT = 0;
    bool textureGeneration = false; // the coordinates are the scales, for the vertex pass to use
    // The load writes zero velocities (position and texture coordinate) for its vertices; an
    // extended load has appended its own.
    bool zeroVelocities = false;
    uint16_t viewProjIndex = 0;
    uint16_t worldIndex = 0;
    uint16_t fogIndex = 0;
    uint16_t lightIndex = 0;
    uint16_t lookAtIndex = 0;
    uint8_t lightCount = 0;
    VertexBlockConstants* blockConstants = nullptr; // room for the blocks of four's constants
};

// Vertex-table entries [0, count) of `entries` into the workload's per-vertex arrays from
// `firstVertex` on, which the caller has grown to hold them (the velocity arrays too where the
// settings say to zero them), and their workload indices into
// `vertexIndices` (the table's map). With `table` the entries come from game memory and are copied
// there as they are read. With `positionSource` the positions (and so the clip and screen
// positions) come from there instead, three host-order floats per vertex (an attribute source);
// the caller has checked that all of them lie in game memory. `wide` lets blocks of eight run
// where the CPU has AVX2.
void writeVertexLoad(const uint32_t (*entries)[4], uint32_t (*table)[4], size_t count, const uint8_t* positionSource,
                     const VertexLoadSettings& settings, Workload& workload, size_t firstVertex,
                     uint32_t* vertexIndices, bool wide);

// Whether this CPU runs the blocks of eight.
bool wideVertexBlocksAvailable();

} // namespace Vexil
