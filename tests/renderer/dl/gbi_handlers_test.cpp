// Command handlers as decoders: each case runs a handler on its command in a fresh scene and the
// RSP or RDP operation with the fields written out by hand in another, and compares what both
// left (the RSP and RDP records and the workload's dump), which must also differ from a scene
// where nothing ran. Then the handlers that move the cursor, and commands that do nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "display_list_writer.h"
#include "geometry_fixture.h"
#include "vexil/gbi_handlers.h"
#include "vexil/workload_dump.h"

namespace Vexil::test {
namespace {

// Each call of run writes its commands here again, so one case's words replace those of the case
// before.
constexpr uint32_t CommandAddress = 0x8000;
// The scene puts the matrix at offset 0, the light at 0x40 and the viewport at 0x60. The handler
// and the direct call read the same block, so a difference between them comes from the decoding
// and not from the data.
constexpr uint32_t BlockAddress = 0x9000; // matrices, lights, viewports the commands name

// Writes the object's bytes in memory order as hex, so on a little-endian host a uint32_t of 0x12
// gives "12000000 ". An array binds by reference and keeps its length, so all its elements are
// written. A type that held a pointer would show the address and not what it points to.
template <typename T>
void appendBytes(std::string& blob, const T& value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    static const char Hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < sizeof(T); i++) {
        blob.push_back(Hex[bytes[i] >> 4]);
        blob.push_back(Hex[bytes[i] & 15]);
    }
    // The space ends each value, which keeps neighbouring fields apart when a failed comparison
    // prints both strings.
    blob.push_back(' ');
}

class HandlerTest : public GeometryTest {
protected:
    // A plain aggregate, so that the tables below can write a command as {word0, word1}.
    struct Command {
        uint32_t word0;
        uint32_t word1;
    };

