// The live generator's block as the process sees it: unwind information that lets a game
// thread's end cross generated frames, memory that is never writable and executable at once,
// and the one-line failure when the block cannot be mapped.

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <malloc.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "live_fixture.h"
#include "moravex/threads.h"
#include "sanitizer.h"
#include "translation_fixture.h"

namespace {

using namespace N64Tavric;
using namespace n64tavric_test;

class LiveProtectionTest : public MipsFixtureTest {};

// outer calls inner, which calls an import.
std::string nested_call_source() {
    return asm_source(asm_function("outer", "addiu $sp, $sp, -8\n"
                                            "sw $ra, 0($sp)\n"
                                            "jal inner\n"
                                            "nop\n"
                                            "lw $ra, 0($sp)\n"
                                            "jr $ra\n"
                                            "addiu $sp, $sp, 8") +
                      asm_function("inner", "addiu $sp, $sp, -8\n"
                                            "sw $ra, 0($sp)\n"
                                            "jal imported\n"
                                            "nop\n"
                                            "lw $ra, 0($sp)\n"
                                            "jr $ra\n"
                                            "addiu $sp, $sp, 8"));
}

ModWriterOptions import_options() {
    ModWriterOptions options;
    options.dependencies = {"dep"};
    options.imports = {{"imported", 0}};
    return options;
}

void end_thread_with(uint8_t* rdram, CpuContext*, uint64_t constant) {
    append_log(rdram, call_log_address, static_cast<uint32_t>(constant));
    throw moravex::thread_terminated();
}

void end_thread(uint8_t* rdram, CpuContext* ctx) { end_thread_with(rdram, ctx, 1); }

TEST_F(LiveProtectionTest, ThreadEndCrossesGeneratedFrames) {
    LiveMod live(load_assembled_mod(nested_call_source(), dir_.path(), import_options()));
    ASSERT_TRUE(live.translate());
    Trampoline trampoline = build_trampoline(&end_thread_with, 5);
    ASSERT_NE(trampoline.entry, 0u);

    // Through a trampoline, then straight to the host function, and once more.
    const uint64_t targets[] = {trampoline.entry, reinterpret_cast<uint64_t>(&end_thread), trampoline.entry};
    for (uint64_t target : targets) {
        live.result.populate_import_symbol_jumps(0, target);
        bool caught = false;
        try {
            live.run("outer");
        } catch (const moravex::thread_terminated&) {
            caught = true;
        }
        EXPECT_TRUE(caught);
    }
    EXPECT_EQ(read_log(live.memory.rdram(), call_log_address), (std::vector<uint32_t>{5, 1, 5}));
}

// Lines of /proc/self/maps whose permissions allow both writing and executing.
std::vector<std::string> writable_executable_mappings() {
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> found;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range;
        std::string permissions;
        fields >> range >> permissions;
        if (permissions.find('w') != std::string::npos && permissions.find('x') != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

std::string permissions_of(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto target = reinterpret_cast<uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
        uintptr_t start = 0;
        uintptr_t end = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) == 3 && target >= start &&
            target < end) {
            return permissions;
        }
    }
    return "";
}

TEST_F(LiveProtectionTest, NoMemoryIsWritableAndExecutable) {
    LiveMod live(load_assembled_mod(nested_call_source(), dir_.path(), import_options()));
    ASSERT_TRUE(live.translate());
    Trampoline trampoline = build_trampoline(&end_thread_with, 5);
    live.result.populate_import_symbol_jumps(0, trampoline.entry);

    EXPECT_EQ(writable_executable_mappings(), std::vector<std::string>{});
    EXPECT_EQ(permissions_of(reinterpret_cast<const void*>(live.function("outer"))), "r-xp");
    EXPECT_EQ(permissions_of(trampoline.code()), "r-xp");
    // The fault itself ends the child, not a sanitizer's handler.
    EXPECT_EXIT(
        {
            std::signal(SIGSEGV, SIG_DFL);
            *reinterpret_cast<volatile uint8_t*>(live.function("outer")) = 0xC3;
        },
        testing::KilledBySignal(SIGSEGV), "");
}

uint64_t address_space_size() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<uint64_t>(getpagesize());
}

// Translates the mod and finishes with no address space left beyond what is in use (the block
// reserves its memory when the generator is made), and reports the result on standard error.
[[noreturn]] void finish_without_address_space(const LoadedMod& mod) {
    // Room on the heap for translating and finishing: a block below the largest size taken from
    // the heap itself, kept after it is freed.
    if (mallopt(M_MMAP_THRESHOLD, 32 << 20) != 1 || mallopt(M_TRIM_THRESHOLD, 256 << 20) != 1) {
        std::fprintf(stderr, "the heap cannot be prepared\n");
        std::exit(1);
    }
    void* volatile block = malloc(16 << 20);
    free(block);
    const uint64_t in_use = address_space_size();
    const rlimit limit{in_use, in_use};
    setrlimit(RLIMIT_AS, &limit);
    LiveGenerator generator(mod.context.functions.size(), runtime_setup());
    for (uint64_t i = 0; i < mod.context.functions.size(); i++) {
        translate_function_live(generator, mod.context, i);
    }
    LiveGeneratorResult result;
    generator.finish(result);
    std::fprintf(stderr, "good %d code %d functions %zu\n", result.good(), result.code() != nullptr,
                 result.functions().size());
    std::exit(0);
}

// The block's memory cannot be mapped: an empty result and one line.
TEST_F(LiveProtectionTest, UnmappableBlockGivesAnEmptyResult) {
    if (test_support::address_sanitized) {
        GTEST_SKIP() << "AddressSanitizer keeps a heap of its own and reserves the address space this test limits";
    }
    const LoadedMod mod = load_assembled_mod(nested_call_source(), dir_.path(), import_options());
    EXPECT_EXIT(finish_without_address_space(mod), testing::ExitedWithCode(0),
                "^Failed to map memory for the live translation's code \\(mmap: Cannot allocate memory\\)\n"
                "good 0 code 0 functions 0\n$");
}

} // namespace
