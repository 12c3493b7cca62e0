// Vertex-load blocks. A block loads its vertex-table entries, turns them around so each register
// holds one component of every vertex (x, y, z, s, t, colour), computes with whole registers and
// turns the results back into the workload's interleaved layouts.
//
// The steps are forced inline so the compiler keeps the block in registers and overlaps blocks in
// the pipeline; the wide steps are compiled for AVX2 alone and run only after the CPU check.

#include "vertex_blocks.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "matrix_pair.h"

namespace Vexil {

namespace {

#define VEXIL_BLOCK_STEP [[gnu::always_inline]] inline
#define VEXIL_WIDE_STEP [[gnu::always_inline, gnu::target("avx2")]] inline

constexpr float TexcoordScale = 1.0f / 2097152.0f; // 2^-21

// The vertices of a load the blocks of four take in one go through each of their passes.
constexpr size_t ChunkVertices = 64;

// ---------------------------------------------------------------------------------------------
// Four vertices (SSE2)

using LoadConstants = VertexBlockConstants;

// The viewport's scale and translation, each element in all four lanes. Each is read with the
// padding float after it, as one row.
static_assert(offsetof(RSPViewportEntry, scalePad) == 12 && offsetof(RSPViewportEntry, translatePad) == 28);
VEXIL_BLOCK_STEP void spreadViewport(const RSPViewportEntry& viewport, LoadConstants& k) {
    const __m128 scale = _mm_loadu_ps(viewport.scale);
    const __m128 translate = _mm_loadu_ps(viewport.translate);
    k.viewportScale[0] = spreadMatrixElement<0>(scale);
    k.viewportScale[1] = spreadMatrixElement<1>(scale);
    k.viewportScale[2] = spreadMatrixElement<2>(scale);
    k.viewportTranslate[0] = spreadMatrixElement<0>(translate);
    k.viewportTranslate[1] = spreadMatrixElement<1>(translate);
    k.viewportTranslate[2] = spreadMatrixElement<2>(translate);
}

// Row R of the combined matrix, each element in all four lanes.
template <uint32_t R>
VEXIL_BLOCK_STEP void spreadMatrixRow(const Matrix4& m, LoadConstants& k) {
    const __m128 row = _mm_load_ps(m.m[R]);
    k.matrix[R][0] = spreadMatrixElement<0>(row);
    k.matrix[R][1] = spreadMatrixElement<1>(row);
    k.matrix[R][2] = spreadMatrixElement<2>(row);
    k.matrix[R][3] = spreadMatrixElement<3>(row);
}

// The load's constants into the settings' room for them. The matrix and the viewport are read a
// row at a time and their elements spread from the rows, rather than read one by one; written
// out row by row, as a loop the compiler keeps the loop.
VEXIL_BLOCK_STEP const LoadConstants& loadConstants(const VertexLoadSettings& settings) {
    LoadConstants& k = *settings.blockConstants;
    spreadMatrixRow<0>(*settings.modelViewProj, k);
    spreadMatrixRow<1>(*settings.modelViewProj, k);
    spreadMatrixRow<2>(*settings.modelViewProj, k);
    spreadMatrixRow<3>(*settings.modelViewProj, k);
    spreadViewport(*settings.viewport, k);
    k.textureScale[0] = _mm_set1_ps(float(settings.scaleS));
    k.textureScale[1] = _mm_set1_ps(float(settings.scaleT));
    k.texcoordFactor[0] = _mm_set1_ps(float(settings.scaleS) * TexcoordScale);
    k.texcoordFactor[1] = _mm_set1_ps(float(settings.scaleT) * TexcoordScale);
    k.one = _mm_set1_ps(1.0f);
    k.signBit = _mm_set1_ps(-0.0f);
    k.textureGeneration = settings.textureGeneration;
    return k;
}

// Four vertices, one component per register.
struct VertexBlock {
    __m128 x, y, z;
    __m128 s, t;
    __m128i colors; // four colours, bytes in console order
};

// Where a block's values go.
struct BlockOutput {
    float* positions;
    float* texcoords;
    uint8_t* colors;
    float* clip;
    float* screen;
    uint16_t* viewProjIndices;
    uint16_t* worldIndices;
    uint16_t* fogIndices;
    uint16_t* lightIndices;
    uint16_t* lookAtIndices;
    uint8_t* lightCounts;
    uint32_t* vertexIndices;
    uint8_t* status;

