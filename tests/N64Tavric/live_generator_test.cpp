// The live generator end to end: mod code compiled or assembled by the test, translated into
// machine code, bound and run against a real CpuContext and game memory from the runtime.

#include <gtest/gtest.h>

#include "live_fixture.h"
#include "translation_fixture.h"

namespace {

using namespace N64Tavric;
using namespace n64tavric_test;

class LiveGeneratorTest : public MipsFixtureTest {};

// A switch the compiler turns into a table jump, calls between functions, a loop and an
// indirect call through the runtime's lookup.
constexpr std::string_view compiled_fixture = R"(
__attribute__((noinline)) int helper(int x) { return x * 3 + 1; }

int classify(int x) {
    switch (x) {
    case 0: return helper(3) + 2;
    case 1: return 17;
    case 2: return x * 5;
    case 3: return helper(x) + 1;
    case 4: return 99;
    case 5: return -4;
    default: return 0;
    }
}

int sum_to(int n) {
    int s = 0;
    for (int i = 0; i < n; i++) {
        s += helper(i);
    }
    return s;
}

int apply(int (*f)(int), int x) { return f(x + 1); }

long long wide(long long a, long long b) { return a * b + (a >> 3); }

unsigned char bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
int checksum(int n) {
    int s = 0;
    for (int i = 0; i < n; i++) {
        s = s * 31 + bytes[i];
        bytes[i] = (unsigned char)(s >> 3);
    }
    return s;
}
)";

int reference_checksum(int n) {
    unsigned char bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    int s = 0;
    for (int i = 0; i < n; i++) {
        s = static_cast<int>(static_cast<unsigned>(s) * 31u + bytes[i]);
        bytes[i] = static_cast<unsigned char>(s >> 3);
    }
    return s;
}

int64_t v0_of(const CpuContext& ctx) {
    return static_cast<int64_t>(ctx.r2);
}

TEST_F(LiveGeneratorTest, CompiledCodeRunsLikeTheConsole) {
    LiveMod live(load_compiled_mod(compiled_fixture, dir_.path()));
    ASSERT_TRUE(live.translate());

    struct Case {
        int index;
        int64_t expected;
    };
    // Every entry of the table and both sides of the compiler's range check.
    const Case switch_cases[] = {{-1, 0}, {0, 12}, {1, 17}, {2, 10}, {3, 11}, {4, 99}, {5, -4}, {6, 0}, {100, 0}};
    for (const Case& c : switch_cases) {
        EXPECT_EQ(v0_of(live.run("classify", {static_cast<uint64_t>(static_cast<int64_t>(c.index))})), c.expected)
            << "classify(" << c.index << ")";
    }
    EXPECT_EQ(v0_of(live.run("sum_to", {10})), 145);
    EXPECT_EQ(v0_of(live.run("sum_to", {0})), 0);

    // apply calls helper through the runtime's lookup of its address.
    const uint32_t helper = live.mod.address_of("helper");
    EXPECT_EQ(v0_of(live.run("apply", {static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(helper))), 4})),
              16);

    // 64-bit arguments and result in register pairs, high word first.
    const CpuContext wide = live.run("wide", {0, 123456789, 0, 1000});
    EXPECT_EQ((static_cast<uint64_t>(static_cast<uint32_t>(wide.r2)) << 32) | static_cast<uint32_t>(wide.r3),
              123456789ull * 1000 + (123456789 >> 3));

    // Global data reached through the relocated address of its section.
    EXPECT_EQ(v0_of(live.run("checksum", {16})), reference_checksum(16));
}

} // namespace
