// Loading a native library by path, reading its exports and their declared sizes, and rewriting
// machine code through the code window.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/native_library.h"

namespace {

TEST(DynamicLibrary, FindsExportsAndTheSizesOfExportedData) {
    // A relative path is made absolute, so the loader never searches for the file.
    const std::filesystem::path module = PLATFORM_TEST_MODULE;
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(module.parent_path());
    platform::DynamicLibrary library(module.filename());
    std::filesystem::current_path(saved);
    ASSERT_TRUE(library.is_loaded()) << library.error();
    EXPECT_EQ(library.path(), module);

    struct Case {
        const char* name;
        bool present;
        std::size_t size;
    };
    for (const Case& c : {Case{"module_values", true, 5 * sizeof(int)}, Case{"module_scalar", true, sizeof(int)},
                          Case{"module_missing", false, 0}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(library.symbol(c.name) != nullptr, c.present);
        EXPECT_EQ(library.symbol_size(c.name), c.size);
    }
    EXPECT_EQ(static_cast<int*>(library.symbol("module_values"))[4], 5);
    auto* add_one = reinterpret_cast<int (*)(int)>(library.symbol("module_add_one"));
    ASSERT_NE(add_one, nullptr);
    EXPECT_EQ(add_one(41), 42);
}

TEST(DynamicLibrary, AMissingFileGivesTheLoadersReason) {
    platform::DynamicLibrary library("/nonexistent/missing_module.so");
    EXPECT_FALSE(library.is_loaded());
    EXPECT_NE(library.error().find("missing_module.so"), std::string::npos) << library.error();
    EXPECT_EQ(library.symbol("module_values"), nullptr);
    EXPECT_EQ(library.symbol_size("module_values"), 0u);
}

// Each page gets back exactly the protection it had; a write straddling two pages of different
// protections restores both.
TEST(CodeWindow, WritesAndRestoresEachPagesProtection) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    struct Case {
        const char* name;
        int first;
        int second;
        std::size_t offset; // of the 16 bytes written, from the block's start
    };
    const int rx = PROT_READ | PROT_EXEC;
    for (const Case& c : {Case{"executable", rx, rx, 64}, Case{"read-only", PROT_READ, PROT_READ, 0},
                          Case{"straddling", rx, PROT_READ, page - 8}}) {
        SCOPED_TRACE(c.name);
        void* block = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(block, MAP_FAILED);
        auto* bytes = static_cast<uint8_t*>(block);
        std::memset(bytes, 0xCC, 2 * page);
        ASSERT_EQ(mprotect(bytes, page, c.first), 0);
        ASSERT_EQ(mprotect(bytes + page, page, c.second), 0);

        uint8_t stub[16];
        for (int i = 0; i < 16; ++i) {
            stub[i] = static_cast<uint8_t>(i + 1);
        }
        std::string error;
        ASSERT_TRUE(platform::CodeWindow::write(bytes + c.offset, stub, sizeof(stub), error)) << error;
        EXPECT_EQ(std::memcmp(bytes + c.offset, stub, sizeof(stub)), 0);
        EXPECT_EQ(bytes[c.offset + 16], 0xCC);
        std::vector<int> protections;
        ASSERT_TRUE(platform::CodeWindow::page_protections(bytes, 2 * page, protections));
        EXPECT_EQ(protections, (std::vector<int>{c.first, c.second}));
        munmap(block, 2 * page);
    }
}

TEST(CodeWindow, AnUnmappedRangeFailsWithoutWriting) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* block = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    auto* bytes = static_cast<uint8_t*>(block);
    munmap(bytes + page, page);
    const uint8_t stub[16] = {1};
    std::string error;
    // The first page is mapped, the second is not: nothing may be written to either.
    EXPECT_FALSE(platform::CodeWindow::write(bytes + page - 8, stub, sizeof(stub), error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(bytes[page - 8], 0);
    munmap(bytes, page);
}

} // namespace