    BlockOutput advancedBy(size_t vertices) const {
        return {positions + vertices * 3, texcoords + vertices * 2,   colors + vertices * 4,   clip + vertices * 4,
                screen + vertices * 4,    viewProjIndices + vertices, worldIndices + vertices, fogIndices + vertices,
                lightIndices + vertices,  lookAtIndices + vertices,   lightCounts + vertices,  vertexIndices + vertices,
                status + vertices};
    }
};

// The outputs of a load's vertices from `first` on, read from the arrays themselves: a structure
// of pointers stored just before would be read back wider than it was written (copied as a
// whole), which stalls the loads.
VEXIL_BLOCK_STEP BlockOutput blockOutput(Workload& workload, size_t first, uint32_t* vertexIndices) {
    return {workload.srcPos.data() + first * 3,          workload.srcTc.data() + first * 2,
            workload.srcCol.data() + first * 4,          workload.clipPositions.data() + first * 4,
            workload.screenPositions.data() + first * 4, workload.srcViewProjIndices.data() + first,
            workload.srcWorldIndices.data() + first,     workload.srcFogIndices.data() + first,
            workload.srcLightIndices.data() + first,     workload.srcLookAtIndices.data() + first,
            workload.srcLightCounts.data() + first,      vertexIndices,
            workload.vertexStatus.data() + first};
}

// The sign-extended low and high halfword of each word, as floats. Each halfword is taken by a
// multiply-add of the word's halfwords with 1 and 0 (exact), rather than by shifts: the blocks are
// held up by the units that shift and shuffle, and the multiplier is free.
VEXIL_BLOCK_STEP __m128 lowHalfwords(__m128i words) {
    return _mm_cvtepi32_ps(_mm_madd_epi16(words, _mm_set1_epi32(0x00000001)));
}

VEXIL_BLOCK_STEP __m128 highHalfwords(__m128i words) {
    return _mm_cvtepi32_ps(_mm_madd_epi16(words, _mm_set1_epi32(0x00010000)));
}

// The four bytes of every word reversed: host-order colour words to console byte order.
VEXIL_BLOCK_STEP __m128i swapWordBytes(__m128i v) {
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Texture coordinates from the loaded s and t: the coordinate times the scale times 2^-21. A 16-bit
// coordinate times a 16-bit scale is exact in 32 bits, so the single-precision product rounds as
// the conversion of the integer product would; a power of two (far from the smallest floats) moves
// no rounding, so one product with the scale times 2^-21 (itself exact) is bit for bit the same.
VEXIL_BLOCK_STEP void texcoords(__m128 s, __m128 t, const LoadConstants& k, VertexBlock& block) {
    if (k.textureGeneration) {
        // The vertex pass generates the coordinates and scales them.
        block.s = k.textureScale[0];
        block.t = k.textureScale[1];
        return;
    }
    block.s = _mm_mul_ps(s, k.texcoordFactor[0]);
    block.t = _mm_mul_ps(t, k.texcoordFactor[1]);
}

// Four vertex-table entries, copied into `table` with `copy`. Written out rather than looped over
// arrays of registers, which the compiler would keep in memory.
VEXIL_BLOCK_STEP VertexBlock decodeBlock(const uint32_t (*entries)[4], uint32_t (*table)[4], bool copy,
                                         const LoadConstants& k) {
    const __m128i entry0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries[0]));
    const __m128i entry1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries[1]));
    const __m128i entry2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries[2]));
    const __m128i entry3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries[3]));
    if (copy) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(table[0]), entry0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(table[1]), entry1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(table[2]), entry2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(table[3]), entry3);
    }
    // Each word of the four entries side by side.
    const __m128i low01 = _mm_unpacklo_epi32(entry0, entry1);
    const __m128i low23 = _mm_unpacklo_epi32(entry2, entry3);
    const __m128i high01 = _mm_unpackhi_epi32(entry0, entry1);
    const __m128i high23 = _mm_unpackhi_epi32(entry2, entry3);
    const __m128i xy = _mm_unpacklo_epi64(low01, low23);
    const __m128i zFlag = _mm_unpackhi_epi64(low01, low23);
    const __m128i st = _mm_unpacklo_epi64(high01, high23);
    const __m128i colors = _mm_unpackhi_epi64(high01, high23);
    VertexBlock block;
    block.x = highHalfwords(xy);
    block.y = lowHalfwords(xy);
    block.z = highHalfwords(zFlag);
    texcoords(highHalfwords(st), lowHalfwords(st), k, block);
    block.colors = swapWordBytes(colors);
    return block;
}

// Positions from an attribute source: `count` (at most 4) vertices of three host-order floats.
void sourcedPositions(const uint8_t* source, size_t count, VertexBlock& block) {
    alignas(16) float components[3][4] = {};
    for (size_t v = 0; v < count; v++) {
        for (uint32_t c = 0; c < 3; c++) {
            std::memcpy(&components[c][v], source + v * AttributeBytes + c * 4, 4);
        }
    }
    block.x = _mm_load_ps(components[0]);
    block.y = _mm_load_ps(components[1]);
    block.z = _mm_load_ps(components[2]);
}

// x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3.
VEXIL_BLOCK_STEP void storeInterleaved3(float* out, __m128 x, __m128 y, __m128 z) {
    const __m128 xy01 = _mm_unpacklo_ps(x, y);                               // x0 y0 x1 y1
    const __m128 xy23 = _mm_unpackhi_ps(x, y);                               // x2 y2 x3 y3
    const __m128 zx01 = _mm_unpacklo_ps(z, x);                               // z0 x0 z1 x1
    const __m128 yz01 = _mm_unpacklo_ps(y, z);                               // y0 z0 y1 z1
    const __m128 yz23 = _mm_unpackhi_ps(y, z);                               // y2 z2 y3 z3
    const __m128 z2x3 = _mm_shuffle_ps(yz23, xy23, _MM_SHUFFLE(2, 2, 1, 1)); // z2 z2 x3 x3
    _mm_storeu_ps(out, _mm_shuffle_ps(xy01, zx01, _MM_SHUFFLE(3, 0, 1, 0)));
    _mm_storeu_ps(out + 4, _mm_shuffle_ps(yz01, xy23, _MM_SHUFFLE(1, 0, 3, 2)));
    _mm_storeu_ps(out + 8, _mm_shuffle_ps(z2x3, yz23, _MM_SHUFFLE(3, 2, 2, 0)));
}

