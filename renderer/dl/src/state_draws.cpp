// Draw-call recording: the change set, the draw-status update with its texture tiles (and the
// RDP's reuse of the last tile records), the flush, draw-call groups and the closing of a
// framebuffer pair.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

#include "vexil/state.h"

namespace Vexil {

namespace {

// Turns the RSP and RDP settings into recorded draw calls in the current workload. Setting changes
// collect as bits in drawStatusChanges; updateDrawStatus copies just the marked kinds into the one
// open drawCall and, when texturing may differ, appends tile records that the draw finds by index.
// flushDrawCall then appends that draw to the current framebuffer pair and clears its per-draw
// counters, while the other settings carry over to the next draw. Tile records are copied from the
// last ones made when their inputs match. Draw-call groups flush at both ends so that their counts
// match the draws inside them.
bool marked(uint32_t changes, DrawAttribute kind) { return (changes & drawAttributeBit(kind)) != 0; }

// Texels in one TMEM line of a tile: 4-bit texels sit 16 to a word; a 32-bit RGBA tile keeps
// red and green in the lower half and blue and alpha in the upper, so a word holds 4 of them.
uint32_t tileLineWidth(const TileDescriptor& tile) {
    // With a line of 8, a 32-bit RGBA tile is 32 texels wide and other tiles of this size are 16.
    if (tile.siz >= 3) {
        return uint32_t(tile.line) << (tile.fmt == 0 ? 2 : 1);
    }
    // A line of 2 gives 32 texels at 4 bits, 16 at 8 bits and 8 at 16 bits.
    return uint32_t(tile.line) << (4 - tile.siz);
}

// The texels a tile can sample along one axis: its mask's repeat, or less when it clamps to a
// smaller coordinate range. 0xFFFF stands for "unbounded".
uint16_t sampleExtent(uint8_t mask, uint8_t mode, uint16_t low, uint16_t high) {
    // Without a mask there is no repeat to bound the axis, so it counts as clamped whatever its
    // mode says.
    const bool clamps = mask == 0 || (mode & TileClampBit) != 0;
    uint32_t extent = 0xFFFF;
    if (clamps) {
        // Coordinates are in quarter texels and the high end is inclusive: 0 to 124 gives (124 - 0
        // + 4) / 4 = 32 texels. A reversed range comes out at zero or below and is raised to 1, so
        // callers may subtract one row without underflow.
        const int32_t width = (int32_t(high) - int32_t(low) + 4) / 4;
        extent = uint32_t(std::max(width, 1));
    }
    // Masks of 16 and up would not fit the 16-bit result and count as unbounded. With mask 5 and a
    // clamped range of 64 texels the repeat of 32 wins.
    const uint32_t repeat = mask == 0 || mask >= 16 ? 0xFFFFu : 1u << mask;
    return uint16_t(std::min(repeat, extent));
}

// The scale a tile's shift applies: 2^-s up to 10, then 2^(16 - s).
float shiftScale(uint8_t shift) {
    if (shift <= 15) {
        // 2^-10 to 2^5, built from the exponent bits: the same exact powers ldexp gives.
        const int32_t exponent = shift <= 10 ? -int32_t(shift) : 16 - int32_t(shift);
        // 127 is the exponent bias of a float: shift 0 gives 1.0, shift 1 gives 0.5, shift 11
        // gives 2^5 = 32 and shift 15 gives 2.
        return std::bit_cast<float>(uint32_t(127 + exponent) << 23);
    }
    return std::ldexp(1.0f, 16 - int32_t(shift));
}

// A clamped axis can be sampled natively when its coordinate range covers exactly one repeat.
bool axisSamplesNatively(uint8_t mask, uint8_t mode, uint16_t low, uint16_t high) {
    // An axis that only repeats or only clamps needs no check of its range; the two combined do.
    if (mask == 0 || (mode & TileClampBit) == 0) {
        return true;
    }
    // Low 0 and high 124 span 32 texels, which matches mask 5. The limit of 30 keeps the shift
    // inside a signed 32-bit value.
    return ((int32_t(high) + 4) >> 2) - (int32_t(low) >> 2) == (int32_t(1) << std::min<uint8_t>(mask, 30));
}

// The fixed sampler of two address modes: 1 + 3 x s + t with wrap 0, mirror 1, clamp 2.
uint32_t nativeSamplerCode(uint32_t modeS, uint32_t modeT) {
    // Clamp is tested first and so wins over mirror. The codes run from 1 to 9, leaving 0 for a
    // tile without a fixed sampler; mirror in s with clamp in t gives 1 + 3 + 2 = 6.
    const auto code = [](uint32_t mode) { return (mode & TileClampBit) != 0 ? 2u : (mode & 1u); };
    return 1 + 3 * code(modeS) + code(modeT);
}

// Every byte of two tile descriptors is the same: bytes 0 to 15 and 14 to 21 compared as two
// overlapping blocks.
bool sameTileDescriptor(const TileDescriptor& a, const TileDescriptor& b) {
    // The two blocks cover exactly 22 bytes. A larger descriptor would have bytes left uncompared
    // and a smaller one would be read past its end.
    static_assert(sizeof(TileDescriptor) == 22);
    const auto* first = reinterpret_cast<const uint8_t*>(&a);
    const auto* second = reinterpret_cast<const uint8_t*>(&b);
    const __m128i head = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(second)));
    uint64_t tailA = 0;
    uint64_t tailB = 0;
    std::memcpy(&tailA, first + 14, 8);
    std::memcpy(&tailB, second + 14, 8);
    return _mm_movemask_epi8(head) == 0xFFFF && tailA == tailB;
}

} // namespace

