/*
 * Packs graphics commands into pairs of 32-bit words, with the opcode in the top byte of the
 * first, and writes finished lists to memory. The builders keep no state: they return a Command
 * for the caller to collect, except texture_rectangle, which appends its three commands itself.
 * Many fields are not masked, so arguments must fit their bit widths or they spill into the
 * neighbouring field. Both store overloads lay out eight bytes per command, w0 before w1.
 */
#include "gbi.h"

#include "tavric/rdram.h"

namespace fixture::scene::gbi {

namespace {

constexpr uint32_t op(uint32_t opcode) { return opcode << 24; }

// G_MOVEMEM with the record's size, its offset in the microcode's table and the table's index.
Command move_mem(uint32_t index, uint32_t offset, uint32_t size, uint32_t address) {
    // Size and offset are stored in units of 8 bytes, the size less one: 16 bytes at offset 48
    // under index 10 give 0xDC08060A.
    return {op(0xDC) | (((size - 1) / 8) << 19) | ((offset / 8) << 8) | index, address};
}

uint32_t image_word(uint32_t opcode, uint32_t fmt, uint32_t siz, uint32_t width) {
    // The width is stored less one, so 320 becomes 0x13F.
    return op(opcode) | (fmt << 21) | (siz << 19) | ((width - 1) & 0xFFF);
}

} // namespace

Command vertices(uint32_t address, uint32_t count, uint32_t first) {
    // The low field holds the end of the range, first + count, doubled, not the first index: 4
    // vertices from 0 give 0x01004008.
    return {op(0x01) | (count << 12) | ((first + count) << 1), address};
}

// Vertex indices are stored doubled, so the triangle 0, 1, 2 gives 0x05000204.
Command triangle(uint32_t a, uint32_t b, uint32_t c) { return {op(0x05) | (a * 2 << 16) | (b * 2 << 8) | (c * 2), 0}; }

Command triangles(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
    return {op(0x06) | (a * 2 << 16) | (b * 2 << 8) | (c * 2), (d * 2 << 16) | (e * 2 << 8) | (f * 2)};
}

Command texture(bool on, uint16_t scale_s, uint16_t scale_t) {
    return {op(0xD7) | ((on ? 1u : 0u) << 1), (uint32_t(scale_s) << 16) | scale_t};
}

// The second word counts bytes, 64 for each matrix popped.
Command pop_matrix(uint32_t count) { return {op(0xD8) | (((16 - 1) / 8) << 19) | 2, count * 64}; }

// The first word is a mask of the bits to keep, hence the inversion: clearing CULL_BACK (0x400)
// stores 0xFFFBFF. The set bits are ORed in after the mask is applied.
Command geometry_mode(uint32_t clear, uint32_t set) { return {op(0xD9) | (~clear & 0xFFFFFF), set}; }

Command matrix(uint32_t address, uint32_t params) {
    // The push bit is stored inverted.
    return {op(0xDA) | (((64 - 1) / 8) << 19) | ((params ^ MTX_PUSH) & 0xFF), address};
}

Command move_word(uint32_t index, uint32_t offset, uint32_t value) {
    return {op(0xDB) | (index << 16) | offset, value};
}

// Each segment has a four-byte slot in the table, so segment 2 is written at offset 8.
Command segment(uint32_t number, uint32_t physical) { return move_word(6, number * 4, physical); }

Command num_lights(uint32_t count) { return move_word(2, 0, count * 24); }

Command fog(int16_t multiplier, int16_t offset) {
    // The uint16_t casts stop a negative offset's sign bits from overwriting the multiplier: 853
    // and -597 pack to 0x0355FDAB.
    return move_word(8, 0, (uint32_t(uint16_t(multiplier)) << 16) | uint16_t(offset));
}

Command viewport(uint32_t address) { return move_mem(8, 0, 16, address); }

// Slots are 24 bytes apart and the first two belong to look_at_x and look_at_y, so light 1 goes to
// 48 and light 2 to 72. Number 0 would overwrite the look-at y slot.
Command light(uint32_t address, uint32_t number) { return move_mem(10, (number - 1) * 24 + 48, 16, address); }

Command look_at_x(uint32_t address) { return move_mem(10, 0, 16, address); }

Command look_at_y(uint32_t address) { return move_mem(10, 24, 16, address); }

Command call(uint32_t address) { return {op(0xDE), address}; }

// Bit 16 makes the jump one-way: no return address is kept, so the list that branches is not
// resumed, as it is after call.
Command branch(uint32_t address) { return {op(0xDE) | (1u << 16), address}; }

Command end() { return {op(0xDF), 0}; }

// The field's position is stored as 32 - shift - length and its length less one. The data must
// already be shifted into place.
Command other_mode_l(uint32_t shift, uint32_t length, uint32_t data) {
    return {op(0xE2) | ((32 - shift - length) << 8) | (length - 1), data};
}

Command other_mode_h(uint32_t shift, uint32_t length, uint32_t data) {
    return {op(0xE3) | ((32 - shift - length) << 8) | (length - 1), data};
}

Command set_other_mode(uint32_t high, uint32_t low) { return {op(0xEF) | (high & 0xFFFFFF), low}; }

// A two-bit field at bit 14, stored as position 16 and length 1. TT_RGBA16 already carries the
// shift, so mode goes in unchanged.
Command texture_lut(uint32_t mode) { return other_mode_h(14, 2, mode); }

Command color_image(uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address) {
    return {image_word(0xFF, fmt, siz, width), address};
}

Command depth_image(uint32_t address) { return {op(0xFE), address}; }

Command texture_image(uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address) {
    return {image_word(0xFD, fmt, siz, width), address};
}

// The fields of the two cycles are interleaved across both words. Each is masked to its width (4
// bits for colour a and b, 5 for c, 3 for the rest), so the wide zero selectors 15 and 31 fit only
// their own inputs.
Command combine(const Cycle& c0, const Cycle& c1) {
    const uint32_t w0 = op(0xFC) | ((c0.a & 0xF) << 20) | ((c0.c & 0x1F) << 15) | ((c0.aa & 7) << 12) |
                        ((c0.ac & 7) << 9) | ((c1.a & 0xF) << 5) | (c1.c & 0x1F);
    const uint32_t w1 = ((c0.b & 0xF) << 28) | ((c1.b & 0xF) << 24) | ((c1.aa & 7) << 21) | ((c1.ac & 7) << 18) |
                        ((c0.d & 7) << 15) | ((c0.ab & 7) << 12) | ((c0.ad & 7) << 9) | ((c1.d & 7) << 6) |
                        ((c1.ab & 7) << 3) | (c1.ad & 7);
    return {w0, w1};
}

Command set_tile(uint32_t tile, uint32_t fmt, uint32_t siz, uint32_t line, uint32_t tmem, uint32_t palette, uint32_t cm,
                 uint32_t mask, uint32_t shift) {
    const uint32_t w0 = op(0xF5) | (fmt << 21) | (siz << 19) | (line << 9) | tmem;
    // The same cm, mask and shift are written twice, for t in the higher bits and for s in the
    // lower, so both axes behave alike.
    const uint32_t w1 =
        (tile << 24) | (palette << 20) | (cm << 18) | (mask << 14) | (shift << 10) | (cm << 8) | (mask << 4) | shift;
    return {w0, w1};
}

// Corners are taken in 10.2 fixed point, already shifted by the caller: a 32-texel side from 0
// ends at 31 x 4 = 124.
Command tile_size(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt) {
    return {op(0xF2) | ((uls & 0xFFF) << 12) | (ult & 0xFFF), (tile << 24) | ((lrs & 0xFFF) << 12) | (lrt & 0xFFF)};
}

Command load_block(uint32_t tile, uint32_t lrs, uint32_t dxt) {
    return {op(0xF3), (tile << 24) | ((lrs & 0xFFF) << 12) | (dxt & 0xFFF)};
}

Command load_tile(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt) {
    return {op(0xF4) | ((uls & 0xFFF) << 12) | (ult & 0xFFF), (tile << 24) | ((lrs & 0xFFF) << 12) | (lrt & 0xFFF)};
}

// The last entry's index is stored in 10.2, so 16 entries give 60 in the field. The count must be
// at least 1, as 0 would wrap into the tile bits.
Command load_tlut(uint32_t tile, uint32_t count) { return {op(0xF0), (tile << 24) | (((count - 1) << 2) << 12)}; }

Command load_sync() { return {op(0xE6), 0}; }
Command pipe_sync() { return {op(0xE7), 0}; }
Command tile_sync() { return {op(0xE8), 0}; }
Command full_sync() { return {op(0xE9), 0}; }

// The colour is a raw 32-bit pattern, so for a 16-bit image the caller repeats the pixel in both
// halves.
Command fill_color(uint32_t color) { return {op(0xF7), color}; }

Command fog_color(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return {op(0xF8), (uint32_t(r) << 24) | (uint32_t(g) << 16) | (uint32_t(b) << 8) | a};
}

Command prim_color(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return {op(0xFA), (uint32_t(r) << 24) | (uint32_t(g) << 16) | (uint32_t(b) << 8) | a};
}

Command scissor(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    // Whole pixels become 10.2 here, so 320 x 240 from the origin gives 0x005003C0 in the second
    // word.
    return {op(0xED) | ((x0 << 2) << 12) | (y0 << 2), ((x1 << 2) << 12) | (y1 << 2)};
}

Command fill_rectangle(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    // The lower-right corner goes in the first word, the reverse of scissor. Corners are
    // inclusive, so a 320-pixel row ends at x1 = 319.
    return {op(0xF6) | ((x1 << 2) << 12) | (y1 << 2), ((x0 << 2) << 12) | (y0 << 2)};
}

void texture_rectangle(std::vector<Command>& list, uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry,
                       uint32_t tile, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy) {
    // The three commands form one primitive and must stay adjacent in this order. The corners are
    // not shifted here, unlike those of fill_rectangle.
    list.push_back(
        {op(0xE4) | ((lrx & 0xFFF) << 12) | (lry & 0xFFF), (tile << 24) | ((ulx & 0xFFF) << 12) | (uly & 0xFFF)});
    list.push_back({op(0xE1), (uint32_t(uint16_t(s)) << 16) | uint16_t(t)});
    list.push_back({op(0xF1), (uint32_t(uint16_t(dsdx)) << 16) | uint16_t(dtdy)});
}

void store(std::vector<uint8_t>& image, uint32_t offset, const std::vector<Command>& list) {
    // Writing byte by byte, high byte first, gives the same image on any host. The image is not
    // grown, so it must already hold offset + 8 bytes per command.
    const auto put = [&](uint32_t at, uint32_t word) {
        image[at] = uint8_t(word >> 24);
        image[at + 1] = uint8_t(word >> 16);
        image[at + 2] = uint8_t(word >> 8);
        image[at + 3] = uint8_t(word);
    };
    for (size_t i = 0; i < list.size(); ++i) {
        put(offset + uint32_t(i * 8), list[i].w0);
        put(offset + uint32_t(i * 8 + 4), list[i].w1);
    }
}

void store(uint8_t* rdram, uint32_t address, const std::vector<Command>& list) {
    for (size_t i = 0; i < list.size(); ++i) {
        tavric::rdram::write_u32(rdram, address + uint32_t(i * 8), list[i].w0);
        tavric::rdram::write_u32(rdram, address + uint32_t(i * 8 + 4), list[i].w1);
    }
}

} // namespace fixture::scene::gbi
