#include "vexil/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace Vexil::Thread {

int niceValueFor(Priority priority) {
    switch (priority) {
    case Priority::Idle: return 19;
    case Priority::Lowest: return 10;
    case Priority::Low: return 5;
    default: return 0;
    }
}

void setCurrentThreadPriority(Priority priority) {
    const int target = niceValueFor(priority);
    if (target == 0) {
        return;
    }
    // On Linux the nice value of a thread id is the thread's own.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (errno != 0) {
        return;
    }
    // Like the system call it stands for, a refused change is ignored.
    (void)setpriority(PRIO_PROCESS, tid, std::max(current, target));
}

void sleepMilliseconds(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

} // namespace Vexil::Thread
