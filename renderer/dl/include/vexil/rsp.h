#pragma once
// The signal processor's record while it runs a graphics microcode: segments, the model-view and
// projection stacks, viewports, lights, look-at directions, fog, texture settings, geometry- and
// other-mode stacks, the loaded vertices and the microcode's constants, plus the display-list
// extension's side of it (viewport alignment, transform groups, extra matrices, attribute
// sources, forced branches, the vertex depth test).
//
// Setters store their value and mark the State's change set; other-mode and image settings are
// forwarded to the RDP. Nothing here is applied to a draw until geometry arrives.
//
// Addresses are segmented and taken from display lists, so they are outside input: every block
// read from game memory is read through the checked forms of tavric/rdram.h, and a block that
// does not lie wholly inside the committed range is not read (the command does nothing). Indices
// that come from command words and would reach past a table are ignored.
//
// Gfx Thread only; no lock. Matrices hold row vectors (vexil/matrix_math.h).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <xmmintrin.h>

#include "vexil/fixed_rect.h"
#include "vexil/framebuffer_pair.h"
#include "vexil/matrix_math.h"
#include "vexil/rsp_records.h"

namespace Vexil {

class State;
struct DisplayList;
struct DrawCall;
struct GBI;
struct VertexLoadSettings;
struct Workload;

// The two matrix formats in game memory, 64 bytes at rdram offset `offset` (a multiple of 4) that
// the caller has checked to lie in the committed range.
// Fixed point: 16 s16 integer parts in row order, then 16 u16 fraction parts; element
// ((integer << 16) | fraction) / 65536.
Matrix4 matrixFromFixedPoint(const uint8_t* rdram, uint32_t offset);
// Float: 16 IEEE single-precision values in row order, one per word.
Matrix4 matrixFromFloat(const uint8_t* rdram, uint32_t offset);
// Replace the integer half (bits 16-31) or the fraction half (bits 0-15) of an element held as
// s15.16 (the element x 65536 truncated towards zero).
void setMatrixElementInteger(Matrix4& matrix, uint32_t row, uint32_t column, uint16_t value);
void setMatrixElementFraction(Matrix4& matrix, uint32_t row, uint32_t column, uint16_t value);
// a x b: a applied first.
Matrix4 multiplyMatrix(const Matrix4& a, const Matrix4& b);
// a x b and a x c at once, each bit for bit what multiplyMatrix gives. `wide` takes 256-bit steps,
// only on a CPU with AVX2 (wideVertexBlocksAvailable).
void multiplyMatrixPair(const Matrix4& a, const Matrix4& b, const Matrix4& c, Matrix4& ab, Matrix4& ac,
                        bool wide = false);
// Adjugate divided by the determinant; a singular matrix gives non-finite values.
Matrix4 invertMatrix(const Matrix4& m);

// Whether the CPU runs the AVX2 copies of the pair-run steps.
bool widePairRunsAvailable();

struct RSPViewportEntry {
    float scale[3] = {};
    float scalePad = 0.0f;
    float translate[3] = {};
    float translatePad = 0.0f;
};

struct RSPTextureSettings {
    uint8_t tile = 0;
    uint8_t levels = 0; // the command's level field + 1
    uint8_t on = 0;
    uint16_t scaleS = 0;
    uint16_t scaleT = 0;
};

struct RSPLookAtEntry {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float pad = 0.0f;
};

struct RSPOtherMode {
    uint32_t low = 0;
    uint32_t high = 0;
};

// What the triangle paths need of a workload vertex's clip and screen positions: one byte per
// vertex in Workload::vertexStatus, written with the positions by every path that writes them
// (vertex loads, screen-position modifications, copies, the corners of lines), so a triangle reads
// three bytes instead of testing three positions.
struct VertexStatus {
    static constexpr uint8_t Behind = 1;    // clip w not above 0, or NaN
    static constexpr uint8_t ScreenNaN = 2; // in front, screen x or y NaN
    static constexpr uint8_t ScreenFar = 4; // in front, not NaN, screen x or y at least 4096 pixels out
    // A screen coordinate whose square reaches this (4096 pixels) is far: its position is not
    // precise enough to trust a triangle's winding.
    static constexpr float FarSquared = 16777216.0f;

