#pragma once
// The fixture game's scene: what its ROM carries and what it prepares in game memory each frame.
// This is ordinary host code, as a game's own data preparation would be; the translated game
// (game/) copies the asset block from the ROM at boot and calls the frame and audio helpers
// (host/fixture_report.cpp) once per game frame.
//
// The asset block (ROM kAssetsRom, loaded at kAssets) holds, in the console's byte order: the
// graphics microcode blob the fixture registers as an F3DEX2-family microcode, the audio
// microcode's data image, the static display lists in the F3DEX2 layout, the vertex data, the
// textures (CI4 with its TLUT, RGBA16, IA8, and the I4 font of the sixteen hexadecimal digits) and
// the ADPCM codebook with the tone's loop. Display lists reach the assets through segment 1, the
// frame's dynamic data through segment 2 and the frame's colour image through segment 3; the
// frame header (the task's display list) sets the three segments and branches to the root list.
//
// One game frame draws: the small view of the cube into a 64 x 64 texture framebuffer, the clear
// of the depth image and of the colour image, the lit and textured cube (z-buffered), the fogged
// ground, the panel textured with the small view, a half-transparent quad and the HUD (copy-mode
// texture rectangles of the I4 font: frame number, boot count, buttons).
//
// Units: vertex coordinates are world units; the camera, the cube's rotation and the lights below
// are the parameters a CPU model of the scene needs. Angles in degrees.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fixture::scene {

// ---- Game memory (console addresses) ----
inline constexpr uint32_t kFramebuffers[2] = {0x80200000u, 0x80225800u};
inline constexpr uint32_t kDepthImage = 0x8024B000u;
inline constexpr uint32_t kSmallFramebuffer = 0x80272000u; // 64 x 64 RGBA16
inline constexpr uint32_t kAssets = 0x80280000u;
inline constexpr uint32_t kFrameData = 0x80290000u;
inline constexpr uint32_t kAudioState = 0x80298000u;
inline constexpr uint32_t kAudioBuffers = 0x802A0000u; // two buffers of kAudioBufferStride bytes
inline constexpr uint32_t kAudioBufferStride = 0x2000u;
inline constexpr uint32_t kGameState = 0x80110000u;

inline constexpr uint32_t kScreenWidth = 320;
inline constexpr uint32_t kScreenHeight = 240;
inline constexpr uint32_t kSmallSize = 64;

// ---- ROM ----
inline constexpr uint32_t kAssetsRom = 0x00100000u;
inline constexpr uint32_t kAssetsSize = 0x8000u;

// ---- The asset block (offsets from kAssets) ----
inline constexpr uint32_t kUcodeText = 0x0000;
inline constexpr uint32_t kUcodeTextSize = 0x1390;
inline constexpr uint32_t kUcodeData = 0x1400;
inline constexpr uint32_t kUcodeDataSize = 0x420;
inline constexpr uint32_t kAudioDataImage = 0x2000;
inline constexpr uint32_t kAudioDataImageSize = 0xF80;
inline constexpr uint32_t kRootList = 0x3000;
inline constexpr uint32_t kCubeList = 0x3400;
inline constexpr uint32_t kGroundList = 0x3600;
inline constexpr uint32_t kPanelList = 0x3700;
inline constexpr uint32_t kQuadList = 0x3800;
inline constexpr uint32_t kCubeVertices = 0x4000;   // 24
inline constexpr uint32_t kGroundVertices = 0x4200; // 16
inline constexpr uint32_t kPanelVertices = 0x4400;  // 8
inline constexpr uint32_t kCi4Texture = 0x5000;     // 32 x 32
inline constexpr uint32_t kTlut = 0x5200;           // 16 RGBA16 entries
inline constexpr uint32_t kRgba16Texture = 0x5400;  // 32 x 32
inline constexpr uint32_t kIa8Texture = 0x5C00;     // 32 x 32
inline constexpr uint32_t kFontTexture = 0x6000;    // 128 x 8 I4: glyphs 0-9, A-F, 8 x 8 each
inline constexpr uint32_t kIdentity = 0x6400;
inline constexpr uint32_t kAdpcmBook = 0x7000;
inline constexpr uint32_t kToneFrames = 0x7100;

