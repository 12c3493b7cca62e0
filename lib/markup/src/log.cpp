/*
 * Passes a message to the installed handler, or prints it to stderr with its level when none is
 * set.
 */
#include <cstdio>
#include <mutex>
#include <string>

#include "markup/log.h"

namespace markup {

namespace {
std::mutex handler_mutex;  // guards `handler`
LogHandler handler;
}  // namespace

void set_log_handler(LogHandler h) {
    std::lock_guard lock(handler_mutex);
    handler = std::move(h);
}

void log_message(LogLevel level, std::string_view message) {
    LogHandler h;
    {
        std::lock_guard lock(handler_mutex);
        // Copied so the handler runs with the mutex released and may itself log or install another
        // handler.
        h = handler;
    }
    if (h) {
        h(level, message);
        return;
    }
    static const char* names[] = {"info", "warning", "error"};
    std::fprintf(stderr, "[markup %s] %.*s\n", names[static_cast<int>(level)], static_cast<int>(message.size()),
                 message.data());
}

}  // namespace markup
