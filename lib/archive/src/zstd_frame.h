#pragma once
// A Zstandard member whose data the compressor left as it was: one frame of raw and repeated-byte
// blocks only. Block-compressed texels compress so little that a pack's members are mostly of
// this kind; copying them with the CRC-32 taken in the same pass reads them once.

#include <cstddef>
#include <cstdint>
#include <span>

namespace archive::detail {

// When `data` is exactly one frame, without dictionary or content checksum, whose blocks are all
// raw or repeated-byte, of exactly `size` bytes and every block within the format's limits,
// writes its content to `out` (room for `size` bytes), sets `crc` to its CRC-32 and returns
// true. Otherwise returns false, with `out` partly written: the caller decodes the frame with
// the library, which also reports what is wrong with it.
bool copy_stored_zstd_frame(std::span<const std::uint8_t> data, std::uint8_t* out, std::size_t size,
                            std::uint32_t& crc);

} // namespace archive::detail
