// Fault signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE) are reported with the code of the matching
// console-style exception and the faulting instruction's address, then the default action is
// restored and the fault repeats, so the process ends by the same signal. Everything the
// handlers print is formatted into stack buffers and written with write(2); frames are
// resolved by backtrace_symbols_fd, which needs no heap.
//
// Stack dumps of other threads: the dumping thread sends each thread a real-time signal in
// turn; that thread's handler prints its own stack and marks the dump done, so only one thread
// at a time is interrupted.
#include "platform/crash_handler.h"
#include "platform/thread.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <execinfo.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int max_frames = 48;
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
const int dump_signal = SIGRTMIN + 4;

std::atomic<int> dumps_completed{0};
std::atomic<bool> thread_dump_done{false};

void write_text(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(STDERR_FILENO, text, left);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        text += n;
        left -= static_cast<size_t>(n);
    }
}

unsigned long fault_code(int signal, int si_code) {
    switch (signal) {
    case SIGSEGV: return 0xC0000005ul; // access violation
    case SIGBUS: return 0x80000002ul;  // misaligned data
    case SIGILL: return 0xC000001Dul;  // illegal instruction
    case SIGFPE:
        if (si_code == FPE_INTDIV) return 0xC0000094ul; // integer divide by zero
        if (si_code == FPE_INTOVF) return 0xC0000095ul; // integer overflow
        return 0xC0000090ul;                            // floating-point invalid operation
    default: return 0;
    }
}

// Prints the current thread's stack, starting at the frame that holds `from` when it is found.
void print_stack_from(const void* from) {
    void* frames[max_frames + 16];
    const int count = backtrace(frames, max_frames + 16);
    int first = 0;
    if (from != nullptr) {
        for (int i = 0; i < count; ++i) {
            if (frames[i] == from) {
                first = i;
                break;
            }
        }
    }
    char prefix[16];
    for (int i = first, n = 0; i < count && n < max_frames; ++i, ++n) {
        std::snprintf(prefix, sizeof(prefix), "  %2d ", n);
        write_text(prefix);
        backtrace_symbols_fd(&frames[i], 1, STDERR_FILENO);
    }
}

void on_fault_signal(int signal, siginfo_t* info, void* raw_context) {
    const auto* context = static_cast<const ucontext_t*>(raw_context);
    const void* pc = reinterpret_cast<const void*>(context->uc_mcontext.gregs[REG_RIP]);
    char line[160];
    std::snprintf(line, sizeof(line), "Crash: exception 0x%08lX at %p", fault_code(signal, info->si_code), pc);
    write_text(line);
    if (signal == SIGSEGV) {
        // Bit 1 of the page-fault error code is set for a write.
        const bool writing = (context->uc_mcontext.gregs[REG_ERR] & 2) != 0;
        std::snprintf(line, sizeof(line), " (%s 0x%llX)", writing ? "writing" : "reading",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(info->si_addr)));
        write_text(line);
    }
    write_text("\n");
    print_stack_from(pc);
    // The handler was installed with SA_RESETHAND: returning repeats the fault under the
    // default action, so the process ends by this signal.
}

void on_abort_signal(int) { print_crash_here("abort()"); }

void on_terminate() {
    print_crash_here("std::terminate");
    std::abort();
}

void on_dump_signal(int) {
    char line[48];
    std::snprintf(line, sizeof(line), "Thread %lu:\n", static_cast<unsigned long>(syscall(SYS_gettid)));
    write_text(line);
    print_stack_from(nullptr);
    thread_dump_done.store(true, std::memory_order_release);
}

void install_dump_handler() {
    struct sigaction action {};
    action.sa_handler = on_dump_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(dump_signal, &action, nullptr);
}

// One alternate stack per thread, mapped when the thread starts (never inside a handler) and
// unmapped when it ends. Not a thread_local array: that would grow every thread's static TLS
// block and make threads with small stacks impossible to create.
class AlternateStack {
public:
    static constexpr size_t size = 64 * 1024;

    AlternateStack() = default;
    AlternateStack(const AlternateStack&) = delete;
    AlternateStack& operator=(const AlternateStack&) = delete;

    ~AlternateStack() {
        if (stack_ == nullptr) {
            return;
        }
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(stack_, size);
    }

    void install() {
        if (stack_ == nullptr) {
            void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped == MAP_FAILED) {
                return;
            }
            stack_ = mapped;
        }
        stack_t ss{};
        ss.ss_sp = stack_;
        ss.ss_size = size;
        sigaltstack(&ss, nullptr);
    }

private:
    void* stack_ = nullptr;
};

} // namespace

void install_alternate_signal_stack() {
    thread_local AlternateStack stack;
    stack.install();
}

void install_crash_handlers() {
    // backtrace loads its unwinder on first use; do that now, not inside a handler.
    void* warm[1];
    backtrace(warm, 1);

    install_alternate_signal_stack();
    for (int signal : fault_signals) {
        struct sigaction action {};
        action.sa_sigaction = on_fault_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
    struct sigaction abort_action {};
    abort_action.sa_handler = on_abort_signal;
    abort_action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&abort_action.sa_mask);
    sigaction(SIGABRT, &abort_action, nullptr);
    std::set_terminate(on_terminate);
    install_dump_handler();
}

void print_crash_here(const char* text) {
    char line[256];
    std::snprintf(line, sizeof(line), "Crash: %s\n", text);
    write_text(line);
    print_stack_from(nullptr);
}

void dump_other_thread_stacks() {
    install_dump_handler();
    const pid_t pid = getpid();
    const auto self = static_cast<pid_t>(syscall(SYS_gettid));
    DIR* tasks = opendir("/proc/self/task");
    if (tasks != nullptr) {
        while (dirent* entry = readdir(tasks)) {
            char* end = nullptr;
            const long tid = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || tid == self) {
                continue;
            }
            thread_dump_done.store(false, std::memory_order_release);
            if (syscall(SYS_tgkill, pid, tid, dump_signal) != 0) {
                continue; // the thread ended meanwhile
            }
            // A thread that does not answer within 2 s is skipped.
            for (int waited = 0; waited < 2000 && !thread_dump_done.load(std::memory_order_acquire); ++waited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        closedir(tasks);
    }
    std::fflush(stderr);
    dumps_completed.fetch_add(1, std::memory_order_acq_rel);
}

void start_stack_dump_watchdog(double seconds) {
    install_dump_handler();
    start_thread("Stack Dump", [seconds] {
        if (seconds > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        }
        dump_other_thread_stacks();
    }).detach();
}

int stack_dumps_completed() { return dumps_completed.load(std::memory_order_acquire); }

} // namespace platform
