// The debugger's decoding of a draw call: the blender analysis against the rules written out
// here, the other-mode, geometry and addressing names, the fill colour by pixel size, the
// viewport rectangle, the hash text and the preset key "Create draw call mod" makes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexil/call_details.h"
#include "vexil/draw_call.h"
#include "vexil/framebuffer_operation.h"
#include "vexil/preset_editor.h"
#include "vexil/rdp_records.h"
#include "vexil/rsp_records.h"
#include "vexil/workload.h"

namespace Vexil {
namespace {

// Other mode L with the blender inputs of both cycles (P, A, M, B each) and the force flag.
uint32_t blenderWord(uint32_t p0, uint32_t a0, uint32_t m0, uint32_t b0, uint32_t p1, uint32_t a1, uint32_t m1,
                     uint32_t b1, bool force) {
    // Each blender input takes two bits, with the first cycle's field above the second's: P at 30
    // and 28, A at 26 and 24, M at 22 and 20, B at 18 and 16. Nothing is masked, so an argument
    // above 3 would spill into the neighbouring field. For example, (1, 0, 1, 1, 0, 0, 0, 0,
    // false) gives 0x40440000.
    return (p0 << 30) | (p1 << 28) | (a0 << 26) | (a1 << 24) | (m0 << 22) | (m1 << 20) | (b0 << 18) | (b1 << 16) |
           (force ? 1u << 14 : 0u);
}

// The cycle type sits in bits 20 and 21 of other mode H, the second word analyzeBlender takes. One
// cycle is the value 0, so a zero H word also means one cycle.
constexpr uint32_t OneCycle = 0u << 20;
constexpr uint32_t TwoCycle = 1u << 20;
constexpr uint32_t Copy = 2u << 20;

TEST(CallDetails, BlenderAnalysisTable) {
    struct Case {
        const char* name;
        uint32_t l;
        uint32_t h;
        // Cycles used follow the cycle type alone, 1, 2 or 0 for copy. Cycles computed also depend
        // on the force flag: in these rows the last used cycle is computed just when force is set,
        // so two cycles without force compute 1 and one cycle without force computes 0.
        int32_t used;
        int32_t computed;
        int32_t simple;
        // The approximation number is nonzero only in rows where simple emulation is 0, but such a
        // row may also have no approximation, as the framebuffer and overflow row does.
        int32_t approximation;
    };
    // The fourth and fifth rows differ in the force flag alone, and dropping it takes computed
    // from 2 to 1, simple from 0 to 1 and approximation from 1 to 0. The copy row has force set
    // and framebuffer inputs, yet still expects no cycle at all, so the cycle type has to be
    // looked at before the rest.
    const std::vector<Case> cases = {
        {"one cycle, no force: nothing computed", blenderWord(1, 0, 1, 1, 0, 0, 0, 0, false), OneCycle, 1, 0, 1, 0},
        {"one cycle, force, framebuffer and overflow", blenderWord(0, 0, 1, 1, 0, 0, 0, 0, true), OneCycle, 1, 1, 0, 0},
        {"one cycle, force, passthrough", blenderWord(0, 3, 1, 1, 0, 0, 0, 0, true), OneCycle, 1, 1, 1, 0},
        {"two cycles, force, P0 A0 M1 B0 both", blenderWord(0, 0, 1, 0, 0, 0, 1, 0, true), TwoCycle, 2, 2, 0, 1},
        {"the same without force computes one cycle", blenderWord(0, 0, 1, 0, 0, 0, 1, 0, false), TwoCycle, 2, 1, 1, 0},
        {"two cycles, force, approximation 2", blenderWord(2, 1, 1, 0, 0, 2, 1, 0, true), TwoCycle, 2, 2, 0, 2},
        {"two cycles, force, no approximation", blenderWord(1, 0, 0, 2, 0, 0, 2, 0, true), TwoCycle, 2, 2, 0, 0},
        {"two cycles, force, no framebuffer colour", blenderWord(0, 0, 2, 1, 2, 0, 0, 1, true), TwoCycle, 2, 2, 1, 0},
        {"copy mode", blenderWord(1, 0, 1, 1, 1, 0, 1, 1, true), Copy, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Inspector::BlenderAnalysis analysis = Inspector::analyzeBlender(c.l, c.h);
        EXPECT_EQ(analysis.cyclesUsed, c.used);
        EXPECT_EQ(analysis.cyclesComputed, c.computed);
        EXPECT_EQ(analysis.simpleEmulation, c.simple);
        EXPECT_EQ(analysis.approximation, c.approximation);
    }
    // The inputs of both cycles are listed even when nothing is computed.
    const Inspector::BlenderAnalysis idle = Inspector::analyzeBlender(blenderWord(1, 2, 3, 0, 2, 1, 0, 3, false), 0);
    // The word is 0x69C30000. Each input has a different value in the two cycles, so reading a
    // field from the wrong cycle's bits fails here.
    EXPECT_EQ(idle.cycles[0].p, 1u);
    EXPECT_EQ(idle.cycles[0].a, 2u);
    EXPECT_EQ(idle.cycles[0].m, 3u);
    EXPECT_EQ(idle.cycles[0].b, 0u);
    EXPECT_EQ(idle.cycles[1].p, 2u);
    EXPECT_EQ(idle.cycles[1].a, 1u);
    EXPECT_EQ(idle.cycles[1].m, 0u);
    EXPECT_EQ(idle.cycles[1].b, 3u);
    // The same number names different things by role: colours (P and M), alphas (A) and weights
    // (B) have separate name tables. The names are compared as C strings, by content and not by
    // pointer.
    EXPECT_STREQ(Inspector::blenderColorName(1), "FRAMEBUFFER_COLOR");
    EXPECT_STREQ(Inspector::blenderAlphaName(2), "SHADE_ALPHA");
    EXPECT_STREQ(Inspector::blenderWeightName(0), "ONE_MINUS_A");
}

TEST(CallDetails, OtherModeGeometryAndAddressingNames) {
    // The word is 0xE07: alpha compare 3 in bits 0 and 1, Z source in bit 2, coverage destination
    // 2 in bits 8 and 9, Z mode 3 in bits 10 and 11. Bit 14 is clear, which gives the 0 for the
    // force flag. The lines are checked by position, so adding or reordering one in the decoder
    // moves these indices.
    const std::vector<std::string> low = Inspector::otherModeLowLines((3u << 0) | (1u << 2) | (2u << 8) | (3u << 10));
    EXPECT_EQ(low[0], "Alpha compare: G_AC_DITHER");
    EXPECT_EQ(low[1], "Coverage destination: CVG_DST_FULL");
    EXPECT_EQ(low[6], "Z source: G_ZS_PRIM");
    EXPECT_EQ(low[9], "Z mode: ZMODE_DEC");
    EXPECT_EQ(low[10], "Force blender: 0");

    const std::vector<Inspector::TextLine> high =
        Inspector::otherModeHighLines((1u << 12) | (3u << 17) | (1u << 20) | (1u << 8) | (1u << 19));
    // These first lines keep label and value apart, in text and sameLine, so the whole record is
    // compared, indent included. The outer parentheses keep the commas inside the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(high[0], (Inspector::TextLine{0, "Cycle type:", "G_CYC_2CYCLE"}));
    // Filter value 1 in bits 12 and 13 is not one of the defined filters (0, 2 and 3), so it must
    // get a name of its own instead of the nearest valid one.
    EXPECT_EQ(high[1], (Inspector::TextLine{0, "Texture filtering:", "Unknown"}));
    EXPECT_EQ(high[2], (Inspector::TextLine{0, "Texture detail:", "G_TD_SHARPEN | G_TD_DETAIL"}));
    // From here label and value share the text field. The LOD bit, 16, is clear in the word, so
    // the LOD line shows the name for zero.
    EXPECT_EQ(high[6].text, "Combiner key: G_CK_KEY");
    EXPECT_EQ(high[7].text, "Texture LOD: G_TL_TILE");
    EXPECT_EQ(high[8].text, "Texture perspective: G_TP_PERSP");

    // The cull and smooth shading masks are arguments because their bits differ between
    // microcodes. Here 0x23604 & 0x3000 is 0x3000, printed unshifted in decimal as 12288, and
    // 0x23604 & 0x200 is nonzero, so smooth is 1.
    const std::vector<std::string> geometry = Inspector::geometryModeLines(0x00023604u, 0x3000u, 0x200u);
    EXPECT_EQ(geometry[0], "Lighting: 1");
    EXPECT_EQ(geometry[5], "Cull flags: 12288");
    EXPECT_EQ(geometry[6], "Shading: 1");
    EXPECT_EQ(geometry[7], "Shading smooth: 1");
    EXPECT_EQ(Inspector::geometryModeLines(0, 0x3000u, 0x200u)[7], "Shading smooth: 0");

    EXPECT_EQ(Inspector::addressingName(0), "G_TX_WRAP");
    // Bit 0 is mirror and bit 1 is clamp, so 3 joins both names. 4 is past the two-bit range and
    // is reported with its number.
    EXPECT_EQ(Inspector::addressingName(3), "G_TX_MIRROR | G_TX_CLAMP");
    EXPECT_EQ(Inspector::addressingName(4), "Unknown (4)");
}

TEST(CallDetails, FillColourByPixelSizeAndHashText) {
    // 16-bit: the low half alone, whatever the upper half holds.
    const uint32_t rgba16 = 0xF801u; // red, alpha
    EXPECT_EQ(Inspector::decodeFillColor(0xABCD0000u | rgba16, 2), decodeRGBA16(rgba16));
    EXPECT_EQ(Inspector::decodeFillColor(0x00000000u | rgba16, 2), decodeRGBA16(rgba16));
    // An absolute check beside the comparisons of two decoders: the top five bits of 0xF801 are 31
    // of 31, so red is exactly 1.
    EXPECT_EQ(Inspector::decodeFillColor(0xABCD0000u | rgba16, 2)[0], 1.0f);
    // 32-bit: the whole word.
    EXPECT_EQ(Inspector::decodeFillColor(0x11223344u, 3), decodeRGBA8(0x11223344u));
    // Guards against a decoder that ignores the pixel size and takes the low half for 32-bit
    // targets too.
    EXPECT_NE(Inspector::decodeFillColor(0x11223344u, 3), decodeRGBA16(0x3344u));

    // The text is always sixteen lower-case digits, padded with zeros on the left, so short and
    // long hashes have the same width.
    EXPECT_EQ(Inspector::textureHashText(0x1A), "000000000000001a");
    EXPECT_EQ(Inspector::textureHashText(0xFEDCBA9876543210ull), "fedcba9876543210");
}

TEST(CallDetails, ViewportRectangleAndReplacementShift) {
    RSPViewport viewport;
    viewport.scale[0] = 160.0f;
    viewport.scale[1] = -120.0f;
    viewport.translate[0] = 160.0f;
    viewport.translate[1] = 120.0f;
    // One ratio for each edge, in the order left, top, right, bottom. The expected edges work out
    // as (translate - ratio x scale) x 4. The Y scale is negative, so the Y ratios have the
    // opposite signs to the X ones: top is 120 - (-1 x -120) = 0 and bottom is 120 - (1 x -120) =
    // 240, or 960 in quarter pixels.
    const int16_t ratios[4] = {1, -1, -1, 1};
    // a = (160 - 160) x 4, b = (120 - 120) x 4, c = (160 + 160) x 4, d = (120 + 120) x 4.
    EXPECT_EQ(Inspector::viewportRectangle(viewport, ratios), (std::array<int32_t, 4>{0, 0, 1280, 960}));

    EXPECT_EQ(Inspector::newReplacementShift(2u << 12), 2);          // bilinear, one cycle
    // The word is 0x202000: the bilinear bits are still set, so the cycle type has to win over the
    // filter.
    EXPECT_EQ(Inspector::newReplacementShift((2u << 12) | Copy), 0); // copy mode never filters
    EXPECT_EQ(Inspector::newReplacementShift(0), 0);                 // point sampling
}

TEST(CallDetails, ACallsPresetKeyLeavesFramebufferTilesOutAndTheRuleMatchesTheCall) {
    DrawCall call;
    // The call owns the tiles from tileIndex up to tileIndex + tileCount, here all three entries
    // of the vector below.
    call.tileIndex = 0;
    call.tileCount = 3;
    // Every field gets its own value so that a swapped pair would show in the key. ccH and omL are
    // not compared one by one below; they take part just in the final match.
    call.shaderDescription.ccL = 0x11;
    call.shaderDescription.ccH = 0x22;
    call.shaderDescription.omL = 0x33;
    call.shaderDescription.omH = 0x44;
    call.geometryMode = 0x55;
    std::vector<TextureTile> tiles(3);
    tiles[0].hash = 0xAAAA;
    tiles[1].hash = 0xBBBB; // a framebuffer tile copy: its id, not a texture hash
    tiles[1].fromFramebuffer = 1;
    tiles[2].hash = 0;
    const DrawCallKey key = Inspector::drawCallKeyOf(call, tiles);
    EXPECT_EQ(key.tmemHashes[0], 0xAAAAu);
    EXPECT_EQ(key.tmemHashes[1], 0u);
    EXPECT_EQ(key.tmemHashes[2], 0u);
    EXPECT_EQ(key.combineL, 0x11u);
    EXPECT_EQ(key.otherModeH, 0x44u);
    EXPECT_EQ(key.geometryMode, 0x55u);

    // The rule the editor makes of it matches the frame side's key of the same call.
    PresetEditor editor;
    editor.createFromKey(key);
    // The two keys come from separate functions, one for the debugger and one for the frame. They
    // have to agree on details such as the framebuffer tile, or a preset made from a call could
    // miss that same call.
    EXPECT_TRUE(editor.newPreset.matches(PresetDrawCall::makeKey(call, tiles)));
}

// The texts of a line list, with a same-line name joined by one space and the indent as a prefix
// of two spaces per level: what the debugger draws.
std::vector<std::string> joined(const std::vector<Inspector::TextLine>& lines) {
    std::vector<std::string> texts;
    for (const Inspector::TextLine& line : lines) {
        std::string text = std::string(size_t(line.indent) * 2, ' ') + line.text;
        // An empty sameLine adds no trailing space, which is why a load of unknown type is
        // expected to read "Type:" with nothing after it.
        if (!line.sameLine.empty()) {
            text += " " + line.sameLine;
        }
        texts.push_back(text);
    }
    return texts;
}

TEST(CallDetails, FramebufferOperationsByType) {
    FramebufferTile tile;
    tile.address = 0x123400;
    tile.siz = 2;
    tile.fmt = 0;
    tile.left = 1;
    tile.top = 2;
    tile.right = 30;
    tile.bottom = 40;
    ReinterpretTileOperation r;
    r.sourceTileId = 7;
    r.sourceSiz = 2;
    r.sourceFmt = 0;
    r.destinationTileId = 8;
    r.destinationSiz = 1;
    r.destinationFmt = 2;
    r.ulScaleS = 1;
    r.ulScaleT = 0;
    r.texelShift[0] = 3;
    r.texelShift[1] = 4;
    r.texelMask[0] = 0xFF;
    r.texelMask[1] = 0x3F;
    r.tlutHash = 0xABC;
    FramebufferOperation unknown;
    // A type number without a name must still give a line, the single word "Unknown", and none of
    // the operation's fields.
    unknown.type = FramebufferOperationType(9);
    struct Case {
        FramebufferOperation operation;
        std::vector<std::string> lines;
    };
    // The tile copy prints the same address twice because makeTileCopy gets no address but the
    // tile's. Addresses are padded to eight digits and the hash to sixteen, while the texel masks
    // are not padded.
    const Case cases[] = {
        {FramebufferOperation::makeWriteChanges(0x200000, 5), {"WriteChanges", "Address: 0x00200000", "Tile ID: 5"}},
        {FramebufferOperation::makeTileCopy(12, tile),
         {"CreateTileCopy", "Address (Operation): 0x00123400", "Tile ID: 12", "Address (Tile): 0x00123400", "Left: 1",
          "Top: 2", "Right: 30", "Bottom: 40", "Pixel Size: G_IM_SIZ_16b", "Pixel Format: G_IM_FMT_RGBA"}},
        {FramebufferOperation::makeReinterpret(r),
         {"ReinterpretTile", "Source Tile ID: 7", "Source Pixel Size: G_IM_SIZ_16b",
          "Source Pixel Format: G_IM_FMT_RGBA", "Destination Tile ID: 8", "Destination Pixel Size: G_IM_SIZ_8b",
          "Destination Pixel Format: G_IM_FMT_CI", "UL Scale S: 1", "UL Scale T: 0", "Texel Shift: 3 4",
          "Texel Mask: 0xFF 0x3F", "TLUT Hash: 0x0000000000000abc"}},
        {unknown, {"Unknown"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(joined(Inspector::framebufferOperationLines(c.operation)), c.lines);
    }
}

TEST(CallDetails, LoadOperationsShowTheirImageTileAndCommandByKind) {
    LoadOperation load;
    // Filled by position: address, format, pixel size, width.
    load.texture = {0x80000, 2, 1, 64};
    load.tile.fmt = 2;
    load.tile.siz = 1;
    load.tile.cms = 2;
    load.tile.cmt = 1;
    load.tile.masks = 5;
    load.tile.line = 8;
    load.tile.tmem = 256;
    load.tile.palette = 3;
    // Tile coordinates are in quarter texels and are printed raw and divided by four: 252 is
    // 63.00.
    load.tile.lrs = 252;
    load.tileIndex = 7;
    load.uls = 4;
    load.ult = 8;
    load.lrs = 255;
    // The same field is read in two ways. For a tile or TLUT load it is the lower right T, 2048 /
    // 4 = 512.00; for a block load it is the DXT step and is printed raw as 2048.
    load.lrt = 0x800;
    // The lines that come before the operation's own and do not depend on its type. The zeros for
    // mask T, the shifts and the other corners are fields the test never sets, so they rely on the
    // records starting at zero.
    const std::vector<std::string> head = {"Texture",
                                           "  Address: 0x00080000",
                                           "  Color format: G_IM_FMT_CI",
                                           "  Pixel size: G_IM_SIZ_8b",
                                           "  Width: 64",
                                           "Tile",
                                           "  Addressing S G_TX_CLAMP",
                                           "  Addressing T G_TX_MIRROR",
                                           "  Mask S 5",
                                           "  Mask T 0",
                                           "  Shift S 0",
                                           "  Shift T 0",
                                           "  Upper left S 0 (0.00)",
                                           "  Upper left T 0 (0.00)",
                                           "  Lower right S 252 (63.00)",
                                           "  Lower right T 0 (0.00)",
                                           "  Color format: G_IM_FMT_CI",
                                           "  Pixel size: G_IM_SIZ_8b",
                                           "  Line 8",
                                           "  TMEM 256",
                                           "  Palette 3",
                                           "Operation"};
    const auto with = [&head](std::vector<std::string> tail) {
        std::vector<std::string> lines = head;
        lines.insert(lines.end(), tail.begin(), tail.end());
        return lines;
    };
    const std::vector<std::string> coordinates = {"  Tile #7", "  Upper left S 4 (1.00)", "  Upper left T 8 (2.00)",
                                                  "  Lower right S 255 (63.75)"};
    std::vector<std::string> tileLines = {"  Type: Tile"};
    tileLines.insert(tileLines.end(), coordinates.begin(), coordinates.end());
    tileLines.push_back("  Lower right T 2048 (512.00)");
    std::vector<std::string> blockLines = {"  Type: Block"};
    blockLines.insert(blockLines.end(), coordinates.begin(), coordinates.end());
    blockLines.push_back("  DXT 2048");
    std::vector<std::string> tlutLines = tileLines;
    // A TLUT load prints the same fields as a tile load, so its list is a copy with the first line
    // replaced. This needs the type to stay the first line.
    tlutLines[0] = "  Type: TLUT";
    struct Case {
        LoadOperationType type;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {LoadOperationType::Tile, with(tileLines)},
        {LoadOperationType::Block, with(blockLines)},
        {LoadOperationType::TLUT, with(tlutLines)},
        {LoadOperationType(7), with({"  Type:"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        // The same record is reused with just its type changed, so differences between the cases
        // come from the type alone.
        load.type = c.type;
        EXPECT_EQ(joined(Inspector::loadOperationLines(load)), c.lines);
    }
}

// A frame of two vertices named by three face indices, one raw triangle vertex and two model
// matrices with their addresses and groups.
struct ContentsFrame {
    Workload w;
    ContentsFrame() {
        // The arrays are flat, with three floats per position, two per texture coordinate and four
        // values per colour, clip and screen position. Each pass must push exactly that many, or
        // the second vertex is read from the wrong offset. Values that grow with v tell the two
        // vertices apart.
        for (uint32_t v = 0; v < 2; v++) {
            const float f = float(v);
            for (float x : {1.0f + f, 2.0f, 3.5f}) {
                w.srcPos.push_back(x);
            }
            for (float x : {0.25f, 0.5f + f}) {
                w.srcTc.push_back(x);
            }
            for (uint8_t x : {uint8_t(10 + v), uint8_t(20), uint8_t(30), uint8_t(255)}) {
                w.srcCol.push_back(x);
            }
            w.srcViewProjIndices.push_back(uint16_t(1 + v));
            w.srcWorldIndices.push_back(uint16_t(2 + v));
            w.srcFogIndices.push_back(3);
            w.srcLightIndices.push_back(4);
            w.srcLightCounts.push_back(5);
            w.srcLookAtIndices.push_back(6);
            for (float x : {7.0f, 8.0f, 9.0f, 1.0f}) {
                w.clipPositions.push_back(x + f);
            }
            for (float x : {160.0f, 120.0f, 0.5f, 1.0f}) {
                w.screenPositions.push_back(x);
            }
        }
        // The faces name the vertices in reverse, so using a face index directly as a vertex index
        // gives the wrong values. The 9 lies past the two vertices, to test a bad index.
        w.srcFaceIndices = {1, 0, 9};
        for (float x : {1.0f, 2.0f, 3.0f, 4.0f}) {
            w.rdpPositions.push_back(x);
        }
        w.rdpTexCoords.push_back(0.5f);
        w.rdpTexCoords.push_back(0.125f);
        for (float x : {1.0f, 0.5f, 0.25f, 0.0f}) {
            w.rdpColors.push_back(x);
        }
        // The elements are expected to start as all zeros; the two values set below are the only
        // nonzero ones in the printed matrices.
        w.worldTransforms.resize(2);
        w.worldTransforms[1].m[0][0] = 2.0f;
        w.worldTransforms[1].m[3][2] = -5.0f;
        w.modelSegmentedAddresses = {0x06000040, 0x06000080};
        w.modelPhysicalAddresses = {0x00100040, 0x00100080};
        w.transformGroups.resize(1);
        w.transformGroups[0].matrixId = 0x42;
        w.modelGroupIndices = {0, 5}; // the second names no group the frame holds
    }
};

TEST(CallDetails, VertexAndTriangleContentsReadTheFramesArrays) {
    ContentsFrame frame;
    // The argument is a face index: face 0 names vertex 1, so X is 1 + 1 = 2.00, VIEWPROJ is 1 + 1
    // = 2 and WORLD is 2 + 1 = 3. LIGHT shows index and count.
    EXPECT_EQ(Inspector::vertexContentsLine(frame.w, 0),
              "#0: INDEX 1 POS 2.00 2.00 3.50 TC 0.25 1.50 NORM/COL 11 20 30 255 VIEWPROJ 2 WORLD 3 FOG 3 LIGHT 4/5 "
              "LOOKAT 6 POS_TF 8.00 9.00 10.00 2.00 POS_SCR 160.00 120.00 0.5000");
    EXPECT_EQ(Inspector::vertexContentsLine(frame.w, 1),
              "#1: INDEX 0 POS 1.00 2.00 3.50 TC 0.25 0.50 NORM/COL 10 20 30 255 VIEWPROJ 1 WORLD 2 FOG 3 LIGHT 4/5 "
              "LOOKAT 6 POS_TF 7.00 8.00 9.00 1.00 POS_SCR 160.00 120.00 0.5000");
    EXPECT_EQ(Inspector::vertexContentsLine(frame.w, 2), "") << "vertex 9 is not in the frame";
    EXPECT_EQ(Inspector::vertexContentsLine(frame.w, 3), "") << "no face index 3";
    // Raw triangle vertices have no face indices, so the argument is the vertex number itself, and
    // 1 is already past the end.
    EXPECT_EQ(Inspector::rawVertexLine(frame.w, 0),
              "#0: POS 1.000 2.000 3.000 4.000 TC 0.500 0.125 COL 1.000 0.500 0.250 0.000");
    EXPECT_EQ(Inspector::rawVertexLine(frame.w, 1), "");
}

TEST(CallDetails, ModelMatrixNodeShowsBothMatricesWithAddressesAndGroups) {
    ContentsFrame frame;
    // The group's text is taken from its own function, so this test fixes where the line stands
    // and not how it is worded.
    const std::string group = Inspector::matrixGroupLine(frame.w.transformGroups[0]);
    const std::vector<std::string> expected = {
        "Min matrix segmented address: 0x06000040",
        "Min matrix physical address: 0x00100040",
        "Min matrix group:",
        "  " + group,
        "Min matrix:",
        "  0.000000 0.000000 0.000000 0.000000",
        "  0.000000 0.000000 0.000000 0.000000",
        "  0.000000 0.000000 0.000000 0.000000",
        "  0.000000 0.000000 0.000000 0.000000",
        "Max matrix segmented address: 0x06000080",
        "Max matrix physical address: 0x00100080",
        "Max matrix:",
        "  2.000000 0.000000 0.000000 0.000000",
        "  0.000000 0.000000 0.000000 0.000000",
        "  0.000000 0.000000 0.000000 0.000000",
        "  0.000000 0.000000 -5.000000 0.000000",
    };
    // The second matrix has group index 5 but the frame holds one group, so its group line is left
    // out while its addresses and rows are still shown.
    EXPECT_EQ(joined(Inspector::modelMatrixLines(frame.w, 0, 1)), expected);
    // A call without model matrices (0xFFFF / 0) shows only the one the frame holds.
    const std::vector<std::string> maxOnly = joined(Inspector::modelMatrixLines(frame.w, 0xFFFF, 0));
    // Two addresses, the group, the heading and four rows make 8; unlike the min matrix, the max
    // one has no heading above its group. The assertion stops the test before the list is indexed
    // at a wrong size.
    ASSERT_EQ(maxOnly.size(), 8u);
    EXPECT_EQ(maxOnly[0], "Max matrix segmented address: 0x06000040");
    EXPECT_EQ(maxOnly[2], "  " + group);
    EXPECT_TRUE(Inspector::modelMatrixLines(frame.w, 0xFFFF, 0xFFFF).empty());
}

TEST(CallDetails, TileCopyLines) {
    const std::vector<std::string> expected = {"Address 1048576 / 0x100000", "Left 8", "Top 16", "Width 32",
                                               "Height 48"};
    // The record is address, left, top, width, height, and the address is printed in decimal and
    // in hexadecimal: 0x100000 is 1048576.
    EXPECT_EQ(Inspector::tileCopyLines({0x100000, 8, 16, 32, 48}), expected);
}

} // namespace
} // namespace Vexil
