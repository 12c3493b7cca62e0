/*
 * Checks how errors reach standard error and the message box hook, how a fatal exit words its
 * message, and how the 4 GiB memory block is reserved, guarded and released. The hook stores its
 * text in a string shared by the tests, so a test clears it before reading. Steps that end the
 * process, fault or lower its limits run in death-test children, which leaves the parent
 * unchanged.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>

#include "tavric/errors.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"

namespace {
std::string last_box;
void record_box(const char* text) { last_box = text; }
void limit_address_space(rlim_t bytes) {
    struct rlimit limit {};
    limit.rlim_cur = bytes;
    limit.rlim_max = bytes;
    // Lowers the hard limit too, which an ordinary process cannot raise again, so this may only be
    // called in a child process.
    setrlimit(RLIMIT_AS, &limit);
}
} // namespace

TEST(Errors, ReportErrorPrintsAndShowsTheBox) {
    last_box.clear();
    tavric::set_error_handling_callbacks({record_box});
    ::testing::internal::CaptureStderr();
    tavric::report_error("Something went wrong");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Something went wrong\n");
    EXPECT_EQ(last_box, "Something went wrong");

    // Without the hook only standard error sees it.
    tavric::set_error_handling_callbacks({});
    last_box.clear();
    ::testing::internal::CaptureStderr();
    tavric::report_error("Quiet");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Quiet\n");
    EXPECT_EQ(last_box, "");
}

TEST(ErrorsDeathTest, ExitWithStatusNamesTheFunctionAndKeepsTheStatus) {
    // The anchors make the whole standard error output match, so an extra line before or after the
    // message fails the test.
    EXPECT_EXIT(tavric::exit_with_status("src/file.cpp", 42, "start_game", 7), ::testing::ExitedWithCode(7),
                "^Exiting with exit status '7'. Function start_game, at file src/file.cpp:42\n$");
    EXPECT_EXIT(tavric::fatal_error("Broken thing", "do_thing"), ::testing::ExitedWithCode(1),
                "^Broken thing\nExiting with exit status '1'. Function do_thing, at file .*errors_test.cpp:[0-9]+\n$");
}

TEST(RdramBlock, ReservesFourGigabytesWithTheFirst512MiBCommitted) {
    uint8_t* rdram = tavric::allocate_rdram();
    ASSERT_NE(rdram, nullptr);
    tavric::rdram::write_u32(rdram, 0x80000000, 1);
    // The last aligned word of the 512 MiB: 0x80000000 + 0x20000000 - 4. With the write before it,
    // both ends of the committed range are touched.
    tavric::rdram::write_u32(rdram, 0x9FFFFFFC, 2);
    EXPECT_EQ(tavric::rdram::read_u32(rdram, 0x9FFFFFFC), 2u);
    EXPECT_TRUE(tavric::free_rdram(rdram));
}

// The guard below the block is reserved, so nothing else is mapped there, and never accessible:
// generated code that reaches below the block faults.
TEST(RdramBlock, TheGuardBelowTheBlockFaults) {
    uint8_t* rdram = tavric::allocate_rdram();
    ASSERT_NE(rdram, nullptr);
    // Covers the byte next to the block, one 2 GiB down and one at the full guard depth. The child
    // restores the default SIGSEGV action so that the fault kills it by signal.
    for (const uint64_t below : {uint64_t{1}, uint64_t{0x80000000}, tavric::rdram_guard_below}) {
        EXPECT_EXIT(
            {
                std::signal(SIGSEGV, SIG_DFL);
                *reinterpret_cast<volatile uint8_t*>(rdram - below) = 1;
            },
            ::testing::KilledBySignal(SIGSEGV), "")
            << below;
    }
    EXPECT_TRUE(tavric::free_rdram(rdram));
}

// The cap is 2 GiB. The child exits with 0 only if the result is null and the box got the text,
// otherwise with 2; the parent matches the printed message.
TEST(RdramBlock, ReservationFailureIsReported) {
    // Cap the address space of a child process so that the 4 GiB reservation fails.
    EXPECT_EXIT(
        {
            last_box.clear();
            tavric::set_error_handling_callbacks({record_box});
            limit_address_space(static_cast<rlim_t>(1) << 31);
            uint8_t* rdram = tavric::allocate_rdram();
            std::_Exit(rdram == nullptr && last_box == "Failed to allocate memory!" ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "Failed to allocate memory!\n");
}

TEST(RdramBlock, FailedReleaseIsPrinted) {
    ::testing::internal::CaptureStdout();
    // This message goes to standard output, unlike those of report_error, hence the other capture.
    EXPECT_FALSE(tavric::free_rdram(nullptr));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to free rdram\n");
}
