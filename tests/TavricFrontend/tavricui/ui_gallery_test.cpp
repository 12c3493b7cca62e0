// The ui-gallery tool: it writes the gallery drawn by the UI renderer on the software Vulkan driver
// (under the validation layer) and by the markup engine's software render interface; the two
// pictures agree within the tolerance of the UI renderer's document comparison (a pixel differs when
// a channel is more than 16 apart: at most 1% of the pixels may differ, at most 0.2% by more than
// 64), and the landmarks the tool reports show what belongs there in both.
#include <gtest/gtest.h>

#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tavricui/core/theme.h"

namespace {

namespace fs = std::filesystem;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    std::array<int, 3> at(int x, int y) const {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }
};

Picture load(const fs::path& path) {
    Picture picture;
    int channels = 0;
    stbi_uc* data = stbi_load(path.string().c_str(), &picture.width, &picture.height, &channels, 4);
    if (data != nullptr) {
        picture.pixels.assign(data, data + size_t(picture.width) * size_t(picture.height) * 4);
        stbi_image_free(data);
    }
    return picture;
}

struct ToolRun {
    int status = -1;
    std::string output;
};

// The tool ends within five minutes or is ended, so a hang fails the test.
ToolRun run_gallery(const std::string& arguments) {
    const std::string command = "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation timeout 300 '" UI_GALLERY_PROGRAM
                                "' --assets '" UI_GALLERY_ASSETS "' " +
                                arguments + " 2>&1";
    ToolRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        run.output.append(buffer.data(), n);
    }
    run.status = ::pclose(pipe);
    return run;
}

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

// The "probe NAME X Y W H" lines of the tool's output.
std::map<std::string, Box> probes(const std::string& output) {
    std::map<std::string, Box> found;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word, name;
        Box box;
        if (words >> word >> name >> box.x >> box.y >> box.w >> box.h && word == "probe") {
            found[name] = box;
        }
    }
    return found;
}

int distance(const std::array<int, 3>& a, const std::array<int, 3>& b) {
    int worst = 0;
    for (size_t k = 0; k < 3; ++k) {
        worst = std::max(worst, std::abs(a[k] - b[k]));
    }
    return worst;
}

std::array<int, 3> theme_rgb(tavricui::theme::color c) {
    const tavricui::Color colour = tavricui::theme::get_color(c);
    return {colour.r, colour.g, colour.b};
}

// A toggle is drawn at 90% opacity over the gallery's page colour.
std::array<int, 3> toggle_rgb(tavricui::theme::color c) {
    const std::array<int, 3> top = theme_rgb(c);
    const std::array<int, 3> page = theme_rgb(tavricui::theme::color::Background1);
    std::array<int, 3> mixed{};
    for (size_t k = 0; k < 3; ++k) {
        mixed[k] = int(0.9 * top[k] + 0.1 * page[k] + 0.5);
    }
    return mixed;
}

