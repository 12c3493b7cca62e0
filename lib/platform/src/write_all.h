#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace platform::detail {

// Writes all `left` bytes of `text` to `descriptor`, again after an interrupted or partial write,
// and gives up on any other failure. Safe in a signal handler: no lock, no allocation.
inline void write_all(int descriptor, const char* text, size_t left) {
    while (left > 0) {
        const ssize_t written = ::write(descriptor, text, left);
        if (written <= 0) {
            if (written < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        text += written;
        left -= static_cast<size_t>(written);
    }
}

} // namespace platform::detail
