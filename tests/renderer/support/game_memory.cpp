/*
 * Lays out console records in a test's rdram block. Writers take rdram offsets, and their stores
 * end in tavric's rdram functions at the address console() forms, so the host's byte arrangement
 * is left to that library. Records made of halfwords or words go through writeU16 and writeU32,
 * while lights and images are first built as big-endian byte vectors and handed to writeBytes.
 */
#include "game_memory.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "tavric/rdram.h"
#include "tavric/rdram_block.h"

namespace Vexil::test {

namespace {

uint32_t console(uint32_t offset) { return tavric::rdram::base_address + offset; }

// Truncates toward zero: 1.5 gives 98304 (0x18000) and -0.5 gives -32768. The value must lie
// within the s15.16 range, because converting a larger double to int32_t is undefined.
int32_t fixedPoint(float value) { return int32_t(std::trunc(double(value) * 65536.0)); }

} // namespace

TestRDRAM::TestRDRAM() : block(tavric::allocate_rdram()) { EXPECT_NE(block, nullptr) << "no game memory block"; }

TestRDRAM::~TestRDRAM() {
    // EXPECT_NE in the constructor records a failure without stopping the test, so a null block
    // can get this far.
    if (block != nullptr) {
        tavric::free_rdram(block);
    }
}

void writeU32(uint8_t* rdram, uint32_t offset, uint32_t value) {
    tavric::rdram::write_u32(rdram, console(offset), value);
}

void writeU16(uint8_t* rdram, uint32_t offset, uint16_t value) {
    tavric::rdram::write_u16(rdram, console(offset), value);
}

void writeU8(uint8_t* rdram, uint32_t offset, uint8_t value) { tavric::rdram::write_u8(rdram, console(offset), value); }

void writeBytes(uint8_t* rdram, uint32_t offset, const std::vector<uint8_t>& bytes) {
    tavric::rdram::copy_to_rdram(rdram, console(offset), bytes.data(), bytes.size());
}

void writeVertex(uint8_t* rdram, uint32_t offset, const TestVertex& vertex) {
    // The casts keep the two's complement bits, so x = -2 is stored as 0xFFFE.
    writeU16(rdram, offset + 0, uint16_t(vertex.x));
    writeU16(rdram, offset + 2, uint16_t(vertex.y));
    writeU16(rdram, offset + 4, uint16_t(vertex.z));
    writeU16(rdram, offset + 6, vertex.flag);
    writeU16(rdram, offset + 8, uint16_t(vertex.s));
    writeU16(rdram, offset + 10, uint16_t(vertex.t));
    for (uint32_t i = 0; i < 4; i++) {
        writeU8(rdram, offset + 12 + i, vertex.color[i]);
    }
}

void writeVertices(uint8_t* rdram, uint32_t offset, const std::vector<TestVertex>& vertices) {
    for (size_t i = 0; i < vertices.size(); i++) {
        writeVertex(rdram, offset + uint32_t(i) * 16, vertices[i]);
    }
}

void writeFixedPointMatrix(uint8_t* rdram, uint32_t offset, const int32_t (&elements)[4][4]) {
    for (uint32_t i = 0; i < 16; i++) {
        // Unsigned, so the shift below moves plain bits. For example -1.5 is 0xFFFE8000, split
        // into the integer half 0xFFFE (-2) and the fraction 0x8000 (+0.5). Element [1][1] is i =
        // 5 and lands at offsets 10 and 42.
        const uint32_t value = uint32_t(elements[i / 4][i % 4]);
        writeU16(rdram, offset + i * 2, uint16_t(value >> 16));
        writeU16(rdram, offset + 32 + i * 2, uint16_t(value));
    }
}

void writeFixedPointMatrix(uint8_t* rdram, uint32_t offset, const float (&elements)[4][4]) {
    int32_t fixed[4][4];
    for (uint32_t i = 0; i < 16; i++) {
        fixed[i / 4][i % 4] = fixedPoint(elements[i / 4][i % 4]);
    }
    writeFixedPointMatrix(rdram, offset, fixed);
}

void writeFloatMatrix(uint8_t* rdram, uint32_t offset, const float (&elements)[4][4]) {
    for (uint32_t i = 0; i < 16; i++) {
        // Stores the bit pattern, not a converted number: 1.0f becomes 0x3F800000.
        writeU32(rdram, offset + i * 4, std::bit_cast<uint32_t>(elements[i / 4][i % 4]));
    }
}

void writeViewport(uint8_t* rdram, uint32_t offset, const int16_t (&scale)[3], const int16_t (&translate)[3]) {
    for (uint32_t i = 0; i < 3; i++) {
        writeU16(rdram, offset + i * 2, uint16_t(scale[i]));
        writeU16(rdram, offset + 8 + i * 2, uint16_t(translate[i]));
    }
    // Clears the two pad halfwords, so nothing written there earlier remains in the record.
    writeU16(rdram, offset + 6, 0);
    writeU16(rdram, offset + 14, 0);
}

void writeLight(uint8_t* rdram, uint32_t offset, const uint8_t (&color)[3], const int8_t (&direction)[3]) {
    // Bytes not set below go out as zero, among them 3 and 7, where writePointLight puts kc and
    // kl.
    std::vector<uint8_t> bytes(16, 0);
    for (uint32_t i = 0; i < 3; i++) {
        bytes[i] = color[i];
        bytes[4 + i] = color[i];
        bytes[8 + i] = uint8_t(direction[i]);
    }
    writeBytes(rdram, offset, bytes);
}

void writePointLight(uint8_t* rdram, uint32_t offset, const uint8_t (&color)[3], const int16_t (&position)[3],
                     uint8_t kc, uint8_t kl, uint8_t kq) {
    std::vector<uint8_t> bytes(16, 0);
    for (uint32_t i = 0; i < 3; i++) {
        bytes[i] = color[i];
        bytes[4 + i] = color[i];
        // Split by hand, high byte first, because writeBytes expects console order: -2 becomes
        // 0xFF, 0xFE.
        bytes[8 + i * 2] = uint8_t(uint16_t(position[i]) >> 8);
        bytes[9 + i * 2] = uint8_t(position[i]);
    }
    bytes[3] = kc;
    bytes[7] = kl;
    bytes[14] = kq;
    writeBytes(rdram, offset, bytes);
}

void writeLookAt(uint8_t* rdram, uint32_t offset, const int8_t (&direction)[3]) {
    writeLight(rdram, offset, {0, 0, 0}, direction);
}

void writeImage(uint8_t* rdram, uint32_t offset, uint32_t siz, uint32_t width, uint32_t height,
                uint32_t (*pixel)(uint32_t x, uint32_t y)) {
    const uint32_t bits = 4u << siz;
    const uint64_t rowBits = uint64_t(width) * bits;
    // Rounds up to whole bytes: a 3 x 3 image of 4-bit pixels has 36 bits and takes 5 bytes.
    std::vector<uint8_t> bytes(size_t((rowBits * height + 7) / 8), 0);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            // Rows follow each other without padding, so a 4-bit row can start in mid-byte: at
            // width 3, pixel (0, 1) is at bit 12, the low nibble of byte 1.
            const uint64_t bit = y * rowBits + uint64_t(x) * bits;
            const uint32_t value = pixel(x, y);
            if (bits == 4) {
                // ORed in, since the neighbouring pixel shares the byte; this relies on the vector
                // starting at zero.
                bytes[bit / 8] |= uint8_t((value & 0xF) << ((bit % 8) == 0 ? 4 : 0));
                continue;
            }
            for (uint32_t b = 0; b < bits / 8; b++) {
                // Most significant byte first: a 16-bit pixel shifts by 8 and then 0, an 8-bit one
                // by 0.
                bytes[bit / 8 + b] = uint8_t(value >> (bits - 8 - b * 8));
            }
        }
    }
    writeBytes(rdram, offset, bytes);
}

} // namespace Vexil::test
