#pragma once
// The one path for errors: report_error for what the user must see, exit_with_status for
// fatal exits.

#include <string>

namespace tavric {

struct ErrorHooks {
    // Shows an error box with the text. Absent (null) means no box.
    void (*show_error_box)(const char* text) = nullptr;
};

// Stores the error hooks. Called once by the runtime's start, before any thread starts.
void set_error_handling_callbacks(const ErrorHooks& hooks);

// Writes the text and a line break to standard error, then shows it through the error box
// hook when one is set. Returns. Any thread.
void report_error(const std::string& text);

// Prints "Exiting with exit status '<status>'. Function <function>, at file <file>:<line>" to
// standard error and ends the process at once with that status (standard output and error are
// flushed; no static destructors, exit handlers or thread joins). Any thread.
[[noreturn]] void exit_with_status(const char* file, int line, const char* function, int status);

// Ends the process with `status` after flushing standard output and error, without running
// exit handlers: used where translated code's faults end the program. Any thread.
[[noreturn]] void fault_exit(int status);

// A fatal error of the runtime: report_error with the text, then exit_with_status with status 1
// naming the failing operation and the caller's source line (the defaults take the caller's file
// and line; both compilers we build with evaluate them at the call).
[[noreturn]] inline void fatal_error(const std::string& text, const char* operation,
                                     const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    report_error(text);
    exit_with_status(file, line, operation, 1);
}

} // namespace tavric