// Four components of four vertices as four vertices of four components.
VEXIL_BLOCK_STEP void storeInterleaved4(float* out, __m128 a, __m128 b, __m128 c, __m128 d) {
    _MM_TRANSPOSE4_PS(a, b, c, d);
    _mm_storeu_ps(out, a);
    _mm_storeu_ps(out + 4, b);
    _mm_storeu_ps(out + 8, c);
    _mm_storeu_ps(out + 12, d);
}

// A screen coordinate is far when its square reaches VertexStatus::FarSquared, that is when its
// magnitude reaches 4096: the square of 4096 is FarSquared exactly, and the largest float below
// 4096 squares to 2^24 - 2 + 2^-24, which rounds to 2^24 - 2. Comparing the magnitude saves the
// products.
constexpr float FarDistance = 4096.0f;
static_assert(FarDistance * FarDistance == VertexStatus::FarSquared);

// The VertexStatus bits of four vertices, one per 32-bit lane, from their clip w and screen x and y:
// the comparisons of VertexStatus::of, lane by lane. Not in front: behind. In front: 0 when both
// magnitudes are below the far distance, else 4 (far) turned into 2 when either is NaN (4 ^ 6).
VEXIL_BLOCK_STEP __m128i statusBits(__m128 w, __m128 x, __m128 y) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 farDistance = _mm_set1_ps(FarDistance);
    const __m128i notFront = _mm_castps_si128(_mm_cmpngt_ps(w, _mm_setzero_ps()));
    // Not below: far, or NaN.
    const __m128i farOrNaN = _mm_castps_si128(_mm_or_ps(_mm_cmpnlt_ps(_mm_and_ps(x, magnitude), farDistance),
                                                        _mm_cmpnlt_ps(_mm_and_ps(y, magnitude), farDistance)));
    const __m128i nan = _mm_castps_si128(_mm_cmpunord_ps(x, y));
    const __m128i inFront =
        _mm_xor_si128(_mm_and_si128(farOrNaN, _mm_set1_epi32(VertexStatus::ScreenFar)),
                      _mm_and_si128(nan, _mm_set1_epi32(VertexStatus::ScreenFar ^ VertexStatus::ScreenNaN)));
    return _mm_or_si128(_mm_and_si128(notFront, _mm_set1_epi32(VertexStatus::Behind)),
                        _mm_andnot_si128(notFront, inFront));
}

// Four lanes of status bits as four bytes.
VEXIL_BLOCK_STEP void storeStatus(uint8_t* out, __m128i bits) {
    const __m128i halves = _mm_packs_epi32(bits, bits);
    const uint32_t bytes = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(halves, halves)));
    std::memcpy(out, &bytes, 4);
}

// A block's clip positions, one component per register.
struct ClipBlock {
    __m128 x, y, z, w;
};

// The block's positions, texture coordinates, colours and clip positions (p x the combined matrix)
// into the workload's layouts from vertex j of `out` on; returns the clip positions.
VEXIL_BLOCK_STEP ClipBlock storeAttributes(const VertexBlock& block, const LoadConstants& k, const BlockOutput& out,
                                           size_t j) {
    storeInterleaved3(out.positions + j * 3, block.x, block.y, block.z);
    _mm_storeu_ps(out.texcoords + j * 2, _mm_unpacklo_ps(block.s, block.t));
    _mm_storeu_ps(out.texcoords + j * 2 + 4, _mm_unpackhi_ps(block.s, block.t));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.colors + j * 4), block.colors);

    const auto clipComponent = [&](uint32_t c) {
        const __m128 xy = _mm_add_ps(_mm_mul_ps(block.x, k.matrix[0][c]), _mm_mul_ps(block.y, k.matrix[1][c]));
        return _mm_add_ps(_mm_add_ps(xy, _mm_mul_ps(block.z, k.matrix[2][c])), k.matrix[3][c]);
    };
    ClipBlock clip;
    clip.x = clipComponent(0);
    clip.y = clipComponent(1);
    clip.z = clipComponent(2);
    clip.w = clipComponent(3);
    storeInterleaved4(out.clip + j * 4, clip.x, clip.y, clip.z, clip.w);
    return clip;
}

// The screen positions (the clip position divided by w, through the viewport, y flipped, w kept)
// and the status of a block from vertex j of `out` on.
VEXIL_BLOCK_STEP void storeScreen(const ClipBlock& clip, const LoadConstants& k, const BlockOutput& out, size_t j) {
    const __m128 inverseW = _mm_div_ps(k.one, clip.w);
    const __m128 flippedY = _mm_xor_ps(clip.y, k.signBit);
    const __m128 screenX =
        _mm_add_ps(_mm_mul_ps(_mm_mul_ps(clip.x, inverseW), k.viewportScale[0]), k.viewportTranslate[0]);
    const __m128 screenY =
        _mm_add_ps(_mm_mul_ps(_mm_mul_ps(flippedY, inverseW), k.viewportScale[1]), k.viewportTranslate[1]);
    const __m128 screenZ =
        _mm_add_ps(_mm_mul_ps(_mm_mul_ps(clip.z, inverseW), k.viewportScale[2]), k.viewportTranslate[2]);
    storeStatus(out.status + j, statusBits(clip.w, screenX, screenY));
    storeInterleaved4(out.screen + j * 4, screenX, screenY, screenZ, clip.w);
}

