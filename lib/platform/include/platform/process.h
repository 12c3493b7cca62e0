#pragma once
// Ending the process.

namespace platform {

// Flushes standard output and standard error, then ends the process at once with `status`:
// no static destructors, no exit handlers, no thread joins. Safe while joinable threads exist.
[[noreturn]] void quick_exit(int status);

} // namespace platform
