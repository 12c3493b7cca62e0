#pragma once
// The program's one path for diagnostics. A line carries the category of the code that writes it
// (a short lower-case name: "moravex", "saves", "vulkan", ...), a level and its text. The log
// prints the text as given, followed by a line break, so the program's fixed texts keep their
// exact bytes, and hands the line to every attached sink (tests, the developer inspector).
//
// Information goes to standard output, warnings and errors to standard error; the few fixed
// texts that the program prints on the other stream name it with log_line.
//
// Any thread. Lines are delivered whole and one at a time: the log's lock is held while the
// console and the sinks receive a line.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace platform {

enum class LogLevel : uint8_t { Info, Warning, Error };

enum class LogStream : uint8_t { StandardOutput, StandardError };

struct LogLine {
    std::string_view category;
    LogLevel level = LogLevel::Info;
    LogStream stream = LogStream::StandardError;
    std::string_view text; // without the final line break
};

class LogSink {
public:
    virtual ~LogSink() = default;
    // Receives every line while attached. Called with the log's lock held: must not write to the
    // log, nor attach or detach sinks.
    virtual void receive(const LogLine& line) = 0;
};

class Log {
public:
    // Prints the line and hands it to every sink. Any thread.
    void write(const LogLine& line);

    // A sink receives lines from its attach until its detach returns. Any thread.
    void attach(LogSink& sink);
    void detach(LogSink& sink);

private:
    std::mutex mutex_; // guards sinks_, and keeps lines whole
    std::vector<LogSink*> sinks_;
};

// The program's log, made on first use and never destroyed, so threads that outlive static
// destructors may still write. Any thread.
Log& program_log();

// Attaches a sink to a log for the life of the object.
class ScopedLogSink {
public:
    explicit ScopedLogSink(LogSink& sink, Log& log = program_log()) : log_(log), sink_(sink) { log_.attach(sink_); }
    ~ScopedLogSink() { log_.detach(sink_); }
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
    Log& log_;
    LogSink& sink_;
};

// Writes one line to the program's log on the stream given.
template <typename... Args>
void log_line(LogStream stream, LogLevel level, std::string_view category, fmt::format_string<Args...> format,
              Args&&... args) {
    const std::string text = fmt::format(format, std::forward<Args>(args)...);
    program_log().write(LogLine{category, level, stream, text});
}

template <typename... Args>
void log_info(std::string_view category, fmt::format_string<Args...> format, Args&&... args) {
    log_line(LogStream::StandardOutput, LogLevel::Info, category, format, std::forward<Args>(args)...);
}

template <typename... Args>
void log_warning(std::string_view category, fmt::format_string<Args...> format, Args&&... args) {
    log_line(LogStream::StandardError, LogLevel::Warning, category, format, std::forward<Args>(args)...);
}

template <typename... Args>
void log_error(std::string_view category, fmt::format_string<Args...> format, Args&&... args) {
    log_line(LogStream::StandardError, LogLevel::Error, category, format, std::forward<Args>(args)...);
}

} // namespace platform