// The record indices of `count` vertices from vertex 0 of `out` on, and the table's map to them
// (the first is `firstVertex`), a pass of their own: inside the blocks the arrays' pointers and the
// values would not stay in registers.
VEXIL_BLOCK_STEP void storeRecordIndices(const VertexLoadSettings& settings, size_t count, uint32_t firstVertex,
                                         const BlockOutput& out) {
    const __m128i viewProjIndex = _mm_set1_epi16(int16_t(settings.viewProjIndex));
    const __m128i worldIndex = _mm_set1_epi16(int16_t(settings.worldIndex));
    const __m128i fogIndex = _mm_set1_epi16(int16_t(settings.fogIndex));
    const __m128i lightIndex = _mm_set1_epi16(int16_t(settings.lightIndex));
    const __m128i lookAtIndex = _mm_set1_epi16(int16_t(settings.lookAtIndex));
    const __m128i lightCount = _mm_set1_epi8(int8_t(settings.lightCount));
    __m128i vertexIndices = _mm_add_epi32(_mm_set1_epi32(int32_t(firstVertex)), _mm_setr_epi32(0, 1, 2, 3));
    const __m128i four = _mm_set1_epi32(4);
    size_t j = 0;
    for (; j + 8 <= count; j += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.viewProjIndices + j), viewProjIndex);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.worldIndices + j), worldIndex);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.fogIndices + j), fogIndex);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.lightIndices + j), lightIndex);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.lookAtIndices + j), lookAtIndex);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out.lightCounts + j), lightCount);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.vertexIndices + j), vertexIndices);
        vertexIndices = _mm_add_epi32(vertexIndices, four);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.vertexIndices + j + 4), vertexIndices);
        vertexIndices = _mm_add_epi32(vertexIndices, four);
    }
    for (; j < count; j++) {
        out.viewProjIndices[j] = settings.viewProjIndex;
        out.worldIndices[j] = settings.worldIndex;
        out.fogIndices[j] = settings.fogIndex;
        out.lightIndices[j] = settings.lightIndex;
        out.lookAtIndices[j] = settings.lookAtIndex;
        out.lightCounts[j] = settings.lightCount;
        out.vertexIndices[j] = uint32_t(firstVertex + j);
    }
}

// Zero velocities of four vertices: three position components and two texture coordinate ones each.
VEXIL_BLOCK_STEP void storeZeroVelocities(float* velocities, float* texcoordVelocities) {
    const __m128 zero = _mm_setzero_ps();
    _mm_storeu_ps(velocities, zero);
    _mm_storeu_ps(velocities + 4, zero);
    _mm_storeu_ps(velocities + 8, zero);
    _mm_storeu_ps(texcoordVelocities, zero);
    _mm_storeu_ps(texcoordVelocities + 4, zero);
}