TEST(UiGalleryToolTest, WritesTheGalleryFromBothRenderersAlike) {
    if (!fs::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    const fs::path folder = fs::temp_directory_path() / ("ui-gallery-test-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path gpu_path = folder / "gpu.png";
    const fs::path software_path = folder / "software.png";

    const ToolRun gpu_run = run_gallery("'" + gpu_path.string() + "'");
    ASSERT_TRUE(WIFEXITED(gpu_run.status)) << gpu_run.output;
    ASSERT_EQ(WEXITSTATUS(gpu_run.status), 0) << gpu_run.output;
    EXPECT_EQ(gpu_run.output.find("Validation"), std::string::npos) << gpu_run.output;
    const ToolRun software_run = run_gallery("--software '" + software_path.string() + "'");
    ASSERT_TRUE(WIFEXITED(software_run.status)) << software_run.output;
    ASSERT_EQ(WEXITSTATUS(software_run.status), 0) << software_run.output;

    const Picture gpu = load(gpu_path);
    const Picture software = load(software_path);
    ASSERT_EQ(gpu.width, 1280);
    ASSERT_EQ(gpu.height, 720);
    ASSERT_EQ(software.width, gpu.width);
    ASSERT_EQ(software.height, gpu.height);

    size_t differing = 0;
    size_t far_apart = 0;
    for (int y = 0; y < gpu.height; ++y) {
        for (int x = 0; x < gpu.width; ++x) {
            const int worst = distance(gpu.at(x, y), software.at(x, y));
            differing += worst > 16 ? 1 : 0;
            far_apart += worst > 64 ? 1 : 0;
        }
    }
    const size_t pixels = size_t(gpu.width) * size_t(gpu.height);
    EXPECT_LE(differing, pixels / 100) << differing << " of " << pixels << " pixels differ by more than 16";
    EXPECT_LE(far_apart, pixels * 2 / 1000) << far_apart << " of " << pixels << " pixels differ by more than 64";

    // Both runs lay the screen out alike and name every landmark.
    const std::map<std::string, Box> at = probes(gpu_run.output);
    ASSERT_EQ(at.size(), 6u) << gpu_run.output;
    const std::map<std::string, Box> software_at = probes(software_run.output);
    ASSERT_EQ(software_at.size(), 6u) << software_run.output;
    for (const auto& [name, box] : at) {
        const Box& other = software_at.at(name);
        EXPECT_TRUE(box.x == other.x && box.y == other.y && box.w == other.w && box.h == other.h) << name;
        ASSERT_TRUE(box.w > 0 && box.h > 0 && box.x + box.w <= gpu.width && box.y + box.h <= gpu.height) << name;
    }

    for (const Picture* picture : {&gpu, &software}) {
        const char* which = picture == &gpu ? "UI renderer" : "software";
        // The checked toggle's knob is filled with the primary colour, the unchecked one's is dim.
        // A knob is moved up by half its height after layout, so it is centred on its toggle.
        const Box on = at.at("knob-on");
        const Box off = at.at("knob-off");
        const Box on_toggle = at.at("toggle-on");
        const Box off_toggle = at.at("toggle-off");
        EXPECT_LE(distance(picture->at(on.x + on.w / 2, on_toggle.y + on_toggle.h / 2),
                           toggle_rgb(tavricui::theme::color::Primary)),
                  16)
            << which;
        EXPECT_LE(distance(picture->at(off.x + off.w / 2, off_toggle.y + off_toggle.h / 2),
                           toggle_rgb(tavricui::theme::color::TextDim)),
                  16)
            << which;
        // The open select's drop-down box is drawn above what lies beneath, in its own colour, beside
        // its options' texts.
        const Box box = at.at("select-box");
        EXPECT_LE(
            distance(picture->at(box.x + box.w - 8, box.y + box.h / 2), theme_rgb(tavricui::theme::color::Background3)),
            16)
            << which;
        // The footer's first glyph (a circled digit) is drawn: its box holds light pixels.
        const Box glyph = at.at("footer-glyph");
        int light = 0;
        for (int y = glyph.y; y < glyph.y + glyph.h; ++y) {
            for (int x = glyph.x; x < glyph.x + glyph.w; ++x) {
                const std::array<int, 3> c = picture->at(x, y);
                light += std::min({c[0], c[1], c[2]}) > 128 ? 1 : 0;
            }
        }
        EXPECT_GE(light, 10) << which;
    }
    // The knob of the unchecked toggle sits 6 dp inside its toggle, the checked one's 34 dp.
    EXPECT_EQ(at.at("knob-off").x - at.at("toggle-off").x, 6);
    EXPECT_EQ(at.at("knob-on").x - at.at("toggle-on").x, 34);
    if (HasFailure()) {
        ADD_FAILURE() << "the pictures are in " << folder;
        return;
    }
    fs::remove_all(folder);
}

} // namespace
