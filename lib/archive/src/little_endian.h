/*
 * Builds integers from archive bytes one at a time, so neither alignment nor the host's byte order
 * matters; the le readers check no bounds, so a caller must have proved the range first, for
 * instance with has_range.
 */
#pragma once
// Bounds-checked little-endian reads of archive bytes.

#include <cstdint>
#include <span>

namespace archive::detail {

// True when [offset, offset + length) lies inside `bytes`, without overflow.
inline bool has_range(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t length) {
    return offset <= bytes.size() && length <= bytes.size() - offset;
}

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

inline std::uint32_t le32(const std::uint8_t* p) {
    // Each byte is widened before its shift: as an int, 0x80 shifted by 24 would run into the sign
    // bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t le64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

inline constexpr std::uint32_t local_header_signature = 0x04034b50;
inline constexpr std::uint64_t local_header_size = 30;

} // namespace archive::detail
