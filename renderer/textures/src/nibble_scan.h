#pragma once
// The 4-bit palette indices that occur in the bytes of 4-bit texels (bit i: index i), each byte
// holding two. Version 5 of the texture hash scans every staged texel with it, so it has vector
// forms, picked at run time; they are declared here so the tests can check each against the others.

#include <cstdint>

namespace Vexil::detail {

uint32_t nibblesPresent(const uint8_t *bytes, uint32_t count);

uint32_t nibblesBaseline(const uint8_t *bytes, uint32_t count);
// Only on processors with AVX2, and with AVX-512 BW.
uint32_t nibblesAVX2(const uint8_t *bytes, uint32_t count);
uint32_t nibblesAVX512(const uint8_t *bytes, uint32_t count);

}  // namespace Vexil::detail
