// Fault signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE) are reported with the code of the matching
// console-style exception and the faulting instruction's address, then the default action is
// restored and the fault repeats, so the process ends by the same signal. A fault signal sent by a
// process (kill, with no fault behind it) is reported from the instruction it interrupted, without
// a faulting address, and raised again under the default action; so is SIGABRT.
//
// What runs in the failing process's handler is kept to async-signal-safe calls: the crash line is
// formatted into a stack buffer and written with write(2), and the frames are collected with
// backtrace (its unwinder is loaded at installation, never in a handler). Naming the frames needs
// libdw, which reads files and allocates, so it runs in a child made with _Fork (no fork handlers):
// the child has a copy of the process, names the frames on a thread with a full-sized stack, writes
// them and exits;
// the failing process waits for it at most 10 s, and prints the raw frames when the child failed
// or hung (a lock held at the time of the crash, such as the allocator's, stays held in the child).
//
// Stack dumps of other threads: the dumping thread sends the dump signal to every thread at once.
// Each thread's handler only collects its own frames into a slot of the dump's collection; the
// dumping thread, on its own ordinary stack, names and prints them, the program's own threads
// first, and lists the threads that did not answer within one deadline (those that block the
// signal) without a stack.
#include "platform/crash_handler.h"
#include "platform/log.h"
#include "platform/thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <execinfo.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

#include "symbolizer.h"
#include "write_all.h"

namespace platform {

namespace {

constexpr int max_frames = 48;
// Frames collected: the handler's own lie above the failing frame and are left out.
constexpr int collected_frames = max_frames + 16;
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
const int dump_signal = SIGRTMIN + 4;
// How long a failing process waits for the child that names its frames.
constexpr int naming_deadline_ms = 10000;
// How long a dump waits for the threads' answers, all of them together.
constexpr auto dump_deadline = std::chrono::seconds(2);
constexpr size_t own_thread_capacity = 1024;
constexpr size_t dump_capacity = 512;

// One thread's answer to a dump.
struct DumpSlot {
    std::atomic<bool> done{false};
    pid_t tid = 0;
    int count = 0;
    int first = 0;      // the interrupted frame; the handler's lie before it
    bool exact = false; // frames[first] is the interrupted instruction, not a return address
    void* frames[collected_frames] = {};
};

// The answers to one dump. Kept for the life of the process once published: a thread that answers
// after the deadline still writes into it.
struct DumpCollection {
    std::atomic<int> claimed{0};
    DumpSlot slots[dump_capacity];
    DumpCollection* previous = nullptr; // the dumps made before, all kept
};

// The crash reporter's state, shared with signal handlers: atomics only, initialised at compile time.
struct CrashState {
    std::atomic<int> dumps_completed{0};
    std::atomic<FunctionDescriber> describer{nullptr};
    // Owned by the context that made the code; installed and uninstalled by it.
    std::atomic<const CrashCodeOwners*> code_owners{nullptr};
    // The program's log, whose deferred lines go out before a crash report; made when the
    // handlers are installed, never inside a handler.
    std::atomic<const Log*> log{nullptr};
    std::atomic<bool> log_written{false}; // once: std::terminate's report is followed by abort's
    std::atomic<DumpCollection*> dump{nullptr};
    // Every dump made so far (touched only by dump_other_thread_stacks, one at a time).
    DumpCollection* dumps_made = nullptr;
    // The ids of the threads the program started (0: a free entry).
    std::atomic<pid_t> own_threads[own_thread_capacity] = {};
};

constinit CrashState crash_state;

pid_t current_tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void write_text(const char* text, size_t left) { detail::write_all(STDERR_FILENO, text, left); }
void write_text(const char* text) { write_text(text, std::strlen(text)); }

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

// The index of `pc` among the frames, or -1.
int frame_index(void* const* frames, int count, const void* pc) {
    for (int i = 0; i < count; ++i) {
        if (frames[i] == pc) {
            return i;
        }
    }
    return -1;
}

void print_raw_frames(void* const* frames, int count) {
    char prefix[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(prefix, sizeof(prefix), "  %2d ", i);
        write_text(prefix);
        backtrace_symbols_fd(&frames[i], 1, STDERR_FILENO);
    }
}

// What the naming child does; written by the failing process just before _Fork.
struct NamingJob {
    void* const* frames = nullptr;
    int count = 0;
    bool exact = false;
};
NamingJob naming_job;

void* name_frames_in_child(void*) {
    // Made by pthread_create, as a forked child may only do what is safe in a signal handler: the
    // name is set by the system call itself.
    prctl(PR_SET_NAME, "Frame Namer", 0, 0, 0);
    const FrameSymbolizer symbolizer;
    const std::string text = symbolizer.format(naming_job.frames, naming_job.count, naming_job.exact);
    write_text(text.data(), text.size());
    _exit(0);
}

// Prints the frames with their names through a child process, or raw when that fails.
// Async-signal-safe in the calling process.
void print_frames(void* const* frames, int count, bool exact) {
    naming_job = {frames, count, exact};
    const pid_t child = _Fork();
    if (child == 0) {
        // The alternate signal stack is small for libdw: the naming runs on a thread of the child's
        // own with a full-sized stack.
        pthread_attr_t attributes;
        pthread_t thread;
        if (pthread_attr_init(&attributes) == 0 && pthread_attr_setstacksize(&attributes, 8u << 20) == 0 &&
            pthread_create(&thread, &attributes, name_frames_in_child, nullptr) == 0) {
            pthread_join(thread, nullptr);
        }
        _exit(1);
    }
    if (child > 0) {
        for (int waited = 0; waited < naming_deadline_ms; ++waited) {
            int status = 0;
            const pid_t result = waitpid(child, &status, WNOHANG);
            if (result == child) {
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                    return;
                }
                break;
            }
            if (result < 0 && errno == ECHILD) {
                return; // reaped by the program's own SIGCHLD handling: it ran
            }
            const timespec millisecond{0, 1000000};
            nanosleep(&millisecond, nullptr);
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        write_text("  (the frames could not be named)\n");
    }
    print_raw_frames(frames, count);
}

// Collects the calling thread's stack and prints it from the frame that holds `from` when it is
// found (the handler's frames left out), else from the caller.
void print_stack_from(const void* from) {
    void* frames[collected_frames];
    const int count = backtrace(frames, collected_frames);
    const int found = from != nullptr ? frame_index(frames, count, from) : -1;
    const int first = std::max(found, 0);
    print_frames(frames + first, std::min(count - first, max_frames), found >= 0);
}

// The lines the log still defers come before the report: they tell what led to the crash.
void write_deferred_log_lines() {
    const Log* log = crash_state.log.load(std::memory_order_acquire);
    if (log != nullptr && !crash_state.log_written.exchange(true, std::memory_order_acq_rel)) {
        log->write_deferred_after_crash();
    }
}

// A signal another process (or the program itself, through kill, raise or abort) sent: nothing
// repeats it once the handler returns.
bool sent_by_a_process(const siginfo_t* info) { return info->si_code <= 0; }

// Ends the process by `signal` under its default action. Async-signal-safe.
void end_by_signal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal);
    pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
    raise(signal);
}

