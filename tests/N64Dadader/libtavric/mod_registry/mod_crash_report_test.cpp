// A crash in a mod's code names the mod and its function: the registry gives the crash reporter
// the host code of every code mod it loads (translated live, from the library of an ".offline.kzp"
// package, or a library its manifest lists), and of every game function it translates again with
// the hooks of mods, and takes it back when the mods are unloaded.
#include <dlfcn.h>

#include <csignal>
#include <functional>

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

// For the offline library whose "mod_main" writes through a null pointer; translated live, it
// returns 1.
CodeMod faulting_library_mod() {
    CodeMod mod;
    mod.add_section(0x80400000u, be_words(return_constant(1)), 0, {{0, 8}});
    mod.export_function(0, "mod_main");
    return mod;
}

// Hooks func_80001300 of the fixture game at its entry with "bad_hook", which writes to address 0
// (sw zero, 0(zero)), below game memory, which faults.
CodeMod faulting_hook_mod() {
    CodeMod mod;
    mod.add_section(0x80400000u, be_words({0xAC000000u, 0x03E00008u, 0u}), 0, {{0, 12}});
    mod.export_function(0, "bad_hook");
    mod.symbols.hooks.push_back({0, fixture::main_rom, 0x80001300u, 0});
    return mod;
}

using ModCrashReportDeathTest = ModLoadingTest;

TEST_F(ModCrashReportDeathTest, AFaultInAModsCodeNamesTheModAndItsFunction) {
    if (test_support::thread_sanitized) {
        GTEST_SKIP() << "ThreadSanitizer takes fault signals over and defers the program's handlers";
    }
    enum class Code { Live, OfflineLibrary, ListedLibrary };
    struct Case {
        const char* kind;
        Code code;
        const char* frame;
    };
    const Case cases[] = {
        {"translated live", Code::Live, "   0 [^\n]* \\[mod crashy, function bad_store\\]\n"},
        {"an offline library", Code::OfflineLibrary,
         "   0 mod_main\\+0x[0-9A-F]+ [^\n]*\\[mod crashy, function mod_main\\]\n"},
        {"a library the manifest lists", Code::ListedLibrary,
         "   0 fault\\+0x[0-9A-F]+ [^\n]*\\[mod crashy, library crashlib.so\\]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        fresh();
        switch (c.code) {
        case Code::Live: code_folder("crashy", faulting_mips_mod()); break;
        case Code::OfflineLibrary:
            offline_package("crashy", "crashy", faulting_library_mod(), LIBRARY_OFFLINE_FAULTING);
            break;
        case Code::ListedLibrary:
            code_folder("crashy", faulting_library_mod(), [](json& j) {
                j["native_libraries"] = {{"crashlib", {"fault"}}};
            });
            std::filesystem::copy_file(LIBRARY_NATIVE_FAULTING, mods_folder / "crashlib.so");
            break;
        }
        const auto failures = load_enabled({"crashy"});
        ASSERT_TRUE(failures.empty()) << describe(failures);
        const uint32_t placed = static_cast<uint32_t>(registry->mod_section_load_addresses("crashy").at(0));
        const void* code = nullptr;
        std::function<void()> crash;
        if (c.code == Code::ListedLibrary) {
            // The registry's own handle of the library, found without loading it again.
            void* library = dlopen((mods_folder / "crashlib.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
            ASSERT_NE(library, nullptr);
            const auto fault = reinterpret_cast<void (*)(volatile int*)>(dlsym(library, "fault"));
            dlclose(library);
            ASSERT_NE(fault, nullptr);
            code = reinterpret_cast<const void*>(fault);
            crash = [fault] { fault(nullptr); };
        } else {
            GameFunction* function = get_function(placed + (c.code == Code::Live ? 8 : 0));
            code = reinterpret_cast<const void*>(function);
            crash = [this, function] {
                CpuContext ctx;
                tavric_init_context(&ctx);
                function(rdram, &ctx);
            };
        }

        EXPECT_EXIT(
            {
                platform::install_crash_handlers();
                platform::set_crash_code_owners(&registry->crash_code_owners());
                crash();
                std::_Exit(3);
            },
            ::testing::KilledBySignal(SIGSEGV),
            std::string("^Crash: exception 0xC0000005 at 0x[0-9a-f]+ \\(writing 0x[0-9A-F]+\\)\n") + c.frame);

        // Unloaded, the code is no mod's any more.
        char label[64];
        ASSERT_TRUE(registry->crash_code_owners().describe(code, label, sizeof(label)));
        registry->unload_mods();
        EXPECT_FALSE(registry->crash_code_owners().describe(code, label, sizeof(label)));
    }
}

// The game calls the hooked function, whose code translated again runs the hook: the report
// names the hook's mod and function at the fault and, further down, the game function the hook
// sits in, between the hook run and the caller.
TEST_F(ModCrashReportDeathTest, AFaultInAHookNamesTheModAndTheHookedGameFunction) {
    if (test_support::thread_sanitized) {
        GTEST_SKIP() << "ThreadSanitizer takes fault signals over and defers the program's handlers";
    }
    tavric::set_rom(fixture::rom_image());
    code_folder("crashy", faulting_hook_mod());
    const auto failures = load_enabled({"crashy"});
    ASSERT_TRUE(failures.empty()) << describe(failures);
    const mods::LiveDovoviilerCodeHandle* hooked = registry->base_hook_code_handle(0);
    ASSERT_NE(hooked, nullptr);
    const std::vector<mods::ModCodeHandle::HostCode> code = hooked->function_code();
    ASSERT_EQ(code.size(), 1u);

    EXPECT_EXIT(
        {
            platform::install_crash_handlers();
            platform::set_crash_code_owners(&registry->crash_code_owners());
            CpuContext ctx;
            tavric_init_context(&ctx);
            func_80001300(rdram, &ctx);
            std::_Exit(3);
        },
        ::testing::KilledBySignal(SIGSEGV),
        "^Crash: exception 0xC0000005 at 0x[0-9a-f]+ \\(writing 0x[0-9A-F]+\\)\n"
        "   0 [^\n]* \\[mod crashy, function bad_hook\\]\n"
        "(  [ 0-9][0-9] [^\n]*\n)*"
        "  [ 0-9][0-9] [^\n]* \\[hooked game function func_80001300\\]\n");

    // Unloaded, the code is nobody's any more.
    char label[64];
    ASSERT_TRUE(registry->crash_code_owners().describe(code[0].start, label, sizeof(label)));
    EXPECT_STREQ(label, "hooked game function func_80001300");
    registry->unload_mods();
    EXPECT_FALSE(registry->crash_code_owners().describe(code[0].start, label, sizeof(label)));
}

} // namespace
} // namespace registry_test