    // The bits of a vertex from its clip w and screen x and y.
    static uint8_t of(float w, float x, float y) {
        if (!(w > 0.0f)) {
            return Behind;
        }
        if (x * x < FarSquared && y * y < FarSquared) {
            return 0;
        }
        return (std::isnan(x) || std::isnan(y)) ? ScreenNaN : ScreenFar;
    }
};

class RSP {
public:
    static constexpr uint32_t ModelStackDepth = 32;
    static constexpr uint32_t ProjectionStackDepth = 16;
    static constexpr uint32_t ModeStackDepth = 16; // viewports, geometry modes, other modes
    static constexpr uint32_t GroupStackDepth = 256;
    static constexpr uint32_t VertexCount = 256;
    static constexpr uint32_t LightSlots = 8;
    // The last light slot holds the ambient colour of the largest count.
    static constexpr uint32_t MaxLightCount = LightSlots - 1;
    static constexpr uint32_t ClipRatioCount = 4;
    static constexpr uint32_t SegmentCount = 16;

    explicit RSP(State& state);
    RSP(const RSP&) = delete;
    RSP& operator=(const RSP&) = delete;

    // --- Lifecycle and microcode ---
    // Every field with a reset value back to it (not the microcode constants, noNearClipping or
    // objRenderMode), then resetExtended.
    void reset();
    // The display-list extension's fields back to their defaults; also at every full sync.
    void resetExtended();
    // Every vertex-table entry back to unloaded (and none used by a triangle): at a reset and when
    // a workload begins, so that a triangle naming an entry no load of this workload filled draws
    // nothing instead of another vertex.
    void forgetVertices();
    // The identified microcode's constants and flags.
    void adoptGBI(const GBI& gbi);
    // A change closes the current draw call first.
    void setNoNearClipping(bool value);
    void setForceBranch(bool value) { extendedForceBranch = value ? 1 : 0; }

    // --- Addresses ---
    // A segmented address as an rdram offset; with extended addressing an address with bit 31
    // set is physical and returned unchanged.
    uint32_t fromSegmented(uint32_t address) const;
    // fromSegmented, then the 8-byte aligned 24-bit address, or the low 31 bits of a physical one.
    uint32_t fromSegmentedMasked(uint32_t address) const;
    // Indices of 16 or more are ignored.
    void setSegment(uint32_t index, uint32_t address);

    // --- Viewport ---
    void setViewport(uint32_t address, uint16_t origin, int16_t offsetX, int16_t offsetY);
    void setViewportAligned(uint32_t address) {
        setViewport(address, viewportOrigin, viewportOffsetX, viewportOffsetY);
    }
    void setViewportAlignment(uint16_t origin, int16_t offsetX, int16_t offsetY);
    void pushViewport();
    void popViewport();
    // Indices of 4 or more are ignored.
    void setClipRatio(uint32_t index, int16_t value);
    void setClipRatios(int16_t ratio);

    // --- Lights, look-at, fog ---
    // Indices of 8 or more are ignored.
    void setLight(uint32_t index, uint32_t address);
    // One 32-bit word of light record `index`, as the microcode's move-word writes it into the
    // light's memory: word 0 the colour, 1 its copy, 2 the direction, 3 the pad byte after it. The
    // game's light-colour macro writes words 0 and 1 with two commands. Words of 4 or more lie
    // past the record and are ignored.
    void setLightWord(uint32_t index, uint32_t word, uint32_t value);
    // Clamped to 7, so the ambient light is at most the eighth record.
    void setLightCount(uint32_t count);
    void setLookAt(bool y, uint32_t address);
    void setLookAtVectors(const float x[3], const float y[3]);
    void setFog(int32_t mul, int32_t offset);

    // --- Texture and modes ---
    void setTexture(uint8_t tile, uint8_t level, uint8_t on, uint16_t scaleS, uint16_t scaleT);
    void setGeometryMode(uint32_t bits);
    void clearGeometryMode(uint32_t bits);
    void modifyGeometryMode(uint32_t clearMask, uint32_t setBits);
    void pushGeometryMode();
    void popGeometryMode();
    // Lengths above 32 act as 32 and shifts above 31 as 31.
    void setOtherModeL(uint32_t length, uint32_t shift, uint32_t data);
    void setOtherModeH(uint32_t length, uint32_t shift, uint32_t data);
    void setOtherMode(uint32_t high, uint32_t low);
    void pushOtherMode();
    void popOtherMode();
    void setObjRenderMode(uint32_t mode);
    uint32_t geometryMode() const { return geometryModeStack[geometryModeStackSize - 1]; }
    const RSPOtherMode& otherMode() const { return otherModeStack[otherModeStackSize - 1]; }