const void* interrupted_pc(const void* raw_context) {
    const auto* context = static_cast<const ucontext_t*>(raw_context);
    return reinterpret_cast<const void*>(context->uc_mcontext.gregs[REG_RIP]);
}

void on_fault_signal(int signal, siginfo_t* info, void* raw_context) {
    write_deferred_log_lines();
    const auto* context = static_cast<const ucontext_t*>(raw_context);
    const void* pc = interrupted_pc(raw_context);
    const bool sent = sent_by_a_process(info);
    char line[160];
    std::snprintf(line, sizeof(line), "Crash: exception 0x%08lX at %p", fault_code(signal, info->si_code), pc);
    write_text(line);
    // A sent signal's si_addr holds the sender's process id, not an address.
    if (signal == SIGSEGV && !sent) {
        // Bit 1 of the page-fault error code is set for a write.
        const bool writing = (context->uc_mcontext.gregs[REG_ERR] & 2) != 0;
        std::snprintf(line, sizeof(line), " (%s 0x%llX)", writing ? "writing" : "reading",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(info->si_addr)));
        write_text(line);
    }
    write_text("\n");
    print_stack_from(pc);
    if (sent) {
        end_by_signal(signal);
    }
    // The handler was installed with SA_RESETHAND: returning repeats a real fault under the
    // default action, so the process ends by this signal.
}

void on_abort_signal(int, siginfo_t*, void* raw_context) {
    write_deferred_log_lines();
    write_text("Crash: abort()\n");
    // From the frame the signal interrupted (the one that raised it): the handler's are left out.
    print_stack_from(interrupted_pc(raw_context));
    // abort() would raise the signal again after the handler returns, a signal sent by another
    // process would not: both end here.
    end_by_signal(SIGABRT);
}

void on_terminate() {
    print_crash_here("std::terminate");
    std::abort();
}

void on_dump_signal(int, siginfo_t*, void* raw_context) {
    DumpCollection* dump = crash_state.dump.load(std::memory_order_acquire);
    if (dump == nullptr) {
        return;
    }
    const int index = dump->claimed.fetch_add(1, std::memory_order_acq_rel);
    if (index >= static_cast<int>(dump_capacity)) {
        return;
    }
    DumpSlot& slot = dump->slots[index];
    slot.tid = current_tid();
    slot.count = backtrace(slot.frames, collected_frames);
    const auto* context = static_cast<const ucontext_t*>(raw_context);
    const int found =
        frame_index(slot.frames, slot.count, reinterpret_cast<const void*>(context->uc_mcontext.gregs[REG_RIP]));
    slot.first = std::max(found, 0);
    slot.exact = found >= 0;
    slot.done.store(true, std::memory_order_release);
}

