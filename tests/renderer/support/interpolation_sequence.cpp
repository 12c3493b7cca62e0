/*
 * Builds the workload for a frame of a small test scene: a flat bar that turns and travels, and a
 * textured panel that stays put while its tile scrolls. buildFrame opens the workload, appends
 * transforms, groups, vertices and tiles, then adds a framebuffer pair with a draw for each quad.
 * Later steps refer to earlier ones by index, so the appends must keep their order. The matrix
 * functions depend on nothing but their arguments and constants, and barMatrix accepts a
 * fractional frame, which gives the pose between two built frames.
 */
#include "interpolation_sequence.h"

#include <cmath>
#include <numbers>

#include "combiner_words.h"
#include "vexil/framebuffer_renderer.h"
#include "vexil/render_flags.h"

namespace Vexil::test {

namespace {

constexpr uint32_t SequenceBlend = (1U << 22) | (1U << 20);

ShaderDescription sequenceCombiner(const Cycle& cycle) {
    // Both cycles get the same combiner setup.
    const auto [low, high] = combinerWords(cycle, cycle);
    ShaderDescription description;
    description.ccL = low;
    description.ccH = high;
    description.omL = SequenceBlend;
    description.flags = RenderFlags::SmoothShade;
    return description;
}

// RGBA 5-5-5-1 of an 8-bit colour.
uint16_t sequenceTexel(const std::array<uint8_t, 4>& c) {
    return uint16_t(((c[0] >> 3) << 11) | ((c[1] >> 3) << 6) | ((c[2] >> 3) << 1) | (c[3] >= 128 ? 1 : 0));
}

// Appends a quad of two triangles around the matrix's origin (half sizes hx, hy) with texture
// coordinates from (s0, t0) at the upper left to (s1, t1).
void addSequenceQuad(Workload& w, uint16_t matrix, float hx, float hy, const std::array<uint8_t, 4>& color, float s0,
                     float t0, float s1, float t1) {
    // Taken before the vertices go in, from a list with one entry per vertex (srcPos grows by
    // three). With four vertices already present, the faces below become 4, 5, 6 and 4, 6, 7.
    const uint32_t first = uint32_t(w.srcWorldIndices.size());
    const float corners[4][4] = {{-hx, -hy, s0, t0}, {hx, -hy, s1, t0}, {hx, hy, s1, t1}, {-hx, hy, s0, t1}};
    for (const auto& corner : corners) {
        w.srcPos.insert(w.srcPos.end(), {corner[0], corner[1], 0.0f});
        // Vertex and texture velocities are zero, so motion in this scene comes from the matrices
        // and the tile alone.
        w.srcVel.insert(w.srcVel.end(), {0.0f, 0.0f, 0.0f});
        w.srcTc.insert(w.srcTc.end(), {corner[2], corner[3]});
        w.srcTcVel.insert(w.srcTcVel.end(), {0.0f, 0.0f});
        w.srcCol.insert(w.srcCol.end(), color.begin(), color.end());
        w.srcViewProjIndices.push_back(1);
        w.srcWorldIndices.push_back(matrix);
        w.srcFogIndices.push_back(0);
        w.srcLightIndices.push_back(0);
        w.srcLightCounts.push_back(0);
        w.srcLookAtIndices.push_back(0);
    }
    w.srcFaceIndices.insert(w.srcFaceIndices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
}

DrawCall sequenceDraw(Workload& w, const ShaderDescription& description, uint16_t matrix, uint32_t faceStart) {
    DrawCall d;
    d.index = w.drawCallCount++;
    // The quad uses a single world matrix, so the range has the same first and last index.
    d.minWorldMatrix = matrix;
    d.maxWorldMatrix = matrix;
    d.triangleCount = 2;
    // The shift by 2 turns pixels into quarter-pixel units: 320 pixels become 1280.
    d.scissorRect =
        FixedRect(0, 0, int32_t(InterpolationSequence::Width) << 2, int32_t(InterpolationSequence::Height) << 2);
    d.scissorLeftOrigin = NoOrigin;
    d.scissorRightOrigin = NoOrigin;
    d.rectLeftOrigin = NoOrigin;
    d.rectRightOrigin = NoOrigin;
    // The low word fills bits 0-31 and the high word bits 32-63: low 1 and high 2 give
    // 0x200000001.
    d.colorCombiner = uint64_t(description.ccL) | (uint64_t(description.ccH) << 32);
    d.otherMode = uint64_t(description.omL) | (uint64_t(description.omH) << 32);
    d.shaderDescription = description;
    d.faceIndicesStart = faceStart;
    d.interpolationEnabled = true;
    RDPParams params;
    // One entry is added to each of these lists per draw, in step with drawCallCount, so they stay
    // parallel to the draw indices.
    w.instanceRDPParams.push_back(params);
    w.dynamicRenderParams.push_back(
        {description.ccL, description.ccH, description.omL, description.omH, description.flags});
    return d;
}

} // namespace

// Written for row vectors, with the translation in row 3. At an angle of 90 degrees the point (1,
// 0) goes to (0, 1) before the translation; since screenProjection flips y, that is a clockwise
// turn on screen.
Matrix4 InterpolationSequence::barMatrix(double frame) {
    const double angle = frame * BarStepDegrees * std::numbers::pi / 180.0;
    Matrix4 m = IdentityMatrix;
    m.m[0][0] = float(std::cos(angle));
    m.m[0][1] = float(std::sin(angle));
    m.m[1][0] = float(-std::sin(angle));
    m.m[1][1] = float(std::cos(angle));
    m.m[3][0] = BarStartX + BarStepX * float(frame);
    m.m[3][1] = BarY;
    return m;
}

Matrix4 InterpolationSequence::panelMatrix() {
    Matrix4 m = IdentityMatrix;
    m.m[3][0] = PanelX;
    m.m[3][1] = PanelY;
    return m;
}

Matrix4 InterpolationSequence::screenProjection() {
    Matrix4 m;
    // Maps x from 0..Width to -1..1 and, through the negative scale, y from 0..Height to 1..-1, so
    // y grows downwards in the scene's units.
    m.m[0][0] = 2.0f / float(Width);
    m.m[1][1] = -2.0f / float(Height);
    m.m[2][2] = 1.0f;
    m.m[3][0] = -1.0f;
    m.m[3][1] = 1.0f;
    m.m[3][3] = 1.0f;
    return m;
}

std::vector<uint8_t> InterpolationSequence::textureBytes() {
    std::vector<uint8_t> bytes;
    for (uint32_t t = 0; t < TextureHeight; t++) {
        for (uint32_t s = 0; s < TextureWidth; s++) {
            // Column 0 and each further multiple of MarkerEvery take the marker colour in all
            // rows. These vertical stripes are what makes a scroll along s visible.
            const uint16_t texel = sequenceTexel(s % MarkerEvery == 0 ? MarkerColor : PanelColor);
            // High byte first, the console's order.
            bytes.push_back(uint8_t(texel >> 8));
            bytes.push_back(uint8_t(texel & 0xFF));
        }
    }
    return bytes;
}

void InterpolationSequence::buildFrame(Workload& w, uint32_t frame, uint64_t stamp) {
    // The indices below are fixed numbers (transform 1, world matrices 1 and 2), so they hold only
    // if begin leaves exactly one entry in the transform lists.
    w.begin(stamp);
    // Transform 1: the screen, one unit a pixel.
    const Matrix4 projection = screenProjection();
    w.viewTransforms.push_back(IdentityMatrix);
    w.projTransforms.push_back(projection);
    w.viewProjTransforms.push_back(projection);
    w.rspViewports.push_back(RSPViewport{{160.0f, 120.0f, 0.5f}, 0.0f, {160.0f, 120.0f, 0.5f}, 0.0f});
    w.viewportClipRatios.insert(w.viewportClipRatios.end(), {1, 1, -1, -1});
    w.viewportOrigins.push_back(NoOrigin);
    w.projGroupIndices.push_back(0);

    // World matrix 1: the bar, group 7.
    TransformGroup bar;
    bar.matrixId = BarGroup;
    // Position and rotation are the parts of barMatrix that change with the frame; it has no scale
    // or skew to interpolate.
    bar.decompose = 1;
    bar.positionInterpolation = 1;
    bar.rotationInterpolation = 1;
    bar.scaleInterpolation = 0;
    bar.skewInterpolation = 0;
    bar.perspectiveInterpolation = 0;
    bar.tileInterpolation = 0;
    bar.lookAtInterpolation = 0;
    bar.ordering = 0;
    w.transformGroups.push_back(bar);
    w.worldTransforms.push_back(barMatrix(frame));
    // Read after the push, so it names the group just added.
    w.modelGroupIndices.push_back(uint32_t(w.transformGroups.size() - 1));
    w.modelSegmentedAddresses.push_back(0x06000000);
    w.modelPhysicalAddresses.push_back(0x300000);
    // Must be read before addSequenceQuad appends the vertices; afterwards it would point past the
    // quad.
    w.worldFirstVertices.push_back(uint32_t(w.srcWorldIndices.size()));
    addSequenceQuad(w, 1, BarLength / 2.0f, BarThickness / 2.0f, BarColor, 0.0f, 0.0f, 0.0f, 0.0f);

    // World matrix 2: the rectangle, the automatic group with TILE 1.
    TransformGroup panel;
    panel.tileInterpolation = 1;
    w.transformGroups.push_back(panel);
    w.worldTransforms.push_back(panelMatrix());
    w.modelGroupIndices.push_back(uint32_t(w.transformGroups.size() - 1));
    w.modelSegmentedAddresses.push_back(0x06000040);
    w.modelPhysicalAddresses.push_back(0x300040);
    w.worldFirstVertices.push_back(uint32_t(w.srcWorldIndices.size()));
    // The texture coordinates span the panel's size, so s and t advance by one per pixel.
    addSequenceQuad(w, 2, PanelWidth / 2.0f, PanelHeight / 2.0f, {255, 255, 255, 255}, 0.0f, 0.0f, PanelWidth,
                    PanelHeight);

    // Tile 0: RGBA16, 32 x 8 texels wrapping, scrolled along s.
    RDPTile tile;
    tile.fmt = 0;
    tile.siz = 2;
    tile.stride = TextureWidth * 2;
    // The masks take the texture size itself, not its power of two.
    tile.masks = TextureWidth;
    tile.maskt = TextureHeight;
    tile.shifts = 1.0f;
    tile.shiftt = 1.0f;
    tile.uls = tileUls(frame);
    // The lower right names the last texel, in quarter-texel units, hence the minus one and the
    // factor 4. It moves with uls, so the tile keeps its extent while scrolling.
    tile.lrs = tile.uls + (PanelWidth - 1.0f) * 4.0f;
    tile.lrt = float((TextureHeight - 1) * 4);
    w.rdpTiles.push_back(tile);
    w.gpuTiles.push_back(GPUTile());
    TextureTile textureTile;
    textureTile.tile.fmt = uint8_t(tile.fmt);
    textureTile.tile.siz = uint8_t(tile.siz);
    // The stride is in bytes and the line in 64-bit words: 32 texels of 2 bytes make 64, so 8.
    textureTile.tile.line = uint16_t(tile.stride / 8);
    textureTile.hash = TextureHash;
    textureTile.sampleWidth = uint16_t(TextureWidth);
    textureTile.sampleHeight = uint16_t(TextureHeight);
    textureTile.valid = 1;
    w.textureTiles.push_back(textureTile);

    w.addFramebufferPair(ColorAddress, 0, 2, uint16_t(Width), 0);
    FramebufferPair& pair = w.fbPairs.current();
    pair.appendProjection(1, ProjectionType::Orthographic);
    DrawCall barDraw = sequenceDraw(w, sequenceCombiner(Shade), 1, 0);
    pair.appendDrawCall(barDraw);
    pair.mergeScissor(barDraw.scissorRect);
    ShaderDescription textured = sequenceCombiner(TextureTimesShade);
    // Has to be set before sequenceDraw, which copies the flags into both the draw call and
    // dynamicRenderParams.
    textured.flags |= RenderFlags::UsesTexel0;
    // The bar's two triangles fill face indices 0 to 5, so the panel's start at 6. This, like
    // matrix 2, depends on the bar's quad being added first.
    DrawCall panelDraw = sequenceDraw(w, textured, 2, 6);
    panelDraw.tileIndex = 0;
    panelDraw.tileCount = 1;
    panelDraw.textureOn = 1;
    pair.appendDrawCall(panelDraw);
    pair.mergeScissor(panelDraw.scissorRect);
    pair.drawColorArea = FixedRect(0, 0, int32_t(Width) << 2, int32_t(Height) << 2);
}

} // namespace Vexil::test
