// Handlers of the F3DEX microcodes: F3DEX of the F3D layout, and the F3DEX2 layout's families
// (F3DEX2, F3DZEX2, L3DEX2 and the S2DEX2 forms of its commands). Both keep vertex indices
// multiplied by 2.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <emmintrin.h>
#include <immintrin.h>

#include "tavric/rdram.h"
#include "vexil/display_list_interpreter.h"
#include "vexil/display_list_walk.h"
#include "vexil/gbi_handlers.h"
#include "vexil/state.h"

namespace Vexil {

namespace {

uint32_t w0(const DisplayList* command, uint32_t shift, uint32_t width) {
    return DisplayList::word0Bits(command, shift, width);
}
uint32_t w1(const DisplayList* command, uint32_t shift, uint32_t width) {
    return DisplayList::word1Bits(command, shift, width);
}

// The indices in bits 17-23, 9-15 and 1-7 of a word.
void drawIndexedTriangle(State& state, uint32_t word) {
    state.rsp->drawIndexedTri((word >> 17) & 0x7F, (word >> 9) & 0x7F, (word >> 1) & 0x7F);
}

// How many commands from `cursor` on, below `runLimit`, have the opcode of the first before one that
// has not: four commands at a time, the bytes of their first words' opcodes compared at once.
uint32_t pairRunLength(const DisplayList* cursor, uint32_t runLimit) {
    static_assert(sizeof(DisplayList) == 8);
    const uint32_t opcode = cursor->word0 >> 24;
    const __m128i opcodes = _mm_set1_epi8(char(opcode));
    uint32_t count = 1;
    while (count + 3 < runLimit) {
        const __m128i firstTwo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cursor + count));
        const __m128i lastTwo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cursor + count + 2));
        // Bytes 3, 11, 19 and 27: the opcodes of the four commands.
        const uint32_t same = (uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(firstTwo, opcodes))) |
                               (uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(lastTwo, opcodes))) << 16)) &
                              0x08080808u;
        if (same != 0x08080808u) {
            return count + (uint32_t(std::countr_zero(~same & 0x08080808u)) >> 3);
        }
        count += 4;
    }
    while (count < runLimit && (cursor[count].word0 >> 24) == opcode) {
        count++;
    }
    return count;
}

// pairRunLength eight commands at a time, for CPUs with AVX2.
[[gnu::target("avx2")]] uint32_t pairRunLengthWide(const DisplayList* cursor, uint32_t runLimit) {
    const uint32_t opcode = cursor->word0 >> 24;
    const __m256i opcodes = _mm256_set1_epi8(char(opcode));
    // Bytes 3, 11, 19, ... 59: the opcodes of eight commands.
    constexpr uint64_t OpcodeBytes = 0x0808080808080808u;
    uint32_t count = 1;
    while (count + 7 < runLimit) {
        const __m256i firstFour = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cursor + count));
        const __m256i lastFour = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cursor + count + 4));
        const uint64_t same = (uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(firstFour, opcodes)))) |
                               (uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lastFour, opcodes)))) << 32)) &
                              OpcodeBytes;
        if (same != OpcodeBytes) {
            return count + (uint32_t(std::countr_zero(~same & OpcodeBytes)) >> 3);
        }
        count += 8;
    }
    if (count + 3 < runLimit) {
        const __m256i four = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cursor + count));
        const uint32_t same = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(four, opcodes))) & 0x08080808u;
        if (same != 0x08080808u) {
            return count + (uint32_t(std::countr_zero(~same & 0x08080808u)) >> 3);
        }
        count += 4;
    }
    while (count < runLimit && (cursor[count].word0 >> 24) == opcode) {
        count++;
    }
    return count;
}

// Two triangles of that form, the first word's first, from the command at the cursor and from
// the commands after it that have its opcode (and so this handler), as far as they lie in the
// committed range and the walk's command budget allows: the run is drawn as one and the cursor
// moves to its last command. Outside a walk only the command itself is read.
void drawIndexedTrianglePairRun(State& state, const DisplayList*& cursor) {
    uint64_t runLimit = 1;
    const uint64_t offset = uint64_t(reinterpret_cast<uintptr_t>(cursor) - reinterpret_cast<uintptr_t>(state.rdram));
    if (state.walkCommandsLeft != 0 && offset % sizeof(DisplayList) == 0 && offset < tavric::rdram::committed_size) {
        const uint64_t inRange = (tavric::rdram::committed_size - offset) / sizeof(DisplayList);
        runLimit = std::min<uint64_t>({inRange, state.walkCommandsLeft + 1, RSP::MaxPairRun});
    }
    RSP& rsp = *state.rsp;
    const uint32_t count =
        rsp.widePairRuns ? pairRunLengthWide(cursor, uint32_t(runLimit)) : pairRunLength(cursor, uint32_t(runLimit));
    const DisplayList* run = cursor;
    cursor += count - 1;
    state.walkCommandsLeft -= count - 1;
    rsp.drawIndexedTriPairCommands(run, count);
}

