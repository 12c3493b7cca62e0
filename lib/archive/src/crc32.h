#pragma once
// The zip format's CRC-32, with the running-value convention of zlib's crc32(): start from 0,
// feed pieces in order, each call returning the value so far.
//
// Both functions use carry-less multiplication; `crc32_copy` also copies, so a stored member is
// read from the archive once, checked in the same pass.

#include <cstddef>
#include <cstdint>

namespace archive::detail {

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);

// Copies `count` bytes from `from` to `to` (which must not overlap) and returns the CRC-32 of
// them continued from `crc`.
std::uint32_t crc32_copy(std::uint32_t crc, std::uint8_t* to, const std::uint8_t* from, std::size_t count);

} // namespace archive::detail
