#pragma once
// Small utilities renderer threads use: their priority, a plain sleep. Each acts on the calling
// thread (threads are named by platform::start_thread, which makes them).

#include <cstdint>

namespace Vexil::Thread {

enum class Priority : int32_t { Idle, Lowest, Low, Normal, High, Highest };

// Idle, Lowest and Low lower the calling thread's priority (to nice 19, 10 and 5; a thread that
// is already lower stays as it is). Normal and above leave it: raising a priority needs
// privileges a game does not have. Values outside the enumeration count as Normal.
void setCurrentThreadPriority(Priority priority);

// The nice value setCurrentThreadPriority aims for; 0 means "leave it".
int niceValueFor(Priority priority);

void sleepMilliseconds(uint32_t milliseconds);

} // namespace Vexil::Thread
