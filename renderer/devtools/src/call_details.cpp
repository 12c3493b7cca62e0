/*
 * Turns the raw state words of a draw call into the names, lines and figures that describe it.
 * Fields are cut out of the mode words by shift and width, and two-bit fields index four-entry
 * name tables, so a lookup cannot run past its table. The blender analysis works in stages: it
 * finds how many cycles run, decodes the inputs of both, derives flags for the computed ones and
 * judges from those. The functions keep no state between calls, so they can be called in any
 * order.
 */
#include "vexil/call_details.h"

#include <algorithm>
#include <cmath>

#include <fmt/printf.h>

#include "vexil/draw_call.h"
#include "vexil/rdp_records.h"
#include "vexil/rsp_records.h"

#include "bit_fields.h"

namespace Vexil::Inspector {

namespace {

// With otherModeL 0x00400000 only bit 22 is set: cycle 0 gets m = 1, the framebuffer colour, while
// cycle 1 reads its m from bits 20 and 21 and gets 0.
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

// Input numbers are those of the blender name tables below. The passthrough flag must be set
// first, since the overflow flag depends on it.
void computeFlags(BlenderCycle& cycle) {
    // An a or b of 3 is ZERO, which drops one side of the blend. With b at 0 the weights are A and
    // one minus A, so equal colours on both sides give that colour back.
    cycle.passthrough = cycle.a == 3 || cycle.b == 3 || (cycle.p == cycle.m && cycle.b == 0);
    // Weights of A and one minus A add up to one, so only another b can push the sum past the
    // range.
    cycle.numeratorCanOverflow = !cycle.passthrough && cycle.b != 0;
    cycle.usesFramebufferColor = cycle.p == 1 || cycle.m == 1;
}

} // namespace

// Returns left, top, right and bottom in quarter units. With translate 160 and scale 160, a ratio
// of 1 gives 0 and a ratio of -1 gives 320 * 4 = 1280.
std::array<int32_t, 4> viewportRectangle(const RSPViewport& viewport, const int16_t clipRatios[4]) {
    const auto edge = [](float translate, int16_t ratio, float scale) {
        return int32_t(std::lroundf((translate - float(ratio) * scale) * 4.0f));
    };
    const int32_t a = edge(viewport.translate[0], clipRatios[0], viewport.scale[0]);
    const int32_t b = edge(viewport.translate[1], clipRatios[1], viewport.scale[1]);
    const int32_t c = edge(viewport.translate[0], clipRatios[2], viewport.scale[0]);
    const int32_t d = edge(viewport.translate[1], clipRatios[3], viewport.scale[1]);
    // The signs of the ratios and scales decide which edge is the smaller, so each pair is sorted.
    return {std::min(a, c), std::min(b, d), std::max(a, c), std::max(b, d)};
}

BlenderAnalysis analyzeBlender(uint32_t otherModeL, uint32_t otherModeH) {
    BlenderAnalysis analysis;
    const uint32_t cycleType = bits(otherModeH, 20, 2);
    // Cycle type 0 uses one cycle and type 1 uses two; copy (2) and fill (3) use none.
    analysis.cyclesUsed = cycleType == 1 ? 2 : (cycleType == 0 ? 1 : 0);
    const bool forceBlender = bits(otherModeL, 14, 1) != 0;
    // Without the force bit the last cycle is not computed, so two become one and one becomes
    // none. The max keeps copy and fill at 0 instead of -1.
    analysis.cyclesComputed = forceBlender ? analysis.cyclesUsed : std::max(analysis.cyclesUsed - 1, 0);
    // Both cycles are decoded even if they are not computed, but their flags are worked out only
    // for computed cycles.
    analysis.cycles[0] = cycleInputs(otherModeL, 0);
    analysis.cycles[1] = cycleInputs(otherModeL, 1);
    analysis.simpleEmulation = 1;
    analysis.approximation = 0;
    if (analysis.cyclesComputed == 0) {
        return analysis;
    }
    BlenderCycle& c0 = analysis.cycles[0];
    computeFlags(c0);
    if (analysis.cyclesComputed == 1) {
        analysis.simpleEmulation = (c0.usesFramebufferColor && c0.numeratorCanOverflow) ? 0 : 1;
        return analysis;
    }
    BlenderCycle& c1 = analysis.cycles[1];
    computeFlags(c1);
    // Cycle 0 is held to a stricter test than cycle 1: reading the framebuffer rules out simple
    // emulation unless it passes through. With p, a and b at 0 and m at 1 it fails here, though
    // the same inputs pass as a single cycle.
    if ((c0.usesFramebufferColor && !c0.passthrough) || (c1.usesFramebufferColor && c1.numeratorCanOverflow)) {
        analysis.simpleEmulation = 0;
        // The order matters, because inputs that match this case also match the next one. The
        // second case leaves a free and lets cycle 0 take any p but the framebuffer; whatever fits
        // neither keeps approximation 0.
        if (c0.m == 1 && c1.m == 1 && c0.a == 0 && c1.a == 0 && c0.b == 0 && c1.b == 0 && c0.p == 0 && c1.p == 0) {
            analysis.approximation = 1;
        } else if (c0.m == 1 && c1.m == 1 && c0.b == 0 && c1.b == 0 && c0.p != 1 && c1.p == 0) {
            analysis.approximation = 2;
        }
    }
    return analysis;
}

const char* blenderColorName(uint32_t input) {
    static constexpr const char* Names[] = {"CC_OR_BLENDER", "FRAMEBUFFER_COLOR", "BLEND_COLOR", "FOG_COLOR"};
    // The mask keeps any input inside the table: 5 reads entry 1.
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

std::vector<TextLine> otherModeHighLines(uint32_t h) {
    static constexpr const char* Cycle[] = {"G_CYC_1CYCLE", "G_CYC_2CYCLE", "G_CYC_COPY", "G_CYC_FILL"};
    static constexpr const char* Filter[] = {"G_TF_POINT", "Unknown", "G_TF_BILERP", "G_TF_AVERAGE"};
    static constexpr const char* Detail[] = {"G_TD_CLAMP", "G_TD_SHARPEN", "G_TD_DETAIL", "G_TD_SHARPEN | G_TD_DETAIL"};
    static constexpr const char* Lut[] = {"G_TT_NONE", "Unknown", "G_TT_RGBA16", "G_TT_IA16"};
    static constexpr const char* AlphaDither[] = {"G_AD_PATTERN", "G_AD_NOTPATTERN", "G_AD_NOISE", "G_AD_DISABLE"};
    static constexpr const char* RgbDither[] = {"G_CD_MAGICSQ", "G_CD_BAYER", "G_CD_NOISE", "G_CD_DISABLE"};
    // The first six lines carry their value in the third field; the last three join it to the
    // label and leave that field empty.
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

// The masks come from the caller because the positions of the cull and smooth bits are not fixed
// here. The cull flags are printed in place, unshifted, so 0x600 under a mask of 0x600 shows as
// 1536, while smooth shading is reduced to 0 or 1.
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

// Mirror is bit 0 and clamp is bit 1, so 3 is both. Larger values are printed as signed numbers:
// 0xFFFFFFFF shows as -1.
std::string addressingName(uint32_t mode) {
    switch (mode) {
    case 0: return "G_TX_WRAP";
    case 1: return "G_TX_MIRROR";
    case 2: return "G_TX_CLAMP";
    case 3: return "G_TX_MIRROR | G_TX_CLAMP";
    default: return fmt::sprintf("Unknown (%d)", int32_t(mode));
    }
}

// Pixel size 3 uses the whole word as one 32-bit colour. Other sizes use the low half only, so
// 0xF801F801 is decoded from 0xF801.
ColorFloats decodeFillColor(uint32_t fillWord, uint32_t colorPixelSize) {
    return colorPixelSize == 3 ? decodeRGBA8(fillWord) : decodeRGBA16(fillWord & 0xFFFFu);
}

// Padded to sixteen digits, so 0x1A becomes 000000000000001a and every hash has the same width.
std::string textureHashText(uint64_t hash) { return fmt::sprintf("%016llx", (unsigned long long)hash); }

std::string matrixGroupLine(const TransformGroup& group) {
    return fmt::sprintf(
        "0x%08X (POS %u ROT %u SCA %u SKEW %u PERSP %u VERT %u TC %u TILE %u LOOKAT %u ORDER %u ASPECT %u EDIT %u)",
        group.matrixId, group.positionInterpolation, group.rotationInterpolation, group.scaleInterpolation,
        group.skewInterpolation, group.perspectiveInterpolation, group.vertexInterpolation, group.texcoordInterpolation,
        group.tileInterpolation, group.lookAtInterpolation, group.ordering, group.aspect, group.editable);
}

// Gives 2 only when the filter is not G_TF_POINT and the cycle type is not copy: bilinear
// filtering in one-cycle mode gives 2, the same filter in copy mode gives 0.
int32_t newReplacementShift(uint32_t otherModeH) {
    const bool filters = bits(otherModeH, 12, 2) != 0;
    const bool copies = bits(otherModeH, 20, 2) == 2;
    return filters && !copies ? 2 : 0;
}

DrawCallKey drawCallKeyOf(const DrawCall& drawCall, const std::vector<TextureTile>& tiles) {
    return PresetDrawCall::makeKey(drawCall, tiles);
}

} // namespace Vexil::Inspector