void install_dump_handler() {
    struct sigaction action {};
    action.sa_sigaction = on_dump_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(dump_signal, &action, nullptr);
}

void register_own_thread(pid_t tid) {
    for (std::atomic<pid_t>& entry : crash_state.own_threads) {
        pid_t expected = 0;
        if (entry.compare_exchange_strong(expected, tid, std::memory_order_acq_rel)) {
            return;
        }
    }
}

void unregister_own_thread(pid_t tid) {
    for (std::atomic<pid_t>& entry : crash_state.own_threads) {
        pid_t expected = tid;
        if (entry.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
            return;
        }
    }
}

bool is_own_thread(pid_t tid) {
    return std::any_of(std::begin(crash_state.own_threads), std::end(crash_state.own_threads),
                       [tid](const std::atomic<pid_t>& entry) { return entry.load(std::memory_order_acquire) == tid; });
}

// One alternate stack per thread, mapped when the thread starts (never inside a handler) and
// unmapped when it ends; the thread counts among the program's own meanwhile. Not a thread_local
// array: that would grow every thread's static TLS block and make threads with small stacks
// impossible to create.
class AlternateStack {
public:
    static constexpr size_t size = 64 * 1024;

    AlternateStack() = default;
    AlternateStack(const AlternateStack&) = delete;
    AlternateStack& operator=(const AlternateStack&) = delete;

    ~AlternateStack() {
        if (tid_ != 0) {
            unregister_own_thread(tid_);
        }
        if (stack_ == nullptr) {
            return;
        }
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(stack_, size);
    }

    void install() {
        if (tid_ == 0) {
            tid_ = current_tid();
            register_own_thread(tid_);
        }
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
    pid_t tid_ = 0;
};

// The threads of the process other than the calling one.
std::vector<pid_t> other_threads() {
    std::vector<pid_t> tids;
    const pid_t self = current_tid();
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return tids;
    }
    while (dirent* entry = readdir(tasks)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && tid != self) {
            tids.push_back(static_cast<pid_t>(tid));
        }
    }
    closedir(tasks);
    return tids;
}

const DumpSlot* answer_of(const DumpCollection& dump, pid_t tid) {
    const int claimed = std::min(dump.claimed.load(std::memory_order_acquire), static_cast<int>(dump_capacity));
    for (int i = 0; i < claimed; ++i) {
        if (dump.slots[i].done.load(std::memory_order_acquire) && dump.slots[i].tid == tid) {
            return &dump.slots[i];
        }
    }
    return nullptr;
}

// Prints the stacks of `tids` that have answered by `deadline`, waiting until all have or the
// deadline passes; the others are left in `tids`.
void print_answers(const DumpCollection& dump, std::vector<pid_t>& tids, const FrameSymbolizer& symbolizer,
                   std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline &&
           !std::all_of(tids.begin(), tids.end(), [&](pid_t tid) { return answer_of(dump, tid) != nullptr; })) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<pid_t> unanswered;
    for (pid_t tid : tids) {
        const DumpSlot* slot = answer_of(dump, tid);
        if (slot == nullptr) {
            unanswered.push_back(tid);
            continue;
        }
        std::string text = "Thread " + std::to_string(tid) + ":\n";
        text +=
            symbolizer.format(slot->frames + slot->first, std::min(slot->count - slot->first, max_frames), slot->exact);
        write_text(text.data(), text.size());
    }
    tids = std::move(unanswered);
}

} // namespace

void install_alternate_signal_stack() {
    thread_local AlternateStack stack;
    stack.install();
}

void install_crash_handlers() {
    // backtrace loads its unwinder on first use; do that now, not inside a handler.
    void* warm[1];
    backtrace(warm, 1);

    crash_state.log.store(&program_log(), std::memory_order_release);
    install_alternate_signal_stack();
    for (int signal : fault_signals) {
        struct sigaction action {};
        action.sa_sigaction = on_fault_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
    struct sigaction abort_action {};
    abort_action.sa_sigaction = on_abort_signal;
    abort_action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&abort_action.sa_mask);
    sigaction(SIGABRT, &abort_action, nullptr);
    std::set_terminate(on_terminate);
    install_dump_handler();
}

void print_crash_here(const char* text) {
    write_deferred_log_lines();
    char line[256];
    std::snprintf(line, sizeof(line), "Crash: %s\n", text);
    write_text(line);
    print_stack_from(nullptr);
}