// ---- Frame data (offsets from kFrameData) ----
inline constexpr uint32_t kFrameHeader = 0x000;
inline constexpr uint32_t kMainViewport = 0x040;
inline constexpr uint32_t kSmallViewport = 0x050;
inline constexpr uint32_t kMainProjection = 0x080;
inline constexpr uint32_t kMainView = 0x0C0;
inline constexpr uint32_t kSmallProjection = 0x100;
inline constexpr uint32_t kSmallView = 0x140;
inline constexpr uint32_t kCubeModel = 0x1C0;
inline constexpr uint32_t kLights = 0x240;       // the directional light, then the ambient one
inline constexpr uint32_t kMainLookAt = 0x260;   // x then y
inline constexpr uint32_t kSmallLookAt = 0x2A0;  // x then y
inline constexpr uint32_t kQuadVertices = 0x2E0; // 4, written every frame
inline constexpr uint32_t kHudList = 0x400;
inline constexpr uint32_t kHudListSize = 0x400;
inline constexpr uint32_t kAudioList = 0x800;
inline constexpr uint32_t kAudioListSize = 0x800;

// ---- Audio state (offsets from kAudioState) ----
inline constexpr uint32_t kAdpcmStateArea = 0x00;
inline constexpr uint32_t kResampleStateArea = 0x20;
inline constexpr uint32_t kLeftoverArea = 0x40;

// ---- The game's state record at kGameState: words the translated game and the helpers share ----
struct StateField {
    static constexpr uint32_t frame = 0x00;    // game frames drawn, the current one included
    static constexpr uint32_t angle = 0x04;    // the cube's rotation in steps of kDegreesPerStep
    static constexpr uint32_t yaw = 0x08;      // the camera's turn in tenths of a degree (signed)
    static constexpr uint32_t colour = 0x0C;   // the lights' colour set, 0 to 3
    static constexpr uint32_t paused = 0x10;   // the rotation is paused (0 or 1)
    static constexpr uint32_t buttons = 0x14;  // controller 1's buttons this frame
    static constexpr uint32_t previous = 0x18; // and last frame
    static constexpr uint32_t stick_x = 0x1C;  // controller 1's stick (signed)
    static constexpr uint32_t stick_y = 0x20;
    static constexpr uint32_t boot_count = 0x24;   // from the save
    static constexpr uint32_t ai_length = 0x28;    // osAiGetLength before this frame's audio
    static constexpr uint32_t ai_message = 0x2C;   // written by the audio helper: buffer | sub-chunks
    static constexpr uint32_t audio_list = 0x30;   // written by the audio helper: the list's size
    static constexpr uint32_t sample_carry = 0x34; // the audio helper's own words below
    static constexpr uint32_t resample_fraction = 0x38;
    static constexpr uint32_t tone_frame = 0x3C;
    static constexpr uint32_t leftover = 0x40;
    static constexpr uint32_t audio_started = 0x44;
    static constexpr uint32_t audio_frames = 0x48; // audio tasks built
};
inline constexpr uint32_t kGameStateSize = 0x50;

// ---- Scene parameters ----
inline constexpr double kDegreesPerStep = 2.0; // cube rotation per unpaused frame
inline constexpr double kCubeTilt = 25.0;      // about the world x axis, after the spin about y
inline constexpr std::array<double, 3> kCubeCentre = {0.0, 200.0, 0.0};
inline constexpr double kCubeHalf = 100.0;
inline constexpr double kYawUnit = 0.1; // degrees per unit of StateField::yaw
inline constexpr int kStickShift = 4;   // yaw += stick_x >> kStickShift per frame
inline constexpr std::array<double, 3> kEye = {0.0, 420.0, 900.0};
inline constexpr std::array<double, 3> kTarget = {0.0, 180.0, 0.0};
inline constexpr double kFovY = 45.0;
inline constexpr double kNear = 100.0;
inline constexpr double kFar = 6000.0;
inline constexpr std::array<double, 3> kSmallEye = {0.0, 330.0, 480.0};
inline constexpr double kSmallFovY = 40.0;
inline constexpr double kSmallNear = 100.0;
inline constexpr double kSmallFar = 2000.0;
// The fog of the ground: the F3DEX2 fog multiplier and offset (alpha = z/w x mul + offset).
inline constexpr int16_t kFogMultiplier = 853;
inline constexpr int16_t kFogOffset = -597;
// The directional light's direction towards the light (before scaling to signed bytes).
inline constexpr std::array<double, 3> kLightDirection = {-0.4, 0.8, 0.45};

struct Rgb5 {
    uint8_t r, g, b; // 0 to 31
};
// 8-bit from 5-bit channels, as the framebuffer's pixels widen.
inline constexpr uint8_t widen5(uint8_t v) { return uint8_t((v << 3) | (v >> 2)); }

