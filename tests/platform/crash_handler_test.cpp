#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/crash_handler.h"
#include "platform/log.h"
#include "platform/thread.h"

// Global, so that the report can name them.
[[gnu::noinline]] void write_through_null(volatile int* p);

// A real frame per level: the volatile read after the call keeps the compiler from turning the
// recursion into a loop.
[[gnu::noinline]] int recurse_then_fault(int n) {
    volatile int level = n;
    if (n == 0) {
        write_through_null(nullptr);
        return 0;
    }
    const int below = recurse_then_fault(n - 1);
    return below + level;
}

[[gnu::noinline]] void write_through_null(volatile int* p) { *p = 1; }

// The division must reach the processor, which raises SIGFPE: not a case for the sanitizer's check.
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) int divide_by_zero(int a) {
    volatile int zero = 0;
    volatile int result = a / zero;
    return result;
}

TEST(CrashHandlerDeathTest, NullWriteIsReportedWithFramesAndEndsBySignal) {
    EXPECT_EXIT(
        {
            platform::install_crash_handlers();
            write_through_null(nullptr);
        },
        ::testing::KilledBySignal(SIGSEGV),
        "Crash: exception 0xC0000005 at 0x[0-9a-f]+ \\(writing 0x0\\)\n   0 .*write_through_null.*\n   1 ");
}

// The notices the log still holds come before the report, once, whatever ends the program.
TEST(CrashHandlerDeathTest, TheLogsNoticesComeBeforeTheReport) {
    const auto notice_then = [](void (*crash)()) {
        // Standard output joins standard error, which the death test reads.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        platform::install_crash_handlers();
        platform::log_notice("translator", "[Info] Tail call in f to 0x81000008");
        crash();
    };
    EXPECT_EXIT(notice_then([] { write_through_null(nullptr); }), ::testing::KilledBySignal(SIGSEGV),
                "^\\[Info\\] Tail call in f to 0x81000008\nCrash: exception 0xC0000005");
    EXPECT_EXIT(notice_then([] { std::abort(); }), ::testing::KilledBySignal(SIGABRT),
                "^\\[Info\\] Tail call in f to 0x81000008\nCrash: abort\\(\\)\n");
    EXPECT_EXIT(notice_then([] { std::thread([] { throw std::runtime_error("nobody catches this"); }).join(); }),
                ::testing::KilledBySignal(SIGABRT),
                // Nothing after the report's first line begins "[I" again: the notice comes once.
                "^\\[Info\\] Tail call in f to 0x81000008\nCrash: std::terminate\n([^[]|\\[[^I])*Crash: "
                "abort\\(\\)\n([^[]|\\[[^I])*$");
}

// Waits for `signal`, blocked by the caller, in a system call made right here: the instruction
// the signal interrupts lies in this function, so it is a report's first frame. Returns when the
// signal's handler returned.
[[gnu::noinline]] void wait_here_for_signal(int signal) {
    sigset_t waiting;
    sigfillset(&waiting);
    sigdelset(&waiting, signal);
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(SYS_rt_sigsuspend), "D"(&waiting), "S"(_NSIG / 8)
                 : "rcx", "r11", "memory");
}

// Another process sends `signal` while this one waits; the handler must end the process, as the
// signal would not come again. Watchdog: an alarm ends a process that is never signalled.
[[noreturn]] void signalled_by_another_process(int signal) {
    platform::install_crash_handlers();
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    alarm(10);
    const pid_t waiting = getpid();
    if (fork() == 0) {
        kill(waiting, signal);
        _exit(0);
    }
    wait_here_for_signal(signal);
    std::_Exit(3); // the program went on after the report
}

TEST(CrashHandlerDeathTest, ACrashSignalSentByAnotherProcessEndsTheProgramAfterOneReport) {
    // One report, from the interrupted frame on (none of the handler's own), with no faulting
    // address: a sent signal's si_addr is the sender's process id.
    const std::string frames = "   0 wait_here_for_signal\\(int\\)\\+0x[0-9A-F]+[^\n]*\n(  [ 0-9][0-9] [^\n]*\n)*$";
    EXPECT_EXIT(signalled_by_another_process(SIGSEGV), ::testing::KilledBySignal(SIGSEGV),
                "^Crash: exception 0xC0000005 at 0x[0-9a-f]+\n" + frames);
    EXPECT_EXIT(signalled_by_another_process(SIGABRT), ::testing::KilledBySignal(SIGABRT),
                "^Crash: abort\\(\\)\n" + frames);
}