void dump_other_thread_stacks() {
    void* warm[1];
    backtrace(warm, 1);
    // Published before any thread is asked; see DumpCollection.
    auto* dump = new DumpCollection;
    dump->previous = crash_state.dumps_made;
    crash_state.dumps_made = dump;
    crash_state.dump.store(dump, std::memory_order_release);
    install_dump_handler();

    std::vector<pid_t> own;
    std::vector<pid_t> others;
    const pid_t pid = getpid();
    for (pid_t tid : other_threads()) {
        if (syscall(SYS_tgkill, pid, tid, dump_signal) != 0) {
            continue; // the thread ended meanwhile
        }
        (is_own_thread(tid) ? own : others).push_back(tid);
    }
    const auto deadline = std::chrono::steady_clock::now() + dump_deadline;
    // Reading the debugging information takes a while: done while the threads answer.
    const FrameSymbolizer symbolizer;
    print_answers(*dump, own, symbolizer, deadline);
    print_answers(*dump, others, symbolizer, deadline);
    for (const std::vector<pid_t>* unanswered : {&own, &others}) {
        for (pid_t tid : *unanswered) {
            const std::string text = "Thread " + std::to_string(tid) +
                                     ": no answer within 2 s (it blocks the dump "
                                     "signal)\n";
            write_text(text.data(), text.size());
        }
    }
    crash_state.dump.store(nullptr, std::memory_order_release);
    std::fflush(stderr);
    crash_state.dumps_completed.fetch_add(1, std::memory_order_acq_rel);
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

int stack_dumps_completed() { return crash_state.dumps_completed.load(std::memory_order_acquire); }

void set_function_describer(FunctionDescriber describer) {
    crash_state.describer.store(describer, std::memory_order_release);
}

bool describe_function(const void* function_start, char* out, size_t size) {
    const FunctionDescriber describer = crash_state.describer.load(std::memory_order_acquire);
    return describer != nullptr && size > 0 && describer(function_start, out, size);
}

struct CrashCodeOwners::Table {
    struct Entry {
        uintptr_t start;
        uintptr_t end;
        std::string label;
    };
    std::vector<Entry> entries; // sorted by start
};

CrashCodeOwners::CrashCodeOwners() = default;

CrashCodeOwners::~CrashCodeOwners() {
    const CrashCodeOwners* self = this;
    crash_state.code_owners.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void CrashCodeOwners::set_ranges(const std::string& owner, std::vector<Range> ranges) {
    const std::lock_guard lock(writing_);
    if (ranges.empty()) {
        by_owner_.erase(owner);
    } else {
        by_owner_[owner] = std::move(ranges);
    }
    publish();
}

void CrashCodeOwners::clear() {
    const std::lock_guard lock(writing_);
    by_owner_.clear();
    publish();
}

void CrashCodeOwners::publish() {
    auto table = std::make_unique<Table>();
    for (const auto& [owner, ranges] : by_owner_) {
        for (const Range& range : ranges) {
            if (range.size == 0) {
                continue;
            }
            const auto start = reinterpret_cast<uintptr_t>(range.start);
            table->entries.push_back({start, start + range.size, range.label});
        }
    }
    std::sort(table->entries.begin(), table->entries.end(),
              [](const Table::Entry& a, const Table::Entry& b) { return a.start < b.start; });
    // Sequentially consistent with describe: a reader counted after this check loads the new table.
    current_.store(table.get(), std::memory_order_seq_cst);
    tables_.push_back(std::move(table));
    if (readers_.load(std::memory_order_seq_cst) == 0) {
        tables_.erase(tables_.begin(), tables_.end() - 1);
    }
}

bool CrashCodeOwners::describe(const void* address, char* out, size_t size) const {
    readers_.fetch_add(1, std::memory_order_seq_cst);
    const Table* table = current_.load(std::memory_order_seq_cst);
    bool found = false;
    if (table != nullptr && size > 0) {
        const auto at = reinterpret_cast<uintptr_t>(address);
        // The last range starting at or before the address.
        const auto after =
            std::upper_bound(table->entries.begin(), table->entries.end(), at,
                             [](uintptr_t value, const Table::Entry& entry) { return value < entry.start; });
        if (after != table->entries.begin() && at < (after - 1)->end) {
            const std::string& label = (after - 1)->label;
            const size_t length = std::min(label.size(), size - 1);
            std::memcpy(out, label.data(), length);
            out[length] = '\0';
            found = true;
        }
    }
    readers_.fetch_sub(1, std::memory_order_seq_cst);
    return found;
}

void set_crash_code_owners(const CrashCodeOwners* owners) {
    crash_state.code_owners.store(owners, std::memory_order_release);
}

bool describe_code_owner(const void* address, char* out, size_t size) {
    const CrashCodeOwners* owners = crash_state.code_owners.load(std::memory_order_acquire);
    return owners != nullptr && owners->describe(address, out, size);
}

} // namespace platform
