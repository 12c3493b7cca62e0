/*
 * Exercises the platform layer on a Linux system through its public functions: address space and
 * code memory, clocks, processor affinity, thread names, paths, library loading, process exit and
 * the folder opener. Faults and exits run in the child process of a death test, so the test
 * program itself goes on. Affinity and thread names are changed on short-lived threads that are
 * joined before their results are read. PATH, HOME and the XDG variables belong to the whole
 * process, so a test that changes them puts the old values back when it ends.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "manual_clock.h"
#include "platform/clock.h"
#include "platform/code_memory.h"
#include "platform/native_library.h"
#include "platform/open_folder.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/virtual_memory.h"
#include "stdout_capture.h"
#include "temp_folder.h"
#include "watchdog.h"

using namespace std::chrono_literals;

TEST(VirtualMemory, ReserveCommitWriteRelease) {
    // 4 GiB of addresses are reserved but only 1 MiB is committed. The shift is done in
    // std::size_t because shifting a 32-bit int by 32 would be undefined.
    constexpr std::size_t reserve = std::size_t{1} << 32;
    constexpr std::size_t commit = std::size_t{1} << 20;
    void* block = platform::reserve_memory(reserve);
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(platform::commit_memory(block, commit));
    auto* bytes = static_cast<unsigned char*>(block);
    // Committed memory starts zeroed and is writable up to its last byte.
    EXPECT_EQ(bytes[0], 0);
    bytes[0] = 0xAB;
    bytes[commit - 1] = 0xCD;
    EXPECT_EQ(bytes[0], 0xAB);
    EXPECT_EQ(bytes[commit - 1], 0xCD);
    // Release takes the full reserved size, not the smaller committed one.
    EXPECT_TRUE(platform::release_memory(block, reserve));
}

TEST(VirtualMemoryDeathTest, UncommittedMemoryFaults) {
    void* block = platform::reserve_memory(std::size_t{1} << 24);
    ASSERT_NE(block, nullptr);
    // Only the first page is committed, so offset page_size() is the first byte that must fault.
    ASSERT_TRUE(platform::commit_memory(block, platform::page_size()));
    // The store below is never read back; volatile keeps the compiler from dropping it.
    auto* bytes = static_cast<volatile unsigned char*>(block);
    // The system's own reaction, with no handler (a sanitizer's included) in between.
    EXPECT_EXIT(
        {
            std::signal(SIGSEGV, SIG_DFL);
            bytes[platform::page_size()] = 1;
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    platform::release_memory(block, std::size_t{1} << 24);
}

// A block reserved before its size is known: committed as it grows, trimmed to what was used,
// then made executable like a mapped one.
TEST(CodeMemory, ReserveCommitTrimProtect) {
    const std::size_t page = platform::page_size();
    platform::CodeMemory memory;
    ASSERT_TRUE(memory.reserve(std::size_t{64} << 20));
    EXPECT_EQ(memory.size(), 0u);
    EXPECT_EQ(memory.capacity(), std::size_t{64} << 20);
    // Sizes round up to whole pages: with 4096-byte pages, 12289 bytes become 16384, which is four
    // pages.
    ASSERT_TRUE(memory.commit(3 * page + 1));
    EXPECT_EQ(memory.size(), 4 * page);
    // The last byte of the fourth page lies beyond the bytes asked for, so this write shows that
    // the rounded-up part is really committed.
    memory.data()[4 * page - 1] = 0xC3;
    // Growing keeps what was written; shrinking by commit changes nothing.
    ASSERT_TRUE(memory.commit(8 * page));
    // A smaller commit succeeds as already satisfied, so the size stays at eight pages.
    ASSERT_TRUE(memory.commit(page));
    EXPECT_EQ(memory.size(), 8 * page);
    EXPECT_EQ(memory.data()[4 * page - 1], 0xC3);
    EXPECT_EQ(memory.data()[8 * page - 1], 0);
    platform::CodeMemoryError error;
    // One byte past the 64 MiB capacity is refused, and the error names the system call it is
    // reported under.
    EXPECT_FALSE(memory.commit((std::size_t{64} << 20) + 1, &error));
    EXPECT_STREQ(error.call, "mprotect");

    // Two pages and five bytes round up to three pages. Size and capacity both drop to that, so
    // the four-page commit below fails although eight pages were committed before.
    memory.trim(2 * page + 5);
    EXPECT_EQ(memory.size(), 3 * page);
    EXPECT_EQ(memory.capacity(), 3 * page);
    EXPECT_FALSE(memory.commit(4 * page));
    EXPECT_TRUE(memory.make_executable(0, 2 * page));
    // The range must lie inside what is left after the trim: two pages fit in three, four do not.
    EXPECT_FALSE(memory.make_executable(0, 4 * page));
    memory.release();
    EXPECT_FALSE(memory.is_mapped());
}

TEST(CodeMemoryDeathTest, ReservedPagesFaultUntilCommitted) {
    platform::CodeMemory memory;
    ASSERT_TRUE(memory.reserve(std::size_t{4} << 20));
    ASSERT_TRUE(memory.commit(platform::page_size()));
    auto* bytes = static_cast<volatile unsigned char*>(memory.data());
    // The last committed byte takes a write in the parent. The child then writes one byte further
    // and must fault, which pins the boundary exactly.
    bytes[platform::page_size() - 1] = 1;
    // The system's own reaction, with no handler (a sanitizer's included) in between.
    EXPECT_EXIT(
        {
            std::signal(SIGSEGV, SIG_DFL);
            bytes[platform::page_size()] = 1;
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}

// A null block is answered with false, so callers can rely on the result instead of checking
// first.
TEST(VirtualMemory, ReleaseOfNothingFails) { EXPECT_FALSE(platform::release_memory(nullptr, 4096)); }

// The manual clock moves only through advance, so 9 ms must leave the sleeper parked and one more
// must wake it at exactly 10 ms.
TEST(ManualClock, SleepersWakeOnlyWhenTimeReachesTheirDeadline) {
    test_support::ManualClock clock;
    const auto start = clock.now();
    // Atomic because this thread reads it while the sleeper may be writing it.
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        clock.sleep_until(start + 10ms);
        woke = true;
    });
    // Watchdog: the sleeper must be parked within 10 s.
    for (int i = 0; i < 10000 && clock.sleepers() == 0; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    // Time is moved only once the sleeper is parked, so the 9 ms step is tried against a thread
    // that is really waiting.
    ASSERT_EQ(clock.sleepers(), 1);
    clock.advance(9ms);
    // Real time, not the manual clock's: it gives a sleeper woken too early the chance to set the
    // flag before the check.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(woke);
    clock.advance(1ms);
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(clock.now() - start, 10ms);
}

TEST(SteadyClock, IsMonotonic) {
    auto& clock = platform::steady_clock();
    const auto a = clock.now();
    clock.sleep_for(1ms);
    // Only a lower bound can be checked, since the scheduler may wake the thread any time after
    // the deadline.
    EXPECT_GE(clock.now() - a, 1ms);
}

TEST(UsableProcessors, FollowTheThreadsAffinity) {
    const unsigned all = platform::usable_processor_count();
    EXPECT_GE(all, 1u);
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    EXPECT_LE(all, std::max(1u, std::thread::hardware_concurrency()));
    // A thread held to one processor may run one thing at a time, whatever the machine has.
    unsigned narrowed = 0;
    // Linux keeps affinity per thread, so narrowing it on a separate thread leaves the test's own
    // thread with its full set.
    std::thread t([&] {
        cpu_set_t own;
        CPU_ZERO(&own);
        ASSERT_EQ(sched_getaffinity(0, sizeof(own), &own), 0);
        int first = 0;
        // Processor 0 may be outside the allowed set, for example in a container. With processors
        // 2 and 3 allowed, this stops at 2, and pinning to it is permitted.
        while (!CPU_ISSET(first, &own)) {
            ++first;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        // A pid of 0 means the calling thread.
        ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
        narrowed = platform::usable_processor_count();
    });
    t.join();
    EXPECT_EQ(narrowed, 1u);
    EXPECT_EQ(platform::usable_processor_count(), all) << "another thread's affinity is its own";
}

TEST(ThreadName, LongNamesAreCutForTheSystemButKeptWhole) {
    std::string os_name;
    std::string full;
    std::thread t([&] {
        platform::set_current_thread_name("[Game] 5 (priority 10)");
        os_name = platform::current_os_thread_name();
        full = platform::current_thread_name();
    });
    t.join();
    // Linux keeps 15 bytes of a thread name plus the terminator, so the cut falls after "prior".
    // The full name has to come from the platform layer's own copy.
    EXPECT_EQ(os_name, "[Game] 5 (prior");
    EXPECT_EQ(full, "[Game] 5 (priority 10)");
}

TEST(ThreadName, MultiByteCharactersAreNotSplit) {
    std::string os_name;
    std::thread t([&] {
        // 14 ASCII bytes and a two-byte character that would straddle the limit.
        platform::set_current_thread_name("abcdefghijklmn\xC3\xA9z");
        os_name = platform::current_os_thread_name();
    });
    t.join();
    // 14 bytes plus the two-byte character make 16, one over the limit of 15. The whole character
    // goes, and the "z" after it too, although one more byte would have fitted.
    EXPECT_EQ(os_name, "abcdefghijklmn");
}

TEST(Paths, ExecutablePathIsThisTest) {
    const auto path = platform::executable_path();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(path.is_absolute());
    // Tied to the name of the built test program: renaming that program means changing this
    // string.
    EXPECT_EQ(path.filename(), "platform_tests");
}

// Saves the three variables that the folder lookups read before each test and restores them
// afterwards, so a test may set or unset them freely, even when one of its checks fails.
class ConfigFolder : public ::testing::Test {
protected:
    void SetUp() override {
        save("XDG_CONFIG_HOME", xdg_);
        save("XDG_DATA_HOME", xdg_data_);
        save("HOME", home_);
    }
    void TearDown() override {
        restore("XDG_CONFIG_HOME", xdg_);
        restore("XDG_DATA_HOME", xdg_data_);
        restore("HOME", home_);
    }
    static void save(const char* name, std::optional<std::string>& slot) {
        const char* v = std::getenv(name);
        // An unset variable becomes nullopt and stays distinct from an empty one. The value is
        // copied because a later setenv may invalidate the pointer from getenv.
        slot = v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) {
            setenv(name, slot->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    // Must stay declared before dir_, which refers to the path this member holds; members are
    // initialised in declaration order.
    test_support::TempFolder folder_{"config_folder"};
    const std::filesystem::path& dir_ = folder_.path();
    std::optional<std::string> xdg_, xdg_data_, home_;
};

TEST_F(ConfigFolder, FollowsPortableThenXdgThenHome) {
    setenv("XDG_CONFIG_HOME", "/xdg", 1);
    setenv("HOME", "/home/player", 1);
    EXPECT_EQ(platform::config_folder("KarvoTavriciled", dir_), std::filesystem::path("/xdg/KarvoTavriciled"));

    // Without the XDG variable the answer is .config under HOME.
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(platform::config_folder("KarvoTavriciled", dir_),
              std::filesystem::path("/home/player/.config/KarvoTavriciled"));

    // A relative XDG path counts as unset, so the answer is the same as in the step before.
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(platform::config_folder("KarvoTavriciled", dir_),
              std::filesystem::path("/home/player/.config/KarvoTavriciled"));

    // An empty file is enough, since only its presence matters. The temporary stream closes at the
    // end of the statement, so the file exists before the lookup. The answer is the folder itself,
    // without the application name added.
    std::ofstream(dir_ / "portable.txt") << "";
    EXPECT_EQ(platform::config_folder("KarvoTavriciled", dir_), dir_);

    // The marker has to go first, or it would still answer the lookup below.
    std::filesystem::remove(dir_ / "portable.txt");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    // With nothing to build on, the answer is an empty path, not one relative to the working
    // directory.
    EXPECT_TRUE(platform::config_folder("KarvoTavriciled", dir_).empty());
}

// This lookup takes no program folder, so there is no portable case, only XDG_DATA_HOME and then
// .local/share under HOME.
TEST_F(ConfigFolder, DataFolderFollowsXdgThenHome) {
    setenv("XDG_DATA_HOME", "/xdg-data", 1);
    setenv("HOME", "/home/player", 1);
    EXPECT_EQ(platform::data_folder("vexil"), std::filesystem::path("/xdg-data/vexil"));
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(platform::data_folder("vexil"), std::filesystem::path("/home/player/.local/share/vexil"));
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(platform::data_folder("vexil"), std::filesystem::path("/home/player/.local/share/vexil"));
    unsetenv("HOME");
    EXPECT_TRUE(platform::data_folder("vexil").empty());
}

TEST(NativeLibrary, LoadsALibraryAndReportsAMissingOne) {
    std::string error;
    EXPECT_TRUE(platform::load_native_library("libm.so.6", error)) << error;
    EXPECT_FALSE(platform::load_native_library("/nonexistent/libmissing.so", error));
    // The message must name the file, so a user can tell which library failed to load.
    EXPECT_NE(error.find("libmissing.so"), std::string::npos) << error;
}

TEST(QuickExitDeathTest, FlushesOutputAndSkipsExitHandlersEvenWithJoinableThreads) {
    const auto out = test_support::stdout_capture_path("quick_exit");
    // Three things are checked on the child: exit code 3, an empty stderr, which the exit
    // handler's message would spoil, and below, the text it left in the file.
    EXPECT_EXIT(
        {
            test_support::redirect_stdout(out);
            std::printf("buffered line\n");
            // A joinable thread held in a static object: an ordinary exit would run its
            // destructor, call std::terminate and abort.
            static std::thread forever([] {
                for (;;) {
                    std::this_thread::sleep_for(1s);
                }
            });
            std::atexit([] { std::fprintf(stderr, "exit handler ran\n"); });
            platform::quick_exit(3);
        },
        ::testing::ExitedWithCode(3), "^$");
    // The child never flushes stdout itself, so the line is in the file only if quick_exit wrote
    // the buffer out.
    EXPECT_EQ(test_support::read_and_remove(out), "buffered line\n");
}

// The folder opener starts "xdg-open" from PATH with the folder.
TEST(OpenFolder, StartsTheOpenerWithTheFolder) {
    test_support::TempFolder bin;
    const std::filesystem::path seen = bin.path() / "seen.txt";
    // The script writes to a ".part" file and renames it, so the poll below never sees a
    // half-written answer. The quoted "$1" and printf without a newline make the text match the
    // argument exactly.
    test_support::write_text(bin.path() / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + seen.string() +
                                                          ".part'\nmv '" + seen.string() + ".part' '" + seen.string() +
                                                          "'\n");
    std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
    const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // The temporary folder comes first so that its xdg-open wins; the system folders stay because
    // the script needs mv.
    setenv("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str(), 1);
    // The space in the name shows that the path arrives as one argument.
    const std::filesystem::path folder = bin.path() / "a folder";
    EXPECT_TRUE(platform::open_folder(folder));
    test_support::poll_with_watchdog([&] { return std::filesystem::exists(seen); }, "the opener's run");
    EXPECT_EQ(test_support::read_text(seen), folder.string());
    setenv("PATH", saved.c_str(), 1);
}

// What the opener did is the answer: its exit status, no opener on PATH, or one still running
// after the wait (it shows the folder and stays).
TEST(OpenFolder, AnswersWhatTheOpenerDid) {
    // One opener behaviour and the answer expected for it.
    struct Case {
        const char* name;
        const char* script; // empty: no "xdg-open" on PATH
        bool opened;
    };
    // In the last case exec turns the shell into the sleep itself, and the redirections keep it
    // from holding the test's output open. It is called by full path because PATH then holds only
    // the temporary folder.
    const Case cases[] = {
        {"exit 0", "#!/bin/sh\nexit 0\n", true},
        {"the action failed", "#!/bin/sh\nexit 4\n", false},
        {"no opener", "", false},
        {"still running", "#!/bin/sh\nexec /bin/sleep 2 </dev/null >/dev/null 2>&1\n", true},
    };
    const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    for (const Case& c : cases) {
        // A new folder for each case, so the "no opener" case cannot find the script of the case
        // before.
        test_support::TempFolder bin;
        if (*c.script != '\0') {
            test_support::write_text(bin.path() / "xdg-open", c.script);
            std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
        }
        // Only the folder: /bin and /usr/bin may hold a real opener.
        setenv("PATH", bin.path().c_str(), 1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(platform::open_folder(bin.path(), std::chrono::milliseconds(300)), c.opened) << c.name;
        // The opener that keeps running sleeps for 2 s while the allowed wait is 300 ms, so
        // waiting for its end would break this bound.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name << ": waited too long";
    }
    setenv("PATH", saved.c_str(), 1);
}
