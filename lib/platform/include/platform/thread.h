#pragma once
// Host threads. Every thread the program starts is made by start_thread, which gives it what a
// thread of ours needs before its body runs: an alternate signal stack (so that a stack overflow
// on it is still reported, released when the thread ends) and its name.
//
// The operating system keeps only 15 bytes of a name; the full name is kept per thread for log
// lines.

#include <string>
#include <thread>
#include <utility>

namespace platform {

// Installs the calling thread's alternate signal stack and names it (an empty name leaves the
// name the thread has). start_thread calls it first thing in the new thread; threads the program
// does not start itself may call it too. Any thread.
void enter_thread(const std::string& name);

// Starts a host thread named `name` that runs `body` after enter_thread. Throws std::system_error,
// like std::thread, when no thread can be made. Any thread.
template <typename Body>
std::thread start_thread(std::string name, Body body) {
    return std::thread([name = std::move(name), body = std::move(body)]() mutable {
        enter_thread(name);
        body();
    });
}

// The processors the calling thread may run on (its affinity, which a parent or a container may
// have narrowed), at least 1: how many threads of work can run at once. Any thread.
unsigned usable_processor_count();

// Names the calling thread. Any thread.
void set_current_thread_name(const std::string& name);

// The full name given to the calling thread, or "" when it was never named.
const std::string& current_thread_name();

// The name as the operating system holds it (at most 15 bytes).
std::string current_os_thread_name();

} // namespace platform
