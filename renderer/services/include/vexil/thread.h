#pragma once
// Small utilities every renderer thread uses: its name, its priority, a plain sleep. Each acts
// on the calling thread.

#include <cstdint>
#include <string>

namespace Vexil::Thread {

enum class Priority : int32_t { Idle, Lowest, Low, Normal, High, Highest };

// Names the calling thread. Throws Utf8ConversionException when `name` is not valid UTF-8.
void setCurrentThreadName(const std::string& name);

// Idle, Lowest and Low lower the calling thread's priority (to nice 19, 10 and 5; a thread that
// is already lower stays as it is). Normal and above leave it: raising a priority needs
// privileges a game does not have. Values outside the enumeration count as Normal.
void setCurrentThreadPriority(Priority priority);

// The nice value setCurrentThreadPriority aims for; 0 means "leave it".
int niceValueFor(Priority priority);

void sleepMilliseconds(uint32_t milliseconds);

} // namespace Vexil::Thread
