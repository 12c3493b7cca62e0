#pragma once
// The screen of an X display as 8-bit RGB, read with ImageMagick's import: window tests check
// what a program really drew on its display.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace test_support {

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    // The root window of `display`, passed through `file`. Empty when import failed.
    static Screenshot take(const std::string& display, const std::filesystem::path& file) {
        Screenshot shot;
        const std::string command =
            "DISPLAY=" + display + " import -window root -depth 8 ppm:" + file.string() + " 2>/dev/null";
        if (std::system(command.c_str()) != 0) {
            return shot;
        }
        std::ifstream in(file, std::ios::binary);
        std::string magic;
        int max = 0;
        in >> magic >> shot.width >> shot.height >> max;
        in.get();
        if (magic != "P6" || max != 255 || shot.width <= 0 || shot.height <= 0) {
            return {};
        }
        shot.rgb.resize(size_t(shot.width) * size_t(shot.height) * 3);
        in.read(reinterpret_cast<char*>(shot.rgb.data()), std::streamsize(shot.rgb.size()));
        return in ? shot : Screenshot{};
    }

    // The red, green and blue bytes of a pixel inside the picture.
    const uint8_t* pixel(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

} // namespace test_support
