#include "platform/log.h"

#include <algorithm>
#include <cstdio>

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

void Log::write(const LogLine& line) {
    std::lock_guard lock(mutex_);
    print(line);
    for (LogSink* sink : sinks_) {
        sink->receive(line);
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
    static Log* const log = new Log;
    return *log;
}

} // namespace platform
