/*
 * Derives the scene's small computed facts from its constants: face directions, font pixels, HUD
 * text and the tone's pitch. The functions depend only on their arguments and constant tables, so
 * they can be called in any order. The numbers hud_lines returns are glyph indices of the kind
 * glyph_row turns into pixel rows.
 */
#include "scene.h"

namespace fixture::scene {

namespace {

// The sixteen hexadecimal digits, 5 x 7 pixels each, one string per row ('#' set).
constexpr const char* kGlyphs[16][7] = {
    {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}, // 0
    {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}, // 1
    {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}, // 2
    {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}, // 3
    {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}, // 4
    {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}, // 5
    {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}, // 6
    {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}, // 7
    {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}, // 8
    {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}, // 9
    {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}, // A
    {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}, // B
    {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}, // C
    {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."}, // D
    {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}, // E
    {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}, // F
};

// Digits are found lowest first and inserted in reverse: 205 yields 5, 0, 2 and appends 2, 0, 5.
// The do-while makes zero print one digit.
void append_decimal(std::vector<uint32_t>& line, uint32_t value) {
    std::vector<uint32_t> digits;
    do {
        digits.push_back(value % 10);
        value /= 10;
    } while (value != 0);
    line.insert(line.end(), digits.rbegin(), digits.rend());
}

} // namespace

// In each case u x v equals the outward normal, so the sign must flip exactly one axis. For axis 0
// and sign +1, (0, 0, -1) x (0, 1, 0) = (1, 0, 0).
std::array<std::array<double, 3>, 2> face_axes(const Face& face) {
    const double s = face.sign;
    switch (face.axis) {
    case 0: return {{{0, 0, -s}, {0, 1, 0}}};
    case 1: return {{{1, 0, 0}, {0, 0, -s}}};
    default: return {{{s, 0, 0}, {0, 1, 0}}};
    }
}

uint8_t glyph_row(uint32_t glyph, uint32_t row) {
    // The glyph's 5 x 7 pixels from column 1 and row 1 of its cell.
    if (glyph >= 16 || row == 0 || row > 7) {
        // Cell row 0 and unknown glyphs are blank, which also keeps the table index in range.
        return 0;
    }
    uint8_t bits = 0;
    for (uint32_t x = 0; x < 5; ++x) {
        if (kGlyphs[glyph][row - 1][x] == '#') {
            // Bit 6 is column 1, leaving columns 0, 6 and 7 empty as spacing. The top row of digit
            // 1, "..#..", gives 0x10.
            bits |= uint8_t(0x40 >> x);
        }
    }
    return bits;
}

std::array<std::vector<uint32_t>, 3> hud_lines(uint32_t frame, uint32_t boot_count, uint32_t buttons) {
    std::array<std::vector<uint32_t>, 3> lines;
    lines[0].push_back(0xF);
    append_decimal(lines[0], frame);
    lines[1].push_back(0xB);
    append_decimal(lines[1], boot_count);
    lines[2].push_back(0xC);
    // Highest digit first with leading zeros kept, so 0x9000 shows as 9, 0, 0, 0. Bits above the
    // low 16 are dropped.
    for (int shift = 12; shift >= 0; shift -= 4) {
        lines[2].push_back((buttons >> shift) & 0xF);
    }
    return lines;
}

double tone_frequency(int stick_x) {
    // The sum is done in int because stick_x may be negative, which unsigned arithmetic would
    // wrap. Centred, 0x8000 / 65536 = 0.5 of 1000 Hz gives 500 Hz; a stick of 64 gives 750 Hz.
    const double pitch = double(int(kBasePitch) + stick_x * int(kPitchPerStick)) / 65536.0;
    return double(kAudioRate) / double(kTonePeriod) * pitch;
}

} // namespace fixture::scene