    // --- Images: translated (not masked) and handed to the RDP ---
    void setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setDepthImage(uint32_t address);
    void setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);

    // --- Vertices (rsp_vertices.cpp) ---
    // Loads of `count` vertices into entries index to index + count - 1 of the vertex table: the
    // standard 16-byte format, the 12-byte format whose colour is an offset into the colour table,
    // and the extension's 24-byte format with the previous position. Ignored when they would reach
    // past entry 255 or their source (or a colour they name) lies outside the committed range.
    // Each appends its vertices and the records they refer to to the current workload.
    void setVertex(uint32_t address, uint32_t count, uint32_t index);
    void setVertexColorIndexed(uint32_t address, uint32_t count, uint32_t index);
    void setVertexColorBase(uint32_t address);
    void setExtendedVertex(uint32_t address, uint32_t count, uint32_t index);
    // Vertex-table entries [start, end) into the workload; `address` is the load's physical
    // address, which locates attribute-source data. The three differ in the source vertex size,
    // and the extended one finds the velocities already appended by its loader.
    void processVertices(uint32_t address, uint32_t start, uint32_t end);
    void processVerticesColorIndexed(uint32_t address, uint32_t start, uint32_t end);
    void processVerticesExtended(uint32_t address, uint32_t start, uint32_t end);
    // Slot 0 replaces positions, slot 1 velocities; other slots are ignored.
    void setVertexAttributeSource(uint32_t slot, bool enable, uint32_t dataAddress, uint32_t referenceAddress);
    // A vertex a triangle already uses is copied first, so drawn triangles keep the old data.
    // Indices of 256 or more, and vertices the current workload does not hold, are ignored.
    void modifyVertex(uint16_t index, uint16_t where, uint32_t value);
    // Appends a copy of every per-vertex entry of the workload vertex and returns its index; the
    // caller checks that the vertex exists.
    uint32_t copyVertex(uint32_t workloadIndex);
    // Depth branches: when taken the cursor moves to one command before the target, which must lie
    // in the committed range. An index of 256 or more never branches.
    void branchZ(uint32_t address, uint16_t index, uint32_t value, const DisplayList*& cursor);
    void branchW(uint32_t address, uint16_t index, uint32_t value, const DisplayList*& cursor);

    // --- Triangles, lines and projections (rsp_triangles.cpp) ---
    // rawIndices: a, b and c are workload vertex indices, not vertex-table entries. A triangle
    // naming an entry past the table or a vertex the workload does not hold is ignored.
    void drawIndexedTri(uint32_t a, uint32_t b, uint32_t c, bool rawIndices = false);
    // Two triangles of one command, (a, b, c) then (d, e, f), as vertex-table entries: the same
    // as drawing them one after the other, with the draw state checked once.
    void drawIndexedTriPair(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f);
    // A run of pair commands, entries[k] holding pair k's six vertex-table entries (at most
    // MaxPairRun): the same as drawIndexedTriPair for each in order. Once a pair has settled the
    // draw state, the pairs after it that name vertices of the first 64 the workload holds are
    // recorded together, the draw state checked once for them all.
    static constexpr uint32_t MaxPairRun = 32;
    void drawIndexedTriPairs(const uint32_t (*entries)[6], uint32_t count);
    // The same for a run of pair commands (at most MaxPairRun are read), each with its entries
    // in bits 17-23, 9-15 and 1-7 of its first word, then of its second.
    void drawIndexedTriPairCommands(const DisplayList* commands, uint32_t count);
    void drawIndexedLine(uint32_t a, uint32_t b, uint8_t width);
    // Pushes the projection side of the state into the workload when it changed and registers the
    // projection with the current framebuffer pair.
    void prepareDrawCall(uint8_t type);
    void startVertexTestZ(uint8_t index);
    void endVertexTestZ();
    // 1 perspective, 2 orthographic, from the projection matrix on top of its stack. Inline: every
    // triangle asks.
    uint8_t projectionType() const {
        const Matrix4& projection = projMatrixStack[projectionMatrixStackSize - 1];
        return (projection.m[3][3] == 0.0f && std::fabs(projection.m[1][1]) > 1e-6f)
                   ? uint8_t(ProjectionType::Perspective)
                   : uint8_t(ProjectionType::Orthographic);
    }

