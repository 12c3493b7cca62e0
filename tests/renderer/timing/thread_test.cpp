// The thread utilities: the calling thread's priority.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "vexil/thread.h"

namespace {

// On Linux the nice value belongs to each thread, so passing the kernel thread id to getpriority
// reads the calling thread's own value, and each test must call this inside the thread it checks.
int currentNice() {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

TEST(ThreadTest, LowPrioritiesLowerTheThreadAndOthersLeaveIt) {
    struct Case {
        Vexil::Thread::Priority priority;
        int expectedRaise; // nice value aimed for, 0 for none
    };
    const Case cases[] = {
        {Vexil::Thread::Priority::Idle, 19},
        {Vexil::Thread::Priority::Lowest, 10},
        {Vexil::Thread::Priority::Low, 5},
        {Vexil::Thread::Priority::Normal, 0},
        {Vexil::Thread::Priority::High, 0},
        {Vexil::Thread::Priority::Highest, 0},
        {static_cast<Vexil::Thread::Priority>(9), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.priority));
        int before = 0;
        int after = 0;
        // Each case gets a new thread, so the nice value one case leaves behind cannot reach the
        // next. The thread inherits its starting value, which is why `before` is read inside it.
        std::thread([&] {
            before = currentNice();
            Vexil::Thread::setCurrentThreadPriority(c.priority);
            after = currentNice();
        }).join();
        // A run started at nice 12 expects 12 for Low, not 5, because max(12, 5) is 12.
        EXPECT_EQ(after, c.expectedRaise == 0 ? before : std::max(before, c.expectedRaise));
    }
}

TEST(ThreadTest, ALowerThreadIsNotRaised) {
    int after = 0;
    std::thread([&] {
        Vexil::Thread::setCurrentThreadPriority(Vexil::Thread::Priority::Idle);
        // Low aims for 5 while the thread is already at 19, so this call must change nothing.
        Vexil::Thread::setCurrentThreadPriority(Vexil::Thread::Priority::Low);
        after = currentNice();
    }).join();
    EXPECT_EQ(after, 19);
}

} // namespace
