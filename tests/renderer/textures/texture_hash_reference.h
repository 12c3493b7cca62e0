#pragma once
// A slow model of the texture hash for the tests: it writes out the whole byte sequence the rules
// select, one TMEM address at a time, and hashes it once with the plain one-shot XXH3.

#include <cstdint>
#include <vector>

#include "vexil/rdp_records.h"

namespace Vexil::test {

std::vector<uint8_t> referenceHashedBytes(const uint8_t* tmem, const TileDescriptor& tile, uint16_t width,
                                          uint16_t height, uint32_t tlut, uint32_t version);
uint64_t referenceHash(const uint8_t* tmem, const TileDescriptor& tile, uint16_t width, uint16_t height, uint32_t tlut,
                       uint32_t version);
// XXH3-64, seed 0, of a byte list.
uint64_t plainHash(const std::vector<uint8_t>& bytes);

} // namespace Vexil::test
