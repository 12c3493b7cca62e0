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

std::vector<std::string> zenity_arguments(const FileDialogRequest& request) {
    std::vector<std::string> args{"--file-selection"};
    switch (request.kind) {
    case FileDialogKind::Open:
        args.emplace_back("--title=Open");
        if (request.multiple) {
            args.emplace_back("--multiple");
            args.emplace_back("--separator=\n");
        }
        break;
    case FileDialogKind::Folder:
        args.emplace_back("--title=Select Folder");
        args.emplace_back("--directory");
        break;
    case FileDialogKind::Save:
        args.emplace_back("--title=Save");
        args.emplace_back("--save");
        args.emplace_back("--confirm-overwrite");
        break;
    }
    if (request.kind != FileDialogKind::Folder) {
        for (const FileDialogFilter& filter : request.filters) {
            std::string patterns;
            size_t start = 0;
            while (start <= filter.extensions.size()) {
                size_t end = filter.extensions.find(',', start);
                if (end == std::string::npos) {
                    end = filter.extensions.size();
                }
                if (end > start) {
                    patterns += (patterns.empty() ? "*." : " *.") + filter.extensions.substr(start, end - start);
                }
                start = end + 1;
            }
            args.push_back("--file-filter=" + filter.name + " | " + patterns);
        }
    }
    return args;
}

FileDialogResult ZenityFileDialog::show(const FileDialogRequest& request) {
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
    std::vector<std::string> args = zenity_arguments(request);
    args.insert(args.begin(), program_);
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
        // A program that is not installed is the caller's to report, in its own words.
        if (spawned == ENOENT) {
            result.status = FileDialogStatus::NotAvailable;
            return result;
        }
        result.status = FileDialogStatus::Failed;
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
    const bool several = request.kind == FileDialogKind::Open && request.multiple;
    if (!several && result.paths.size() > 1) {
        result.paths.resize(1);
    }
    result.status = result.paths.empty() ? FileDialogStatus::Cancelled : FileDialogStatus::Chosen;
    return result;
}

void ScriptedFileDialog::push(FileDialogResult result) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(result));
}

FileDialogResult ScriptedFileDialog::show(const FileDialogRequest& request) {
    if (while_open) {
        while_open();
    }
    std::lock_guard lock(mutex_);
    ++openings_;
    last_request_ = request;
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
    return last_request_.multiple;
}

FileDialogRequest ScriptedFileDialog::last_request() const {
    std::lock_guard lock(mutex_);
    return last_request_;
}

} // namespace platform
