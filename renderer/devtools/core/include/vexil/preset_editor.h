#pragma once
// The draw-call preset editor's state, held by the display-list state: the new rule that the
// debugger's "Create draw call mod" seeds from a selected draw call, and the buffers of the
// editor's window ("Draw call library"), which the inspector draws.
//
// Gfx Thread only; no locks.

#include <cstdint>
#include <string>
#include <vector>

#include "vexil/preset_library.h"

namespace Vexil {

struct PresetEditor {
    char newPresetLabel[32] = {}; // "New preset name"
    char deleteLabel[32] = {};    // "Delete preset"
    std::string presetName;       // the name "Add" gives the new rule
    std::string materialName;     // the material preset the new rule names
    char textInput[257] = {};
    std::u16string filePath;
    char windowTitle[32] = {}; // "Draw call library"
    PresetDrawCall newPreset;  // enabled, no material; key and mask set by createFromKey
    bool newPresetPending = false;
    bool windowOpen = false; // the window is shown; its close box clears it

    PresetEditor() { init(); }

    // The initial values above.
    void init();
    // The new rule takes the key and a mask that compares everything (all three masks and every
    // attribute bit set) and becomes pending; its enabled flag and material stay. The inspector
    // then un-collapses and focuses the window named windowTitle, which this opens.
    void createFromKey(const DrawCallKey& key);

    // What "Add" did.
    enum class AddResult { Added, NothingPending, NoName, NoMaterialName };
    // "Add": the pending rule, with `materialName` as its material, goes into the library under
    // `presetName` (replacing a rule of that name) through the library's edit call, which forgets
    // the matches made so far, so keys already seen are matched again. Nothing happens without a
    // pending rule, a name or a material name. The rule is no longer pending once added.
    AddResult addNewPreset(PresetLibrary& library);
};

namespace Inspector {

// What the "Draw call library" window shows of a rule: its non-zero texture hashes, the combiner,
// other-mode and geometry words, what its mask compares, and its material.
std::vector<std::string> drawCallRuleLines(const PresetDrawCall& rule);

} // namespace Inspector

} // namespace Vexil