// Inline in the draw-status update, its one caller: most updates end here.
[[gnu::always_inline]] inline bool RDP::reuseTileRecords(Workload& target, const DrawCall& draw, uint32_t tlut) const {
    // Succeeds only when everything the kept records were built from is unchanged. A kept count of
    // 0 can never match, because a draw without tiles is refused first.
    const KeptTileRecords& kept = keptTileRecords;
    if (draw.tileCount == 0 || draw.tileCount != kept.count || draw.textureOn != kept.textureOn || tlut != kept.tlut ||
        !state.framebufferManager.tmemRegions.empty()) {
        return false;
    }
    for (uint32_t i = 0; i < kept.count; i++) {
        // Tile numbers wrap at 8, so a draw with two tiles starting at tile 7 uses tiles 7 and 0.
        const uint32_t tileNumber = (draw.textureTile + i) & 7;
        if (!sameTileDescriptor(tiles[tileNumber], kept.tiles[i]) ||
            tileReplacementHash[tileNumber] != kept.hashes[i]) {
            return false;
        }
    }
    // Appending waits until all tiles have matched. A refusal therefore leaves the workload
    // untouched, and makeTextureTiles can still append at the draw's tileIndex.
    for (uint32_t i = 0; i < kept.count; i++) {
        target.textureTiles.push_back(kept.records[i]);
        target.rdpTiles.push_back(kept.gpuTiles[i]);
    }
    return true;
}

void RDP::keepTileRecords(const Workload& target, const DrawCall& draw, uint32_t tlut) {
    KeptTileRecords& kept = keptTileRecords;
    // With a framebuffer region in TMEM the records depend on the regions too: keep nothing.
    if (draw.tileCount == 0 || draw.tileCount > 2 || !state.framebufferManager.tmemRegions.empty()) {
        // A zero count makes the next reuse fail, so older records cannot come back after a draw
        // that was not kept.
        kept.count = 0;
        return;
    }
    kept.count = draw.tileCount;
    kept.tlut = tlut;
    kept.textureOn = draw.textureOn;
    // Takes copies of both the inputs and the finished records, since the RDP's tiles may change
    // before the next draw and the workload's lists keep growing.
    for (uint32_t i = 0; i < kept.count; i++) {
        const uint32_t tileNumber = (draw.textureTile + i) & 7;
        kept.tiles[i] = tiles[tileNumber];
        kept.hashes[i] = tileReplacementHash[tileNumber];
        kept.records[i] = target.textureTiles[draw.tileIndex + i];
        kept.gpuTiles[i] = target.rdpTiles[draw.tileIndex + i];
    }
}

