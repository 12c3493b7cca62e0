#pragma once
// The sample workload: a hand-built frame of one 320 x 240 16-bit framebuffer pair, drawn through
// the framebuffer renderer as the workload thread draws (vertex processing, texture bindings,
// instructions, recording):
//   0  a fill rectangle over the whole image (a clear),
//   1  a smooth-shaded triangle that writes depth,
//   2  a triangle textured from a 16 x 16 RGBA16 TMEM texture the texture cache decodes,
//   3  a triangle blended over both with half alpha,
//   4  a decal rectangle in the primitive colour, drawn only where the shaded triangle's depth is,
//   5  a copy-mode texture rectangle of the texture, one texel per pixel, placed and read as a game's
//      HUD draws a glyph: every pixel centre's texture coordinate falls on a texel's edge.
// The draws' numbers are public, so a test can build its own reference of the picture from them;
// renderSampleWorkload renders it on a device and reads back the picture and the processed
// vertices. Used by the renderer's GPU test and the frame-png tool.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "texel_reference.h"
#include "trelm/render_interface.h"
#include "vertex_reference.h"
#include "vexil/rdp_records.h"
#include "vexil/workload.h"

namespace Vexil {
class ShaderCache;
class ShaderLibrary;
class TextureCache;
} // namespace Vexil

namespace Vexil::test {

struct SampleVertex {
    double x = 0.0; // console pixels
    double y = 0.0;
    std::array<uint8_t, 4> color{};
    double s = 0.0; // texels
    double t = 0.0;
};

struct SampleTriangle {
    std::array<SampleVertex, 3> vertices;
    ShaderDescription description;
};

struct SampleWorkload {
    static constexpr uint32_t Width = 320;
    static constexpr uint32_t Height = 240;
    static constexpr uint32_t ColorAddress = 0x100000;
    static constexpr uint32_t DepthAddress = 0x180000;
    static constexpr uint64_t TextureHash = 0x5EED5A3F1E0C0DE1ULL;
    static constexpr uint64_t TimeStamp = 7;
    static constexpr uint16_t FillColor = (6U << 11) | (12U << 6) | (20U << 1) | 1U; // RGBA 5-5-5-1
    static constexpr double TriangleDepth = 0.5; // every draw's depth after the viewport

    // Triangles 1 to 3, in draw order.
    std::array<SampleTriangle, 3> triangles;
    // The decal rectangle in console pixels (left, top, right, bottom; right and bottom exclusive).
    std::array<int32_t, 4> decalRect = {60, 60, 160, 140};
    std::array<uint8_t, 4> decalColor = {230, 60, 200, 255};
    ShaderDescription decalDescription;
    // The copy rectangle in console pixels (right and bottom exclusive): texel (x - left + s, y -
    // top + t) of copyTexel (s, t), wrapped, at pixel (x, y).
    std::array<int32_t, 4> copyRect = {4, 4, 12, 12};
    std::array<int32_t, 2> copyTexel = {96, 0};
    ShaderDescription copyDescription;
    // The texture: its TMEM image and tile (RGBA16 at byte 0, 32 bytes a row, wrapping at 16).
    TmemImage tmem{};
    ReferenceTile tile;
    uint32_t textureSize = 16;

    // The vertex inputs and scene as the vertex-processing reference reads them, one per workload vertex.
    ReferenceScene scene;
    std::vector<ReferenceVertex> vertices;

    std::unique_ptr<Workload> workload;

    SampleWorkload();

    // The descriptions of the draws a specialised shader is built for (every draw but the fill).
    std::vector<ShaderDescription> drawDescriptions() const;
};

struct SampleRender {
    std::vector<uint8_t> pixels;  // Width x Height RGBA8, rows packed
    std::vector<float> positions; // per workload vertex: x, y, z, w
    std::vector<float> texcoords; // s, t
    std::vector<float> colors;    // r, g, b, a
    // With the world-transform pass: per workload vertex x, y, z, w each.
    std::vector<float> worldPositions;
    std::vector<float> worldNormals;
    std::vector<float> worldVelocities;
};

// Renders the sample on `device` with the library (single-sampled pipelines set up), the shader
// cache's ubershaders (and, unless ubershadersOnly, the specialised shaders it has built) and the
// texture cache, which gets the texture queued and uploaded first. With worldTransforms the frame
// is drawn as an interpolated one after a matched batch: the transform pass uploads the world
// matrices (the workload unpaired, so as the game gave them) and the world-transform pass runs
// from the pair's recording. Every wait is watchdogged.
SampleRender renderSampleWorkload(trelm::RenderDevice* device, const ShaderLibrary& library, ShaderCache& shaderCache,
                                  TextureCache& textureCache, bool ubershadersOnly, bool worldTransforms = false);

} // namespace Vexil::test
