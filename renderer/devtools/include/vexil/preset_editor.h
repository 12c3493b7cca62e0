#pragma once
// The draw-call preset editor's state, held by the display-list state: the new rule that the
// debugger's "Create draw call mod" seeds from a selected draw call, and the buffers of the
// editor's window ("Draw call library"), which the inspector draws.
//
// Gfx Thread only; no locks.

#include <cstdint>
#include <string>

#include "vexil/preset_library.h"

namespace Vexil {

struct PresetEditor {
    char newPresetLabel[32] = {}; // "New preset name"
    char deleteLabel[32] = {};    // "Delete preset"
    std::string presetName;       // the rule being edited
    std::string materialName;     // the material being edited
    char textInput[257] = {};
    std::u16string filePath;
    char windowTitle[32] = {}; // "Draw call library"
    PresetDrawCall newPreset;  // enabled, no material; key and mask set by createFromKey
    bool newPresetPending = false;
    bool windowOpen = false;

    PresetEditor() { init(); }

    // The initial values above.
    void init();
    // The new rule takes the key and a mask that compares everything (all three masks and every
    // attribute bit set) and becomes pending; its enabled flag and material stay. The inspector
    // then un-collapses and focuses the window named windowTitle.
    void createFromKey(const DrawCallKey& key);
};

} // namespace Vexil
