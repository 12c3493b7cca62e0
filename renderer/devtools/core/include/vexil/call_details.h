#pragma once
// The debugger's decoding of a recorded projection and draw call into the console's own names:
// the viewport rectangle, the blender analysis with its input names, the other-mode and geometry
// lines, the tile addressing names, the fill colour by the colour image's pixel size, the texture
// hash text and the key "Create draw call mod" gives the draw-call preset editor.
//
// Pure functions; any thread.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vexil/debugger_views.h"
#include "vexil/pixel_formats.h"
#include "vexil/preset_library.h"

namespace Vexil {

struct FramebufferOperation;
struct LoadOperation;
struct RSPViewport;
struct TileDescriptor;
struct TransformGroup;
struct Workload;

namespace Inspector {

// The rectangle a viewport covers, 10.2 fixed point (left, top, right, bottom), from its scale,
// translation and the four clip ratios.
std::array<int32_t, 4> viewportRectangle(const RSPViewport& viewport, const int16_t clipRatios[4]);

struct BlenderCycle {
    uint32_t p = 0; // "P" and "M" name a colour, "A" an alpha, "B" the second weight
    uint32_t a = 0;
    uint32_t m = 0;
    uint32_t b = 0;
    bool passthrough = false;
    bool numeratorCanOverflow = false;
    bool usesFramebufferColor = false;
};

struct BlenderAnalysis {
    int32_t cyclesUsed = 0;     // 2 two-cycle, 1 one-cycle, 0 copy or fill
    int32_t cyclesComputed = 0; // the cycles the blender really computes
    int32_t simpleEmulation = 1;
    int32_t approximation = 0; // 1 or 2: which approximation stands in; only when simpleEmulation is 0
    BlenderCycle cycles[2];    // inputs always; flags for the computed cycles only
};

BlenderAnalysis analyzeBlender(uint32_t otherModeL, uint32_t otherModeH);

// Blender input names: P and M, A, B.
const char* blenderColorName(uint32_t input);
const char* blenderAlphaName(uint32_t input);
const char* blenderWeightName(uint32_t input);

// The "Other mode low" lines before the blender analysis.
std::vector<std::string> otherModeLowLines(uint32_t otherModeL);
// The "Other mode high" lines: a label with its name on the same line, then three whole lines.
std::vector<TextLine> otherModeHighLines(uint32_t otherModeH);
// The "Geometry mode" lines; the cull and smooth-shading masks are the draw call's.
std::vector<std::string> geometryModeLines(uint32_t geometryMode, uint32_t cullMask, uint32_t smoothMask);

// A tile's S or T addressing: "G_TX_WRAP", "G_TX_MIRROR", "G_TX_CLAMP", "G_TX_MIRROR | G_TX_CLAMP",
// else "Unknown (n)".
std::string addressingName(uint32_t mode);

// The draw call's fill word as colour floats: the whole word as RGBA8 for a 32-bit colour image
// (pixel size 3), else its low 16 bits as RGBA16.
ColorFloats decodeFillColor(uint32_t fillWord, uint32_t colorPixelSize);

// The 64-bit texture hash as sixteen lower-case hexadecimal digits.
std::string textureHashText(uint64_t hash);

// "0x%08X (POS %u ROT %u ... EDIT %u)" of a transform group.
std::string matrixGroupLine(const TransformGroup& group);

// The shift a new replacement of a tile gets: Auto (2) when the draw call filters its textures and
// does not copy, None (0) otherwise.
int32_t newReplacementShift(uint32_t otherModeH);

// The lines of a tile descriptor: addressing, masks, shifts, the four coordinates in 10.2, format,
// pixel size, line, TMEM and palette, at `indent`.
std::vector<TextLine> tileDescriptorLines(const TileDescriptor& tile, int indent);

// A framebuffer operation's node: the first line is its type name ("WriteChanges",
// "CreateTileCopy", "ReinterpretTile", "Unknown"), shown beside "Operation #n"; the others below.
std::vector<TextLine> framebufferOperationLines(const FramebufferOperation& operation);

// A load operation's node: "Texture" (the image loaded from), "Tile" (the descriptor the load
// used) and "Operation" (its kind with the command's tile and coordinates; a kind other than Tile,
// Block or TLUT shows no name and no coordinates).
std::vector<TextLine> loadOperationLines(const LoadOperation& operation);

// One "Vertex contents" line: face-index position j of the frame, the vertex it names and that
// vertex's arrays. Empty when j or the vertex lies outside the frame's arrays.
std::string vertexContentsLine(const Workload& workload, uint32_t j);

// One "Triangle contents" line: raw-triangle vertex j's position, texture coordinate and colour.
// Empty when j lies outside the frame's arrays.
std::string rawVertexLine(const Workload& workload, uint32_t j);

// The inside of the "Min/Max model matrix" node: each matrix's segmented and physical address,
// its group line and its four columns; a matrix index outside the frame's model matrices gives no
// lines.
std::vector<TextLine> modelMatrixLines(const Workload& workload, uint32_t minIndex, uint32_t maxIndex);

// What the "Tile Copy ID" node shows of a tile copy the frame-buffer manager knows.
struct TileCopyFacts {
    uint32_t address = 0;
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};
std::vector<std::string> tileCopyLines(const TileCopyFacts& copy);

// The draw-call preset key "Create draw call mod" makes of a recorded call; a tile that samples a
// framebuffer copy leaves its slot 0, as in the key the frame side makes, so a rule made here
// matches the call it was made from.
DrawCallKey drawCallKeyOf(const DrawCall& drawCall, const std::vector<TextureTile>& tiles);

} // namespace Inspector

} // namespace Vexil
