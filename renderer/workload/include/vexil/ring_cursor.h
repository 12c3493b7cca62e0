#pragma once
// The cursor steps shared by the renderer's two producer/consumer rings (the workload ring and the
// present queue): a ring of `mask + 1` entries (a power of two) whose cursors one mutex guards and
// whose reader waits on one condition.

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace Vexil {

// The index before `cursor` in a ring of `mask + 1` entries: the last one before 0.
template <typename Index>
constexpr Index ringPreviousIndex(Index cursor, Index mask) {
    return cursor == 0 ? mask : cursor - 1;
}

// Producer: waits on `condition` while the entry after `writeCursor` is `releasedCursor`, the oldest
// one the reader still holds (the reader wakes `condition` whenever it releases an entry, and when
// it stops); then moves the write cursor on and wakes the reader. Returns false, the cursor
// unmoved, when the ring is still full once `running` is cleared: a stopped reader releases
// nothing more.
template <typename Index>
bool advanceRingWriteCursor(std::mutex& mutex, std::condition_variable& condition, Index& writeCursor,
                            const Index& releasedCursor, Index mask, const std::atomic<bool>& running) {
    {
        std::unique_lock lock(mutex);
        condition.wait(lock, [&] { return ((writeCursor + 1) & mask) != releasedCursor || !running.load(); });
        if (((writeCursor + 1) & mask) == releasedCursor) {
            return false;
        }
        writeCursor = (writeCursor + 1) & mask;
    }
    condition.notify_all();
    return true;
}

// Producer: points the reader at the last entry written once more and wakes it.
template <typename Index>
void repeatLastRingEntry(std::mutex& mutex, std::condition_variable& condition, Index& readCursor,
                         const Index& writeCursor, Index mask) {
    {
        std::lock_guard lock(mutex);
        readCursor = ringPreviousIndex(writeCursor, mask);
    }
    condition.notify_all();
}

} // namespace Vexil
