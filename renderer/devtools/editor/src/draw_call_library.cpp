// The "Draw call library" window: the rule "Create draw call mod" prepared from a draw call, the
// name and material it is to get, "Add", and the rules the library holds.
#include <imgui.h>
#include <imgui_stdlib.h>

#include "vexil/game_editor.h"
#include "vexil/preset_editor.h"

namespace Vexil::Inspector {

void focusDrawCallLibrary(const PresetEditor& editor) {
    ImGui::SetWindowCollapsed(editor.windowTitle, false);
    ImGui::SetWindowFocus(editor.windowTitle);
}

void drawDrawCallLibrary(PresetEditor& editor, PresetLibrary& library) {
    if (!editor.windowOpen) {
        return;
    }
    if (ImGui::Begin(editor.windowTitle, &editor.windowOpen)) {
        if (editor.newPresetPending) {
            ImGui::Text("New rule:");
            ImGui::Indent();
            // The material shown is the one "Add" will give it.
            PresetDrawCall shown = editor.newPreset;
            shown.materialPresetName = editor.materialName;
            for (const std::string& line : drawCallRuleLines(shown)) {
                ImGui::Text("%s", line.c_str());
            }
            ImGui::Unindent();
        } else {
            ImGui::Text("No new rule: \"Create draw call mod\" in the debugger makes one from a draw call.");
        }
        ImGui::InputText("Name", &editor.presetName);
        ImGui::InputText("Material", &editor.materialName);
        ImGui::BeginDisabled(!editor.newPresetPending || editor.presetName.empty() || editor.materialName.empty());
        if (ImGui::Button("Add")) {
            editor.addNewPreset(library);
        }
        ImGui::EndDisabled();
        ImGui::Separator();
        ImGui::Text("Rules: %zu", library.presets().size());
        for (const auto& [name, rule] : library.presets()) {
            ImGui::Text("%s: %s%s", name.c_str(), rule.materialPresetName.c_str(), rule.enabled ? "" : " (disabled)");
        }
    }
    ImGui::End();
}

} // namespace Vexil::Inspector
