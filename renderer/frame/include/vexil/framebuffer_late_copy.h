#pragma once
// Frames copied back to game memory one display list late. The display-list state queues the
// write-back of a frame on its render worker, executes the worker's list without waiting, and
// lists the frame here with a snapshot of the game-memory words the copy will cover. Before the
// next display list (and at the full sync) checkFramebufferCPUWrites moves the finished readbacks
// into game memory, keeping whatever the CPU wrote meanwhile: a framebuffer the CPU touched before
// the check keeps its memory, and during the check each word is stored by compare-and-swap against
// its snapshot value, so a word the CPU changed since the snapshot is never overwritten.
//
// The record holds what the check needs of the display-list state until that state holds it
// itself. Called on the Gfx Thread; guest threads write game memory at the same time.

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Vexil {

class FramebufferManager;
struct Framebuffer;
struct RenderWorker;

struct FramebufferLateCopies {
    // A frame whose write-back is queued: the framebuffer and the rows [firstRow, endRow) of a
    // framebuffer `width` pixels wide.
    struct Entry {
        uint32_t address = 0;
        uint32_t width = 0;
        uint32_t firstRow = 0;
        uint32_t endRow = 0;
    };
    // The game-memory words from `start` (a multiple of 4) as the copy was queued; updated by every
    // word the check stores.
    struct Snapshot {
        uint32_t start = 0;
        std::vector<uint32_t> words;
        bool checked = false;
        bool cpuWrote = false;
    };

    std::vector<Entry> entries;
    std::unordered_map<uint32_t, Snapshot> snapshots;  // by framebuffer address
    uint32_t reportCount = 0;  // every CPU write reported so far
    RenderWorker *worker = nullptr;
    // The worker executed the list holding the write-backs and was not waited for yet; the check
    // waits for it once (a second wait on its fence would never return).
    bool workerExecuted = false;
    std::vector<uint32_t> scratch;

    // Lists a frame whose write-back was recorded on the worker and snapshots the words it covers
    // (at least the framebuffer's hashed range), as far as they lie in rdram's committed range.
    void add(const uint8_t *rdram, const Framebuffer &framebuffer, uint32_t width, uint32_t firstRow, uint32_t endRow);
};

// Reports go to standard error for the counts 1 to 16 and every power of two.
bool shouldReportCPUWrite(uint32_t count);

// The late copy of the listed frames into game memory. With waitForReadbacks it returns at once
// (to be called again) while a listed framebuffer's readback has not finished.
void checkFramebufferCPUWrites(FramebufferLateCopies &state, FramebufferManager &manager, uint8_t *rdram, bool waitForReadbacks);

}  // namespace Vexil
