// A crash in a mod's code names the mod and its function: the registry gives the crash reporter
// the host code of every code mod it loads (translated live or from the library of an
// ".offline.kzp" package), and takes it back when the mods are unloaded.
#include <csignal>

#include "mod_loading_fixture.h"
#include "platform/crash_handler.h"
#include "sanitizer.h"

namespace registry_test {
namespace {

// Translated live, two functions: "fine" returns 1; "bad_store" writes to address 0
// (sw zero, 0(zero)), below game memory, which faults.
CodeMod faulting_mips_mod() {
    CodeMod mod;
    std::vector<uint32_t> words = return_constant(1);
    for (uint32_t w : {0xAC000000u, 0x03E00008u, 0u}) {
        words.push_back(w);
    }
    mod.add_section(0x80400000u, be_words(words), 0, {{0, 8}, {8, 12}});
    mod.export_function(0, "fine");
    mod.export_function(1, "bad_store");
    return mod;
}

// For the library whose "mod_main" writes through a null pointer.
CodeMod faulting_library_mod() {
    CodeMod mod;
    mod.add_section(0x80400000u, be_words(return_constant(1)), 0, {{0, 8}});
    mod.export_function(0, "mod_main");
    return mod;
}

using ModCrashReportDeathTest = ModLoadingTest;

TEST_F(ModCrashReportDeathTest, AFaultInAModsCodeNamesTheModAndItsFunction) {
    if (test_support::thread_sanitized) {
        GTEST_SKIP() << "ThreadSanitizer takes fault signals over and defers the program's handlers";
    }
    struct Case {
        const char* kind;
        bool library;    // an ".offline.kzp" package with its library, else MIPS code translated live
        uint32_t offset; // of the faulting function in the mod's section
        const char* frame;
    };
    const Case cases[] = {
        {"translated live", false, 8, "   0 [^\n]* \\[mod crashy, function bad_store\\]\n"},
        {"an offline library", true, 0, "   0 mod_main\\+0x[0-9A-F]+ [^\n]*\\[mod crashy, function mod_main\\]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        fresh();
        if (c.library) {
            offline_package("crashy", "crashy", faulting_library_mod(), LIBRARY_OFFLINE_FAULTING);
        } else {
            code_folder("crashy", faulting_mips_mod());
        }
        const auto failures = load_enabled({"crashy"});
        ASSERT_TRUE(failures.empty()) << describe(failures);
        const uint32_t placed = static_cast<uint32_t>(registry->mod_section_load_addresses("crashy").at(0)) + c.offset;
        GameFunction* function = get_function(placed);

        EXPECT_EXIT(
            {
                platform::install_crash_handlers();
                platform::set_crash_code_owners(&registry->crash_code_owners());
                CpuContext ctx;
                tavric_init_context(&ctx);
                function(rdram, &ctx);
                std::_Exit(3);
            },
            ::testing::KilledBySignal(SIGSEGV),
            std::string("^Crash: exception 0xC0000005 at 0x[0-9a-f]+ \\(writing 0x[0-9A-F]+\\)\n") + c.frame);

        // Unloaded, the code is no mod's any more.
        char label[64];
        ASSERT_TRUE(
            registry->crash_code_owners().describe(reinterpret_cast<const void*>(function), label, sizeof(label)));
        registry->unload_mods();
        EXPECT_FALSE(
            registry->crash_code_owners().describe(reinterpret_cast<const void*>(function), label, sizeof(label)));
    }
}

} // namespace
} // namespace registry_test