inline constexpr Rgb5 kSkyColour = {22, 25, 29};
inline constexpr Rgb5 kSmallClearColour = {2, 2, 8};
inline constexpr std::array<uint8_t, 3> kFogColour = {180, 200, 232};
inline constexpr std::array<uint8_t, 3> kGroundColour = {40, 120, 48};
inline constexpr std::array<uint8_t, 3> kQuadPrimColour = {255, 48, 48};
// The lights' colour sets: diffuse then ambient, chosen by StateField::colour.
inline constexpr std::array<std::array<std::array<uint8_t, 3>, 2>, 4> kLightColours = {{
    {{{200, 200, 200}, {60, 60, 60}}},
    {{{230, 110, 110}, {70, 36, 36}}},
    {{{110, 230, 110}, {36, 70, 36}}},
    {{{120, 130, 240}, {36, 36, 80}}},
}};
// Texture colours (RGBA 5-5-5-1, opaque). The CI4 texture's palette: 1 background, 2 the centre
// square (texels 12 to 19), 3 to 6 the markers at texels 4 to 7 / 24 to 27 in each corner
// (top-left, top-right, bottom-left, bottom-right).
inline constexpr std::array<Rgb5, 7> kPalette = {{
    {0, 0, 0},
    {6, 11, 25},
    {30, 27, 7},
    {28, 6, 6},
    {7, 25, 10},
    {25, 7, 25},
    {7, 26, 26},
}};
inline constexpr Rgb5 kRgba16Interior = {30, 17, 5};
inline constexpr Rgb5 kRgba16Border = {7, 5, 2};
// The IA8 texture: intensity 15 with alpha 8 inside a border of alpha 15.
inline constexpr uint8_t kIa8Interior = 0xF8;
inline constexpr uint8_t kIa8Border = 0xFF;
// The quad in front of the cube (world units, z constant) and the panel.
inline constexpr std::array<double, 4> kQuadRect = {-170.0, 100.0, -40.0, 260.0}; // x0, y0, x1, y1
inline constexpr double kQuadZ = 260.0;
inline constexpr std::array<double, 4> kPanelRect = {330.0, 120.0, 590.0, 380.0};
inline constexpr double kPanelZ = -300.0;
// The cube's faces: normal axis and sign, and whether the CI4 texture covers it (else RGBA16).
struct Face {
    int axis;
    int sign;
    bool ci4;
};
inline constexpr std::array<Face, 6> kFaces = {{
    {2, +1, true},
    {0, -1, true},
    {1, +1, true},
    {0, +1, false},
    {2, -1, false},
    {1, -1, false},
}};
// A face's texture axes: s grows along u, t along -v (so texel (0, 0) is at the -u, +v corner).
std::array<std::array<double, 3>, 2> face_axes(const Face& face);

// ---- The HUD ----
inline constexpr uint32_t kHudX = 4;
inline constexpr uint32_t kHudY[3] = {4, 14, 24};
inline constexpr uint32_t kGlyphSize = 8;
// Row r of glyph g (0-15), bit 7 the leftmost pixel of the 8 x 8 cell.
uint8_t glyph_row(uint32_t glyph, uint32_t row);
// The HUD's three lines as glyph numbers: "F" and the frame number, "B" and the boot count, "C"
// and the buttons in four hexadecimal digits.
std::array<std::vector<uint32_t>, 3> hud_lines(uint32_t frame, uint32_t boot_count, uint32_t buttons);

// ---- The tone ----
inline constexpr uint32_t kAudioRate = 32000;
inline constexpr uint32_t kTonePeriod = 32;       // samples of the ADPCM loop per period
inline constexpr uint32_t kToneLoopFrames = 12;   // frames of 16 samples in the loop (6 periods)
inline constexpr uint32_t kBasePitch = 0x8000;    // the resampler's pitch with the stick centred
inline constexpr uint32_t kPitchPerStick = 0x100; // added per unit of stick x
inline constexpr uint32_t kSubChunk = 160;        // output samples per resampler command
// The tone on the output at a stick x: kAudioRate / kTonePeriod x pitch / 65536.
double tone_frequency(int stick_x);

// ---- The image ----
// The asset block in the console's byte order.
std::vector<uint8_t> asset_block();

// The graphics microcode blob's two segments as game memory holds them (words in host order), for
// the rows that identify it.
struct MicrocodeRows {
    uint64_t text_hash = 0;
    uint64_t data_hash = 0;
};
MicrocodeRows microcode_rows();
inline constexpr const char* kMicrocodeName = "F3DEX2.fixture 1.0";

// ---- Per frame ----
// Writes the frame's dynamic data (frame header, matrices, viewports, lights, look-ats, the quad's
// vertices, the HUD's list) for the state at kGameState. Returns the frame header's address (the
// graphics task's display list).
uint32_t prepare_frame(uint8_t* rdram);
// Writes the frame's audio command list from the state (stick, AI length) and keeps the tone's
// position there; sets StateField::audio_list and StateField::ai_message.
void prepare_audio(uint8_t* rdram);

} // namespace fixture::scene
