#pragma once
// Game memory for renderer tests: a fresh rdram block per test and writers that lay the
// console's records out in it the way a game would, under the rules of tavric/rdram.h (words in
// host order, halfwords at offset XOR 2, bytes at offset XOR 3). Offsets are rdram offsets (the
// physical addresses display lists use), not console virtual addresses.
//
// The writers check nothing: tests place their records inside the committed range.

#include <cstdint>
#include <vector>

namespace Vexil::test {

// The runtime's 4 GiB reservation with its first 512 MiB committed, released when it goes. The
// test fails when the block cannot be made.
class TestRDRAM {
public:
    TestRDRAM();
    ~TestRDRAM();
    TestRDRAM(const TestRDRAM&) = delete;
    TestRDRAM& operator=(const TestRDRAM&) = delete;

    uint8_t* get() const { return block; }
    operator uint8_t*() const { return block; }

private:
    uint8_t* block = nullptr;
};

// The standard 16-byte vertex: s16 x, y, z, u16 flag, s16 s, t (10.5), then r, g, b, a (or a
// signed normal and alpha when lit).
struct TestVertex {
    int16_t x = 0;
    int16_t y = 0;
    int16_t z = 0;
    uint16_t flag = 0;
    int16_t s = 0;
    int16_t t = 0;
    uint8_t color[4] = {};
};

void writeU32(uint8_t* rdram, uint32_t offset, uint32_t value);
void writeU16(uint8_t* rdram, uint32_t offset, uint16_t value);
void writeU8(uint8_t* rdram, uint32_t offset, uint8_t value);
// `bytes` in the console's order from `offset` on.
void writeBytes(uint8_t* rdram, uint32_t offset, const std::vector<uint8_t>& bytes);

void writeVertex(uint8_t* rdram, uint32_t offset, const TestVertex& vertex);
void writeVertices(uint8_t* rdram, uint32_t offset, const std::vector<TestVertex>& vertices);
// The microcode's matrix from s15.16 elements in row order: the 16 integer halves, then the 16
// fraction halves.
void writeFixedPointMatrix(uint8_t* rdram, uint32_t offset, const int32_t (&elements)[4][4]);
// The same from float elements, each truncated to s15.16.
void writeFixedPointMatrix(uint8_t* rdram, uint32_t offset, const float (&elements)[4][4]);
// 16 single-precision values in row order, one per word.
void writeFloatMatrix(uint8_t* rdram, uint32_t offset, const float (&elements)[4][4]);
// s16 scale x, y, z, pad, then s16 translate x, y, z, pad (x and y in 10.2).
void writeViewport(uint8_t* rdram, uint32_t offset, const int16_t (&scale)[3], const int16_t (&translate)[3]);
// A directional light: colour in bytes 0-2 and again in 4-6, the signed direction in 8-10.
void writeLight(uint8_t* rdram, uint32_t offset, const uint8_t (&color)[3], const int8_t (&direction)[3]);
// A point light: colour, the constant and linear attenuations in bytes 3 and 7, the s16 position
// in bytes 8-13 and the quadratic attenuation in byte 14.
void writePointLight(uint8_t* rdram, uint32_t offset, const uint8_t (&color)[3], const int16_t (&position)[3],
                     uint8_t kc, uint8_t kl, uint8_t kq);
// A look-at record: the light format with only the direction set.
void writeLookAt(uint8_t* rdram, uint32_t offset, const int8_t (&direction)[3]);
// An image of `width` x `height` pixels of 2^siz / 2 bytes each (siz 0 4-bit to 3 32-bit), row
// after row; `pixel(x, y)` gives each pixel's value, written big-endian in its own width (two
// 4-bit pixels share a byte, the first in the high nibble).
void writeImage(uint8_t* rdram, uint32_t offset, uint32_t siz, uint32_t width, uint32_t height,
                uint32_t (*pixel)(uint32_t x, uint32_t y));

} // namespace Vexil::test
