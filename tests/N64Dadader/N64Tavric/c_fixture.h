#pragma once
// The C fixture the translator's tests compile for the console: a switch the compiler turns into
// a table jump, calls between functions (one in a loop), a loop branch and an indirect call.

#include <string_view>

namespace n64tavric_test {

constexpr std::string_view table_jump_fixture_c = R"(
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
)";

} // namespace n64tavric_test
