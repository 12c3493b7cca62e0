// Handlers of the F3D layout: the F3D family and its variants (F3DPD, F3DWaveRace, F3DGE007),
// the display-list flow every family shares, L3DEX's line and the S2DEX forms of the layout's
// commands. F3D keeps vertex indices multiplied by 10, F3DWaveRace by 5.

#include "vexil/display_list_walk.h"
#include "vexil/gbi_handlers.h"
#include "vexil/state.h"

namespace Vexil {

namespace {

// Decodes display-list commands of the F3D layout and passes their fields on to the RSP, the RDP
// commands or the display-list walk. Each handler reads the two words at the cursor, mostly
// through the bit helpers, and layouts that differ only in index scale or in fog share one helper.
// The cursor is passed by reference so that calls, branches, returns and multi-command loads can
// move it; the other handlers leave it where it is.
uint32_t w0(const DisplayList* command, uint32_t shift, uint32_t width) {
    return DisplayList::word0Bits(command, shift, width);
}
uint32_t w1(const DisplayList* command, uint32_t shift, uint32_t width) {
    return DisplayList::word1Bits(command, shift, width);
}

// The three indices in bits 16-23, 8-15 and 0-7 of a word, each divided by the layout's factor.
void drawScaledTriangle(State& state, uint32_t word, uint32_t factor) {
    // With factor 10 the word 0x000A1E gives vertices 0, 1 and 3; with factor 5 the same word
    // gives 0, 2 and 6. Bits 24-31 are ignored.
    state.rsp->drawIndexedTri(((word >> 16) & 0xFF) / factor, ((word >> 8) & 0xFF) / factor, (word & 0xFF) / factor);
}

// Four indices, one per byte from the top, each divided by the factor: (a, b, c) then (a, c, d).
void drawScaledQuad(State& state, uint32_t word, uint32_t factor) {
    // For example, 0x000A141E with factor 10 gives 0, 1, 2 and 3, drawn as (0, 1, 2) and (0, 2,
    // 3). The top byte is an index here, unlike in a single triangle.
    const uint32_t a = ((word >> 24) & 0xFF) / factor;
    const uint32_t b = ((word >> 16) & 0xFF) / factor;
    const uint32_t c = ((word >> 8) & 0xFF) / factor;
    const uint32_t d = (word & 0xFF) / factor;
    state.rsp->drawIndexedTriPair(a, b, c, a, c, d);
}

// G_MOVEWORD of the F3D layout: index in bits 0-7, offset in bits 8-23. Without fog for S2DEX.
void moveWordF3DLayout(State& state, const DisplayList* cursor, bool withFog) {
    RSP& rsp = *state.rsp;
    const uint32_t index = w0(cursor, 0, 8);
    const uint32_t offset = w0(cursor, 8, 16);
    const uint32_t value = cursor->word1;
    switch (index) {
    case 2: // G_MW_NUMLIGHT: the count is stored as 32 x (lights + 1)
        // A value of 96 gives 96 / 32 - 1 = 2 lights. The mask drops high bits of the word, so
        // 0x80000060 also gives 2.
        rsp.setLightCount(((value >> 5) - 1) & 0xFF);
        break;
    case 4: // G_MW_CLIP
        // Offsets 4, 12, 20 and 28 become 0, 1, 2 and 3. The ratio is the low half of the word,
        // read as signed.
        rsp.setClipRatio(((offset - 4) / 8) & 0xFF, int16_t(value & 0xFFFF));
        break;
    case 6: // G_MW_SEGMENT
        // Bits 10-13 of the word are the offset divided by 4, so offset 0x18 selects segment 6.
        rsp.setSegment(w0(cursor, 10, 4), value);
        break;
    case 8: // G_MW_FOG
        if (withFog) {
            rsp.setFog(int32_t(value >> 16), int32_t(value & 0xFFFF));
        }
        break;
    case 10: // G_MW_LIGHTCOL
        // Each light takes 32 bytes of offset and each word 4, so offset 0x24 is word 1 of light
        // 1.
        rsp.setLightWord(offset / 32, (offset % 32) / 4, value);
        break;
    case 12: // G_MW_POINTS
        // Vertices are 40 bytes apart in this offset, so 56 means byte 16 of vertex 1.
        rsp.modifyVertex(uint16_t(offset / 40), uint16_t(offset % 40), value);
        break;
    default: // G_MW_MATRIX, G_MW_PERSPNORM, odd and unknown indices
        break;
    }
}

} // namespace

namespace F3D {

void setColorImage(State& state, const DisplayList*& cursor) {
    // The width is stored less one: a field of 319 means 320 pixels, and the largest, 4095, means
    // 4096.
    state.rsp->setColorImage(uint8_t(w0(cursor, 21, 3)), uint8_t(w0(cursor, 19, 2)), uint16_t(w0(cursor, 0, 12) + 1),
                             cursor->word1);
}

void setDepthImage(State& state, const DisplayList*& cursor) { state.rsp->setDepthImage(cursor->word1); }

void setTextureImage(State& state, const DisplayList*& cursor) {
    state.rsp->setTextureImage(uint8_t(w0(cursor, 21, 3)), uint8_t(w0(cursor, 19, 2)), uint16_t(w0(cursor, 0, 12) + 1),
                               cursor->word1);
}

void displayList(State& state, const DisplayList*& cursor) {
    const uint32_t target = state.rsp->fromSegmentedMasked(cursor->word1);
    // Bit 16 clear calls the target, so that endDisplayList can come back to this list; bit 16 set
    // branches to it with no return.
    if (w0(cursor, 16, 1) == 0) {
        DisplayListWalk::call(state, cursor, target);
    } else {
        DisplayListWalk::branch(state, cursor, target);
    }
}

void endDisplayList(State& state, const DisplayList*& cursor) { cursor = state.popReturnAddress(); }

void rdpHalf1(State& state, const DisplayList*& cursor) { state.rdpHalf1 = cursor->word1; }

void rdpHalf2(State& state, const DisplayList*& cursor) { state.rdpHalf2 = cursor->word1; }

void cullDisplayList(State&, const DisplayList*&) {}

void sprite2DBase(State&, const DisplayList*&) {}

void matrix(State& state, const DisplayList*& cursor) { state.rsp->matrix(cursor->word1, uint8_t(w0(cursor, 16, 8))); }

void popMatrix(State& state, const DisplayList*& cursor) {
    // Only a zero in word 1 pops, and then a single matrix; other values leave the stack alone.
    if (cursor->word1 == 0) {
        state.rsp->popMatrix(1);
    }
}

void vertex(State& state, const DisplayList*& cursor) {
    // The count is stored less one, so its four bits cover 1 to 16 vertices. The first destination
    // index, 0 to 15, is not scaled, unlike the indices in triangle commands.
    state.rsp->setVertex(cursor->word1, w0(cursor, 20, 4) + 1, w0(cursor, 16, 4));
}

void tri1(State& state, const DisplayList*& cursor) { drawScaledTriangle(state, cursor->word1, 10); }

void quad(State& state, const DisplayList*& cursor) { drawScaledQuad(state, cursor->word1, 10); }

void moveMem(State& state, const DisplayList*& cursor) {
    RSP& rsp = *state.rsp;
    const uint32_t index = w0(cursor, 16, 8);
    const uint32_t address = cursor->word1;
    switch (index) {
    case 0x80: rsp.setViewportAligned(address); break;
    case 0x82: rsp.setLookAt(true, address); break;
    case 0x84: rsp.setLookAt(false, address); break;
    case 0x86:
    case 0x88:
    case 0x8A:
    case 0x8C:
    case 0x8E:
    case 0x90:
    case 0x92:
    // Light indices are even numbers, so 0x86 is light 0, 0x8A is light 2 and 0x94 is light 7.
    case 0x94: rsp.setLight((index - 0x86) / 2, address); break;
    case 0x9E:
        // The whole matrix at once: the three commands that follow (0x98, 0x9A, 0x9C) carry the
        // same matrix in pieces and are skipped.
        rsp.loadMatrix(address);
        // This leaves the cursor on the last of the three skipped commands, and the walk's usual
        // step of one then passes it. Adding 4 would lose a command.
        cursor += 3;
        break;
    default: break;
    }
}

void moveWord(State& state, const DisplayList*& cursor) { moveWordF3DLayout(state, cursor, true); }

void setGeometryMode(State& state, const DisplayList*& cursor) { state.rsp->setGeometryMode(cursor->word1); }

void clearGeometryMode(State& state, const DisplayList*& cursor) { state.rsp->clearGeometryMode(cursor->word1); }

void setOtherModeH(State& state, const DisplayList*& cursor) {
    state.rsp->setOtherModeH(w0(cursor, 0, 8), w0(cursor, 8, 8), cursor->word1);
}

void setOtherModeL(State& state, const DisplayList*& cursor) {
    state.rsp->setOtherModeL(w0(cursor, 0, 8), w0(cursor, 8, 8), cursor->word1);
}

void texture(State& state, const DisplayList*& cursor) {
    state.rsp->setTexture(uint8_t(w0(cursor, 8, 3)), uint8_t(w0(cursor, 11, 3)), uint8_t(w0(cursor, 0, 8)),
                          uint16_t(w1(cursor, 16, 16)), uint16_t(w1(cursor, 0, 16)));
}

// Sets look-at vectors and fog that hold until a list loads its own.
void reset(State& state) {
    const float lookAtX[3] = {0.0f, 1.0f, 0.0f};
    const float lookAtY[3] = {1.0f, 0.0f, 0.0f};
    state.rsp->setLookAtVectors(lookAtX, lookAtY);
    state.rsp->setFog(256, 0);
}

} // namespace F3D

namespace F3DPD {

void vertex(State& state, const DisplayList*& cursor) {
    state.rsp->setVertexColorIndexed(cursor->word1, w0(cursor, 20, 4) + 1, w0(cursor, 16, 4));
}

void setVertexColorBase(State& state, const DisplayList*& cursor) { state.rsp->setVertexColorBase(cursor->word1); }

} // namespace F3DPD

namespace F3DWaveRace {

void vertex(State& state, const DisplayList*& cursor) {
    // Unlike F3D, the count is stored as it is, in bits 9-15, and the first index is multiplied by
    // 5: a byte of 40 means vertex 8.
    state.rsp->setVertex(cursor->word1, w0(cursor, 9, 7), w0(cursor, 16, 8) / 5);
}

void tri1(State& state, const DisplayList*& cursor) { drawScaledTriangle(state, cursor->word1, 5); }

void tri2(State& state, const DisplayList*& cursor) {
    const uint32_t first = cursor->word0;
    const uint32_t second = cursor->word1;
    // The first triangle sits in the low three bytes of word 0, below the command byte, and the
    // second in the same bytes of word 1.
    state.rsp->drawIndexedTriPair(((first >> 16) & 0xFF) / 5, ((first >> 8) & 0xFF) / 5, (first & 0xFF) / 5,
                                  ((second >> 16) & 0xFF) / 5, ((second >> 8) & 0xFF) / 5, (second & 0xFF) / 5);
}

void quad(State& state, const DisplayList*& cursor) { drawScaledQuad(state, cursor->word1, 5); }

} // namespace F3DWaveRace

namespace F3DGE007 {

void tri4(State& state, const DisplayList*& cursor) {
    uint32_t a = cursor->word1;
    uint32_t b = cursor->word0;
    // Each round takes two indices from word 1 and the third from word 0, all unscaled and from 0
    // to 15. With word 1 at 0x4310 and the low byte of word 0 at 0x52 it draws (0, 1, 2) and (3,
    // 4, 5). It stops once word 1 has no bits left, after four triangles at most.
    while (a != 0) {
        state.rsp->drawIndexedTri(a & 0xF, (a >> 4) & 0xF, b & 0xF);
        a >>= 8;
        b >>= 4;
    }
}

} // namespace F3DGE007

namespace L3DEX {

void line3D(State& state, const DisplayList*& cursor) {
    // Indices are stored doubled, and reading from bits 17 and 9 halves them: 0x020400 joins
    // vertices 1 and 2. The low byte is passed on as a third value.
    state.rsp->drawIndexedLine(w1(cursor, 17, 7), w1(cursor, 9, 7), uint8_t(w1(cursor, 0, 8)));
}

} // namespace L3DEX

namespace S2DEX {

void moveWord(State& state, const DisplayList*& cursor) { moveWordF3DLayout(state, cursor, false); }

void texRect(State& state, const DisplayList*& cursor) {
    // The range check must stay on the left, since the next command is read only if it passes.
    // Without 0xB4 in that command's top byte nothing is drawn and the cursor does not move.
    if (!DisplayListWalk::commandsInRange(state, cursor, 2) || w0(cursor + 1, 24, 8) != 0xB4) {
        return;
    }
    RDPCommands::texRect(state, cursor);
}

} // namespace S2DEX

} // namespace Vexil
