#pragma once
// Small helpers for 32-bit flag words such as the display-list state's set of draw attributes
// changed since the last draw call, shared with the inspector that edits it.

#include <cstdint>

namespace Vexil {

// Sets the word to 0 and hands back its address.
inline uint32_t* clearValue(uint32_t& word) {
    word = 0;
    return &word;
}

inline void storeValue(uint32_t& word, uint32_t value) { word = value; }

// Bit n, with n taken modulo 32.
inline bool testBit(uint32_t word, uint32_t n) { return ((word >> (n & 31)) & 1) != 0; }

inline bool isNonZero(uint32_t word) { return word != 0; }

} // namespace Vexil
