// The framebuffer record's own operations: RAM images from game memory or snapshots, the calls
// into the change engine, and the readback of a queued write-back into game memory.
#include "vexil/framebuffer.h"

#include <xxh_x86dispatch.h>

#include <algorithm>
#include <cstring>

#include "tavric/rdram.h"
#include "vexil/ram_buffer.h"
#include "vexil/render_target.h"
#include "vexil/shader_library.h"
#include "vexil/texture_pool.h"

namespace Vexil {

namespace {

// Rows of `rowBytes` from `start` that lie in rdram's committed range, at most `rows`.
uint32_t rowsInRange(uint64_t start, uint32_t rowBytes, uint32_t rows) {
    // A zero row size must leave here, before the division below. Only whole rows count: with 1000
    // bytes left and rows of 640, the result is 1.
    if (rowBytes == 0 || start >= tavric::rdram::committed_size) {
        return 0;
    }
    const uint64_t available = (tavric::rdram::committed_size - start) / rowBytes;
    return uint32_t(std::min<uint64_t>(rows, available));
}

} // namespace

GameMemoryView GameMemoryView::of(uint8_t* rdram) { return GameMemoryView{rdram, 0, tavric::rdram::committed_size}; }

// Reverses the bytes in each 32-bit word, turning 11 22 33 44 into 44 33 22 11, which converts
// between game memory's layout and console order in either direction. Only whole words are
// handled: for 10 bytes, 8 are written.
void swapWordBytes(uint8_t* destination, const uint8_t* source, uint64_t bytes) {
    const uint64_t words = bytes / 4;
    // memcpy keeps unaligned sources defined; the loop vectorises into byte shuffles.
    for (uint64_t i = 0; i < words; i++) {
        uint32_t word;
        std::memcpy(&word, source + i * 4, 4);
        word = __builtin_bswap32(word);
        std::memcpy(destination + i * 4, &word, 4);
    }
}

uint64_t hashRAMRange(const uint8_t* rdram, uint32_t address, uint32_t length) {
    if (!tavric::rdram::in_range(tavric::rdram::base_address + address, length)) {
        // An out-of-range request hashes empty input, so memory is not touched and the result is
        // the same for all such ranges.
        return XXH3_64bits(nullptr, 0);
    }
    return XXH3_64bits(rdram + address, length);
}

uint32_t Framebuffer::dominantDitherMode() const {
    uint32_t best = 0;
    for (uint32_t i = 1; i < 4; i++) {
        // The strict comparison lets the lowest mode win a tie: counts 2, 5, 5, 1 give mode 1, and
        // all zeros give mode 0.
        if (ditherCounts[i] > ditherCounts[best]) {
            best = i;
        }
    }
    return best;
}

uint32_t Framebuffer::recordChanges(RenderWorker* worker, const TexturePoolEntry& change, const uint8_t* rdram,
                                    uint32_t firstRow, uint32_t rows, uint32_t imageFmt, const ShaderLibrary& library) {
    const uint32_t rowBytes = imageRowBytes(width);
    const uint64_t start = uint64_t(address) + uint64_t(firstRow) * rowBytes;
    // Trims the rows to committed memory before anything is read; the trimmed count is also what
    // the comparison gets.
    rows = rowsInRange(start, rowBytes, rows);
    if (rows == 0) {
        return 0;
    }
    const uint64_t bytes = uint64_t(rows) * rowBytes;
    // ramImage is scratch space shared with copyRAMToTarget. It only grows, so it may be longer
    // than the current image.
    if (ramImage.size() < bytes) {
        ramImage.resize(bytes);
    }
    swapWordBytes(ramImage.data(), rdram + start, bytes);
    // Without forceFirst, the image is compared with the newest staging entry, and counts as
    // wholly changed if there is none.
    return changes.uploadAndCompare(worker, change, width, rows, siz, imageFmt, ramImage.data(), false, library);
}

// Loads an image without comparing it: forceFirst makes the engine write every pixel to the pool
// entry. The source must hold the full rows times row bytes, as no range is checked here.
TexturePoolEntry* Framebuffer::copyRAMToTarget(RenderWorker* worker, TexturePool& pool, uint32_t usage,
                                               const uint8_t* source, uint32_t imageFmt, uint32_t rows,
                                               const ShaderLibrary& library) {
    const uint64_t bytes = uint64_t(rows) * imageRowBytes(width);
    if (bytes == 0) {
        return nullptr;
    }
    const uint32_t kind = usage == uint32_t(RenderTargetUsage::Depth) ? 1 : 0;
    TexturePoolEntry& entry = pool.get(worker, kind, width, rows, library.usesHDR);
    if (ramImage.size() < bytes) {
        ramImage.resize(bytes);
    }
    swapWordBytes(ramImage.data(), source, bytes);
    changes.uploadAndCompare(worker, entry, width, rows, siz, imageFmt, ramImage.data(), true, library);
    return &entry;
}

TexturePoolEntry* Framebuffer::copyRAMRange(RenderWorker* worker, const RAMBuffer& ramBuffer, TexturePool& pool,
                                            uint32_t usage, uint32_t imageFmt, uint32_t pairIndex, uint32_t firstRow,
                                            uint32_t rows, const ShaderLibrary& library) {
    const uint32_t rowBytes = imageRowBytes(width);
    if (rowBytes == 0) {
        return nullptr;
    }
    const RAMBufferEntry* entry = ramBuffer.find(pairIndex, address + firstRow * rowBytes);
    if (entry == nullptr) {
        return nullptr;
    }
    // A snapshot may hold fewer rows than asked for: 6400 bytes at 640 per row allow 10. If it is
    // shorter than one row, the count becomes 0 and copyRAMToTarget returns null.
    rows = std::min(rows, entry->length / rowBytes);
    return copyRAMToTarget(worker, pool, usage, ramBuffer.bytesOf(*entry), imageFmt, rows, library);
}

// Only records the GPU work and queues a readback; game memory changes later, in writeRAMRows.
void Framebuffer::copyTargetToRAM(RenderWorker* worker, RenderTarget* target, uint32_t rowWidth, uint32_t firstRow,
                                  uint32_t endRow, uint32_t imageFmt, uint32_t ditherSeed,
                                  const ShaderLibrary& library) {
    changes.encodeForRAM(worker, target, rowWidth, firstRow, endRow, siz, imageFmt, dominantDitherMode(), ditherSeed,
                         library);
}

bool Framebuffer::readbackReady() const {
    // Readbacks are consumed in the order they were queued, so the next one is ready once the
    // finished count exceeds the read count. Nothing pending also counts as ready.
    return !changes.readbackPending() || changes.readbacksRead < changes.readbacksFinished;
}

// Consumes an entry without writing it, so that later calls still meet their own readback.
void Framebuffer::skipReadback() {
    if (changes.readbackPending()) {
        changes.readbacksRead++;
    }
}

void Framebuffer::writeRAMRows(const GameMemoryView& destination, uint32_t rowWidth, uint32_t firstRow,
                               uint32_t endRow) {
    if (!changes.readbackPending()) {
        return;
    }
    FramebufferReadbackEntry& entry = changes.readbackEntries[changes.readbacksRead];
    // Advanced before the early returns, so a call with a readback pending uses up exactly one
    // entry whether or not it writes anything.
    changes.readbacksRead++;
    const uint64_t rowBytes = imageRowBytes(rowWidth);
    if (endRow <= firstRow || rowBytes == 0 || entry.readbackBuffer == nullptr) {
        return;
    }
    // encodeForRAM places rows at the same offset from row 0, so width and first row must match
    // those of the encoding.
    const uint64_t offset = uint64_t(firstRow) * rowBytes;
    if (offset >= entry.capacity) {
        return;
    }
    const uint64_t length = std::min<uint64_t>(uint64_t(endRow - firstRow) * rowBytes, entry.capacity - offset);
    const auto* source = static_cast<const uint8_t*>(entry.readbackBuffer->map());
    if (source == nullptr) {
        return;
    }
    source += offset;

    // Console bytes [first, first + length) land at the byte offsets of game memory's layout
    // (rdram.h) in the destination; bytes outside it are dropped, and edge words keep their other
    // bytes.
    const int64_t first = int64_t(address) + int64_t(offset) - int64_t(destination.baseAddress);
    const int64_t size = int64_t(destination.size & ~uint64_t(3));
    // Clips to the view. If first is -8, the length 32 and the size 16, positions 0 to 16 are
    // written, starting from source byte 8.
    const int64_t begin = std::max<int64_t>(first, 0);
    const int64_t end = std::min<int64_t>(first + int64_t(length), size);
    if (end <= begin) {
        entry.readbackBuffer->unmap();
        return;
    }
    int64_t position = begin;
    // Single bytes up to a word boundary, then whole words, then the rest. For positions 6 to 17,
    // bytes 6 and 7 go singly, 8 to 15 as two words and 16 singly. Positions count from the start
    // of the view, which must therefore be word-aligned.
    while (position < end && (position & 3) != 0) {
        destination.bytes[tavric::rdram::byte_offset(uint32_t(position))] = source[position - first];
        position++;
    }
    const int64_t wholeEnd = position + ((end - position) & ~int64_t(3));
    swapWordBytes(destination.bytes + position, source + (position - first), uint64_t(wholeEnd - position));
    for (position = wholeEnd; position < end; position++) {
        destination.bytes[tavric::rdram::byte_offset(uint32_t(position))] = source[position - first];
    }
    entry.readbackBuffer->unmap();
}

} // namespace Vexil