// Inline in updateDrawStatus, its one caller: the records' own work is makeTextureTiles.
[[gnu::always_inline]] inline void State::updateTextureTiles(Workload& target) {
    const uint64_t combiner = drawCall.colorCombiner;
    const uint64_t otherMode = drawCall.otherMode;
    const uint32_t otherModeH = drawCall.otherModeH();
    // With this bit set the tile count follows the texture levels; otherwise it follows which
    // texels the combiner reads.
    if ((otherModeH & (1u << 16)) != 0) {
        drawCall.tileCount = drawCall.textureLevels;
    } else {
        // The combiner analysis is remembered for one pair of combiner and other mode, and runs
        // again only when either differs.
        if (!lastTexelUse.valid || lastTexelUse.combiner != combiner || lastTexelUse.otherMode != otherMode) {
            // Texel 1 is asked about first because it lives in the second tile: a draw that reads
            // it needs two records even if it never reads texel 0.
            lastTexelUse.tiles = combinerUsesTexel(combiner, otherMode, 1, false)   ? 2
                                 : combinerUsesTexel(combiner, otherMode, 0, false) ? 1
                                                                                    : 0;
            lastTexelUse.combiner = combiner;
            lastTexelUse.otherMode = otherMode;
            lastTexelUse.valid = true;
        }
        drawCall.tileCount = lastTexelUse.tiles;
    }

    textureTileEpoch++;
    // Taken before anything is appended, so it names the first record this update adds, whether
    // reused or newly made.
    drawCall.tileIndex = uint32_t(target.rdpTiles.size());
    const uint32_t loads = uint32_t(target.loadOperations.size());
    // Several updates can precede one flush, so the loads add up over them. If 5 loads were seen
    // before and there are now 8, the count is 3 and the index 5; one more load makes the count 4
    // and the index stays at 5.
    drawCall.loadCount += loads - target.loadOperationsAtLastUpdate;
    drawCall.loadIndex = loads - drawCall.loadCount;
    target.loadOperationsAtLastUpdate = loads;

    const uint32_t tlut = otherModeH & 0xC000;
    if (rdp->reuseTileRecords(target, drawCall, tlut)) {
        return;
    }
    makeTextureTiles(target, tlut);
}