// `count` vertices in blocks of four, the last one to three through a block of their own: the
// table may end within four entries, and the arrays do. Made twice: `Plain` for the usual load (the
// entries copied into the table, no attribute source, zero velocities), whose blocks test none of
// those, and the other for any load.
template <bool Plain>
void writeBlocks(const uint32_t (*entries)[4], uint32_t (*table)[4], size_t count, uint32_t firstVertex,
                 const uint8_t* positionSource, const VertexLoadSettings& settings, Workload& workload,
                 uint32_t* vertexIndexMap) {
    if (count == 0) {
        return;
    }
    if constexpr (Plain) {
        positionSource = nullptr;
    }
    const bool zeroVelocities = Plain || settings.zeroVelocities;
    const bool copy = Plain || table != nullptr;
    const BlockOutput out = blockOutput(workload, firstVertex, vertexIndexMap);
    const LoadConstants& k = loadConstants(settings);
    const size_t whole = count & ~size_t(3);
    storeRecordIndices(settings, count, firstVertex, out);
    // The output is a value, not a reference, so the compiler keeps its pointers where the
    // blocks' byte stores cannot change them; each block indexes them rather than moving them all
    // along.
    float* const velocities = zeroVelocities ? workload.srcVel.data() + size_t(firstVertex) * 3 : nullptr;
    float* const texcoordVelocities = zeroVelocities ? workload.srcTcVel.data() + size_t(firstVertex) * 2 : nullptr;
    // The blocks of up to ChunkVertices vertices in two passes: the entries to everything up to the
    // clip positions, kept here one component per register, then the divisions by w and what
    // follows from them. Apart, neither pass's blocks wait behind the other's long steps.
    alignas(16) float clipChunk[ChunkVertices / 4][4][4];
    for (size_t chunk = 0; chunk < whole; chunk += ChunkVertices) {
        const size_t end = std::min(whole, chunk + ChunkVertices);
        // Each pass steps through the kept blocks with a pointer of its own, which costs one add
        // a block where the block's index would be divided and multiplied again.
        float(*kept)[4][4] = clipChunk;
        for (size_t j = chunk; j < end; j += 4, kept++) {
            VertexBlock block = decodeBlock(entries + j, copy ? table + j : nullptr, copy, k);
            if (positionSource != nullptr) {
                sourcedPositions(positionSource + j * AttributeBytes, 4, block);
            }
            const ClipBlock clip = storeAttributes(block, k, out, j);
            _mm_store_ps((*kept)[0], clip.x);
            _mm_store_ps((*kept)[1], clip.y);
            _mm_store_ps((*kept)[2], clip.z);
            _mm_store_ps((*kept)[3], clip.w);
            if (zeroVelocities) {
                storeZeroVelocities(velocities + j * 3, texcoordVelocities + j * 2);
            }
        }
        const float(*keptClip)[4][4] = clipChunk;
        for (size_t j = chunk; j < end; j += 4, keptClip++) {
            storeScreen(ClipBlock{_mm_load_ps((*keptClip)[0]), _mm_load_ps((*keptClip)[1]), _mm_load_ps((*keptClip)[2]),
                                  _mm_load_ps((*keptClip)[3])},
                        k, out, j);
        }
    }
    const size_t rest = count - whole;
    if (rest == 0) {
        return;
    }
    if (zeroVelocities) {
        std::memset(velocities + whole * 3, 0, rest * 3 * sizeof(float));
        std::memset(texcoordVelocities + whole * 2, 0, rest * 2 * sizeof(float));
    }
    uint32_t last[4][4] = {};
    std::memcpy(last, entries + whole, rest * sizeof(last[0]));
    if (copy) {
        std::memcpy(table + whole, last, rest * sizeof(last[0]));
    }
    VertexBlock block = decodeBlock(last, nullptr, false, k);
    if (positionSource != nullptr) {
        sourcedPositions(positionSource + whole * AttributeBytes, rest, block);
    }
    alignas(16) float positions[12];
    alignas(16) float texcoords[8];
    alignas(16) uint8_t colors[16];
    alignas(16) float clip[16];
    alignas(16) float screen[16];
    uint8_t status[4];
    const BlockOutput staging{positions, texcoords, colors,  clip,    screen,  nullptr, nullptr,
                              nullptr,   nullptr,   nullptr, nullptr, nullptr, status};
    storeScreen(storeAttributes(block, k, staging, 0), k, staging, 0);
    const BlockOutput target = out.advancedBy(whole);
    std::memcpy(target.positions, positions, rest * 3 * sizeof(float));
    std::memcpy(target.texcoords, texcoords, rest * 2 * sizeof(float));
    std::memcpy(target.colors, colors, rest * 4);
    std::memcpy(target.clip, clip, rest * 4 * sizeof(float));
    std::memcpy(target.screen, screen, rest * 4 * sizeof(float));
    std::memcpy(target.status, status, rest);
}

// ---------------------------------------------------------------------------------------------
// Eight vertices (AVX2)
//
// Two vertex-table entries fill a 256-bit load, and AVX2 turns words around within each 128-bit
// half, so the registers hold vertices in the order 0 2 4 6 | 1 3 5 7. Turning four components
// back within the halves then yields vertices 0 and 1, 2 and 3, ... side by side: whole 32-byte
// stores for the clip and screen positions; the other layouts take a cross-half permute.

struct WideConstants {
    __m256 matrix[4][4]; // [row][column]
    __m256 viewportScale[3];
    __m256 viewportTranslate[3];
    __m256 textureScale[2];
    __m256 texcoordFactor[2]; // the scales times 2^-21
    // The record indices, one per halfword, and the light count, one per byte, in 128 bits.
    __m128i viewProjIndex, worldIndex, fogIndex, lightIndex, lookAtIndex, lightCount;
    bool textureGeneration = false;
};

// Each element of the matrix in all lanes, written out element by element: built in a loop, the
// registers would be assembled in memory and copied once more before the blocks.
template <size_t... Elements>
VEXIL_WIDE_STEP void broadcastWideMatrix(const float (&m)[4][4], __m256 (&out)[4][4],
                                         std::index_sequence<Elements...>) {
    ((out[Elements / 4][Elements % 4] = _mm256_set1_ps(m[Elements / 4][Elements % 4])), ...);
}

VEXIL_WIDE_STEP void setWideConstants(const VertexLoadSettings& settings, WideConstants& k) {
    k.viewProjIndex = _mm_set1_epi16(int16_t(settings.viewProjIndex));
    k.worldIndex = _mm_set1_epi16(int16_t(settings.worldIndex));
    k.fogIndex = _mm_set1_epi16(int16_t(settings.fogIndex));
    k.lightIndex = _mm_set1_epi16(int16_t(settings.lightIndex));
    k.lookAtIndex = _mm_set1_epi16(int16_t(settings.lookAtIndex));
    k.lightCount = _mm_set1_epi8(int8_t(settings.lightCount));
    broadcastWideMatrix(settings.modelViewProj->m, k.matrix, std::make_index_sequence<16>());
    for (uint32_t c = 0; c < 3; c++) {
        k.viewportScale[c] = _mm256_set1_ps(settings.viewport->scale[c]);
        k.viewportTranslate[c] = _mm256_set1_ps(settings.viewport->translate[c]);
    }
    k.textureScale[0] = _mm256_set1_ps(float(settings.scaleS));
    k.textureScale[1] = _mm256_set1_ps(float(settings.scaleT));
    k.texcoordFactor[0] = _mm256_set1_ps(float(settings.scaleS) * TexcoordScale);
    k.texcoordFactor[1] = _mm256_set1_ps(float(settings.scaleT) * TexcoordScale);
    k.textureGeneration = settings.textureGeneration;
}

