#include "tavricui/core/theme.h"

#include <array>
#include <cstddef>

namespace tavricui::theme {

namespace {

struct Entry {
    const char* name;
    Color value;
};

constexpr Color rgba(uint32_t rrggbbaa) {
    return {static_cast<uint8_t>(rrggbbaa >> 24), static_cast<uint8_t>(rrggbbaa >> 16),
            static_cast<uint8_t>(rrggbbaa >> 8), static_cast<uint8_t>(rrggbbaa)};
}

// The accent families share one shape: base, light, dark, then the base at five fixed alphas.
constexpr Color with_alpha(uint32_t rrggbb, uint8_t alpha) {
    return rgba((rrggbb << 8) | alpha);
}

#define TAVRICUI_ACCENT(name, base, light, dark)                                                                  \
    Entry{#name, with_alpha(base, 0xFF)}, Entry{#name "L", with_alpha(light, 0xFF)},                              \
        Entry{#name "D", with_alpha(dark, 0xFF)}, Entry{#name "A5", with_alpha(base, 13)},                        \
        Entry{#name "A20", with_alpha(base, 51)}, Entry{#name "A30", with_alpha(base, 77)},                       \
        Entry{#name "A50", with_alpha(base, 128)}, Entry{#name "A80", with_alpha(base, 204)}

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
    TAVRICUI_ACCENT(Primary, 0x1D5DE2, 0xA7BFF1, 0x002675),
    TAVRICUI_ACCENT(Secondary, 0xF79E08, 0xFFD794, 0xE08D00),
    TAVRICUI_ACCENT(Warning, 0xFFFE00, 0xFFFE8F, 0xC5A302),
    TAVRICUI_ACCENT(Danger, 0xFF351F, 0xFF958A, 0xA31000),
    TAVRICUI_ACCENT(Success, 0x28EE20, 0x9BF797, 0x129D0C),
    {"Border", rgba(0xFFFFFF33)},
    {"BorderSoft", rgba(0xFFFFFF1A)},
    {"BorderHard", rgba(0xFFFFFF4D)},
    {"BorderSolid", rgba(0xFFFFFF99)},
    {"Elevated", rgba(0xB6C2DD1A)},
    {"ElevatedSoft", rgba(0xB6C2DD0D)},
    {"ElevatedBorder", rgba(0xB6C2DDCC)},
    {"ElevatedBorderHard", rgba(0xB6C2DDFF)},
    {"Transparent", rgba(0x00000000)},
    TAVRICUI_ACCENT(A, 0x3333FF, 0xB2B2FF, 0x2020AC),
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

#undef TAVRICUI_ACCENT

// Spot checks that the table lines up with the enumeration.
static_assert(colors[static_cast<std::size_t>(color::Primary)].value == rgba(0x1D5DE2FF));
static_assert(colors[static_cast<std::size_t>(color::Border)].value == rgba(0xFFFFFF33));
static_assert(colors[static_cast<std::size_t>(color::AA80)].value == rgba(0x3333FFCC));
static_assert(colors[static_cast<std::size_t>(color::White)].value == rgba(0xFFFFFFFF));
static_assert(colors[static_cast<std::size_t>(color::Player8)].value == rgba(0xFFBA76FF));

constexpr std::array<TypographyRecord, typography_count> typographies = {{
    {68.0f, 68.0f, 4.76f, 700, 0},  // Header1
    {52.0f, 52.0f, 3.64f, 700, 0},  // Header2
    {36.0f, 36.0f, 2.52f, 700, 0},  // Header3
    {36.0f, 36.0f, 3.96f, 700, 0},  // LabelLG
    {28.0f, 28.0f, 3.08f, 700, 0},  // LabelMD
    {20.0f, 20.0f, 2.8f, 700, 0},   // LabelSM
    {18.0f, 18.0f, 2.52f, 400, 0},  // LabelXS
    {20.0f, 20.0f, 0.0f, 400, 0},   // Body
}};

} // namespace

Color get_color(color c) {
    return colors[static_cast<std::size_t>(c)].value;
}

const char* get_color_name(color c) {
    return colors[static_cast<std::size_t>(c)].name;
}

const TypographyRecord& get_typography(Typography t) {
    return typographies[static_cast<std::size_t>(t)];
}

} // namespace tavricui::theme
