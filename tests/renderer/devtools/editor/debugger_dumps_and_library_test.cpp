// The debugger's shader dumps through a scripted save dialog, and the "Draw call library" window
// over a Dear ImGui context without a renderer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "platform/file_dialog.h"
#include "temp_folder.h"
#include "vexil/file_dialog.h"
#include "vexil/game_editor.h"
#include "vexil/preset_editor.h"
#include "vexil/raster_shader.h"
#include "vexil/rdp_records.h"
#include "windowless_imgui.h"

namespace Vexil {
namespace {

std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// "Dump Pixel Shader" and "Dump Vertex Shader" write their text of the call's shader, whole, in
// place of a longer file; a cancelled dialog writes nothing.
TEST(DebuggerDumps, ShaderDumpsWriteTheChosenTextExactly) {
    test_support::TempFolder folder{"shader_dumps"};
    auto dialogs = std::make_shared<platform::ScriptedFileDialog>();
    FileDialog fileDialog(dialogs);
    GameEditor editor(fileDialog);
    const ShaderDescription description{0xFC121824u, 0xFF33FFFFu, 0x00552078u, 0x00102000u, 0};
    const RasterShaderText texts = RasterShader::generateShaderText(description);
    ASSERT_NE(texts.pixelText, texts.vertexText);
    struct Case {
        bool pixel;
        const std::string& expected;
    };
    for (const Case& c : {Case{true, texts.pixelText}, Case{false, texts.vertexText}}) {
        SCOPED_TRACE(c.pixel ? "pixel" : "vertex");
        const std::filesystem::path target = folder.path() / (c.pixel ? "pixel.hlsl" : "vertex.hlsl");
        {
            std::ofstream old(target, std::ios::binary);
            old << std::string(c.expected.size() + 100, 'x');
        }
        dialogs->push({platform::FileDialogStatus::Chosen, {target}});
        Inspector::requestShaderDump(editor, description, c.pixel);
        editor.runPendingDialog();
        EXPECT_EQ(dialogs->last_request().kind, platform::FileDialogKind::Save);
        ASSERT_EQ(dialogs->last_request().filters.size(), 1u);
        EXPECT_EQ(dialogs->last_request().filters[0].name, "HLSL");
        EXPECT_EQ(dialogs->last_request().filters[0].extensions, "hlsl");
        EXPECT_EQ(fileText(target), c.expected);
    }
    dialogs->push({platform::FileDialogStatus::Cancelled, {}});
    Inspector::requestShaderDump(editor, description, true);
    editor.runPendingDialog();
    EXPECT_EQ(dialogs->openings(), 3);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
}

class DrawCallLibraryWindowTest : public ::testing::Test {
protected:
    void SetUp() override { test::createWindowlessImGuiContext(800.0f, 600.0f); }
    void TearDown() override { ImGui::DestroyContext(); }

    // One frame: another window, then the library window; `created` first hands the editor a key
    // the way the game editor does.
    void frame(bool created = false) {
        ImGui::NewFrame();
        ImGui::Begin("Game editor");
        ImGui::End();
        if (created) {
            DrawCallKey key;
            key.combineL = 7;
            editor.createFromKey(key);
            Inspector::focusDrawCallLibrary(editor);
        }
        Inspector::drawDrawCallLibrary(editor, library);
        ImGui::Render();
    }

    ImGuiWindow* window() { return ImGui::FindWindowByName("Draw call library"); }

    PresetEditor editor;
    PresetLibrary library;
};

// The window appears once createFromKey opened it, and a new key un-collapses and focuses it.
TEST_F(DrawCallLibraryWindowTest, ANewKeyOpensUncollapsesAndFocusesTheWindow) {
    frame();
    EXPECT_EQ(window(), nullptr) << "closed until a key arrives";
    frame(true);
    ASSERT_NE(window(), nullptr);
    EXPECT_FALSE(window()->Collapsed);

    ImGui::SetWindowCollapsed("Draw call library", true);
    ImGui::SetWindowFocus("Game editor");
    frame();
    ASSERT_TRUE(window()->Collapsed);
    ASSERT_NE(GImGui->NavWindow, window());

    frame(true);
    EXPECT_FALSE(window()->Collapsed);
    EXPECT_EQ(GImGui->NavWindow, window());
    EXPECT_TRUE(window()->WasActive);

    editor.windowOpen = false; // its close box
    frame();
    EXPECT_FALSE(window()->Active) << "not drawn once closed";
}

} // namespace
} // namespace Vexil
