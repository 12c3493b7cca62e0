/*
 * Builds a display list and the matrices, viewport and vertices it points to, at fixed offsets in
 * game memory, so that benchmarks walk the same commands each run. writeFrame stores the records
 * first, then emits set-up commands, repeated drawing blocks, padding and the end through one
 * writer, whose running command count decides when blocks and padding stop.
 * identifyPlantedMicrocode readies an interpreter for the same F3DEX2 layout.
 */
#include "synthetic_frame.h"

#include "display_list_writer.h"
#include "tavric/rdram.h"
#include "vexil/display_list_interpreter.h"
#include "vexil/state.h"

namespace bench {

namespace {

using Vexil::test::DisplayListWriter;
using Vexil::test::Layout;

// At 64 bytes a matrix, the models end at 0x10200, where the projection starts; it ends at
// 0x10240, below the viewport.
constexpr uint32_t MatrixAddress = 0x10000; // eight model matrices, then the projection
constexpr uint32_t ViewportAddress = 0x10400;
constexpr uint32_t VertexAddress = 0x11000;
constexpr uint32_t TextureAddress = 0x12000;

void storeHalf(uint8_t* rdram, uint32_t offset, uint16_t value) {
    tavric::rdram::write_u16(rdram, tavric::rdram::base_address + offset, value);
}

// s15.16 elements, the 16 integer halves then the 16 fraction halves.
void storeMatrix(uint8_t* rdram, uint32_t offset, const float (&m)[4][4]) {
    for (uint32_t i = 0; i < 16; i++) {
        // Truncates towards zero; the halves are then split as unsigned bits: -10 becomes
        // 0xFFF60000, stored as 0xFFF6 and 0, while 0.1 becomes 6553, stored as 0 and 0x1999.
        const int32_t fixed = int32_t(m[i / 4][i % 4] * 65536.0f);
        storeHalf(rdram, offset + i * 2, uint16_t(uint32_t(fixed) >> 16));
        storeHalf(rdram, offset + 32 + i * 2, uint16_t(uint32_t(fixed) & 0xFFFF));
    }
}

} // namespace

uint32_t writeFrame(uint8_t* rdram, uint32_t commands) {
    const float projection[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, -1}, {0, 0, -2, 0}};
    storeMatrix(rdram, MatrixAddress + 8 * 64, projection);
    for (uint32_t i = 0; i < 8; i++) {
        const float model[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {float(i) * 0.1f, 0, -10, 1}};
        storeMatrix(rdram, MatrixAddress + i * 64, model);
    }
    const uint16_t viewport[8] = {640, 480, 511, 0, 640, 480, 512, 0};
    for (uint32_t i = 0; i < 8; i++) {
        storeHalf(rdram, ViewportAddress + i * 2, viewport[i]);
    }
    // A grid of vertices with texture coordinates and colours.
    for (uint32_t v = 0; v < 32; v++) {
        const uint32_t offset = VertexAddress + v * 16;
        storeHalf(rdram, offset, uint16_t(int16_t(v % 8) - 4));
        storeHalf(rdram, offset + 2, uint16_t(int16_t(v / 8) - 2));
        storeHalf(rdram, offset + 4, 0);
        storeHalf(rdram, offset + 8, uint16_t(v * 64));
        storeHalf(rdram, offset + 10, uint16_t(v * 32));
        storeHalf(rdram, offset + 12, 0xFF80);
        storeHalf(rdram, offset + 14, uint16_t(0x4000 | v));
    }

    DisplayListWriter frame(rdram, FrameAddress, Layout::F3DEX2);
    frame.colorImage(0, 2, 320, 0x300000)
        .depthImage(0x340000)
        .viewport(ViewportAddress)
        .matrix(MatrixAddress + 8 * 64, true, true, false)
        .geometryMode(0, 0x00000400)
        .texture(0, 0, true, 0x8000, 0x8000)
        .combine(0x127E24, 0xFFFFF9FC)
        .rdpOtherMode(0x00082C10, 0x00504240);
    // A block starts only if all of it fits with the end command: matrix, vertices, 16 triangle
    // pairs and seven texture commands make 25, which leaves three of the 28 for the rectangle.
    // Change the 28 along with the block.
    for (uint32_t block = 0; frame.commandCount() + 28 + 1 <= commands; block++) {
        frame.matrix(MatrixAddress + (block % 8) * 64, false, true, false).vertices(VertexAddress, 32, 0);
        for (uint32_t quad = 0; quad < 16; quad++) {
            // Wraps before the last row of eight, so the highest index, a + 9 with a = 22, is 31,
            // the last vertex loaded.
            const uint32_t a = (quad * 2) % 24;
            frame.triangles(a, a + 1, a + 8, a + 1, a + 9, a + 8);
        }
        frame.textureImage(0, 2, 1, TextureAddress + (block % 4) * 0x800)
            .setTile(7, 0, 2, 0, 0)
            .loadSync()
            .loadBlock(7, 0, 0, 1023, 256)
            .pipeSync()
            .setTile(0, 0, 2, 8, 0)
            .tileSize(0, 0, 0, 31 << 2, 31 << 2)
            .textureRectangle(40, 40, 200, 200, 0, 0, 0, 1024, 1024);
    }
    // Stops one short, so that the end command brings the count to exactly `commands`.
    while (frame.commandCount() + 1 < commands) {
        frame.pipeSync();
    }
    frame.end();
    return frame.commandCount();
}

bool identifyPlantedMicrocode(uint8_t* rdram, Vexil::DisplayListInterpreter& interpreter, Vexil::State& dl) {
    Vexil::test::plantMicrocode(rdram, &interpreter.registry.database(), "bench F3DEX2", Vexil::GBIFamily::F3DEX2,
                                TextAddress, 0x1390, DataAddress, 0x420, 9);
    interpreter.setState(&dl);
    interpreter.loadMicrocode(TextAddress, DataAddress, true);
    return interpreter.currentGBI != nullptr;
}

} // namespace bench