// G_MOVEWORD of the F3DEX2 layout: index in bits 16-23, offset in bits 0-15. Without fog for
// S2DEX2.
void moveWordF3DEX2Layout(State& state, const DisplayList* cursor, bool withFog) {
    RSP& rsp = *state.rsp;
    const uint32_t index = w0(cursor, 16, 8);
    const uint32_t offset = w0(cursor, 0, 16);
    const uint32_t value = cursor->word1;
    switch (index) {
    case 0: // G_MW_MATRIX
        rsp.setMatrixElement(uint16_t(offset), value);
        break;
    case 2: // G_MW_NUMLIGHT: the count is stored as 24 x lights
        rsp.setLightCount(value / 24);
        break;
    case 4: // G_MW_CLIP
        rsp.setClipRatio(((offset - 4) / 8) & 0xFF, int16_t(value & 0xFFFF));
        break;
    case 6: // G_MW_SEGMENT
        rsp.setSegment(w0(cursor, 2, 4), value);
        break;
    case 8: // G_MW_FOG
        if (withFog) {
            rsp.setFog(int32_t(value >> 16), int32_t(value & 0xFFFF));
        }
        break;
    case 10: // G_MW_LIGHTCOL
        rsp.setLightWord(offset / 24, (offset % 24) / 4, value);
        break;
    case 12: // G_MW_FORCEMTX
        rsp.setModelViewProjChanged(value == 0);
        break;
    default: // G_MW_PERSPNORM, odd and unknown indices
        break;
    }
}

// The shift and length of the F3DEX2 layout's other-mode commands, which give the field's length
// minus one and its position from the top of the word.
void setOtherModeF3DEX2Layout(State& state, const DisplayList* cursor, bool high) {
    const uint32_t lengthField = w0(cursor, 0, 8);
    const int32_t shift = 31 - int32_t(lengthField) - int32_t(w0(cursor, 8, 8));
    const uint32_t length = lengthField + 1;
    const uint32_t position = shift < 0 ? 0 : uint32_t(shift);
    if (high) {
        state.rsp->setOtherModeH(length, position, cursor->word1);
    } else {
        state.rsp->setOtherModeL(length, position, cursor->word1);
    }
}

} // namespace

namespace F3DEX {

void loadUcode(State& state, const DisplayList*& cursor) {
    if (state.context.interpreter != nullptr) {
        state.context.interpreter->loadMicrocode(cursor->word1, state.rdpHalf1, false);
    }
}

void branchZ(State& state, const DisplayList*& cursor) {
    state.rsp->branchZ(state.rdpHalf1, uint16_t(w0(cursor, 1, 11)), cursor->word1, cursor);
}

void vertex(State& state, const DisplayList*& cursor) {
    state.rsp->setVertex(cursor->word1, w0(cursor, 10, 6), w0(cursor, 17, 7));
}

void modifyVertex(State& state, const DisplayList*& cursor) {
    state.rsp->modifyVertex(uint16_t(w0(cursor, 1, 15)), uint16_t(w0(cursor, 16, 8)), cursor->word1);
}

void cullDisplayList(State&, const DisplayList*&) {}

void tri1(State& state, const DisplayList*& cursor) { drawIndexedTriangle(state, cursor->word1); }

void tri2(State& state, const DisplayList*& cursor) { drawIndexedTrianglePairRun(state, cursor); }

void quad(State& state, const DisplayList*& cursor) {
    const uint32_t a = w1(cursor, 25, 7);
    const uint32_t b = w1(cursor, 17, 7);
    const uint32_t c = w1(cursor, 9, 7);
    const uint32_t d = w1(cursor, 1, 7);
    state.rsp->drawIndexedTriPair(a, b, c, a, c, d);
}

} // namespace F3DEX

