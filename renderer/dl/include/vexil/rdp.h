#pragma once
// The rasteriser's record: texture, colour and depth images, the eight tiles, a model of TMEM
// with its load bookkeeping, the combiner and other-mode words, the colours, primitive depth,
// scissor, conversion and key values, and the display-list extension's additions (rectangle and
// scissor alignment, extended draw flags, 16-deep stacks of the colours, combiner and scissor).
//
// Setters store their value and mark the State's change set (State::markChange); the combiner
// and other-mode setters compare first, so a list that repeats them does not split draw calls.
// Colour and depth image changes are only remembered and take effect when the next draw opens
// its framebuffer pair (applyImageChanges). Colours are turned into floats once, when set.
//
// Image addresses come from display lists: they are masked to 24 bits, or to 31 bits for a
// physical address under extended addressing, and are never read here.
//
// Gfx Thread only; no lock.

#include <cstdint>
#include <vector>

#include "vexil/fixed_rect.h"
#include "vexil/rdp_records.h"

namespace Vexil {

class State;
struct DisplayList;
struct DrawCall;
struct Workload;
struct GBI;
struct TMEMRegion;

// The alignment of rectangles or scissors to the colour image's edges. Coordinates are 10.2
// fixed point; an origin is a position across the colour image in 1/1024 of its width, and an
// edge aligned to origin o moves by (width x o) >> 8; 0x800 or more aligns nothing.
struct RectAlignment {
    uint16_t leftOrigin = 0x800;
    uint16_t rightOrigin = 0x800;
    int32_t leftOffset = 0;
    int32_t topOffset = 0;
    int32_t rightOffset = 0;
    int32_t bottomOffset = 0;
    int32_t minX = INT32_MIN;
    int32_t minY = INT32_MIN;
    int32_t maxX = INT32_MAX;
    int32_t maxY = INT32_MAX;

    bool operator==(const RectAlignment& other) const = default;
};

// Which stack a depth in RDP::stackSizes belongs to.
enum class RDPStack : uint32_t {
    Combine = 0,
    EnvColor = 1,
    PrimColor = 2, // with the primitive LOD
    PrimDepth = 3, // never pushed: stays at depth 1
    BlendColor = 4,
    FogColor = 5,
    FillColor = 6,
    Scissor = 7, // with the scissor mode and both origins
    Count = 8,
};

class RDP {
public:
    static constexpr uint32_t TMEMBytes = 4096;
    static constexpr uint32_t TMEMWords = 512;
    static constexpr uint32_t TileCount = 8;
    static constexpr uint32_t StackDepth = 16;

    // A raw RDP command cut off at the end of a raw command list, completed by the next one.
    struct PartialCommand {
        uint32_t filled = 0;
        uint32_t remaining = 0;
        alignas(8) uint8_t bytes[256] = {}; // read as commands
    };
    // Scratch of the raw triangle command.
    struct TriangleScratch {
        std::vector<const DisplayList*> commands;
        std::vector<float> positions; // four per vertex
        std::vector<float> colors;    // four per vertex
        std::vector<float> texcoords; // two per vertex
    };

    explicit RDP(State& state);
    RDP(const RDP&) = delete;
    RDP& operator=(const RDP&) = delete;

    // Entry 0 of every stack and the depths, the conversion and key values, the scissor and the
    // extension state; TMEM, images, tiles and load records are kept.
    void reset();
    // Only the extension state: scissor origins, extended flags, alignments, rectangle flag and
    // automatic alignment. Also at every full sync.
    void resetExtended();

    // The 24-bit address, or the 31 bits of a physical one under extended addressing.
    uint32_t maskAddress(uint32_t address) const;
    // x moved by the origin's share of the colour image width (origins of 0x800 or more: none).
    int32_t alignX(int32_t x, uint16_t origin) const;

