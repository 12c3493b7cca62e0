// Draw-call presets: the key a draw call makes, the rule tests in one table, and the library's
// matching with its cache, which every edit through the library empties.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexil/draw_call.h"
#include "vexil/preset_library.h"
#include "vexil/rdp_records.h"

namespace Vexil {
namespace {

// Checks which draw calls a preset rule applies to and which materials a library returns for them.
// makeKey condenses a draw call and its tiles into a DrawCallKey, matches compares that key with a
// rule's key under the rule's mask, and matchDrawCall gives the material indices of the enabled
// rules that match. The library tests recognise materials by their specular exponent. This helper
// fills the hash slots from the first one on and leaves the others as constructed; its list must
// not hold more than eight hashes.
DrawCallKey keyWithHashes(std::initializer_list<uint64_t> hashes) {
    DrawCallKey key;
    size_t i = 0;
    for (uint64_t hash : hashes) {
        key.tmemHashes[i++] = hash;
    }
    return key;
}

TEST(PresetMatching, MakeKeyTakesTheFirstEightTilesInPlace) {
    DrawCall draw;
    draw.shaderDescription.ccL = 1;
    draw.shaderDescription.ccH = 2;
    draw.shaderDescription.omL = 3;
    draw.shaderDescription.omH = 4;
    draw.geometryMode = 5;
    draw.tileIndex = 1;
    draw.tileCount = 10;
    // Eleven tiles cover indices 1 to 10 of the draw call, and tile t gets the hash 100 + t, so a
    // value in the key tells which tile it came from.
    std::vector<TextureTile> tiles(11);
    for (size_t i = 0; i < tiles.size(); i++) {
        tiles[i].hash = 100 + i;
    }
    tiles[1].fromFramebuffer = 1; // tile 0 samples a framebuffer
    // A hash of zero keeps its slot as well; the tiles after it do not move up.
    tiles[3].hash = 0;
    const DrawCallKey key = PresetDrawCall::makeKey(draw, tiles);
    EXPECT_EQ(key.combineL, 1u);
    EXPECT_EQ(key.combineH, 2u);
    EXPECT_EQ(key.otherModeL, 3u);
    EXPECT_EQ(key.otherModeH, 4u);
    EXPECT_EQ(key.geometryMode, 5u);
    EXPECT_EQ(key.zero, 0u);
    // Slot i belongs to tile 1 + i. Tile 1 samples a framebuffer and gives 0, tile 2 gives 102,
    // tile 3 has no hash, and tiles 4 to 8 give 104 to 108. Tiles 9 and 10 find no slot.
    const std::vector<uint64_t> expected = {0, 102, 0, 104, 105, 106, 107, 108};
    EXPECT_EQ(std::vector<uint64_t>(std::begin(key.tmemHashes), std::end(key.tmemHashes)), expected);
}

TEST(PresetMatching, EveryRuleTest) {
    struct Case {
        const char* name;
        DrawCallKey rule;
        DrawCallMask mask;
        DrawCallKey draw;
        bool matches;
    };
    DrawCallKey combine;
    combine.combineL = 7;
    combine.combineH = 8;
    DrawCallKey sameLow = combine;
    sameLow.combineH = 9;
    DrawCallKey bothDiffer = combine;
    bothDiffer.combineL = 1;
    bothDiffer.combineH = 9;
    DrawCallKey otherMode;
    otherMode.otherModeL = 0x30;
    otherMode.otherModeH = 0x1234;
    DrawCallKey outsideMask = otherMode;
    // 0x3F and 0x30 agree under the mask 0x30, and the high word has a mask of 0, so its
    // difference does not count. 0x20 below lacks a bit that the mask covers.
    outsideMask.otherModeL = 0x3F;
    outsideMask.otherModeH = 0;
    DrawCallKey insideMask = otherMode;
    insideMask.otherModeL = 0x20;
    DrawCallKey geometry;
    geometry.geometryMode = 0x200;

    const DrawCallMask none;
    const DrawCallMask texture{0, 0, 0, DrawCallMask::Texture};
    const DrawCallMask combiner{0, 0, 0, DrawCallMask::Combine};
    const DrawCallMask other{0x30, 0, 0, DrawCallMask::OtherMode};
    const DrawCallMask geometryOnly{0, 0, 0x200, DrawCallMask::GeometryMode};
    // Every attribute bit except the four known ones is set, so this mask must behave like
    // attribute 0.
    const DrawCallMask unused{
        0, 0, 0,
        ~(DrawCallMask::Texture | DrawCallMask::Combine | DrawCallMask::OtherMode | DrawCallMask::GeometryMode)};
    // Texture hashes are compared as sets in both directions, so order is free but neither side
    // may have an extra hash. A zero ends the scan, so in {0, 2} the 2 is never reached.
    const std::vector<Case> cases = {
        {"attribute 0 matches everything", combine, none, bothDiffer, true},
        {"unused attribute bits do nothing", combine, unused, bothDiffer, true},
        {"texture: the same set", keyWithHashes({1, 2}), texture, keyWithHashes({2, 1}), true},
        {"texture: a hash the rule lacks", keyWithHashes({1}), texture, keyWithHashes({1, 2}), false},
        {"texture: a hash the draw lacks", keyWithHashes({1, 2}), texture, keyWithHashes({1}), false},
        {"texture: a framebuffer tile 0 stops every scan", keyWithHashes({2}), texture, keyWithHashes({0, 2}), false},
        {"texture: all zero matches all zero", keyWithHashes({}), texture, keyWithHashes({}), true},
        {"texture: all zero against a hash", keyWithHashes({}), texture, keyWithHashes({1}), false},
        {"combine: one equal word is enough", combine, combiner, sameLow, true},
        {"combine: both words differ", combine, combiner, bothDiffer, false},
        {"other mode: differences outside the mask", otherMode, other, outsideMask, true},
        {"other mode: a difference inside the mask", otherMode, other, insideMask, false},
        {"geometry mode under its mask", geometry, geometryOnly, DrawCallKey(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PresetDrawCall rule;
        rule.key = c.rule;
        rule.mask = c.mask;
        rule.enabled = false; // matches ignores it
        EXPECT_EQ(rule.matches(c.draw), c.matches);
    }
}

// The test framework builds a new fixture for each test, so rules and edits from one do not reach
// another.
class PresetLibraryTest : public ::testing::Test {
protected:
    PresetLibraryTest() {
        PresetMaterial material;
        material.description.specularExponent = 1.0f;
        library.setMaterialPreset("one", material);
        material.description.specularExponent = 2.0f;
        library.setMaterialPreset("two", material);
    }

    // The key and mask stay as constructed, so the rule matches every draw call and only its flag
    // and material decide the result. Reusing a name replaces the earlier rule.
    void addRule(const std::string& name, const std::string& material, bool enabled = true) {
        PresetDrawCall rule;
        rule.enabled = enabled;
        rule.materialPresetName = material;
        library.setPreset(name, rule);
    }

    // The specular exponents of the materials the key gets, in order.
    std::vector<float> exponents(const DrawCallKey& key) {
        std::vector<float> result;
        for (uint32_t index : library.matchDrawCall(key)) {
            result.push_back(library.material(index).description.specularExponent);
        }
        return result;
    }

    PresetLibrary library;
};

// The rules are added out of order but answer by name: "a" gives 2 and "b" gives 1. "c" names no
// existing material and "d" is disabled, so both are skipped, while "e" repeats a material that is
// not merged.
TEST_F(PresetLibraryTest, RulesGiveTheirMaterialsInNameOrder) {
    addRule("b", "one");
    addRule("a", "two");
    addRule("c", "missing");
    addRule("d", "one", false);
    addRule("e", "one");
    EXPECT_EQ(exponents(DrawCallKey()), (std::vector<float>{2.0f, 1.0f, 1.0f}));
}

// The same key is asked again after each edit, so a kept match that outlived an edit would return
// the earlier exponent.
TEST_F(PresetLibraryTest, MatchesAreKeptUntilAnEdit) {
    addRule("rule", "one");
    const DrawCallKey key;
    EXPECT_EQ(exponents(key), (std::vector<float>{1.0f}));

    // A rule disabled after the first match no longer matches.
    addRule("rule", "one", false);
    EXPECT_TRUE(exponents(key).empty());

    // A new rule and a changed material reach keys already seen.
    addRule("rule", "two");
    EXPECT_EQ(exponents(key), (std::vector<float>{2.0f}));
    PresetMaterial changed;
    changed.description.specularExponent = 5.0f;
    // The rule itself is untouched here; replacing only its material must be enough to change the
    // answer.
    library.setMaterialPreset("two", changed);
    EXPECT_EQ(exponents(key), (std::vector<float>{5.0f}));

    // Removing the material or the rule.
    EXPECT_TRUE(library.removeMaterialPreset("two"));
    // The rule still exists but names a material that is gone, so it yields nothing.
    EXPECT_TRUE(exponents(key).empty());
    addRule("other", "one");
    EXPECT_EQ(exponents(key), (std::vector<float>{1.0f}));
    EXPECT_TRUE(library.removePreset("other"));
    EXPECT_FALSE(library.removePreset("other"));
    EXPECT_TRUE(exponents(key).empty());
}

} // namespace
} // namespace Vexil
