#pragma once
// The palette entries that texel bytes use, for version 5 of the texture hash, which scans every
// staged texel of a palette texture. Each scan has vector forms picked at run time; they are
// declared here so the tests can check each against the plain loop.

#include <cstdint>

namespace Vexil::detail {

// The 4-bit indices in the bytes of 4-bit texels, each byte holding two (bit i: index i).
uint32_t nibblesPresent(const uint8_t* bytes, uint32_t count);
uint32_t nibblesBaseline(const uint8_t* bytes, uint32_t count);
// Only on processors with AVX2, and with AVX-512 BW.
uint32_t nibblesAVX2(const uint8_t* bytes, uint32_t count);
uint32_t nibblesAVX512(const uint8_t* bytes, uint32_t count);

// Adds the byte values among the bytes to a 256-bit set (bit v % 64 of word v / 64: value v).
void addValues(const uint8_t* bytes, uint32_t count, uint64_t set[4]);
void addValuesBaseline(const uint8_t* bytes, uint32_t count, uint64_t set[4]);
// Only on processors with AVX2, the set kept in a register; with AVX-512 BW and BITALG, through
// flag bytes (below); with those, VBMI and GFNI, the flags kept in registers.
void addValuesAVX2(const uint8_t* bytes, uint32_t count, uint64_t set[4]);
void addValuesAVX512(const uint8_t* bytes, uint32_t count, uint64_t set[4]);
void addValuesGFNI(const uint8_t* bytes, uint32_t count, uint64_t set[4]);

// The flag form addValuesAVX512 takes: sets seen[v] to 0xFF for every byte value v among the
// bytes; and the flags as a 256-bit set. Only on processors with AVX-512 BW (and BITALG for the
// scan).
void markValuesBaseline(const uint8_t* bytes, uint32_t count, uint8_t seen[256]);
void markValuesAVX512(const uint8_t* bytes, uint32_t count, uint8_t seen[256]);
void valueSetAVX512(const uint8_t seen[256], uint64_t words[4]);

} // namespace Vexil::detail
