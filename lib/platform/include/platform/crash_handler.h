#pragma once
// Crash reports: when the program dies by a fault signal, abort or std::terminate, the failing
// thread's stack goes to standard error, each frame with its function's name (demangled), the
// source file and line where line tables exist, and the name of the translated game function it
// lies in. The handlers run on an alternate stack; they collect the frames themselves and leave
// the reading of debugging information to a forked child, whose report the failing process waits
// for a bounded time (raw frames are printed instead when the child fails), so no lock the failing
// thread could hold is taken in the failing process. A frame in code made or loaded for a mod is
// named with the mod (CrashCodeOwners).

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Installs handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT, and the terminate handler.
// Call once, first thing in main, on the main thread.
void install_crash_handlers();

// Gives the calling thread an alternate signal stack, so that a stack overflow on it is still
// reported; the stack is released when the thread ends. It also counts the thread among the
// program's own, whose stacks a dump prints first. Every thread the program starts calls this first
// thing; install_crash_handlers does it for the main thread. Any thread.
void install_alternate_signal_stack();

// Prints "Crash: <text>" and the calling thread's stack to standard error. Any thread.
void print_crash_here(const char* text);

// Starts a detached thread that, after `seconds` (at once when not positive), prints
// "Thread <id>:" and the stack of every other thread of the process (dump_other_thread_stacks).
void start_stack_dump_watchdog(double seconds);

// Prints the stacks of every thread of the process except the calling one: all of them are asked
// at once, the program's own threads are printed first, and threads that do not answer within one
// deadline of 2 s (those that block the dump signal) are listed without a stack. Any thread, one
// dump at a time.
void dump_other_thread_stacks();

// How many complete dumps dump_other_thread_stacks has finished (for tests).
int stack_dumps_completed();

// Names the function whose code starts at `function_start` when a higher layer knows it (the
// runtime: translated game functions by their console address), writing a terminated name into
// `out`. Called while a report is made; must not take locks. Any thread.
using FunctionDescriber = bool (*)(const void* function_start, char* out, size_t size);
// Installs the describer (null: none). Any thread.
void set_function_describer(FunctionDescriber describer);
// Asks the installed describer; false without one.
bool describe_function(const void* function_start, char* out, size_t size);

// Host code a higher layer made or loaded for someone (code translated or loaded for a mod), with
// the text a crash report adds in brackets to every frame that lies in it (such as
// "mod my_mod, function on_frame"). Kept by the context that owns the code; the ranges of an owner
// are set once its code is in place and removed before the code goes. Writers: any thread, one
// lock; reading (describe) takes no lock and allocates nothing, so a report can ask it while other
// threads write: a replaced table is freed only while no describe runs.
class CrashCodeOwners {
public:
    struct Range {
        const void* start = nullptr;
        size_t size = 0;
        std::string label;
    };

    CrashCodeOwners();
    // Uninstalls itself when installed (set_crash_code_owners).
    ~CrashCodeOwners();
    CrashCodeOwners(const CrashCodeOwners&) = delete;
    CrashCodeOwners& operator=(const CrashCodeOwners&) = delete;

    // Replaces the ranges of `owner`; an empty list removes the owner.
    void set_ranges(const std::string& owner, std::vector<Range> ranges);
    // Removes every owner.
    void clear();
    // Writes the label of the range that holds `address` into `out`, terminated; false when no range
    // holds it (or `size` is 0).
    bool describe(const void* address, char* out, size_t size) const;

private:
    struct Table;
    void publish();

    std::mutex writing_;
    std::map<std::string, std::vector<Range>> by_owner_;
    std::atomic<const Table*> current_{nullptr};
    // The tables published, the current one last; the older ones go when no describe runs.
    std::vector<std::unique_ptr<const Table>> tables_;
    mutable std::atomic<int> readers_{0};
};

// Installs the ranges crash reports consult (null: none). The object uninstalls itself when it
// goes. Any thread.
void set_crash_code_owners(const CrashCodeOwners* owners);
// Asks the installed ranges; false without them.
bool describe_code_owner(const void* address, char* out, size_t size);

} // namespace platform