    // --- Matrices (rsp_matrices.cpp) ---
    void matrix(uint32_t address, uint8_t params);
    void matrixFloat(uint32_t address, uint8_t params);
    // params & projectionMask: the projection stack; & loadMask: load instead of multiply;
    // & pushMask: push first (model stack only; on a full stack the top is replaced).
    void applyMatrix(const Matrix4& m, uint32_t address, uint8_t params);
    // applyMatrix with the address already translated (fromSegmentedMasked), as a matrix command
    // has it from its block check.
    void applyMatrixAt(const Matrix4& m, uint32_t address, uint32_t physical, uint8_t params);
    // Copies the model stack's top one up (nothing on a full stack).
    void pushModelMatrix();
    void popMatrix(uint32_t count);
    void pushProjection();
    void popProjection();
    void loadMatrix(uint32_t address);
    void setModelViewProjChanged(bool value) { modelViewProjChanged = value ? 1 : 0; }
    void updateModelViewProj();
    // Offsets that are not a multiple of 4, and those outside the three ranges, are ignored.
    void setMatrixElement(uint16_t offset, uint32_t value);
    void loadExtraMatrixA(uint32_t address);
    void loadExtraMatrixB(uint32_t address);
    void pushMatrixGroup(uint32_t id, bool push, bool projection, uint8_t decompose, uint8_t pos, uint8_t rot,
                         uint8_t scale, uint8_t skew, uint8_t persp, uint8_t vert, uint8_t tc, uint8_t tile,
                         uint8_t lookAt, uint8_t order, uint8_t aspect, uint8_t edit, bool byAddress);
    void popMatrixGroup(uint8_t count, bool projection);

