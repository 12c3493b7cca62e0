// Closing a frame: the flags and warnings of draw-call finalisation and tile validation, presets,
// the full sync's steps on the workload ring, and the stamping of a closed workload.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "combiner_words.h"
#include "interpreter_fixture.h"
#include "log_capture.h"
#include "vexil/gbi_handlers.h"
#include "vexil/present_queue.h"
#include "vexil/render_flags.h"
#include "vexil/shader_cache.h"
#include "vexil/user_configuration.h"
#include "vexil/workload_queue.h"

namespace Vexil::test {
namespace {

// Other-mode bits the cases use.
constexpr uint32_t ForceBlend = 1u << 14;
// The cycle type is a two-bit field at bits 20 and 21 of the high other-mode word: 0 is one-cycle,
// 1 two-cycle, 3 fill. These constants therefore belong in a spec's omH, while ForceBlend belongs
// in omL.
constexpr uint32_t TwoCycle = 1u << 20;
constexpr uint32_t FillCycle = 3u << 20;
constexpr uint32_t LevelOfDetail = 1u << 16;

// One draw in its own projection of a fresh pair.
struct DrawSpec {
    // The defaults describe a plain one-cycle perspective draw without tiles, so a case spells out
    // just the modes it is about.
    ProjectionType projection = ProjectionType::Perspective;
    uint32_t omL = 0;
    uint32_t omH = 0;
    // Texture steps are signed 5.10 fixed point, so 0x0400 is 1.0, one texel per pixel, and 0x0200
    // is 0.5.
    int16_t dsdx = 0x0400;
    int16_t dtdy = 0x0400;
    uint32_t extendedFlags = 0;
    // Left empty, the draw gets a tile count of 0 and adds nothing to the workload's tile lists.
    std::vector<RDPTile> tiles = {};
};

// Fixture that builds workloads by hand and calls the finalisation steps directly, without walking
// a display list. A test opens the workload with begin, adds draws or tiles, runs the step under
// test and reads the results back from the same workload.
class FinalizeTest : public StateTest {
protected:
    FinalizeTest() {
        workload.begin(1);
        state->context.userConfiguration = &user;
    }

    // Opens a new framebuffer pair with one projection and one draw, so the draw of the n-th call
    // sits at projections[0].drawCalls[0] of pair n. The returned reference lets a test adjust
    // fields the spec lacks, but a further add can grow the pair list, so it should be used before
    // the next one.
    DrawCall& add(const DrawSpec& spec) {
        workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
        FramebufferPair& pair = workload.fbPairs.current();
        pair.appendProjection(0, spec.projection);
        DrawCall draw;
        // Low word in bits 0 to 31, high word in bits 32 to 63.
        draw.otherMode = uint64_t(spec.omL) | (uint64_t(spec.omH) << 32);
        draw.rectDsdx = spec.dsdx;
        draw.rectDtdy = spec.dtdy;
        draw.extendedRDPFlags = spec.extendedFlags;
        draw.triangleCount = 1;
        // Must be read before the loop below appends: the size at this moment is the index of this
        // draw's first tile.
        draw.tileIndex = uint32_t(workload.rdpTiles.size());
        draw.tileCount = uint32_t(spec.tiles.size());
        for (const RDPTile& tile : spec.tiles) {
            workload.rdpTiles.push_back(tile);
            // A default texture tile is pushed with each RDP tile so that both lists keep the same
            // indices and one tileIndex serves both.
            workload.textureTiles.push_back(TextureTile());
        }
        pair.appendDrawCall(draw);
        // Returns the draw stored in the workload, not the local one, whose later changes would be
        // lost.
        return lastDraw();
    }
    // Finds the newest draw through the counters, which say how many entries are in use, rather
    // than through the end of the containers. The current pair must hold a projection with a draw,
    // since a count of 0 would make the index wrap round.
    DrawCall& lastDraw() {
        FramebufferPair& pair = workload.fbPairs.current();
        Projection& projection = pair.projections[pair.projectionCount - 1];
        return projection.drawCalls[projection.drawCallCount - 1];
    }
    // A valid raw-TMEM tile whose sampled extent is w x h texels.
    TextureTile& rawTile(uint8_t siz, uint16_t line, uint32_t w, uint32_t h, uint32_t tlut = 0) {
        TextureTile tile;
        tile.valid = 1;
        tile.rawTMEM = 1;
        tile.tile.siz = siz;
        tile.tile.line = line;
        // Tile coordinates carry two fraction bits, so 32 texels are stored as 128, while maxS and
        // maxT below hold whole texels.
        tile.tile.lrs = uint16_t(w << 2);
        tile.tile.lrt = uint16_t(h << 2);
        tile.maxS = int32_t(w);
        tile.maxT = int32_t(h);
        // Deliberately unlike any extent the cases use, so the tile does not pass for one whose
        // sampled size is known. The end of the validation test sets the real size to get the
        // opposite result.
        tile.sampleWidth = 5000;
        tile.sampleHeight = 5000;
        tile.tlut = tlut;
        workload.textureTiles.push_back(tile);
        // The reference points into the vector and lasts until the next tile is pushed; callers
        // change the tile at once.
        return workload.textureTiles.back();
    }