void State::updateDrawStatus() {
    const uint32_t changes = drawStatusChanges;
    const RDP& r = *rdp;
    // The kinds copied from the RSP and RDP are looked at one by one only when one of them
    // changed: most draws change only their texture settings.
    constexpr uint32_t copiedKinds =
        drawAttributeBit(DrawAttribute::Combine) | drawAttributeBit(DrawAttribute::OtherMode) |
        drawAttributeBit(DrawAttribute::GeometryMode) | drawAttributeBit(DrawAttribute::PrimColor) |
        drawAttributeBit(DrawAttribute::PrimDepth) | drawAttributeBit(DrawAttribute::EnvColor) |
        drawAttributeBit(DrawAttribute::FogColor) | drawAttributeBit(DrawAttribute::FillColor) |
        drawAttributeBit(DrawAttribute::BlendColor) | drawAttributeBit(DrawAttribute::Convert) |
        drawAttributeBit(DrawAttribute::Key) | drawAttributeBit(DrawAttribute::Scissor);
    // Runs before the texture tiles, which read the combiner and other mode from drawCall and
    // would otherwise be built from the previous settings.
    if ((changes & copiedKinds) != 0) {
        copyChangedDrawState(changes);
    }
    if ((marked(changes, DrawAttribute::Combine) || marked(changes, DrawAttribute::OtherMode) ||
         marked(changes, DrawAttribute::Texture)) &&
        workload != nullptr) {
        updateTextureTiles(*workload);
    }
    constexpr uint32_t laterKinds =
        drawAttributeBit(DrawAttribute::Lights) | drawAttributeBit(DrawAttribute::ObjRenderMode) |
        drawAttributeBit(DrawAttribute::Extended) | drawAttributeBit(DrawAttribute::ExtendedRDP);
    if ((changes & laterKinds) != 0) {
        if (marked(changes, DrawAttribute::Lights)) {
            // flushDrawCall reads this flag to decide whether a draw contributes to its
            // projection's light estimate.
            lightsPresent = rsp->lightCount > 0 ? 1 : 0;
        }
        if (marked(changes, DrawAttribute::ObjRenderMode)) {
            drawCall.objRenderMode = rsp->objRenderMode;
        }
        if (marked(changes, DrawAttribute::Extended)) {
            drawCall.vertexTestZ = rsp->vertexTestZ;
            drawCall.vertexTestIndex = rsp->vertexTestIndex;
        }
        if (marked(changes, DrawAttribute::ExtendedRDP)) {
            drawCall.extendedRDPFlags = r.extendedFlags;
        }
    }
    // Every marked kind has been handled by now; what is marked from here on belongs to the next
    // update.
    drawStatusChanges = 0;
}

void State::copyChangedDrawState(uint32_t changes) {
    const RDP& r = *rdp;
    if (marked(changes, DrawAttribute::Combine)) {
        drawCall.colorCombiner = r.combine();
    }
    if (marked(changes, DrawAttribute::OtherMode)) {
        // The high word goes into the upper half, giving one value that the texel-use check can
        // compare at once.
        drawCall.otherMode = (uint64_t(r.otherMode.high) << 32) | r.otherMode.low;
    }
    if (marked(changes, DrawAttribute::GeometryMode)) {
        drawCall.geometryMode = rsp->geometryMode();
    }
    if (marked(changes, DrawAttribute::PrimColor)) {
        // Colour and LOD values share one mark, so a change to either has to set PrimColor.
        std::memcpy(drawCall.primColor, r.primColor(), sizeof(drawCall.primColor));
        std::memcpy(drawCall.primLOD, r.primLOD(), sizeof(drawCall.primLOD));
    }
    if (marked(changes, DrawAttribute::PrimDepth)) {
        std::memcpy(drawCall.primDepth, r.primDepth(), sizeof(drawCall.primDepth));
    }
    if (marked(changes, DrawAttribute::EnvColor)) {
        std::memcpy(drawCall.envColor, r.envColor(), sizeof(drawCall.envColor));
    }
    if (marked(changes, DrawAttribute::FogColor)) {
        std::memcpy(drawCall.fogColor, r.fogColor(), sizeof(drawCall.fogColor));
    }
    if (marked(changes, DrawAttribute::FillColor)) {
        drawCall.fillColor = r.fillColor();
    }
    if (marked(changes, DrawAttribute::BlendColor)) {
        std::memcpy(drawCall.blendColor, r.blendColor(), sizeof(drawCall.blendColor));
    }
    if (marked(changes, DrawAttribute::Convert)) {
        std::memcpy(drawCall.convertK, r.convertK, sizeof(drawCall.convertK));
    }
    if (marked(changes, DrawAttribute::Key)) {
        std::memcpy(drawCall.keyCenter, r.keyCenter, sizeof(drawCall.keyCenter));
        std::memcpy(drawCall.keyScale, r.keyScale, sizeof(drawCall.keyScale));
    }
    if (marked(changes, DrawAttribute::Scissor)) {
        drawCall.scissorRect = r.scissor();
        drawCall.scissorMode = r.scissorMode();
        drawCall.scissorLeftOrigin = r.scissorLeftOrigin();
        drawCall.scissorRightOrigin = r.scissorRightOrigin();
    }
}

