// inspector-smoke run on the software Vulkan driver with the validation layer: the game editor
// drawn offscreen over a black picture, written as a PNG.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_folder.h"

namespace {

// A picture the tool wrote, as 0xRRGGBB values row by row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t rgb(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// Runs the tool with `arguments` into `png` on the software driver with the validation layer: it
// ends with status 0 and prints no validation message. The picture it wrote, when it did.
void runSmoke(const std::string& png, std::vector<std::string> arguments, Picture& picture) {
    arguments.insert(arguments.begin(), {"--offscreen", png});
    auto program = test_support::ChildProcess::exec(INSPECTOR_SMOKE_PROGRAM, arguments,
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
    int channels = 0;
    stbi_uc* pixels = stbi_load(png.c_str(), &picture.width, &picture.height, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    picture.pixels.resize(size_t(picture.width) * size_t(picture.height));
    for (size_t i = 0; i < picture.pixels.size(); i++) {
        const stbi_uc* p = pixels + i * 4;
        picture.pixels[i] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
    }
    stbi_image_free(pixels);
}

TEST(InspectorSmoke, DrawsTheGameEditorOffscreenWithoutValidationMessages) {
    test_support::TempFolder folder;
    Picture picture;
    ASSERT_NO_FATAL_FAILURE(runSmoke((folder.path() / "out.png").string(), {}, picture));
    ASSERT_EQ(picture.width, 1280);
    ASSERT_EQ(picture.height, 720);
    // The window at (40, 40), 560 x 640: its background everywhere inside, black outside.
    int inside = 0;
    int covered = 0;
    bool outsideBlack = true;
    bool seriesShown = false;
    const uint32_t firstSeries = 76u << 16 | 114u << 8 | 176u; // the plot's first line colour
    for (int y = 0; y < picture.height; y++) {
        for (int x = 0; x < picture.width; x++) {
            const bool in = x >= 40 && x < 600 && y >= 40 && y < 680;
            if (in) {
                inside++;
                covered += picture.rgb(x, y) != 0 ? 1 : 0;
                seriesShown = seriesShown || picture.rgb(x, y) == firstSeries;
            } else if (picture.rgb(x, y) != 0) {
                outsideBlack = false;
            }
        }
    }
    EXPECT_EQ(covered, inside);
    EXPECT_TRUE(outsideBlack);
    EXPECT_TRUE(seriesShown) << "the first line's colour appears in the plot";
}

// The Debugger tab over a made-up frame, open to its selected draw call: the tree and the call's
// details draw without a validation message (the frame has no texture cache, so the texture
// replacement pane is not drawn).
TEST(InspectorSmoke, DrawsTheDebuggerOpenToASelectedCallWithoutValidationMessages) {
    test_support::TempFolder folder;
    Picture picture;
    ASSERT_NO_FATAL_FAILURE(runSmoke((folder.path() / "debugger.png").string(), {"--workload"}, picture));
    // Text is drawn inside the window: more than its background's two colours appear there.
    std::set<uint32_t> colors;
    for (int y = 40; y < 680; y++) {
        for (int x = 40; x < 600; x++) {
            colors.insert(picture.rgb(x, y));
        }
    }
    EXPECT_GT(colors.size(), 8u);
}

// The "Draw call library" window beside the debugger, holding a rule made from a call: drawn
// without a validation message, with text in it, and black below it.
TEST(InspectorSmoke, DrawsTheDrawCallLibraryWithItsRuleWithoutValidationMessages) {
    test_support::TempFolder folder;
    Picture picture;
    ASSERT_NO_FATAL_FAILURE(runSmoke((folder.path() / "library.png").string(), {"--library"}, picture));
    std::set<uint32_t> colors;
    for (int y = 40; y < 440; y++) {
        for (int x = 640; x < 1240; x++) {
            colors.insert(picture.rgb(x, y));
        }
    }
    EXPECT_GT(colors.size(), 8u) << "text is drawn in the window";
    bool belowBlack = true;
    for (int y = 450; y < 720; y++) {
        for (int x = 640; x < 1240; x++) {
            belowBlack = belowBlack && picture.rgb(x, y) == 0;
        }
    }
    EXPECT_TRUE(belowBlack) << "the window keeps its place and size";
}

} // namespace
