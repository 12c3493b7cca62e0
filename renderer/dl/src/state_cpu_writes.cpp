// Frames copied back to game memory one display list late. The copy-to-RAM pass queues the
// write-back of a frame on the framebuffer worker, executes the worker's list without waiting,
// and lists the frame in ramWritebacks with a snapshot of the game-memory words the copy will
// cover. Before the next display list (and at the full sync) checkFramebufferCPUWrites moves the
// finished readbacks into game memory, keeping whatever the CPU wrote meanwhile: a framebuffer the
// CPU touched before the check keeps its memory, and during the check each word is stored by
// compare-and-swap against its snapshot value, so a word the CPU changed since the snapshot is
// never overwritten. Guest threads write game memory while this runs; every access here is one
// atomic word access.

#include <xxh_x86dispatch.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>

#include "platform/log.h"
#include "tavric/rdram.h"
#include "vexil/render_worker.h"
#include "vexil/state.h"

namespace Vexil {

namespace {

// Relaxed order is enough: only the single word's value matters.
uint32_t loadWord(const uint8_t* rdram, uint32_t offset) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(rdram) + offset))
        .load(std::memory_order_relaxed);
}

bool swapWord(uint8_t* rdram, uint32_t offset, uint32_t expected, uint32_t desired) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(rdram + offset))
        .compare_exchange_strong(expected, desired, std::memory_order_relaxed, std::memory_order_relaxed);
}

} // namespace

bool State::shouldReportCPUWrite(uint32_t count) { return count <= 16 || std::has_single_bit(count); }

void State::addRAMWriteback(const Framebuffer& framebuffer, uint32_t width, uint32_t firstRow, uint32_t endRow) {
    ramWritebacks.push_back(RAMWriteback{framebuffer.address, width, firstRow, endRow});
    snapshotFramebuffer(framebuffer, width, endRow);
}

void State::snapshotFramebuffer(const Framebuffer& framebuffer, uint32_t width, uint32_t rows) {
    const uint64_t rowBytes = (uint64_t(width) << framebuffer.siz) / 2;
    const uint64_t covered = std::max<uint64_t>(framebuffer.writtenBytes, uint64_t(rows) * rowBytes);
    const uint64_t start = framebuffer.address & ~uint32_t(3);
    const uint64_t end =
        std::min<uint64_t>((uint64_t(framebuffer.address) + covered + 3) & ~uint64_t(3), tavric::rdram::committed_size);
    if (start >= end) {
        return;
    }
    RDRAMSnapshot& snapshot = rdramSnapshots[framebuffer.address];
    if (snapshot.words.empty()) {
        snapshot.start = uint32_t(start);
    }
    // A second frame of the same framebuffer keeps the words already taken and adds the rest.
    for (uint64_t offset = snapshot.start + snapshot.words.size() * 4; offset < end; offset += 4) {
        snapshot.words.push_back(loadWord(rdram, uint32_t(offset)));
    }
}

void State::checkFramebufferCPUWrites(bool onlyWhenReady) {
    if (ramWritebacks.empty()) {
        return;
    }
    if (onlyWhenReady) {
        for (const RAMWriteback& entry : ramWritebacks) {
            const Framebuffer* framebuffer = framebufferManager.find(entry.address);
            if (framebuffer != nullptr && !framebuffer->readbackReady()) {
                return;
            }
        }
    }
    if (framebufferWorkerExecuted && context.framebufferGraphicsWorker != nullptr) {
        context.framebufferGraphicsWorker->wait();
        framebufferWorkerExecuted = false;
        for (const RAMWriteback& entry : ramWritebacks) {
            if (Framebuffer* framebuffer = framebufferManager.find(entry.address)) {
                framebuffer->markReadbacksFinished();
            }
        }
    }

    const auto report = [this](uint32_t address, const char* when) {
        cpuWriteCount++;
        if (shouldReportCPUWrite(cpuWriteCount)) {
            platform::log_warning(
                "renderer",
                "Vexil: the CPU wrote to the framebuffer at 0x{:08X} {} its frame was copied to RAM a list late; it "
                "keeps what the CPU wrote ({} times so far)",
                address, when, cpuWriteCount);
        }
    };
    for (const RAMWriteback& entry : ramWritebacks) {
        Framebuffer* framebuffer = framebufferManager.find(entry.address);
        const auto found = rdramSnapshots.find(entry.address);
        if (framebuffer == nullptr || found == rdramSnapshots.end() || !framebuffer->changes.readbackPending()) {
            continue;
        }
        RDRAMSnapshot& snapshot = found->second;
        if (!snapshot.checked) {
            snapshot.checked = true;
            for (size_t i = 0; i < snapshot.words.size(); i++) {
                if (loadWord(rdram, snapshot.start + uint32_t(i * 4)) != snapshot.words[i]) {
                    snapshot.cpuWrote = true;
                    report(entry.address, "before");
                    break;
                }
            }
        }
        // A readback that has not run holds no frame yet: it is consumed without being written.
        if (snapshot.cpuWrote || !framebuffer->readbackReady()) {
            framebuffer->skipReadback();
            continue;
        }
        writebackScratch = snapshot.words;
        const GameMemoryView view{reinterpret_cast<uint8_t*>(writebackScratch.data()), snapshot.start,
                                  writebackScratch.size() * 4};
        framebuffer->writeRAMRows(view, entry.width, entry.firstRow, entry.endRow);
        for (size_t i = 0; i < snapshot.words.size(); i++) {
            if (writebackScratch[i] == snapshot.words[i]) {
                continue;
            }
            if (!swapWord(rdram, snapshot.start + uint32_t(i * 4), snapshot.words[i], writebackScratch[i])) {
                snapshot.cpuWrote = true;
                report(entry.address, "while");
                break;
            }
            snapshot.words[i] = writebackScratch[i];
        }
    }

    for (const auto& [address, snapshot] : rdramSnapshots) {
        Framebuffer* framebuffer = framebufferManager.find(address);
        if (framebuffer == nullptr || !snapshot.checked || snapshot.cpuWrote) {
            continue;
        }
        // The hash of the framebuffer's hashed range as the copy left it, so the CPU-write check
        // of the next list sees no change.
        const uint64_t offset = uint64_t(address) - snapshot.start;
        if (offset + framebuffer->writtenBytes <= snapshot.words.size() * 4) {
            framebuffer->ramHash = XXH3_64bits(reinterpret_cast<const uint8_t*>(snapshot.words.data()) + offset,
                                               framebuffer->writtenBytes);
        }
    }
    ramWritebacks.clear();
    rdramSnapshots.clear();
}

} // namespace Vexil
