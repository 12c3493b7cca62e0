#pragma once
// Display lists, task records and microcodes written into a test's game memory the way a game
// leaves them, for the interpreter's tests, its benchmark and the dlwalk tool's test.
//
// DisplayListWriter lays commands out from an rdram offset on, in the F3D layout or the F3DEX2
// layout; the RDP commands are the same in both. Coordinates are 10.2 fixed point, as on the
// console. plantMicrocode writes the text and data segments of a made-up microcode and registers
// a database entry with a text row and a data row whose digests are those of the planted bytes
// (one-shot XXH3 over them as they lie in game memory), so detection identifies it through its
// real path.
//
// The writers check nothing: tests place everything inside the committed range.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vexil/gbi.h"

namespace Vexil {
class GBIDatabase;
}

namespace Vexil::test {

enum class Layout { F3D, F3DEX2 };

class DisplayListWriter {
public:
    DisplayListWriter(uint8_t* rdram, uint32_t start, Layout layout);

    uint32_t start() const { return first; }
    // The offset of the next command.
    uint32_t address() const { return next; }
    uint32_t commandCount() const { return (next - first) / 8; }

    DisplayListWriter& raw(uint32_t word0, uint32_t word1);
    // Flow: a call returns to the command after it, a branch does not.
    DisplayListWriter& call(uint32_t target);
    DisplayListWriter& branch(uint32_t target);
    DisplayListWriter& end();

    // The RSP's commands.
    DisplayListWriter& matrix(uint32_t address, bool projection, bool load, bool push);
    DisplayListWriter& popMatrix(uint32_t count);
    DisplayListWriter& vertices(uint32_t address, uint32_t count, uint32_t first);
    DisplayListWriter& triangle(uint32_t a, uint32_t b, uint32_t c);
    // Two triangles in one command in the F3DEX2 layout, two G_TRI1 in the F3D layout.
    DisplayListWriter& triangles(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f);
    DisplayListWriter& geometryMode(uint32_t clearBits, uint32_t setBits);
    DisplayListWriter& otherModeL(uint32_t shift, uint32_t length, uint32_t data);
    DisplayListWriter& otherModeH(uint32_t shift, uint32_t length, uint32_t data);
    DisplayListWriter& texture(uint32_t tile, uint32_t level, bool on, uint16_t scaleS, uint16_t scaleT);
    DisplayListWriter& moveWord(uint32_t index, uint32_t offset, uint32_t value);
    DisplayListWriter& segment(uint32_t index, uint32_t address);
    // G_MOVEMEM: in the F3D layout `index` is the command's index byte (0x80 viewport, 0x86 and
    // up lights) and `offset` is unused; in the F3DEX2 layout `index` is the index field (8
    // viewport, 10 lights) and `offset` the byte offset of the record.
    DisplayListWriter& moveMem(uint32_t index, uint32_t offset, uint32_t size, uint32_t address);
    DisplayListWriter& viewport(uint32_t address);
    DisplayListWriter& rdpHalf1(uint32_t value);
    DisplayListWriter& rdpHalf2(uint32_t value);

    // The RDP's commands.
    DisplayListWriter& colorImage(uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address);
    DisplayListWriter& depthImage(uint32_t address);
    DisplayListWriter& textureImage(uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address);
    DisplayListWriter& rdpOtherMode(uint32_t high, uint32_t low);
    DisplayListWriter& combine(uint32_t mux0, uint32_t mux1);
    DisplayListWriter& setTile(uint32_t tile, uint32_t fmt, uint32_t siz, uint32_t line, uint32_t tmem);
    DisplayListWriter& tileSize(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt);
    DisplayListWriter& loadBlock(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t dxt);
    DisplayListWriter& loadTile(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt);
    DisplayListWriter& loadTLUT(uint32_t tile, uint32_t count);
    DisplayListWriter& loadSync();
    DisplayListWriter& pipeSync();
    DisplayListWriter& tileSync();
    DisplayListWriter& fillColor(uint32_t color);
    DisplayListWriter& scissor(uint32_t mode, uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry);
    DisplayListWriter& fillRectangle(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry);
    // Three commands: the rectangle, then s and t (s10.5), then dsdx and dtdy (s5.10).
    DisplayListWriter& textureRectangle(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry, uint32_t tile,
                                        int16_t s, int16_t t, int16_t dsdx, int16_t dtdy, bool flip = false);
    DisplayListWriter& fullSync();

private:
    bool ex2() const { return layout == Layout::F3DEX2; }

    uint8_t* rdram;
    uint32_t first;
    uint32_t next;
    Layout layout;
};

// The game's 64-byte task record as game memory holds it (sixteen host-order words): the
// microcode text address at byte 16, its data address at byte 24 and the display list at 48.
std::array<uint8_t, 64> taskRecord(uint32_t textAddress, uint32_t dataAddress, uint32_t displayList);

struct PlantedMicrocode {
    uint32_t textAddress = 0;
    uint32_t dataAddress = 0;
    uint32_t textSize = 0;
    uint32_t dataSize = 0;
    uint64_t textHash = 0;
    uint64_t dataHash = 0;
    uint32_t entry = 0; // the registered entry's index
    std::string name;
    GBIFamily family = GBIFamily::Unsupported;
};

// Fills the segments with bytes made from `seed` (no two seeds give the same bytes) and, when
// `database` is given, registers the entry with its two rows. The flags are the entry's.
PlantedMicrocode plantMicrocode(uint8_t* rdram, GBIDatabase* database, const std::string& name, GBIFamily family,
                                uint32_t textAddress, uint32_t textSize, uint32_t dataAddress, uint32_t dataSize,
                                uint32_t seed, uint8_t noNearClipping = 0, uint8_t special1UpdatesMatrix = 0,
                                uint8_t pointLighting = 0);
// XXH3-64 (seed 0) of `size` bytes at an rdram offset, as they lie in game memory.
uint64_t segmentDigest(const uint8_t* rdram, uint32_t offset, uint32_t size);
// The planted microcode's two rows in the dlwalk tool's row-file form.
std::string rowFileLines(const PlantedMicrocode& microcode);

} // namespace Vexil::test
