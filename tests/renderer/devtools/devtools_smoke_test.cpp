// inspector-smoke run on the software Vulkan driver with the validation layer: the game editor
// drawn offscreen over a black picture, written as a PNG.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <chrono>
#include <cstring>
#include <string>

#include <set>

#include "child_process.h"
#include "temp_folder.h"

namespace {

TEST(InspectorSmoke, DrawsTheGameEditorOffscreenWithoutValidationMessages) {
    test_support::TempFolder folder;
    const std::string png = (folder.path() / "out.png").string();
    auto program = test_support::ChildProcess::exec(INSPECTOR_SMOKE_PROGRAM, {"--offscreen", png},
                                                    {"VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
                                                     "NODEVICE_SELECT=1",
                                                     "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation", "DISPLAY"});
    bool timedOut = false;
    const int status = program.wait_for_exit(std::chrono::seconds(120), &timedOut);
    const std::string output = program.output();
    ASSERT_FALSE(timedOut) << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    ASSERT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_EQ(output.find("Validation"), std::string::npos) << output;
    EXPECT_EQ(output.find("VUID"), std::string::npos) << output;

    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* pixels = stbi_load(png.c_str(), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(width, 1280);
    ASSERT_EQ(height, 720);
    const auto rgb = [&](int x, int y) {
        const stbi_uc* p = pixels + (size_t(y) * size_t(width) + size_t(x)) * 4;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
    };
    // The window at (40, 40), 560 x 640: its background everywhere inside, black outside.
    int inside = 0;
    int covered = 0;
    bool outsideBlack = true;
    bool seriesShown = false;
    const uint32_t firstSeries = 76u << 16 | 114u << 8 | 176u; // the plot's first line colour
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            const bool in = x >= 40 && x < 600 && y >= 40 && y < 680;
            if (in) {
                inside++;
                covered += rgb(x, y) != 0 ? 1 : 0;
                seriesShown = seriesShown || rgb(x, y) == firstSeries;
            } else if (rgb(x, y) != 0) {
                outsideBlack = false;
            }
        }
    }
    stbi_image_free(pixels);
    EXPECT_EQ(covered, inside);
    EXPECT_TRUE(outsideBlack);
    EXPECT_TRUE(seriesShown) << "the first line's colour appears in the plot";
}

// The Debugger tab over a made-up frame, open to its selected draw call: the tree, the details
// and the texture replacement pane's widgets draw without a validation message.
TEST(InspectorSmoke, DrawsTheDebuggerOpenToASelectedCallWithoutValidationMessages) {
    test_support::TempFolder folder;
    const std::string png = (folder.path() / "debugger.png").string();
    auto program = test_support::ChildProcess::exec(INSPECTOR_SMOKE_PROGRAM, {"--offscreen", png, "--workload"},
                                                    {"VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
                                                     "NODEVICE_SELECT=1",
                                                     "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation", "DISPLAY"});
    bool timedOut = false;
    const int status = program.wait_for_exit(std::chrono::seconds(120), &timedOut);
    const std::string output = program.output();
    ASSERT_FALSE(timedOut) << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    ASSERT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_EQ(output.find("Validation"), std::string::npos) << output;
    EXPECT_EQ(output.find("VUID"), std::string::npos) << output;
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* pixels = stbi_load(png.c_str(), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    // Text is drawn inside the window: more than its background's two colours appear there.
    std::set<uint32_t> colors;
    for (int y = 40; y < 680; y++) {
        for (int x = 40; x < 600; x++) {
            const stbi_uc* p = pixels + (size_t(y) * size_t(width) + size_t(x)) * 4;
            colors.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]));
        }
    }
    stbi_image_free(pixels);
    EXPECT_GT(colors.size(), 8u);
}

} // namespace
