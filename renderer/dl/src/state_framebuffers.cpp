// Where the display-list side meets the game's framebuffers: closing a framebuffer pair (its
// reason, the queued framebuffer work, the framebuffer records' sizes, formats, drawn extents and
// overlaps), the check of CPU changes to framebuffers at the start of each list, and the replay
// of a pair's TMEM loads with the resolution of its texture tiles at the full sync.
//
// Game memory is read only through the load replay (applyLoad* in replay mode, which reads
// nothing outside the committed range) and the framebuffer manager's checked ranges.

#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "vexil/reinterpretation_key.h"
#include "vexil/render_worker.h"
#include "vexil/state.h"
#include "vexil/texture_cache.h"

namespace Vexil {

std::array<uint8_t, ReinterpretationKey::PackedBytes> ReinterpretationKey::packed() const {
    std::array<uint8_t, PackedBytes> bytes{};
    uint8_t* at = bytes.data();
    const auto put = [&at](const void* value, size_t size) {
        std::memcpy(at, value, size);
        at += size;
    };
    put(&sourceHash, 8);
    put(&tlutHash, 8);
    put(&srcSiz, 1);
    put(&srcFmt, 1);
    put(&ulsFix, 1);
    put(&flag, 1);
    put(texelOffset, 8);
    put(texelStep, 8);
    return bytes;
}

uint64_t ReinterpretationKey::hash() const {
    const std::array<uint8_t, PackedBytes> bytes = packed();
    return XXH3_64bits(bytes.data(), bytes.size());
}

void State::submitFramebufferPair(FlushReason reason) {
    if (workload == nullptr || workload->submittedPairCount >= workload->fbPairs.count) {
        return;
    }
    FramebufferPairList& pairs = workload->fbPairs;
    const uint32_t index = pairs.currentIndex();
    FramebufferPair& pair = pairs.current();
    pair.flushReason = reason;
    pair.startOperations.insert(pair.startOperations.end(), pendingFramebufferOperations.begin(),
                                pendingFramebufferOperations.end());
    pendingFramebufferOperations.clear();
    pair.discardAddresses.insert(pair.discardAddresses.end(), pendingFramebufferChanges.begin(),
                                 pendingFramebufferChanges.end());
    pendingFramebufferChanges.clear();

    if (!pair.drawColorArea.isEmpty()) {
        // A one-row pair (a copy into a line buffer) owns only the columns it drew.
        const uint32_t rows = uint32_t(std::max(pair.drawColorArea.bottom(true), 0));
        const uint32_t columns = uint32_t(std::max(pair.drawColorArea.right(true), 0));
        const uint32_t colorWidth = rows > 1 ? pair.colorWidth : std::min<uint32_t>(pair.colorWidth, columns);
        Framebuffer& color = framebufferManager.get(pair.colorAddress, pair.colorSiz, pair.colorWidth, rows);
        pair.colorChanged = (color.widthChanged || color.sizChanged) ? true : color.overlapped;
        color.clearFlags();
        color.addModified(pair.ditherModeCounts);

        Framebuffer* depth = nullptr;
        uint32_t depthWidth = 0;
        if (pair.depthRead || pair.depthWrite) {
            if (!pair.drawDepthArea.isNull()) {
                depthWidth = rows > 1 ? pair.colorWidth
                                      : std::min<uint32_t>(pair.colorWidth,
                                                           uint32_t(std::max(pair.drawDepthArea.right(true), 0)));
            }
            depth = &framebufferManager.get(pair.depthAddress, 2, pair.colorWidth, rows);
            pair.depthChanged = (depth->widthChanged || depth->sizChanged) ? true : depth->overlapped;
            depth->clearFlags();
            // A pair that only filled the 16-bit image this pair tests depth against cleared it.
            if (index > 0) {
                FramebufferPair& previous = pairs.pairs[index - 1];
                if (previous.fillRectsOnly && previous.colorAddress == pair.depthAddress && previous.colorSiz == 2) {
                    previous.clearsDepth = true;
                }
            }
        }
        if (pair.colorChanged || pair.depthChanged) {
            pair.syncRequired = true;
        }

        const uint64_t changeId = framebufferManager.nextChangeId();
        const auto bookkeeping = [&](Framebuffer& framebuffer, uint32_t width, uint8_t fmt) {
            const uint64_t bytes = uint64_t(framebuffer.imageRowBytes(width)) * framebuffer.height;
            const uint32_t clamped = uint32_t(std::min<uint64_t>(bytes, UINT32_MAX));
            // The hashed range grows over game memory as the game left it (without the copy to
            // RAM the drawing never reaches it). Unless the CPU wrote the part hashed so far, the
            // larger range's hash is what the CPU-write checks compare with: without it the first
            // screen update of a framebuffer the RDP drew took its stale bytes for the CPU's
            // drawing and showed them instead.
            const uint32_t hashed = framebuffer.writtenBytes;
            if (clamped > hashed &&
                (hashed == 0 || hashRAMRange(rdram, framebuffer.address, hashed) == framebuffer.ramHash)) {
                framebuffer.ramHash = hashRAMRange(rdram, framebuffer.address, clamped);
            }
            framebuffer.writtenBytes = std::max(hashed, clamped);
            framebuffer.cpuChangedBytes =
                framebuffer.cpuChangedBytes > clamped ? framebuffer.cpuChangedBytes - clamped : 0;
            framebuffer.fmt = fmt;
            framebuffer.changeId = changeId;
            const uint64_t end = std::min<uint64_t>(uint64_t(framebuffer.address) + bytes, UINT32_MAX);
            framebufferManager.markOverlaps(framebuffer, framebuffer.address, uint32_t(end));
        };
        bookkeeping(color, colorWidth, pair.colorFmt);
        if (depth != nullptr && pair.depthWrite && depthWidth != 0) {
            bookkeeping(*depth, depthWidth, DepthFramebufferFormat);
        }
        if (pair.syncRequired) {
            framebufferManager.clearTMEMFlags();
        }
    }

    pair.displayListAddress = displayListAddress;
    pair.displayListCounter = displayListCounter;
    rdp->colorImageChanged = 1;
    rdp->depthImageChanged = 1;
    workload->submittedPairCount++;
}

void State::checkFramebufferOperations() {
    checkFramebufferCPUWrites(true);
    if (checkFramebuffers != 1) {
        return;
    }
    if (workload != nullptr) {
        framebufferManager.uploadRAMChanges(workload->ramBuffer, rdram, workload->fbPairs.currentIndex());
    }
    rdramChanges.clear();
    framebufferManager.checkRAMChanges(rdram, rdramChanges, true);
    if (!rdramChanges.empty() && workload != nullptr && context.framebufferGraphicsWorker != nullptr &&
        context.shaderLibrary != nullptr) {
        RenderWorkerExecution execution(context.framebufferGraphicsWorker);
        framebufferManager.recordOperations(context.framebufferGraphicsWorker, rdramChanges, workload->fbChangePool,
                                            rdram, true, pendingFramebufferOperations, pendingFramebufferChanges,
                                            *context.shaderLibrary);
    }
    framebufferManager.discardRange(pendingFramebufferChanges);
    checkFramebuffers = 0;
}

void State::replayPairLoads(Workload& target, FramebufferPair& pair, uint32_t& loadCursor, uint32_t& tileCursor) {
    for (uint32_t p = 0; p < pair.projectionCount; p++) {
        const Projection& projection = pair.projections[p];
        for (uint32_t d = 0; d < projection.drawCallCount; d++) {
            const DrawCall& draw = projection.drawCalls[d];
            if (draw.loadCount != 0) {
                const uint64_t loadEnd = uint64_t(draw.loadIndex) + draw.loadCount;
                while (loadCursor < loadEnd && loadCursor < target.loadOperations.size()) {
                    const LoadOperation& load = target.loadOperations[loadCursor];
                    rdp->tmemLoadOperations[load.tile.tmem % RDP::TMEMWords] = load;
                    switch (load.type) {
                    case LoadOperationType::Tile: rdp->applyLoadTile(load.tile, load.texture, false); break;
                    case LoadOperationType::Block: rdp->applyLoadBlock(load.tile, load.texture, false); break;
                    case LoadOperationType::TLUT: rdp->applyLoadTLUT(load.tile, load.texture, false); break;
                    }
                    loadCursor++;
                }
            }
            if (draw.tileCount != 0) {
                const uint64_t tileEnd = uint64_t(draw.tileIndex) + draw.tileCount;
                while (tileCursor < tileEnd && tileCursor < target.textureTiles.size()) {
                    TextureTile& tile = target.textureTiles[tileCursor];
                    if (tile.valid != 0) {
                        resolveTextureTile(target, pair, draw, tile);
                    }
                    tileCursor++;
                }
            }
        }
    }
}

ReinterpretationKey State::reinterpretationKey(const TextureTile& tile, int16_t rectDsdx) const {
    ReinterpretationKey key;
    key.sourceHash = tile.hash;
    key.srcSiz = tile.framebufferSiz;
    key.srcFmt = tile.framebufferFmt;
    // A tile of a smaller pixel size read with a whole power-of-two step of at least two texels
    // from a whole texel: every l-th texel of the framebuffer's row.
    const int32_t dsdx = rectDsdx;
    const uint32_t uls = tile.tile.uls;
    const uint16_t step = uint16_t(dsdx >> 10);
    if (tile.tile.siz < tile.framebufferSiz && dsdx > 0 && (dsdx & 0x3FF) == 0 && step >= 2 &&
        std::has_single_bit(step) && (uls % 4) == 0) {
        key.texelStep[0] = -int32_t(step);
        key.texelOffset[0] = int32_t((uls / 4) % step);
        const EnhancementConfiguration* enhancement = context.enhancementConfiguration;
        if (enhancement != nullptr && enhancement->reinterpretationFixULS &&
            (1u << (tile.framebufferSiz - tile.tile.siz)) >= uls / 4) {
            key.ulsFix = 0;
        }
    }
    return key;
}

void State::resolveTextureTile(Workload& target, FramebufferPair& pair, const DrawCall& draw, TextureTile& tile) {
    TextureCache* cache = context.textureCache;
    if (tile.framebufferFastPath == 0) {
        if (cache == nullptr) {
            return;
        }
        if (tile.hash != 0) {
            textureManager.useHash(textureBridge, *cache, target.timeStamp, tile.sampleWidth, tile.sampleHeight,
                                   tile.hash);
        } else if (tile.rawTMEM != 0) {
            tile.hash =
                textureManager.uploadRawTMEM(textureBridge, tile.tile, *cache, target.timeStamp, 0,
                                             uint16_t(RDP::TMEMBytes), tile.sampleWidth, tile.sampleHeight, tile.tlut);
        } else {
            tile.hash = textureManager.uploadTMEM(textureBridge, tile.tile, *cache, target.timeStamp, tile.sampleWidth,
                                                  tile.sampleHeight, tile.tlut,
                                                  YUVConversion::ofDraw(uint32_t(draw.otherMode >> 32), draw.convertK));
        }
        return;
    }
    if (tile.needsReinterpretation == 0) {
        return;
    }
    ReinterpretationKey key = reinterpretationKey(tile, draw.rectDsdx);
    if (tile.tlut != 0 && cache != nullptr) {
        const TileDescriptor none;
        const bool fourBit = tile.tile.siz == 0;
        const uint16_t offset = uint16_t(2048 + (fourBit ? tile.tile.palette * 128 : 0));
        const uint16_t size = fourBit ? 256 : 2048;
        key.tlutHash =
            textureManager.uploadRawTMEM(textureBridge, none, *cache, target.timeStamp, offset, size, 0, 0, 0);
    }
    const uint64_t value = key.hash();
    const auto found = framebufferManager.reinterpretTargets.find(value);
    if (found != framebufferManager.reinterpretTargets.end()) {
        tile.hash = found->second;
        return;
    }
    const uint64_t destination = framebufferManager.allocateTileCopy(tile.loadedWidth, tile.loadedHeight);
    ReinterpretTileOperation fields;
    fields.sourceTileId = key.sourceHash;
    fields.sourceSiz = key.srcSiz;
    fields.sourceFmt = key.srcFmt;
    fields.destinationTileId = destination;
    fields.destinationSiz = tile.tile.siz;
    fields.destinationFmt = tile.tile.fmt;
    fields.ulScaleS = key.ulsFix;
    fields.ulScaleT = 1;
    fields.texelShift[0] = uint32_t(key.texelOffset[0]);
    fields.texelShift[1] = uint32_t(key.texelOffset[1]);
    fields.texelMask[0] = uint32_t(key.texelStep[0]);
    fields.texelMask[1] = uint32_t(key.texelStep[1]);
    fields.tlutHash = key.tlutHash;
    fields.tlutFormat = tile.tlut;
    pair.startOperations.push_back(FramebufferOperation::makeReinterpret(fields));
    framebufferManager.reinterpretTargets.emplace(value, destination);
    tile.hash = destination;
}

} // namespace Vexil
