#pragma once
// Thread names. The operating system keeps only 15 bytes of a name; the full name is kept
// per thread for log lines.

#include <string>

namespace platform {

// Names the calling thread. Any thread.
void set_current_thread_name(const std::string& name);

// The full name given to the calling thread, or "" when it was never named.
const std::string& current_thread_name();

// The name as the operating system holds it (at most 15 bytes).
std::string current_os_thread_name();

} // namespace platform
