/*
 * Starts a child process, gathers its two output streams through pipes under a deadline, and
 * builds the cross assembler and compiler calls on top of that. assemble and compile_c write their
 * source text to a file, then hand the tool path and arguments to run_tool, which turns an
 * unconfigured tool or a nonzero exit code into an exception. run_process itself reports a failed
 * start or a timeout in its result, and throws when a pipe cannot be made.
 */
#include "mips_toolchain.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

// POSIX leaves it to the program to declare environ; passing it on gives the child the environment
// of the tests.
extern char** environ;

namespace n64tavric_test {
namespace {

// Owns both ends of a pipe. A closed end is set to -1, so the destructor can follow an early close
// without closing a descriptor number that has been reused since.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        if (pipe(fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (fds[0] >= 0) {
            close(fds[0]);
            fds[0] = -1;
        }
    }
    void close_write() {
        if (fds[1] >= 0) {
            close(fds[1]);
            fds[1] = -1;
        }
    }
};

void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// An empty tool path is caught before anything is spawned. On success the caller gets back the
// output path it passed in; the exit code is the evidence that the file was written.
std::filesystem::path run_tool(const std::string& tool, std::vector<std::string> args,
                               const std::filesystem::path& output) {
    if (tool.empty()) {
        throw std::runtime_error("MIPS tool missing: " + missing_mips_tools());
    }
    args.insert(args.begin(), tool);
    const ProcessResult result = run_process(args);
    if (result.exit_code != 0) {
        throw std::runtime_error(tool + " failed (" + std::to_string(result.exit_code) + "): " + result.err);
    }
    return output;
}

} // namespace

// argv needs at least the program, given as a path, because posix_spawn does not search PATH. Both
// pipes are served in one loop: reading one to its end first could block forever while the child
// waits on the other, full one.
ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    ProcessResult result;
    Pipe out;
    Pipe err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out.fds[0]);
    posix_spawn_file_actions_addclose(&actions, err.fds[0]);

    // posix_spawn wants a null-terminated array of char*. The pointers refer to the caller's
    // strings, which outlive the call.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawn_error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or the pipes would never report end of file and each
    // run would last until the deadline.
    out.close_write();
    err.close_write();
    // There is no child to wait for here; exit_code keeps its initial -1.
    if (spawn_error != 0) {
        result.err = "cannot start " + argv[0];
        return result;
    }

    // Watchdog: read both pipes until they close or the deadline passes.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<pollfd, 2> fds = {pollfd{out.fds[0], POLLIN, 0}, pollfd{err.fds[0], POLLIN, 0}};
    std::array<std::string*, 2> sinks = {&result.out, &result.err};
    bool timed_out = false;
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        // Recomputed on each turn, so a child that keeps printing cannot extend its time. The cast
        // truncates: less than 1 ms left counts as expired.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        for (size_t i = 0; i < fds.size(); i++) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[4096];
                // One read per turn, up to 4096 bytes. After a hang-up the remaining data still
                // arrives first, and the stream is retired when read returns 0 or an error; poll
                // ignores entries whose fd is -1.
                const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<size_t>(n));
                } else {
                    fds[i].fd = -1;
                }
            }
        }
    }
    if (timed_out) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    // Reaps the child in the timeout case too, so that no zombie process stays behind.
    waitpid(pid, &status, 0);
    if (timed_out) {
        result.err += "\nkilled by the test watchdog";
        result.exit_code = -1;
    } else if (WIFEXITED(status)) {
        // A child ended by a signal has no exit code and leaves the result at -1.
        result.exit_code = WEXITSTATUS(status);
    }
    return result;
}

const std::string& mips_as_path() {
    static const std::string path = N64TAVRIC_MIPS_AS;
    return path;
}

const std::string& mips_gcc_path() {
    static const std::string path = N64TAVRIC_MIPS_GCC;
    return path;
}

const std::string& mips_objdump_path() {
    static const std::string path = N64TAVRIC_MIPS_OBJDUMP;
    return path;
}

// Each name carries a leading space, so the result can be appended to a message as it is.
std::string missing_mips_tools() {
    std::string missing;
    if (mips_as_path().empty()) {
        missing += " mips-linux-gnu-as";
    }
    if (mips_gcc_path().empty()) {
        missing += " mips-linux-gnu-gcc";
    }
    if (mips_objdump_path().empty()) {
        missing += " mips-linux-gnu-objdump";
    }
    return missing;
}

// compile_c also writes dir/name.o, so sources that share a folder need different names.
std::filesystem::path assemble(std::string_view source, const std::filesystem::path& dir, const std::string& name) {
    const auto source_path = dir / (name + ".s");
    const auto object_path = dir / (name + ".o");
    write_text(source_path, source);
    return run_tool(mips_as_path(), {"-march=vr4300", "-mabi=32", "-o", object_path.string(), source_path.string()},
                    object_path);
}

std::filesystem::path compile_c(std::string_view source, const std::filesystem::path& dir, const std::string& name,
                                const std::vector<std::string>& extra_options) {
    const auto source_path = dir / (name + ".c");
    const auto object_path = dir / (name + ".o");
    write_text(source_path, source);
    std::vector<std::string> args = {"-march=vr4300", "-mabi=32", "-mno-abicalls", "-fno-pic", "-G0", "-O2"};
    // The extra options follow the defaults because gcc lets the last one win: an added -O0
    // replaces -O2.
    args.insert(args.end(), extra_options.begin(), extra_options.end());
    args.insert(args.end(), {"-c", "-o", object_path.string(), source_path.string()});
    return run_tool(mips_gcc_path(), std::move(args), object_path);
}

} // namespace n64tavric_test
