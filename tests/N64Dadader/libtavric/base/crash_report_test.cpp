// A crash report a developer can read: frames named by their functions, demangled, with the source
// file and line, and the translated game function a frame lies in named from the function table.
#include <gtest/gtest.h>

#include <csignal>

#include "platform/crash_handler.h"
#include "sanitizer.h"
#include "tavric/overlays.h"

namespace crash_fixture {

struct Faulter {
    [[gnu::noinline]] static void write_through(volatile int* target, int value);
};

void Faulter::write_through(volatile int* target, int value) { *target = value; }

} // namespace crash_fixture

// Stands in for a translated game function: a host function that a section's table lists.
extern "C" [[gnu::noinline]] void crash_report_translated_step(uint8_t*, CpuContext* ctx) {
    crash_fixture::Faulter::write_through(reinterpret_cast<volatile int*>(static_cast<uintptr_t>(ctx->r4)),
                                          static_cast<int>(ctx->r5));
    ctx->r2 = 1; // keeps the call from being a tail call
}

namespace {

FunctionRecord crash_report_functions[] = {{crash_report_translated_step, 0x1234, 0x40}};
SectionRecord crash_report_sections[] = {{0x1000, 0x80400000, 0x2000, crash_report_functions, 1, nullptr, 0, 0}};

[[noreturn, gnu::noinline]] void fault_in_a_translated_function() {
    platform::install_crash_handlers();
    platform::set_function_describer(tavric::overlays::describe_translated_function);
    tavric::overlays::register_overlays({crash_report_sections, 1, 1}, {nullptr, 0});
    CpuContext ctx{};
    ctx.r4 = 0; // a null pointer
    ctx.r5 = 7;
    crash_report_translated_step(nullptr, &ctx);
    std::_Exit(5);
}

} // namespace

TEST(CrashReportDeathTest, FramesAreNamedWithFileAndLineAndTheTranslatedFunction) {
    if (test_support::thread_sanitized) {
        GTEST_SKIP() << "ThreadSanitizer takes fault signals over and defers the program's handlers";
    }
    EXPECT_EXIT(fault_in_a_translated_function(), ::testing::KilledBySignal(SIGSEGV),
                "Crash: exception 0xC0000005 at 0x[0-9a-f]+ \\(writing 0x0\\)\n"
                "   0 crash_fixture::Faulter::write_through\\(int volatile\\*, int\\)\\+0x[0-9A-F]+ "
                "\\(crash_report_test\\.cpp:[0-9]+\\)\n"
                "   1 crash_report_translated_step\\+0x[0-9A-F]+ \\(crash_report_test\\.cpp:[0-9]+\\) "
                "\\[game function func_80401234\\]\n"
                "   2 [^\n]*fault_in_a_translated_function[^\n]*\\(crash_report_test\\.cpp:[0-9]+\\)\n");
}

TEST(CrashReport, TheFunctionTableNamesOnlyTheFunctionsItLists) {
    const tavric::overlays::ScopedOverlayContext overlays;
    tavric::overlays::register_overlays({crash_report_sections, 1, 1}, {nullptr, 0});
    char name[32] = {};
    EXPECT_TRUE(tavric::overlays::describe_translated_function(
        reinterpret_cast<const void*>(crash_report_translated_step), name, sizeof(name)));
    EXPECT_STREQ(name, "func_80401234");
    EXPECT_FALSE(tavric::overlays::describe_translated_function(
        reinterpret_cast<const void*>(&crash_fixture::Faulter::write_through), name, sizeof(name)));
}
