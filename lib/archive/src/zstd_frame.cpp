// Reading a Zstandard frame's header and block headers by the format's layout: magic number,
// frame header descriptor, window descriptor, dictionary id and content size, then blocks of a
// three-byte header each (last-block bit, two bits of type, 21 bits of size).

#include "zstd_frame.h"

#include <cstring>

#include "crc32.h"
#include "little_endian.h"

namespace archive::detail {

namespace {

constexpr std::uint32_t zstd_magic = 0xFD2FB528u;
constexpr std::uint64_t zstd_block_limit = 128 * 1024;
// The library's default limit on a frame's window for decoding (2^27 bytes).
constexpr unsigned zstd_window_log_limit = 27;
constexpr unsigned block_raw = 0;
constexpr unsigned block_repeated = 1;

} // namespace

// `p` and `left` move together through the input, and `left` is checked before bytes are read.
// `crc` is assigned only on success, so a false return leaves it as the caller had it.
bool copy_stored_zstd_frame(std::span<const std::uint8_t> data, std::uint8_t* out, std::size_t size,
                            std::uint32_t& crc) {
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    if (left < 5 || le32(p) != zstd_magic) {
        return false;
    }
    const unsigned descriptor = p[4];
    const unsigned size_flag = descriptor >> 6;
    const bool single_segment = (descriptor & 0x20) != 0;
    const bool reserved = (descriptor & 0x08) != 0;
    const bool checksum = (descriptor & 0x04) != 0;
    const unsigned dictionary_flag = descriptor & 0x03;
    // With dictionaries refused here, no id field can stand between the window descriptor and the
    // content size, so the parsing below skips none.
    if (reserved || checksum || dictionary_flag != 0) {
        return false;
    }
    p += 5;
    left -= 5;
    std::uint64_t window = 0;
    if (!single_segment) {
        if (left < 1) {
            return false;
        }
        const unsigned window_log = 10 + (p[0] >> 3);
        if (window_log > zstd_window_log_limit) {
            return false;
        }
        // The low three bits add eighths of the base: a byte of 0x0A gives a log of 11, a base of
        // 2048 and a window of 2048 + 2 * 256 = 2560.
        const std::uint64_t base = std::uint64_t{1} << window_log;
        window = base + (base / 8) * (p[0] & 7u);
        p += 1;
        left -= 1;
    }
    static constexpr std::size_t size_field_bytes[4] = {0, 2, 4, 8};
    std::size_t field = size_field_bytes[size_flag];
    // A size flag of 0 means no size field, except in a single-segment frame, where it means one
    // byte.
    if (size_flag == 0 && single_segment) {
        field = 1;
    }
    if (left < field) {
        return false;
    }
    std::uint64_t declared = 0;
    bool has_declared = field != 0;
    for (std::size_t i = field; i > 0; --i) {
        declared = (declared << 8) | p[i - 1];
    }
    // The two-byte form is stored less 256, so bytes 00 01 declare 512.
    if (field == 2) {
        declared += 256;
    }
    p += field;
    left -= field;
    if (has_declared && declared != size) {
        return false;
    }
    if (single_segment) {
        window = declared;
    }
    const std::uint64_t block_limit = window < zstd_block_limit ? window : zstd_block_limit;

    std::uint32_t running = 0;
    std::size_t written = 0;
    for (;;) {
        if (left < 3) {
            return false;
        }
        const std::uint32_t header = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
        p += 3;
        left -= 3;
        const bool last = (header & 1u) != 0;
        const unsigned type = (header >> 1) & 3u;
        // Bytes 29 00 00 make 41: last bit set, type 0 (raw), size 5. For a repeated block this is
        // the output length; its input is one byte.
        const std::size_t block_size = header >> 3;
        // This keeps `written` at or below `size`, so the subtraction cannot wrap and no block
        // writes past `out`.
        if (block_size > block_limit || block_size > size - written) {
            return false;
        }
        if (type == block_raw) {
            if (left < block_size) {
                return false;
            }
            running = crc32_copy(running, out + written, p, block_size);
            p += block_size;
            left -= block_size;
        } else if (type == block_repeated) {
            if (left < 1) {
                return false;
            }
            // An empty block writes nothing; the output of an empty member may have no storage at all.
            if (block_size != 0) {
                std::memset(out + written, p[0], block_size);
                running = crc32_update(running, out + written, block_size);
            }
            p += 1;
            left -= 1;
        } else {
            return false;
        }
        written += block_size;
        if (last) {
            break;
        }
    }
    // Input left after the last block, such as a second frame, is refused. The size comparison
    // matters when the header declared none, since blocks may then end short.
    if (left != 0 || written != size) {
        return false;
    }
    crc = running;
    return true;
}

} // namespace archive::detail
