// Faults of translated code end the process with status 1, print their message first, and never
// abort, even while the program holds joinable threads.
#include <gtest/gtest.h>

#include <thread>

#include "fixture_game.h"
#include "stdout_capture.h"
#include "tavric/overlays.h"

namespace ov = tavric::overlays;

namespace {

// Ordinary exit would destroy this joinable thread and so call std::terminate.
void hold_a_joinable_thread() {
    static std::thread forever([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        fixture::register_tables();
        ov::init_overlays();
        tavric_init_context(&ctx);
        mem.resize(0x1000);
    }
    const ov::ScopedOverlayContext overlays_;
    CpuContext ctx{};
    std::vector<uint8_t> mem;
};

} // namespace

TEST_F(Faults, UnmappedFunctionBeforeItsSectionLoadsAndFoundAfter) {
    EXPECT_EXIT(
        {
            hold_a_joinable_thread();
            get_function(0x80001300);
        },
        ::testing::ExitedWithCode(1), "Failed to find function at 0x80001300\n");
    ov::load_overlays(fixture::main_rom, fixture::main_vram, fixture::main_size);
    EXPECT_EQ(get_function(0x80001300), &func_80001300);
}

TEST_F(Faults, IndirectCallToAnUnmappedAddress) {
    ov::load_overlays(fixture::main_rom, fixture::main_vram, fixture::main_size);
    ctx.r4 = 0x80001304; // inside a function, not at its start
    EXPECT_EXIT(func_80001380(mem.data(), &ctx), ::testing::ExitedWithCode(1), "Failed to find function at 0x80001304");
}

TEST_F(Faults, JumpTableIndexOutOfRange) {
    const auto out = test_support::stdout_capture_path("switch_error");
    ctx.r4 = 3;
    EXPECT_EXIT(
        {
            test_support::redirect_stdout(out);
            hold_a_joinable_thread();
            func_80001340(mem.data(), &ctx);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(test_support::read_and_remove(out),
              "Switch-case out of bounds in func_80001340 at 0x80001358 for jump table at 0x80001600\n");
}

TEST_F(Faults, DivisionChecksReachTheirBreaks) {
    struct Case {
        gpr a, b;
        const char* message;
    };
    const Case cases[] = {
        {7, 0, "Encountered break at original vram 0x80001420\n"},
        {0xFFFFFFFF80000000ull, static_cast<gpr>(-1), "Encountered break at original vram 0x80001434\n"},
    };
    for (const Case& c : cases) {
        const auto out = test_support::stdout_capture_path("do_break");
        ctx.r4 = c.a;
        ctx.r5 = c.b;
        EXPECT_EXIT(
            {
                test_support::redirect_stdout(out);
                hold_a_joinable_thread();
                func_80001400(mem.data(), &ctx);
            },
            ::testing::ExitedWithCode(1), "");
        EXPECT_EQ(test_support::read_and_remove(out), c.message);
    }
}

TEST_F(Faults, DuplicateManualPatchSymbolIsFatal) {
    const auto out = test_support::stdout_capture_path("manual_symbol");
    static const ov::ManualPatchSymbol symbols[] = {
        {0x8F000000, func_80001300}, {0x8F000000, func_80001340}, {0, nullptr}};
    EXPECT_EXIT(
        {
            test_support::redirect_stdout(out);
            ov::register_manual_patch_symbols(symbols);
        },
        ::testing::ExitedWithCode(1),
        "Duplicate manual patch symbol address \\(syms.ld\\)!\nExiting with exit status '1'. Function "
        "register_manual_patch_symbols, at file .*overlays.cpp:[0-9]+\n");
    EXPECT_EQ(test_support::read_and_remove(out), "Duplicate manual patch symbol address: 8F000000\n");
}

// A fresh context maps nothing of the one before, even in the directory pages they share, and
// when it ends the one before finds its own functions again and none of the fresh one's.
TEST_F(Faults, AFreshContextMapsNothingOfTheOneBeforeAndItComesBack) {
    ov::load_overlays(fixture::main_rom, fixture::main_vram, fixture::main_size);
    ov::register_base_export("outer_export", &func_80001300);
    {
        const ov::ScopedOverlayContext fresh;
        EXPECT_EQ(ov::num_sections(), 0u);
        EXPECT_EQ(ov::find_base_export("outer_export"), nullptr);
        EXPECT_TRUE(ov::get_patch_data().empty());
        EXPECT_EXIT(get_function(0x80001340), ::testing::ExitedWithCode(1), "Failed to find function at 0x80001340\n");
        ov::set_function_address(0x80001300, &func_80001340); // in a page the context before uses
        ov::set_function_address(0x80400000, &func_80001340); // in a page of its own
        EXPECT_EQ(get_function(0x80001300), &func_80001340);
        EXPECT_EQ(get_function(0x80400000), &func_80001340);
    }
    EXPECT_EQ(get_function(0x80001300), &func_80001300);
    EXPECT_EQ(get_function(0x80001340), &func_80001340);
    EXPECT_EQ(ov::find_base_export("outer_export"), &func_80001300);
    EXPECT_EQ(ov::num_sections(), fixture::num_sections());
    EXPECT_EXIT(get_function(0x80400000), ::testing::ExitedWithCode(1), "Failed to find function at 0x80400000\n");
}