void State::makeTextureTiles(Workload& target, uint32_t tlut) {
    // One or two records each: appended one by one, which costs less than the general growth.
    for (uint32_t i = 0; i < drawCall.tileCount; i++) {
        target.rdpTiles.emplace_back();
        target.textureTiles.emplace_back();
    }
    const bool paletteMode = tlut != 0;
    const bool copyWithGPU = context.emulatorConfiguration == nullptr || context.emulatorConfiguration->copyWithGPU;
    for (uint32_t i = 0; i < drawCall.tileCount; i++) {
        const uint32_t tileNumber = (drawCall.textureTile + i) & 7;
        const TileDescriptor& tile = rdp->tiles[tileNumber];
        TextureTile& record = target.textureTiles[drawCall.tileIndex + i];
        RDPTile& gpuTile = target.rdpTiles[drawCall.tileIndex + i];
        // The record keeps its place although it is invalid, so the second tile stays at tileIndex
        // + 1.
        if (tile.line == 0) {
            record.valid = 0; // never set
            continue;
        }
        record.valid = 1;
        record.tile = tile;
        record.needsReinterpretation = 0;
        record.framebufferSiz = 0;
        record.framebufferFmt = 0;
        record.tlut = tlut;
        record.minS = FixedRect::NullLow;
        record.minT = FixedRect::NullLow;
        record.maxS = FixedRect::NullHigh;
        record.maxT = FixedRect::NullHigh;
        record.lineWidth = uint16_t(tileLineWidth(tile));
        record.sampleWidth = sampleExtent(tile.masks, tile.cms, tile.uls, tile.lrs);
        record.sampleHeight = sampleExtent(tile.maskt, tile.cmt, tile.ult, tile.lrt);

        // A 32-bit texel is measured as 16 bits because each half of TMEM holds two of its four
        // bytes. For 32 texels this gives 16 bytes a row at 4 bits, and 64 at both 16 and 32 bits.
        const uint32_t sizeShift = std::min<uint32_t>(tile.siz, 2);
        const uint64_t rowBytes = (uint64_t(record.sampleWidth) << sizeShift) >> 1;
        // Full strides are counted for all rows but the last, which counts only its sampled bytes.
        // A 16-bit tile of 32 by 32 texels with a line of 8 gives 64 + (256 - 8) * 8 = 2048 bytes.
        const uint64_t sampledBytes = rowBytes + (uint64_t(record.sampleHeight) * 8 - 8) * tile.line;
        const bool rgba32 = tile.fmt == 0 && tile.siz == 3;
        // Split RGBA texels and palettes leave half of the 4096 bytes for texels. A tile that
        // samples more than its limit, as an unbounded axis does, is marked to be read from raw
        // TMEM.
        record.rawTMEM = sampledBytes > ((rgba32 || paletteMode) ? 2048u : 4096u) ? 1 : 0;

        // An axis without a mask gets the clamp bit, in line with sampleExtent, and the sampler
        // code below is formed from these adjusted modes.
        const uint32_t modeS = tile.cms | (tile.masks == 0 ? TileClampBit : 0);
        const uint32_t modeT = tile.cmt | (tile.maskt == 0 ? TileClampBit : 0);
        gpuTile.fmt = tile.fmt;
        gpuTile.siz = tile.siz;
        // Lines and TMEM addresses count 8-byte words; the GPU record holds bytes.
        gpuTile.stride = uint32_t(tile.line) * 8;
        gpuTile.address = uint32_t(tile.tmem) * 8;
        gpuTile.palette = tile.palette;
        // Holds the repeat length in texels, so mask 5 becomes 32, while 0 still means no repeat.
        // The limit of 31 keeps the shift defined.
        gpuTile.masks = tile.masks == 0 ? 0 : 1u << std::min<uint8_t>(tile.masks, 31);
        gpuTile.maskt = tile.maskt == 0 ? 0 : 1u << std::min<uint8_t>(tile.maskt, 31);
        gpuTile.shifts = shiftScale(tile.shifts);
        gpuTile.shiftt = shiftScale(tile.shiftt);
        // The corners stay in quarter texels; only their type changes.
        gpuTile.uls = float(tile.uls);
        gpuTile.ult = float(tile.ult);
        gpuTile.cms = modeS;
        gpuTile.cmt = modeT;
        if (drawCall.textureOn != 0) {
            gpuTile.lrs = float(tile.lrs);
            gpuTile.lrt = float(tile.lrt);
        } else {
            // Without texturing the draw reads one texel.
            gpuTile.lrs = float(tile.uls);
            // The lower corner equals the upper one and both axes clamp, so every coordinate lands
            // on the same texel.
            gpuTile.lrt = float(tile.ult);
            gpuTile.cms |= TileClampBit;
            gpuTile.cmt |= TileClampBit;
        }
        const bool native = axisSamplesNatively(tile.masks, tile.cms, tile.uls, tile.lrs) &&
                            axisSamplesNatively(tile.maskt, tile.cmt, tile.ult, tile.lrt);

        // The TMEM words the tile samples, for a tile copy of a framebuffer.
        uint32_t start = (rgba32 || paletteMode) ? (tile.tmem & 0xFFu) : tile.tmem;
        const uint32_t half = rgba32 ? 256 : 512;
        // The end is exclusive and in words: 64-byte rows, 32 of them, with a line of 8 give start
        // + (64 + 31 * 64) / 8 = start + 256.
        uint64_t end = start + (rowBytes + (uint64_t(record.sampleHeight) - 1) * tile.line * 8) / 8;
        // A range that runs past the limit is widened to all words from 0 up to it, since no
        // single shorter range covers the part that wraps.
        if (end > half) {
            end = half;
            start = 0;
        }
        const TextureLoadMatch match = framebufferManager.findForTextureLoad(
            start, uint32_t(end), record.lineWidth, tile.siz, tile.fmt, paletteMode, tile.palette);
        // Set from the match even when the GPU copy below is not taken; the other branch relies on
        // it to request a sync.
        record.fromFramebuffer = match.sampledFramebuffer ? 1 : 0;
        if (copyWithGPU && match.width != 0) {
            record.framebufferFastPath = 1;
            // On this path the hash field carries the id of the matched tile copy, not a
            // replacement hash, so readers must look at framebufferFastPath first.
            record.hash = match.tileId;
            record.loadedWidth = uint16_t(match.width);
            record.loadedHeight = uint16_t(match.height);
            record.needsReinterpretation = (paletteMode || match.reinterpret) ? 1 : 0;
            record.framebufferSiz = match.siz;
            record.framebufferFmt = match.fmt;
            gpuTile.nativeSampler = 0;
        } else {
            record.framebufferFastPath = 0;
            record.hash = rdp->tileReplacementHash[tileNumber];
            if (record.fromFramebuffer != 0 && target.fbPairs.count > 0) {
                // The texels come from a framebuffer but will not be copied on the GPU, so the
                // current pair is marked as needing a sync. The count check protects current()
                // when there is no pair yet.
                target.fbPairs.current().syncRequired = true;
            }
            gpuTile.nativeSampler = native ? nativeSamplerCode(modeS, modeT) : 0;
        }
    }
    // Comes last because it copies the finished records; anything changed afterwards would be
    // missing from a later reuse.
    rdp->keepTileRecords(target, drawCall, tlut);
}