namespace F3DEX2 {

void vertex(State& state, const DisplayList*& cursor) {
    // The command gives the count and the index one past the last vertex.
    const uint32_t count = w0(cursor, 12, 8);
    const uint32_t end = w0(cursor, 1, 7);
    if (count > end) {
        return;
    }
    state.rsp->setVertex(cursor->word1, count, end - count);
}

void tri1(State& state, const DisplayList*& cursor) { drawIndexedTriangle(state, cursor->word0); }

void tri2(State& state, const DisplayList*& cursor) { drawIndexedTrianglePairRun(state, cursor); }

void quad(State& state, const DisplayList*& cursor) { drawIndexedTrianglePairRun(state, cursor); }

void line3DSlot(State&, const DisplayList*&) {}

void special1(State& state, const DisplayList*& cursor) {
    const DisplayListInterpreter* interpreter = state.context.interpreter;
    if (w0(cursor, 0, 8) == 1 && interpreter != nullptr && interpreter->currentGBI != nullptr &&
        interpreter->currentGBI->special1UpdatesMatrix != 0) {
        state.rsp->updateModelViewProj();
    }
}

void dmaIO(State&, const DisplayList*&) {}

void texture(State& state, const DisplayList*& cursor) {
    state.rsp->setTexture(uint8_t(w0(cursor, 8, 3)), uint8_t(w0(cursor, 11, 3)), uint8_t(w0(cursor, 1, 7)),
                          uint16_t(w1(cursor, 16, 16)), uint16_t(w1(cursor, 0, 16)));
}

void popMatrix(State& state, const DisplayList*& cursor) { state.rsp->popMatrix(cursor->word1 / 64); }

void geometryMode(State& state, const DisplayList*& cursor) {
    state.rsp->modifyGeometryMode(w0(cursor, 0, 24), cursor->word1);
}

void matrix(State& state, const DisplayList*& cursor) {
    state.rsp->matrix(cursor->word1, uint8_t(w0(cursor, 0, 8) ^ state.rsp->pushMask));
}

void moveWord(State& state, const DisplayList*& cursor) { moveWordF3DEX2Layout(state, cursor, true); }

void moveMem(State& state, const DisplayList*& cursor) {
    RSP& rsp = *state.rsp;
    const uint32_t address = cursor->word1;
    switch (w0(cursor, 0, 8)) {
    case 14: rsp.loadMatrix(address); break;
    case 8: rsp.setViewportAligned(address); break;
    case 10: {
        // Look-at X and Y, then the lights, in 24-byte records.
        const uint32_t offset = (w0(cursor, 8, 8) * 8) & 0xFF;
        const uint32_t record = offset / 24;
        if (offset < 48) {
            rsp.setLookAt(record == 1, address);
        } else {
            rsp.setLight(record - 2, address);
        }
        break;
    }
    default: break;
    }
}

void setOtherModeH(State& state, const DisplayList*& cursor) { setOtherModeF3DEX2Layout(state, cursor, true); }

void setOtherModeL(State& state, const DisplayList*& cursor) { setOtherModeF3DEX2Layout(state, cursor, false); }

void rdpSetOtherMode(State& state, const DisplayList*& cursor) {
    state.rsp->setOtherMode(w0(cursor, 0, 24), cursor->word1);
}

void reset(State& state) { state.rsp->setClipRatios(2); }

} // namespace F3DEX2

namespace F3DZEX2 {

void branchW(State& state, const DisplayList*& cursor) {
    state.rsp->branchW(state.rdpHalf1, uint16_t(w0(cursor, 1, 7)), cursor->word1, cursor);
}

} // namespace F3DZEX2

namespace L3DEX2 {

void line3D(State& state, const DisplayList*& cursor) {
    state.rsp->drawIndexedLine(w0(cursor, 17, 7), w0(cursor, 9, 7), uint8_t(w0(cursor, 0, 8)));
}

} // namespace L3DEX2

namespace S2DEX2 {

void moveWord(State& state, const DisplayList*& cursor) { moveWordF3DEX2Layout(state, cursor, false); }

void texRect(State& state, const DisplayList*& cursor) {
    if (!DisplayListWalk::commandsInRange(state, cursor, 2) || w0(cursor + 1, 24, 8) != 0xE1) {
        return;
    }
    RDPCommands::texRect(state, cursor);
}

} // namespace S2DEX2

} // namespace Vexil
