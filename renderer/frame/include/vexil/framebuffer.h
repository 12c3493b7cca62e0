#pragma once
// The record of one game framebuffer (an address the RDP drew into) and the engine that moves its
// image across the boundary between game memory and the GPU:
//
// - RAM images: the framebuffer's bytes in the console's byte order (big-endian), as the GPU
//   passes read them. Game memory and RAM-buffer snapshots hold host-order words, so an image is
//   made by swapping the bytes of every word.
// - Change detection: each upload of a RAM image goes into the next staging entry, and the GPU
//   compares it with the entry before it (what the GPU last wrote or last saw), writes the changed
//   pixels into a pooled change texture and counts them; only the 4-byte count comes back.
// - Write-back: a render target is encoded into the newest staging entry in the console's pixel
//   format and its rows are copied into a queued readback buffer; writeRAMRows later moves a
//   finished readback into game memory (or a mirror of it), one console byte at a time at the
//   edges, so the bytes of neighbouring rows that share a word are kept.
//
// Staging entries hold successive images of one frame; compact folds them back to the newest once
// every readback was consumed. GPU objects are made on first use and only grow.
//
// Addresses are offsets into rdram, as the RDP's image commands give them; they come from the game,
// so every range is checked against the committed range of rdram before it is read or written.
//
// Threads: no lock. The records are used by the thread that records the work needing them (the
// Gfx Thread, the workload thread or the present thread), one at a time, each on its own worker.
// A comparison blocks its thread until the worker's list has run on the GPU.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "trelm/render_interface.h"
#include "vexil/fixed_rect.h"

namespace Vexil {

class RenderTarget;
class ShaderLibrary;
struct RAMBuffer;
struct RenderWorker;
struct TexturePool;
struct TexturePoolEntry;
struct FramebufferChangeBufferDescriptorSet;
struct FramebufferChangeCopyDescriptorSet;
struct TileCopyWriteDescriptorSet;

// The depth format code of a framebuffer: an image drawn as a depth buffer.
inline constexpr uint8_t DepthFramebufferFormat = 5;

// Where writeRAMRows writes: game memory itself, or a buffer that mirrors a word-aligned piece of
// it. Bytes follow the rdram layout: host-order words, a console byte at its offset XOR 3.
struct GameMemoryView {
    uint8_t* bytes = nullptr;
    uint32_t baseAddress = 0; // rdram offset of bytes[0]; a multiple of 4
    uint64_t size = 0;        // bytes that may be written; a multiple of 4

    // The whole committed range of a game memory block.
    static GameMemoryView of(uint8_t* rdram);
};

// Swaps the bytes of each of the `bytes` / 4 whole words of `source` into `destination`, so a
// host-order image becomes the console's byte order and the other way round; the last bytes of a
// length that is not a multiple of 4 are not copied.
void swapWordBytes(uint8_t* destination, const uint8_t* source, uint64_t bytes);

// One RAM image on the GPU: the default-heap buffer the passes read and write through a formatted
// view of the pixel size, and the upload buffer of the same capacity that brings an image in.
struct FramebufferStagingEntry {
    std::unique_ptr<trelm::RenderBuffer> deviceBuffer;
    std::unique_ptr<trelm::RenderBuffer> uploadBuffer;
    // Views of deviceBuffer by element size (8-, 16-, 32-bit), each made for the first pixel size
    // that needed it.
    std::array<std::unique_ptr<trelm::RenderBufferFormattedView>, 3> views;
    std::unique_ptr<FramebufferChangeCopyDescriptorSet> descriptorSet; // gNewInput, gCurInput, gOutputCount
    uint64_t capacity = 0;

    FramebufferStagingEntry();
    ~FramebufferStagingEntry();
    FramebufferStagingEntry(FramebufferStagingEntry&&) noexcept;
    FramebufferStagingEntry& operator=(FramebufferStagingEntry&&) noexcept;

    // The view for pixel size `siz`, made when missing.
    trelm::RenderBufferFormattedView* viewFor(uint32_t siz);
};

struct FramebufferReadbackEntry {
    std::unique_ptr<TileCopyWriteDescriptorSet> descriptorSet; // gOutput: the staging device buffer
    std::unique_ptr<trelm::RenderBuffer> readbackBuffer;
    uint64_t capacity = 0;