    State& parentState;
    Matrix4 modelMatrixStack[ModelStackDepth];
    uint32_t modelMatrixSegmentedAddressStack[ModelStackDepth] = {};
    uint32_t modelMatrixPhysicalAddressStack[ModelStackDepth] = {};
    uint32_t modelMatrixStackSize = 1;
    Matrix4 viewMatrixStack[ProjectionStackDepth];
    Matrix4 projMatrixStack[ProjectionStackDepth];
    Matrix4 viewProjMatrixStack[ProjectionStackDepth];
    Matrix4 invViewProjMatrixStack[ProjectionStackDepth];
    uint32_t projectionMatrixSegmentedAddressStack[ProjectionStackDepth] = {};
    uint32_t projectionMatrixPhysicalAddressStack[ProjectionStackDepth] = {};
    uint32_t projectionMatrixStackSize = 1;
    uint16_t curViewProjIndex = 0;
    uint16_t curWorldIndex = 0;
    uint16_t curFogIndex = 0; // fog record index + 1, 0 without fog
    uint16_t curLightIndex = 0;
    uint16_t curLookAtIndex = 0; // look-at record index << 2, with the texture-generation bits
    uint8_t curLightCount = 0;
    uint8_t projectionChanged = 0;
    uint8_t projectionInverseValid = 0;
    uint8_t viewportChanged = 0;
    Matrix4 modelViewProjMatrix;
    uint8_t modelViewProjChanged = 0;
    uint8_t modelViewProjInserted = 0;
    int32_t curProjectionIndex = -1;
    RSPViewportEntry viewportStack[ModeStackDepth];
    uint32_t viewportStackSize = 1;
    int16_t clipRatios[ClipRatioCount] = {1, 1, -1, -1}; // negative x, negative y, positive x, positive y
    // Loaded vertices as game memory holds them, four host-order words each: x and y, z and the
    // flag, s and t (the first of each pair in the high half), then the colour or normal r g b a
    // from the high byte down.
    uint32_t vertices[VertexCount][4] = {};
    // Vertex loads run blocks of eight where the CPU has AVX2 (set at construction); clearing it
    // keeps them to the baseline blocks of four, which give the same results.
    bool wideVertexBlocks = false;
    // Runs of pair commands are read four at a time with their entries' bits, their face indices
    // moved eight at a time and their drawn areas gathered two pairs at a time where the CPU has
    // AVX2 (set at construction); clearing it keeps them to the baseline copies, which give the
    // same results.
    bool widePairRuns = widePairRunsAvailable();
    // The workload vertex each entry names; UnloadedVertex for an entry no load filled. Past every
    // workload's vertices and far from the entries' own range, so that no run of entries starting
    // at it can pass for consecutive vertices that a workload holds.
    static constexpr uint32_t UnloadedVertex = 0x80000000u;
    uint32_t vertexIndices[VertexCount] = {};
    uint64_t usedVertexBits[VertexCount / 64] = {};
    uint8_t lights[LightSlots][16] = {}; // light records in the console's byte order
    uint32_t lightCount = 0;
    uint32_t fogRecordIndex = 0;
    uint32_t lightRecordIndex = 0;
    uint32_t lightRecordCount = 0;
    uint32_t lookAtRecordIndex = 0;
    uint32_t vertexColorBase = 0;
    uint8_t fogChanged = 1;
    uint8_t lightsChanged = 0;
    uint8_t lookAtChanged = 1;
    RSPLookAtEntry lookAt[2]; // x direction, y direction
    RSPOtherMode otherModeStack[ModeStackDepth];
    uint32_t otherModeStackSize = 1;
    uint32_t geometryModeStack[ModeStackDepth] = {};
    uint32_t geometryModeStackSize = 1;
    RSPTextureSettings textureSettings;
    uint32_t objRenderMode = 0;
    // The two-dimensional microcodes' object records: the last object command's bytes in the
    // console's byte order, the status words that tell which object textures TMEM holds, and the
    // object texture state (0x80 after a reset, 0x81 after a load).
    static constexpr uint32_t ObjectBufferBytes = 256;
    static constexpr uint32_t ObjectStatusWords = 4;
    uint8_t objBuffer[ObjectBufferBytes] = {};
    uint32_t objStatus[ObjectStatusWords] = {};
    uint8_t objTextureState = 0;
    float fogMul = 0.0f;
    float fogOffset = 0.0f;
    uint8_t noNearClipping = 0;
    uint8_t pointLighting = 0; // the identified microcode's vertex lighting knows point lights
    uint32_t cullBothMask = 0;
    uint32_t cullFrontMask = 0;
    uint32_t projectionMask = 0;
    uint32_t loadMask = 0;
    uint32_t pushMask = 0;
    uint32_t shadingSmoothMask = 0;
    uint32_t segments[SegmentCount] = {};
    uint16_t viewportOrigin = 0x800;
    int16_t viewportOffsetX = 0;
    int16_t viewportOffsetY = 0;
    uint16_t viewportOriginStack[ModeStackDepth] = {};
    uint8_t vertexTestZ = 0; // 0 none, 1 start, 2 end
    uint32_t vertexTestIndex = 0;
    TransformGroup modelGroupStack[GroupStackDepth];
    uint32_t modelGroupStackSize = 1;
    uint8_t modelGroupChanged = 0;
    uint32_t modelGroupIndex = 0;
    TransformGroup projGroupStack[GroupStackDepth];
    uint32_t projGroupStackSize = 1;
    uint8_t projGroupChanged = 0;
    uint32_t projGroupIndex = 0;
    Matrix4 extraMatrixA = IdentityMatrix;
    Matrix4 extraMatrixAInverse = IdentityMatrix;
    Matrix4 extraMatrixB = IdentityMatrix;
    Matrix4 extraMatrixBInverse = IdentityMatrix;
    Matrix4 extraMatrix = IdentityMatrix; // extraMatrixA x extraMatrixB
    Matrix4 extraMatrixInverse = IdentityMatrix;
    Matrix3Rows extraMatrixRows;          // the first three rows of extraMatrix: turns light and look-at directions
    uint32_t attributeSourceData[2] = {}; // slot 0 positions, slot 1 velocities
    uint32_t attributeSourceReference[2] = {};
    uint8_t attributeSourceEnabled[2] = {};
    uint8_t extendedForceBranch = 0;

private:
    // processVertices with the source vertex size; `extended` when the loader appended the
    // velocities. With `source` the entries are read from there (game memory holding the standard
    // format) and copied into the table on the way, instead of read from the table.
    void processVertexRange(uint32_t address, uint32_t start, uint32_t end, uint32_t sourceSize, bool extended,
                            const uint32_t (*source)[4] = nullptr);
    // Its steps, in order. The world transform of a changed model, view or projection matrix, with
    // the model matrix's addresses and group.
    void appendWorldTransform(Workload& workload);
    // The light, fog and look-at records of the geometry mode `mode`, appended when their source
    // changed since the last load; their indices go into the members and into `settings`.
    void appendLightRecords(Workload& workload, uint32_t mode, VertexLoadSettings& settings);
    void appendFogRecord(Workload& workload, uint32_t mode, VertexLoadSettings& settings);
    void appendLookAtRecord(Workload& workload, uint32_t mode, VertexLoadSettings& settings);
    // The per-vertex arrays grown and written for entries [start, end), positions from an
    // attribute source where one is set; `settings` holds the record indices.
    void writeLoadedVertices(Workload& workload, uint32_t address, uint32_t start, uint32_t end, uint32_t sourceSize,
                             bool extended, const uint32_t (*source)[4], VertexLoadSettings& settings);
    // The used bits of entries [start, end) cleared, a word at a time.
    void clearUsedVertexBits(uint32_t start, uint32_t end);
    // The velocities of the `count` vertices from workload vertex `base` read from the velocity
    // attribute source, when its block lies in game memory.
    void readVelocitySource(Workload& workload, uint32_t address, uint32_t sourceSize, size_t base, size_t count);
    // The rdram offset of an attribute source's data for a load from physical `address`.
    uint64_t attributeBlock(uint32_t slot, uint32_t address, uint32_t sourceSize) const;
    // The workload vertex a vertex-table entry maps to, false when the workload does not hold it.
    bool workloadVertex(const Workload& workload, uint32_t index, uint32_t& vertex) const;
    bool isUsed(uint32_t index) const { return (usedVertexBits[index >> 6] >> (index & 63) & 1) != 0; }
    void setUsed(uint32_t index) { usedVertexBits[index >> 6] |= uint64_t(1) << (index & 63); }
    void clearUsed(uint32_t index) { usedVertexBits[index >> 6] &= ~(uint64_t(1) << (index & 63)); }
    // The viewport's rectangle and its clip-ratio area in 10.2, each within the scissor, for the
    // viewport, clip ratios and scissor in use: kept until one of them changes, since every
    // triangle needs them.
    struct ViewportRects {
        RSPViewportEntry viewport;
        int16_t clipRatios[ClipRatioCount] = {};
        FixedRect scissor;
        FixedRect areaInScissor;
        FixedRect clipAreaInScissor;
        bool areaInScissorNull = true;
        bool clipAreaInScissorNull = true;
        bool valid = false;
    };
    const ViewportRects& viewportRects(const FixedRect& scissor);
    void refreshViewportRects(const FixedRect& scissor);
    ViewportRects viewportRectCache;
    // The union of the texel boxes triangles grew the draw's tile records by, since the State last
    // made tile records (its textureTileEpoch) for this workload: a box inside it grows nothing.
    struct TexelCover {
        uint64_t epoch = 0;
        const Workload* workload = nullptr;
        float minS = std::numeric_limits<float>::infinity();
        float minT = std::numeric_limits<float>::infinity();
        float maxS = -std::numeric_limits<float>::infinity();
        float maxT = -std::numeric_limits<float>::infinity();
    };
    TexelCover texelCover;
    // Grows the draw's tile records by the texels of the triangles' workload vertices (three per
    // triangle).
    template <uint32_t Count>
    void growTexelBounds(Workload& workload, DrawCall& draw, const uint32_t (&triangles)[Count][3]);
    // The same for `vertexCount` workload vertices: the tile records grow by the box of them all.
    void growTexelBoundsOf(Workload& workload, DrawCall& draw, const uint32_t* vertices, uint32_t vertexCount);
    // The same with their box already folded (low and high in the low lanes, s then t) and the
    // lanes where a coordinate was NaN set in `unordered`.
    void growTexelBox(Workload& workload, DrawCall& draw, const uint32_t* vertices, uint32_t vertexCount, __m128 low,
                      __m128 high, __m128 unordered);
    // drawIndexedTri and drawIndexedTriPair: the triangles in order, each dropped on its own
    // when it names a vertex that is not there.
    template <uint32_t Count, bool RawIndices>
    void drawTriangles(const uint32_t (&entries)[Count][3]);
    // The triangles that remain, as workload vertex indices: the draw state, face indices, texels
    // and the areas they grow. Front culling reverses their winding in place.
    template <uint32_t Count>
    void recordTriangles(Workload& workload, uint32_t mode, uint32_t (&triangles)[Count][3]);
    // Records the leading pairs of `entries` that need no draw-state change and take the usual
    // pair path (every entry among the first 64, every vertex held), as drawIndexedTriPair would
    // record them one by one; returns how many it took (0 when the draw state is not settled).
    uint32_t recordSettledPairs(const uint32_t (*entries)[6], uint32_t count);
    // Records a whole run of pair commands at once when every entry lies among the first 64 and
    // names a vertex the workload holds, and the first pair's settling leaves the draw state
    // settled; false, with nothing recorded, otherwise.
    bool recordPairCommands(const DisplayList* commands, uint32_t count);
    // Whether recordTriangles would find nothing to change before a triangle under `mode` and the
    // projection type `type` (projectionType's): the draw call stays open with its status, and the
    // vertex status covers every vertex held.
    bool pairRunSettled(Workload& workload, uint32_t mode, uint8_t type);
    // What recordSettledPairs records for `taken` pairs of workload vertices, wound for the
    // back-face test, whose vertex-table entries are the bits of `used`. A vertexRun other than 0
    // says that those entries name the vertexRun consecutive vertices from firstVertex.
    void recordMappedPairs(Workload& workload, uint32_t mode, const uint32_t (*pairs)[2][3], uint32_t taken,
                           uint64_t used, uint32_t firstVertex, uint32_t vertexRun);
    // What passes between its steps: the pairs' face indices as written into the workload (six
    // workload vertices per pair), the run, the status bits of every vertex the pairs use, and the
    // range of the run's screen positions once it is known.
    struct MappedPairRun {
        const uint32_t* faceIndices = nullptr;
        uint32_t taken = 0;
        uint32_t firstVertex = 0;
        uint32_t vertexRun = 0;
        uint32_t anyUsedStatus = 0;
        bool screenRangeKnown = false;
        __m128 screenLow{};
        __m128 screenHigh{};
    };
    // Its steps, always inlined into its frame. The world-matrix range and the texel box of the vertices the
    // entries of `used` name, and their status bits.
    inline void gatherMappedPairVertices(Workload& workload, uint64_t used, MappedPairRun& run);
    // The pair's areas grown by pairs whose vertices all have plain positions, within a clip area
    // that is not null: nothing when the areas already hold the run's screen box.
    inline void mergePlainPairAreas(Workload& workload, FramebufferPair& pair, const FixedRect& scissor,
                                    const ViewportRects& rects, bool cull, MappedPairRun& run);
    // The same for any pairs: those with a status bit triangle by triangle, the others lane by lane.
    inline void mergeMixedPairAreas(Workload& workload, FramebufferPair& pair, const FixedRect& scissor,
                                    const ViewportRects& rects, bool cull, const MappedPairRun& run);
    // The draw-state steps recordTriangles takes before its first triangle: image changes, the
    // projection, the texture settings and the draw status. Gives the projection type it used.
    uint8_t settleDrawState(Workload& workload);
    // Whether the pair `flat` takes the usual pair path; if so, settles the draw state for it as
    // drawIndexedTriPair would, so that a run of pairs can start with it.
    bool settleForPair(const uint32_t* flat);
    // Whether a depth branch is forced by the extension or the enhancement setting.
    bool branchForced() const;
    void branchTo(uint32_t address, const DisplayList*& cursor) const;
    // The masked rdram offset of a block of `size` bytes at a segmented address; false when the
    // block does not lie wholly in the committed range.
    // Inline where the loads use it (rsp_addressing.h).
    inline bool blockAddress(uint32_t address, uint32_t size, uint32_t& offset) const;
    void setOtherModeWord(bool high, uint32_t length, uint32_t shift, uint32_t data);
    void loadExtraMatrix(Matrix4& target, Matrix4& inverse, uint32_t address);
};

} // namespace Vexil
