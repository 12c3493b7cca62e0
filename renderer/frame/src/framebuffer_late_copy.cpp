/*
 * Writes framebuffer rows back to game memory some time after the frame was drawn, without
 * overwriting what the CPU stored there in the meantime. An add call takes a snapshot of the
 * memory words a framebuffer covers and queues the rows to copy. The later check compares memory
 * with that snapshot, renders the rows into a scratch buffer and swaps in the words that differ.
 * Once one CPU write is seen, the remaining copies of that framebuffer are skipped. Both lists are
 * emptied when a check runs to its end.
 */
#include "vexil/framebuffer_late_copy.h"

#include <xxh_x86dispatch.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>

#include "tavric/rdram.h"
#include "vexil/framebuffer_manager.h"
#include "vexil/render_worker.h"
#include "platform/log.h"

namespace Vexil {

namespace {

// Game memory's words are written by guest threads while the check runs; each access here is one
// atomic word access. Relaxed order is enough: only the single word's value matters.
uint32_t loadWord(const uint8_t *rdram, uint32_t offset) {
    // The atomic reference needs a non-const, four-byte aligned word, hence the cast; offsets must
    // be multiples of 4, which add ensures by rounding the start down.
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t *>(const_cast<uint8_t *>(rdram) + offset)).load(std::memory_order_relaxed);
}

bool swapWord(uint8_t *rdram, uint32_t offset, uint32_t expected, uint32_t desired) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t *>(rdram + offset))
        .compare_exchange_strong(expected, desired, std::memory_order_relaxed, std::memory_order_relaxed);
}

void report(FramebufferLateCopies &state, uint32_t address, const char *when) {
    state.reportCount++;
    if (shouldReportCPUWrite(state.reportCount)) {
        platform::log_warning("renderer",
                              "Vexil: the CPU wrote to the framebuffer at 0x{:08X} {} its frame was copied to RAM a list late; it keeps "
                              "what the CPU wrote ({} times so far)",
                              address, when, state.reportCount);
    }
}

}  // namespace

// Logs counts up to 16, then powers of two such as 32 and 64, so a game that does this every frame
// doesn't flood the log.
bool shouldReportCPUWrite(uint32_t count) {
    return count <= 16 || std::has_single_bit(count);
}

void FramebufferLateCopies::add(const uint8_t *rdram, const Framebuffer &framebuffer, uint32_t width, uint32_t firstRow, uint32_t endRow) {
    entries.push_back(Entry{framebuffer.address, width, firstRow, endRow});
    const uint64_t rowBytes = (uint64_t(width) << framebuffer.siz) / 2;
    // Covers whichever is larger, the bytes already tracked or the rows to copy, because the
    // snapshot serves both the row copy and the hash taken afterwards.
    const uint64_t covered = std::max<uint64_t>(framebuffer.writtenBytes, uint64_t(endRow) * rowBytes);
    const uint64_t start = framebuffer.address & ~uint32_t(3);
    // Rounds out to whole words: address 0x1002 with 5 covered bytes gives 0x1000 to 0x1008, two
    // words. The cap keeps reads inside committed memory.
    const uint64_t end = std::min<uint64_t>((uint64_t(framebuffer.address) + covered + 3) & ~uint64_t(3), tavric::rdram::committed_size);
    if (start >= end) {
        return;
    }
    Snapshot &snapshot = snapshots[framebuffer.address];
    if (snapshot.words.empty()) {
        snapshot.start = uint32_t(start);
    }
    // A second frame of the same framebuffer keeps the words already taken and adds the rest.
    for (uint64_t offset = snapshot.start + snapshot.words.size() * 4; offset < end; offset += 4) {
        snapshot.words.push_back(loadWord(rdram, uint32_t(offset)));
    }
}

