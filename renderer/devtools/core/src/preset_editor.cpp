/*
 * Holds the state behind making a draw call rule and turns a rule into readable text. init puts
 * the labels, names and rule into a known start state; createFromKey then fills the rule from a
 * key and marks it pending, and addNewPreset stores it in a library once both names are given. The
 * newPresetPending flag links these two steps, so one createFromKey allows one successful add.
 */
#include "vexil/preset_editor.h"

#include <cstring>

#include <fmt/printf.h>

namespace Vexil {

namespace {

template <size_t N>
void setText(char (&buffer)[N], const char* text) {
    // Zeroing all N bytes and copying at most N - 1 leaves the last byte zero, so long text is cut
    // but stays terminated: "abcdef" in a char[4] becomes "abc".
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
    // Sets every mask bit, so a new rule starts out with all comparisons switched on.
    newPreset.mask.otherModeL = 0xFFFFFFFFu;
    newPreset.mask.otherModeH = 0xFFFFFFFFu;
    newPreset.mask.geometryMode = 0xFFFFFFFFu;
    newPreset.mask.attribute = ~uint64_t(0);
    newPresetPending = true;
    windowOpen = true;
}

PresetEditor::AddResult PresetEditor::addNewPreset(PresetLibrary& library) {
    // Each refusal returns before anything is written, so a pending rule stays pending and the add
    // can be repeated once the missing name is filled in.
    if (!newPresetPending) {
        return AddResult::NothingPending;
    }
    if (presetName.empty()) {
        return AddResult::NoName;
    }
    if (materialName.empty()) {
        return AddResult::NoMaterialName;
    }
    newPreset.materialPresetName = materialName;
    library.setPreset(presetName, newPreset);
    newPresetPending = false;
    return AddResult::Added;
}

namespace Inspector {

std::vector<std::string> drawCallRuleLines(const PresetDrawCall& rule) {
    std::vector<std::string> lines;
    const DrawCallKey& key = rule.key;
    for (uint32_t i = 0; i < 8; i++) {
        // A zero hash gets no line, and the others keep their slot number: hashes in slots 0 and 3
        // alone give "Texture #0" and "Texture #3".
        if (key.tmemHashes[i] != 0) {
            lines.push_back(fmt::sprintf("Texture #%u: %016llx", i, (unsigned long long)key.tmemHashes[i]));
        }
    }
    lines.push_back(fmt::sprintf("Combine: 0x%08X 0x%08X", key.combineL, key.combineH));
    lines.push_back(fmt::sprintf("Other mode: 0x%08X 0x%08X", key.otherModeL, key.otherModeH));
    lines.push_back(fmt::sprintf("Geometry mode: 0x%08X", key.geometryMode));
    const DrawCallMask& mask = rule.mask;
    const auto compared = [&mask](uint64_t bit) { return (mask.attribute & bit) != 0 ? "yes" : "no"; };
    lines.push_back(fmt::sprintf("Compares textures: %s", compared(DrawCallMask::Texture)));
    lines.push_back(fmt::sprintf("Compares combine: %s", compared(DrawCallMask::Combine)));
    lines.push_back(fmt::sprintf("Compares other mode: %s (mask 0x%08X 0x%08X)", compared(DrawCallMask::OtherMode),
                                 mask.otherModeL, mask.otherModeH));
    lines.push_back(fmt::sprintf("Compares geometry mode: %s (mask 0x%08X)", compared(DrawCallMask::GeometryMode),
                                 mask.geometryMode));
    lines.push_back("Material: " + (rule.materialPresetName.empty() ? std::string("(none)") : rule.materialPresetName));
    return lines;
}

} // namespace Inspector

} // namespace Vexil
