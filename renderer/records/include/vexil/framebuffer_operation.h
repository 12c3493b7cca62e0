#pragma once
// The records a framebuffer pair carries to be performed before or after its draws, and the
// region of a framebuffer that one texture load reads.

#include <cstdint>

namespace Vexil {

// Hashed as its raw 32 bytes, so the two bytes after fmt stay zero.
struct FramebufferTile {
    uint32_t address = 0; // the framebuffer
    uint8_t siz = 0;
    uint8_t fmt = 0;
    uint8_t zero[2] = {};
    uint32_t left = 0; // framebuffer pixels, right and bottom exclusive
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t lineWidth = 0;  // texels per line of the load
    uint32_t ditherMode = 0; // the framebuffer's most used dither mode
};

// The names the inspector shows: "WriteChanges", "CreateTileCopy", "ReinterpretTile".
enum class FramebufferOperationType : uint32_t {
    None = 0,
    WriteChanges = 1,
    CreateTileCopy = 2,
    ReinterpretTile = 3,
};

struct ReinterpretTileOperation {
    uint64_t sourceTileId = 0;
    uint8_t sourceSiz = 0;
    uint8_t sourceFmt = 0;
    uint64_t destinationTileId = 0;
    uint8_t destinationSiz = 0;
    uint8_t destinationFmt = 0;
    uint8_t ulScaleS = 0;
    uint8_t ulScaleT = 0;
    uint32_t texelShift[2] = {}; // s, t
    uint32_t texelMask[2] = {};
    uint64_t tlutHash = 0; // 0 without a palette
    uint32_t tlutFormat = 0;
};

// WriteChanges uses address and tileId (the change textures in the workload's change pool);
// CreateTileCopy address, tileId (the tile copy) and tile; ReinterpretTile only reinterpret.
struct FramebufferOperation {
    FramebufferOperationType type = FramebufferOperationType::None;
    uint32_t address = 0;
    uint64_t tileId = 0;
    FramebufferTile tile;
    ReinterpretTileOperation reinterpret;

    // CreateTileCopy of the tile's framebuffer region into tile copy `tileId`.
    static FramebufferOperation makeTileCopy(uint64_t tileId, const FramebufferTile& tile) {
        FramebufferOperation operation;
        operation.type = FramebufferOperationType::CreateTileCopy;
        operation.address = tile.address;
        operation.tileId = tileId;
        operation.tile = tile;
        return operation;
    }
    // ReinterpretTile with these fields.
    static FramebufferOperation makeReinterpret(const ReinterpretTileOperation& fields) {
        FramebufferOperation operation;
        operation.type = FramebufferOperationType::ReinterpretTile;
        operation.reinterpret = fields;
        return operation;
    }
    // WriteChanges of the change textures `poolId` of the workload's change pool.
    static FramebufferOperation makeWriteChanges(uint32_t address, uint64_t poolId) {
        FramebufferOperation operation;
        operation.type = FramebufferOperationType::WriteChanges;
        operation.address = address;
        operation.tileId = poolId;
        return operation;
    }
};

static_assert(sizeof(FramebufferTile) == 32);

} // namespace Vexil