void State::flushDrawCall() {
    // Without triangles nothing is recorded or reset, so loads and settings gathered so far stay
    // with the open draw.
    if (drawCall.triangleCount == 0 || workload == nullptr) {
        return;
    }
    Workload& target = *workload;
    FramebufferPair& pair = target.fbPairs.current();
    // These three have no change mark and are read from the RSP at the flush, so the draw must be
    // flushed before they change for later triangles.
    drawCall.cullBothMask = rsp->cullBothMask;
    drawCall.shadingSmoothMask = rsp->shadingSmoothMask;
    drawCall.noNearClipping = rsp->noNearClipping;
    drawCall.changes = drawStatusChanges;
    drawCall.index = target.drawCallCount++;
    pair.appendDrawCall(drawCall);
    // Draw-call groups and lights are rare: kept apart, the usual close stays short.
    if ((extendedDrawCallGroup.source != nullptr || lightsPresent == 1) && pair.projectionCount > 0) [[unlikely]] {
        addDrawToProjection(target, pair);
    }

    // The draws that start (1) and end (2) the test only switch the flag. Draws between them add
    // three indices per triangle to the second index count: 10 triangles add 30.
    if (drawCall.vertexTestZ == 2) {
        vertexTestZActive = 0;
    } else if (drawCall.vertexTestZ == 1) {
        vertexTestZActive = 1;
    } else if (vertexTestZActive == 1) {
        target.secondIndexCount += 3 * drawCall.triangleCount;
    }

    // Only the per-draw values are cleared. The tile index and count stay, so a following draw
    // with unchanged texturing points at the same records.
    drawCall.rectDsdx = 0;
    drawCall.rectDtdy = 0;
    drawCall.loadIndex = 0;
    drawCall.loadCount = 0;
    drawCall.minWorldMatrix = 0xFFFF;
    drawCall.maxWorldMatrix = 0;
    // Cleared last, as the index count above still needs it; zero also makes a repeated flush do
    // nothing.
    drawCall.triangleCount = 0;
}

