#pragma once
// Rasteriser-side records that display-list interpretation writes into a workload and the frame
// side, the texture cache and the shaders read: shader descriptions, the per-draw GPU parameters,
// tile descriptors, texture images, TMEM load operations and the three per-tile records.
//
// Records marked GPU are read by the shaders as they lie (little-endian, the offsets asserted
// below), so their field order and widths are part of the shader interface.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Vexil {

// The key of a specialised raster shader: the draw's colour-combiner words, its other-mode words
// and its render flags (vexil/render_flags.h). Two descriptions are the same shader exactly when
// all 20 bytes are equal.
struct ShaderDescription {
    uint32_t ccL = 0;
    uint32_t ccH = 0;
    uint32_t omL = 0;
    uint32_t omH = 0;
    uint32_t flags = 0;

    bool operator==(const ShaderDescription& other) const = default;

    // XXH3-64 (seed 0) of the 20 bytes as they lie in memory.
    uint64_t hash() const;
    // The shader text that initialises a RenderParams record `rp` with the five words:
    // "RenderParams rp;rp.omL = <omL>U;rp.omH = <omH>U;rp.ccL = <ccL>U;rp.ccH = <ccH>U;rp.flags = <flags>;"
    // with the numbers in unsigned decimal.
    std::string toShaderText() const;
};

// GPU: one per draw call, in draw order, a copy of the draw's shader description.
struct RenderParams {
    uint32_t ccL = 0;
    uint32_t ccH = 0;
    uint32_t omL = 0;
    uint32_t omH = 0;
    uint32_t flags = 0;
};

// GPU: the colours and coefficients of one draw call, in draw order.
struct RDPParams {
    float primColor[4] = {};
    float primLOD[2] = {};
    float primDepth[2] = {};
    float envColor[4] = {};
    float fogColor[4] = {};
    float blendColor[4] = {};
    float keyCenter[3] = {};
    float keyCenterPad = 0.0f;
    float keyScale[3] = {};
    float keyScalePad = 0.0f;
    int32_t convertK[6] = {};
    uint32_t convertKPad[2] = {}; // the draw call's fill colour and the word after it
};

// The clamp bit of a tile's cms and cmt (bit 0 is mirror).
inline constexpr uint32_t TileClampBit = 2;

// One of the RDP's eight tiles. Coordinates are 10.2 fixed point; after a load block lrt holds dxt.
struct TileDescriptor {
    uint8_t fmt = 0;
    uint8_t siz = 0;   // 0 4-bit, 1 8-bit, 2 16-bit, 3 32-bit texels
    uint16_t line = 0; // row pitch in 8-byte TMEM words
    uint16_t tmem = 0; // start in 8-byte TMEM words
    uint8_t palette = 0;
    uint8_t cms = 0;
    uint8_t cmt = 0;
    uint8_t masks = 0;
    uint8_t maskt = 0;
    uint8_t shifts = 0;
    uint8_t shiftt = 0;
    uint8_t pad = 0;
    uint16_t uls = 0;
    uint16_t ult = 0;
    uint16_t lrs = 0;
    uint16_t lrt = 0;
};

// How the texture decoder turns a tile's 16-bit YUV texels into colours (texel_formats.hlsli):
// whether the draw's texture pipeline converts them, and its SetConvert K0 to K3 (9-bit values as
// the command gives them). The default is the console's standard coefficients, converting.
struct YUVConversion {
    bool enabled = true;
    int32_t k[4] = {175, 0x1D5, 0x1A7, 222};
    bool operator==(const YUVConversion&) const = default;

    // A draw's: its texture-convert mode (other-mode high word bits 9 to 11) converts in the first
    // cycle when bit 11 is clear and in the second (two-cycle mode only) when bit 10 is clear; its
    // texels are decoded converted unless every cycle it runs only filters.
    static YUVConversion ofDraw(uint32_t otherModeHigh, const int32_t (&convertK)[6]) {
        YUVConversion conversion;
        const bool twoCycles = ((otherModeHigh >> 20) & 3u) == 1u;
        conversion.enabled = (otherModeHigh & 0x800u) == 0 || (twoCycles && (otherModeHigh & 0x400u) == 0);
        for (uint32_t i = 0; i < 4; i++) {
            conversion.k[i] = convertK[i] & 0x1FF;
        }
        return conversion;
    }
};

// An image in game memory: the texture image a load reads (a load's `texture`, also called its
// texture image record) and the colour image.
struct ImageDescriptor {
    uint32_t address = 0; // offset into rdram
    uint8_t fmt = 0;
    uint8_t siz = 0;
    uint16_t width = 0; // pixels (texels) per row
};
using TextureImage = ImageDescriptor;

enum class LoadOperationType : uint32_t {
    Tile = 0,
    Block = 1,
    TLUT = 2,
};

