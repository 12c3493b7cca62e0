// The item log on a Dear ImGui context without a renderer, driven as the inspector's frames are:
// the game editor's tabs logged where Dear ImGui puts them, and a combo box found and worked
// through the log alone, as the program's tests work the inspector through its printed lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "vexil/file_dialog.h"
#include "vexil/game_editor.h"
#include "vexil/imgui_item_log.h"
#include "vexil/item_log.h"
#include "vexil/workload_queue.h"
#include "windowless_imgui.h"

namespace Vexil::Inspector {
namespace {

class ItemLogHookTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::createWindowlessImGuiContext(640.0f, 480.0f);
        setItemLog(&log);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // One frame drawing `draw`, with the pointer at (x, y) and the left button as given; the lines
    // the log printed for it.
    template <typename Draw>
    std::vector<std::string> frame(Draw draw, float x = -1.0f, float y = -1.0f, bool down = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        log.beginFrame();
        draw();
        std::vector<std::string> lines = log.endFrame();
        ImGui::Render();
        return lines;
    }

    // The item of the frame just drawn under `label`.
    std::optional<LoggedItem> item(const std::string& label) const {
        const auto& items = log.frameItems();
        const auto found =
            std::find_if(items.begin(), items.end(), [&](const LoggedItem& i) { return i.label == label; });
        return found == items.end() ? std::nullopt : std::optional<LoggedItem>(*found);
    }

    ItemLayoutLog log;
};

TEST_F(ItemLogHookTest, TheGameEditorsTabsAreLoggedSideBySideInsideItsWindow) {
    FileDialog dialogs;
    GameEditor editor(dialogs);
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(60, 40));
        ImGui::SetNextWindowSize(ImVec2(500, 300));
        drawEditorWindow(RenderTabSources{}, editor);
    };
    frame(draw);
    const std::vector<std::string> lines = frame(draw);
    const auto title = item("Game editor");
    ASSERT_TRUE(title) << "the window's title bar";
    EXPECT_EQ(*title, (LoggedItem{"Game editor", 60, 40, 500, int32_t(ImGui::GetFrameHeight())}));
    const char* const tabs[] = {"Configuration", "Textures", "Debugger", "Render"};
    std::optional<LoggedItem> previous;
    for (const char* tab : tabs) {
        const auto found = item(tab);
        ASSERT_TRUE(found) << tab;
        EXPECT_GE(found->x, 60);
        EXPECT_GT(found->y, 40) << "below the window's title bar";
        EXPECT_LT(found->y, 40 + 60);
        EXPECT_GT(found->width, 8 * int32_t(std::string(tab).size()) / 2) << tab;
        EXPECT_GT(found->height, 10) << tab;
        if (previous) {
            EXPECT_EQ(found->y, previous->y) << tab;
            EXPECT_GE(found->x, previous->x + previous->width) << tab << " lies right of the tab before";
        }
        previous = found;
    }
    EXPECT_LE(previous->x + previous->width, 60 + 500);
    EXPECT_TRUE(frame(draw).empty()) << "the same layout is not printed again";

    // Clicking the "Render" tab's middle, found through the log, opens that tab.
    const LoggedItem render = *item("Render");
    const float cx = float(render.x) + float(render.width) / 2.0f, cy = float(render.y) + float(render.height) / 2.0f;
    frame(draw, cx, cy, true);
    frame(draw, cx, cy, false);
    // Without a display-list state the tabs' bodies log nothing: the same window and tab bar
    // drawn here tell which tab is open.
    bool renderSelected = false;
    frame([&] {
        ImGui::SetNextWindowPos(ImVec2(60, 40));
        ImGui::SetNextWindowSize(ImVec2(500, 300));
        if (ImGui::Begin("Game editor")) {
            if (ImGui::BeginTabBar("##tabs")) {
                for (const char* tab : tabs) {
                    if (ImGui::BeginTabItem(tab)) {
                        renderSelected = std::string(tab) == "Render";
                        ImGui::EndTabItem();
                    }
                }
                ImGui::EndTabBar();
            }
        }
        ImGui::End();
    });
    EXPECT_TRUE(renderSelected) << "the click at the logged rectangle did not reach the tab";
}

