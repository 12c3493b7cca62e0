#include "platform/file_dialog.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/log.h"

extern char** environ;

namespace platform {

namespace {

// Reads the pipe to its end; EINTR is retried.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return text;
        }
    }
}

int wait_for(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

} // namespace

std::vector<std::filesystem::path> split_dialog_output(const std::string& output) {
    std::vector<std::filesystem::path> paths;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        if (end > start) {
            paths.emplace_back(output.substr(start, end - start));
        }
        start = end + 1;
    }
    return paths;
}

FileDialogResult ZenityFileDialog::open(bool multiple) {
    FileDialogResult result;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        log_error("dialog", "Could not open the file dialog: pipe: {}", std::strerror(errno));
        result.status = FileDialogStatus::Failed;
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    // The toolkit's own complaints would only clutter the program's log.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{program_, "--file-selection", "--title=Open"};
    if (multiple) {
        args.emplace_back("--multiple");
        args.emplace_back("--separator=\n");
    }
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, program_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        result.status = spawned == ENOENT ? FileDialogStatus::NotAvailable : FileDialogStatus::Failed;
        log_warning("dialog", "Could not start the file dialog program {}: {}", program_, std::strerror(spawned));
        return result;
    }
    const std::string output = read_all(pipe_fds[0]);
    ::close(pipe_fds[0]);
    const int status = wait_for(child);
    if (status < 0 || !WIFEXITED(status)) {
        log_warning("dialog", "The file dialog program {} did not end normally", program_);
        result.status = FileDialogStatus::Failed;
        return result;
    }
    const int code = WEXITSTATUS(status);
    if (code == 1) {
        result.status = FileDialogStatus::Cancelled;
        return result;
    }
    if (code != 0) {
        log_warning("dialog", "The file dialog program {} ended with status {}", program_, code);
        result.status = FileDialogStatus::Failed;
        return result;
    }
    result.paths = split_dialog_output(output);
    if (!multiple && result.paths.size() > 1) {
        result.paths.resize(1);
    }
    result.status = result.paths.empty() ? FileDialogStatus::Cancelled : FileDialogStatus::Chosen;
    return result;
}

void ScriptedFileDialog::push(FileDialogResult result) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(result));
}

FileDialogResult ScriptedFileDialog::open(bool multiple) {
    std::lock_guard lock(mutex_);
    ++openings_;
    last_multiple_ = multiple;
    if (queue_.empty()) {
        return {};
    }
    FileDialogResult next = std::move(queue_.front());
    queue_.pop_front();
    return next;
}

int ScriptedFileDialog::openings() const {
    std::lock_guard lock(mutex_);
    return openings_;
}

bool ScriptedFileDialog::last_was_multiple() const {
    std::lock_guard lock(mutex_);
    return last_multiple_;
}

} // namespace platform
