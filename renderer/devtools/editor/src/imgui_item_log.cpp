#include "vexil/imgui_item_log.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "vexil/item_log.h"

namespace Vexil::Inspector {

void setItemLog(ItemLayoutLog* log) { ImGui::GetIO().UserData = log; }

ItemLayoutLog* currentItemLog() {
    return ImGui::GetCurrentContext() != nullptr ? static_cast<ItemLayoutLog*>(ImGui::GetIO().UserData) : nullptr;
}

void logItem(const char* label) {
    ItemLayoutLog* log = currentItemLog();
    if (log == nullptr || !ImGui::IsItemVisible()) {
        return;
    }
    // A window Dear ImGui lays out unseen for a frame (a popup's first frame, before it is placed)
    // has its items nowhere on the screen yet.
    const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
    if (window == nullptr || window->Hidden) {
        return;
    }
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    log->add(loggedItem(label, min.x, min.y, max.x, max.y));
}

void logItem(const std::string& label) { logItem(label.c_str()); }

void logWindowTitle(const char* title) {
    ItemLayoutLog* log = currentItemLog();
    const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
    if (log == nullptr || window == nullptr || window->Hidden) {
        return;
    }
    const ImRect bar = window->TitleBarRect();
    log->add(loggedItem(title, bar.Min.x, bar.Min.y, bar.Max.x, bar.Max.y));
}

bool loggedCombo(const char* label, int& index, const char* const* names, int count) {
    bool chosen = false;
    const char* preview = index >= 0 && index < count ? names[index] : "";
    if (ImGui::BeginCombo(label, preview)) {
        const bool logging = currentItemLog() != nullptr;
        for (int i = 0; i < count; i++) {
            ImGui::PushID(i);
            const bool selected = i == index;
            if (ImGui::Selectable(names[i], selected)) {
                index = i;
                chosen = true;
            }
            if (logging) {
                logItem(std::string(label) + "/" + names[i]);
            }
            if (selected) {
                ImGui::SetItemDefaultFocus();
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    // Ending the popup gave the box back its place as the last item.
    logItem(label);
    return chosen;
}

} // namespace Vexil::Inspector
