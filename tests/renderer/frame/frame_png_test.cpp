// The frame-png tool: both pictures are written, decode as 320 x 240 RGBA images, are equal, and
// show the sample's fill colour where nothing else is drawn; with a weight the interpolated frame
// shows the interpolation sequence's bar where that weight puts it between two game frames.
#include <gtest/gtest.h>

#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "interpolation_sequence.h"
#include "pixel_reference.h"

namespace {

namespace fs = std::filesystem;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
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
    int exitCode = -1; // -1 when the tool did not exit by itself
    std::string output;
};

// Runs the tool with `arguments` (already quoted); it ends within five minutes or is ended, so a
// hang fails the test.
ToolRun runTool(const std::string& arguments) {
    ToolRun run;
    const std::string command = "timeout 300 '" FRAME_PNG_PROGRAM "' " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        run.output.append(buffer.data(), n);
    }
    const int status = ::pclose(pipe);
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

TEST(FramePngToolTest, WritesTheSampleDrawnWithBothKindsOfShaderAlike) {
    const fs::path folder = fs::temp_directory_path() / ("frame-png-test-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const ToolRun run = runTool("'" + folder.string() + "'");
    const std::string& output = run.output;
    ASSERT_EQ(run.exitCode, 0) << output;
    EXPECT_FALSE(fs::exists(folder / "frame-interpolated.png")) << "only with a weight";
    EXPECT_NE(output.find((folder / "frame-ubershaders.png").string()), std::string::npos) << output;

    const Picture uber = load(folder / "frame-ubershaders.png");
    const Picture specialised = load(folder / "frame-specialized.png");
    ASSERT_EQ(uber.width, 320);
    ASSERT_EQ(uber.height, 240);
    EXPECT_EQ(specialised.width, 320);
    EXPECT_TRUE(uber.pixels == specialised.pixels);
    // The top-left corner holds only the fill: RGBA 5-5-5-1 (6, 12, 20, 1).
    const Vexil::test::Rgba8 fill = Vexil::test::referenceDecodePixel(2, (6U << 11) | (12U << 6) | (20U << 1) | 1U);
    for (int c = 0; c < 4; c++) {
        EXPECT_EQ(uber.pixels[size_t(c)], fill[size_t(c)]) << c;
    }
    fs::remove_all(folder);
}

// Halfway between game frames 1 and 2 the bar is centred at (160, 120) and turned by 45 degrees:
// its centre and a point 20 px along it have its colour, its place in game frame 1 does not.
TEST(FramePngToolTest, WithAWeightWritesTheInterpolatedFrameOfTheSequence) {
    using Sequence = Vexil::test::InterpolationSequence;
    const fs::path folder = fs::temp_directory_path() / ("frame-png-weight-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const ToolRun run = runTool("--weight 0.5 '" + folder.string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find((folder / "frame-interpolated.png").string()), std::string::npos) << run.output;
    const Picture picture = load(folder / "frame-interpolated.png");
    ASSERT_EQ(picture.width, int(Sequence::Width));
    ASSERT_GE(picture.height, int(Sequence::Height));
    const auto barAt = [&](int x, int y) {
        const uint8_t* p = &picture.pixels[(size_t(y) * size_t(picture.width) + size_t(x)) * 4];
        for (size_t c = 0; c < 3; c++) {
            if (std::abs(int(p[c]) - int(Sequence::BarColor[c])) > 12) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(barAt(160, 120));
    EXPECT_TRUE(barAt(160 + 14, 120 + 14));
    EXPECT_FALSE(barAt(140, 120));
    fs::remove_all(folder);
}

TEST(FramePngToolTest, AWeightOutsideZeroToOneOrNotANumberIsAUsageError) {
    for (const char* weight : {"1.5", "-0.25", "half", ""}) {
        SCOPED_TRACE(weight);
        const ToolRun run = runTool(std::string("--weight '") + weight + "' /nonexistent-folder");
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find("usage: frame-png"), std::string::npos) << run.output;
    }
}

} // namespace