VEXIL_WIDE_STEP __m256 wideLowHalfwords(__m256i words) {
    return _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(words, 16), 16));
}

VEXIL_WIDE_STEP __m256 wideHighHalfwords(__m256i words) { return _mm256_cvtepi32_ps(_mm256_srai_epi32(words, 16)); }

// Four components of eight vertices (in register order) as eight vertices of four components.
VEXIL_WIDE_STEP void wideStoreInterleaved4(float* out, __m256 a, __m256 b, __m256 c, __m256 d) {
    const __m256 ab01 = _mm256_unpacklo_ps(a, b);
    const __m256 cd01 = _mm256_unpacklo_ps(c, d);
    const __m256 ab23 = _mm256_unpackhi_ps(a, b);
    const __m256 cd23 = _mm256_unpackhi_ps(c, d);
    _mm256_storeu_ps(out, _mm256_shuffle_ps(ab01, cd01, _MM_SHUFFLE(1, 0, 1, 0)));      // vertices 0, 1
    _mm256_storeu_ps(out + 8, _mm256_shuffle_ps(ab01, cd01, _MM_SHUFFLE(3, 2, 3, 2)));  // 2, 3
    _mm256_storeu_ps(out + 16, _mm256_shuffle_ps(ab23, cd23, _MM_SHUFFLE(1, 0, 1, 0))); // 4, 5
    _mm256_storeu_ps(out + 24, _mm256_shuffle_ps(ab23, cd23, _MM_SHUFFLE(3, 2, 3, 2))); // 6, 7
}

// One 8-float stretch of x y z triples: each component permuted to its places, then merged.
VEXIL_WIDE_STEP __m256 wideTriples(__m256 first, __m256i firstPlaces, __m256 second, __m256i secondPlaces, __m256 third,
                                   __m256i thirdPlaces) {
    // The first component sits at 0, 3 and 6, the second at 1, 4 and 7, the third at 2 and 5.
    const __m256 firstTwo = _mm256_blend_ps(_mm256_permutevar8x32_ps(first, firstPlaces),
                                            _mm256_permutevar8x32_ps(second, secondPlaces), 0x92);
    return _mm256_blend_ps(firstTwo, _mm256_permutevar8x32_ps(third, thirdPlaces), 0x24);
}

// Component c of p x the combined matrix.
VEXIL_WIDE_STEP __m256 wideClipComponent(__m256 x, __m256 y, __m256 z, const WideConstants& k, uint32_t c) {
    const __m256 partial = _mm256_add_ps(_mm256_mul_ps(x, k.matrix[0][c]), _mm256_mul_ps(y, k.matrix[1][c]));
    return _mm256_add_ps(_mm256_add_ps(partial, _mm256_mul_ps(z, k.matrix[2][c])), k.matrix[3][c]);
}

