/*
 * Resets the preset editor to a closed window with nothing pending, and prepares a new preset from
 * a draw call's key with full masks, so that every bit of the masked fields counts.
 */
#include "vexil/preset_editor.h"

#include <cstring>

namespace Vexil {

namespace {

template <size_t N>
void setText(char (&buffer)[N], const char* text) {
    // The copy stops at N - 1 characters, so the last byte stays zero and ends even a text that is
    // cut.
    std::memset(buffer, 0, N);
    std::strncpy(buffer, text, N - 1);
}

} // namespace

void PresetEditor::init() {
    setText(newPresetLabel, "New preset name");
    setText(deleteLabel, "Delete preset");
    presetName.clear();
    materialName.clear();
    std::memset(textInput, 0, sizeof(textInput));
    filePath.clear();
    setText(windowTitle, "Draw call library");
    newPreset = PresetDrawCall();
    newPreset.enabled = true;
    newPresetPending = false;
    windowOpen = false;
}

void PresetEditor::createFromKey(const DrawCallKey& key) {
    newPreset.key = key;
    newPreset.mask.otherModeL = 0xFFFFFFFFu;
    newPreset.mask.otherModeH = 0xFFFFFFFFu;
    newPreset.mask.geometryMode = 0xFFFFFFFFu;
    newPreset.mask.attribute = ~uint64_t(0);
    newPresetPending = true;
}

} // namespace Vexil
