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
//
// Every line reaches the console when it is written, except notices (log_notice): informational
// lines written in such numbers that a write to the console each would cost more than the work
// they describe (the translator's tail calls). Their sinks receive them at once; the console
// receives them, in their place among the other lines, before the next line written normally, at
// flush, when they fill the log's buffer, at exit, and before the report of a crash.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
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
    Log();
    // Prints the deferred lines.
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Prints the line and hands it to every sink. Any thread.
    void write(const LogLine& line);
    // Hands the line to every sink, and keeps it for the console until the next flush (see the
    // top of this file). Printed on standard output whatever the line's stream. Any thread.
    void write_deferred(const LogLine& line);
    // Prints the deferred lines. Any thread.
    void flush();
    // Writes the deferred lines to standard output's descriptor without a lock or an allocation:
    // for a crash report, in a signal handler. A line being deferred at that moment is left out;
    // lines being flushed at that moment may be printed twice.
    void write_deferred_after_crash() const;

    // A sink receives lines from its attach until its detach returns. Any thread.
    void attach(LogSink& sink);
    void detach(LogSink& sink);

    // How much deferred text the log holds before it prints it.
    static constexpr size_t deferred_capacity = 32 * 1024;

private:
    void print_deferred_locked();

    std::mutex mutex_; // guards sinks_ and the deferred text, and keeps lines whole
    std::vector<LogSink*> sinks_;
    // Deferred lines, each with its line break, made at the first. The bytes below deferred_size_ are complete
    // (published with release), so a crash report may read them without the lock.
    std::unique_ptr<char[]> deferred_;
    std::atomic<size_t> deferred_size_{0};
};

// The program's log, made on first use and never destroyed, so threads that outlive static
// destructors may still write; its deferred lines are printed at exit. Any thread.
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

// An informational line on standard output whose printing may wait (see the top of this file).
template <typename... Args>
void log_notice(std::string_view category, fmt::format_string<Args...> format, Args&&... args) {
    const std::string text = fmt::format(format, std::forward<Args>(args)...);
    program_log().write_deferred(LogLine{category, LogLevel::Info, LogStream::StandardOutput, text});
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