void State::addDrawToProjection(const Workload& target, FramebufferPair& pair) {
    Projection& projection = pair.projections[pair.projectionCount - 1];
    if (extendedDrawCallGroup.source != nullptr) {
        // The first draw of the group fixes where it starts. The draw is already in the pair by
        // now, so each position is its count minus one.
        if (extendedDrawCallGroup.drawCallCount == 0) {
            extendedDrawCallGroup.pairIndex = target.fbPairs.count - 1;
            extendedDrawCallGroup.projectionIndex = pair.projectionCount - 1;
            extendedDrawCallGroup.drawCallIndex = projection.drawCallCount - 1;
        }
        extendedDrawCallGroup.drawCallCount++;
    }
    if (lightsPresent == 1) {
        const bool skipPointLights = rsp->pointLighting != 0 && (drawCall.geometryMode & (1u << 22)) != 0;
        // The limit keeps the loop within the directional lights. The ambient light is stored
        // right after them: with 2 directional lights it is entry 2.
        const uint32_t count = std::min(rsp->lightCount, RSP::MaxLightCount);
        for (uint32_t i = 0; i < count; i++) {
            projection.lightEstimate.addDirectionalLight(rsp->lights[i], skipPointLights);
        }
        projection.lightEstimate.addAmbientLight(rsp->lights[count]);
    }
}

void State::beginDrawCallGroup(const void* source, uint64_t textureHash) {
    // Naming the open group again continues it and keeps its count and its first texture hash.
    if (source == extendedDrawCallGroup.source) {
        return;
    }
    // Pending triangles were issued before this group, so they are flushed while the old source is
    // still set and are not counted in the new one.
    flushDrawCall();
    extendedDrawCallGroup.drawCallCount = 0;
    extendedDrawCallGroup.source = source;
    extendedDrawCallGroup.textureHash = textureHash;
}

void State::endDrawCallGroup() {
    if (extendedDrawCallGroup.source == nullptr) {
        return;
    }
    // Must run while the source is still set, or the last draw would be missing from the group's
    // count.
    flushDrawCall();
    // A group in which nothing was drawn has no valid start position and is not recorded.
    if (extendedDrawCallGroup.drawCallCount > 0 && workload != nullptr) {
        workload->drawCallGroups.push_back(extendedDrawCallGroup);
    }
    extendedDrawCallGroup.source = nullptr;
}

} // namespace Vexil
