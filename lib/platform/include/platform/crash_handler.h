#pragma once
// Crash reports: when the program dies by a fault signal, abort or std::terminate, the failing
// thread's stack goes to standard error. The handlers run on an alternate stack, allocate
// nothing and take no lock the failing thread could already hold.

namespace platform {

// Installs handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT, and the terminate handler.
// Call once, first thing in main, on the main thread.
void install_crash_handlers();

// Gives the calling thread an alternate signal stack, so that a stack overflow on it is still
// reported; the stack is released when the thread ends. Every thread the program starts calls
// this first thing; install_crash_handlers does it for the main thread. Any thread.
void install_alternate_signal_stack();

// Prints "Crash: <text>" and the calling thread's stack to standard error. Any thread.
void print_crash_here(const char* text);

// Starts a detached thread that, after `seconds` (at once when not positive), prints
// "Thread <id>:" and the stack of every other thread of the process, one thread at a time.
void start_stack_dump_watchdog(double seconds);

// Prints the stacks of every thread of the process except the calling one. Any thread.
void dump_other_thread_stacks();

// How many complete dumps dump_other_thread_stacks has finished (for tests).
int stack_dumps_completed();

} // namespace platform
