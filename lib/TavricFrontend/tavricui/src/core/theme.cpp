/*
 * Holds the theme's colours and text styles in two compile-time tables and looks them up by
 * enumerator. The enumerator's number is the row index, so the rows must stay in the order of the
 * enumerations; static assertions pin a few colour rows at build time. The lookups do no range
 * check: callers holding an unchecked number compare it with color_count or typography_count
 * first, as the style setters do.
 */
#include "tavricui/core/theme.h"

#include <array>
#include <cstddef>

namespace tavricui::theme {

namespace {

// The name points to a string literal, which lives as long as the program, so nothing has to free
// or copy it.
struct Entry {
    const char* name;
    Color value;
};

// Splits the number from the top byte down; each cast keeps only the low eight bits of the shifted
// value. 0x1D5DE2FF gives 0x1D, 0x5D, 0xE2 and 0xFF.
constexpr Color rgba(uint32_t rrggbbaa) {
    return {static_cast<uint8_t>(rrggbbaa >> 24), static_cast<uint8_t>(rrggbbaa >> 16),
            static_cast<uint8_t>(rrggbbaa >> 8), static_cast<uint8_t>(rrggbbaa)};
}

// The accent families share one shape: base, light, dark, then the base at five fixed alphas.
constexpr Color with_alpha(uint32_t rrggbb, uint8_t alpha) { return rgba((rrggbb << 8) | alpha); }

// The suffixes A5 to A80 are percentages of 255, rounded: 5% is 12.75, stored as 13 (0x0D), then
// 51 (0x33), 77 (0x4D), 128 (0x80) and 204 (0xCC). A new colour needs its row at the same position
// as its enumerator. Too many rows fail to compile, but too few leave the last entries
// value-initialised, with a null name.
constexpr std::array<Entry, color_count> colors = {{
    {"Background1", rgba(0x020712FF)},
    {"Background2", rgba(0x070F22FF)},
    {"Background3", rgba(0x121826FF)},
    {"BGOverlay", rgba(0xB6C2DD1A)},
    {"ModalOverlay", rgba(0x020712E5)},
    {"BGShadow", rgba(0x00000059)},
    {"BGShadow2", rgba(0x020712B8)},
    {"Text", rgba(0xF2F2F2FF)},
    {"TextActive", rgba(0xF5F5F5FF)},
    {"TextDim", rgba(0xCCCCCCFF)},
    {"TextInactive", rgba(0xFFFFFF99)},
    {"TextA5", rgba(0xF2F2F20D)},
    {"TextA20", rgba(0xF2F2F233)},
    {"TextA30", rgba(0xF2F2F24D)},
    {"TextA50", rgba(0xF2F2F280)},
    {"TextA80", rgba(0xF2F2F2CC)},
    {"Primary", with_alpha(0x1D5DE2, 0xFF)},
    {"PrimaryL", with_alpha(0xA7BFF1, 0xFF)},
    {"PrimaryD", with_alpha(0x002675, 0xFF)},
    {"PrimaryA5", with_alpha(0x1D5DE2, 13)},
    {"PrimaryA20", with_alpha(0x1D5DE2, 51)},
    {"PrimaryA30", with_alpha(0x1D5DE2, 77)},
    {"PrimaryA50", with_alpha(0x1D5DE2, 128)},
    {"PrimaryA80", with_alpha(0x1D5DE2, 204)},
    {"Secondary", with_alpha(0xF79E08, 0xFF)},
    {"SecondaryL", with_alpha(0xFFD794, 0xFF)},
    {"SecondaryD", with_alpha(0xE08D00, 0xFF)},
    {"SecondaryA5", with_alpha(0xF79E08, 13)},
    {"SecondaryA20", with_alpha(0xF79E08, 51)},
    {"SecondaryA30", with_alpha(0xF79E08, 77)},
    {"SecondaryA50", with_alpha(0xF79E08, 128)},
    {"SecondaryA80", with_alpha(0xF79E08, 204)},
    {"Warning", with_alpha(0xFFFE00, 0xFF)},
    {"WarningL", with_alpha(0xFFFE8F, 0xFF)},
    {"WarningD", with_alpha(0xC5A302, 0xFF)},
    {"WarningA5", with_alpha(0xFFFE00, 13)},
    {"WarningA20", with_alpha(0xFFFE00, 51)},
    {"WarningA30", with_alpha(0xFFFE00, 77)},
    {"WarningA50", with_alpha(0xFFFE00, 128)},
    {"WarningA80", with_alpha(0xFFFE00, 204)},
    {"Danger", with_alpha(0xFF351F, 0xFF)},
    {"DangerL", with_alpha(0xFF958A, 0xFF)},
    {"DangerD", with_alpha(0xA31000, 0xFF)},
    {"DangerA5", with_alpha(0xFF351F, 13)},
    {"DangerA20", with_alpha(0xFF351F, 51)},
    {"DangerA30", with_alpha(0xFF351F, 77)},
    {"DangerA50", with_alpha(0xFF351F, 128)},
    {"DangerA80", with_alpha(0xFF351F, 204)},
    {"Success", with_alpha(0x28EE20, 0xFF)},
    {"SuccessL", with_alpha(0x9BF797, 0xFF)},
    {"SuccessD", with_alpha(0x129D0C, 0xFF)},
    {"SuccessA5", with_alpha(0x28EE20, 13)},
    {"SuccessA20", with_alpha(0x28EE20, 51)},
    {"SuccessA30", with_alpha(0x28EE20, 77)},
    {"SuccessA50", with_alpha(0x28EE20, 128)},
    {"SuccessA80", with_alpha(0x28EE20, 204)},
    {"Border", rgba(0xFFFFFF33)},
    {"BorderSoft", rgba(0xFFFFFF1A)},
    {"BorderHard", rgba(0xFFFFFF4D)},
    {"BorderSolid", rgba(0xFFFFFF99)},
    {"Elevated", rgba(0xB6C2DD1A)},
    {"ElevatedSoft", rgba(0xB6C2DD0D)},
    {"ElevatedBorder", rgba(0xB6C2DDCC)},
    {"ElevatedBorderHard", rgba(0xB6C2DDFF)},
    {"Transparent", rgba(0x00000000)},
    {"A", with_alpha(0x3333FF, 0xFF)},
    {"AL", with_alpha(0xB2B2FF, 0xFF)},
    {"AD", with_alpha(0x2020AC, 0xFF)},
    {"AA5", with_alpha(0x3333FF, 13)},
    {"AA20", with_alpha(0x3333FF, 51)},
    {"AA30", with_alpha(0x3333FF, 77)},
    {"AA50", with_alpha(0x3333FF, 128)},
    {"AA80", with_alpha(0x3333FF, 204)},
    {"White", rgba(0xFFFFFFFF)},
    {"WhiteA5", rgba(0xFFFFFF0D)},
    {"WhiteA20", rgba(0xFFFFFF33)},
    {"WhiteA30", rgba(0xFFFFFF4D)},
    {"WhiteA50", rgba(0xFFFFFF80)},
    {"WhiteA80", rgba(0xFFFFFFCC)},
    {"BW05", rgba(0x0D0D0DFF)},
    {"BW10", rgba(0x1A1A1AFF)},
    {"BW25", rgba(0x404040FF)},
    {"BW50", rgba(0x808080FF)},
    {"BW75", rgba(0xBFBFBFFF)},
    {"BW90", rgba(0xE5E5E5FF)},
    {"Player1", rgba(0x00B9FDFF)},
    {"Player2", rgba(0xFD4C00FF)},
    {"Player3", rgba(0xFDC200FF)},
    {"Player4", rgba(0x93FD00FF)},
    {"Player5", rgba(0x00FDA4FF)},
    {"Player6", rgba(0xFD00BDFF)},
    {"Player7", rgba(0x8C4AFFFF)},
    {"Player8", rgba(0xFFBA76FF)},
}};

// Spot checks that the table lines up with the enumeration.
static_assert(colors[static_cast<std::size_t>(color::Primary)].value == rgba(0x1D5DE2FF));
// Border follows the five accent families of eight rows each, so a row lost or added in one of
// them moves it off its index and stops the build.
static_assert(colors[static_cast<std::size_t>(color::Border)].value == rgba(0xFFFFFF33));
// Also checks the packing: 0x3333FF shifted left by 8 and joined with 204 is 0x3333FFCC.
static_assert(colors[static_cast<std::size_t>(color::AA80)].value == rgba(0x3333FFCC));
static_assert(colors[static_cast<std::size_t>(color::White)].value == rgba(0xFFFFFFFF));
// The last row, so it catches a shift anywhere above. Two rows swapped between the checked
// positions still compile, so their order has to be kept by hand.
static_assert(colors[static_cast<std::size_t>(color::Player8)].value == rgba(0xFFBA76FF));

constexpr std::array<TypographyRecord, typography_count> typographies = {{
    {68.0f, 68.0f, 4.76f, 700, 0}, // Header1
    {52.0f, 52.0f, 3.64f, 700, 0}, // Header2
    {36.0f, 36.0f, 2.52f, 700, 0}, // Header3
    {36.0f, 36.0f, 3.96f, 700, 0}, // LabelLG
    {28.0f, 28.0f, 3.08f, 700, 0}, // LabelMD
    {20.0f, 20.0f, 2.8f, 700, 0},  // LabelSM
    {18.0f, 18.0f, 2.52f, 400, 0}, // LabelXS
    {20.0f, 20.0f, 0.0f, 400, 0},  // Body
}};

} // namespace

// Returns a copy, so a caller may change the alpha of its colour without affecting the table.
Color get_color(color c) { return colors[static_cast<std::size_t>(c)].value; }

const char* get_color_name(color c) { return colors[static_cast<std::size_t>(c)].name; }

// The reference is to a table with static storage, so it stays valid for the whole run.
const TypographyRecord& get_typography(Typography t) { return typographies[static_cast<std::size_t>(t)]; }

} // namespace tavricui::theme