    FramebufferReadbackEntry();
    ~FramebufferReadbackEntry();
    FramebufferReadbackEntry(FramebufferReadbackEntry&&) noexcept;
    FramebufferReadbackEntry& operator=(FramebufferReadbackEntry&&) noexcept;
};

// The change list and readbacks of one framebuffer.
struct FramebufferChangeEngine {
    std::unique_ptr<trelm::RenderBuffer> resultBuffer;   // the changed-pixel count
    std::unique_ptr<trelm::RenderBuffer> resultReadback; // its copy for the CPU
    std::unique_ptr<FramebufferChangeBufferDescriptorSet> clearSet;
    std::vector<FramebufferStagingEntry> stagingEntries;
    std::vector<FramebufferReadbackEntry> readbackEntries;
    uint32_t stagingInUse = 0;
    uint32_t readbacksQueued = 0;
    uint32_t readbacksRead = 0;
    // Queued readbacks known to have run on the GPU: the worker that recorded them was waited for
    // (the render interface has no fence query that does not block).
    uint32_t readbacksFinished = 0;

    FramebufferChangeEngine();
    ~FramebufferChangeEngine();
    FramebufferChangeEngine(const FramebufferChangeEngine&) = delete;
    FramebufferChangeEngine& operator=(const FramebufferChangeEngine&) = delete;

    // With more than one staging entry in use, the first and the last entry swap places and one
    // counts as in use; the readback counts return to 0.
    void compact();
    // Replaces the entry's device buffer by one of `bytes` (contents not kept) and drops its views,
    // set and upload buffer.
    void resizeEntry(RenderWorker* worker, FramebufferStagingEntry& entry, uint64_t bytes);
    // Uploads a RAM image of w x h pixels into the next staging entry and writes it into the change
    // texture; unless it is the first image (forceFirst or none in use), compares it with the
    // previous entry, runs the worker's list and returns the changed pixels; the first image
    // returns w x h without running the list.
    uint32_t uploadAndCompare(RenderWorker* worker, const TexturePoolEntry& change, uint32_t width, uint32_t height,
                              uint32_t siz, uint32_t fmt, const uint8_t* image, bool forceFirst,
                              const ShaderLibrary& library);
    // Records the write-back of rows [firstRow, endRow) of the target into the newest staging
    // entry and their copy into the next readback buffer.
    void encodeForRAM(RenderWorker* worker, RenderTarget* target, uint32_t width, uint32_t firstRow, uint32_t endRow,
                      uint32_t siz, uint32_t fmt, uint32_t ditherPattern, uint32_t ditherSeed,
                      const ShaderLibrary& library);
    bool readbackPending() const { return readbacksRead < readbacksQueued; }
};

struct Framebuffer {
    uint32_t address = 0;
    uint32_t addressEnd = 0; // address + row bytes x height
    uint8_t siz = 0;         // 0 4-bit, 1 8-bit, 2 16-bit, 3 32-bit
    uint32_t width = 0;
    uint32_t height = 0;     // rows the last draw that used it wrote
    uint32_t maxHeight = 0;  // largest height since the width or pixel size changed
    uint32_t rowsLoaded = 0; // rows of the current contents the display-list side's target holds
    FramebufferChangeEngine changes;
    std::vector<uint8_t> ramImage; // the last image copied, in the console's byte order
    FixedRect drawnArea;           // what the GPU drew since the last reset, in the render target's pixels
    uint8_t fmt = 0;               // of the last image drawn into it; DepthFramebufferFormat for depth
    uint32_t lastUsage = 0;        // 1 drawn as a colour image, 2 as a depth image, 0 not since the reset
    uint64_t changeId = 0;         // the manager's change counter when last drawn
    uint32_t cpuChangedBytes = 0;
    uint32_t writtenBytes = 0; // the hashed range
    uint64_t ramHash = 0;
    uint32_t ditherCounts[4] = {};
    std::unordered_map<uint64_t, uint64_t> tileCopies; // tile hash -> tile copy id, for one frame and changeId
    uint64_t tileCopiesFrame = 0;
    uint64_t tileCopiesChangeId = 0;
    bool widthChanged = false;
    bool sizChanged = false;
    bool overlapped = false;
    bool usedAsDepth = false;
    bool onScreen = false; // the present thread shows it; the workload thread reads the mark

