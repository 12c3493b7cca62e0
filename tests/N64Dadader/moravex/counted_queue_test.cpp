// The counted hand-off queues of the OS emulation: a push that cannot store its element reports it
// and wakes no consumer, so no consumer waits for an element that never comes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "moravex/counted_queue.h"
#include "moravex/messages.h"
#include "moravex/tasks.h"
#include "moravex/threads.h"
#include "moravex/timers.h"

namespace {

// A queue that can allocate nothing: the library's allocation hook fails.
struct NoMemoryTraits : moodycamel::ConcurrentQueueDefaultTraits {
    static void* malloc(std::size_t) { return nullptr; }
};

// A queue of at most four elements: the library's own bound on a producer's elements.
struct FourElementTraits : moodycamel::ConcurrentQueueDefaultTraits {
    static const std::size_t BLOCK_SIZE = 2;
    static const std::size_t MAX_SUBQUEUE_SIZE = 4;
};

// One element type the OS emulation hands over this way, with one kind of queue that cannot store.
template <typename Element, typename QueueTraits, std::size_t Storable>
struct Row {
    using T = Element;
    using Traits = QueueTraits;
    static constexpr std::size_t storable = Storable;
};

template <typename R>
class CountedQueueTest : public ::testing::Test {};

// The element types of the external messages, the signal-processor tasks, the timer actions and
// the ended threads, each with a queue out of memory and one at its bound.
using Rows = ::testing::Types<
    Row<moravex::QueuedMessage, NoMemoryTraits, 0>, Row<moravex::QueuedMessage, FourElementTraits, 4>,
    Row<moravex::OSTask*, NoMemoryTraits, 0>, Row<moravex::OSTask*, FourElementTraits, 4>,
    Row<moravex::AddTimerAction, NoMemoryTraits, 0>, Row<moravex::AddTimerAction, FourElementTraits, 4>,
    Row<moravex::UltraThreadContext*, NoMemoryTraits, 0>, Row<moravex::UltraThreadContext*, FourElementTraits, 4>>;
TYPED_TEST_SUITE(CountedQueueTest, Rows);

TYPED_TEST(CountedQueueTest, APushThatCannotStoreReportsAndWakesNoConsumer) {
    using T = typename TypeParam::T;
    moodycamel::ConcurrentQueue<T, typename TypeParam::Traits> queue(0);
    moodycamel::LightweightSemaphore count;

    std::size_t stored = 0;
    bool reported = false;
    for (int attempt = 0; attempt < 16 && !reported; ++attempt) {
        try {
            moravex::push_counted(queue, count, T{});
            ++stored;
        } catch (const std::bad_alloc&) {
            reported = true;
        }
    }
    EXPECT_TRUE(reported) << "no push reported that it could not store its element";
    EXPECT_EQ(stored, TypeParam::storable);
    EXPECT_EQ(queue.size_approx(), TypeParam::storable);

    // The consumer's side, without its spin: every count it takes has its element. A count without
    // one would have take_counted spin for ever.
    std::size_t taken = 0;
    while (count.tryWait()) {
        T item;
        ASSERT_TRUE(queue.try_dequeue(item))
            << "a consumer was woken for an element the queue never stored (count " << taken + 1 << ")";
        ++taken;
    }
    EXPECT_EQ(taken, TypeParam::storable);
}

} // namespace
