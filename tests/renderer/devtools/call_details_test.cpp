// The debugger's decoding of a draw call: the blender analysis against the rules written out
// here, the other-mode, geometry and addressing names, the fill colour by pixel size, the
// viewport rectangle, the hash text and the preset key "Create draw call mod" makes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexil/call_details.h"
#include "vexil/draw_call.h"
#include "vexil/preset_editor.h"
#include "vexil/rdp_records.h"
#include "vexil/rsp_records.h"

namespace Vexil {
namespace {

// Other mode L with the blender inputs of both cycles (P, A, M, B each) and the force flag.
uint32_t blenderWord(uint32_t p0, uint32_t a0, uint32_t m0, uint32_t b0, uint32_t p1, uint32_t a1, uint32_t m1,
                     uint32_t b1, bool force) {
    return (p0 << 30) | (p1 << 28) | (a0 << 26) | (a1 << 24) | (m0 << 22) | (m1 << 20) | (b0 << 18) | (b1 << 16) |
           (force ? 1u << 14 : 0u);
}

constexpr uint32_t OneCycle = 0u << 20;
constexpr uint32_t TwoCycle = 1u << 20;
constexpr uint32_t Copy = 2u << 20;

TEST(CallDetails, BlenderAnalysisTable) {
    struct Case {
        const char* name;
        uint32_t l;
        uint32_t h;
        int32_t used;
        int32_t computed;
        int32_t simple;
        int32_t approximation;
    };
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
    EXPECT_EQ(idle.cycles[0].p, 1u);
    EXPECT_EQ(idle.cycles[0].a, 2u);
    EXPECT_EQ(idle.cycles[0].m, 3u);
    EXPECT_EQ(idle.cycles[0].b, 0u);
    EXPECT_EQ(idle.cycles[1].p, 2u);
    EXPECT_EQ(idle.cycles[1].a, 1u);
    EXPECT_EQ(idle.cycles[1].m, 0u);
    EXPECT_EQ(idle.cycles[1].b, 3u);
    EXPECT_STREQ(Inspector::blenderColorName(1), "FRAMEBUFFER_COLOR");
    EXPECT_STREQ(Inspector::blenderAlphaName(2), "SHADE_ALPHA");
    EXPECT_STREQ(Inspector::blenderWeightName(0), "ONE_MINUS_A");
}

TEST(CallDetails, OtherModeGeometryAndAddressingNames) {
    const std::vector<std::string> low = Inspector::otherModeLowLines((3u << 0) | (1u << 2) | (2u << 8) | (3u << 10));
    EXPECT_EQ(low[0], "Alpha compare: G_AC_DITHER");
    EXPECT_EQ(low[1], "Coverage destination: CVG_DST_FULL");
    EXPECT_EQ(low[6], "Z source: G_ZS_PRIM");
    EXPECT_EQ(low[9], "Z mode: ZMODE_DEC");
    EXPECT_EQ(low[10], "Force blender: 0");

    const std::vector<Inspector::TextLine> high =
        Inspector::otherModeHighLines((1u << 12) | (3u << 17) | (1u << 20) | (1u << 8) | (1u << 19));
    EXPECT_EQ(high[0], (Inspector::TextLine{0, "Cycle type:", "G_CYC_2CYCLE"}));
    EXPECT_EQ(high[1], (Inspector::TextLine{0, "Texture filtering:", "Unknown"}));
    EXPECT_EQ(high[2], (Inspector::TextLine{0, "Texture detail:", "G_TD_SHARPEN | G_TD_DETAIL"}));
    EXPECT_EQ(high[6].text, "Combiner key: G_CK_KEY");
    EXPECT_EQ(high[7].text, "Texture LOD: G_TL_TILE");
    EXPECT_EQ(high[8].text, "Texture perspective: G_TP_PERSP");

    const std::vector<std::string> geometry = Inspector::geometryModeLines(0x00023604u, 0x3000u, 0x200u);
    EXPECT_EQ(geometry[0], "Lighting: 1");
    EXPECT_EQ(geometry[5], "Cull flags: 12288");
    EXPECT_EQ(geometry[6], "Shading: 1");
    EXPECT_EQ(geometry[7], "Shading smooth: 1");
    EXPECT_EQ(Inspector::geometryModeLines(0, 0x3000u, 0x200u)[7], "Shading smooth: 0");

    EXPECT_EQ(Inspector::addressingName(0), "G_TX_WRAP");
    EXPECT_EQ(Inspector::addressingName(3), "G_TX_MIRROR | G_TX_CLAMP");
    EXPECT_EQ(Inspector::addressingName(4), "Unknown (4)");
}

TEST(CallDetails, FillColourByPixelSizeAndHashText) {
    // 16-bit: the low half alone, whatever the upper half holds.
    const uint32_t rgba16 = 0xF801u; // red, alpha
    EXPECT_EQ(Inspector::decodeFillColor(0xABCD0000u | rgba16, 2), decodeRGBA16(rgba16));
    EXPECT_EQ(Inspector::decodeFillColor(0x00000000u | rgba16, 2), decodeRGBA16(rgba16));
    EXPECT_EQ(Inspector::decodeFillColor(0xABCD0000u | rgba16, 2)[0], 1.0f);
    // 32-bit: the whole word.
    EXPECT_EQ(Inspector::decodeFillColor(0x11223344u, 3), decodeRGBA8(0x11223344u));
    EXPECT_NE(Inspector::decodeFillColor(0x11223344u, 3), decodeRGBA16(0x3344u));

    EXPECT_EQ(Inspector::textureHashText(0x1A), "000000000000001a");
    EXPECT_EQ(Inspector::textureHashText(0xFEDCBA9876543210ull), "fedcba9876543210");
}

TEST(CallDetails, ViewportRectangleAndReplacementShift) {
    RSPViewport viewport;
    viewport.scale[0] = 160.0f;
    viewport.scale[1] = -120.0f;
    viewport.translate[0] = 160.0f;
    viewport.translate[1] = 120.0f;
    const int16_t ratios[4] = {1, -1, -1, 1};
    // a = (160 - 160) x 4, b = (120 - 120) x 4, c = (160 + 160) x 4, d = (120 + 120) x 4.
    EXPECT_EQ(Inspector::viewportRectangle(viewport, ratios), (std::array<int32_t, 4>{0, 0, 1280, 960}));

    EXPECT_EQ(Inspector::newReplacementShift(2u << 12), 2);          // bilinear, one cycle
    EXPECT_EQ(Inspector::newReplacementShift((2u << 12) | Copy), 0); // copy mode never filters
    EXPECT_EQ(Inspector::newReplacementShift(0), 0);                 // point sampling
}

TEST(CallDetails, ACallsPresetKeyLeavesFramebufferTilesOutAndTheRuleMatchesTheCall) {
    DrawCall call;
    call.tileIndex = 0;
    call.tileCount = 3;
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
    EXPECT_TRUE(editor.newPreset.matches(PresetDrawCall::makeKey(call, tiles)));
}

} // namespace
} // namespace Vexil
