// The log: what the console prints, what sinks receive, and lines from many threads.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "output_capture.h"
#include "platform/log.h"
#include "platform/thread.h"

namespace {

using platform::LogLevel;
using platform::LogStream;

// Owns its strings, because a writer's text may be gone once the write returns, as with the
// per-iteration string in the threaded test. The defaulted comparison covers all four fields, so
// whole vectors can be compared at once.
struct Received {
    std::string category;
    LogLevel level;
    LogStream stream;
    std::string text;
    bool operator==(const Received&) const = default;
};

class RecordingSink final : public platform::LogSink {
public:
    void receive(const platform::LogLine& line) override {
        lines.push_back({std::string(line.category), line.level, line.stream, std::string(line.text)});
    }
    // Unguarded, so a test may read it only when no other thread can still be writing to the log.
    std::vector<Received> lines;
};

TEST(Log, TheConsoleGetsTheExactTextOnTheLinesStream) {
    std::string err;
    // The captures are nested so that one run of the body yields both streams; `err` is filled
    // before the outer capture returns.
    const std::string out = test_support::capture_stdout([&] {
        err = test_support::capture_stderr([] {
            platform::log_info("test", "Initializing at 0x{:08X} with size 0x{:08X}", 0x1000u, 0x1FFFF000u);
            platform::log_warning("test", "[WARN] {} refused", "range");
            // As a 32-bit unsigned value, -3 wraps to 0xFFFFFFFD, the number expected on standard
            // error.
            platform::log_error("test", "{} failed with error code 0x{:X}.", "vkCreateDevice",
                                static_cast<unsigned>(-3));
            // The stream, not the level, picks the destination: this Error line is expected on
            // standard output, after the info line.
            platform::log_line(LogStream::StandardOutput, LogLevel::Error, "test", "Failed to free rdram");
        });
    });
    EXPECT_EQ(out, "Initializing at 0x00001000 with size 0x1FFFF000\nFailed to free rdram\n");
    EXPECT_EQ(err, "[WARN] range refused\nvkCreateDevice failed with error code 0xFFFFFFFD.\n");
}

// Standard output into a pipe is fully buffered: each line must still reach the reader at once,
// while the program runs on.
TEST(Log, EachLineReachesAPipeWhileTheProgramRuns) {
    auto child = test_support::ChildProcess::fork_with([] {
        platform::log_info("test", "first line");
        platform::log_error("test", "[ERROR] second line");
        platform::log_info("test", "third line");
        // The child must not exit by itself, since a normal exit flushes standard output and would
        // hide a line left in the buffer.
        for (;;) {
            pause();
        }
    });
    const bool arrived = child.wait_until([&] { return child.output().find("third line\n") != std::string::npos; },
                                          std::chrono::seconds(30));
    const std::string output = child.output();
    child.send(SIGKILL);
    bool timed_out = false;
    child.wait_for_exit(std::chrono::seconds(30), &timed_out);
    EXPECT_TRUE(arrived) << output;
    EXPECT_FALSE(timed_out);
    EXPECT_NE(output.find("first line\n"), std::string::npos) << output;
}

// Notices wait for a flush, but never past a line written normally (on either stream), the end
// of the program, or a full buffer; sinks have them at once.
TEST(Log, NoticesReachTheConsoleInTheirPlace) {
    RecordingSink sink;
    const std::string out = test_support::capture_stdout([&] {
        platform::ScopedLogSink scoped(sink);
        platform::log_notice("translator", "[Info] Tail call in {} to 0x{:08X}", "f", 0x81000008u);
        platform::log_info("test", "between");
        platform::log_notice("translator", "Tail call in g to 0x81000000");
        EXPECT_EQ(sink.lines.size(), 3u);
        // No later line follows the last notice to push it out, so it is flushed while the capture
        // still runs. The first notice needs no flush: "between" has to carry it out ahead of
        // itself.
        platform::program_log().flush();
    });
    EXPECT_EQ(out, "[Info] Tail call in f to 0x81000008\nbetween\nTail call in g to 0x81000000\n");
    EXPECT_EQ(sink.lines,
              (std::vector<Received>{
                  {"translator", LogLevel::Info, LogStream::StandardOutput, "[Info] Tail call in f to 0x81000008"},
                  {"test", LogLevel::Info, LogStream::StandardOutput, "between"},
                  {"translator", LogLevel::Info, LogStream::StandardOutput, "Tail call in g to 0x81000000"},
              }));

    struct Case {
        const char* name;
        // A plain function pointer, so the bodies below can capture nothing.
        void (*body)();
        const char* expected; // the child's whole output, once it has arrived
    };
    const Case cases[] = {
        {"before a line on standard error",
         [] {
             platform::log_notice("test", "a notice");
             platform::log_error("test", "[ERROR] an error");
             for (;;) {
                 pause();
             }
         },
         "a notice\n[ERROR] an error\n"},
        {"at exit",
         [] {
             platform::log_notice("test", "the last notice");
             // std::exit runs the exit handlers and static destructors, which `_exit` would skip;
             // the notice must come out without an explicit flush.
             std::exit(0);
         },
         "the last notice\n"},
        {"when the buffer fills",
         [] {
             const std::string line(100, 'x');
             // Each notice counts 101 bytes, its 100 characters and the newline. The loop ends
             // only once the total has passed the capacity, so the buffer must have spilled at
             // least once.
             for (size_t written = 0; written <= platform::Log::deferred_capacity; written += line.size() + 1) {
                 platform::log_notice("test", "{}", line);
             }
             for (;;) {
                 pause();
             }
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = test_support::ChildProcess::fork_with(c.body);
        const auto arrived = [&] {
            const std::string output = child.output();
            // Without an expected text, only a whole first line is asked for, since the last
            // notices may rightly still be waiting in the buffer.
            return c.expected != nullptr ? output == c.expected : output.find(std::string(100, 'x') + "\n") == 0;
        };
        EXPECT_TRUE(child.wait_until(arrived, std::chrono::seconds(30))) << child.output();
        child.send(SIGKILL);
    }
}

TEST(Log, SinksReceiveEveryLineWhileAttached) {
    // A log of the test's own, apart from the program's, so `second` has to name it when attaching
    // through ScopedLogSink.
    platform::Log log;
    RecordingSink first;
    RecordingSink second;
    test_support::capture_stderr([&] {
        // Written before any sink is attached and absent from both lists: attaching does not
        // replay earlier lines.
        log.write({"early", LogLevel::Error, LogStream::StandardError, "before any sink"});
        log.attach(first);
        {
            // Attached for this block only. "both" reaches the two sinks, and "first only" comes
            // after the scope has ended.
            platform::ScopedLogSink scoped(second, log);
            log.write({"markup", LogLevel::Warning, LogStream::StandardError, "both"});
        }
        log.write({"vulkan", LogLevel::Error, LogStream::StandardError, "first only"});
        log.detach(first);
        log.write({"late", LogLevel::Error, LogStream::StandardError, "after every sink"});
    });
    EXPECT_EQ(first.lines,
              (std::vector<Received>{{"markup", LogLevel::Warning, LogStream::StandardError, "both"},
                                     {"vulkan", LogLevel::Error, LogStream::StandardError, "first only"}}));
    EXPECT_EQ(second.lines, (std::vector<Received>{{"markup", LogLevel::Warning, LogStream::StandardError, "both"}}));
}

TEST(Log, TheProgramLogFormatsForItsSinks) {
    RecordingSink sink;
    test_support::capture_stdout([&] {
        platform::ScopedLogSink scoped(sink);
        // Sinks get the finished text, not the format and its arguments: 0x7000 arrives padded as
        // 0x00007000, with no newline.
        platform::log_info("moravex", "moravex: {} at 0x{:08X} lies outside RDRAM and is ignored", "a timer", 0x7000u);
    });
    EXPECT_EQ(sink.lines,
              (std::vector<Received>{{"moravex", LogLevel::Info, LogStream::StandardOutput,
                                      "moravex: a timer at 0x00007000 lies outside RDRAM and is ignored"}}));
}

TEST(Log, LinesFromManyThreadsArriveWholeAndOneAtATime) {
    // The sink itself is unsynchronised: the log must hand it one line at a time.
    platform::Log log;
    RecordingSink sink;
    log.attach(sink);
    constexpr int threads = 4;
    constexpr int lines_each = 200;
    test_support::capture_stderr([&] {
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            // `t` is copied because the loop goes on changing it. `log` may be held by reference,
            // as every writer is joined before it goes away.
            writers.emplace_back([&log, t] {
                for (int i = 0; i < lines_each; ++i) {
                    const std::string text = fmt::format("writer {} line {}", t, i);
                    log.write({"test", LogLevel::Info, LogStream::StandardError, text});
                }
            });
        }
        // Joining first is what makes it sound to read the sink's unlocked vector afterwards.
        for (std::thread& w : writers) {
            w.join();
        }
    });
    log.detach(sink);
    ASSERT_EQ(sink.lines.size(), size_t{threads * lines_each});
    std::vector<int> next(threads, 0);
    for (const Received& line : sink.lines) {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.text.c_str(), "writer %d line %d", &t, &i), 2) << line.text;
        // Checked before `t` is used as an index into `next`.
        ASSERT_TRUE(t >= 0 && t < threads);
        // Each writer's lines keep their order.
        EXPECT_EQ(i, next[t]++);
    }
}

TEST(StartThread, TheBodyRunsNamedOnItsOwnAlternateSignalStack) {
    std::string name;
    std::string os_name;
    stack_t stack{};
    std::thread thread = platform::start_thread("Some Worker Thread Name", [&] {
        name = platform::current_thread_name();
        os_name = platform::current_os_thread_name();
        // With a null first argument this only queries, and it answers for the calling thread, so
        // it has to run inside the body.
        sigaltstack(nullptr, &stack);
    });
    thread.join();
    EXPECT_EQ(name, "Some Worker Thread Name");
    // Linux keeps at most 15 characters of a thread name plus the terminator, so the system's copy
    // is cut while the program's own stays whole.
    EXPECT_EQ(os_name, "Some Worker Thr");
    // SS_DISABLE would be set if the thread had no alternate stack.
    EXPECT_EQ(stack.ss_flags & SS_DISABLE, 0);
    EXPECT_GE(stack.ss_size, static_cast<size_t>(MINSIGSTKSZ));
}

} // namespace
