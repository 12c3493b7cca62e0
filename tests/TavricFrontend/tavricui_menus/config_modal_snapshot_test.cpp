// The config-modal-snapshot tool: it writes one picture per tab and one of the Graphics tab with a
// pending change. Pixel probes at the landmarks it reports: the "Apply" button's border is drawn in
// the secondary colour at the enabled alpha exactly when a change is pending (the disabled alpha
// before), and the pixel at the General page's bottom-left corner, just outside the modal's
// rounded edge, is the backdrop.
#include <gtest/gtest.h>

#include <stb_image.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tavricui/core/theme.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

using Rgb = std::array<int, 3>;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    Rgb at(int x, int y) const {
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

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

// The colour over `under` at alpha / 255, each channel rounded.
Rgb blend(tavricui::Color color, int alpha, const Rgb& under) {
    const int over[3] = {color.r, color.g, color.b};
    Rgb out{};
    for (int i = 0; i < 3; ++i) {
        out[i] = (over[i] * alpha + under[i] * (255 - alpha) + 127) / 255;
    }
    return out;
}

bool near(const Rgb& a, const Rgb& b, int tolerance) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(a[i] - b[i]) > tolerance) {
            return false;
        }
    }
    return true;
}

std::string describe(const Rgb& c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

class ConfigModalSnapshotTest : public ::testing::Test {
protected:
    // The tool runs once for the suite.
    static void SetUpTestSuite() {
        folder_ = std::make_unique<test_support::TempFolder>("config_modal_snapshot");
        // The tool ends within five minutes or is ended, so a hang fails the test.
        const std::string command =
            "timeout 300 '" SNAPSHOT_PROGRAM "' --assets '" SNAPSHOT_ASSETS "' '" + folder_->path().string() + "' 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::array<char, 4096> buffer{};
        size_t n = 0;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
            output_.append(buffer.data(), n);
        }
        ASSERT_EQ(::pclose(pipe), 0) << output_;
        // "NAME.png" lines, each followed by its "probe LANDMARK X Y W H" lines.
        std::istringstream lines(output_);
        std::string line;
        std::string picture;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string first;
            words >> first;
            if (first == "probe") {
                std::string name;
                Box box;
                words >> name >> box.x >> box.y >> box.w >> box.h;
                probes_[picture + "/" + name] = box;
            } else if (line.ends_with(".png")) {
                picture = fs::path(line).stem().string();
            }
        }
    }
    static void TearDownTestSuite() { folder_.reset(); }
    void SetUp() override { ASSERT_FALSE(probes_.empty()) << output_; }

    Picture picture(const std::string& name) {
        Picture p = load(folder_->path() / (name + ".png"));
        EXPECT_GT(p.width, 0) << name;
        return p;
    }
    Box probe(const std::string& key) {
        auto it = probes_.find(key);
        EXPECT_NE(it, probes_.end()) << key << "\n" << output_;
        return it == probes_.end() ? Box{} : it->second;
    }

    static inline std::unique_ptr<test_support::TempFolder> folder_;
    static inline std::string output_;
    static inline std::map<std::string, Box> probes_;
};

TEST_F(ConfigModalSnapshotTest, EveryTabIsDrawn) {
    for (const char* tab : {"general", "controls", "graphics", "sound", "mods", "graphics-changed"}) {
        const Picture p = picture(tab);
        EXPECT_EQ(p.width, 1920) << tab;
        EXPECT_EQ(p.height, 1080) << tab;
        EXPECT_GT(probe(std::string(tab) + "/page").w, 0) << tab;
    }
}

TEST_F(ConfigModalSnapshotTest, ApplyIsDrawnInItsEnabledColourOnlyAfterAChange) {
    const tavricui::Color secondary = tavricui::theme::get_color(tavricui::theme::color::Secondary);
    struct Case {
        const char* picture;
        int border_alpha; // the secondary style's border at rest, and a quarter of it disabled
    };
    for (const Case& c : {Case{"graphics", 51}, Case{"graphics-changed", 204}}) {
        SCOPED_TRACE(c.picture);
        const Picture p = picture(c.picture);
        const Box apply = probe(std::string(c.picture) + "/apply");
        ASSERT_GT(apply.w, 8);
        const int y = apply.y + apply.h / 2;
        // The left border, over the footer strip just beside the button.
        const Rgb border = p.at(apply.x, y);
        const Rgb footer = p.at(apply.x - 4, y);
        const Rgb expected = blend(secondary, c.border_alpha, footer);
        EXPECT_TRUE(near(border, expected, 2)) << describe(border) << " expected " << describe(expected);
    }
}

TEST_F(ConfigModalSnapshotTest, TheGeneralPagesBottomCornerShowsTheBackdrop) {
    const Picture p = picture("general");
    const Box page = probe("general/page");
    ASSERT_GT(page.h, 32);
    // The top-left pixel of the screen lies outside the modal's box: only the backdrop is there.
    const Rgb backdrop = p.at(2, 2);
    const Rgb corner = p.at(page.x, page.y + page.h - 1);
    EXPECT_TRUE(near(corner, backdrop, 1)) << describe(corner) << " backdrop " << describe(backdrop);
    // A few pixels in, the box's own background is drawn: the probe looks at the right place.
    const Rgb inside = p.at(page.x + 8, page.y + page.h - 8);
    EXPECT_FALSE(near(inside, backdrop, 1)) << describe(inside);
}

} // namespace
