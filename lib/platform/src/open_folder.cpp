#include "platform/open_folder.h"

#include <cerrno>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/log.h"

namespace platform {

bool open_folder(const std::filesystem::path& folder) {
    const std::string path = folder.string();
    // A middle child starts the opener and ends at once, so the opener is adopted by init and
    // never waited for here.
    const pid_t child = fork();
    if (child < 0) {
        log_warning("platform", "Could not start xdg-open for {}", path);
        return false;
    }
    if (child == 0) {
        if (fork() == 0) {
            execlp("xdg-open", "xdg-open", path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace platform