// Eight vertex-table entries into the workload's layouts.
VEXIL_WIDE_STEP void wideBlock(const uint32_t (*entries)[4], uint32_t (*table)[4], const WideConstants& k,
                               __m256i vertexIndices, const BlockOutput& out) {
    const __m256i pair01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entries[0]));
    const __m256i pair23 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entries[2]));
    const __m256i pair45 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entries[4]));
    const __m256i pair67 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entries[6]));
    if (table != nullptr) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(table[0]), pair01);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(table[2]), pair23);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(table[4]), pair45);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(table[6]), pair67);
    }
    const __m256i low0 = _mm256_unpacklo_epi32(pair01, pair23);
    const __m256i low1 = _mm256_unpacklo_epi32(pair45, pair67);
    const __m256i high0 = _mm256_unpackhi_epi32(pair01, pair23);
    const __m256i high1 = _mm256_unpackhi_epi32(pair45, pair67);
    const __m256i xy = _mm256_unpacklo_epi64(low0, low1);
    const __m256i zFlag = _mm256_unpackhi_epi64(low0, low1);
    const __m256i st = _mm256_unpacklo_epi64(high0, high1);
    const __m256i colorWords = _mm256_unpackhi_epi64(high0, high1);
    const __m256 x = wideHighHalfwords(xy);
    const __m256 y = wideLowHalfwords(xy);
    const __m256 z = wideHighHalfwords(zFlag);
    // Register order back to vertex order, per 32-bit value and per 64-bit pair.
    const __m256i vertexOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    constexpr int PairOrder = _MM_SHUFFLE(3, 1, 2, 0);

    _mm256_storeu_ps(out.positions, wideTriples(x, _mm256_setr_epi32(0, 0, 0, 4, 0, 0, 1, 0), y,
                                                _mm256_setr_epi32(0, 0, 0, 0, 4, 0, 0, 1), z,
                                                _mm256_setr_epi32(0, 0, 0, 0, 0, 4, 0, 0)));
    _mm256_storeu_ps(out.positions + 8, wideTriples(z, _mm256_setr_epi32(1, 0, 0, 5, 0, 0, 2, 0), x,
                                                    _mm256_setr_epi32(0, 5, 0, 0, 2, 0, 0, 6), y,
                                                    _mm256_setr_epi32(0, 0, 5, 0, 0, 2, 0, 0)));
    _mm256_storeu_ps(out.positions + 16, wideTriples(y, _mm256_setr_epi32(6, 0, 0, 3, 0, 0, 7, 0), z,
                                                     _mm256_setr_epi32(0, 6, 0, 0, 3, 0, 0, 7), x,
                                                     _mm256_setr_epi32(0, 0, 3, 0, 0, 7, 0, 0)));

    __m256 s = k.textureScale[0];
    __m256 t = k.textureScale[1];
    if (!k.textureGeneration) {
        // As in the blocks of four.
        s = _mm256_mul_ps(wideHighHalfwords(st), k.texcoordFactor[0]);
        t = _mm256_mul_ps(wideLowHalfwords(st), k.texcoordFactor[1]);
    }
    const __m256d st0123 = _mm256_castps_pd(_mm256_unpacklo_ps(s, t)); // vertices 0 2 | 1 3
    const __m256d st4567 = _mm256_castps_pd(_mm256_unpackhi_ps(s, t)); // vertices 4 6 | 5 7
    _mm256_storeu_pd(reinterpret_cast<double*>(out.texcoords), _mm256_permute4x64_pd(st0123, PairOrder));
    _mm256_storeu_pd(reinterpret_cast<double*>(out.texcoords + 8), _mm256_permute4x64_pd(st4567, PairOrder));

    // Host-order colour words to console byte order.
    const __m256i reverseBytes = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7,
                                                  6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m256i colors = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(colorWords, reverseBytes), vertexOrder);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.colors), colors);

    const __m256 clipX = wideClipComponent(x, y, z, k, 0);
    const __m256 clipY = wideClipComponent(x, y, z, k, 1);
    const __m256 clipZ = wideClipComponent(x, y, z, k, 2);
    const __m256 clipW = wideClipComponent(x, y, z, k, 3);
    const __m256 inverseW = _mm256_div_ps(_mm256_set1_ps(1.0f), clipW);
    const __m256 flippedY = _mm256_xor_ps(clipY, _mm256_set1_ps(-0.0f));
    const __m256 screenX =
        _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(clipX, inverseW), k.viewportScale[0]), k.viewportTranslate[0]);
    const __m256 screenY =
        _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(flippedY, inverseW), k.viewportScale[1]), k.viewportTranslate[1]);
    const __m256 screenZ =
        _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(clipZ, inverseW), k.viewportScale[2]), k.viewportTranslate[2]);
    wideStoreInterleaved4(out.clip, clipX, clipY, clipZ, clipW);
    wideStoreInterleaved4(out.screen, screenX, screenY, screenZ, clipW);
    // The status bits of VertexStatus::of, chosen by blends rather than assembled from masks: a
    // near vertex is not NaN (its squares compare), so in front it is 0, else NaN or far; not in
    // front it is behind. Put in vertex order before they are narrowed.
    const __m256 front = _mm256_cmp_ps(clipW, _mm256_setzero_ps(), _CMP_GT_OQ);
    const __m256 nan = _mm256_cmp_ps(screenX, screenY, _CMP_UNORD_Q);
    const __m256 farSquared = _mm256_set1_ps(VertexStatus::FarSquared);
    const __m256 near = _mm256_and_ps(_mm256_cmp_ps(_mm256_mul_ps(screenX, screenX), farSquared, _CMP_LT_OQ),
                                      _mm256_cmp_ps(_mm256_mul_ps(screenY, screenY), farSquared, _CMP_LT_OQ));
    const __m256 farBits = _mm256_castsi256_ps(_mm256_set1_epi32(VertexStatus::ScreenFar));
    const __m256 nanBits = _mm256_castsi256_ps(_mm256_set1_epi32(VertexStatus::ScreenNaN));
    const __m256 behindBits = _mm256_castsi256_ps(_mm256_set1_epi32(VertexStatus::Behind));
    const __m256 inFront = _mm256_andnot_ps(near, _mm256_blendv_ps(farBits, nanBits, nan));
    const __m256i status =
        _mm256_permutevar8x32_epi32(_mm256_castps_si256(_mm256_blendv_ps(behindBits, inFront, front)), vertexOrder);
    const __m128i halves = _mm_packs_epi32(_mm256_castsi256_si128(status), _mm256_extracti128_si256(status, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.status), _mm_packus_epi16(halves, halves));

    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.vertexIndices), vertexIndices);
}

// The record indices of `count` vertices (a multiple of eight), a pass of their own: inside the
// blocks their pointers and values would not stay in registers.
VEXIL_WIDE_STEP void wideRecordIndices(const WideConstants& k, size_t count, const BlockOutput& out) {
    const __m128i viewProjIndex = k.viewProjIndex;
    const __m128i worldIndex = k.worldIndex;
    const __m128i fogIndex = k.fogIndex;
    const __m128i lightIndex = k.lightIndex;
    const __m128i lookAtIndex = k.lookAtIndex;
    const __m128i lightCount = k.lightCount;
    // Sixteen vertices a step in whole registers, then the last eight.
    const __m256i viewProjIndex16 = _mm256_broadcastsi128_si256(viewProjIndex);
    const __m256i worldIndex16 = _mm256_broadcastsi128_si256(worldIndex);
    const __m256i fogIndex16 = _mm256_broadcastsi128_si256(fogIndex);
    const __m256i lightIndex16 = _mm256_broadcastsi128_si256(lightIndex);
    const __m256i lookAtIndex16 = _mm256_broadcastsi128_si256(lookAtIndex);
    size_t j = 0;
    for (; j + 16 <= count; j += 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.viewProjIndices + j), viewProjIndex16);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.worldIndices + j), worldIndex16);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.fogIndices + j), fogIndex16);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.lightIndices + j), lightIndex16);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.lookAtIndices + j), lookAtIndex16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.lightCounts + j), lightCount);
    }
    for (; j < count; j += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.viewProjIndices + j), viewProjIndex);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.worldIndices + j), worldIndex);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.fogIndices + j), fogIndex);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.lightIndices + j), lightIndex);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.lookAtIndices + j), lookAtIndex);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out.lightCounts + j), lightCount);
    }
}

