// The framebuffer manager's tracking: framebuffer records, the framebuffer region a texture load
// reads, the TMEM regions, tile-copy ids, and the detection of CPU writes between display lists.
#include "vexil/framebuffer_manager.h"

#include <xxh_x86dispatch.h>

#include <algorithm>
#include <limits>

#include "tavric/rdram.h"
#include "vexil/descriptor_sets.h"
#include "vexil/ram_buffer.h"
#include "vexil/shader_library.h"
#include "vexil/vi.h"

namespace Vexil {

namespace {

// TMEM positions and lengths in this file count words, not bytes; the upper half starts at word
// 256.
constexpr uint32_t TMEMWords = 512;
constexpr uint32_t UpperHalf = 256;

// Rounds up to a multiple of 32, so 33 becomes 64 and 320 stays 320.
uint32_t roundUp32(uint32_t value) { return uint32_t((uint64_t(value) + 31) & ~uint64_t(31)); }

// Keeps only ditherMode: a shortened region no longer maps onto its tile.
void dropTile(TMEMRegion& region) {
    const uint32_t ditherMode = region.tile.ditherMode;
    region.tile = FramebufferTile();
    region.tile.ditherMode = ditherMode;
}

// Ranges exclude their end: 0 to 64 and 64 to 128 do not overlap.
bool overlapsRange(const TMEMRegion& region, uint32_t start, uint32_t end) {
    return region.start < end && start < region.end;
}

} // namespace

// Hashes the struct's raw bytes, so a field added to FramebufferTile changes the hash without an
// edit here.
uint64_t hashTileDescriptor(const FramebufferTile& tile) { return XXH3_64bits(&tile, sizeof(FramebufferTile)); }

FramebufferManager::FramebufferManager() = default;
FramebufferManager::~FramebufferManager() = default;

// Finds or creates the record for an address and gives it the new shape. The change flags compare
// with the previous call's shape, so they must be set before the fields are overwritten.
Framebuffer& FramebufferManager::get(uint32_t address, uint8_t siz, uint32_t width, uint32_t height) {
    Framebuffer& framebuffer = framebuffers[address];
    framebuffer.widthChanged = framebuffer.width != width;
    framebuffer.sizChanged = framebuffer.siz != siz;
    if (!framebuffer.widthChanged && !framebuffer.sizChanged) {
        // The maximum height grows only while width and pixel size stay the same; a new shape
        // starts over from the current height.
        framebuffer.maxHeight = std::max(framebuffer.maxHeight, height);
    } else {
        framebuffer.maxHeight = height;
    }
    framebuffer.height = height;
    framebuffer.siz = siz;
    framebuffer.width = width;
    framebuffer.address = address;
    const uint64_t end = uint64_t(address) + uint64_t(framebuffer.imageRowBytes(width)) * height;
    // Clamped so that a range running past 32 bits doesn't wrap to an end below its start.
    framebuffer.addressEnd = uint32_t(std::min<uint64_t>(end, std::numeric_limits<uint32_t>::max()));
    return framebuffer;
}

Framebuffer* FramebufferManager::find(uint32_t address) {
    const auto found = framebuffers.find(address);
    return found != framebuffers.end() ? &found->second : nullptr;
}

// Prefers the adjusted origin. The raw origin wins only when no framebuffer starts at the adjusted
// one and the framebuffer at the raw one matches the VI's width and pixel size.
uint32_t FramebufferManager::resolveVIOrigin(const VI& vi) {
    const uint32_t adjusted = vi.adjustedOrigin();
    const uint32_t origin = vi.origin;
    if (adjusted == origin || find(adjusted) != nullptr) {
        return adjusted;
    }
    const Framebuffer* shown = find(origin);
    if (shown != nullptr && int64_t(shown->width) == vi.viewSize().width && shown->siz == vi.pixelSizeFromType()) {
        return origin;
    }
    return adjusted;
}

Framebuffer* FramebufferManager::findMostRecent(uint32_t start, uint32_t end) {
    Framebuffer* best = nullptr;
    for (auto& [address, framebuffer] : framebuffers) {
        // On equal change ids the framebuffer visited later wins, because of the >= comparison.
        if (framebuffer.overlaps(start, end) && (best == nullptr || framebuffer.changeId >= best->changeId)) {
            best = &framebuffer;
        }
    }
    return best;
}

// Turns the byte range of a load into a pixel rectangle of the framebuffer. With 640-byte rows and
// siz 2, a load 1284 bytes in starts at row 2, column byte 4, so left is 2. The caller's tile is
// written only on success.
bool FramebufferManager::findTileSource(const Framebuffer& framebuffer, uint32_t start, uint32_t end,
                                        uint32_t lineWidth, uint32_t rows, FramebufferTile& tile) {
    const uint64_t rowBytes = framebuffer.imageRowBytes(framebuffer.width);
    // Rows of no whole byte never advance the start below and divide by zero further on.
    if (rowBytes == 0) {
        return false;
    }
    const uint32_t bytesPerPixel = framebuffer.siz <= 1 ? 1 : (framebuffer.siz == 2 ? 2 : 4);
    uint64_t loadStart = start;
    const uint64_t loadEnd = end;
    if (loadStart < framebuffer.address) {
        // A load that begins before the framebuffer moves forward by whole rows, which keeps its
        // column. Starting 100 bytes early with 640-byte rows, it moves by 640 and lands 540 bytes
        // in.
        loadStart += (framebuffer.address - loadStart + rowBytes - 1) / rowBytes * rowBytes;
    }
    if (loadStart >= framebuffer.addressEnd || loadStart >= loadEnd) {
        return false;
    }
    const uint64_t offset = loadStart - framebuffer.address;
    // A start in the middle of a pixel can't be expressed as a left edge.
    if (offset % bytesPerPixel != 0) {
        return false;
    }
    const uint64_t top = offset / rowBytes;
    const uint64_t column = offset % rowBytes;
    uint64_t left = column / bytesPerPixel;
    // At siz 0 a byte holds two pixels, so the byte column counts double.
    if (framebuffer.siz == 0) {
        left *= 2;
    }
    uint64_t right = lineWidth != 0 ? left + lineWidth : framebuffer.width;
    const uint64_t touched = std::min<uint64_t>(framebuffer.addressEnd, loadEnd) - framebuffer.address;
    // Counts the rows reached before the load or the framebuffer ends, a partial last row
    // included; it limits the bottom edge below.
    const uint64_t rowsTouched = touched / rowBytes + (touched % rowBytes != 0 ? 1 : 0);
    uint64_t bottom;
    if (rows != 0) {
        bottom = top + rows;
    } else {
        const uint64_t length = loadEnd - loadStart;
        // Without a row count, the length decides: 1500 bytes at 640 per row give 2 rows, and
        // anything shorter than a row gives 1.
        const uint64_t loadRows = length < rowBytes ? 1 : length / rowBytes;
        // Several full rows starting in mid-row would wrap around the framebuffer's edge and are
        // no single rectangle.
        if (loadRows > 1 && column != 0) {
            return false;
        }
        bottom = top + loadRows;
    }
    right = std::min<uint64_t>(right, framebuffer.width);
    bottom = std::min<uint64_t>({bottom, framebuffer.height, rowsTouched});
    if (top >= bottom || left >= right) {
        return false;
    }
    tile = FramebufferTile();
    tile.address = framebuffer.address;
    tile.siz = framebuffer.siz;
    tile.fmt = framebuffer.fmt;
    tile.left = uint32_t(left);
    tile.top = uint32_t(top);
    tile.right = uint32_t(right);
    tile.bottom = uint32_t(bottom);
    // A given line width is stored unclipped even when right was cut to the framebuffer, since
    // findForTextureLoad compares it with the line width of the sampling texture.
    tile.lineWidth = lineWidth != 0 ? lineWidth : uint32_t(right - left);
    tile.ditherMode = framebuffer.dominantDitherMode();
    return true;
}

// Flags the other framebuffers that share bytes with the range; the one passed in is left out by
// identity, and no flag is cleared here.
void FramebufferManager::markOverlaps(const Framebuffer& framebuffer, uint32_t start, uint32_t end) {
    for (auto& [address, other] : framebuffers) {
        if (&other != &framebuffer && other.overlaps(start, end)) {
            other.overlapped = true;
        }
    }
}

// Erasing destroys the records, so pointers to them, such as those collected by checkRAMChanges,
// must no longer be used afterwards.
void FramebufferManager::discardRange(const std::vector<uint32_t>& addresses) {
    for (uint32_t address : addresses) {
        framebuffers.erase(address);
    }
}

// Records what a load placed in TMEM, with a second region 256 words higher for split loads. Older
// regions are not cut here; that is the work of invalidateTMEM. The pointers in added refer to the
// stored regions and hold only while those remain in the list.
void FramebufferManager::addTMEMRegions(uint32_t address, uint32_t tmemAddress, uint32_t words, uint32_t mask,
                                        bool split, bool fromFramebuffer, std::vector<TMEMRegion*>& added) {
    added.clear();
    const uint32_t start = tmemAddress & mask;
    const auto insert = [&](uint32_t base) {
        TMEMRegion region;
        region.start = base + start;
        region.end = base + start + words;
        region.tile.address = address;
        region.fromFramebuffer = fromFramebuffer;
        // New regions go to the front, so findForTextureLoad meets the latest load first.
        tmemRegions.push_front(region);
        added.push_back(&tmemRegions.front());
    };
    insert(0);
    if (split) {
        insert(UpperHalf);
    }
}

// Removes a loaded word range from the tracked regions, wrapping at the end of the masked space.
// With mask 511, start 500 and 20 words, it cuts 500 to 512 and then 0 to 8. The mask must be a
// run of low one bits for the limit to be right.
void FramebufferManager::invalidateTMEM(uint32_t tmemAddress, uint32_t words, uint32_t mask) {
    if (tmemRegions.empty()) {
        return; // nothing to cut, as with most loads
    }
    const uint32_t start = tmemAddress & mask;
    const uint64_t limit = uint64_t(mask) + 1;
    uint64_t end = uint64_t(start) + words;
    uint64_t wrapped = 0;
    if (end > limit) {
        // Limited to start, because the first cut already covers everything from there to the
        // limit.
        wrapped = std::min<uint64_t>(end - limit, start);
        end = limit;
    }
    // Regions fully inside the range are erased, others are trimmed. Trimmed pieces lose their
    // tile but keep fromFramebuffer, so a texture load over them still reports that it samples
    // framebuffer data.
    const auto cut = [&](uint32_t rangeStart, uint32_t rangeEnd) {
        for (auto it = tmemRegions.begin(); it != tmemRegions.end();) {
            TMEMRegion& region = *it;
            if (!overlapsRange(region, rangeStart, rangeEnd)) {
                ++it;
                continue;
            }
            if (region.start >= rangeStart && region.end <= rangeEnd) {
                it = tmemRegions.erase(it);
                continue;
            }
            // A cut in the middle leaves two pieces: region 0 to 100 cut by 40 to 60 becomes 0 to
            // 40 and 60 to 100. The upper piece is appended and starts at the range's end, so the
            // loop passes over it when it gets there.
            if (region.start < rangeStart && region.end > rangeEnd) {
                TMEMRegion after = region;
                after.start = rangeEnd;
                dropTile(after);
                tmemRegions.push_back(after);
                region.end = rangeStart;
            } else if (region.start < rangeStart) {
                region.end = rangeStart;
            } else {
                region.start = rangeEnd;
            }
            dropTile(region);
            if (region.start >= region.end) {
                it = tmemRegions.erase(it);
            } else {
                ++it;
            }
        }
    };
    if (start < end) {
        cut(start, uint32_t(end));
    }
    if (wrapped > 0) {
        cut(0, uint32_t(wrapped));
    }
}

// Looks for a region whose tile can stand in for the texture at this TMEM range. The first region
// with a tile that contains the whole range decides: if its size or line width doesn't fit, the
// search ends without a tile instead of trying older regions. The sampledFramebuffer flag is kept
// in either case.
TextureLoadMatch FramebufferManager::findForTextureLoad(uint32_t tmemStart, uint32_t tmemEnd, uint32_t lineWidth,
                                                        uint8_t siz, uint8_t fmt, bool checkSecondRange,
                                                        uint32_t palette) const {
    TextureLoadMatch match;
    const bool splitLoad = siz == 3 && fmt == 0;
    for (const TMEMRegion& region : tmemRegions) {
        // Tested before the tile checks, because regions that lost their tile or cover only part
        // of the range still count as framebuffer data.
        if (region.fromFramebuffer && overlapsRange(region, tmemStart, tmemEnd)) {
            match.sampledFramebuffer = true;
        }
        if (!region.hasTile() || region.start > tmemStart || region.end < tmemEnd) {
            continue;
        }
        const FramebufferTile& tile = region.tile;
        uint32_t width = tile.right - tile.left;
        uint32_t matchLineWidth = tile.lineWidth;
        bool reinterpret;
        if (siz == 2 && tile.siz == 2) {
            // At 16 bits, color and depth formats count as compatible in both directions; other
            // format differences need a reinterpretation.
            const bool colorAndDepth =
                (fmt == 0 && tile.fmt == DepthFramebufferFormat) || (fmt == DepthFramebufferFormat && tile.fmt == 0);
            reinterpret = fmt != tile.fmt && !colorAndDepth;
        } else {
            reinterpret = tile.siz == 1 || fmt != tile.fmt;
        }
        if (lineWidth != tile.lineWidth || siz != tile.siz) {
            if (siz < tile.siz) {
                const uint32_t shift = tile.siz - siz;
                // Both line widths must describe the same number of bytes. A siz 1 texture 640
                // wide fits a siz 2 tile with line width 320, and the matched width doubles.
                if (lineWidth != (uint64_t(tile.lineWidth) << shift)) {
                    return match;
                }
                width <<= shift;
            } else if (siz > tile.siz) {
                const uint32_t shift = siz - tile.siz;
                // The reverse case: a siz 3 texture with line width 160 fits a siz 2 tile with
                // line width 320, and both width and line width are halved.
                if (tile.lineWidth != (uint64_t(lineWidth) << shift)) {
                    return match;
                }
                width >>= shift;
                matchLineWidth = tile.lineWidth >> shift;
            } else {
                return match;
            }
            reinterpret = true;
        }
        // Split textures take half of their data from 256 words higher, so a second region with
        // the same tile id must cover that range too.
        if (splitLoad) {
            const bool upperHalf = std::any_of(tmemRegions.begin(), tmemRegions.end(), [&](const TMEMRegion& other) {
                return &other != &region && other.tileId == region.tileId && other.start <= tmemStart + UpperHalf &&
                       other.end >= tmemEnd + UpperHalf;
            });
            if (!upperHalf) {
                return match;
            }
        }
        match.tileId = region.tileId;
        match.width = width;
        match.height = tile.bottom - tile.top;
        match.lineWidth = matchLineWidth;
        match.siz = tile.siz;
        match.fmt = tile.fmt;
        match.reinterpret = reinterpret;
        return match;
    }
    // Checks the other part of TMEM that sampling may read, and only when the flag isn't already
    // set. It affects sampledFramebuffer alone, never the tile.
    if (checkSecondRange && !match.sampledFramebuffer) {
        uint32_t secondStart;
        uint32_t secondEnd;
        if (splitLoad) {
            secondStart = tmemStart + UpperHalf;
            secondEnd = tmemEnd + UpperHalf;
        } else if (siz >= 1) {
            secondStart = UpperHalf;
            secondEnd = TMEMWords;
        } else {
            // At siz 0 only the selected palette's 16 words matter: palette 3 checks words 304 to
            // 320. Larger sizes check the whole upper half.
            secondStart = UpperHalf + 16 * palette;
            secondEnd = secondStart + 16;
        }
        for (const TMEMRegion& region : tmemRegions) {
            if (region.fromFramebuffer && overlapsRange(region, secondStart, secondEnd)) {
                match.sampledFramebuffer = true;
                break;
            }
        }
    }
    return match;
}

// Returns the id of a copy texture of at least the requested size, reusing an old one where
// possible. Sizes are rounded to multiples of 32 so that slightly different tiles can share a
// texture.
uint64_t FramebufferManager::allocateTileCopy(uint32_t width, uint32_t height) {
    const uint32_t roundedWidth = roundUp32(width);
    const uint32_t roundedHeight = roundUp32(height);
    for (auto& [id, copy] : tileCopies) {
        // A copy handed out in the current frame is not reused, so two tiles of one frame get
        // separate textures.
        if (copy.frame == frameCounter || copy.textureWidth != roundedWidth || copy.textureHeight != roundedHeight) {
            continue;
        }
        // A region that still names this id could be matched by a later texture load, which would
        // then sample the new contents.
        const bool referenced = std::any_of(tmemRegions.begin(), tmemRegions.end(),
                                            [&, id = id](const TMEMRegion& region) { return region.tileId == id; });
        if (referenced) {
            continue;
        }
        copy.width = width;
        copy.height = height;
        copy.frame = frameCounter;
        return id;
    }
    const uint64_t id = ++tileCopyCount;
    TileCopy& copy = tileCopies[id];
    copy.id = id;
    copy.textureWidth = roundedWidth;
    copy.textureHeight = roundedHeight;
    copy.width = width;
    copy.height = height;
    copy.frame = frameCounter;
    return id;
}

// Appends the tracked bytes of each framebuffer to the RAM buffer under the given pair index.
// Records with nothing written or with a range outside memory are passed over.
void FramebufferManager::uploadRAMChanges(RAMBuffer& ramBuffer, const uint8_t* rdram, uint32_t pairIndex) {
    for (auto& [address, framebuffer] : framebuffers) {
        if (framebuffer.writtenBytes != 0 &&
            tavric::rdram::in_range(tavric::rdram::base_address + address, framebuffer.writtenBytes)) {
            ramBuffer.append(pairIndex, address, rdram + address, framebuffer.writtenBytes);
        }
    }
}

// Collects the framebuffers whose memory no longer matches the stored hash. Without update the
// hash stays as it was, so the same change is reported again on the next call.
void FramebufferManager::checkRAMChanges(const uint8_t* rdram, std::vector<Framebuffer*>& changed, bool update) {
    changed.clear();
    for (auto& [address, framebuffer] : framebuffers) {
        if (framebuffer.writtenBytes == 0) {
            continue;
        }
        const uint64_t hash = hashRAMRange(rdram, address, framebuffer.writtenBytes);
        if (hash != framebuffer.ramHash) {
            changed.push_back(&framebuffer);
            if (update) {
                framebuffer.ramHash = hash;
            }
        }
    }
}

void FramebufferManager::hashRAMRanges(const uint8_t* rdram) {
    for (auto& [address, framebuffer] : framebuffers) {
        // After resetChangeCounters, maxHeight is 0 until get is called for the address again, so
        // framebuffers not used since then keep their earlier hash.
        if (framebuffer.maxHeight != 0 && framebuffer.writtenBytes != 0) {
            framebuffer.ramHash = hashRAMRange(rdram, address, framebuffer.writtenBytes);
        }
    }
}

// Records the CPU's changes for each framebuffer and then either queues an operation that writes
// them or, if too much has changed, lists the address as discarded. The record itself remains
// until discardRange is called, so the pointers in changed hold throughout the loop.
void FramebufferManager::recordOperations(RenderWorker* worker, const std::vector<Framebuffer*>& changed,
                                          TexturePool& pool, const uint8_t* rdram, bool allowDiscard,
                                          std::vector<FramebufferOperation>& operations,
                                          std::vector<uint32_t>& discarded, const ShaderLibrary& library) {
    for (Framebuffer* framebuffer : changed) {
        const uint32_t kind = framebuffer->fmt == DepthFramebufferFormat ? 1 : 0;
        TexturePoolEntry& entry = pool.get(worker, kind, framebuffer->width, framebuffer->height, library.usesHDR);
        // Change entries are compacted only while no readback is pending on them.
        if (!framebuffer->changes.readbackPending()) {
            framebuffer->changes.compact();
        }
        const uint32_t pixels =
            framebuffer->recordChanges(worker, entry, rdram, 0, framebuffer->height, framebuffer->fmt, library);
        // Converts pixels to bytes by size: 1000 pixels are 2000 bytes at siz 2 and 500 at siz 0.
        const uint64_t bytes = (uint64_t(pixels) << framebuffer->siz) / 2;
        framebuffer->cpuChangedBytes =
            uint32_t(std::min<uint64_t>(uint64_t(framebuffer->cpuChangedBytes) + bytes, UINT32_MAX));
        // The byte count adds up over calls. From a quarter of the written bytes on, the
        // framebuffer is given up: of 153600 bytes, 38400 are enough, or 19200 pixels at siz 2.
        if (allowDiscard && uint64_t(framebuffer->cpuChangedBytes) * 4 >= framebuffer->writtenBytes) {
            discarded.push_back(framebuffer->address);
        } else {
            operations.push_back(FramebufferOperation::makeWriteChanges(framebuffer->address, entry.id));
        }
    }
}

void FramebufferManager::resetFrame() {
    texturePool.resetUse();
    reinterpretTargets.clear();
    // Advancing the counter frees the copies of earlier frames for reuse in allocateTileCopy,
    // unless a TMEM region still refers to them.
    frameCounter++;
}

void FramebufferManager::resetChangeCounters() {
    for (auto& [address, framebuffer] : framebuffers) {
        framebuffer.maxHeight = 0;
        std::fill(std::begin(framebuffer.ditherCounts), std::end(framebuffer.ditherCounts), 0u);
    }
}

void FramebufferManager::clearTMEMFlags() {
    for (TMEMRegion& region : tmemRegions) {
        // Only the flag is cleared; tiles stay, so a later load can still match them even though
        // sampledFramebuffer is no longer set by these regions.
        region.fromFramebuffer = false;
    }
}

} // namespace Vexil
