// The asset block of the fixture ROM: microcode blob, the audio microcode's data image, the static
// display lists, vertices, textures, the font, the ADPCM codebook and the tone's loop, laid out in
// the console's byte order at the offsets of scene.h.
#include <xxhash.h>

#include <cmath>
#include <cstring>

#include "audio_encoding.h"
#include "gbi.h"
#include "scene.h"

namespace fixture::scene {

namespace {

using gbi::Command;

constexpr uint32_t physical(uint32_t address) { return address & 0x1FFFFFFFu; }
// A segmented address: the asset block is segment 1, the frame data segment 2, the frame's colour
// image segment 3.
constexpr uint32_t assets(uint32_t offset) { return (1u << 24) | offset; }
constexpr uint32_t frame_data(uint32_t offset) { return (2u << 24) | offset; }
constexpr uint32_t colour_image() { return 3u << 24; }

struct Image {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kAssetsSize);

    void u8(uint32_t at, uint8_t v) { bytes[at] = v; }
    void u16(uint32_t at, uint16_t v) {
        bytes[at] = uint8_t(v >> 8);
        bytes[at + 1] = uint8_t(v);
    }
    void u32(uint32_t at, uint32_t v) {
        u16(at, uint16_t(v >> 16));
        u16(at + 2, uint16_t(v));
    }
    // A vertex of the F3DEX2 layout: position, flag, texture coordinates (s10.5), colour or normal.
    void vertex(uint32_t at, const std::array<int, 3>& p, int s, int t, const std::array<int, 4>& rgba) {
        u16(at, uint16_t(int16_t(p[0])));
        u16(at + 2, uint16_t(int16_t(p[1])));
        u16(at + 4, uint16_t(int16_t(p[2])));
        u16(at + 6, 0);
        u16(at + 8, uint16_t(int16_t(s)));
        u16(at + 10, uint16_t(int16_t(t)));
        for (int i = 0; i < 4; ++i) {
            u8(at + 12 + uint32_t(i), uint8_t(rgba[size_t(i)]));
        }
    }
};

// Bytes of a made-up microcode segment: no two seeds give the same bytes.
void fill_microcode(Image& image, uint32_t at, uint32_t size, uint32_t seed) {
    uint32_t x = 0x9E3779B9u ^ seed;
    for (uint32_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image.u8(at + i, uint8_t(x >> 24));
    }
}

// XXH3 of a segment as game memory holds it: each console word is one host-order word.
uint64_t segment_digest(const Image& image, uint32_t at, uint32_t size) {
    std::vector<uint8_t> memory(size);
    for (uint32_t i = 0; i < size; ++i) {
        memory[i ^ 3u] = image.bytes[at + i];
    }
    return XXH3_64bits(memory.data(), memory.size());
}

void write_audio_data_image(Image& image) {
    const uint32_t at = kAudioDataImage;
    const auto vec = [&](uint32_t offset, const std::array<int, 8>& e) {
        for (uint32_t i = 0; i < 8; ++i) {
            image.u16(at + offset + 2 * i, uint16_t(int16_t(e[i])));
        }
    };
    // Constants: K4 = 1/2048 (the predictor's scale), K5 = 2048 (the residual's weight), K6 ~ 1.
    vec(0x000, {0, 0, 0, 0, 0x0020, 0x0800, 0x7FFF, 0});
    // The handler of each command: the microcode's own entry points.
    constexpr uint16_t handlers[16] = {0x1118, 0x1470, 0x11DC, 0x1B38, 0x1214, 0x187C, 0x1254, 0x12D0,
                                       0x12EC, 0x1328, 0x140C, 0x1294, 0x1E24, 0x138C, 0x170C, 0x144C};
    for (uint32_t c = 0; c < 16; ++c) {
        image.u16(at + 0x010 + 2 * c, handlers[c]);
    }
    // The nibble masks and the factors that move each nibble to the top of its halfword.
    vec(0x030, {0xF000, 0x0F00, 0x00F0, 0x000F, 1, 16, 256, 4096});
    // The resampler's lanes: output k at the first position plus k steps of the pitch (0.16).
    vec(0x040, {2, 3, 4, 5, 6, 7, 8, 9});
    vec(0x050, {1, 1, 1, 1, 1, 1, 1, 1});
    // Its sample step (2 bytes) and table step (8 bytes per entry).
    vec(0x060, {0, 0, 2, 0, 8, 0, 0, 0});
    for (uint32_t k = 0; k < 4; ++k) {
        std::array<int, 8> select{};
        select[k] = 1;
        select[k + 4] = 1;
        vec(0x070 + 16 * k, select);
    }
    vec(0x0B0, {0x2000, 0x4000, 0x6000, 0x8000, 0xA000, 0xC000, 0xE000, 0xFFFF});
    // The filter table: 64 phases of linear interpolation between the window's second and third
    // samples.
    for (uint32_t e = 0; e < 64; ++e) {
        const double f = double(e) / 64.0;
        image.u16(at + 0x0C0 + 8 * e, 0);
        image.u16(at + 0x0C0 + 8 * e + 2, uint16_t(std::lround(32767.0 * (1.0 - f))));
        image.u16(at + 0x0C0 + 8 * e + 4, uint16_t(std::lround(32767.0 * f)));
        image.u16(at + 0x0C0 + 8 * e + 6, 0);
    }
}

// ---- Display lists ----

const gbi::Cycle kTexelTimesShade = {gbi::CC_TEXEL0, gbi::CC_B_ZERO, gbi::CC_SHADE, gbi::CC_D_ZERO,
                                     gbi::AC_ZERO,   gbi::AC_ZERO,   gbi::AC_ZERO,  gbi::AC_ONE};
const gbi::Cycle kShade = {gbi::CC_A_ZERO, gbi::CC_B_ZERO, gbi::CC_C_ZERO, gbi::CC_SHADE,
                           gbi::AC_ZERO,   gbi::AC_ZERO,   gbi::AC_ZERO,   gbi::AC_SHADE};
const gbi::Cycle kCombined = {gbi::CC_A_ZERO, gbi::CC_B_ZERO, gbi::CC_C_ZERO, gbi::CC_COMBINED,
                              gbi::AC_ZERO,   gbi::AC_ZERO,   gbi::AC_ZERO,   gbi::AC_COMBINED};
const gbi::Cycle kTexel = {gbi::CC_A_ZERO, gbi::CC_B_ZERO, gbi::CC_C_ZERO, gbi::CC_TEXEL0,
                           gbi::AC_ZERO,   gbi::AC_ZERO,   gbi::AC_ZERO,   gbi::AC_ONE};
const gbi::Cycle kTexelTimesPrimitive = {gbi::CC_TEXEL0, gbi::CC_B_ZERO, gbi::CC_PRIMITIVE, gbi::CC_D_ZERO,
                                         gbi::AC_TEXEL0, gbi::AC_ZERO,   gbi::AC_PRIMITIVE, gbi::AC_ZERO};

constexpr uint32_t kTextureModes = gbi::TP_PERSP | gbi::TF_POINT | gbi::CD_DISABLE | gbi::AD_DISABLE;
// Opaque, the incoming colour forced through the blender; with or without the depth buffer.
constexpr uint32_t kOpaque = gbi::FORCE_BL | gbi::blender1(gbi::BL_CLR_IN, gbi::BL_0, gbi::BL_CLR_IN, gbi::BL_1) |
                             gbi::blender2(gbi::BL_CLR_IN, gbi::BL_0, gbi::BL_CLR_IN, gbi::BL_1);
constexpr uint32_t kOpaqueDepth = kOpaque | gbi::Z_CMP | gbi::Z_UPD;
// The ground: the fog colour by the shade's alpha (the fog) in the first cycle, opaque in the second.
constexpr uint32_t kFogDepth = gbi::FORCE_BL | gbi::Z_CMP | gbi::Z_UPD |
                               gbi::blender1(gbi::BL_CLR_FOG, gbi::BL_A_SHADE, gbi::BL_CLR_IN, gbi::BL_1MA) |
                               gbi::blender2(gbi::BL_CLR_IN, gbi::BL_0, gbi::BL_CLR_IN, gbi::BL_1);
// The quad: blended over what is drawn by its alpha, depth compared but not written.
constexpr uint32_t kTranslucent = gbi::FORCE_BL | gbi::Z_CMP | gbi::IM_RD | gbi::CVG_DST_FULL | gbi::ZMODE_XLU |
                                  gbi::blender1(gbi::BL_CLR_IN, gbi::BL_A_IN, gbi::BL_CLR_MEM, gbi::BL_1MA) |
                                  gbi::blender2(gbi::BL_CLR_IN, gbi::BL_A_IN, gbi::BL_CLR_MEM, gbi::BL_1MA);

uint32_t fill_word(const Rgb5& c) {
    const uint32_t pixel = gbi::rgba5551(c.r, c.g, c.b, 1);
    return (pixel << 16) | pixel;
}

// The cube's 24 vertices (four per face, normals in the colour bytes); drawn from the model's origin.
std::vector<Command> cube_list() {
    using namespace gbi;
    std::vector<Command> l;
    l.push_back(vertices(assets(kCubeVertices), 24, 0));
    // The CI4 faces through their RGBA16 palette.
    l.push_back(texture_lut(TT_RGBA16));
    l.push_back(texture_image(RGBA, B16, 1, assets(kTlut)));
    l.push_back(tile_sync());
    l.push_back(set_tile(7, RGBA, B4, 0, 256, 0, 0, 0, 0));
    l.push_back(load_sync());
    l.push_back(load_tlut(7, 16));
    l.push_back(pipe_sync());
    l.push_back(texture_image(CI, B16, 1, assets(kCi4Texture)));
    l.push_back(set_tile(7, CI, B16, 0, 0, 0, 0, 0, 0));
    l.push_back(load_sync());
    l.push_back(load_block(7, 255, 1024));
    l.push_back(pipe_sync());
    l.push_back(set_tile(0, CI, B4, 2, 0, 0, TX_CLAMP, 5, 0));
    l.push_back(tile_size(0, 0, 0, 31 << 2, 31 << 2));
    for (uint32_t f = 0; f < 6; ++f) {
        if (kFaces[f].ci4) {
            l.push_back(triangles(4 * f, 4 * f + 1, 4 * f + 2, 4 * f, 4 * f + 2, 4 * f + 3));
        }
    }
    // The RGBA16 faces.
    l.push_back(pipe_sync());
    l.push_back(texture_lut(TT_NONE));
    l.push_back(texture_image(RGBA, B16, 1, assets(kRgba16Texture)));
    l.push_back(tile_sync());
    l.push_back(set_tile(7, RGBA, B16, 0, 0, 0, 0, 0, 0));
    l.push_back(load_sync());
    l.push_back(load_block(7, 1023, 256));
    l.push_back(pipe_sync());
    l.push_back(set_tile(0, RGBA, B16, 8, 0, 0, TX_CLAMP, 5, 0));
    l.push_back(tile_size(0, 0, 0, 31 << 2, 31 << 2));
    for (uint32_t f = 0; f < 6; ++f) {
        if (!kFaces[f].ci4) {
            l.push_back(triangles(4 * f, 4 * f + 1, 4 * f + 2, 4 * f, 4 * f + 2, 4 * f + 3));
        }
    }
    l.push_back(end());
    return l;
}

constexpr std::array<int, 8> kGroundRows = {500, 200, -200, -700, -1300, -2000, -2800, -3600};
constexpr int kGroundHalfWidth = 3000;

std::vector<Command> ground_list() {
    using namespace gbi;
    std::vector<Command> l;
    l.push_back(vertices(assets(kGroundVertices), uint32_t(2 * kGroundRows.size()), 0));
    for (uint32_t r = 0; r + 1 < kGroundRows.size(); ++r) {
        l.push_back(triangles(2 * r, 2 * r + 1, 2 * r + 3, 2 * r, 2 * r + 3, 2 * r + 2));
    }
    l.push_back(end());
    return l;
}

// The panel: the small view's 64 x 64 image in two loads of 64 x 32 texels (4 KB of texture memory
// each), one per half of the panel.
std::vector<Command> panel_list() {
    using namespace gbi;
    std::vector<Command> l;
    l.push_back(vertices(assets(kPanelVertices), 8, 0));
    l.push_back(texture_image(RGBA, B16, kSmallSize, physical(kSmallFramebuffer)));
    for (uint32_t half = 0; half < 2; ++half) {
        const uint32_t top = half * 32;
        l.push_back(tile_sync());
        l.push_back(set_tile(7, RGBA, B16, 16, 0, 0, 0, 0, 0));
        l.push_back(load_sync());
        l.push_back(load_tile(7, 0, top << 2, 63 << 2, (top + 31) << 2));
        l.push_back(pipe_sync());
        l.push_back(set_tile(0, RGBA, B16, 16, 0, 0, TX_CLAMP, 0, 0));
        l.push_back(tile_size(0, 0, top << 2, 63 << 2, (top + 31) << 2));
        l.push_back(triangles(4 * half, 4 * half + 1, 4 * half + 2, 4 * half, 4 * half + 2, 4 * half + 3));
    }
    l.push_back(end());
    return l;
}

std::vector<Command> quad_list() {
    using namespace gbi;
    std::vector<Command> l;
    l.push_back(texture_image(IA, B16, 1, assets(kIa8Texture)));
    l.push_back(tile_sync());
    l.push_back(set_tile(7, IA, B16, 0, 0, 0, 0, 0, 0));
    l.push_back(load_sync());
    l.push_back(load_block(7, 511, 512));
    l.push_back(pipe_sync());
    l.push_back(set_tile(0, IA, B8, 4, 0, 0, TX_CLAMP, 5, 0));
    l.push_back(tile_size(0, 0, 0, 31 << 2, 31 << 2));
    l.push_back(vertices(frame_data(kQuadVertices), 4, 0));
    l.push_back(triangles(0, 1, 2, 0, 2, 3));
    l.push_back(end());
    return l;
}

// The lights (one directional, then the ambient one) and a look-at.
void lights_and_look_at(std::vector<Command>& l, uint32_t look_at) {
    using namespace gbi;
    l.push_back(num_lights(1));
    l.push_back(light(frame_data(kLights), 1));
    l.push_back(light(frame_data(kLights + 0x10), 2));
    l.push_back(look_at_x(frame_data(look_at)));
    l.push_back(look_at_y(frame_data(look_at + 0x10)));
}

std::vector<Command> root_list() {
    using namespace gbi;
    std::vector<Command> l;
    constexpr uint32_t lit = SHADE | LIGHTING | CULL_BACK | SHADING_SMOOTH;
    // The small view of the cube, into the texture framebuffer, without depth.
    l.push_back(pipe_sync());
    l.push_back(color_image(RGBA, B16, kSmallSize, physical(kSmallFramebuffer)));
    l.push_back(scissor(0, 0, kSmallSize, kSmallSize));
    l.push_back(set_other_mode(CYC_FILL, 0));
    l.push_back(fill_color(fill_word(kSmallClearColour)));
    l.push_back(fill_rectangle(0, 0, kSmallSize - 1, kSmallSize - 1));
    l.push_back(pipe_sync());
    l.push_back(set_other_mode(CYC_1CYCLE | kTextureModes, kOpaque));
    l.push_back(combine(kTexelTimesShade, kTexelTimesShade));
    l.push_back(geometry_mode(0xFFFFFF, lit));
    l.push_back(texture(true, 0xFFFF, 0xFFFF));
    l.push_back(viewport(frame_data(kSmallViewport)));
    l.push_back(matrix(frame_data(kSmallProjection), MTX_PROJECTION | MTX_LOAD | MTX_NOPUSH));
    l.push_back(matrix(frame_data(kSmallView), MTX_PROJECTION | MTX_MUL | MTX_NOPUSH));
    l.push_back(matrix(assets(kIdentity), MTX_MODELVIEW | MTX_LOAD | MTX_NOPUSH));
    lights_and_look_at(l, kSmallLookAt);
    l.push_back(matrix(frame_data(kCubeModel), MTX_MODELVIEW | MTX_MUL | MTX_PUSH));
    l.push_back(call(assets(kCubeList)));
    l.push_back(pop_matrix(1));
    // The depth image's clear, then the colour image's.
    l.push_back(pipe_sync());
    l.push_back(color_image(RGBA, B16, kScreenWidth, physical(kDepthImage)));
    l.push_back(scissor(0, 0, kScreenWidth, kScreenHeight));
    l.push_back(set_other_mode(CYC_FILL, 0));
    l.push_back(fill_color(0xFFFCFFFCu));
    l.push_back(fill_rectangle(0, 0, kScreenWidth - 1, kScreenHeight - 1));
    l.push_back(pipe_sync());
    l.push_back(color_image(RGBA, B16, kScreenWidth, colour_image()));
    l.push_back(depth_image(physical(kDepthImage)));
    l.push_back(fill_color(fill_word(kSkyColour)));
    l.push_back(fill_rectangle(0, 0, kScreenWidth - 1, kScreenHeight - 1));
    l.push_back(pipe_sync());
    // The main view: the projection with the camera multiplied onto it, the model view from the
    // identity; the cube pushes its own matrix and pops it.
    l.push_back(viewport(frame_data(kMainViewport)));
    l.push_back(matrix(frame_data(kMainProjection), MTX_PROJECTION | MTX_LOAD | MTX_NOPUSH));
    l.push_back(matrix(frame_data(kMainView), MTX_PROJECTION | MTX_MUL | MTX_NOPUSH));
    l.push_back(matrix(assets(kIdentity), MTX_MODELVIEW | MTX_LOAD | MTX_NOPUSH));
    lights_and_look_at(l, kMainLookAt);
    l.push_back(set_other_mode(CYC_1CYCLE | kTextureModes, kOpaqueDepth));
    l.push_back(combine(kTexelTimesShade, kTexelTimesShade));
    l.push_back(geometry_mode(0xFFFFFF, lit | ZBUFFER));
    l.push_back(matrix(frame_data(kCubeModel), MTX_MODELVIEW | MTX_MUL | MTX_PUSH));
    l.push_back(call(assets(kCubeList)));
    l.push_back(pop_matrix(1));
    // The ground after the cube: where the cube stands in front of it, the depth test keeps the cube.
    l.push_back(pipe_sync());
    l.push_back(texture(false, 0xFFFF, 0xFFFF));
    l.push_back(geometry_mode(0xFFFFFF, SHADE | FOG | ZBUFFER | SHADING_SMOOTH));
    l.push_back(set_other_mode(CYC_2CYCLE | kTextureModes, kFogDepth));
    l.push_back(combine(kShade, kCombined));
    l.push_back(fog_color(kFogColour[0], kFogColour[1], kFogColour[2], 255));
    l.push_back(fog(kFogMultiplier, kFogOffset));
    l.push_back(call(assets(kGroundList)));
    // The panel, textured with the small view.
    l.push_back(pipe_sync());
    l.push_back(texture(true, 0xFFFF, 0xFFFF));
    l.push_back(geometry_mode(0xFFFFFF, SHADE | ZBUFFER | SHADING_SMOOTH));
    l.push_back(set_other_mode(CYC_1CYCLE | kTextureModes, kOpaqueDepth));
    l.push_back(combine(kTexel, kTexel));
    l.push_back(call(assets(kPanelList)));
    // The half-transparent quad over the cube.
    l.push_back(pipe_sync());
    l.push_back(set_other_mode(CYC_1CYCLE | kTextureModes, kTranslucent));
    l.push_back(combine(kTexelTimesPrimitive, kTexelTimesPrimitive));
    l.push_back(prim_color(kQuadPrimColour[0], kQuadPrimColour[1], kQuadPrimColour[2], 255));
    l.push_back(call(assets(kQuadList)));
    // The HUD, made every frame.
    l.push_back(call(frame_data(kHudList)));
    l.push_back(full_sync());
    l.push_back(end());
    return l;
}

// ---- Vertices ----

void write_vertices(Image& image) {
    const int h = int(kCubeHalf);
    for (uint32_t f = 0; f < 6; ++f) {
        const Face& face = kFaces[f];
        std::array<double, 3> n{};
        n[size_t(face.axis)] = face.sign;
        const auto axes = face_axes(face);
        // Counter-clockwise seen from outside: (-u, -v), (u, -v), (u, v), (-u, v).
        const int corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (uint32_t k = 0; k < 4; ++k) {
            std::array<int, 3> p{};
            for (size_t i = 0; i < 3; ++i) {
                p[i] = int(std::lround(h * (n[i] + corners[k][0] * axes[0][i] + corners[k][1] * axes[1][i])));
            }
            const int s = (corners[k][0] + 1) * 16 * 32;
            const int t = (1 - corners[k][1]) * 16 * 32;
            const std::array<int, 4> normal = {int(n[0] * 127), int(n[1] * 127), int(n[2] * 127), 255};
            image.vertex(kCubeVertices + 16 * (4 * f + k), p, s, t,
                         {normal[0] & 0xFF, normal[1] & 0xFF, normal[2] & 0xFF, normal[3]});
        }
    }
    for (uint32_t r = 0; r < kGroundRows.size(); ++r) {
        for (uint32_t c = 0; c < 2; ++c) {
            const int x = c == 0 ? -kGroundHalfWidth : kGroundHalfWidth;
            image.vertex(kGroundVertices + 16 * (2 * r + c), {x, 0, kGroundRows[r]}, 0, 0,
                         {kGroundColour[0], kGroundColour[1], kGroundColour[2], 255});
        }
    }
    // The panel's two halves, each counter-clockwise from the front (+z): bottom left, bottom
    // right, top right, top left.
    const int x0 = int(kPanelRect[0]), y0 = int(kPanelRect[1]), x1 = int(kPanelRect[2]), y1 = int(kPanelRect[3]);
    const int z = int(kPanelZ);
    const int ym = (y0 + y1) / 2;
    const int halves[2][2] = {{ym, y1}, {y0, ym}}; // bottom and top y of each half
    for (uint32_t half = 0; half < 2; ++half) {
        const int bottom = halves[half][0], top = halves[half][1];
        const int t_top = int(half) * 32 * 32, t_bottom = (int(half) + 1) * 32 * 32;
        const uint32_t at = kPanelVertices + 64 * half;
        image.vertex(at, {x0, bottom, z}, 0, t_bottom, {255, 255, 255, 255});
        image.vertex(at + 16, {x1, bottom, z}, 64 * 32, t_bottom, {255, 255, 255, 255});
        image.vertex(at + 32, {x1, top, z}, 64 * 32, t_top, {255, 255, 255, 255});
        image.vertex(at + 48, {x0, top, z}, 0, t_top, {255, 255, 255, 255});
    }
}

// ---- Textures ----

uint8_t ci4_index(uint32_t s, uint32_t t) {
    const auto in = [](uint32_t v, uint32_t from, uint32_t to) { return v >= from && v <= to; };
    if (in(s, 12, 19) && in(t, 12, 19)) {
        return 2;
    }
    const bool left = in(s, 4, 7), right = in(s, 24, 27), top = in(t, 4, 7), bottom = in(t, 24, 27);
    if (top && left) {
        return 3;
    }
    if (top && right) {
        return 4;
    }
    if (bottom && left) {
        return 5;
    }
    if (bottom && right) {
        return 6;
    }
    return 1;
}

void write_textures(Image& image) {
    for (uint32_t t = 0; t < 32; ++t) {
        for (uint32_t s = 0; s < 32; s += 2) {
            image.u8(kCi4Texture + t * 16 + s / 2, uint8_t((ci4_index(s, t) << 4) | ci4_index(s + 1, t)));
        }
    }
    for (uint32_t i = 0; i < kPalette.size(); ++i) {
        image.u16(kTlut + 2 * i, i == 0 ? 0 : gbi::rgba5551(kPalette[i].r, kPalette[i].g, kPalette[i].b, 1));
    }
    for (uint32_t t = 0; t < 32; ++t) {
        for (uint32_t s = 0; s < 32; ++s) {
            const bool border = s < 2 || t < 2 || s >= 30 || t >= 30;
            const Rgb5 c = border ? kRgba16Border : kRgba16Interior;
            image.u16(kRgba16Texture + 2 * (t * 32 + s), gbi::rgba5551(c.r, c.g, c.b, 1));
            image.u8(kIa8Texture + t * 32 + s, border ? kIa8Border : kIa8Interior);
        }
    }
    // The font: 16 glyphs of 8 x 8 texels side by side, intensity 15 where a glyph is set.
    for (uint32_t row = 0; row < kGlyphSize; ++row) {
        for (uint32_t g = 0; g < 16; ++g) {
            const uint8_t bits = glyph_row(g, row);
            for (uint32_t x = 0; x < 8; x += 2) {
                const uint8_t high = (bits & (0x80 >> x)) != 0 ? 0xF : 0;
                const uint8_t low = (bits & (0x80 >> (x + 1))) != 0 ? 0xF : 0;
                image.u8(kFontTexture + row * 64 + g * 4 + x / 2, uint8_t((high << 4) | low));
            }
        }
    }
    // The identity matrix: sixteen integer halves, then sixteen fractions.
    for (uint32_t i = 0; i < 4; ++i) {
        image.u16(kIdentity + 2 * (i * 4 + i), 1);
    }
}

void write_tone(Image& image) {
    const AdpcmTone tone = encode_tone();
    for (uint32_t p = 0; p < 2; ++p) {
        for (uint32_t i = 0; i < 16; ++i) {
            image.u16(kAdpcmBook + 32 * p + 2 * i, uint16_t(tone.book[p][i]));
        }
    }
    for (uint32_t i = 0; i < 16; ++i) {
        image.u16(kAdpcmBook + kLoopStateOffset + 2 * i, uint16_t(tone.loop_state[i]));
    }
    std::memcpy(image.bytes.data() + kToneFrames, tone.frames.data(), tone.frames.size());
}

Image make_image() {
    Image image;
    fill_microcode(image, kUcodeText, kUcodeTextSize, 0x7E47);
    fill_microcode(image, kUcodeData, kUcodeDataSize, 0xDA7A);
    write_audio_data_image(image);
    gbi::store(image.bytes, kRootList, root_list());
    gbi::store(image.bytes, kCubeList, cube_list());
    gbi::store(image.bytes, kGroundList, ground_list());
    gbi::store(image.bytes, kPanelList, panel_list());
    gbi::store(image.bytes, kQuadList, quad_list());
    write_vertices(image);
    write_textures(image);
    write_tone(image);
    return image;
}

} // namespace

std::vector<uint8_t> asset_block() { return make_image().bytes; }

MicrocodeRows microcode_rows() {
    const Image image = make_image();
    return {segment_digest(image, kUcodeText, kUcodeTextSize), segment_digest(image, kUcodeData, kUcodeDataSize)};
}

} // namespace fixture::scene
