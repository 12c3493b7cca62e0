/*
 * Encodes display-list commands into a test's rdram: each writer method packs its operands into
 * two words and passes them to raw, directly or through another method, and raw stores them and
 * moves the write position on. Methods return the writer, so calls chain and their order is the
 * order in memory. Commands of the RSP choose opcode and field positions by layout, while those of
 * the RDP are packed one way for both. The free functions at the end build a task record, fill and
 * hash made-up microcode segments, and print the resulting digests as text rows.
 */
#include "display_list_writer.h"

#include <xxhash.h>

#include <cstring>

#include <fmt/format.h>

#include "tavric/rdram.h"
#include "vexil/gbi_database.h"

namespace Vexil::test {

namespace {

// Callers work in offsets from the start of rdram, while write_u32 takes a game address, hence the
// added base. Byte order within a word is left to write_u32.
void storeWord(uint8_t* rdram, uint32_t offset, uint32_t value) {
    tavric::rdram::write_u32(rdram, tavric::rdram::base_address + offset, value);
}

// Puts the opcode in the top byte, so op(0xDE) is 0xDE000000. The operands are ORed in below it
// and must stay within 24 bits, or they would alter the opcode.
constexpr uint32_t op(uint32_t opcode) { return opcode << 24; }

} // namespace

DisplayListWriter::DisplayListWriter(uint8_t* block, uint32_t startOffset, Layout commandLayout)
    : rdram(block), first(startOffset), next(startOffset), layout(commandLayout) {}

DisplayListWriter& DisplayListWriter::raw(uint32_t word0, uint32_t word1) {
    storeWord(rdram, next, word0);
    storeWord(rdram, next + 4, word1);
    // A command is two words, and commandCount divides by the same eight bytes, so storing
    // anything by another route would throw the count off.
    next += 8;
    return *this;
}

DisplayListWriter& DisplayListWriter::call(uint32_t target) { return raw(op(ex2() ? 0xDE : 0x06), target); }

DisplayListWriter& DisplayListWriter::branch(uint32_t target) {
    // Bit 16 is what separates a branch from a call, as it tells the interpreter not to keep a
    // return address: 0xDE010000 against 0xDE000000.
    return raw(op(ex2() ? 0xDE : 0x06) | (1u << 16), target);
}

DisplayListWriter& DisplayListWriter::end() { return raw(op(ex2() ? 0xDF : 0xB8), 0); }

DisplayListWriter& DisplayListWriter::matrix(uint32_t address, bool projection, bool load, bool push) {
    if (ex2()) {
        // The push bit is stored inverted.
        const uint32_t params = (projection ? 0x04 : 0) | (load ? 0x02 : 0) | (push ? 0 : 0x01);
        // The size field counts eight-byte units less one, so a 64-byte matrix gives 63 / 8 = 7.
        // Projection, load and push together make 0xDA380006.
        return raw(op(0xDA) | (((64 - 1) / 8) << 19) | params, address);
    }
    // The projection bit is 0x01 here but 0x04 in the other layout, and push is stored directly.
    // Projection with load and no push gives 0x01030040.
    const uint32_t params = (projection ? 0x01 : 0) | (load ? 0x02 : 0) | (push ? 0x04 : 0);
    return raw(op(0x01) | (params << 16) | 64, address);
}

DisplayListWriter& DisplayListWriter::popMatrix(uint32_t count) {
    if (ex2()) {
        // The amount is in bytes, 64 for each matrix, so two matrices give 128 in a single
        // command. A count of 0 still writes a command here, while the loop below writes none.
        return raw(op(0xD8) | (((16 - 1) / 8) << 19) | 2, count * 64);
    }
    // One matrix per command in this layout.
    for (uint32_t i = 0; i < count; i++) {
        raw(op(0xBD), 0);
    }
    return *this;
}

DisplayListWriter& DisplayListWriter::vertices(uint32_t address, uint32_t count, uint32_t firstIndex) {
    if (ex2()) {
        // This layout stores the index just past the last vertex, doubled, and not the first
        // index. Three vertices from index 0 give 0x01003006.
        return raw(op(0x01) | (count << 12) | ((firstIndex + count) << 1), address);
    }
    // Count less one and the first index have four bits each and are not masked, so count must be
    // 1 to 16 and firstIndex at most 15. Three vertices from index 0 give 0x04200030, the low part
    // being 48 bytes.
    return raw(op(0x04) | ((count - 1) << 20) | (firstIndex << 16) | (count * 16), address);
}

DisplayListWriter& DisplayListWriter::triangle(uint32_t a, uint32_t b, uint32_t c) {
    if (ex2()) {
        // Indices are stored doubled here and times ten in the other layout, one byte each.
        // Triangle 1, 2, 3 gives 0x05020406 here, and a second word of 0x000A141E there.
        return raw(op(0x05) | (a * 2 << 16) | (b * 2 << 8) | (c * 2), 0);
    }
    return raw(op(0xBF), (a * 10 << 16) | (b * 10 << 8) | (c * 10));
}

DisplayListWriter& DisplayListWriter::triangles(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                                uint32_t f) {
    if (ex2()) {
        return raw(op(0x06) | (a * 2 << 16) | (b * 2 << 8) | (c * 2), (d * 2 << 16) | (e * 2 << 8) | (f * 2));
    }
    triangle(a, b, c);
    return triangle(d, e, f);
}

DisplayListWriter& DisplayListWriter::geometryMode(uint32_t clearBits, uint32_t setBits) {
    if (ex2()) {
        // One command does both jobs, and its first word holds the bits to keep, so clearing bit 0
        // gives 0xD9FFFFFE. The mask stops the inverted upper bits from overwriting the opcode.
        return raw(op(0xD9) | (~clearBits & 0xFFFFFF), setBits);
    }
    // Clearing comes before setting, so a bit named in both arguments ends up set.
    raw(op(0xB6), clearBits);
    return raw(op(0xB7), setBits);
}

DisplayListWriter& DisplayListWriter::otherModeL(uint32_t shift, uint32_t length, uint32_t data) {
    if (ex2()) {
        // The shift is stored counted from the top and the length less one: shift 3 with length 29
        // gives 0xE200001C, against 0xB900031D in the other layout. Length must be at least 1 and
        // shift plus length at most 32. The data is written as given, so it must already sit at
        // its bit position.
        return raw(op(0xE2) | ((32 - shift - length) << 8) | (length - 1), data);
    }
    return raw(op(0xB9) | (shift << 8) | length, data);
}

DisplayListWriter& DisplayListWriter::otherModeH(uint32_t shift, uint32_t length, uint32_t data) {
    if (ex2()) {
        return raw(op(0xE3) | ((32 - shift - length) << 8) | (length - 1), data);
    }
    return raw(op(0xBA) | (shift << 8) | length, data);
}

DisplayListWriter& DisplayListWriter::texture(uint32_t tile, uint32_t level, bool on, uint16_t scaleS,
                                              uint16_t scaleT) {
    // Widened before the shift, because a uint16_t would be promoted to int and a scale such as
    // 0xFFFF would overflow it.
    const uint32_t scales = (uint32_t(scaleS) << 16) | scaleT;
    if (ex2()) {
        // The on flag sits in bit 1 here and in bit 0 in the other layout.
        return raw(op(0xD7) | (level << 11) | (tile << 8) | ((on ? 1u : 0u) << 1), scales);
    }
    return raw(op(0xBB) | (level << 11) | (tile << 8) | (on ? 1u : 0u), scales);
}

DisplayListWriter& DisplayListWriter::moveWord(uint32_t index, uint32_t offset, uint32_t value) {
    if (ex2()) {
        return raw(op(0xDB) | (index << 16) | offset, value);
    }
    return raw(op(0xBC) | (offset << 8) | index, value);
}

DisplayListWriter& DisplayListWriter::segment(uint32_t index, uint32_t address) {
    // Index 6 selects the segment table, whose entries are four bytes apart. Segment 2 gives a
    // first word of 0xDB060008 in one layout and 0xBC000806 in the other, where offset and index
    // trade places.
    return moveWord(6, index * 4, address);
}

DisplayListWriter& DisplayListWriter::moveMem(uint32_t index, uint32_t offset, uint32_t size, uint32_t address) {
    if (ex2()) {
        // Size is stored in eight-byte units less one and offset in eight-byte units, so an offset
        // that is not a multiple of 8 is rounded down. The 16-byte viewport gives 0xDC080008,
        // against 0x03800010 in the other layout.
        return raw(op(0xDC) | (((size - 1) / 8) << 19) | ((offset / 8) << 8) | index, address);
    }
    return raw(op(0x03) | (index << 16) | size, address);
}

DisplayListWriter& DisplayListWriter::viewport(uint32_t address) {
    return ex2() ? moveMem(8, 0, 16, address) : moveMem(0x80, 0, 16, address);
}

DisplayListWriter& DisplayListWriter::rdpHalf1(uint32_t value) { return raw(op(ex2() ? 0xE1 : 0xB4), value); }

DisplayListWriter& DisplayListWriter::rdpHalf2(uint32_t value) { return raw(op(ex2() ? 0xF1 : 0xB3), value); }

namespace {

uint32_t imageWord0(uint32_t opcode, uint32_t fmt, uint32_t siz, uint32_t width) {
    // The width is stored less one in 12 bits, so 320 becomes 0x13F.
    return op(opcode) | (fmt << 21) | (siz << 19) | ((width - 1) & 0xFFF);
}

uint32_t tileWord0(uint32_t opcode, uint32_t uls, uint32_t ult) {
    // Each coordinate is cut to 12 bits so that a large one cannot spill into its neighbour or the
    // opcode.
    return op(opcode) | ((uls & 0xFFF) << 12) | (ult & 0xFFF);
}

uint32_t tileWord1(uint32_t tile, uint32_t lrs, uint32_t lrt) {
    return (tile << 24) | ((lrs & 0xFFF) << 12) | (lrt & 0xFFF);
}

} // namespace

DisplayListWriter& DisplayListWriter::colorImage(uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address) {
    return raw(imageWord0(0xFF, fmt, siz, width), address);
}

DisplayListWriter& DisplayListWriter::depthImage(uint32_t address) { return raw(op(0xFE), address); }

DisplayListWriter& DisplayListWriter::textureImage(uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address) {
    return raw(imageWord0(0xFD, fmt, siz, width), address);
}

DisplayListWriter& DisplayListWriter::rdpOtherMode(uint32_t high, uint32_t low) {
    return raw(op(0xEF) | (high & 0xFFFFFF), low);
}

DisplayListWriter& DisplayListWriter::combine(uint32_t mux0, uint32_t mux1) {
    // Only mux0 shares its word with the opcode, so only it is cut to 24 bits. combinerWords
    // returns that word as the second of its pair.
    return raw(op(0xFC) | (mux0 & 0xFFFFFF), mux1);
}

DisplayListWriter& DisplayListWriter::setTile(uint32_t tile, uint32_t fmt, uint32_t siz, uint32_t line, uint32_t tmem) {
    // The second word carries nothing but the tile index, which leaves palette, clamp, mirror,
    // mask and shift at zero.
    return raw(op(0xF5) | (fmt << 21) | (siz << 19) | (line << 9) | tmem, tile << 24);
}

DisplayListWriter& DisplayListWriter::tileSize(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt) {
    return raw(tileWord0(0xF2, uls, ult), tileWord1(tile, lrs, lrt));
}

DisplayListWriter& DisplayListWriter::loadBlock(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t dxt) {
    // The place of the lower T coordinate holds dxt in this command.
    return raw(tileWord0(0xF3, uls, ult), tileWord1(tile, lrs, dxt));
}

DisplayListWriter& DisplayListWriter::loadTile(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt) {
    return raw(tileWord0(0xF4, uls, ult), tileWord1(tile, lrs, lrt));
}

DisplayListWriter& DisplayListWriter::loadTLUT(uint32_t tile, uint32_t count) {
    // The last entry's index is written as a 10.2 coordinate: 256 entries give 255 * 4 = 0x3FC.
    // Count must be at least 1.
    return raw(tileWord0(0xF0, 0, 0), tileWord1(tile, (count - 1) << 2, 0));
}

DisplayListWriter& DisplayListWriter::loadSync() { return raw(op(0xE6), 0); }

DisplayListWriter& DisplayListWriter::pipeSync() { return raw(op(0xE7), 0); }

DisplayListWriter& DisplayListWriter::tileSync() { return raw(op(0xE8), 0); }

DisplayListWriter& DisplayListWriter::fillColor(uint32_t color) { return raw(op(0xF7), color); }

DisplayListWriter& DisplayListWriter::scissor(uint32_t mode, uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry) {
    return raw(tileWord0(0xED, ulx, uly), (mode << 24) | ((lrx & 0xFFF) << 12) | (lry & 0xFFF));
}

DisplayListWriter& DisplayListWriter::fillRectangle(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry) {
    // The lower right corner goes in the first word and the upper left in the second, the reverse
    // of scissor. A full 320 by 240 screen, 0, 0 to 1276, 956, starts with 0xF64FC3BC.
    return raw(tileWord0(0xF6, lrx, lry), ((ulx & 0xFFF) << 12) | (uly & 0xFFF));
}

DisplayListWriter& DisplayListWriter::textureRectangle(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry,
                                                       uint32_t tile, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy,
                                                       bool flip) {
    raw(tileWord0(flip ? 0xE5 : 0xE4, lrx, lry), tileWord1(tile, ulx, uly));
    // Going through uint16_t keeps a negative value within its half: a t of -1 becomes 0xFFFF,
    // where direct widening would set the upper bits and overwrite s. The two half commands must
    // follow the rectangle directly, and their opcodes do depend on the layout.
    rdpHalf1((uint32_t(uint16_t(s)) << 16) | uint16_t(t));
    return rdpHalf2((uint32_t(uint16_t(dsdx)) << 16) | uint16_t(dtdy));
}

DisplayListWriter& DisplayListWriter::fullSync() { return raw(op(0xE9), 0); }

std::array<uint8_t, 64> taskRecord(uint32_t textAddress, uint32_t dataAddress, uint32_t displayList) {
    uint32_t words[16] = {};
    words[0] = 1; // a graphics task
    words[4] = textAddress;
    words[6] = dataAddress;
    words[12] = displayList;
    std::array<uint8_t, 64> bytes{};
    std::memcpy(bytes.data(), words, sizeof(words));
    return bytes;
}

uint64_t segmentDigest(const uint8_t* rdram, uint32_t offset, uint32_t size) {
    // Hashes the raw bytes in place without going through the word accessors, so the digest
    // depends on how write_u32 lays words out.
    return XXH3_64bits(rdram + offset, size);
}

PlantedMicrocode plantMicrocode(uint8_t* rdram, GBIDatabase* database, const std::string& name, GBIFamily family,
                                uint32_t textAddress, uint32_t textSize, uint32_t dataAddress, uint32_t dataSize,
                                uint32_t seed, uint8_t noNearClipping, uint8_t special1UpdatesMatrix,
                                uint8_t pointLighting) {
    // A small xorshift generator: every seed gives its own bytes.
    uint32_t value = seed * 2654435761u + 0x9E3779B9u;
    // Both calls share one generator state, so the data segment continues the text's sequence, and
    // swapping the calls would change both digests. Whole words are written: a size of 6 fills 8
    // bytes, of which the digest covers 6.
    const auto fill = [&](uint32_t offset, uint32_t size) {
        for (uint32_t i = 0; i < size; i += 4) {
            value ^= value << 13;
            value ^= value >> 17;
            value ^= value << 5;
            storeWord(rdram, offset + i, value);
        }
    };
    fill(textAddress, textSize);
    fill(dataAddress, dataSize);

    PlantedMicrocode planted;
    planted.textAddress = textAddress;
    planted.dataAddress = dataAddress;
    planted.textSize = textSize;
    planted.dataSize = dataSize;
    // Hashed only after both fills, so the digests describe the bytes as they finally lie in
    // memory.
    planted.textHash = segmentDigest(rdram, textAddress, textSize);
    planted.dataHash = segmentDigest(rdram, dataAddress, dataSize);
    planted.name = name;
    planted.family = family;
    // Without a database the bytes are still planted and hashed, and entry keeps its default of 0.
    if (database != nullptr) {
        // The entry has to be added first, because both rows refer to it by the index this
        // returns.
        planted.entry =
            database->addEntry(GBIEntry{name, family, noNearClipping, special1UpdatesMatrix, pointLighting});
        database->addTextRow(GBIHashRow{textSize, planted.textHash, {planted.entry}});
        database->addDataRow(GBIHashRow{dataSize, planted.dataHash, {planted.entry}});
    }
    return planted;
}

std::string rowFileLines(const PlantedMicrocode& microcode) {
    const uint32_t family = uint32_t(microcode.family);
    // The family is written as a plain number and the digest is padded to 16 hexadecimal digits.
    // The text row comes first, and each row ends with its own newline.
    return fmt::format("text 0x{:X} 0x{:016X} {} 0 0 0 {}\n", microcode.textSize, microcode.textHash, family,
                       microcode.name) +
           fmt::format("data 0x{:X} 0x{:016X} {} 0 0 0 {}\n", microcode.dataSize, microcode.dataHash, family,
                       microcode.name);
}

} // namespace Vexil::test
