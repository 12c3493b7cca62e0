// The RDP commands every family shares, the raw texture rectangles, and the raw triangle with its
// edge, shade, texture and depth coefficients.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vexil/display_list_walk.h"
#include "vexil/gbi_handlers.h"
#include "vexil/state.h"

namespace Vexil::RDPCommands {

namespace {

// Shifts count from the word's lowest bit, so shift 21 with width 3 gives bits 21-23.
uint32_t w0(const DisplayList* command, uint32_t shift, uint32_t width) {
    return DisplayList::word0Bits(command, shift, width);
}
uint32_t w1(const DisplayList* command, uint32_t shift, uint32_t width) {
    return DisplayList::word1Bits(command, shift, width);
}

// The fields of the first command of a texture rectangle.
struct RectFields {
    // Corners in quarter pixels, unsigned 12 bits: 0x500 is 1280 quarters, pixel 320.
    int32_t ulx, uly, lrx, lry;
    uint8_t tile;
};

RectFields rectFields(const DisplayList* command) {
    // The lower-right corner sits in the first word and the upper-left in the second, the reverse
    // of the tile-size and scissor commands.
    return RectFields{int32_t(w1(command, 12, 12)), int32_t(w1(command, 0, 12)), int32_t(w0(command, 12, 12)),
                      int32_t(w0(command, 0, 12)), uint8_t(w1(command, 24, 3))};
}

// s and t from the first word, dsdx and dtdy from the second.
void drawTextureRect(State& state, const RectFields& rect, uint32_t coordinates, uint32_t steps, bool flip) {
    // Each half goes through int16_t to keep its sign: a step half of 0xFC00 arrives as -1024,
    // which runs the texture backwards.
    state.rdp->textureRect(rect.ulx, rect.uly, rect.lrx, rect.lry, rect.tile, int16_t(coordinates >> 16),
                           int16_t(coordinates & 0xFFFF), int16_t(steps >> 16), int16_t(steps & 0xFFFF), flip);
}

// The display-list form: the two commands after it carry the coordinates in their second words.
void texRectCommands(State& state, const DisplayList*& cursor, bool flip) {
    // Three commands are the rectangle and the two that carry its coordinates; this has to hold
    // before either of those is read.
    if (!DisplayListWalk::commandsInRange(state.rdram, cursor, 3)) {
        DisplayListWalk::stop(state, cursor, "the texture rectangle's coordinates lie outside game memory");
        return;
    }
    // Taken before the cursor moves, because the corners and tile are in the first command alone.
    const RectFields rect = rectFields(cursor);
    cursor++;
    const uint32_t coordinates = cursor->word1;
    // The cursor is left on the last command used, so the coordinate commands are not run as
    // commands of their own.
    cursor++;
    drawTextureRect(state, rect, coordinates, cursor->word1, flip);
}

// The 16-byte raw form.
void rawTexRectCommand(State& state, const DisplayList* cursor, bool flip) {
    // Both words come from the 8 bytes right after the first command, so all 16 bytes must be
    // readable. The cursor is a copy here, and the handler's own stays on the first half.
    drawTextureRect(state, rectFields(cursor), cursor[1].word0, cursor[1].word1, flip);
}

// --- Raw triangles ---

uint32_t triangleWords(uint32_t opcode) {
    // Counts 8-byte commands: 4 for the edges, 8 for shade, 8 for texture, 2 for depth. Low opcode
    // bits 111 give 22, the longest form, and 100 gives 12.
    return 4 + ((opcode & 4) != 0 ? 8 : 0) + ((opcode & 2) != 0 ? 8 : 0) + ((opcode & 1) != 0 ? 2 : 0);
}

// A coefficient block of four channels in the RDP's layout (16 words), each coefficient a signed
// 16.16 value split into an integer half and a fraction half: words 0-1 hold the integer halves of
// the values, 2-3 those of d/dx, 4-5 and 6-7 the fraction halves of both; words 8-15 repeat that
// for d/de and d/dy. Channel c's half is the high halfword of its word for even c.
class CoefficientBlock {
public:
    // The numbers take part in get()'s index arithmetic: the half of the value picks the group of
    // eight words, its remainder the pair within it.
    enum Quantity : uint32_t { Value = 0, PerX = 1, PerEdge = 2 };

    // Keeps only the pointer, so the words must outlive the block. Nothing is read until get() or
    // at() is called.
    explicit CoefficientBlock(const uint32_t* blockWords) : words(blockWords) {}

