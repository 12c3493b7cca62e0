#pragma once
// The F3DEX2 display-list commands the scene uses, as the console's graphics library macros lay
// them out, and a list that collects them. A list is written either into the ROM image (console
// byte order) or into game memory (the rdram rules).

#include <cstdint>
#include <vector>

namespace fixture::scene::gbi {

struct Command {
    uint32_t w0 = 0;
    uint32_t w1 = 0;
};

// Image formats and sizes.
inline constexpr uint32_t RGBA = 0, CI = 2, IA = 3, I = 4;
inline constexpr uint32_t B4 = 0, B8 = 1, B16 = 2;

// Geometry mode bits.
inline constexpr uint32_t ZBUFFER = 0x1, SHADE = 0x4, CULL_BACK = 0x400, FOG = 0x10000, LIGHTING = 0x20000,
                          SHADING_SMOOTH = 0x200000;

// Other mode, high word.
inline constexpr uint32_t CYC_1CYCLE = 0, CYC_2CYCLE = 1u << 20, CYC_COPY = 2u << 20, CYC_FILL = 3u << 20;
inline constexpr uint32_t TP_PERSP = 1u << 19;
inline constexpr uint32_t TT_NONE = 0, TT_RGBA16 = 2u << 14;
inline constexpr uint32_t TF_POINT = 0;
inline constexpr uint32_t CD_DISABLE = 3u << 6;
inline constexpr uint32_t AD_DISABLE = 3u << 4;
// Other mode, low word.
inline constexpr uint32_t AC_THRESHOLD = 1;
inline constexpr uint32_t Z_CMP = 0x10, Z_UPD = 0x20, IM_RD = 0x40, CVG_DST_FULL = 0x200, ZMODE_XLU = 0x800,
                          FORCE_BL = 0x4000;
// Blender inputs.
inline constexpr uint32_t BL_CLR_IN = 0, BL_CLR_MEM = 1, BL_CLR_FOG = 3;
inline constexpr uint32_t BL_A_IN = 0, BL_A_SHADE = 2, BL_0 = 3;
inline constexpr uint32_t BL_1MA = 0, BL_1 = 2;
constexpr uint32_t blender1(uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
    return (p << 30) | (a << 26) | (m << 22) | (b << 18);
}
constexpr uint32_t blender2(uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
    return (p << 28) | (a << 24) | (m << 20) | (b << 16);
}

// Combiner inputs of one cycle: colour (a - b) x c + d, alpha the same.
struct Cycle {
    uint32_t a, b, c, d, aa, ab, ac, ad;
};
// Colour inputs.
inline constexpr uint32_t CC_COMBINED = 0, CC_TEXEL0 = 1, CC_PRIMITIVE = 3, CC_SHADE = 4;
inline constexpr uint32_t CC_A_ZERO = 15, CC_B_ZERO = 15, CC_C_ZERO = 31, CC_D_ZERO = 7;
// Alpha inputs.
inline constexpr uint32_t AC_COMBINED = 0, AC_TEXEL0 = 1, AC_PRIMITIVE = 3, AC_SHADE = 4, AC_ONE = 6, AC_ZERO = 7;

// Tile settings: clamp and wrap per axis.
inline constexpr uint32_t TX_WRAP = 0, TX_CLAMP = 2;

Command vertices(uint32_t address, uint32_t count, uint32_t first);
Command triangle(uint32_t a, uint32_t b, uint32_t c);
Command triangles(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f);
Command texture(bool on, uint16_t scale_s, uint16_t scale_t);
Command pop_matrix(uint32_t count);
Command geometry_mode(uint32_t clear, uint32_t set);
// G_MTX: params of the graphics library (push 1, load 2, projection 4).
inline constexpr uint32_t MTX_PUSH = 1, MTX_LOAD = 2, MTX_PROJECTION = 4, MTX_MODELVIEW = 0, MTX_MUL = 0,
                          MTX_NOPUSH = 0;
Command matrix(uint32_t address, uint32_t params);
Command move_word(uint32_t index, uint32_t offset, uint32_t value);
Command segment(uint32_t number, uint32_t physical);
Command num_lights(uint32_t count);
Command fog(int16_t multiplier, int16_t offset);
Command viewport(uint32_t address);
Command light(uint32_t address, uint32_t number); // number 1 and up
Command look_at_x(uint32_t address);
Command look_at_y(uint32_t address);
Command call(uint32_t address);
Command branch(uint32_t address);
Command end();
Command other_mode_l(uint32_t shift, uint32_t length, uint32_t data);
Command other_mode_h(uint32_t shift, uint32_t length, uint32_t data);
Command set_other_mode(uint32_t high, uint32_t low);
Command texture_lut(uint32_t mode); // the other mode's TLUT field
Command color_image(uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address);
Command depth_image(uint32_t address);
Command texture_image(uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address);
Command combine(const Cycle& first, const Cycle& second);
Command set_tile(uint32_t tile, uint32_t fmt, uint32_t siz, uint32_t line, uint32_t tmem, uint32_t palette, uint32_t cm,
                 uint32_t mask, uint32_t shift);
Command tile_size(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt);
Command load_block(uint32_t tile, uint32_t lrs, uint32_t dxt);
Command load_tile(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt);
Command load_tlut(uint32_t tile, uint32_t count);
Command load_sync();
Command pipe_sync();
Command tile_sync();
Command full_sync();
Command fill_color(uint32_t color);
Command fog_color(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
Command prim_color(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
Command scissor(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1);        // whole pixels
Command fill_rectangle(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1); // inclusive corners, pixels
// The three commands of a texture rectangle: corners in 10.2, then s and t (s10.5), then the
// steps (s5.10).
void texture_rectangle(std::vector<Command>& list, uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry,
                       uint32_t tile, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy);

// An RGBA 5-5-5-1 pixel.
constexpr uint16_t rgba5551(uint32_t r5, uint32_t g5, uint32_t b5, uint32_t a1) {
    return uint16_t((r5 << 11) | (g5 << 6) | (b5 << 1) | a1);
}

// Stores a list: into the ROM image at `offset` (big-endian words), or into game memory at
// `address`.
void store(std::vector<uint8_t>& image, uint32_t offset, const std::vector<Command>& list);
void store(uint8_t* rdram, uint32_t address, const std::vector<Command>& list);

} // namespace fixture::scene::gbi