    // A fresh scene with 32 vertices loaded, then `action`; what the records and the workload hold.
    std::string effectOf(const std::function<void()>& action) {
        // Every call starts again from the same state. Tests call this many times and compare the
        // strings, so anything left over from an earlier action would look like an effect of the
        // present one.
        restart();
        std::vector<TestVertex> grid;
        for (int16_t i = 0; i < 32; i++) {
            // Each vertex differs from the others in position and in its last two fields: vertex
            // 31 is at (1, 5) with 992 and 496. A triangle drawn with a wrong index therefore has
            // different vertices.
            grid.push_back(TestVertex{int16_t(i % 6), int16_t(i / 6), 0, 0, int16_t(i * 32), int16_t(i * 16)});
        }
        loadVertices(grid);
        const float lookAt[3] = {0, 0, 0};
        // Both vectors start at zero, so a look-at command that loads a direction from the light
        // block changes the record.
        rsp().setLookAtVectors(lookAt, lookAt);
        // The scales 2, 3, 4 and the translation 5, 6, 7 are all different, so a matrix that was
        // transposed or read from the wrong place would not compare equal to this one.
        const float matrix[4][4] = {{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {5, 6, 7, 1}};
        writeFixedPointMatrix(rdram, BlockAddress, matrix);
        writeLight(rdram, BlockAddress + 0x40, {10, 20, 30}, {1, 2, 3});
        writeViewport(rdram, BlockAddress + 0x60, {320, 240, 511}, {330, 250, 512});
        action();
        // Closes a draw call that the action left open, before snapshot dumps the workload.
        state->flushDrawCall();
        return snapshot();
    }

    std::string snapshot() const {
        const RSP& r = *state->rsp;
        const RDP& d = *state->rdp;
        std::string blob;
        appendBytes(blob, r.segments);
        appendBytes(blob, r.modelMatrixStackSize);
        // Just the top of the stack is written, together with the size. The size is what shows a
        // push or pop when the matrices are equal. The index needs a stack that holds at least one
        // matrix.
        appendBytes(blob, r.modelMatrixStack[r.modelMatrixStackSize - 1]);
        appendBytes(blob, r.projectionMatrixStackSize);
        appendBytes(blob, r.modelViewProjMatrix);
        // G_MW_FORCEMTX changes no matrix, so this flag is what makes its case differ from the
        // empty scene.
        appendBytes(blob, r.modelViewProjChanged);
        appendBytes(blob, r.viewportStack[0]);
        appendBytes(blob, r.clipRatios);
        appendBytes(blob, r.lights);
        appendBytes(blob, r.lightCount);
        appendBytes(blob, r.lookAt);
        appendBytes(blob, r.fogMul);
        appendBytes(blob, r.fogOffset);
        appendBytes(blob, r.textureSettings.tile);
        appendBytes(blob, r.textureSettings.levels);
        appendBytes(blob, r.textureSettings.on);
        appendBytes(blob, r.textureSettings.scaleS);
        appendBytes(blob, r.textureSettings.scaleT);
        appendBytes(blob, r.geometryMode());
        // The other mode is taken from the RSP here and from the RDP further down. The RSP's and
        // the RDP's G_RDPSETOTHERMODE have the same words, and recording both copies shows which
        // of the two a handler wrote.
        appendBytes(blob, r.otherMode().low);
        appendBytes(blob, r.otherMode().high);
        appendBytes(blob, r.vertices);
        appendBytes(blob, r.vertexColorBase);
        appendBytes(blob, d.textureImage);
        appendBytes(blob, d.colorImage);
        appendBytes(blob, d.depthImageAddress);
        appendBytes(blob, d.tiles);
        appendBytes(blob, d.otherMode.low);
        appendBytes(blob, d.otherMode.high);
        appendBytes(blob, d.combine());
        appendBytes(blob, d.envColorStack[0]);
        appendBytes(blob, d.primColorStack[0]);
        appendBytes(blob, d.primLODStack[0]);
        appendBytes(blob, d.primDepthStack[0]);
        appendBytes(blob, d.blendColorStack[0]);
        appendBytes(blob, d.fogColorStack[0]);
        appendBytes(blob, d.fillColor());
        appendBytes(blob, d.scissor());
        appendBytes(blob, d.scissorMode());
        appendBytes(blob, d.convertK);
        appendBytes(blob, d.keyCenter);
        appendBytes(blob, d.keyScale);
        // These two halves belong to the state and not to the RSP or RDP. Without them the
        // G_RDPHALF cases would leave no trace.
        appendBytes(blob, state->rdpHalf1);
        appendBytes(blob, state->rdpHalf2);
        // The records come first and the workload's dump follows on a new line, so one string
        // comparison covers both state changes and draws.
        return blob + "\n" + dumpWorkload(workload);
    }

    // Writes the commands and runs the handler on the first; returns how many commands it moved on.
    std::ptrdiff_t run(CommandHandler handler, std::initializer_list<Command> commands) {
        // The words go in raw, so the same writer serves the commands of both layouts, F3D and
        // F3DEX2.
        DisplayListWriter writer(rdram, CommandAddress, Layout::F3DEX2);
        for (const Command& command : commands) {
            writer.raw(command.word0, command.word1);
        }
        const DisplayList* const start = reinterpret_cast<const DisplayList*>(rdram.get() + CommandAddress);
        // The handler gets the cursor by reference while it still points at its own command. One
        // that needs no further commands leaves it there and run returns 0, so the result counts
        // the extra commands alone.
        const DisplayList* cursor = start;
        handler(*state, cursor);
        // Pointer subtraction counts whole commands and not bytes.
        return cursor - start;
    }
};

// Most of the knowledge is in the numbers of the table. The command is written as a list would
// hold it, the direct call has the same fields already taken apart, and the two must leave
// identical snapshots. To add a handler, choose field values that differ from each other and from
// the scene, so that swapped or dropped fields show.
TEST_F(HandlerTest, HandlersDecodeTheirFields) {
    struct Case {
        const char* name;
        CommandHandler handler;
        // Vertex counts are packed differently per family. F3D stores the count less one above the
        // first index, so 3 and 2 mean 4 vertices from 2. F3DEX2 stores the count and twice the
        // end: 0x01020040 has count 0x20 and end 0x40 / 2 = 32, so the first index is 32 - 32 = 0.
        // F3DWaveRace multiplies the first index by 5, so 10 means 2.
        Command command;
        // The fields go in the order the operation takes them, which need not be their order in
        // the command. G_SETPRIMCOLOR holds 0x0A before 0x80 in word 0, but the call takes 0x80
        // first. In G_SETCONVERT the third value spans both words: the low four bits of word 0 are
        // 6 and the top five of word 1 are 0x0B, so (6 << 5) | 0x0B = 0xCB.
        std::function<void()> direct;
    } cases[] = {
        // Triangles.
        {"F3D G_TRI1 of the index bytes 0, 10, 20, 30 draws (1, 2, 3)",
         F3D::tri1,
         {0xBF000000, 0x000A141E},
         [this] { rsp().drawIndexedTri(1, 2, 3); }},
        {"F3D G_QUAD",
         F3D::quad,
         {0xB5000000, 0x0A141E28},
         [this] {
             // The bytes of word 1 are the indices times ten: 0x0A, 0x14, 0x1E and 0x28 give 1, 2,
             // 3 and 4. The quad splits along the diagonal from its first to its third vertex.
             rsp().drawIndexedTri(1, 2, 3);
             rsp().drawIndexedTri(1, 3, 4);
         }},
        {"F3DWaveRace G_TRI1 divides by 5",
         F3DWaveRace::tri1,
         {0xBF000000, 0x00050A0F},
         [this] { rsp().drawIndexedTri(1, 2, 3); }},
        {"F3DWaveRace's two triangles",
         F3DWaveRace::tri2,
         {0xB1050A0F, 0x00140F19},
         [this] {
             // Word 0 holds 5, 10, 15 for the first triangle and word 1 holds 20, 15, 25 for the
             // second. Divided by 5 these are (1, 2, 3) and (4, 3, 5). The order matters, since
             // the draws are compared in sequence.
             rsp().drawIndexedTri(1, 2, 3);
             rsp().drawIndexedTri(4, 3, 5);
         }},
        {"F3DWaveRace G_QUAD",
         F3DWaveRace::quad,
         {0xB5000000, 0x050A0F14},
         [this] {
             // 0x05, 0x0A, 0x0F and 0x14 divided by 5 give 1, 2, 3 and 4, split as in the F3D
             // quad.
             rsp().drawIndexedTri(1, 2, 3);
             rsp().drawIndexedTri(1, 3, 4);
         }},
        {"F3DEX G_TRI1",
         F3DEX::tri1,
         {0xBF000000, (1u << 17) | (2u << 9) | (3u << 1)},
         [this] { rsp().drawIndexedTri(1, 2, 3); }},
        {"F3DEX G_TRI2",
         F3DEX::tri2,
         {0xB1000000 | (4u << 17) | (5u << 9) | (6u << 1), (1u << 17) | (2u << 9) | (3u << 1)},
         [this] {
             // The triangle in word 0 is drawn before the one in word 1. Each index is stored
             // doubled in its byte, which is why the shifts are 17, 9 and 1 and not 16, 8 and 0.
             rsp().drawIndexedTri(4, 5, 6);
             rsp().drawIndexedTri(1, 2, 3);
         }},
        {"F3DEX G_QUAD",
         F3DEX::quad,
         {0xB5000000, (1u << 25) | (2u << 17) | (3u << 9) | (4u << 1)},
         [this] {
             // All four doubled indices are in word 1, as the bytes 02, 04, 06 and 08. Word 0
             // carries the opcode alone.
             rsp().drawIndexedTri(1, 2, 3);
             rsp().drawIndexedTri(1, 3, 4);
         }},
        {"F3DEX2 G_TRI1 takes word 0",
         F3DEX2::tri1,
         {0x05000000 | (1u << 17) | (2u << 9) | (3u << 1), 0},
         [this] { rsp().drawIndexedTri(1, 2, 3); }},
        {"F3DEX2 G_QUAD is two triangles",
         F3DEX2::quad,
         {0x07000000 | (1u << 17) | (2u << 9) | (3u << 1), (1u << 17) | (3u << 9) | (4u << 1)},
         [this] {
             // Here each word holds a complete triangle, so the split is already in the command:
             // word 1 has the bytes 02, 06 and 08, which is (1, 3, 4).
             rsp().drawIndexedTri(1, 2, 3);
             rsp().drawIndexedTri(1, 3, 4);
         }},
        {"four triangles: w1 0x21, w0 0x0F draw (1, 2, 15)",
         F3DGE007::tri4,
         {0xB100000F, 0x21},
         [this] { rsp().drawIndexedTri(1, 2, 15); }},
        {"four triangles: w1 0x321 draws (1, 2, 15) then (3, 0, 0)",
         F3DGE007::tri4,
         {0xB100000F, 0x321},
         [this] {
             // Indices are four bits each. Word 1 gives two per triangle and word 0 the third:
             // digits 1 and 2 with F make (1, 2, 15), then 3 and 0 with 0 make (3, 0, 0). That one
             // is drawn although two of its indices are equal. A triangle with three zero indices
             // is skipped, so the remaining two draw nothing.
             rsp().drawIndexedTri(1, 2, 15);
             rsp().drawIndexedTri(3, 0, 0);
         }},
        {"L3DEX line",
         L3DEX::line3D,
         {0xB5000000, (1u << 17) | (2u << 9) | 3},
         [this] { rsp().drawIndexedLine(1, 2, 3); }},
        {"L3DEX2 line",
         L3DEX2::line3D,
         {0x08000000 | (1u << 17) | (2u << 9) | 3, 0},
         [this] { rsp().drawIndexedLine(1, 2, 3); }},
        // Vertices: the source is the fixture's vertex block.
        {"F3DEX2 G_VTX 0x01020040 loads 32 from 0",
         F3DEX2::vertex,
         {0x01020040, VertexAddress + 0x10},
         [this] { rsp().setVertex(VertexAddress + 0x10, 32, 0); }},
        {"F3D G_VTX",
         F3D::vertex,
         {0x04000000 | (3u << 20) | (2u << 16), VertexAddress + 0x10},
         [this] { rsp().setVertex(VertexAddress + 0x10, 4, 2); }},
        {"F3DEX G_VTX",
         F3DEX::vertex,
         {0x04000000 | (2u << 17) | (4u << 10), VertexAddress + 0x10},
         [this] { rsp().setVertex(VertexAddress + 0x10, 4, 2); }},
        {"F3DWaveRace G_VTX",
         F3DWaveRace::vertex,
         {0x04000000 | (10u << 16) | (4u << 9), VertexAddress + 0x10},
         [this] { rsp().setVertex(VertexAddress + 0x10, 4, 2); }},
        {"F3DPD G_VTX",
         F3DPD::vertex,
         {0x04000000 | (3u << 20) | (2u << 16), VertexAddress + 0x10},
         [this] { rsp().setVertexColorIndexed(VertexAddress + 0x10, 4, 2); }},
        {"F3DPD's colour table",
         F3DPD::setVertexColorBase,
         {0x07000000, 0x1234},
         [this] { rsp().setVertexColorBase(0x1234); }},
        {"G_MODIFYVTX",
         F3DEX::modifyVertex,
         {0x02000000 | (0x14u << 16) | (3u << 1), 0x00400080},
         [this] { rsp().modifyVertex(3, 0x14, 0x00400080); }},
        // Matrices.
        {"F3D G_MTX with push", F3D::matrix, {0x01040040, BlockAddress}, [this] { rsp().matrix(BlockAddress, 0x04); }},
        {"F3DEX2 G_MTX stores push inverted",
         F3DEX2::matrix,
         {0xDA380000, BlockAddress},
         [this] { rsp().matrix(BlockAddress, 0x01); }},
        {"F3D G_MOVEMEM 0x9E loads the whole matrix",
         F3D::moveMem,
         {0x039E0040, BlockAddress},
         [this] { rsp().loadMatrix(BlockAddress); }},
        {"F3DEX2 G_MOVEMEM 14",
         F3DEX2::moveMem,
         {0xDC08000E, BlockAddress},
         [this] { rsp().loadMatrix(BlockAddress); }},
        {"F3DEX2 G_MW_MATRIX",
         F3DEX2::moveWord,
         {0xDB000008, 0x00020000},
         [this] { rsp().setMatrixElement(8, 0x00020000); }},
        // Lights, look-at, viewport.
        {"F3D G_MOVEMEM light 2",
         F3D::moveMem,
         {0x038A0010, BlockAddress + 0x40},
         [this] { rsp().setLight(2, BlockAddress + 0x40); }},
        {"F3D G_MOVEMEM look-at Y",
         F3D::moveMem,
         {0x03820010, BlockAddress + 0x40},
         [this] { rsp().setLookAt(true, BlockAddress + 0x40); }},
        {"F3D G_MOVEMEM viewport",
         F3D::moveMem,
         {0x03800010, BlockAddress + 0x60},
         [this] { rsp().setViewportAligned(BlockAddress + 0x60); }},
        {"F3DEX2 G_MOVEMEM viewport",
         F3DEX2::moveMem,
         {0xDC080008, BlockAddress + 0x60},
         [this] { rsp().setViewportAligned(BlockAddress + 0x60); }},
        {"F3DEX2 G_MOVEMEM look-at Y at offset 24",
         F3DEX2::moveMem,
         {0xDC08030A, BlockAddress + 0x40},
         [this] { rsp().setLookAt(true, BlockAddress + 0x40); }},
        {"F3DEX2 G_MOVEMEM light 1 at offset 72",
         F3DEX2::moveMem,
         {0xDC08090A, BlockAddress + 0x40},
         [this] { rsp().setLight(1, BlockAddress + 0x40); }},
        // Move words.
        {"F3D segment 5", F3D::moveWord, {0xBC001406, 0x00123400}, [this] { rsp().setSegment(5, 0x00123400); }},
        {"F3DEX2 segment 5", F3DEX2::moveWord, {0xDB060014, 0x00123400}, [this] { rsp().setSegment(5, 0x00123400); }},
        {"F3D light count", F3D::moveWord, {0xBC000002, 0x80000000 + 32 * 4}, [this] { rsp().setLightCount(3); }},
        {"F3DEX2 light count", F3DEX2::moveWord, {0xDB020000, 3 * 24}, [this] { rsp().setLightCount(3); }},
        {"F3D clip ratio 1", F3D::moveWord, {0xBC000C04, 0x00000003}, [this] { rsp().setClipRatio(1, 3); }},
        {"F3DEX2 clip ratio 2", F3DEX2::moveWord, {0xDB040014, 0x0000FFFD}, [this] { rsp().setClipRatio(2, -3); }},
        {"F3D fog", F3D::moveWord, {0xBC000008, 0x0100FF00}, [this] { rsp().setFog(0x100, 0xFF00); }},
        {"F3DEX2 fog", F3DEX2::moveWord, {0xDB080000, 0x0100FF00}, [this] { rsp().setFog(0x100, 0xFF00); }},
        {"F3D light colour 1",
         F3D::moveWord,
         {0xBC00200A, 0x11223300},
         [this] { rsp().setLightWord(1, 0, 0x11223300); }},
        {"F3D light colour copy 1",
         F3D::moveWord,
         {0xBC00240A, 0x11223300},
         [this] { rsp().setLightWord(1, 1, 0x11223300); }},
        {"F3DEX2 light colour 1",
         F3DEX2::moveWord,
         {0xDB0A0018, 0x11223300},
         [this] { rsp().setLightWord(1, 0, 0x11223300); }},
        {"F3DEX2 light colour copy 2",
         F3DEX2::moveWord,
         {0xDB0A0034, 0x11223300},
         [this] { rsp().setLightWord(2, 1, 0x11223300); }},
        {"F3D G_MW_POINTS", F3D::moveWord, {0xBC00640C, 0x00400080}, [this] { rsp().modifyVertex(2, 20, 0x00400080); }},
        {"F3DEX2 G_MW_FORCEMTX 0", F3DEX2::moveWord, {0xDB0C0000, 0}, [this] { rsp().setModelViewProjChanged(true); }},
        // Modes and texture.
        {"F3DEX2 G_SETOTHERMODE_L 0x001F is length 32 from 0",
         F3DEX2::setOtherModeL,
         {0xE200001F, 0x12345678},
         [this] { rsp().setOtherModeL(32, 0, 0x12345678); }},
        {"F3DEX2 G_SETOTHERMODE_H shift 20 length 2",
         F3DEX2::setOtherModeH,
         {0xE3000A01, 0x00200000},
         [this] { rsp().setOtherModeH(2, 20, 0x00200000); }},
        {"F3D G_SETOTHERMODE_L",
         F3D::setOtherModeL,
         {0xB9000302, 0x00000010},
         [this] { rsp().setOtherModeL(2, 3, 0x10); }},
        {"F3D G_SETOTHERMODE_H",
         F3D::setOtherModeH,
         {0xBA001402, 0x00200000},
         [this] { rsp().setOtherModeH(2, 20, 0x00200000); }},
        {"F3DEX2 G_RDPSETOTHERMODE",
         F3DEX2::rdpSetOtherMode,
         {0xEF302C30, 0x00504240},
         [this] { rsp().setOtherMode(0x302C30, 0x00504240); }},
        {"F3D set geometry mode",
         F3D::setGeometryMode,
         {0xB7000000, 0x00002000},
         [this] { rsp().setGeometryMode(0x2000); }},
        {"F3D clear geometry mode",
         F3D::clearGeometryMode,
         {0xB6000000, 0x00800000},
         [this] { rsp().clearGeometryMode(0x800000); }},
        {"F3DEX2 geometry mode",
         F3DEX2::geometryMode,
         {0xD9FFFBFF, 0x00000200},
         [this] { rsp().modifyGeometryMode(0xFFFBFF, 0x200); }},
        {"F3D G_TEXTURE",
         F3D::texture,
         {0xBB001301, 0x80004000},
         [this] { rsp().setTexture(3, 2, 1, 0x8000, 0x4000); }},
        {"F3DEX2 G_TEXTURE has its on bit at 1",
         F3DEX2::texture,
         {0xD7001302, 0x80004000},
         [this] { rsp().setTexture(3, 2, 1, 0x8000, 0x4000); }},
        {"G_RDPHALF_1", F3D::rdpHalf1, {0xE1000000, 0xCAFE}, [this] { state->rdpHalf1 = 0xCAFE; }},
        {"G_RDPHALF_2", F3D::rdpHalf2, {0xF1000000, 0xCAFE}, [this] { state->rdpHalf2 = 0xCAFE; }},
        // Images: the RSP's forms translate segments, the RDP's do not.
        {"G_SETCIMG",
         F3D::setColorImage,
         {0xFF10013F, 0x01000000},
         [this] { rsp().setColorImage(0, 2, 320, 0x01000000); }},
        {"G_SETTIMG",
         F3D::setTextureImage,
         {0xFD48001F, 0x01000800},
         [this] { rsp().setTextureImage(2, 1, 32, 0x01000800); }},
        {"G_SETZIMG", F3D::setDepthImage, {0xFE000000, 0x01004000}, [this] { rsp().setDepthImage(0x01004000); }},
        {"the RDP's G_SETTIMG",
         RDPCommands::setTextureImage,
         {0xFD48001F, 0x00300800},
         [this] { rdp().setTextureImage(2, 1, 32, 0x00300800); }},
        {"the RDP's G_SETCIMG",
         RDPCommands::setColorImage,
         {0xFF10013F, 0x00300000},
         [this] { rdp().setColorImage(0, 2, 320, 0x00300000); }},
        {"the RDP's G_SETZIMG",
         RDPCommands::setDepthImage,
         {0xFE000000, 0x00340000},
         [this] { rdp().setDepthImage(0x00340000); }},
        // RDP state.
        {"G_SETTILE",
         RDPCommands::setTile,
         {0xF5500A10, 0x0759E265},
         [this] { rdp().setTile(7, 2, 2, 5, 0x010, 5, 2, 2, 7, 6, 8, 5); }},
        {"G_SETTILE with every field apart",
         RDPCommands::setTile,
         {0xF56B47C7, 0x05C6FB9D},
         [this] { rdp().setTile(5, 3, 1, 0x1A3, 0x1C7, 0xC, 1, 3, 0xB, 9, 0xE, 0xD); }},
        {"G_SETTILESIZE",
         RDPCommands::setTileSize,
         {0xF2004008, 0x0307C07C},
         [this] { rdp().setTileSize(3, 4, 8, 0x7C, 0x7C); }},
        {"G_SETCOMBINE keeps word 0 low",
         RDPCommands::setCombine,
         {0xFC127E24, 0xFFFFF9FC},
         [this] { rdp().setCombine(0xFFFFF9FCFC127E24ull); }},
        {"G_SETPRIMCOLOR",
         RDPCommands::setPrimColor,
         {0xFA000A80, 0x10203040},
         [this] { rdp().setPrimColor(0x80, 0x0A, 0x10203040); }},
        {"G_SETENVCOLOR",
         RDPCommands::setEnvColor,
         {0xFB000000, 0x10203040},
         [this] { rdp().setEnvColor(0x10203040); }},
        {"G_SETBLENDCOLOR",
         RDPCommands::setBlendColor,
         {0xF9000000, 0x10203040},
         [this] { rdp().setBlendColor(0x10203040); }},
        {"G_SETFOGCOLOR",
         RDPCommands::setFogColor,
         {0xF8000000, 0x10203040},
         [this] { rdp().setFogColor(0x10203040); }},
        {"G_SETFILLCOLOR",
         RDPCommands::setFillColor,
         {0xF7000000, 0xF801F801},
         [this] { rdp().setFillColor(0xF801F801); }},
        {"G_RDPSETOTHERMODE",
         RDPCommands::setOtherMode,
         {0xEF302C30, 0x00504240},
         [this] { rdp().setOtherMode(0x302C30, 0x00504240); }},
        {"G_SETPRIMDEPTH",
         RDPCommands::setPrimDepth,
         {0xEE000000, 0x12340056},
         [this] { rdp().setPrimDepth(0x1234, 0x56); }},
        {"G_SETSCISSOR",
         RDPCommands::setScissor,
         {0xED010020, 0x02500400},
         [this] { rdp().setScissor(2, 16, 32, 0x500, 0x400); }},
        {"G_SETCONVERT",
         RDPCommands::setConvert,
         {0xEC000000 | (0x1A1u << 13) | (0x0F5u << 4) | 0x6, 0x58B3A05F},
         [this] { rdp().setConvert(0x1A1, 0x0F5, 0xCB, 0x02C, 0x1D0, 0x05F); }},
        {"G_SETKEYR", RDPCommands::setKeyR, {0xEB000000, 0x0ABC8040}, [this] { rdp().setKeyR(0x80, 0x40, 0xABC); }},
        {"G_SETKEYGB",
         RDPCommands::setKeyGB,
         {0xEA123456, 0x80406020},
         [this] { rdp().setKeyGB(0x80, 0x40, 0x123, 0x60, 0x20, 0x456); }},
        {"G_FILLRECT",
         RDPCommands::fillRect,
         {0xF6280020, 0x00008010},
         [this] { rdp().fillRect(0x008, 0x010, 0x280, 0x020); }},
    };
    // The scene with no action is the baseline. It is the same for all the cases, so building it
    // once is enough.
    const std::string nothing = effectOf([] {});
    for (const Case& c : cases) {
        // Adds the case's name to a failure, which otherwise would show just two long strings.
        SCOPED_TRACE(c.name);
        // The F3DEX2 forms need the most arithmetic. G_SETOTHERMODE_H with 0x0A01 has length 1 + 1
        // = 2 and shift 32 - 10 - 2 = 20. Light offsets count 24-byte entries after two look-at
        // entries, so the G_MOVEMEM offset 9 * 8 = 72 is entry 3, which is light 1. Light colours
        // have no such lead: 0x34 = 52 = 2 * 24 + 4 is the second word of light 2.
        const std::string handled = effectOf([&] { run(c.handler, {c.command}); });
        // The operation runs in a fresh scene too, so it can't build on what the handler has just
        // done. The F3D light count shows the kind of step it leaves out: (0x80000080 -
        // 0x80000000) / 32 is 4, and one less gives the 3 passed here.
        const std::string direct = effectOf([&] { c.direct(); });
        // If the direct call left no trace, a handler that did nothing would pass the comparison
        // below. This check rejects such a case.
        EXPECT_NE(direct, nothing) << "the case shows nothing";
        EXPECT_EQ(handled, direct);
    }
}

// Two things are compared for each handler: how far the cursor moved and what the scene then
// holds. Both matter, because a handler that drew correctly but left the cursor behind would have
// its operand commands run as commands of their own.
TEST_F(HandlerTest, HandlersThatConsumeFollowingCommandsMoveTheCursor) {
    // A display-list texture rectangle takes the next two commands whatever their opcodes.
    const auto texRect = [this](CommandHandler handler, uint32_t secondOpcode) {
        // Word 0 has the lower right corner (0x100, 0x080), and word 1 has tile 2 with the upper
        // left corner (0x040, 0x020). The second words of the next two commands give the texture
        // start (0x20, 0x40) and the steps (0x400, 0x400). The opcode of the second command is a
        // parameter, so the same rectangle can be tried with different followers.
        return run(handler, {{0xE4000000 | (0x100u << 12) | 0x080, 0x02000000 | (0x040u << 12) | 0x020},
                             {secondOpcode << 24, 0x00200040},
                             {0x00000000, 0x04000400}});
    };
    // Set inside the actions through a reference capture, as effectOf returns just the snapshot.
    std::ptrdiff_t moved = 0;
    // The follower's opcode is 0x00 here and 0xB4 for the flipped form. Both rectangles take their
    // operands, so the plain handlers don't look at it.
    const std::string handled = effectOf([&] { moved = texRect(RDPCommands::texRect, 0x00); });
    EXPECT_EQ(moved, 2);
    EXPECT_EQ(handled,
              effectOf([this] { rdp().textureRect(0x040, 0x020, 0x100, 0x080, 2, 0x20, 0x40, 0x400, 0x400, false); }));
    EXPECT_NE(handled, effectOf([] {}));
    // The flipped form decodes the same fields and differs in the last argument alone.
    const std::string flipped = effectOf([&] { moved = texRect(RDPCommands::texRectFlip, 0xB4); });
    EXPECT_EQ(moved, 2);
    EXPECT_EQ(flipped,
              effectOf([this] { rdp().textureRect(0x040, 0x020, 0x100, 0x080, 2, 0x20, 0x40, 0x400, 0x400, true); }));

    // The two-dimensional families' forms run only before their layout's G_RDPHALF_1.
    struct Guarded {
        // S2DEX expects 0xB4 next and S2DEX2 expects 0xE1, the opcode of G_RDPHALF_1 in each
        // layout. Each handler is also given the other's opcode, which it must refuse.
        CommandHandler handler;
        uint32_t secondOpcode;
        std::ptrdiff_t moved;
    } guarded[] = {
        {S2DEX::texRect, 0xB4, 2}, {S2DEX::texRect, 0xE1, 0}, {S2DEX2::texRect, 0xE1, 2}, {S2DEX2::texRect, 0xB4, 0}};
    for (const Guarded& g : guarded) {
        SCOPED_TRACE(testing::Message() << "next opcode " << std::hex << g.secondOpcode);
        const std::string effect = effectOf([&] { moved = texRect(g.handler, g.secondOpcode); });
        EXPECT_EQ(moved, g.moved);
        // An accepted rectangle must equal the one from the plain RDP handler. A refused one must
        // leave the scene as it was, with the cursor unmoved, so the list goes on with the next
        // command.
        EXPECT_EQ(effect, g.moved != 0 ? handled : effectOf([] {}));
    }

    // G_MOVEMEM 0x9E skips the three commands that carry the same matrix in pieces.
    EXPECT_EQ(run(F3D::moveMem, {{0x039E0040, BlockAddress}}), 3);
    // Index 0x98 names something other than the start of the whole matrix, so nothing is skipped.
    // Both runs use the scene left by the last effectOf, where BlockAddress still holds the
    // matrix.
    EXPECT_EQ(run(F3D::moveMem, {{0x03980040, BlockAddress}}), 0);
}

// These handlers must accept their commands and leave the snapshot as it was. Some ignore the
// command altogether, and others reject this particular index, offset or range.
TEST_F(HandlerTest, CommandsWithoutAnEffect) {
    const std::string nothing = effectOf([] {});
    // No direct operation is needed here, because each case is compared with the untouched scene.
    struct Case {
        const char* name;
        CommandHandler handler;
        Command command;
    } cases[] = {
        {"F3D G_POPMTX with w1 1", F3D::popMatrix, {0xBD000000, 1}},
        {"F3D G_MOVEWORD index 3", F3D::moveWord, {0xBC001403, 0x00123400}},
        {"F3D G_MOVEWORD index 7", F3D::moveWord, {0xBC001407, 0x00123400}},
        {"F3D G_MW_MATRIX", F3D::moveWord, {0xBC000800, 0x00020000}},
        {"F3DEX2 G_MOVEWORD index 5", F3DEX2::moveWord, {0xDB050014, 0x00123400}},
        {"F3DEX2 G_MOVEWORD index 9", F3DEX2::moveWord, {0xDB090000, 0x0100FF00}},
        {"F3DEX2 G_MW_PERSPNORM", F3DEX2::moveWord, {0xDB0E0000, 0xFFFF}},
        {"S2DEX fog", S2DEX::moveWord, {0xBC000008, 0x0100FF00}},
        {"S2DEX2 fog", S2DEX2::moveWord, {0xDB080000, 0x0100FF00}},
        {"F3D G_MOVEMEM of an unknown index", F3D::moveMem, {0x03960010, BlockAddress}},
        {"F3DEX2 G_MOVEMEM of an unknown index", F3DEX2::moveMem, {0xDC08000C, BlockAddress}},
        {"F3DEX2 G_VTX whose end lies before its count", F3DEX2::vertex, {0x01004006, VertexAddress}},
        {"G_SPECIAL_1 without the microcode's flag", F3DEX2::special1, {0xD5000001, 0}},
        {"G_CULLDL", F3DEX::cullDisplayList, {0x03000000, 0x10}},
        {"G_DMA_IO", F3DEX2::dmaIO, {0xD6000000, 0}},
        {"G_LINE3D in the F3DEX2 family", F3DEX2::line3DSlot, {0x08000204, 0}},
        {"G_SPRITE2D_BASE", F3D::sprite2DBase, {0x09000000, 0}},
        {"the syncs", RDPCommands::pipeSync, {0xE7000000, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two examples. The G_VTX word 0x01004006 has count 4 and end 6 / 2 = 3, so its first
        // index would be -1 and nothing is loaded. The S2DEX and S2DEX2 fog commands have the very
        // words that set fog through F3D and F3DEX2 in the first test, and here they must be
        // ignored.
        EXPECT_EQ(effectOf([&] { run(c.handler, {c.command}); }), nothing);
    }
    // G_POPMTX pops only with w1 0 in the F3D layout; F3DEX2 pops w1 / 64 matrices.
    // Two model matrices pushed (the scene's microcode has F3DEX2's push bit).
    const auto pushed = [this] {
        // 0x01 is the value the F3DEX2 G_MTX case passes once its stored push bit has been
        // inverted.
        rsp().matrix(BlockAddress, 0x01);
        // The second push leaves two matrices above the scene's own, so that a pop of two has
        // enough to remove.
        rsp().matrix(BlockAddress, 0x01);
    };
    // Both sides push first, so the pop is the one step in which they differ.
    EXPECT_EQ(effectOf([&] {
                  pushed();
                  run(F3D::popMatrix, {{0xBD000000, 0}});
              }),
              effectOf([&] {
                  pushed();
                  rsp().popMatrix(1);
              }));
    EXPECT_EQ(effectOf([&] {
                  pushed();
                  // A matrix takes 64 bytes, so 128 asks for two.
                  run(F3DEX2::popMatrix, {{0xD8380002, 128}});
              }),
              effectOf([&] {
                  pushed();
                  rsp().popMatrix(2);
              }));
    // Shows that popping is visible in the snapshot. Both pushed matrices come from the same
    // block, so the two comparisons above would mean little if a pop left no trace.
    EXPECT_NE(effectOf([&] {
                  pushed();
                  rsp().popMatrix(2);
              }),
              effectOf(pushed));
}

TEST_F(HandlerTest, ResetCallbacks) {
    restart();
    // These differ from the values expected below, so the checks on the look-at vectors pass only
    // if the reset writes them.
    const float lookAt[3] = {5, 5, 5};
    rsp().setLookAtVectors(lookAt, lookAt);
    F3D::reset(*state);
    EXPECT_EQ(rsp().lookAt[0].x, 0.0f);
    EXPECT_EQ(rsp().lookAt[0].y, 1.0f);
    EXPECT_EQ(rsp().lookAt[1].x, 1.0f);
    EXPECT_EQ(rsp().lookAt[1].y, 0.0f);
    EXPECT_EQ(rsp().fogMul, 256.0f);
    EXPECT_EQ(rsp().fogOffset, 0.0f);
    // Runs on the state the F3D reset left, with no restart between. The first and last clip
    // ratios are checked, which have opposite signs.
    F3DEX2::reset(*state);
    EXPECT_EQ(rsp().clipRatios[0], 2);
    EXPECT_EQ(rsp().clipRatios[3], -2);
}

// A full sync does its work on the open framebuffer pair and on the interrupt word, which snapshot
// does not record, so the fixture's fields are read directly.
TEST_F(HandlerTest, TheFullSyncClosesThePairAndRaisesTheDPInterrupt) {
    openPair();
    // Leaves a draw call for the sync to write into the pair.
    draw(1);
    run(RDPCommands::fullSync, {{0xE9000000, 0}});
    // 0x20 is the DP bit of the MI interrupt word. The mask keeps other bits from mattering.
    EXPECT_EQ(miWord & 0x20, 0x20u);
    // The interrupt check must run exactly once per sync.
    EXPECT_EQ(interruptChecks, 1u);
    EXPECT_EQ(workload.fbPairs.current().flushReason, FlushReason::ListsProcessed);
    // The draw made before the sync has to be counted in the pair's projection, so it must be
    // flushed no later than the pair is closed.
    EXPECT_EQ(lastProjection().drawCallCount, 1u);
    EXPECT_EQ(state->ditherNoiseStrength, State::DefaultDitherNoiseStrength);
}

} // namespace
} // namespace Vexil::test
