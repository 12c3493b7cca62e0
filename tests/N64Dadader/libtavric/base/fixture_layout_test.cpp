// Mods replace or hook a translated function by writing a jump over the first 16 bytes of its
// host code, so those bytes must belong to that function alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fixture_game.h"

TEST(TranslatedCodeLayout, EachFunctionOwnsTheFirst16BytesOfItsCode) {
    size_t count = 0;
    const fixture::NamedFunction* funcs = fixture::functions(count);
    std::vector<std::pair<uintptr_t, const char*>> starts;
    for (size_t i = 0; i < count; ++i) {
        if (funcs[i].rom_size == 0) {
            continue; // host replacements are never patched
        }
        const auto address = reinterpret_cast<uintptr_t>(funcs[i].func);
        EXPECT_EQ(address % 16, 0u) << funcs[i].name << " is not on a 16-byte boundary";
        starts.emplace_back(address, funcs[i].name);
    }
    std::sort(starts.begin(), starts.end());
    for (size_t i = 1; i < starts.size(); ++i) {
        EXPECT_GE(starts[i].first - starts[i - 1].first, 16u)
            << starts[i - 1].second << " and " << starts[i].second << " share their first 16 bytes";
    }
    // The empty function (a single return) must not have been folded into another one.
    EXPECT_NE(reinterpret_cast<void*>(&func_80000480), reinterpret_cast<void*>(&fixture_replacement));
}
