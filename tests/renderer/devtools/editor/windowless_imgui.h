#pragma once
// A Dear ImGui context of the test's own, without a window or a renderer back end: no settings
// file, a display of the given size and the font atlas built, so that frames can be laid out.

#include <imgui.h>

namespace Vexil::test {

inline void createWindowlessImGuiContext(float width, float height) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    unsigned char* pixels = nullptr;
    int atlasWidth = 0;
    int atlasHeight = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &atlasWidth, &atlasHeight);
}

} // namespace Vexil::test