    // lastUsage of a framebuffer whose newest contents are game memory's, newer than what any of
    // its targets holds (the present thread's frame drawn by the CPU).
    static constexpr uint32_t GameMemoryUsage = 3;

    uint32_t imageRowBytes(uint32_t rowWidth) const { return (rowWidth << siz) / 2; }
    bool overlaps(uint32_t start, uint32_t end) const { return start < addressEnd && address < end; }
    // Whether the contents changed since the target of usage `usage` was last written: the last
    // usage is neither 0 (nothing since the reset) nor that one.
    bool changedSince(uint32_t usage) const { return lastUsage != 0 && lastUsage != usage; }
    void resetModifiedArea() {
        drawnArea.reset();
        lastUsage = 0;
    }
    void clearFlags() {
        widthChanged = false;
        sizChanged = false;
        overlapped = false;
    }
    void addModified(const uint32_t (&counts)[4]) {
        for (int i = 0; i < 4; i++) {
            ditherCounts[i] += counts[i];
        }
    }
    // The first largest dither counter's index.
    uint32_t dominantDitherMode() const;

    // Compares `rows` rows of the image at `rdram` + the first row's bytes (game memory, host-order
    // words) with what the GPU last wrote, writes the changed pixels into the pool entry's textures
    // and returns how many changed (all of them for the first image). Rows outside rdram's
    // committed range are left out. Blocks until the worker's list ran.
    uint32_t recordChanges(RenderWorker* worker, const TexturePoolEntry& change, const uint8_t* rdram,
                           uint32_t firstRow, uint32_t rows, uint32_t imageFmt, const ShaderLibrary& library);
    // Writes `rows` rows of a host-order image into a change texture of the pool lent for the
    // framebuffer's width and those rows; null for an empty image.
    TexturePoolEntry* copyRAMToTarget(RenderWorker* worker, TexturePool& pool, uint32_t usage, const uint8_t* source,
                                      uint32_t imageFmt, uint32_t rows, const ShaderLibrary& library);
    // copyRAMToTarget of the bytes the RAM buffer holds for the pair at the framebuffer's address
    // plus the first row's bytes; null when the buffer holds none (or too few).
    TexturePoolEntry* copyRAMRange(RenderWorker* worker, const RAMBuffer& ramBuffer, TexturePool& pool, uint32_t usage,
                                   uint32_t imageFmt, uint32_t pairIndex, uint32_t firstRow, uint32_t rows,
                                   const ShaderLibrary& library);
    // Queues the write-back of rows [firstRow, endRow) of the target (the engine's encodeForRAM with
    // the framebuffer's pixel size and dominant dither mode).
    void copyTargetToRAM(RenderWorker* worker, RenderTarget* target, uint32_t rowWidth, uint32_t firstRow,
                         uint32_t endRow, uint32_t imageFmt, uint32_t ditherSeed, const ShaderLibrary& library);
    // Whether the next queued readback has run (true when none is queued).
    bool readbackReady() const;
    // The worker that recorded the queued readbacks was waited for.
    void markReadbacksFinished() { changes.readbacksFinished = changes.readbacksQueued; }
    // Copies the rows [firstRow, endRow) of the next queued readback into `destination`, at the
    // framebuffer's address plus the first row's bytes, and consumes the readback. Bytes outside the
    // destination are not written; edge words keep the bytes that lie outside the rows.
    void writeRAMRows(const GameMemoryView& destination, uint32_t rowWidth, uint32_t firstRow, uint32_t endRow);
    // Consumes the next queued readback without writing it anywhere.
    void skipReadback();
};

// XXH3-64 of the rdram bytes [address, address + length) as they lie (host-order words); 0 bytes
// for a range outside the committed range.
uint64_t hashRAMRange(const uint8_t* rdram, uint32_t address, uint32_t length);

} // namespace Vexil