// abort() itself: the report starts at the frame that raised the signal, below the handler.
TEST(CrashHandlerDeathTest, AnAbortReportStartsAtTheFrameThatRaised) {
    EXPECT_EXIT(
        {
            platform::install_crash_handlers();
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "^Crash: abort\\(\\)\n   0 [^\n]*(raise|kill)[^\n]*\n");
}

TEST(CrashHandlerDeathTest, NullReadSaysReading) {
    EXPECT_EXIT(
        {
            platform::install_crash_handlers();
            volatile int* p = nullptr;
            [[maybe_unused]] int v = *p;
        },
        ::testing::KilledBySignal(SIGSEGV), "\\(reading 0x0\\)\n");
}

TEST(CrashHandlerDeathTest, IntegerDivisionByZero) {
    EXPECT_EXIT(
        {
            platform::install_crash_handlers();
            divide_by_zero(1);
        },
        ::testing::KilledBySignal(SIGFPE), "Crash: exception 0xC0000094 at 0x");
}

TEST(CrashHandlerDeathTest, UncaughtExceptionGivesTerminateThenAbortReports) {
    EXPECT_EXIT(
        {
            platform::install_crash_handlers();
            std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
        },
        ::testing::KilledBySignal(SIGABRT), "Crash: std::terminate\n(.|\n)*Crash: abort\\(\\)\n");
}

TEST(CrashHandlerDeathTest, AtMost48Frames) {
    EXPECT_EXIT(
        {
            platform::install_crash_handlers();
            recurse_then_fault(100);
        },
        ::testing::KilledBySignal(SIGSEGV), "  47 [^\n]*\n$");
}

// The ranges a report consults: an address names the range that holds it, an owner's ranges go
// with it, and a replaced table is freed (a registry replaces its ranges at every load).
TEST(CrashCodeOwners, NamesTheRangeThatHoldsAnAddressAndKeepsNoReplacedTable) {
    static char code[4096];
    std::vector<platform::CrashCodeOwners::Range> ranges;
    for (int i = 0; i < 1000; ++i) {
        ranges.push_back({code + 4 * i, 4, "f" + std::to_string(i)});
    }
    platform::CrashCodeOwners owners;
    owners.set_ranges("a", ranges);
    owners.set_ranges("b", {{code + 4000, 8, "b"}});
    const struct {
        int offset;
        const char* label; // null: none
    } cases[] = {{0, "f0"}, {3, "f0"}, {4 * 7 + 1, "f7"}, {3999, "f999"}, {4000, "b"}, {4007, "b"}, {4008, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        char label[8] = {};
        EXPECT_EQ(owners.describe(code + c.offset, label, sizeof(label)), c.label != nullptr);
        EXPECT_STREQ(label, c.label != nullptr ? c.label : "");
    }
    char small[3];
    ASSERT_TRUE(owners.describe(code + 3999, small, sizeof(small)));
    EXPECT_STREQ(small, "f9") << "cut to the buffer";

    const auto before = static_cast<long long>(mallinfo2().uordblks);
    for (int i = 0; i < 500; ++i) {
        owners.set_ranges("a", ranges);
    }
    EXPECT_LT(static_cast<long long>(mallinfo2().uordblks) - before, 1ll << 20) << "replaced tables are kept";
    owners.set_ranges("a", {});
    char label[8];
    EXPECT_FALSE(owners.describe(code, label, sizeof(label)));
    EXPECT_TRUE(owners.describe(code + 4000, label, sizeof(label)));
}

TEST(StackDumpDeathTest, DumpsEveryOtherThreadButNotItself) {
    EXPECT_EXIT(
        {
            std::atomic<bool> stop{false};
            std::thread a([&] {
                while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            std::thread b([&] {
                while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            platform::start_stack_dump_watchdog(0);
            // Watchdog: give the dump 10 s.
            for (int i = 0; i < 10000 && platform::stack_dumps_completed() == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            stop = true;
            a.join();
            b.join();
            std::_Exit(platform::stack_dumps_completed() == 1 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0),
        // The main thread and the two sleepers, never the dumping thread itself.
        "^Thread [0-9]+:\n(  [ 0-9][0-9] [^\n]*\n)+Thread [0-9]+:\n(  [ 0-9][0-9] [^\n]*\n)+Thread [0-9]+:\n(  [ "
        "0-9][0-9] [^\n]*\n)+$");
}

// A dump asks every thread at once and waits for all the answers together: threads that block the
// dump signal cost one deadline of 2 s between them, not 2 s each. The program's own threads come
// first; the silent ones are listed without a stack.
TEST(StackDumpDeathTest, ThreadsThatBlockTheSignalShareOneDeadline) {
    EXPECT_EXIT(
        {
            constexpr int own_threads = 7;
            constexpr int blocking_threads = 10;
            std::atomic<bool> stop{false};
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < own_threads; ++i) {
                threads.push_back(platform::start_thread("Own " + std::to_string(i), [&] {
                    ++ready;
                    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }));
            }
            for (int i = 0; i < blocking_threads; ++i) {
                threads.emplace_back([&] {
                    sigset_t all;
                    sigfillset(&all);
                    pthread_sigmask(SIG_BLOCK, &all, nullptr);
                    ++ready;
                    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                });
            }
            // Watchdog: give the threads 10 s to start.
            for (int i = 0; i < 10000 && ready < own_threads + blocking_threads; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const auto start = std::chrono::steady_clock::now();
            platform::dump_other_thread_stacks();
            const auto took = std::chrono::steady_clock::now() - start;
            stop = true;
            for (std::thread& thread : threads) {
                thread.join();
            }
            std::_Exit(took < std::chrono::seconds(3) ? 0 : 3);
        },
        ::testing::ExitedWithCode(0),
        "^(Thread [0-9]+:\n(  [ 0-9][0-9] [^\n]*\n)+){7}"
        "(Thread [0-9]+: no answer within 2 s \\(it blocks the dump signal\\)\n){10}$");
}
