// Diagnostics of the engine (bad style rules, unreadable files). Any thread.
#pragma once

#include <functional>
#include <string_view>

namespace markup {

enum class LogLevel { Info, Warning, Error };

using LogHandler = std::function<void(LogLevel, std::string_view message)>;

// Replaces the handler (the default prints to standard error). Pass nullptr for the default.
// Called during start-up or by tests; the handler itself may be called from any thread.
void set_log_handler(LogHandler handler);
void log_message(LogLevel level, std::string_view message);

}  // namespace markup