    UserConfiguration user;
};

// Runs tile validation on one tile at a time and checks two effects: the warnings it adds, and
// whether it clears the tile's rawTMEM flag.
TEST_F(FinalizeTest, TileValidationWarnsOnlyInDeveloperModeAndKeepsRawTMEMOnlyPastItsLimit) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        bool developerMode;
        uint32_t messages;
        int rawTMEM; // of the last tile; -1: not looked at
    };
    // Returns a closure that adds the tile later, because the case loop empties the workload
    // before each setUp. The two mode values are captured by copy, as the parameters are gone by
    // the time it runs.
    const auto clampTile = [this](uint8_t cms, uint8_t masks) {
        return [this, cms, masks] {
            TextureTile tile;
            tile.valid = 1;
            tile.tile.cms = cms;
            tile.tile.masks = masks;
            tile.tile.maskt = 3;
            // With two fraction bits, 0x40 is 16 texels and 0x3C is 15, so the left edge lies one
            // texel to the right of the right edge.
            tile.tile.uls = 0x40;
            tile.tile.lrs = 0x3C;
            workload.textureTiles.push_back(tile);
        };
    };
    // A line of 8 is 64 bytes per row. The size counts 31 full strides plus the last row's own
    // bytes: a 32-texel 16-bit row gives 31 * 64 + 64 = 2048, which fits and clears rawTMEM; a
    // 65-texel 8-bit row gives 31 * 64 + 65 = 2049, one byte over what a palette texture may use,
    // so the flag stays and a warning is added. The invalid tile has the same size but is skipped:
    // its flag stays without a warning.
    const std::vector<Case> cases = {
        {"clamp, left above right, developer", clampTile(2, 3), true, 1, -1},
        {"clamp, left above right", clampTile(2, 3), false, 0, -1},
        {"mask 3 without clamp", clampTile(0, 3), true, 0, -1},
        {"32x32 16-bit tile is 2048 bytes", [this] { rawTile(2, 8, 32, 32); }, true, 0, 0},
        {"as a palette texture", [this] { rawTile(2, 8, 32, 32, 0x8000); }, true, 0, 0},
        {"a palette texture of 2049 bytes", [this] { rawTile(1, 8, 65, 32, 0x8000); }, true, 1, 1},
        {"an invalid tile", [this] { rawTile(1, 8, 65, 32, 0x8000).valid = 0; }, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with no tiles and no warnings, so the message count belongs to this
        // case alone.
        workload.begin(1);
        user.developerMode = c.developerMode;
        c.setUp();
        state->validateTextureTiles(workload);
        EXPECT_EQ(workload.warnings.size(), c.messages);
        if (c.rawTMEM >= 0) {
            EXPECT_EQ(workload.textureTiles.back().rawTMEM, c.rawTMEM);
        }
    }
    // A fresh workload again, so that the tile is number 0 in the exact text compared below.
    workload.begin(1);
    user.developerMode = true;
    clampTile(2, 3)();
    state->validateTextureTiles(workload);
    ASSERT_EQ(workload.warnings.size(), 1u);
    EXPECT_EQ(workload.warnings[0].text,
              "Texture tile #0: The tile uses horizontal clamp, but the left coordinate is a higher value than the "
              "right coordinate. Only one column of pixels can be used.");
    workload.begin(1);
    TextureTile& known = rawTile(2, 8, 32, 32); // a known size keeps raw TMEM
    known.sampleWidth = 32;
    known.sampleHeight = 32;
    state->validateTextureTiles(workload);
    // The same 2048-byte tile lost its flag in the table, where the sample size was 5000. With a
    // sample size equal to its extent it stays raw, and in developer mode that is reported once.
    EXPECT_EQ(workload.textureTiles.back().rawTMEM, 1);
    ASSERT_EQ(workload.warnings.size(), 1u);
    EXPECT_EQ(workload.warnings[0].kind, WorkloadMessageKind::TextureTile);
}

// Finalises one draw per case and compares the flags the case is about. Each case also checks that
// the draw's entry in dynamicRenderParams repeats the shader description's flags, so the two
// copies cannot drift apart unnoticed.
TEST_F(FinalizeTest, EachDrawsFlagsFollowItsModesTilesAndTheConfiguration) {
    RDPTile clampMirror;
    clampMirror.siz = 2;
    clampMirror.cms = 2;
    clampMirror.cmt = 1;
    clampMirror.nativeSampler = 5;
    // Differs from the first tile in size, horizontal address mode and sampler, so a result built
    // from the wrong tile gives other bits.
    RDPTile other = clampMirror;
    other.siz = 1;
    other.cms = 1;
    other.nativeSampler = 3;
    // The bits expected from clampMirror in the first tile's place: address modes 2 and 1, sampler
    // 5.
    const uint32_t tile0 =
        RenderFlags::tileAddressModes(RenderFlags::Tile0AddressShift, 2, 1) | (5u << RenderFlags::Tile0SamplerShift);
    // The same modes and sampler moved to the second tile's place, for draws where one tile
    // description serves both.
    const uint32_t tile1From0 =
        RenderFlags::tileAddressModes(RenderFlags::Tile1AddressShift, 2, 1) | (5u << RenderFlags::Tile1SamplerShift);
    // Covers bits 7 to 26 without the two texel-use flags, so the tile cases do not depend on
    // whether the combiner reads a texel. The mask has to contain every bit that tile0, tile1From0
    // and DynamicTiles may set, or the comparison could never match.
    const uint32_t tileBits = 0x07FFFF80u & ~(RenderFlags::UsesTexel0 | RenderFlags::UsesTexel1);
    const uint32_t standard = blender(0, 0, 1, 0, 0, 0, 1, 0);
    const uint32_t additive = blender(1, 0, 0, 2, 0, 0, 0, 0);

    struct Case {
        const char* name;
        DrawSpec draw;
        bool developerMode;
        // An expected value of 0 under the mask is a real check: it says that the flags named
        // there are clear. Flags outside the mask are left open.
        uint32_t mask;     // the flags compared
        uint32_t expected; // their values
        uint32_t messages;
    };
    // Both flags are compared together, so a case that expects one also shows that the other is
    // clear. The additive blends expect neither, and they are the ones that warn in developer
    // mode.
    const uint32_t blendFlags = RenderFlags::BlendTwoCycleStandard | RenderFlags::BlendTwoCycleMemory;
    // A step of 0xFC00 is -1.0, so a mirrored rectangle still counts as unit scale and is not
    // upscaled unless extended flag 1 asks for it; 0x0200 is 0.5 and upscales by itself. Triangles
    // with the same -1.0 step do upscale. With level of detail, tiles that differ leave just
    // DynamicTiles, with no fixed modes or samplers; equal tiles give the first tile's values in
    // both places, as a single tile does. Two tiles without level of detail each fill their own
    // place.
    const std::vector<Case> cases = {
        {"one-cycle additive blending",
         {ProjectionType::Perspective, additive | ForceBlend, 0},
         true,
         blendFlags,
         0,
         1},
        {"one-cycle additive, not developer",
         {ProjectionType::Perspective, additive | ForceBlend, 0},
         false,
         blendFlags,
         0,
         0},
        {"two-cycle standard",
         {ProjectionType::Perspective, standard | ForceBlend, TwoCycle},
         true,
         blendFlags,
         RenderFlags::BlendTwoCycleStandard,
         0},
        {"two-cycle without force-blend, first cycle alone",
         {ProjectionType::Perspective, blender(1, 0, 0, 2, 0, 0, 1, 0), TwoCycle},
         true,
         blendFlags,
         0,
         1},
        {"two-cycle memory",
         {ProjectionType::Perspective, blender(2, 0, 1, 0, 0, 0, 1, 0) | ForceBlend, TwoCycle},
         true,
         blendFlags,
         RenderFlags::BlendTwoCycleMemory,
         0},
        {"unit rectangle, scaled only",
         {ProjectionType::Rectangle, 0, 0, int16_t(0xFC00), 0x0400},
         false,
         RenderFlags::Upscale | RenderFlags::Rectangle,
         RenderFlags::Rectangle,
         0},
        {"unit rectangle with the upscale flag",
         {ProjectionType::Rectangle, 0, 0, int16_t(0xFC00), 0x0400, 1},
         false,
         RenderFlags::Upscale,
         RenderFlags::Upscale,
         0},
        {"scaled rectangle",
         {ProjectionType::Rectangle, 0, 0, 0x0200, 0x0400},
         false,
         RenderFlags::Upscale,
         RenderFlags::Upscale,
         0},
        {"triangles always upscale",
         {ProjectionType::Perspective, 0, 0, int16_t(0xFC00), 0x0400},
         false,
         RenderFlags::Upscale,
         RenderFlags::Upscale,
         0},
        {"rasteriser draws",
         {ProjectionType::Triangle},
         false,
         RenderFlags::NoNearClipping | RenderFlags::Culling | RenderFlags::SmoothShade,
         RenderFlags::NoNearClipping | RenderFlags::SmoothShade,
         0},
        {"level of detail over differing tiles",
         {ProjectionType::Perspective, 0, LevelOfDetail, 0x400, 0x400, 0, {clampMirror, clampMirror, other}},
         false,
         tileBits,
         RenderFlags::DynamicTiles,
         0},
        {"level of detail over equal tiles",
         {ProjectionType::Perspective, 0, LevelOfDetail, 0x400, 0x400, 0, {clampMirror, clampMirror}},
         false,
         tileBits,
         tile0 | tile1From0,
         0},
        {"one tile fills both sets",
         {ProjectionType::Perspective, 0, 0, 0x400, 0x400, 0, {clampMirror}},
         false,
         tileBits,
         tile0 | tile1From0,
         0},
        {"two tiles without level of detail",
         {ProjectionType::Perspective, 0, 0, 0x400, 0x400, 0, {clampMirror, other}},
         false,
         tileBits,
         tile0 | RenderFlags::tileAddressModes(RenderFlags::Tile1AddressShift, 1, 1) |
             (3u << RenderFlags::Tile1SamplerShift),
         0},
        {"bilinear forced by the extension",
         {ProjectionType::Perspective, 0, 0, 0x400, 0x400, 4},
         false,
         RenderFlags::TrueBilinear,
         RenderFlags::TrueBilinear,
         0},
        {"three-point filtering", {ProjectionType::Perspective}, false, RenderFlags::TrueBilinear, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the workload so that the draw added next is the only one, which the two size
        // checks at the end of the loop rely on.
        workload.begin(1);
        user.developerMode = c.developerMode;
        add(c.draw);
        state->finalizeDrawCalls(workload);
        EXPECT_EQ(lastDraw().shaderDescription.flags & c.mask, c.expected);
        EXPECT_EQ(workload.warnings.size(), c.messages);
        ASSERT_EQ(workload.dynamicRenderParams.size(), 1u);
        EXPECT_EQ(workload.dynamicRenderParams[0].flags, lastDraw().shaderDescription.flags);
        // One draw gives one entry in the per-draw RDP parameters, just as in dynamicRenderParams.
        EXPECT_EQ(workload.instanceRDPParams.size(), 1u);
    }
}

// The shaders (and the reference combiner) read the combine command's words as the command
// carries them: the first word's 24 bits as ccH, the second word as ccL. A draw whose words arrive
// the other way round combines the wrong inputs: a shaded triangle comes out black.
TEST_F(FinalizeTest, TheCombineCommandsWordsReachTheShadersInTheOrderTheyReadThem) {
    // The combiner computes (A - B) * C + D. Here 15, 15 and 31 select zero for A, B and C, and D
    // = 4 selects shade, so the colour is plain shade; the alpha selectors 7, 7, 7, 4 do the same.
    // The second cycle differs in D alone, where 3 selects the primitive colour.
    const Cycle shade{15, 15, 31, 4, 7, 7, 7, 4};
    const Cycle primitive{15, 15, 31, 3, 7, 7, 7, 3};
    const auto [low, high] = combinerWords(shade, primitive);
    // The first word holds the opcode in its top byte and 24 bits of combiner selectors below it;
    // the second word is all selectors.
    const DisplayList command{0xFC000000u | high, low};
    const DisplayList* cursor = &command;
    RDPCommands::setCombine(*state, cursor);
    // Takes the combiner value from the RDP state that setCombine has just filled, so the test
    // covers the way from command to shader description and not finalisation alone.
    add({ProjectionType::Perspective, 0, 0}).colorCombiner = state->rdp->combine();
    state->finalizeDrawCalls(workload);
    EXPECT_EQ(lastDraw().shaderDescription.ccL, low);
    // Equality with high also shows that the opcode byte 0xFC was stripped on the way.
    EXPECT_EQ(lastDraw().shaderDescription.ccH, high);
}

// Adds four draws of 2, 2, 1 and 2 triangles, of which the second is a fill rectangle, and checks
// where their indices start and which shaders reach the cache.
TEST_F(FinalizeTest, IndexStartsRunOverTheWholeWorkloadAndAFillDrawIsNeverSubmitted) {
    ShaderCache cache(1, 0);
    // The cache lives on this test's stack, so the pointer has to be cleared again before the test
    // returns.
    state->context.shaderCache = &cache;
    add({ProjectionType::Perspective, 0, 0}).triangleCount = 2;
    add({ProjectionType::Rectangle, 0, FillCycle}).triangleCount = 2;
    add({ProjectionType::Orthographic, 0, 0}).triangleCount = 1;
    add({ProjectionType::Rectangle, 0, 0}).triangleCount = 2;
    state->finalizeDrawCalls(workload);
    std::vector<uint32_t> starts;
    for (uint32_t p = 0; p < workload.fbPairs.count; p++) {
        const DrawCall& d = workload.fbPairs.pairs[p].projections[0].drawCalls[0];
        // There are two separate index runs: projections that use RSP transforms count in
        // faceIndicesStart, the others in rdpFaceIndicesStart. The choice must match, as the other
        // field says nothing about the draw.
        starts.push_back(workload.fbPairs.pairs[p].projections[0].usesRSPTransforms() ? d.faceIndicesStart
                                                                                      : d.rdpFaceIndicesStart);
    }
    // The perspective draw takes indices 0 to 5 of the first run, so the orthographic one starts
    // at 2 * 3 = 6. The fill rectangle takes 0 to 5 of the second run and the last rectangle
    // starts at 6: a fill draw uses up its indices although it needs no shader.
    EXPECT_EQ(starts, (std::vector<uint32_t>{0, 0, 6, 6}));
    // The set of submitted hashes is guarded by this mutex, so it is held for the whole loop.
    std::lock_guard lock(cache.submittedMutex);
    for (uint32_t p = 0; p < 4; p++) {
        const ShaderDescription& d = workload.fbPairs.pairs[p].projections[0].drawCalls[0].shaderDescription;
        EXPECT_EQ(cache.submitted.count(d.hash()), p == 1 ? 0u : 1u) << "draw " << p;
    }
    state->context.shaderCache = nullptr;
}

// Shows that a preset's values are applied attribute by attribute: the material's numbers count
// only where their bit in enabledAttributes is set.
TEST_F(FinalizeTest, ABitTwelvePresetChangesOnlyTheInterpolationSwitch) {
    add({ProjectionType::Perspective, 0, 0});
    state->finalizeDrawCalls(workload);
    // Runs after finalizeDrawCalls in each of these tests, since presets are looked up for
    // finalised draws.
    state->collectMaterialsAndLights(workload);
    ASSERT_EQ(workload.materials.size(), 1u);
    // Copied by value, because the begin further down empties the list it comes from.
    const MaterialDescription defaults = workload.materials[0];
    EXPECT_TRUE(lastDraw().interpolationEnabled);
    EXPECT_EQ(defaults.specularExponent, 5.0f);
    EXPECT_EQ(defaults.selfLight[0], 1.0f) << "neither depth compare nor update";

    PresetMaterial material;
    material.description.enabledAttributes = 1u << 12;
    // This value and the exponent below are decoys. Their bits are off, so finding either in the
    // collected material would mean the attribute mask was ignored.
    material.description.depthOrderBias = 7.0f;
    material.description.specularExponent = 9.0f;
    material.interpolationEnabled = false;
    state->presetLibrary.setMaterialPreset("only bit 12", material);
    // The key and mask keep their defaults, which makes the rule match whatever draw comes along.
    PresetDrawCall rule;
    rule.materialPresetName = "only bit 12";
    state->presetLibrary.setPreset("every draw", rule);

    workload.begin(1);
    add({ProjectionType::Perspective, 0, 0});
    state->finalizeDrawCalls(workload);
    state->collectMaterialsAndLights(workload);
    ASSERT_EQ(workload.materials.size(), 1u);
    // Compares the whole description byte by byte, so a change to a field the test does not name
    // would show as well.
    EXPECT_EQ(std::memcmp(&workload.materials[0], &defaults, sizeof(MaterialDescription)), 0);
    EXPECT_FALSE(lastDraw().interpolationEnabled);

    // Bit 8 takes the specular exponent.
    material.description.enabledAttributes = 1u << 8;
    // Storing under the same name replaces the material; the rule refers to it by name and picks
    // up the new one without being set again.
    state->presetLibrary.setMaterialPreset("only bit 12", material);
    workload.begin(1);
    add({ProjectionType::Perspective, 0, 0});
    state->finalizeDrawCalls(workload);
    state->collectMaterialsAndLights(workload);
    EXPECT_EQ(workload.materials[0].specularExponent, 9.0f);
    // The bias of 7 is still in the preset, but its bit is off, so the draw keeps the default 0.
    EXPECT_EQ(workload.materials[0].depthOrderBias, 0.0f);
}

// Follows one chain: the rule picks a draw by its combiner words, names a material, and the
// material names a light preset whose enabled lights are placed at the draw's world transform. A
// second draw with other words shows that the rule does not match everything.
TEST_F(FinalizeTest, PresetsReadFromJSONReachTheDrawAndTheFrameLights) {
    // The light preset is off, so its light arrives only through the material, moved and scaled.
    PresetLights lamps;
    ASSERT_TRUE(lamps.readJSON(nlohmann::json::parse(R"({"enabled": false, "lights": [
        {"name": "bulb", "enabled": true, "description": {"position": [1, 2, 3], "attenuationRadius": 100}},
        {"name": "off", "enabled": false, "description": {}}]})")));
    // The attribute mask 256 is bit 8, which lets the specular exponent through; lightScale
    // applies to the lights, not to the material.
    PresetMaterial shiny;
    ASSERT_TRUE(shiny.readJSON(nlohmann::json::parse(R"({"enabled": true, "lightPresetName": "lamps",
        "lightScale": 2, "description": {"specularExponent": 8, "enabledAttributes": 256}})")));
    PresetDrawCall rule;
    ASSERT_TRUE(rule.readJSON(nlohmann::json::parse(R"({"enabled": true, "materialPresetName": "shiny",
        "key": {"combineL": 77, "combineH": 5}, "mask": {"attribute": 128}})")));
    state->presetLibrary.setLightPreset("lamps", lamps);
    state->presetLibrary.setMaterialPreset("shiny", shiny);
    state->presetLibrary.setPreset("rule", rule);

    DrawCall& draw = add({ProjectionType::Perspective, 0, 0});
    draw.colorCombiner = (uint64_t(77) << 32) | 5; // the description's combiner words (77, 5)
    // Selects the world transform that carries the light. Index 1 is used because entry 0 stays
    // the identity, so taking the wrong matrix would leave the light unmoved.
    draw.maxWorldMatrix = 1;
    workload.worldTransforms.resize(2, IdentityMatrix);
    // The translation sits in row 3 of the matrix, in columns 0 to 2.
    workload.worldTransforms[1].m[3][0] = 10.0f;
    workload.worldTransforms[1].m[3][1] = 20.0f;
    workload.worldTransforms[1].m[3][2] = 30.0f;
    add({ProjectionType::Perspective, 0, 0}).colorCombiner = (uint64_t(78) << 32) | 6;
    state->finalizeDrawCalls(workload);
    // Read through the workload rather than through the draw reference above, as adding the second
    // draw may have moved the pairs. It confirms that the upper half of the combiner value became
    // ccL, which the rule's combineL of 77 has to match.
    ASSERT_EQ(workload.fbPairs.pairs[0].projections[0].drawCalls[0].shaderDescription.ccL, 77u);
    state->collectMaterialsAndLights(workload);

    ASSERT_EQ(workload.materials.size(), 2u);
    EXPECT_EQ(workload.materials[0].specularExponent, 8.0f);
    EXPECT_EQ(workload.materials[1].specularExponent, 5.0f) << "the other draw keeps its default";
    // One light in all: the bulb. The second light is disabled, and the preset being off keeps the
    // bulb from being added a second time as a light of the frame.
    ASSERT_EQ(workload.lights.size(), 1u);
    const LightDescription& light = workload.lights[0];
    // The radius is scaled by lightScale: 100 * 2.
    EXPECT_EQ(light.attenuationRadius, 200.0f);
    // Scaled first, then moved: 1 * 2 + 10 = 12, 2 * 2 + 20 = 24 and 3 * 2 + 30 = 36. Moving first
    // would give 22 for x.
    EXPECT_EQ(light.position[0], 12.0f);
    EXPECT_EQ(light.position[1], 24.0f);
    EXPECT_EQ(light.position[2], 36.0f);
    EXPECT_EQ(light.pointRadius, 5.0f) << "the JSON fallback, copied unchanged";
}

// --- The full sync on the ring ---

class FullSyncTest : public InterpreterTest {
protected:
    // Connects the queue and the three configurations to the state and opens the first slot. The
    // slot has to be begun and made the current workload before anything is recorded or synced.
    FullSyncTest() {
        state->context.workloadQueue = &queue;
        state->context.emulatorConfiguration = &emulator;
        state->context.enhancementConfiguration = &enhancement;
        state->context.userConfiguration = &user;
        // The slot takes the counter's value and the counter moves on, so workloadStamp holds the
        // stamp of the next slot to be opened.
        queue.currentSlot().begin(state->workloadStamp++);
        state->setCurrentWorkload(&queue.currentSlot());
        emulator.renderToRAM = false;
    }

    WorkloadQueue queue;
    EmulatorConfiguration emulator;
    EnhancementConfiguration enhancement;
    UserConfiguration user;
};

TEST_F(FullSyncTest, AListEndingInTheFullSyncClosesSlotZeroAndBeginsTheNext) {
    loadFamily(GBIFamily::F3DEX2);
    list()
        .colorImage(0, 2, 320, ColorAddress)
        .scissor(0, 0, 0, 320 << 2, 240 << 2)
        .rdpOtherMode(0x00300000, 0)
        .fillColor(0xF801F801)
        .fillRectangle(0, 0, 319 << 2, 239 << 2)
        .fullSync()
        .end();
    // Read before the walk: the sync gives this very value to slot 1 and leaves the counter one
    // higher.
    const uint64_t stamp = state->workloadStamp;
    walk();
    // Bit 5 of the MI interrupt word is the RDP's interrupt, which a game waits for after its full
    // sync.
    EXPECT_EQ(miWord & 0x20, 0x20u);
    const Workload& closed = queue.slot(0);
    EXPECT_EQ(closed.workloadId, 1u);
    ASSERT_EQ(closed.fbPairs.count, 1u);
    EXPECT_EQ(closed.fbPairs.pairs[0].flushReason, FlushReason::ListsProcessed);
    EXPECT_EQ(closed.instanceRDPParams.size(), 1u);
    EXPECT_EQ(closed.materials.size(), 1u);
    EXPECT_EQ(queue.writeCursor, 1u);
    // Three things have to move together: the queue's write cursor, the state's current workload
    // and the stamp of the newly begun slot.
    EXPECT_EQ(state->currentWorkload(), &queue.slot(1));
    EXPECT_EQ(queue.slot(1).timeStamp, stamp);
    EXPECT_EQ(queue.slot(1).fbPairs.count, 0u);
    EXPECT_EQ(state->workloadStamp, stamp + 1);
    EXPECT_EQ(state->lastWorkloadIndex, 0);
    EXPECT_EQ(rsp().projectionChanged, 1);
}

// A full sync inside a list closes the workload that the loaded vertices belong to: a triangle
// after it over the same vertex-table entries draws nothing into the next workload (and never its
// vertices of the same numbers).
TEST_F(FullSyncTest, VerticesLoadedBeforeAFullSyncAreNotTheNextWorkloads) {
    loadFamily(GBIFamily::F3DEX2);
    writeVertices(rdram, VertexAddress, {TestVertex{0, 0, 0}, TestVertex{100, 0, 0}, TestVertex{0, 100, 0}});
    // The first load fills table entries 0 to 2 and the second, after the sync, fills 3 to 5.
    // Entries 0 to 2 then still hold vertices of the closed workload, and the first triangle after
    // the sync names just those.
    list()
        .colorImage(0, 2, 320, ColorAddress)
        .scissor(0, 0, 0, 320 << 2, 240 << 2)
        .vertices(VertexAddress, 3, 0)
        .triangle(0, 1, 2)
        .fullSync()
        .colorImage(0, 2, 320, ColorAddress)
        .vertices(VertexAddress, 3, 3)
        .triangle(0, 1, 2)
        .triangle(3, 4, 5)
        .end();
    walk();
    EXPECT_EQ(queue.slot(0).srcFaceIndices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(queue.slot(1).srcWorldIndices.size(), 3u);
    // Face indices count vertices within their own workload, so table entries 3, 4 and 5 become 0,
    // 1 and 2. Had the stale triangle been drawn, there would be six indices here, and its numbers
    // would silently point at the new vertices.
    EXPECT_EQ(queue.slot(1).srcFaceIndices, (std::vector<uint32_t>{0, 1, 2}))
        << "only the triangle over the entries loaded after the sync";
}

// A list far past what one frame may record (a million rectangles, or a hundred thousand vertex
// loads of 32 vertices) ends when the workload reaches its bound, with one warning: the workload is
// closed there with the draws it holds, its records stay within the bound, and the next list
// records into the next slot.
TEST_F(FullSyncTest, AListThatFillsTheWorkloadEndsThereAndTheFrameKeepsItsDraws) {
    loadFamily(GBIFamily::F3DEX2);
    // The two lists lie far enough apart: a million 8-byte commands take about 0x7A1200 bytes from
    // 0x1000000, which ends below 0x2000000.
    constexpr uint32_t LongList = 0x1000000;
    constexpr uint32_t ShortList = 0x2000000;
    constexpr uint32_t MaxDraws = DisplayListInterpreter::MaxWorkloadDrawCalls;
    constexpr uint64_t MaxBytes = DisplayListInterpreter::MaxWorkloadBytes;
    writeVertices(rdram, VertexAddress, std::vector<TestVertex>(32, TestVertex{}));
    struct Case {
        const char* name;
        std::function<void(DisplayListWriter&)> body;
        bool drawBound; // the bound on draw calls is met first, else the one on bytes
    } cases[] = {
        {"a million rectangles",
         [](DisplayListWriter& w) {
             // The left edge cycles through 0 to 299 and the rectangles are 10 wide, so they reach
             // at most 309 and stay inside the 320-pixel scissor.
             for (uint32_t i = 0; i < 1000000; i++) {
                 w.fillRectangle((i % 300) << 2, 0, ((i % 300) + 10) << 2, 10 << 2);
             }
         },
         true},
        {"a hundred thousand vertex loads",
         [](DisplayListWriter& w) {
             for (uint32_t i = 0; i < 100000; i++) {
                 w.vertices(VertexAddress, 32, 0);
             }
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read from the queue rather than assumed to be 0, because each case closes two slots and
        // the next one carries on from there.
        const uint32_t slot = queue.writeCursor;
        DisplayListWriter writer = list(LongList);
        writer.colorImage(0, 2, 320, ColorAddress)
            .scissor(0, 0, 0, 320 << 2, 240 << 2)
            .rdpOtherMode(0x00300000, 0)
            .fillColor(0xF801F801);
        c.body(writer);
        // This sync lies beyond the point where the walk stops. If it were still executed, it
        // would close a second workload and the current slot would no longer be slot + 1.
        writer.fullSync().end();
        test_support::LogCapture capture("renderer");
        walk(LongList);
        const std::string messages = capture.text();
        // One line break stands for one message, so this also fails when the warning is repeated
        // for later commands.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
        EXPECT_NE(messages.find("filled the frame's workload"), std::string::npos) << messages;

        const Workload& closed = queue.slot(slot);
        EXPECT_NE(closed.workloadId, 0u);
        if (c.drawBound) {
            EXPECT_GE(closed.drawCallCount, MaxDraws);
            // The bounds are tested at intervals and not after each command, so the count may pass
            // the limit by up to one interval.
            EXPECT_LE(closed.drawCallCount, MaxDraws + DisplayListInterpreter::WorkloadCheckInterval);
        } else {
            EXPECT_LT(closed.drawCallCount, MaxDraws);
        }
        // At most what the last commands before the check recorded past the bound.
        EXPECT_LE(closed.recordedBytes(), MaxBytes + (1u << 20));
        // The vertex case must really have reached the byte bound. The rectangle case stops on
        // draws, so it need only hold a substantial amount of data, at least a quarter of that
        // bound.
        EXPECT_GE(closed.recordedBytes(), c.drawBound ? MaxBytes / 4 : MaxBytes);
        EXPECT_EQ(state->currentWorkload(), &queue.slot(slot + 1));
        EXPECT_EQ(state->currentWorkload()->drawCallCount, 0u);

        // The next list records into the next slot as usual.
        list(ShortList).fillRectangle(0, 0, 10 << 2, 10 << 2).fullSync().end();
        test_support::LogCapture quiet("renderer");
        walk(ShortList);
        // No warning here shows that reaching the bound ended one list and left nothing behind for
        // the next.
        EXPECT_EQ(quiet.text(), "");
        EXPECT_EQ(queue.slot(slot + 1).drawCallCount, 1u);
        EXPECT_EQ(queue.writeCursor, slot + 2);
    }
}

// Each case prepares the state, runs one full sync and inspects slot 0, which that sync closed.
TEST_F(FullSyncTest, EveryCaseOfTheFullSyncTable) {
    struct Case {
        const char* name;
        std::function<void()> before;
        std::function<void(const Workload&)> check;
    };
    const std::vector<Case> cases = {
        {"an empty sync is stamped and handed on",
         [this] {
             // Three equal divisors of 2 mean a new picture every second refresh: 60 / 2 = 30
             // frames per second.
             state->viHistory.divisors = {2, 2, 2};
             VIHistory::Entry& entry = state->viHistory.entries[size_t(state->viHistory.entryIndex)];
             entry.vi.status = 2;
             entry.vi.width = 320;
             // The horizontal span is 0x2EC - 0x6C = 640, and the x scale 0x200 is 0.5 in 2.10
             // fixed point, which makes 320 samples across.
             entry.vi.hRegion = (0x6C << 16) | 0x2EC;
             entry.vi.vRegion = (0x25 << 16) | 0x1FF;
             entry.vi.xTransform = 0x200;
             entry.vi.yTransform = 0x400;
         },
         [this](const Workload& w) {
             EXPECT_EQ(w.fbPairs.count, 0u);
             EXPECT_EQ(w.workloadId, 1u);
             EXPECT_EQ(w.gameFrameRate, 30u);
             const VI::Size size = state->viHistory.current().vi.viewSize();
             // Guards the two comparisons that follow: with an empty view they would hold for an
             // unfilled rectangle too.
             EXPECT_NE(size.width, 0);
             EXPECT_EQ(w.viRectangle[0], size.width);
             EXPECT_EQ(w.viRectangle[1], size.height);
             EXPECT_EQ(queue.writeCursor, 1u);
         }},
        {"pending operations without a pair open one on the current images",
         [this] {
             // Nothing has been drawn, so the pair the sync opens must take its addresses and
             // width from these current images.
             rdp().colorImage = {0x300000, 0, 2, 64};
             rdp().depthImageAddress = 0x340000;
             state->pendingFramebufferChanges = {0x380000};
         },
         [this](const Workload& w) {
             ASSERT_EQ(w.fbPairs.count, 1u);
             EXPECT_EQ(w.fbPairs.pairs[0].colorAddress, 0x300000u);
             EXPECT_EQ(w.fbPairs.pairs[0].colorWidth, 64u);
             EXPECT_EQ(w.fbPairs.pairs[0].depthAddress, 0x340000u);
             // The pending address has moved into the new pair, and the state's own list is empty
             // afterwards, so the next workload does not receive it again.
             EXPECT_EQ(w.fbPairs.pairs[0].discardAddresses, std::vector<uint32_t>{0x380000});
             EXPECT_TRUE(state->pendingFramebufferChanges.empty());
         }},
        {"override 0 beats Render to RAM",
         [this] {
             // The setting and the override disagree on purpose, so the result tells which of them
             // was used.
             emulator.renderToRAM = true;
             state->setRenderToRAMOverride(0);
         },
         [this](const Workload&) { EXPECT_EQ(state->checkFramebuffers, 0); }},
        {"override 1 beats Render to RAM off", [this] { state->setRenderToRAMOverride(1); },
         [this](const Workload&) { EXPECT_EQ(state->checkFramebuffers, 1); }},
        {"Render to RAM decides without an override", [this] { emulator.renderToRAM = true; },
         [this](const Workload&) { EXPECT_EQ(state->checkFramebuffers, 1); }},
        {"frame-rate override 30",
         [this] {
             // Divisors of 1 alone would not give 30, so the expected rate can come only from the
             // override.
             state->viHistory.divisors = {1, 1, 1};
             state->setGameFrameRateOverride(30);
         },
         [](const Workload& w) { EXPECT_EQ(w.gameFrameRate, 30u); }},
        {"divisors 1, 2, 2 give 0",
         [this] {
             // The divisors have to agree before a rate is derived from them; a mixed history
             // gives 0.
             state->viHistory.divisors = {1, 2, 2};
         },
         [](const Workload& w) { EXPECT_EQ(w.gameFrameRate, 0u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset returns the cursor to slot 0. Beginning that slot and making it current must
        // follow, or the sync would close the workload left over from the previous case.
        queue.reset();
        state->checkFramebuffers = 0;
        state->viHistory = VIHistory();
        emulator.renderToRAM = false;
        queue.currentSlot().begin(state->workloadStamp++);
        state->setCurrentWorkload(&queue.currentSlot());
        // The counter is raised before it is stamped, so starting from 0 makes the closed workload
        // number 1.
        state->workloadCounter = 0;
        c.before();
        state->fullSync();
        c.check(queue.slot(0));
        // Both overrides last for one sync and then return to their sentinels. They are checked in
        // every case, including those that set none.
        EXPECT_EQ(state->renderToRAMOverride, State::NoRenderToRAMOverride);
        EXPECT_EQ(state->gameFrameRateOverride, State::NoFrameRateOverride);
    }
}

// While the light estimate is on, each perspective projection gets the light its gathered lights
// stand for, after the lights it already has; other projections get none.
TEST_F(FullSyncTest, TheLightEstimateAddsOneLightToEachPerspectiveProjection) {
    EXPECT_FALSE(state->estimateLights);
    EXPECT_EQ(state->lightIntensity, 1.5f);
    EXPECT_EQ(state->lightDistance, 25000.0f);
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        queue.reset();
        queue.currentSlot().begin(state->workloadStamp++);
        state->setCurrentWorkload(&queue.currentSlot());
        state->estimateLights = on;
        // A short distance gives the estimated light an easily checked position.
        state->lightDistance = 100.0f;
        Workload& w = queue.currentSlot();
        w.addFramebufferPair(ColorAddress, 0, 2, 320, 0);
        FramebufferPair& pair = w.fbPairs.current();
        // appendProjection returns an index, so the reference is taken from the list. It is used
        // up before the next projections are appended, which could move the entries.
        Projection& perspective = pair.projections[pair.appendProjection(0, ProjectionType::Perspective)];
        RSPLightBytes light = {};
        light[0] = 255; // red, from +y
        light[9] = 127;
        perspective.lightEstimate.addDirectionalLight(light, false);
        LightDescription earlier;
        // A mark by which the light that was there first can be told from the estimate.
        earlier.groupBits = 9;
        perspective.addLight(earlier);
        pair.appendProjection(0, ProjectionType::Orthographic);
        pair.appendProjection(0, ProjectionType::Rectangle);
        state->fullSync();

        const FramebufferPair& closed = queue.slot(0).fbPairs.pairs[0];
        ASSERT_EQ(closed.projectionCount, 3u);
        const Projection& lit = closed.projections[0];
        ASSERT_EQ(lit.lightCount, on ? 2u : 1u);
        EXPECT_EQ(lit.lights[0].groupBits, 9u);
        if (on) {
            const LightDescription& estimate = lit.lights[1];
            // The gathered light points along +y, so its position is that unit direction times the
            // distance: 1 * 100.
            EXPECT_EQ(estimate.position[1], 100.0f);
            // Full red, 255, becomes 1.0 and is multiplied by the default intensity of 1.5.
            EXPECT_EQ(estimate.diffuseColor[0], 1.5f);
            EXPECT_EQ(estimate.pointRadius, 1.0f);
            EXPECT_EQ(estimate.groupBits, 1u);
        }
        EXPECT_EQ(closed.projections[1].lightCount, 0u);
        EXPECT_EQ(closed.projections[2].lightCount, 0u);
    }
    state->estimateLights = false;
    state->lightDistance = 25000.0f;
}

TEST_F(FullSyncTest, TwoSyncsGiveConsecutiveIdsAndStamps) {
    const uint64_t stamp = queue.slot(0).timeStamp;
    state->fullSync();
    state->fullSync();
    EXPECT_EQ(queue.slot(0).workloadId, 1u);
    EXPECT_EQ(queue.slot(1).workloadId, 2u);
    EXPECT_EQ(queue.slot(1).timeStamp, stamp + 1);
    // Slot 2 has not been closed, but the second sync has already begun it, so it has a stamp.
    // lastWorkloadIndex stays on slot 1, the last one closed.
    EXPECT_EQ(queue.slot(2).timeStamp, stamp + 2);
    EXPECT_EQ(state->lastWorkloadIndex, 1);
}

// The host's mark of an empty frame goes to the workload its sync closes, and to no later one.
TEST_F(FullSyncTest, TheHostsEmptyFrameMarkGoesToTheNextClosedWorkloadOnly) {
    state->nativeResolutionFrame = true;
    state->fullSync();
    // The sync takes the mark over and clears it in the state, so the second sync finds nothing to
    // hand on.
    EXPECT_FALSE(state->nativeResolutionFrame);
    state->fullSync();
    EXPECT_TRUE(queue.slot(0).nativeResolution);
    EXPECT_FALSE(queue.slot(1).nativeResolution);
}

TEST_F(FullSyncTest, PresentEarlyComparesOnlyTheLaterOfTwoPairsOnOneAddress) {
    VI vi;
    vi.status = 2;
    vi.width = 320;
    vi.origin = ColorAddress + 640; // one line before the origin is the framebuffer's start
    vi.hRegion = (0x6C << 16) | 0x2EC;
    vi.vRegion = (0x25 << 16) | 0x1FF;
    vi.xTransform = 0x200;
    vi.yTransform = 0x400;
    // Derived from the VI record instead of written out, so a matching pair has the width the view
    // calculation gives.
    const uint16_t shownWidth = uint16_t(vi.viewSize().width);
    ASSERT_NE(shownWidth, 0);
    enhancement.presentationMode = PresentationMode::PresentEarly;
    std::vector<uint32_t> presented;
    // Stands in for the presenter and notes the origin of each early present, so the size of the
    // list is the number of presents.
    state->presentEarly = [&](const VI& record) { presented.push_back(record.origin); };

    struct Case {
        const char* name;
        uint16_t earlierWidth;
        uint16_t laterWidth;
        size_t presents;
    };
    for (const Case& c : {Case{"the later pair matches", 64, shownWidth, 1},
                          Case{"only the earlier pair matches", shownWidth, 64, 0}}) {
        SCOPED_TRACE(c.name);
        presented.clear();
        state->viHistory.entries[0].vi = vi;
        // Fetched anew in each round, as the sync of the previous round moved the state on to the
        // next slot.
        Workload& w = *state->currentWorkload();
        // Both pairs use one address, so the later one is what that memory holds at the end of the
        // frame. A match on the earlier pair alone must not present.
        for (uint16_t width : {c.earlierWidth, c.laterWidth}) {
            w.addFramebufferPair(ColorAddress, 0, 2, width, 0);
            w.fbPairs.current().appendProjection(0, ProjectionType::Perspective);
            w.fbPairs.current().appendDrawCall(DrawCall());
        }
        state->fullSync();
        EXPECT_EQ(presented.size(), c.presents);
    }
    // The same matching pair once more, in another presentation mode: the early present depends on
    // the mode as well as on the match.
    enhancement.presentationMode = PresentationMode::SkipBuffering;
    presented.clear();
    Workload& w = *state->currentWorkload();
    w.addFramebufferPair(ColorAddress, 0, 2, shownWidth, 0);
    w.fbPairs.current().appendProjection(0, ProjectionType::Perspective);
    w.fbPairs.current().appendDrawCall(DrawCall());
    state->fullSync();
    EXPECT_TRUE(presented.empty());
}

// Calls the stamping directly on a workload built by hand and compares the shown framebuffer, the
// off-screen mark and the counters.
TEST_F(FullSyncTest, TheStampSaysWhichPairTheScreenShowsOrThatTheWorkloadDrewOffscreen) {
    const FixedRect drawn(0, 0, 40, 40);
    struct Pair {
        uint32_t address;
        bool drew;
    };
    struct Case {
        const char* name;
        std::vector<Pair> pairs;
        uint32_t viAddress; // the one record of viFramebuffers, 0: none in use
        bool paused;
        bool shown;
        uint32_t shownAddress;
        bool offscreen;
    };
    // Drawing off-screen needs a known screen to compare with: with no record in use, the same
    // draw at 0x300000 is neither shown nor off-screen. A pair with an empty draw area counts for
    // nothing, even on the shown address.
    const std::vector<Case> cases = {
        {"drew into a shown framebuffer", {{0x100000, true}}, 0x100000, false, true, 0x100000, false},
        {"drew only into one never shown", {{0x300000, true}}, 0x100000, false, false, 0, true},
        {"no record in use", {{0x300000, true}}, 0, false, false, 0, false},
        {"an empty pair is ignored", {{0x100000, false}}, 0x100000, false, false, 0, false},
        {"two pairs on the shown framebuffer",
         {{0x100000, true}, {0x300000, true}, {0x100000, true}},
         0x100000,
         false,
         true,
         0x100000,
         false},
        {"paused keeps the earlier values", {{0x300000, true}}, 0x100000, true, true, 0xABCD00, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workload w;
        w.begin(1);
        // These three start with values the running cases do not expect together, so the stamp has
        // to overwrite them. The paused case expects exactly these values back.
        w.viFramebufferDrawn = true;
        w.viFramebufferAddress = 0xABCD00;
        w.drawsOffscreen = true;
        for (const Pair& pair : c.pairs) {
            w.fbPairs.pairs.resize(w.fbPairs.count + 1);
            FramebufferPair& p = w.fbPairs.pairs[w.fbPairs.count++];
            p.reset();
            p.colorAddress = pair.address;
            p.colorWidth = 320;
            p.colorSiz = 2;
            // A default FixedRect is empty, which is how a pair says that it drew nothing.
            p.drawColorArea = pair.drew ? drawn : FixedRect();
        }
        state->viFramebuffers = {};
        // Puts the record in the fourth place while the others stay at address 0, so the search
        // has to go past unused entries.
        state->viFramebuffers[3] = {c.viAddress, 320, 2, 0};
        state->presentCounter = 9;
        state->updateWorkloadFrameInfo(w, c.paused);
        EXPECT_EQ(w.workloadId, state->workloadCounter);
        EXPECT_EQ(w.presentId, 9u);
        EXPECT_EQ(w.paused, c.paused ? 1 : 0);
        EXPECT_EQ(w.viFramebufferDrawn, c.shown);
        EXPECT_EQ(w.viFramebufferAddress, c.shownAddress);
        EXPECT_EQ(w.drawsOffscreen, c.offscreen);
        if (c.shown && !c.paused) {
            // The record remembers the last workload that drew into it. A paused stamp leaves it
            // out of the check, since nothing new was drawn.
            EXPECT_EQ(state->viFramebuffers[3].lastWorkloadId, w.workloadId);
        }
    }
}

// The debugger's views and camera reach every stamped workload, paused or not, and the VI record.
TEST_F(FullSyncTest, TheStampCarriesTheDebuggersViewsAndCamera) {
    DebuggerState& debugger = state->debugger;
    debugger.viewDepthBuffer = true;
    debugger.viewFramebuffer = 1;
    debugger.viewedImageAddress = 0x200000;
    debugger.viewDrawCall = 4;
    debugger.interpolationWeight = 0.5f;
    debugger.camera.enabled = true;
    debugger.camera.view.m[3][0] = 5.0f;
    debugger.camera.projection.m[2][3] = -1.0f;
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "running");
        Workload w;
        w.begin(1);
        state->updateWorkloadFrameInfo(w, paused);
        EXPECT_EQ(w.paused, paused ? 1 : 0);
        // The order is depth view, framebuffer index, viewed image address, draw call.
        EXPECT_EQ(std::vector<int32_t>(std::begin(w.debuggerLimits), std::end(w.debuggerLimits)),
                  (std::vector<int32_t>{1, 1, 0x200000, 4}));
        EXPECT_EQ(w.pausedInterpolationWeight, 0.5f);
        EXPECT_TRUE(w.hasCameraOverride());
        EXPECT_EQ(w.cameraOverrideView(), debugger.camera.view);
        EXPECT_EQ(w.cameraOverrideProjection(), debugger.camera.projection);
        EXPECT_EQ(w.cameraOverrideScene(), 0u);
    }
    Present entry;
    state->recordVIUpdate(entry, false);
    EXPECT_EQ(entry.debuggerValue, 0x200000u);
    EXPECT_TRUE(entry.debuggerLimitSet);
    // An index of -1 stands for no chosen framebuffer. The same entry is filled again, so the flag
    // has to be cleared and not merely left unset.
    debugger.viewFramebuffer = -1;
    state->recordVIUpdate(entry, false);
    EXPECT_FALSE(entry.debuggerLimitSet);
}

// The inspector frame of a full sync comes before the frame takes the debugger's views: what the
// Debugger tab changes in it (its sliders and checkboxes, the viewed image it derives, the free
// camera) is in the frame being handed on, not in the next one.
TEST_F(FullSyncTest, ChangesMadeInTheInspectorFrameReachTheFrameItWasBuiltOn) {
    user.developerMode = true;
    int inspectorFrames = 0;
    // Plays the part of the Debugger tab: the values are written during the sync, not before the
    // walk, so they reach the closed workload only if stamping comes after this call.
    state->drawInspector = [&] {
        inspectorFrames++;
        DebuggerState& debugger = state->debugger;
        debugger.viewFramebuffer = 0;
        debugger.viewDepthBuffer = true;
        debugger.viewedImageAddress = 0x300000;
        debugger.viewDrawCall = 7;
        debugger.interpolationWeight = 0.25f;
        debugger.camera.enabled = true;
        debugger.camera.view.m[3][1] = 9.0f;
    };
    loadFamily(GBIFamily::F3DEX2);
    list()
        .colorImage(0, 2, 320, ColorAddress)
        .scissor(0, 0, 0, 320 << 2, 240 << 2)
        .rdpOtherMode(0x00300000, 0)
        .fillColor(0xF801F801)
        .fillRectangle(0, 0, 319 << 2, 239 << 2)
        .fullSync()
        .end();
    walk();
    // One list with one sync builds one inspector frame; a second call would mean the frame was
    // drawn twice.
    ASSERT_EQ(inspectorFrames, 1);
    ASSERT_EQ(queue.writeCursor, 1u);
    const Workload& closed = queue.slot(0);
    // The second value, 0, is the index of the first framebuffer and counts as a choice, unlike
    // -1.
    EXPECT_EQ(std::vector<int32_t>(std::begin(closed.debuggerLimits), std::end(closed.debuggerLimits)),
              (std::vector<int32_t>{1, 0, 0x300000, 7}));
    EXPECT_EQ(closed.pausedInterpolationWeight, 0.25f);
    EXPECT_TRUE(closed.hasCameraOverride());
    EXPECT_EQ(closed.cameraOverrideView(), state->debugger.camera.view);
}

} // namespace
} // namespace Vexil::test
