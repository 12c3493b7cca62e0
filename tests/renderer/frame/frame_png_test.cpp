// The frame-png tool: both pictures are written, decode as 320 x 240 RGBA images, are equal, and
// show the sample's fill colour where nothing else is drawn.
#include <gtest/gtest.h>

#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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

TEST(FramePngToolTest, WritesTheSampleDrawnWithBothKindsOfShaderAlike) {
    const fs::path folder = fs::temp_directory_path() / ("frame-png-test-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The tool ends within five minutes or is ended, so a hang fails the test.
    const std::string command = "timeout 300 '" FRAME_PNG_PROGRAM "' '" + folder.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), n);
    }
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    ASSERT_EQ(WEXITSTATUS(status), 0) << output;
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

} // namespace
