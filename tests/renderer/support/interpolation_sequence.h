#pragma once
// A short game played as workloads, for the tests of frame interpolation: game frames of one
// 320 x 240 pair drawn by an orthographic projection that maps one unit to one pixel (y down):
//   - a 60 x 6 bar of matrix group 7 (translation and rotation interpolated, through the
//     decomposition; matched by id), centred at (100 + 40 k, 120) and turned by 30 k degrees in
//     game frame k;
//   - a 64 x 16 textured rectangle of the automatic group with TILE 1, standing at (160, 200),
//     whose tile's uls and lrs advance by 2 texels a frame over a 32 x 8 RGBA16 texture of one
//     colour with a marker column every 8 texels.
// Frame k's workload is built as display-list interpretation fills one. A tile's step applies from
// its second pairing and a decomposition from its second match, so three frames (0, 1, 2) show
// every element moving between frames 1 and 2.

#include <array>
#include <cstdint>
#include <vector>

#include "vexil/workload.h"

namespace Vexil::test {

struct InterpolationSequence {
    static constexpr uint32_t Width = 320;
    static constexpr uint32_t Height = 240;
    static constexpr uint32_t ColorAddress = 0x100000;
    static constexpr uint32_t BarGroup = 7;
    static constexpr float BarLength = 60.0f;
    static constexpr float BarThickness = 6.0f;
    static constexpr float BarStartX = 100.0f;
    static constexpr float BarStepX = 40.0f;
    static constexpr float BarY = 120.0f;
    static constexpr double BarStepDegrees = 30.0;
    static constexpr float PanelX = 160.0f; // the rectangle's centre
    static constexpr float PanelY = 200.0f;
    static constexpr float PanelWidth = 64.0f;
    static constexpr float PanelHeight = 16.0f;
    static constexpr uint32_t TextureWidth = 32;
    static constexpr uint32_t TextureHeight = 8;
    static constexpr uint32_t MarkerEvery = 8;     // texels between marker columns
    static constexpr float TileStep = 2.0f * 4.0f; // uls per frame, in 10.2 tile units
    static constexpr uint64_t TextureHash = 0x7E57AB1E5C0011EDull;
    static constexpr std::array<uint8_t, 4> BarColor = {240, 200, 30, 255};
    static constexpr std::array<uint8_t, 4> PanelColor = {40, 90, 220, 255};
    static constexpr std::array<uint8_t, 4> MarkerColor = {250, 250, 250, 255};

    // World matrices of frame k: the bar's and the rectangle's (row vectors, translation in row 3).
    static Matrix4 barMatrix(double frame);
    static Matrix4 panelMatrix();
    // The tile's uls in frame k (lrs is uls + (PanelWidth - 1) x 4).
    static float tileUls(double frame) { return float(frame) * TileStep; }
    // The orthographic projection of the screen.
    static Matrix4 screenProjection();
    // The texture as RGBA16 texels, row by row (big-endian 16-bit words as TMEM holds them).
    static std::vector<uint8_t> textureBytes();

    // Fills `workload` (begun with `stamp`) with game frame `frame`: world matrix 1 is the bar's,
    // 2 the rectangle's; draw 0 the bar, draw 1 the rectangle with tile 0.
    static void buildFrame(Workload& workload, uint32_t frame, uint64_t stamp);
};

} // namespace Vexil::test
