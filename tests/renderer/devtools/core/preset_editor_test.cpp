// The draw-call preset editor's initial state and its seeding from a draw call's key.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vexil/preset_editor.h"

namespace Vexil {
namespace {

// Takes a PresetEditor from its initial state to a rule stored in a PresetLibrary, with no window
// drawn. createFromKey turns a draw call's key into a pending rule, the rule's name and material
// name are filled in, and addNewPreset stores it and clears the pending flag. The library is then
// asked, through matchDrawCall, which materials a key gets. The last test checks the text lines
// that describe a rule, reading some of them by position.
TEST(PresetEditor, InitAndCreateFromKey) {
    PresetEditor editor;
    EXPECT_STREQ(editor.newPresetLabel, "New preset name");
    EXPECT_STREQ(editor.deleteLabel, "Delete preset");
    EXPECT_STREQ(editor.windowTitle, "Draw call library");
    EXPECT_TRUE(editor.newPreset.enabled);
    EXPECT_TRUE(editor.newPreset.materialPresetName.empty());
    EXPECT_FALSE(editor.newPresetPending);

    DrawCallKey key;
    key.tmemHashes[0] = 0x1234;
    key.combineL = 5;
    key.geometryMode = 9;
    // Both fields are moved off their defaults, so the checks below can tell a value createFromKey
    // left alone from one it reset.
    editor.newPreset.enabled = false;
    editor.newPreset.materialPresetName = "kept";
    editor.createFromKey(key);
    EXPECT_TRUE(editor.newPresetPending);
    // Compares every byte of the key, so the fields this test never set are covered too.
    EXPECT_EQ(std::memcmp(&editor.newPreset.key, &key, sizeof(key)), 0);
    EXPECT_EQ(editor.newPreset.mask.otherModeL, 0xFFFFFFFFu);
    EXPECT_EQ(editor.newPreset.mask.otherModeH, 0xFFFFFFFFu);
    EXPECT_EQ(editor.newPreset.mask.geometryMode, 0xFFFFFFFFu);
    // The attribute bits choose which groups of the key are compared, so all ones turns every
    // group on.
    EXPECT_EQ(editor.newPreset.mask.attribute, ~uint64_t(0));
    EXPECT_FALSE(editor.newPreset.enabled) << "left as it was";
    EXPECT_EQ(editor.newPreset.materialPresetName, "kept");

    // The seeded rule matches the key it came from and nothing that differs in one word.
    EXPECT_TRUE(editor.newPreset.matches(key));
    DrawCallKey other = key;
    // 9 is 1001 in binary and 8 is 1000, so the keys differ in one bit, which the all-ones mask
    // must notice.
    other.geometryMode = 8;
    EXPECT_FALSE(editor.newPreset.matches(other));

    // Dirties the buffer first, so the check after init proves that it was emptied and not merely
    // untouched.
    editor.textInput[0] = 'x';
    editor.init();
    EXPECT_FALSE(editor.newPresetPending);
    EXPECT_TRUE(editor.newPreset.enabled);
    EXPECT_EQ(editor.newPreset.mask.attribute, 0u);
    EXPECT_EQ(editor.textInput[0], '\0');
}

// "Add" of the "Draw call library" window: only a pending rule with a name and a material name
// goes into the library, under that name, carrying the key and mask createFromKey gave it.
TEST(PresetEditor, AddInsertsThePendingRuleUnderItsNameWithItsMaterial) {
    using Result = PresetEditor::AddResult;
    struct Case {
        const char* what;
        bool pending;
        const char* name;
        const char* material;
        Result expected;
    };
    // Each refused row lacks exactly one thing, so its result has a single cause. Which refusal
    // wins when several things are missing is not covered here.
    const Case cases[] = {
        {"nothing pending", false, "rule", "metal", Result::NothingPending},
        {"no name", true, "", "metal", Result::NoName},
        {"no material name", true, "rule", "", Result::NoMaterialName},
        {"all given", true, "rule", "metal", Result::Added},
    };
    DrawCallKey key;
    key.tmemHashes[1] = 0xBEEF;
    key.otherModeH = 0x00102000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PresetLibrary library;
        PresetEditor editor;
        if (c.pending) {
            editor.createFromKey(key);
        }
        editor.presetName = c.name;
        editor.materialName = c.material;
        EXPECT_EQ(editor.addNewPreset(library), c.expected);
        const bool added = c.expected == Result::Added;
        ASSERT_EQ(library.presets().size(), added ? 1u : 0u);
        // A refused add keeps the rule pending, so the missing name can be filled in and the add
        // repeated.
        EXPECT_EQ(editor.newPresetPending, c.pending && !added);
        if (added) {
            const PresetDrawCall& rule = library.presets().at("rule");
            EXPECT_EQ(rule.materialPresetName, "metal");
            EXPECT_EQ(std::memcmp(&rule.key, &key, sizeof(key)), 0);
            EXPECT_EQ(rule.mask.attribute, ~uint64_t(0));
            EXPECT_EQ(editor.addNewPreset(library), Result::NothingPending) << "added once";
        }
    }
}

// A key matched before the rule existed is matched again once "Add" inserted it: the insertion
// forgets the cached empty result.
TEST(PresetEditor, AnAddedRuleReachesAKeyAlreadyMatched) {
    PresetLibrary library;
    PresetMaterial metal;
    library.setMaterialPreset("metal", metal);
    DrawCallKey key;
    key.combineL = 0x11;
    key.tmemHashes[0] = 0x1A;
    // This lookup is needed to get an empty result cached. Without it the match after the add
    // would pass even if old results were kept.
    ASSERT_TRUE(library.matchDrawCall(key).empty());

    PresetEditor editor;
    editor.createFromKey(key);
    editor.presetName = "shiny";
    editor.materialName = "metal";
    ASSERT_EQ(editor.addNewPreset(library), PresetEditor::AddResult::Added);
    const std::vector<uint32_t>& materials = library.matchDrawCall(key);
    ASSERT_EQ(materials.size(), 1u);
    EXPECT_EQ(library.materialName(materials[0]), "metal");
    // The texture hash stays 0x1A, so a rule that compared textures alone would still match this
    // key.
    DrawCallKey other = key;
    other.combineH = 1;
    other.combineL = 2;
    EXPECT_TRUE(library.matchDrawCall(other).empty()) << "the rule compares everything";
}

TEST(PresetEditor, TheWindowShowsTheRulesHashesWordsMaskAndMaterial) {
    PresetDrawCall rule;
    // Slots 0 and 3 are set and the rest keep their default, which shows that unset slots get no
    // line and the others keep their slot number.
    rule.key.tmemHashes[0] = 0x1A;
    rule.key.tmemHashes[3] = 0xFEDCBA9876543210ull;
    rule.key.combineL = 0xFC121824;
    rule.key.combineH = 0xFF33FFFF;
    rule.key.otherModeL = 0x00552078;
    rule.key.otherModeH = 0x00102000;
    rule.key.geometryMode = 0x00220405;
    // Only this group is compared, so the other three must read "no", while the geometry mask is
    // still printed.
    rule.mask.attribute = DrawCallMask::OtherMode;
    rule.mask.otherModeL = 0x30;
    const std::vector<std::string> expected = {
        "Texture #0: 000000000000001a",
        "Texture #3: fedcba9876543210",
        "Combine: 0xFC121824 0xFF33FFFF",
        "Other mode: 0x00552078 0x00102000",
        "Geometry mode: 0x00220405",
        "Compares textures: no",
        "Compares combine: no",
        "Compares other mode: yes (mask 0x00000030 0x00000000)",
        "Compares geometry mode: no (mask 0x00000000)",
        "Material: (none)",
    };
    EXPECT_EQ(Inspector::drawCallRuleLines(rule), expected);
    PresetEditor editor;
    editor.createFromKey(rule.key);
    editor.newPreset.materialPresetName = "metal";
    const std::vector<std::string> seeded = Inspector::drawCallRuleLines(editor.newPreset);
    // The same key gives the same two texture lines, then combine, other mode and geometry mode at
    // 2 to 4, so the "Compares" lines start at index 5 and other mode is at 7.
    EXPECT_EQ(seeded[5], "Compares textures: yes");
    EXPECT_EQ(seeded[7], "Compares other mode: yes (mask 0xFFFFFFFF 0xFFFFFFFF)");
    EXPECT_EQ(seeded.back(), "Material: metal");
    EXPECT_TRUE(editor.windowOpen) << "createFromKey opens the window";
}

} // namespace
} // namespace Vexil
