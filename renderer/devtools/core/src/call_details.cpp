/*
 * Turns the recorded state of a draw call, such as mode words, tile and load records, framebuffer
 * operations, vertices and matrices, into the text lines and small verdicts the inspector shows.
 * Packed words are cut up with bits() and the fields looked up in name tables. Structured records
 * become TextLine entries through the local helper line(), and the load description nests the tile
 * description one indent deeper. The functions keep no state between calls and need no order.
 * Those that index the workload's arrays check the bounds first and leave out what the arrays do
 * not hold.
 */
#include "vexil/call_details.h"

#include <algorithm>
#include <cmath>

#include <fmt/printf.h>

#include "vexil/debugger_state.h"
#include "vexil/draw_call.h"
#include "vexil/framebuffer_operation.h"
#include "vexil/rdp_records.h"
#include "vexil/rsp_records.h"
#include "vexil/workload.h"

#include "bit_fields.h"

namespace Vexil::Inspector {

namespace {

// Fills just the four selectors; the flags are left to computeFlags, which analyzeBlender runs for
// the computed cycles alone. With otherModeL 0x00440000 (bits 22 and 18), cycle 0 gets m = 1 and b
// = 1, while cycle 1 reads bits 20 and 16 and gets 0 for both.
BlenderCycle cycleInputs(uint32_t otherModeL, uint32_t cycle) {
    // Cycle 0 in bits 30/26/22/18, cycle 1 two bits lower each.
    const uint32_t down = cycle == 0 ? 0 : 2;
    BlenderCycle inputs;
    inputs.p = bits(otherModeL, 30 - down, 2);
    inputs.a = bits(otherModeL, 26 - down, 2);
    inputs.m = bits(otherModeL, 22 - down, 2);
    inputs.b = bits(otherModeL, 18 - down, 2);
    return inputs;
}

// Derives the flags from the selectors, whose numbers are those of the blender name tables below.
// The blend is p * a + m * b. It passes one colour through when a or b is ZERO (3), which removes
// a term, or when p and m are the same colour and b is ONE_MINUS_A (0), because the weights then
// add up to one.
void computeFlags(BlenderCycle& cycle) {
    cycle.passthrough = cycle.a == 3 || cycle.b == 3 || (cycle.p == cycle.m && cycle.b == 0);
    // With b = 0 the weights a and 1 - a cannot add up to more than one. Any other b is
    // independent of a: b = 2 (ONE) with a at 1 gives a sum of 2. This reads passthrough, so it
    // has to follow the line above.
    cycle.numeratorCanOverflow = !cycle.passthrough && cycle.b != 0;
    cycle.usesFramebufferColor = cycle.p == 1 || cycle.m == 1;
}

} // namespace

// Returns the smaller x, smaller y, larger x and larger y in quarter pixels (10.2). Ratios 0 and 2
// belong to x, 1 and 3 to y. With translate 160, scale 160 and x ratios 1 and -1 the edges are
// (160 - 160) * 4 = 0 and (160 + 160) * 4 = 1280, which is 0 to 320 pixels.
std::array<int32_t, 4> viewportRectangle(const RSPViewport& viewport, const int16_t clipRatios[4]) {
    const auto edge = [](float translate, int16_t ratio, float scale) {
        // The factor 4 is applied before rounding, so quarter pixels survive; rounding first would
        // snap every edge to a whole pixel.
        return int32_t(std::lroundf((translate - float(ratio) * scale) * 4.0f));
    };
    const int32_t a = edge(viewport.translate[0], clipRatios[0], viewport.scale[0]);
    const int32_t b = edge(viewport.translate[1], clipRatios[1], viewport.scale[1]);
    const int32_t c = edge(viewport.translate[0], clipRatios[2], viewport.scale[0]);
    const int32_t d = edge(viewport.translate[1], clipRatios[3], viewport.scale[1]);
    // A negative scale or swapped ratio signs exchange the two edges of an axis, so they are
    // sorted here instead of relying on the order of the ratios.
    return {std::min(a, c), std::min(b, d), std::max(a, c), std::max(b, d)};
}

// Decides how many blender cycles run and whether they can be reproduced simply. simpleEmulation
// is 1 when they can; when it is 0, approximation names a substitute pattern (1 or 2), or stays 0
// if neither fits. The selectors of both cycles are decoded in every case, even for cycles that
// are not computed.
BlenderAnalysis analyzeBlender(uint32_t otherModeL, uint32_t otherModeH) {
    BlenderAnalysis analysis;
    const uint32_t cycleType = bits(otherModeH, 20, 2);
    // Cycle type 0 uses one cycle and type 1 uses two; copy (2) and fill (3) bypass the blender
    // and use none.
    analysis.cyclesUsed = cycleType == 1 ? 2 : (cycleType == 0 ? 1 : 0);
    const bool forceBlender = bits(otherModeL, 14, 1) != 0;
    // Without the force bit the last cycle used is not computed: two-cycle mode computes one,
    // one-cycle mode none. The clamp keeps copy and fill, with no cycles used, from reaching -1.
    analysis.cyclesComputed = forceBlender ? analysis.cyclesUsed : std::max(analysis.cyclesUsed - 1, 0);
    analysis.cycles[0] = cycleInputs(otherModeL, 0);
    analysis.cycles[1] = cycleInputs(otherModeL, 1);
    analysis.simpleEmulation = 1;
    analysis.approximation = 0;
    // Nothing is blended, so the result stays simple and computeFlags is not run for either cycle.
    if (analysis.cyclesComputed == 0) {
        return analysis;
    }
    // A reference, so that the flags land in the analysis being returned and not in a copy.
    BlenderCycle& c0 = analysis.cycles[0];
    computeFlags(c0);
    if (analysis.cyclesComputed == 1) {
        // A single cycle may read the framebuffer as long as its weights cannot exceed one. p = 0,
        // a = 0, m = 1, b = 0 is simple; the same selectors with b = 2 are not.
        analysis.simpleEmulation = (c0.usesFramebufferColor && c0.numeratorCanOverflow) ? 0 : 1;
        return analysis;
    }
    BlenderCycle& c1 = analysis.cycles[1];
    computeFlags(c1);
    // The first cycle is judged more strictly than the second: any real blend with the framebuffer
    // there rules out simple emulation, because its result is still an input to the second cycle.
    // The second cycle fails only if its sum can overflow as well.
    if ((c0.usesFramebufferColor && !c0.passthrough) || (c1.usesFramebufferColor && c1.numeratorCanOverflow)) {
        analysis.simpleEmulation = 0;
        // Both cycles blend the colour input over the framebuffer with the same alpha selector. In
        // two-cycle mode, otherModeL 0x00504000 (force bit, m = 1 in both cycles, all other
        // selectors 0) ends here.
        if (c0.m == 1 && c1.m == 1 && c0.a == 0 && c1.a == 0 && c0.b == 0 && c1.b == 0 && c0.p == 0 && c1.p == 0) {
            analysis.approximation = 1;
        } else if (c0.m == 1 && c1.m == 1 && c0.b == 0 && c1.b == 0 && c0.p != 1 && c1.p == 0) {
            // The looser pattern: both cycles still blend over the framebuffer with ONE_MINUS_A,
            // but the alpha selectors are free and the first colour may be anything except the
            // framebuffer. 0xC0504000, with fog colour as the first p, gives 2. The stricter
            // pattern also satisfies this test, so it must be tried first.
            analysis.approximation = 2;
        }
    }
    return analysis;
}

// Here and in the two functions below, the mask keeps any input inside the four-entry table: 5
// names the same entry as 1.
const char* blenderColorName(uint32_t input) {
    static constexpr const char* Names[] = {"CC_OR_BLENDER", "FRAMEBUFFER_COLOR", "BLEND_COLOR", "FOG_COLOR"};
    return Names[input & 3];
}

const char* blenderAlphaName(uint32_t input) {
    static constexpr const char* Names[] = {"CC_ALPHA", "FOG_ALPHA", "SHADE_ALPHA", "ZERO"};
    return Names[input & 3];
}

const char* blenderWeightName(uint32_t input) {
    static constexpr const char* Names[] = {"ONE_MINUS_A", "FRAMEBUFFER_ALPHA", "ONE", "ZERO"};
    return Names[input & 3];
}

// Decodes the low other-mode word. Each two-bit field indexes a table of four names, so no word
// can read past a table; the encoding without a name has a placeholder entry.
std::vector<std::string> otherModeLowLines(uint32_t l) {
    static constexpr const char* AlphaCompare[] = {"G_AC_NONE", "G_AC_THRESHOLD", "UNKNOWN", "G_AC_DITHER"};
    static constexpr const char* Coverage[] = {"CVG_DST_CLAMP", "CVG_DST_WRAP", "CVG_DST_FULL", "CVG_DST_SAVE"};
    static constexpr const char* ZMode[] = {"ZMODE_OPA", "ZMODE_INTER", "ZMODE_XLU", "ZMODE_DEC"};
    return {
        std::string("Alpha compare: ") + AlphaCompare[bits(l, 0, 2)],
        std::string("Coverage destination: ") + Coverage[bits(l, 8, 2)],
        fmt::sprintf("Coverage multiply alpha: %d", bits(l, 12, 1)),
        fmt::sprintf("Alpha coverage select: %d", bits(l, 13, 1)),
        fmt::sprintf("Color on coverage: %d", bits(l, 7, 1)),
        fmt::sprintf("Anti-aliasing enabled: %d", bits(l, 3, 1)),
        bits(l, 2, 1) != 0 ? "Z source: G_ZS_PRIM" : "Z source: G_ZS_PIXEL",
        fmt::sprintf("Z compare: %d", bits(l, 4, 1)),
        fmt::sprintf("Z update: %d", bits(l, 5, 1)),
        std::string("Z mode: ") + ZMode[bits(l, 10, 2)],
        fmt::sprintf("Force blender: %d", bits(l, 14, 1)),
    };
}

// Decodes the high other-mode word in the same way. 0x00102000 has bits 20 and 13 set and so shows
// G_CYC_2CYCLE and G_TF_BILERP.
std::vector<TextLine> otherModeHighLines(uint32_t h) {
    static constexpr const char* Cycle[] = {"G_CYC_1CYCLE", "G_CYC_2CYCLE", "G_CYC_COPY", "G_CYC_FILL"};
    static constexpr const char* Filter[] = {"G_TF_POINT", "Unknown", "G_TF_BILERP", "G_TF_AVERAGE"};
    static constexpr const char* Detail[] = {"G_TD_CLAMP", "G_TD_SHARPEN", "G_TD_DETAIL", "G_TD_SHARPEN | G_TD_DETAIL"};
    static constexpr const char* Lut[] = {"G_TT_NONE", "Unknown", "G_TT_RGBA16", "G_TT_IA16"};
    static constexpr const char* AlphaDither[] = {"G_AD_PATTERN", "G_AD_NOTPATTERN", "G_AD_NOISE", "G_AD_DISABLE"};
    static constexpr const char* RgbDither[] = {"G_CD_MAGICSQ", "G_CD_BAYER", "G_CD_NOISE", "G_CD_DISABLE"};
    return {
        {0, "Cycle type:", Cycle[bits(h, 20, 2)]},
        {0, "Texture filtering:", Filter[bits(h, 12, 2)]},
        {0, "Texture detail:", Detail[bits(h, 17, 2)]},
        {0, "Texture LUT:", Lut[bits(h, 14, 2)]},
        {0, "Alpha Dither:", AlphaDither[bits(h, 4, 2)]},
        {0, "RGB Dither:", RgbDither[bits(h, 6, 2)]},
        {0, std::string("Combiner key: ") + (bits(h, 8, 1) != 0 ? "G_CK_KEY" : "G_CK_NONE"), ""},
        {0, std::string("Texture LOD: ") + (bits(h, 16, 1) != 0 ? "G_TL_LOD" : "G_TL_TILE"), ""},
        {0, std::string("Texture perspective: ") + (bits(h, 19, 1) != 0 ? "G_TP_PERSP" : "G_TP_NONE"), ""},
    };
}

// The caller supplies the cull and smooth masks because those bits sit in different places in
// different RSP microcodes; the other bits are read at fixed positions.
std::vector<std::string> geometryModeLines(uint32_t g, uint32_t cullMask, uint32_t smoothMask) {
    return {
        fmt::sprintf("Lighting: %d", bits(g, 17, 1)),
        fmt::sprintf("Point lighting: %d", bits(g, 22, 1)),
        fmt::sprintf("Texture gen: %d", bits(g, 18, 1)),
        fmt::sprintf("Texture gen linear: %d", bits(g, 19, 1)),
        fmt::sprintf("Fog: %d", bits(g, 16, 1)),
        fmt::sprintf("Cull flags: %u", g & cullMask),
        fmt::sprintf("Shading: %u", bits(g, 2, 1)),
        fmt::sprintf("Shading smooth: %u", (g & smoothMask) != 0 ? 1u : 0u),
    };
}

// Bit 0 mirrors and bit 1 clamps, so 3 is both. Larger values are printed as numbers instead of
// being masked, which keeps a bad record visible.
std::string addressingName(uint32_t mode) {
    switch (mode) {
    case 0: return "G_TX_WRAP";
    case 1: return "G_TX_MIRROR";
    case 2: return "G_TX_CLAMP";
    case 3: return "G_TX_MIRROR | G_TX_CLAMP";
    default: return fmt::sprintf("Unknown (%d)", int32_t(mode));
    }
}

// Pixel size 3 is 32 bits, and the whole word is one colour. For every other size the low half is
// decoded as a 16-bit colour: 0xF801F801 decodes 0xF801.
ColorFloats decodeFillColor(uint32_t fillWord, uint32_t colorPixelSize) {
    return colorPixelSize == 3 ? decodeRGBA8(fillWord) : decodeRGBA16(fillWord & 0xFFFFu);
}

// Padded to 16 digits, so hashes line up and leading zeros are kept: 0x2A becomes
// 000000000000002a.
std::string textureHashText(uint64_t hash) { return fmt::sprintf("%016llx", (unsigned long long)hash); }

std::string matrixGroupLine(const TransformGroup& group) {
    return fmt::sprintf(
        "0x%08X (POS %u ROT %u SCA %u SKEW %u PERSP %u VERT %u TC %u TILE %u LOOKAT %u ORDER %u ASPECT %u EDIT %u)",
        group.matrixId, group.positionInterpolation, group.rotationInterpolation, group.scaleInterpolation,
        group.skewInterpolation, group.perspectiveInterpolation, group.vertexInterpolation, group.texcoordInterpolation,
        group.tileInterpolation, group.lookAtInterpolation, group.ordering, group.aspect, group.editable);
}

// Gives 2 when the draw call filters its texture and 0 for point sampling. Copy mode gives 0
// whatever the filter bits say: filter 2 yields 2 in one-cycle mode but 0 in copy mode.
int32_t newReplacementShift(uint32_t otherModeH) {
    const bool filters = bits(otherModeH, 12, 2) != 0;
    const bool copies = bits(otherModeH, 20, 2) == 2;
    return filters && !copies ? 2 : 0;
}

DrawCallKey drawCallKeyOf(const DrawCall& drawCall, const std::vector<TextureTile>& tiles) {
    return PresetDrawCall::makeKey(drawCall, tiles);
}

namespace {

TextLine line(int indent, std::string text, std::string sameLine = {}) {
    TextLine result;
    result.indent = indent;
    result.text = std::move(text);
    result.sameLine = std::move(sameLine);
    return result;
}

// "Upper left S %u (%0.2f)" and its kin: a 10.2 coordinate and its value.
std::string coordinateLine(const char* name, uint16_t value) {
    // Two decimals show every quarter exactly: 130 prints as 130 (32.50).
    return fmt::sprintf("%s %u (%0.2f)", name, value, value / 4.0f);
}

// Appends one line per inner array of the matrix, in storage order, and no heading; the caller
// adds that first.
void appendMatrix(std::vector<TextLine>& lines, const Matrix4& matrix, int indent) {
    for (const auto& column : matrix.m) {
        lines.push_back(line(indent, fmt::sprintf("%f %f %f %f", column[0], column[1], column[2], column[3])));
    }
}

} // namespace

// The indent is a parameter so that the same lines can stand alone or be nested under a heading,
// as loadOperationLines does.
std::vector<TextLine> tileDescriptorLines(const TileDescriptor& tile, int indent) {
    return {
        line(indent, "Addressing S", addressingName(tile.cms)),
        line(indent, "Addressing T", addressingName(tile.cmt)),
        line(indent, fmt::sprintf("Mask S %u", tile.masks)),
        line(indent, fmt::sprintf("Mask T %u", tile.maskt)),
        line(indent, fmt::sprintf("Shift S %u", tile.shifts)),
        line(indent, fmt::sprintf("Shift T %u", tile.shiftt)),
        line(indent, coordinateLine("Upper left S", tile.uls)),
        line(indent, coordinateLine("Upper left T", tile.ult)),
        line(indent, coordinateLine("Lower right S", tile.lrs)),
        line(indent, coordinateLine("Lower right T", tile.lrt)),
        line(indent, "Color format:", imageFormatName(tile.fmt)),
        line(indent, "Pixel size:", pixelSizeName(tile.siz)),
        line(indent, fmt::sprintf("Line %u", tile.line)),
        line(indent, fmt::sprintf("TMEM %u", tile.tmem)),
        line(indent, fmt::sprintf("Palette %u", tile.palette)),
    };
}

// The type decides which part of the record is read, and the first line names it. A type without a
// case gives the single line Unknown and none of the record's fields.
std::vector<TextLine> framebufferOperationLines(const FramebufferOperation& operation) {
    // Gives the 64-bit ids and hashes the exact type that %llu and %llx name, since uint64_t is a
    // different type on some platforms.
    const auto id = [](uint64_t value) { return (unsigned long long)value; };
    switch (operation.type) {
    case FramebufferOperationType::WriteChanges:
        return {line(0, "WriteChanges"), line(0, fmt::sprintf("Address: 0x%08X", operation.address)),
                line(0, fmt::sprintf("Tile ID: %llu", id(operation.tileId)))};
    case FramebufferOperationType::CreateTileCopy: {
        // The operation and its tile each carry an address, and the two may differ, so both are
        // shown with their own labels.
        const FramebufferTile& tile = operation.tile;
        return {line(0, "CreateTileCopy"),
                line(0, fmt::sprintf("Address (Operation): 0x%08X", operation.address)),
                line(0, fmt::sprintf("Tile ID: %llu", id(operation.tileId))),
                line(0, fmt::sprintf("Address (Tile): 0x%08X", tile.address)),
                line(0, fmt::sprintf("Left: %u", tile.left)),
                line(0, fmt::sprintf("Top: %u", tile.top)),
                line(0, fmt::sprintf("Right: %u", tile.right)),
                line(0, fmt::sprintf("Bottom: %u", tile.bottom)),
                line(0, "Pixel Size:", pixelSizeName(tile.siz)),
                line(0, "Pixel Format:", imageFormatName(tile.fmt))};
    }
    case FramebufferOperationType::ReinterpretTile: {
        const ReinterpretTileOperation& r = operation.reinterpret;
        return {line(0, "ReinterpretTile"),
                line(0, fmt::sprintf("Source Tile ID: %llu", id(r.sourceTileId))),
                line(0, "Source Pixel Size:", pixelSizeName(r.sourceSiz)),
                line(0, "Source Pixel Format:", imageFormatName(r.sourceFmt)),
                line(0, fmt::sprintf("Destination Tile ID: %llu", id(r.destinationTileId))),
                line(0, "Destination Pixel Size:", pixelSizeName(r.destinationSiz)),
                line(0, "Destination Pixel Format:", imageFormatName(r.destinationFmt)),
                line(0, fmt::sprintf("UL Scale S: %d", int(r.ulScaleS))),
                line(0, fmt::sprintf("UL Scale T: %d", int(r.ulScaleT))),
                line(0, fmt::sprintf("Texel Shift: %u %u", r.texelShift[0], r.texelShift[1])),
                line(0, fmt::sprintf("Texel Mask: 0x%X 0x%X", r.texelMask[0], r.texelMask[1])),
                line(0, fmt::sprintf("TLUT Hash: 0x%016llx", id(r.tlutHash)))};
    }
    default: return {line(0, "Unknown")};
    }
}

// Describes a texture load in three sections: the source image, the tile descriptor, and the load
// command with its own coordinates, which are separate from the tile's.
std::vector<TextLine> loadOperationLines(const LoadOperation& operation) {
    std::vector<TextLine> lines;
    lines.push_back(line(0, "Texture"));
    lines.push_back(line(1, fmt::sprintf("Address: 0x%08X", operation.texture.address)));
    lines.push_back(line(1, "Color format:", imageFormatName(operation.texture.fmt)));
    lines.push_back(line(1, "Pixel size:", pixelSizeName(operation.texture.siz)));
    lines.push_back(line(1, fmt::sprintf("Width: %u", operation.texture.width)));
    lines.push_back(line(0, "Tile"));
    // The lines can be moved out because the returned vector is a temporary that lives until the
    // loop ends.
    for (TextLine& tileLine : tileDescriptorLines(operation.tile, 1)) {
        lines.push_back(std::move(tileLine));
    }
    lines.push_back(line(0, "Operation"));
    const bool block = operation.type == LoadOperationType::Block;
    const char* kind = operation.type == LoadOperationType::Tile   ? "Tile"
                       : block                                     ? "Block"
                       : operation.type == LoadOperationType::TLUT ? "TLUT"
                                                                   : "";
    lines.push_back(line(1, "Type:", kind));
    if (*kind != 0) {
        lines.push_back(line(1, fmt::sprintf("Tile #%u", operation.tileIndex)));
        lines.push_back(line(1, coordinateLine("Upper left S", operation.uls)));
        lines.push_back(line(1, coordinateLine("Upper left T", operation.ult)));
        lines.push_back(line(1, coordinateLine("Lower right S", operation.lrs)));
        // A block load carries DXT in the field where the other loads carry the lower right T, so
        // it is printed raw: 256 gives DXT 256 for a block but 256 (64.00) for a tile.
        lines.push_back(
            line(1, block ? fmt::sprintf("DXT %u", operation.lrt) : coordinateLine("Lower right T", operation.lrt)));
    }
    return lines;
}

// Here j is a position in the face index list, and the vertex is the one found there. Returns an
// empty string when j is past the list or when any array is too short for that vertex, so a partly
// filled workload never gives a half-read line.
std::string vertexContentsLine(const Workload& w, uint32_t j) {
    if (j >= w.srcFaceIndices.size()) {
        return {};
    }
    const uint32_t v = w.srcFaceIndices[j];
    // Widened before the multiplications below: in 32 bits, n * 4 + 4 could wrap for a huge index
    // and pass the size tests.
    const size_t n = size_t(v);
    // Each test asks for the vertex's last component. Vertex 5 needs at least 18 floats in srcPos,
    // 12 in srcTc and 24 bytes in srcCol. The pointers below rely on this having passed.
    const bool present = n < w.srcWorldIndices.size() && n < w.srcViewProjIndices.size() &&
                         n < w.srcFogIndices.size() && n < w.srcLightIndices.size() && n < w.srcLightCounts.size() &&
                         n < w.srcLookAtIndices.size() && n * 3 + 3 <= w.srcPos.size() && n * 2 + 2 <= w.srcTc.size() &&
                         n * 4 + 4 <= w.srcCol.size() && n * 4 + 4 <= w.clipPositions.size() &&
                         n * 4 + 4 <= w.screenPositions.size();
    if (!present) {
        return {};
    }
    const float* pos = &w.srcPos[n * 3];
    const float* tc = &w.srcTc[n * 2];
    const uint8_t* col = &w.srcCol[n * 4];
    const float* clip = &w.clipPositions[n * 4];
    const float* screen = &w.screenPositions[n * 4];
    return fmt::sprintf("#%u: INDEX %u POS %0.2f %0.2f %0.2f TC %0.2f %0.2f NORM/COL %u %u %u %u VIEWPROJ %u WORLD %u "
                        "FOG %u LIGHT %u/%u LOOKAT %u POS_TF %0.2f %0.2f %0.2f %0.2f POS_SCR %0.2f %0.2f %0.4f",
                        j, v, pos[0], pos[1], pos[2], tc[0], tc[1], col[0], col[1], col[2], col[3],
                        w.srcViewProjIndices[n], w.srcWorldIndices[n], w.srcFogIndices[n], w.srcLightIndices[n],
                        w.srcLightCounts[n], w.srcLookAtIndices[n], clip[0], clip[1], clip[2], clip[3], screen[0],
                        screen[1], screen[2]);
}

// Unlike vertexContentsLine, j is the vertex itself and no face index is looked up. Vertex 2 needs
// 12 position, 6 texture coordinate and 12 colour values; otherwise the result is empty.
std::string rawVertexLine(const Workload& w, uint32_t j) {
    const size_t n = size_t(j);
    if (n * 4 + 4 > w.rdpPositions.size() || n * 2 + 2 > w.rdpTexCoords.size() || n * 4 + 4 > w.rdpColors.size()) {
        return {};
    }
    const float* pos = &w.rdpPositions[n * 4];
    const float* tc = &w.rdpTexCoords[n * 2];
    const float* col = &w.rdpColors[n * 4];
    return fmt::sprintf("#%u: POS %0.3f %0.3f %0.3f %0.3f TC %0.3f %0.3f COL %0.3f %0.3f %0.3f %0.3f", j, pos[0],
                        pos[1], pos[2], pos[3], tc[0], tc[1], col[0], col[1], col[2], col[3]);
}

// Shows the matrices at the two ends of a draw call's index range. When both indices are equal,
// the same matrix is listed twice, as Min and as Max.
std::vector<TextLine> modelMatrixLines(const Workload& w, uint32_t minIndex, uint32_t maxIndex) {
    std::vector<TextLine> lines;
    // An index without a world transform adds nothing at all. The group heading is written for Min
    // alone; the Max group line follows its addresses directly.
    const auto add = [&](uint32_t index, const char* name, bool groupHeading) {
        if (index >= w.worldTransforms.size()) {
            return;
        }
        // The address arrays may be shorter than the transforms; a missing entry is shown as
        // 0x00000000, and the matrix itself is still printed.
        const auto address = [index](const std::vector<uint32_t>& addresses) {
            return index < addresses.size() ? addresses[index] : 0u;
        };
        lines.push_back(
            line(0, fmt::sprintf("%s matrix segmented address: 0x%08X", name, address(w.modelSegmentedAddresses))));
        lines.push_back(
            line(0, fmt::sprintf("%s matrix physical address: 0x%08X", name, address(w.modelPhysicalAddresses))));
        // Two lookups, each checked: the transform's entry in the group indices, then the group it
        // names. The first test must come first because the second reads that entry.
        if (index < w.modelGroupIndices.size() && w.modelGroupIndices[index] < w.transformGroups.size()) {
            if (groupHeading) {
                lines.push_back(line(0, fmt::sprintf("%s matrix group:", name)));
            }
            lines.push_back(line(1, matrixGroupLine(w.transformGroups[w.modelGroupIndices[index]])));
        }
        lines.push_back(line(0, fmt::sprintf("%s matrix:", name)));
        appendMatrix(lines, w.worldTransforms[index], 1);
    };
    add(minIndex, "Min", true);
    add(maxIndex, "Max", false);
    return lines;
}

// The address is given in decimal and in hexadecimal: 4096 prints as 4096 / 0x1000.
std::vector<std::string> tileCopyLines(const TileCopyFacts& copy) {
    return {fmt::sprintf("Address %u / 0x%X", copy.address, copy.address), fmt::sprintf("Left %u", copy.left),
            fmt::sprintf("Top %u", copy.top), fmt::sprintf("Width %u", copy.width),
            fmt::sprintf("Height %u", copy.height)};
}

} // namespace Vexil::Inspector