// The "Render" tab's two checkboxes, clicked where the log puts them, switch the workload queue's
// "Ubershaders Only" and "Ubershaders Visible" each on its own, and a switch set elsewhere (the
// queue's own value) is what the next frame shows and keeps.
TEST_F(ItemLogHookTest, TheRenderTabsUbershaderCheckboxesSwitchTheWorkloadQueue) {
    ImGui::GetIO().DisplaySize = ImVec2(800.0f, 1000.0f);
    FileDialog dialogs;
    GameEditor editor(dialogs);
    WorkloadQueue queue;
    RenderTabSources sources;
    sources.workloadQueue = &queue;
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(700, 960));
        drawEditorWindow(sources, editor, "Render");
    };
    frame(draw);
    frame(draw);
    const auto click = [&](const std::string& label) {
        const auto box = item(label);
        ASSERT_TRUE(box) << label;
        const float x = float(box->x) + float(box->height) / 2.0f, y = float(box->y) + float(box->height) / 2.0f;
        frame(draw, x, y, true);
        frame(draw, x, y, false);
        frame(draw);
    };
    const auto only = item("Ubershaders Only");
    const auto visible = item("Ubershaders Visible");
    ASSERT_TRUE(only);
    ASSERT_TRUE(visible);
    EXPECT_GT(visible->y, only->y) << "one line each";

    click("Ubershaders Only");
    EXPECT_TRUE(queue.ubershadersOnly.load());
    EXPECT_FALSE(queue.ubershadersVisible.load());
    click("Ubershaders Visible");
    EXPECT_TRUE(queue.ubershadersOnly.load());
    EXPECT_TRUE(queue.ubershadersVisible.load());
    click("Ubershaders Only");
    EXPECT_FALSE(queue.ubershadersOnly.load());
    EXPECT_TRUE(queue.ubershadersVisible.load());

    queue.ubershadersOnly = true;
    frame(draw);
    frame(draw);
    EXPECT_TRUE(queue.ubershadersOnly.load()) << "the tab wrote back an older value";
}

TEST_F(ItemLogHookTest, AComboBoxsEntriesAreLoggedWhileItsPopupIsOpenAndCanBeChosenThroughTheLog) {
    static const char* const Names[] = {"Original", "Window Integer Scale", "Manual"};
    int index = 1;
    bool chosen = false;
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("Editor");
        chosen = loggedCombo("Resolution Mode", index, Names, 3) || chosen;
        ImGui::Checkbox("Below", &chosen);
        logItem("Below");
        ImGui::End();
    };
    frame(draw);
    frame(draw);
    const auto box = item("Resolution Mode");
    const auto below = item("Below");
    ASSERT_TRUE(box);
    ASSERT_TRUE(below);
    EXPECT_EQ(log.frameItems().size(), 2u) << "no entries while the popup is closed";
    EXPECT_GT(below->y, box->y + box->height - 1) << "the checkbox lies under the box";

    // A press on the box opens its popup: its three entries are printed below the box, and the box
    // keeps its own rectangle (not the popup's).
    // Every printed layout with the entries has them where the popup is on the screen: Dear ImGui
    // lays a new popup out unseen for a frame, elsewhere, before it places it.
    const float bx = float(box->x) + float(box->width) / 2.0f, by = float(box->y) + float(box->height) / 2.0f;
    std::vector<std::string> opened;
    for (int i = 0; i < 4; i++) {
        const std::vector<std::string> lines = frame(draw, bx, by, i == 0);
        if (const auto entry = item("Resolution Mode/Original")) {
            EXPECT_EQ(entry->x, box->x) << "frame " << i << ": the entry is not under the box";
            EXPECT_GE(entry->y, box->y + box->height - 1) << "frame " << i;
            opened = lines.empty() ? opened : lines;
        }
    }
    const auto original = item("Resolution Mode/Original");
    ASSERT_TRUE(original) << testing::PrintToString(opened);
    ASSERT_TRUE(item("Resolution Mode/Manual"));
    EXPECT_EQ(*item("Resolution Mode"), *box) << "the box is logged with its own rectangle while the popup is open";
    EXPECT_GE(original->y, box->y + box->height - 1) << "the popup opens below the box";
    EXPECT_GT(item("Resolution Mode/Manual")->y, original->y);
    EXPECT_NE(std::find(opened.begin(), opened.end(), itemLine(*original)), opened.end())
        << "the opened popup's layout was printed";

    // A click on the logged entry chooses it and closes the popup.
    const float ox = float(original->x) + float(original->width) / 2.0f,
                oy = float(original->y) + float(original->height) / 2.0f;
    frame(draw, ox, oy, true);
    frame(draw, ox, oy, false);
    EXPECT_TRUE(chosen);
    EXPECT_EQ(index, 0);
    const std::vector<std::string> closed = frame(draw);
    EXPECT_FALSE(item("Resolution Mode/Original")) << "the popup closed";
    EXPECT_EQ(closed, (std::vector<std::string>{"Inspector layout: 2 items", itemLine(*box), itemLine(*below)}));
}

TEST_F(ItemLogHookTest, WithoutALogNothingIsNotedAndItemsOutsideTheirWindowAreLeftOut) {
    setItemLog(nullptr);
    EXPECT_EQ(currentItemLog(), nullptr);
    int index = 0;
    static const char* const Names[] = {"A", "B"};
    frame([&] {
        ImGui::Begin("Editor");
        loggedCombo("Combo", index, Names, 2);
        ImGui::End();
    });
    EXPECT_TRUE(log.frameItems().empty());

    setItemLog(&log);
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 100));
        ImGui::Begin("Short");
        for (int i = 0; i < 20; i++) {
            const std::string label = "Button " + std::to_string(i);
            ImGui::Button(label.c_str());
            logItem(label);
        }
        ImGui::End();
    };
    frame(draw);
    frame(draw);
    EXPECT_TRUE(item("Button 0"));
    EXPECT_FALSE(item("Button 19")) << "scrolled out of its window: not on the screen";
    for (const LoggedItem& logged : log.frameItems()) {
        EXPECT_LT(logged.y, 100) << logged.label;
    }
}

} // namespace
} // namespace Vexil::Inspector