    float get(Quantity quantity, uint32_t channel) const {
        // For PerEdge and channel 3 this is 8 + 0 + 1 = word 9, low halfword, with the fraction
        // four words on in word 13.
        const uint32_t integerWord = (quantity / 2) * 8 + (quantity % 2) * 2 + channel / 2;
        const uint32_t shift = (channel & 1) != 0 ? 0 : 16;
        const uint32_t integer = (words[integerWord] >> shift) & 0xFFFF;
        const uint32_t fraction = (words[integerWord + 4] >> shift) & 0xFFFF;
        // The halves are joined before the sign is applied: 0xFFFF and 0x8000 make 0xFFFF8000,
        // which is -0.5.
        return float(int32_t((integer << 16) | fraction)) / 65536.0f;
    }
    // The channel at a vertex dy below the triangle's top line and dx right of its major edge.
    float at(uint32_t channel, float dx, float dy) const {
        // PerEdge already includes the edge's sideways movement per line, so dx must be measured
        // from the edge at the vertex's own height, not from where the edge starts.
        return get(Value, channel) + get(PerEdge, channel) * dy + get(PerX, channel) * dx;
    }

private:
    const uint32_t* words;
};

} // namespace

void setColorImage(State& state, const DisplayList*& cursor) {
    // The width is stored minus one: a field of 319 means 320 pixels.
    state.rdp->setColorImage(uint8_t(w0(cursor, 21, 3)), uint8_t(w0(cursor, 19, 2)), uint16_t(w0(cursor, 0, 12) + 1),
                             cursor->word1);
}

void setDepthImage(State& state, const DisplayList*& cursor) { state.rdp->setDepthImage(cursor->word1); }

void setTextureImage(State& state, const DisplayList*& cursor) {
    state.rdp->setTextureImage(uint8_t(w0(cursor, 21, 3)), uint8_t(w0(cursor, 19, 2)), uint16_t(w0(cursor, 0, 12) + 1),
                               cursor->word1);
}

void setCombine(State& state, const DisplayList*& cursor) {
    // The first word goes into the low half, with its opcode byte still in bits 24-31.
    state.rdp->setCombine(uint64_t(cursor->word0) | (uint64_t(cursor->word1) << 32));
}

void setTile(State& state, const DisplayList*& cursor) { state.rdp->setTileWords(cursor->word0, cursor->word1); }

namespace {

// (tile, uls, ult, lrs, lrt) of the tile-size and load commands.
template <typename Operation>
void tileCommand(const DisplayList* cursor, Operation operation) {
    // Here the upper-left corner is in the first word and the lower-right in the second, with the
    // tile above it.
    operation(uint8_t(w1(cursor, 24, 3)), uint16_t(w0(cursor, 12, 12)), uint16_t(w0(cursor, 0, 12)),
              uint16_t(w1(cursor, 12, 12)), uint16_t(w1(cursor, 0, 12)));
}

} // namespace

void setTileSize(State& state, const DisplayList*& cursor) {
    tileCommand(cursor, [&](uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
        state.rdp->setTileSize(tile, uls, ult, lrs, lrt);
    });
}

void loadTile(State& state, const DisplayList*& cursor) {
    tileCommand(cursor, [&](uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
        state.rdp->loadTile(tile, uls, ult, lrs, lrt);
    });
}

void loadBlock(State& state, const DisplayList*& cursor) {
    // The last field is no coordinate here but dxt, the 1.11 line step per 64-bit word: lines of 8
    // words use 2048 / 8 = 256.
    tileCommand(cursor, [&](uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt) {
        state.rdp->loadBlock(tile, uls, ult, lrs, dxt);
    });
}

void loadTLUT(State& state, const DisplayList*& cursor) {
    tileCommand(cursor, [&](uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
        state.rdp->loadTLUT(tile, uls, ult, lrs, lrt);
    });
}

void setEnvColor(State& state, const DisplayList*& cursor) { state.rdp->setEnvColor(cursor->word1); }

void setBlendColor(State& state, const DisplayList*& cursor) { state.rdp->setBlendColor(cursor->word1); }

void setFogColor(State& state, const DisplayList*& cursor) { state.rdp->setFogColor(cursor->word1); }

void setFillColor(State& state, const DisplayList*& cursor) { state.rdp->setFillColor(cursor->word1); }

void setPrimColor(State& state, const DisplayList*& cursor) {
    // Bits 0-7 hold the level-of-detail fraction and bits 8-12 the minimum level.
    state.rdp->setPrimColor(w0(cursor, 0, 8), w0(cursor, 8, 5), cursor->word1);
}

void setOtherMode(State& state, const DisplayList*& cursor) {
    state.rdp->setOtherMode(w0(cursor, 0, 24), cursor->word1);
}

void setPrimDepth(State& state, const DisplayList*& cursor) {
    state.rdp->setPrimDepth(w1(cursor, 16, 16), w1(cursor, 0, 16));
}

void setScissor(State& state, const DisplayList*& cursor) {
    state.rdp->setScissor(uint8_t(w1(cursor, 24, 2)), int32_t(w0(cursor, 12, 12)), int32_t(w0(cursor, 0, 12)),
                          int32_t(w1(cursor, 12, 12)), int32_t(w1(cursor, 0, 12)));
}

void setConvert(State& state, const DisplayList*& cursor) {
    // Six 9-bit fields run across both words, and the third straddles them: its upper four bits
    // end the first word, its lower five start the second. They are passed on as 0 to 511, without
    // sign extension.
    state.rdp->setConvert(int32_t(w0(cursor, 13, 9)), int32_t(w0(cursor, 4, 9)),
                          int32_t((w0(cursor, 0, 4) << 5) | w1(cursor, 27, 5)), int32_t(w1(cursor, 18, 9)),
                          int32_t(w1(cursor, 9, 9)), int32_t(w1(cursor, 0, 9)));
}

void setKeyR(State& state, const DisplayList*& cursor) {
    state.rdp->setKeyR(w1(cursor, 8, 8), w1(cursor, 0, 8), w1(cursor, 16, 12));
}

void setKeyGB(State& state, const DisplayList*& cursor) {
    // Green's centre, scale and width come first, then blue's; the two widths are in the first
    // word.
    state.rdp->setKeyGB(w1(cursor, 24, 8), w1(cursor, 16, 8), w0(cursor, 12, 12), w1(cursor, 8, 8), w1(cursor, 0, 8),
                        w0(cursor, 0, 12));
}

void fillRect(State& state, const DisplayList*& cursor) {
    state.rdp->fillRect(int32_t(w1(cursor, 12, 12)), int32_t(w1(cursor, 0, 12)), int32_t(w0(cursor, 12, 12)),
                        int32_t(w0(cursor, 0, 12)));
}

void texRect(State& state, const DisplayList*& cursor) { texRectCommands(state, cursor, false); }

// With the flip, s advances down the screen and t across it.
void texRectFlip(State& state, const DisplayList*& cursor) { texRectCommands(state, cursor, true); }

void rawTexRect(State& state, const DisplayList*& cursor) { rawTexRectCommand(state, cursor, false); }

void rawTexRectFlip(State& state, const DisplayList*& cursor) { rawTexRectCommand(state, cursor, true); }

// This sync and the next two leave state and cursor untouched; only the full sync acts.
void loadSync(State&, const DisplayList*&) {}

void pipeSync(State&, const DisplayList*&) {}

void tileSync(State&, const DisplayList*&) {}

void fullSync(State& state, const DisplayList*&) {
    // Must come before the interrupt, which tells the game that the RDP has finished its drawing.
    state.fullSync();
    state.raiseDPInterrupt();
}

void rawTriangle(State& state, const DisplayList*& cursor) { drawRawTriangle(state, cursor, 256); }

// Turns the edge equations into three vertices, evaluates the coefficient blocks and depth at
// each, and draws them as an ordinary triangle. Returns the command after the triangle, or
// `command` itself when fewer than its length are available, in which case nothing is drawn.
const DisplayList* drawRawTriangle(State& state, const DisplayList* command, uint32_t wordsAvailable) {
    const uint32_t opcode = w0(command, 24, 3);
    const uint32_t length = triangleWords(opcode);
    if (length > wordsAvailable) {
        return command;
    }
    const bool shade = (opcode & 4) != 0;
    const bool texture = (opcode & 2) != 0;
    const bool depth = (opcode & 1) != 0;

    RDP& rdp = *state.rdp;
    RDP::TriangleScratch& scratch = rdp.triangleScratch;
    // The scratch arrays are kept between triangles. One command needs three vertices; if they are
    // too small they grow to 3 + 1 = 4 vertices. Only the positions' size is tested, so all three
    // arrays must be resized together.
    scratch.commands.clear();
    scratch.commands.push_back(command);
    const size_t needed = scratch.commands.size() * 3;
    if (scratch.positions.size() < needed * 4) {
        const size_t grown = needed + needed / 2;
        scratch.positions.resize(grown * 4);
        scratch.colors.resize(grown * 4);
        scratch.texcoords.resize(grown * 2);
    }

    // The command as host-order words: w0, w1, then the edges XL, DxLDy, XH, DxHDy, XM, DxMDy.
    uint32_t words[22 * 2] = {};
    // At most 22 * 8 = 176 bytes, exactly the array's size. Words past a shorter command stay
    // zero.
    std::memcpy(words, command, length * sizeof(DisplayList));
    // The y values are signed quarter lines: 0xFFFC is -4, line -1.
    const float yl = float(int16_t(words[0] & 0xFFFF)) / 4.0f;
    const float ym = float(int32_t(words[1]) >> 16) / 4.0f;
    const float yh = float(int16_t(words[1] & 0xFFFF)) / 4.0f;
    // XH is the major edge's x at the whole line at or above the top vertex, so the edge is
    // anchored there and not at yh. With XH 100, slope 0.5 and yh 10.25, y0 is 10, `edge` is 95
    // and the top vertex lies at x 100.125.
    const float y0 = std::floor(yh);
    const float slope = float(int32_t(words[5])) / 65536.0f;
    const float edge = float(int32_t(words[4])) / 65536.0f - slope * y0;
    // The top and bottom vertices lie on the major edge. The middle one is XL, where the lower
    // minor edge starts at ym, so the minor edges' slopes are not needed.
    const float xs[3] = {slope * yh + edge, slope * yl + edge, float(int32_t(words[2])) / 65536.0f};
    const float ys[3] = {yh, yl, ym};

    // The edges fill words 0-7; the blocks present follow in the order shade, texture, depth. An
    // absent block takes no room, so its object points at whatever comes next and must not be
    // evaluated.
    uint32_t next = 8;
    const CoefficientBlock shadeBlock(words + next);
    next += shade ? 16 : 0;
    const CoefficientBlock textureBlock(words + next);
    next += texture ? 16 : 0;
    // Without depth these reads still stay inside the array: `next` is at most 40, and the last
    // index 42 of 44.
    const int32_t z = int32_t(words[next]);
    const int32_t dzdx = int32_t(words[next + 1]);
    const int32_t dzde = int32_t(words[next + 2]);
    const bool perspective = (rdp.otherMode.high & (1u << 19)) != 0;
    constexpr double DepthScale = 1.0 / 2147483648.0;

    for (uint32_t v = 0; v < 3; v++) {
        const float dy = ys[v] - y0;
        // Zero but for rounding at the first two vertices; only the middle one lies away from the
        // major edge.
        const float dx = xs[v] - (slope * ys[v] + edge);
        float* position = &scratch.positions[v * 4];
        float* color = &scratch.colors[v * 4];
        float* texcoord = &scratch.texcoords[v * 2];
        position[0] = xs[v];
        position[1] = ys[v];
        // Computed in double because a 32-bit depth has more digits than a float keeps. The scale
        // maps 0x40000000 to 0.5.
        position[2] = depth ? float((double(z) + double(dzde) * dy + double(dzdx) * dx) * DepthScale) : 0.0f;
        position[3] = 1.0f;
        for (uint32_t c = 0; c < 4; c++) {
            color[c] = shade ? shadeBlock.at(c, dx, dy) / 255.0f : 0.0f;
        }
        // Cleared for untextured triangles, since the scratch array may still hold an earlier
        // triangle's coordinates.
        texcoord[0] = 0.0f;
        texcoord[1] = 0.0f;
        if (texture) {
            const float s = textureBlock.at(0, dx, dy);
            const float t = textureBlock.at(1, dx, dy);
            const float w = textureBlock.at(2, dx, dy);
            if (perspective) {
                // The RDP's W is an inverse depth, so the vertex w is its reciprocal times a
                // constant: W 32768 gives 2000. The coordinates are divided by W here, and s equal
                // to W gives 1024.
                position[3] = 65536000.0f / w;
                texcoord[0] = s / w * 1024.0f;
                texcoord[1] = t / w * 1024.0f;
            } else {
                texcoord[0] = s / 16.0f;
                texcoord[1] = t / 16.0f;
            }
        }
    }
    // Bits 16-18 of the first word are the tile, bits 19-21 the highest mipmap level.
    rdp.drawTriangles(1, scratch.positions.data(), scratch.texcoords.data(), scratch.colors.data(),
                      uint8_t(w0(command, 16, 3)), uint8_t(w0(command, 19, 3)));
    return command + length;
}

} // namespace Vexil::RDPCommands
