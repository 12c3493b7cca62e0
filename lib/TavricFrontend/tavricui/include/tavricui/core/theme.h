#pragma once
// The UI's look in one place: the named theme colours, the text styles and the border metrics
// every element draws with. Constant tables: any thread.

#include <cstdint>

namespace tavricui {

// Red, green, blue and alpha, each 0 to 255.
struct Color {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 255;
    bool operator==(const Color&) const = default;
};

namespace theme {

enum class color : uint32_t {
    Background1,
    Background2,
    Background3,
    BGOverlay,
    ModalOverlay,
    BGShadow,
    BGShadow2,
    Text,
    TextActive,
    TextDim,
    TextInactive,
    TextA5,
    TextA20,
    TextA30,
    TextA50,
    TextA80,
    Primary,
    PrimaryL,
    PrimaryD,
    PrimaryA5,
    PrimaryA20,
    PrimaryA30,
    PrimaryA50,
    PrimaryA80,
    Secondary,
    SecondaryL,
    SecondaryD,
    SecondaryA5,
    SecondaryA20,
    SecondaryA30,
    SecondaryA50,
    SecondaryA80,
    Warning,
    WarningL,
    WarningD,
    WarningA5,
    WarningA20,
    WarningA30,
    WarningA50,
    WarningA80,
    Danger,
    DangerL,
    DangerD,
    DangerA5,
    DangerA20,
    DangerA30,
    DangerA50,
    DangerA80,
    Success,
    SuccessL,
    SuccessD,
    SuccessA5,
    SuccessA20,
    SuccessA30,
    SuccessA50,
    SuccessA80,
    Border,
    BorderSoft,
    BorderHard,
    BorderSolid,
    Elevated,
    ElevatedSoft,
    ElevatedBorder,
    ElevatedBorderHard,
    Transparent,
    A,
    AL,
    AD,
    AA5,
    AA20,
    AA30,
    AA50,
    AA80,
    White,
    WhiteA5,
    WhiteA20,
    WhiteA30,
    WhiteA50,
    WhiteA80,
    BW05,
    BW10,
    BW25,
    BW50,
    BW75,
    BW90,
    Player1,
    Player2,
    Player3,
    Player4,
    Player5,
    Player6,
    Player7,
    Player8,
    Count,
};
inline constexpr uint32_t color_count = static_cast<uint32_t>(color::Count);
static_assert(color_count == 93);

// The table entry; `c` must be below color_count.
Color get_color(color c);
const char* get_color_name(color c);

enum class Typography : uint32_t { Header1, Header2, Header3, LabelLG, LabelMD, LabelSM, LabelXS, Body, Count };
inline constexpr uint32_t typography_count = static_cast<uint32_t>(Typography::Count);

struct TypographyRecord {
    float font_size;      // dp
    float line_height;    // dp
    float letter_spacing; // dp
    uint16_t font_weight;
    uint32_t font_style; // 0 normal, 1 italic
};

// The record; `t` must be below typography_count.
const TypographyRecord& get_typography(Typography t);

namespace border {
inline constexpr float width = 1.1f;
inline constexpr float radius_sm = 8.0f;
inline constexpr float radius_md = 12.0f;
inline constexpr float radius_lg = 16.0f;
} // namespace border

} // namespace theme
} // namespace tavricui
