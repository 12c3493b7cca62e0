// The draw-call preset editor's initial state and its seeding from a draw call's key.

#include <gtest/gtest.h>

#include <cstring>

#include "vexil/preset_editor.h"

namespace Vexil {
namespace {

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
    editor.newPreset.enabled = false;
    editor.newPreset.materialPresetName = "kept";
    editor.createFromKey(key);
    EXPECT_TRUE(editor.newPresetPending);
    EXPECT_EQ(std::memcmp(&editor.newPreset.key, &key, sizeof(key)), 0);
    EXPECT_EQ(editor.newPreset.mask.otherModeL, 0xFFFFFFFFu);
    EXPECT_EQ(editor.newPreset.mask.otherModeH, 0xFFFFFFFFu);
    EXPECT_EQ(editor.newPreset.mask.geometryMode, 0xFFFFFFFFu);
    EXPECT_EQ(editor.newPreset.mask.attribute, ~uint64_t(0));
    EXPECT_FALSE(editor.newPreset.enabled) << "left as it was";
    EXPECT_EQ(editor.newPreset.materialPresetName, "kept");

    // The seeded rule matches the key it came from and nothing that differs in one word.
    EXPECT_TRUE(editor.newPreset.matches(key));
    DrawCallKey other = key;
    other.geometryMode = 8;
    EXPECT_FALSE(editor.newPreset.matches(other));

    editor.textInput[0] = 'x';
    editor.init();
    EXPECT_FALSE(editor.newPresetPending);
    EXPECT_TRUE(editor.newPreset.enabled);
    EXPECT_EQ(editor.newPreset.mask.attribute, 0u);
    EXPECT_EQ(editor.textInput[0], '\0');
}

} // namespace
} // namespace Vexil