// One TMEM load, as recorded at command time and replayed at the full sync.
struct LoadOperation {
    LoadOperationType type = LoadOperationType::Tile;
    TileDescriptor tile;     // the loaded tile after the load updated its size
    ImageDescriptor texture; // the texture image at the time of the load
    uint8_t tileIndex = 0;
    uint16_t uls = 0; // the command's coordinates; for Block lrt is dxt
    uint16_t ult = 0;
    uint16_t lrs = 0;
    uint16_t lrt = 0;
};

// GPU: one per tile a draw samples, parallel to the texture tiles.
struct RDPTile {
    uint32_t fmt = 0;
    uint32_t siz = 0;
    uint32_t stride = 0;  // line x 8
    uint32_t address = 0; // tmem x 8
    uint32_t palette = 0;
    uint32_t masks = 0; // 1 << mask, 0 for mask 0
    uint32_t maskt = 0;
    float shifts = 0.0f; // the shift as a scale factor
    float shiftt = 0.0f;
    float uls = 0.0f;
    float ult = 0.0f;
    float lrs = 0.0f;
    float lrt = 0.0f;
    uint32_t cms = 0; // bit 0 mirror, bit 1 clamp
    uint32_t cmt = 0;
    uint32_t nativeSampler = 0; // which fixed sampler can stand for the tile's addressing, 0 none
};

// GPU: the texture slot and sampling values of one tile, filled by the framebuffer renderer.
struct GPUTile {
    float ulScale[2] = {};
    float tcScale[2] = {};
    int32_t texelShift[2] = {};
    int32_t texelMask[2] = {};
    float textureDimensions[3] = {};
    uint32_t textureIndex = 0;
    uint32_t flags = 0;
    uint32_t drawSlot = 0;
    uint32_t pad[2] = {};
};

// One per tile a draw samples (the workload's 72-byte tile records, kept on the CPU): what the
// display-list side found out about the tile and what the frame side needs to bind its texture.
struct TextureTile {
    TileDescriptor tile;      // the draw-time copy of the RDP's tile
    uint64_t hash = 0;        // texture hash, or the tile-copy id when framebufferFastPath is set
    uint16_t sampleWidth = 0; // texels; above 4096 means not computed yet
    uint16_t sampleHeight = 0;
    uint16_t lineWidth = 0; // the tile's line in texels
    uint32_t tlut = 0;      // other-mode high word & 0xC000
    int32_t minS = 0;       // bounds of the sampled texel coordinates, before the tile's shift
    int32_t minT = 0;
    int32_t maxS = 0;
    int32_t maxT = 0;
    uint8_t fromFramebuffer = 0;     // loaded from memory a framebuffer of the workload occupies
    uint8_t framebufferFastPath = 0; // sampled through a tile copy (the copy flag)
    uint16_t loadedWidth = 0;        // the extent the load or tile copy provided
    uint16_t loadedHeight = 0;
    uint8_t needsReinterpretation = 0; // the copy's conversion byte
    uint8_t framebufferSiz = 0;
    uint8_t framebufferFmt = 0;
    uint8_t rawTMEM = 0; // the shader samples TMEM bytes (the TMEM-overflow byte)
    uint8_t valid = 0;   // the draw really samples this tile (the used flag)
};

static_assert(sizeof(ShaderDescription) == 20);
static_assert(sizeof(RenderParams) == 20);
static_assert(sizeof(RDPParams) == 144);
static_assert(offsetof(RDPParams, envColor) == 32 && offsetof(RDPParams, keyCenter) == 80 &&
              offsetof(RDPParams, convertK) == 112);
static_assert(sizeof(TileDescriptor) == 22);
static_assert(offsetof(TileDescriptor, uls) == 14);
static_assert(sizeof(ImageDescriptor) == 8);
static_assert(sizeof(LoadOperation) == 48);
static_assert(offsetof(LoadOperation, texture) == 28 && offsetof(LoadOperation, uls) == 38);
static_assert(sizeof(RDPTile) == 64);
static_assert(offsetof(RDPTile, shifts) == 28 && offsetof(RDPTile, nativeSampler) == 60);
static_assert(sizeof(GPUTile) == 64);
static_assert(offsetof(GPUTile, textureDimensions) == 32 && offsetof(GPUTile, textureIndex) == 44 &&
              offsetof(GPUTile, flags) == 48 && offsetof(GPUTile, drawSlot) == 52);
static_assert(sizeof(TextureTile) == 72);
static_assert(offsetof(TextureTile, hash) == 24 && offsetof(TextureTile, valid) == 70);
// The four texel bounds lie side by side, as the rectangle path updates them in one register.
static_assert(offsetof(TextureTile, minT) == offsetof(TextureTile, minS) + 4 &&
              offsetof(TextureTile, maxS) == offsetof(TextureTile, minS) + 8 &&
              offsetof(TextureTile, maxT) == offsetof(TextureTile, minS) + 12);

} // namespace Vexil
