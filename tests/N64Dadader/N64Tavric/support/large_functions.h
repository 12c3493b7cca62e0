#pragma once
// The words of large mod functions, made without an assembler: long runs of one simple
// instruction, and a function whose translated code is far larger than its words (every word a
// call that writes back and reloads a full set of held registers).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace n64tavric_test {

inline constexpr uint32_t mips_jr_ra = 0x03E00008u;
inline constexpr uint32_t mips_nop = 0;
inline constexpr uint32_t mips_add_one_to_v0 = 0x24420001u; // addiu v0, v0, 1

// One function of `count` words (at least 2): v0 + count - 2, then the return.
inline std::vector<uint32_t> counting_function(size_t count) {
    std::vector<uint32_t> words(count - 2, mips_add_one_to_v0);
    words.push_back(mips_jr_ra);
    words.push_back(mips_nop);
    return words;
}

// `functions` counting functions of `count` words each, one after another.
inline std::vector<uint32_t> counting_functions(size_t functions, size_t count) {
    std::vector<uint32_t> words;
    words.reserve(functions * count);
    for (size_t i = 0; i < functions; i++) {
        const std::vector<uint32_t> one = counting_function(count);
        words.insert(words.end(), one.begin(), one.end());
    }
    return words;
}

// One function whose translated code is large for its words: first `rounds` rounds of a loop
// body, nested four deep, that uses ten general registers (s0 to s7, t8, t9) and fourteen
// floating-point slots (f0 to f26, as doubles) so often that the function holds them all in host
// registers; then `calls` words of mtc0 to the status register, each a call into the runtime
// that writes every held register back to the context and reads them all again; then the
// return. Never meant to run.
inline std::vector<uint32_t> calling_function(size_t rounds, size_t calls) {
    std::vector<uint32_t> words;
    words.reserve(rounds * 24 + 8 + calls + 2);
    for (size_t round = 0; round < rounds; round++) {
        for (uint32_t r = 16; r <= 25; r++) {
            words.push_back((r << 21) | (r << 16) | (r << 11) | 0x21u); // addu r, r, r
        }
        for (uint32_t f = 0; f <= 26; f += 2) {
            words.push_back(0x46200000u | (f << 16) | (f << 11) | (f << 6)); // add.d f, f, f
        }
    }
    // Four loops closing on the body's start: bne s0, s1, start; nop.
    for (int loop = 0; loop < 4; loop++) {
        const auto offset = static_cast<int32_t>(0 - (words.size() + 1));
        words.push_back(0x14000000u | (16u << 21) | (17u << 16) | (static_cast<uint32_t>(offset) & 0xFFFFu));
        words.push_back(mips_nop);
    }
    words.insert(words.end(), calls, 0x40800000u | (16u << 16) | (12u << 11)); // mtc0 s0, Status
    words.push_back(mips_jr_ra);
    words.push_back(mips_nop);
    return words;
}

} // namespace n64tavric_test