// The whole blocks of eight of `count` vertices; returns how many vertices they covered.
[[gnu::target("avx2")]] size_t writeWideBlocks(const uint32_t (*entries)[4], uint32_t (*table)[4], size_t count,
                                               uint32_t firstVertex, const VertexLoadSettings& settings,
                                               Workload& workload, uint32_t* vertexIndexMap) {
    const size_t whole = count & ~size_t(7);
    if (whole == 0) {
        return 0;
    }
    __m256i vertexIndices =
        _mm256_add_epi32(_mm256_set1_epi32(int32_t(firstVertex)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    WideConstants k;
    setWideConstants(settings, k);
    const BlockOutput first = blockOutput(workload, firstVertex, vertexIndexMap);
    wideRecordIndices(k, whole, first);
    BlockOutput out = first;
    float* const velocities = settings.zeroVelocities ? workload.srcVel.data() + size_t(firstVertex) * 3 : nullptr;
    float* const texcoordVelocities =
        settings.zeroVelocities ? workload.srcTcVel.data() + size_t(firstVertex) * 2 : nullptr;
    for (size_t j = 0; j < whole; j += 8) {
        wideBlock(entries + j, table != nullptr ? table + j : nullptr, k, vertexIndices, out);
        if (velocities != nullptr) {
            // Three position and two texture coordinate components of eight vertices.
            const __m256 zero = _mm256_setzero_ps();
            _mm256_storeu_ps(velocities + j * 3, zero);
            _mm256_storeu_ps(velocities + j * 3 + 8, zero);
            _mm256_storeu_ps(velocities + j * 3 + 16, zero);
            _mm256_storeu_ps(texcoordVelocities + j * 2, zero);
            _mm256_storeu_ps(texcoordVelocities + j * 2 + 8, zero);
        }
        vertexIndices = _mm256_add_epi32(vertexIndices, _mm256_set1_epi32(8));
        out = out.advancedBy(8);
    }
    return whole;
}

#undef VEXIL_BLOCK_STEP
#undef VEXIL_WIDE_STEP

} // namespace

namespace {

// `count` vertices in blocks of four, through the blocks made for the usual load where it is one.
[[gnu::noinline]] void writeBlocksOfFour(const uint32_t (*entries)[4], uint32_t (*table)[4], size_t count,
                                         uint32_t firstVertex, const uint8_t* positionSource,
                                         const VertexLoadSettings& settings, Workload& workload,
                                         uint32_t* vertexIndices) {
    if (table != nullptr && positionSource == nullptr && settings.zeroVelocities) {
        writeBlocks<true>(entries, table, count, firstVertex, nullptr, settings, workload, vertexIndices);
    } else {
        writeBlocks<false>(entries, table, count, firstVertex, positionSource, settings, workload, vertexIndices);
    }
}

// A load that is not whole blocks of eight: the blocks of eight it has, then the rest in blocks of
// four. Kept out of writeVertexLoad, whose usual path then keeps nothing across its one call.
[[gnu::noinline]] void writeMixedBlocks(const uint32_t (*entries)[4], uint32_t (*table)[4], size_t count,
                                        const uint8_t* positionSource, const VertexLoadSettings& settings,
                                        Workload& workload, size_t firstVertex, uint32_t* vertexIndices) {
    const size_t done = positionSource == nullptr ? writeWideBlocks(entries, table, count, uint32_t(firstVertex),
                                                                    settings, workload, vertexIndices)
                                                  : 0;
    if (done < count) {
        writeBlocksOfFour(entries + done, table != nullptr ? table + done : nullptr, count - done,
                          uint32_t(firstVertex + done), positionSource, settings, workload, vertexIndices + done);
    }
}

} // namespace

void writeVertexLoad(const uint32_t (*entries)[4], uint32_t (*table)[4], size_t count, const uint8_t* positionSource,
                     const VertexLoadSettings& settings, Workload& workload, size_t firstVertex,
                     uint32_t* vertexIndices, bool wide) {
    // Sourced positions are rare: they take the blocks of four, which read them one by one. A
    // load of whole blocks of eight (as most are) goes straight to them; without the blocks of
    // eight, every load goes straight to the blocks of four.
    if (!wide) {
        writeBlocksOfFour(entries, table, count, uint32_t(firstVertex), positionSource, settings, workload,
                          vertexIndices);
        return;
    }
    if (positionSource == nullptr && (count & 7) == 0) {
        writeWideBlocks(entries, table, count, uint32_t(firstVertex), settings, workload, vertexIndices);
        return;
    }
    writeMixedBlocks(entries, table, count, positionSource, settings, workload, firstVertex, vertexIndices);
}

bool wideVertexBlocksAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

} // namespace Vexil