    void setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setDepthImage(uint32_t address);
    void setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setCombine(uint64_t combiner);
    // Tile numbers wrap at 8.
    void setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette, uint8_t cmt,
                 uint8_t cms, uint8_t maskt, uint8_t masks, uint8_t shiftt, uint8_t shifts);
    // setTile with its fields taken straight from the command's two words.
    void setTileWords(uint32_t word0, uint32_t word1);
    void setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    void setTileReplacementHash(uint8_t tile, uint64_t hash);
    void clearTileReplacementHash(uint8_t tile);
    void setEnvColor(uint32_t rgba);
    void setPrimColor(uint32_t lodFraction, uint32_t minLevel, uint32_t rgba);
    void setBlendColor(uint32_t rgba);
    void setFogColor(uint32_t rgba);
    void setFillColor(uint32_t color);
    void setOtherMode(uint32_t high, uint32_t low);
    void setPrimDepth(uint32_t z, uint32_t dz);
    void setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry);
    void setScissorAligned(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry,
                           const RectAlignment& alignment);
    void setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5);
    void setKeyR(uint32_t center, uint32_t scale, uint32_t width);
    void setKeyGB(uint32_t centerG, uint32_t scaleG, uint32_t widthG, uint32_t centerB, uint32_t scaleB,
                  uint32_t widthB);
    void setRectAlignment(const RectAlignment& alignment) { rectAlignment = alignment; }
    void setScissorAlignment(const RectAlignment& alignment) { scissorAlignment = alignment; }
    void setRectFlag(uint8_t flag) { rectFlag = flag; }
    void setRectAutoAlignment(uint8_t value) { rectAutoAlignment = value; }
    void setForceUpscale2D(uint8_t value);
    void setBilerpMode(uint8_t mode);
    void setForceScaleLOD(uint8_t value);

    // Pushes copy the current entry one up (at depth 16 nothing); pops drop one entry (at depth 1
    // nothing) and mark their kind.
    void pushCombine();
    void popCombine();
    void pushEnvColor();
    void popEnvColor();
    void pushPrimColor();
    void popPrimColor();
    void pushBlendColor();
    void popBlendColor();
    void pushFogColor();
    void popFogColor();
    void pushFillColor();
    void popFillColor();
    void pushScissor();
    void popScissor();

    // When the colour or depth image changed: closes the draw call and the current pair (reason 3
    // for a colour change, else 4), opens a pair for the current images and marks FramebufferPair.
    void applyImageChanges();

    // --- Rectangles and raw triangles (rdp_rectangles.cpp) ---
    // Coordinates are 10.2 fixed point, s and t s10.5, dsdx and dtdy s5.10. Every rectangle is a
    // draw call of its own in a rectangle projection of the current pair: a unit quad of six
    // vertices that the frame side maps onto the draw call's rectangle.
    void fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry);
    void fillRectAligned(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const RectAlignment& alignment);
    void textureRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t,
                     int16_t dsdx, int16_t dtdy, bool flip);
    void textureRectAligned(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t,
                            int16_t dsdx, int16_t dtdy, bool flip, const RectAlignment& alignment);
    // The core of the four above; an empty rectangle (after alignment and the lower-right fix) is
    // dropped before anything is recorded.
    void drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy,
                  bool flip, const RectAlignment& alignment);
    // The alignment an automatically aligned rectangle gets from its position on a 4:3 image.
    RectAlignment autoAlignRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry,
                                const RectAlignment& alignment) const;
    // `count` screen-space triangles: four position floats (x and y in pixels), two texture
    // coordinates and four colour floats per vertex, three vertices each. Consecutive calls with
    // unchanged state add to one draw call.
    void drawTriangles(uint32_t count, const float* positions, const float* texcoords, const float* colors,
                       uint8_t tile, uint8_t levels);
    // Widens the texel bounds of the draw call's tiles by a coordinate in texels.
    void extendTileCoordBounds(float s, float t);
    // The same for every coordinate in [minS, maxS] x [minT, maxT] at once.
    void extendTileCoordRange(float minS, float minT, float maxS, float maxT);

    // The texture-tile records of a draw-status update, taken from the last ones computed when
    // everything they are computed from is the same: the draw's tile count and texturing, the
    // palette mode (`tlut`), each tile's descriptor and replacement hash, and a TMEM that holds no
    // framebuffer region (so no tile copy can serve them). Appends copies of the records to the
    // workload's tile arrays (at draw.tileIndex, their end) and returns true, or returns false and
    // appends nothing. Both are defined with the draw-status update (state_draws.cpp), this one
    // inline there, its one caller.
    inline bool reuseTileRecords(Workload& target, const DrawCall& draw, uint32_t tlut) const;
    // Keeps the records just computed into those slots, with what they were computed from, for
    // reuseTileRecords; forgets them when they cannot be reused.
    void keepTileRecords(const Workload& target, const DrawCall& draw, uint32_t tlut);

    // --- TMEM loads (rdp_loads.cpp) ---
    // At command time: the tile's size, the load operation in the workload, the developer
    // messages and the framebuffer bookkeeping. No TMEM byte is written until the replay.
    void loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    void loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt);
    void loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    // With checking, the framebuffer bookkeeping of a load; without, its replay into TMEM, which
    // reads nothing when the load's source reaches outside the committed range.
    void applyLoadTile(const TileDescriptor& tile, const ImageDescriptor& image, bool checking);
    void applyLoadBlock(const TileDescriptor& tile, const ImageDescriptor& image, bool checking);
    void applyLoadTLUT(const TileDescriptor& tile, const ImageDescriptor& image, bool checking);
    // Whether this CPU can copy TMEM runs four words at a time (AVX2).
    static bool wideTMEMCopiesAvailable();
    // Closes the current pair when game memory [start, end) overlaps what it drew.
    void checkFramebufferSampling(uint64_t start, uint64_t end);
    void requestTileCopy(uint32_t tmemWord, uint32_t wordCount, uint32_t tmemMask, uint64_t start, uint64_t end,
                         uint32_t lineTexels, uint32_t rows, bool rgba32, bool findSource);
    // Whether a load tile of these coordinates would be served by a framebuffer tile copy; the
    // tile's size is not changed.
    bool probeFramebufferTileSource(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    // The hash a texture pack replaces a whole tile-sized load by, and whether it does.
    bool hashTileReplacement(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt, uint8_t a8,
                             uint8_t b8, uint16_t c16, uint16_t d16, uint64_t& hashOut);

    // Current entries.
    uint32_t depth(RDPStack stack) const { return uint32_t(stackSizes[uint32_t(stack)]); }
    uint64_t combine() const { return combineStack[depth(RDPStack::Combine) - 1]; }
    const float* envColor() const { return envColorStack[depth(RDPStack::EnvColor) - 1]; }
    const float* primColor() const { return primColorStack[depth(RDPStack::PrimColor) - 1]; }
    const float* primLOD() const { return primLODStack[depth(RDPStack::PrimColor) - 1]; }
    const float* primDepth() const { return primDepthStack[depth(RDPStack::PrimDepth) - 1]; }
    const float* blendColor() const { return blendColorStack[depth(RDPStack::BlendColor) - 1]; }
    const float* fogColor() const { return fogColorStack[depth(RDPStack::FogColor) - 1]; }
    uint32_t fillColor() const { return fillColorStack[depth(RDPStack::FillColor) - 1]; }
    const FixedRect& scissor() const { return scissorStack[depth(RDPStack::Scissor) - 1]; }
    uint8_t scissorMode() const { return scissorModeStack[depth(RDPStack::Scissor) - 1]; }
    uint16_t scissorLeftOrigin() const { return scissorLeftOriginStack[depth(RDPStack::Scissor) - 1]; }
    uint16_t scissorRightOrigin() const { return scissorRightOriginStack[depth(RDPStack::Scissor) - 1]; }

    uint8_t tmem[TMEMBytes] = {};
    ImageDescriptor textureImage;
    TileDescriptor tiles[TileCount];
    uint64_t tileReplacementHash[TileCount] = {}; // 0 none; else the hash that stands for the tile's TMEM
    ImageDescriptor colorImage;
    uint8_t colorImageChanged = 0;
    uint32_t depthImageAddress = 0;
    uint8_t depthImageChanged = 0;
    RectAlignment rectAlignment;
    RectAlignment scissorAlignment;
    uint8_t rectFlag = 0;
    uint16_t scissorLeftOriginStack[StackDepth] = {};
    uint16_t scissorRightOriginStack[StackDepth] = {};
    uint32_t extendedFlags = 0; // bit 0 force upscale 2D, bits 1-2 bilerp mode, bit 3 force scale LOD
    uint8_t rectAutoAlignment = 0;
    LoadOperation tmemLoadOperations[TMEMWords]; // by TMEM word: the last load whose tile started there
    // Whether the replay copies runs of TMEM words four at a time (AVX2), else one at a time.
    bool wideTMEMCopies = false;
    const GBI* rawCommandTable = nullptr;
    uint8_t rawCommandWords[256] = {}; // length in commands of each raw command, by opcode
    State& state;
    struct OtherModeWords {
        uint32_t low = 0;  // L
        uint32_t high = 0; // H
    } otherMode;
    uint64_t combineStack[StackDepth] = {};
    float envColorStack[StackDepth][4] = {}; // (R, G, B, A) / 255
    float primColorStack[StackDepth][4] = {};
    float primLODStack[StackDepth][4] = {};   // (LOD fraction / 256, minimum level / 32, spare, spare)
    float primDepthStack[StackDepth][4] = {}; // (z / 32768, dz / 65535, spare, spare)
    float blendColorStack[StackDepth][4] = {};
    float fogColorStack[StackDepth][4] = {};
    uint32_t fillColorStack[StackDepth] = {};
    FixedRect scissorStack[StackDepth];
    uint8_t scissorModeStack[StackDepth] = {};
    int32_t stackSizes[uint32_t(RDPStack::Count)] = {1, 1, 1, 1, 1, 1, 1, 1};
    int32_t convertK[6] = {}; // K0 to K5 as the command gives them
    float keyCenter[4] = {};  // (R, G, B, spare) / 255
    float keyScale[4] = {};
    PartialCommand partialCommand;
    TriangleScratch triangleScratch;
    std::vector<TMEMRegion*> tileCopyReferences; // the framebuffer manager's records of the last tile copy
    std::vector<TMEMRegion*> regionScratch;      // records of TMEM regions without a tile copy, not used
    // The last texture-tile records computed, for reuseTileRecords: one or two of them.
    struct KeptTileRecords {
        uint32_t count = 0; // 0: none kept
        uint32_t tlut = 0;
        uint8_t textureOn = 0;
        TileDescriptor tiles[2];
        uint64_t hashes[2] = {};
        TextureTile records[2];
        RDPTile gpuTiles[2];
    } keptTileRecords;

private:
    // The developer warnings about a load, its bookkeeping, its load operation in the workload and
    // the Texture change.
    void recordLoad(LoadOperationType type, uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    // recordLoad's developer warnings (developer mode only), out of the load's way.
    void warnAboutLoad(Workload& workload, LoadOperationType type, uint8_t tileNumber, const TileDescriptor& descriptor,
                       const ImageDescriptor& image);
    // Merges a texel coordinate into the tile records of the draw call.
    void mergeTexel(float s, float t);
    // Pushes or pops a stack of this depth index; true when the depth changed.
    bool pushStack(RDPStack stack);
    bool popStack(RDPStack stack);
};

} // namespace Vexil
