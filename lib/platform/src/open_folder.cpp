/*
 * Opens a folder in the desktop's file manager by running xdg-open and watching it for a limited
 * time. An exit within that time decides the result by its status; a child still running at the
 * deadline counts as success and is handed to a detached thread.
 */
#include "platform/open_folder.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/thread.h"

extern char** environ;

namespace platform {

bool open_folder(const std::filesystem::path& folder, std::chrono::milliseconds wait) {
    const std::string path = folder.string();
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(path.c_str()), nullptr};
    pid_t child = -1;
    // posix_spawnp returns the error number itself rather than setting errno.
    const int spawned = posix_spawnp(&child, program, nullptr, nullptr, argv, environ);
    if (spawned != 0) {
        log_warning("platform", "Could not start xdg-open for {}: {}", path, std::strerror(spawned));
        return false;
    }
    const auto give_up = std::chrono::steady_clock::now() + wait;
    int status = 0;
    for (;;) {
        // Polled before the deadline is tested, so even a wait of zero checks the child once.
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            break;
        }
        if (ended < 0 && errno != EINTR) {
            return false;
        }
        if (std::chrono::steady_clock::now() >= give_up) {
            // Still running: it got as far as showing something. Reaped when it ends.
            start_thread("Folder Opener", [child] {
                int ignored = 0;
                // The id is captured by value, since the function may return long before the child
                // ends.
                while (waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
                }
            }).detach();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return true;
    }
    if (WIFEXITED(status)) {
        log_warning("platform", "xdg-open could not open {} (exit status {})", path, WEXITSTATUS(status));
    } else {
        log_warning("platform", "xdg-open ended by a signal while opening {}", path);
    }
    return false;
}

} // namespace platform