void checkFramebufferCPUWrites(FramebufferLateCopies &state, FramebufferManager &manager, uint8_t *rdram, bool waitForReadbacks) {
    if (state.entries.empty()) {
        return;
    }
    if (waitForReadbacks) {
        for (const FramebufferLateCopies::Entry &entry : state.entries) {
            const Framebuffer *framebuffer = manager.find(entry.address);
            // Returning here keeps entries and snapshots intact, so a later call can finish the
            // work.
            if (framebuffer != nullptr && !framebuffer->readbackReady()) {
                return;
            }
        }
    }
    // The worker must be idle before the readbacks are marked finished; the loop below depends on
    // that state to decide whether there is a frame to write.
    if (state.workerExecuted && state.worker != nullptr) {
        state.worker->wait();
        state.workerExecuted = false;
        for (const FramebufferLateCopies::Entry &entry : state.entries) {
            if (Framebuffer *framebuffer = manager.find(entry.address)) {
                framebuffer->markReadbacksFinished();
            }
        }
    }

    for (const FramebufferLateCopies::Entry &entry : state.entries) {
        Framebuffer *framebuffer = manager.find(entry.address);
        const auto found = state.snapshots.find(entry.address);
        if (framebuffer == nullptr || found == state.snapshots.end() || !framebuffer->changes.readbackPending()) {
            continue;
        }
        FramebufferLateCopies::Snapshot &snapshot = found->second;
        // The full compare runs once per snapshot. Further entries of the same framebuffer rely on
        // the swap below, which expects the words as the previous entry left them.
        if (!snapshot.checked) {
            snapshot.checked = true;
            for (size_t i = 0; i < snapshot.words.size(); i++) {
                if (loadWord(rdram, snapshot.start + uint32_t(i * 4)) != snapshot.words[i]) {
                    snapshot.cpuWrote = true;
                    report(state, entry.address, "before");
                    break;
                }
            }
        }
        // A readback that has not run holds no frame yet: it is consumed without being written.
        if (snapshot.cpuWrote || !framebuffer->readbackReady()) {
            framebuffer->skipReadback();
            continue;
        }
        // Rows are written to a copy of the snapshot, so words outside them stay equal and are not
        // stored to memory.
        state.scratch = snapshot.words;
        const GameMemoryView view{reinterpret_cast<uint8_t *>(state.scratch.data()), snapshot.start, state.scratch.size() * 4};
        framebuffer->writeRAMRows(view, entry.width, entry.firstRow, entry.endRow);
        for (size_t i = 0; i < snapshot.words.size(); i++) {
            if (state.scratch[i] == snapshot.words[i]) {
                continue;
            }
            // The swap succeeds only if memory still holds the snapshot's word, which closes the
            // gap between the compare above and this store.
            if (!swapWord(rdram, snapshot.start + uint32_t(i * 4), snapshot.words[i], state.scratch[i])) {
                snapshot.cpuWrote = true;
                report(state, entry.address, "while");
                break;
            }
            // Keeps the snapshot equal to memory, for the next entry's swaps and for the hash
            // below.
            snapshot.words[i] = state.scratch[i];
        }
    }

    for (const auto &[address, snapshot] : state.snapshots) {
        Framebuffer *framebuffer = manager.find(address);
        if (framebuffer == nullptr || !snapshot.checked || snapshot.cpuWrote) {
            continue;
        }
        // The hash of the framebuffer's hashed range as the copy left it.
        const uint64_t offset = uint64_t(address) - snapshot.start;
        // The offset is 0 to 3 bytes, from rounding the start down. If the snapshot is shorter
        // than the tracked range, the old hash stays.
        if (offset + framebuffer->writtenBytes <= snapshot.words.size() * 4) {
            framebuffer->ramHash = XXH3_64bits(reinterpret_cast<const uint8_t *>(snapshot.words.data()) + offset, framebuffer->writtenBytes);
        }
    }
    state.entries.clear();
    state.snapshots.clear();
}

}  // namespace Vexil
