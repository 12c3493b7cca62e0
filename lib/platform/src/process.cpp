/*
 * Ends the process with _exit, which skips destructors and atexit handlers, after flushing the
 * standard streams by hand.
 */
#include "platform/process.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace platform {

void quick_exit(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

} // namespace platform
