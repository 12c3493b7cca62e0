#include "platform/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "write_all.h"

namespace platform {

namespace {

void print(const LogLine& line) {
    std::FILE* stream = line.stream == LogStream::StandardOutput ? stdout : stderr;
    std::fwrite(line.text.data(), 1, line.text.size(), stream);
    std::fputc('\n', stream);
    // Standard output is fully buffered when it is a pipe or a file: whoever reads the log there
    // (a test, a bug report) needs each line when it happens, and a line still in the buffer is
    // lost when the program dies.
    std::fflush(stream);
}

} // namespace

Log::Log() = default;

Log::~Log() { flush(); }

void Log::write(const LogLine& line) {
    std::lock_guard lock(mutex_);
    print_deferred_locked();
    print(line);
    for (LogSink* sink : sinks_) {
        sink->receive(line);
    }
}

void Log::write_deferred(const LogLine& line) {
    std::lock_guard lock(mutex_);
    if (deferred_ == nullptr) {
        // Made at the first notice: a program that defers nothing, or a process whose address
        // space was capped before its first line, allocates nothing for it.
        deferred_ = std::make_unique<char[]>(deferred_capacity);
    }
    size_t size = deferred_size_.load(std::memory_order_relaxed);
    if (size + line.text.size() + 1 > deferred_capacity) {
        print_deferred_locked();
        size = 0;
    }
    if (line.text.size() + 1 > deferred_capacity) {
        print(LogLine{line.category, line.level, LogStream::StandardOutput, line.text});
    } else {
        std::memcpy(deferred_.get() + size, line.text.data(), line.text.size());
        deferred_[size + line.text.size()] = '\n';
        deferred_size_.store(size + line.text.size() + 1, std::memory_order_release);
    }
    for (LogSink* sink : sinks_) {
        sink->receive(line);
    }
}

void Log::flush() {
    std::lock_guard lock(mutex_);
    print_deferred_locked();
}

void Log::print_deferred_locked() {
    const size_t size = deferred_size_.load(std::memory_order_relaxed);
    if (size == 0) {
        return;
    }
    std::fwrite(deferred_.get(), 1, size, stdout);
    std::fflush(stdout);
    // Only now: a crash while the text is on its way prints it again rather than losing it.
    deferred_size_.store(0, std::memory_order_release);
}

void Log::write_deferred_after_crash() const {
    // The size first: it is set only after the buffer was made.
    const size_t left = deferred_size_.load(std::memory_order_acquire);
    if (left != 0) {
        detail::write_all(fileno(stdout), deferred_.get(), left);
    }
}

void Log::attach(LogSink& sink) {
    std::lock_guard lock(mutex_);
    sinks_.push_back(&sink);
}

void Log::detach(LogSink& sink) {
    std::lock_guard lock(mutex_);
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), &sink), sinks_.end());
}

Log& program_log() {
    // Never destroyed: game threads and the Timer Thread outlive static destructors.
    static Log* const log = [] {
        Log* made = new Log;
        std::atexit([] { program_log().flush(); });
        return made;
    }();
    return *log;
}

} // namespace platform
