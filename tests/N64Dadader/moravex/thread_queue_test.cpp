// Thread queues and the thread calls that need no running game.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "moravex/os_records.h"
#include "moravex/threads.h"
#include "rdram_fixture.h"

namespace {

namespace rd = tavric::rdram;
using namespace moravex;

// Thread records are written straight into game memory, and the tests check how insert, remove and
// pop relink them. A queue is a singly linked list ordered by priority: it is named by the address
// of its head word or by run_queue_id, runs through each record's next field and ends at 0, while
// the record's queue field names the list it was put in. The remaining tests cover thread names
// and the range of native priority levels.
constexpr uint32_t head_word = 0x80001000;
constexpr uint32_t t1 = 0x80002000, t2 = 0x80002100, t3 = 0x80002200;

class ThreadQueue : public RdramTest {
protected:
    // Leaves the next and queue fields as they are, so a record used again keeps its old link
    // until an insertion writes a new one.
    void make_thread(uint32_t t, int32_t id, int32_t priority) {
        write_s32(rdram, t + os_thread::id, id);
        write_s32(rdram, t + os_thread::priority, priority);
    }
    // Walks the links without popping, so the queue stays as it was. The chain has to end in 0 for
    // the loop to stop.
    std::vector<uint32_t> list(uint32_t queue) {
        std::vector<uint32_t> out;
        for (uint32_t t = thread_queue_peek(rdram, queue); t != 0; t = rd::read_u32(rdram, t + os_thread::next)) {
            out.push_back(t);
        }
        return out;
    }
};

TEST_F(ThreadQueue, InsertionOrdersByPriorityWithTheNewestFirstAmongEquals) {
    // The second pass uses the same records, and t2 and t3 still carry links from the first, so
    // insertion must set next itself.
    for (uint32_t queue : {head_word, run_queue_id}) {
        SCOPED_TRACE(queue);
        make_thread(t1, 1, 10);
        make_thread(t2, 2, 20);
        make_thread(t3, 3, 10);
        thread_queue_insert(rdram, queue, t1);
        thread_queue_insert(rdram, queue, t2);
        thread_queue_insert(rdram, queue, t3);
        // t1 (10) goes in first, t2 (20) passes it, and t3 (10) stops behind t2 but ahead of t1,
        // its equal.
        EXPECT_EQ(list(queue), (std::vector<uint32_t>{t2, t3, t1}));
        EXPECT_EQ(rd::read_u32(rdram, t1 + os_thread::queue), queue);
        EXPECT_EQ(rd::read_u32(rdram, t1 + os_thread::next), 0u);

        // Pop clears the head's queue field but leaves its link.
        EXPECT_EQ(thread_queue_pop(rdram, queue), t2);
        EXPECT_EQ(rd::read_u32(rdram, t2 + os_thread::queue), 0u);
        EXPECT_EQ(rd::read_u32(rdram, t2 + os_thread::next), t3);
        EXPECT_EQ(thread_queue_pop(rdram, queue), t3);
        EXPECT_EQ(thread_queue_pop(rdram, queue), t1);
        EXPECT_TRUE(thread_queue_empty(rdram, queue));
    }
}

TEST_F(ThreadQueue, RemovalUnlinksButKeepsTheQueueField) {
    make_thread(t1, 1, 30);
    make_thread(t2, 2, 20);
    make_thread(t3, 3, 10);
    for (uint32_t t : {t1, t2, t3}) {
        thread_queue_insert(rdram, head_word, t);
    }
    EXPECT_TRUE(thread_queue_remove(rdram, head_word, t2));
    EXPECT_EQ(list(head_word), (std::vector<uint32_t>{t1, t3}));
    EXPECT_EQ(rd::read_u32(rdram, t2 + os_thread::next), 0u);
    // A queue field that is not 0 therefore does not prove that a thread is still linked in that
    // queue.
    EXPECT_EQ(rd::read_u32(rdram, t2 + os_thread::queue), head_word);

    EXPECT_TRUE(thread_queue_remove(rdram, head_word, t1));
    EXPECT_EQ(list(head_word), (std::vector<uint32_t>{t3}));
    // t2's queue field still names head_word, yet the removal fails because t2 is no longer on the
    // list. Queue 0 is refused as well, although t3 is on a list.
    EXPECT_FALSE(thread_queue_remove(rdram, head_word, t2));
    EXPECT_FALSE(thread_queue_remove(rdram, 0, t3));
}

TEST_F(ThreadQueue, DuplicateInsertionWarnsOnceAndChangesNothing) {
    make_thread(t1, 7, 10);
    make_thread(t2, 8, 10);
    thread_queue_insert(rdram, head_word, t1);
    thread_queue_insert(rdram, head_word, t2);
    ::testing::internal::CaptureStderr();
    // t1 now stands behind t2, so the duplicate has to be found beyond the head. The repeat of t2
    // is refused too, but adds no second warning.
    thread_queue_insert(rdram, head_word, t1);
    thread_queue_insert(rdram, head_word, t2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "moravex: thread 7 was put in a queue it was in already\n");
    EXPECT_EQ(list(head_word), (std::vector<uint32_t>{t2, t1}));
}

TEST_F(ThreadQueue, ThreadNamesComeFromTheHookOrTheId) {
    make_thread(t1, 3, 12);
    EXPECT_EQ(get_thread_name(rdram, t1), "Game Thread 3");
    // The hook gets a host pointer to the record. The words lie there in host order, so memcpy
    // from offsets 20 and 4 gives id and priority without byte swapping.
    set_thread_callbacks({[](std::string& out, const uint8_t* record) {
        int32_t id, priority;
        std::memcpy(&id, record + 20, 4);
        std::memcpy(&priority, record + 4, 4);
        out = "[Game] " + std::to_string(id) + " (priority " + std::to_string(priority) + ")";
    }});
    EXPECT_EQ(get_thread_name(rdram, t1), "[Game] 3 (priority 12)");
}

TEST(NativeThreadPriority, OnlyLevelsZeroToFourAreAccepted) {
    for (uint32_t level : {0u, 1u, 3u, 4u}) {
        EXPECT_NO_THROW(set_native_thread_priority(level)) << level;
    }
    // 5 is the first level past the range, and 0xFFFFFFFF is what -1 becomes as an unsigned value.
    for (uint32_t level : {5u, 0xFFFFFFFFu}) {
        try {
            set_native_thread_priority(level);
            ADD_FAILURE() << level << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid thread priority!");
        }
    }
}

} // namespace
