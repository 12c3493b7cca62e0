// The texture hash written out byte by byte. It keeps every selected TMEM address in a list, turns
// the list into bytes, then adds the palette and the trailer; no staging, no runs copied whole.

#include "texture_hash_reference.h"

#include <xxhash.h>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace Vexil::test {

// Builds the hashed bytes in a fixed order: texels as they are selected, then palette bytes if
// tlut is nonzero, then a 12-byte trailer. Changing the order changes every hash compared with
// hashTMEM. tmem must hold 4096 bytes, because the upper half and the palette are read at offsets
// from 2048 up.
std::vector<uint8_t> referenceHashedBytes(const uint8_t* tmem, const TileDescriptor& tile, uint16_t width,
                                          uint16_t height, uint32_t tlut, uint32_t version) {
    // RGBA32 and YUV16 texels lie in both halves: two bytes each half per RGBA texel, one per YUV.
    const bool rgba32 = tile.fmt == 0 && tile.siz == 3;
    const bool yuv16 = tile.fmt == 1 && tile.siz == 2;
    const bool bothHalves = rgba32 || yuv16;
    const bool paletted = tlut != 0;
    // From version 3 on, paletted texels wrap at 2048 and so stay out of the palette area above
    // it; before that they could run into it.
    const uint32_t half = bothHalves || (paletted && version >= 3) ? 2048u : 4096u;
    const uint32_t mask = half - 1;
    const uint32_t shift = rgba32 ? 2u : yuv16 ? 1u : uint32_t(tile.siz);
    // Bytes per row within one half: 8 RGBA32 texels give (8 << 2) / 2 = 16, and 5 texels at siz 0
    // give 2. A result of 0 is raised to 1, so width 0 still takes one byte per row.
    uint32_t rowBytes = (uint32_t(width) << shift) / 2;
    if (rowBytes == 0) {
        rowBytes = 1;
    }
    const uint32_t stride = uint32_t(tile.line) * 8u;
    const uint32_t start = (uint32_t(tile.tmem) * 8u) & mask;

    std::vector<uint32_t> addresses;
    auto take = [&](uint32_t base, uint32_t x) {
        // The rules keep x below half; a model that read elsewhere would be wrong.
        if (x >= half) {
            throw std::logic_error("address outside the half");
        }
        addresses.push_back(base + x);
    };
    auto run = [&](uint32_t s, uint32_t n, uint32_t base, bool odd) {
        // The sum needs 64 bits: height 0 can make the one-run length wrap to almost 2^32.
        if (uint64_t(s) + uint64_t(n) > half) {
            for (uint32_t x = s; x < half; x++) {
                take(base, x);
            }
            // Caps the wrapped part at the run's own start, so no byte is taken twice. With s =
            // 1000, n = 6400 and half = 4096, 3096 bytes come first, then min(3304, 1000) = 1000.
            n = std::min(n - (half - s), s);
            s = 0;
        }
        if (!odd || version <= 3) {
            for (uint32_t k = 0; k < n; k++) {
                take(base, s + k);
            }
            return;
        }
        // From version 4 on, an odd row's partial last word is read with its 4-byte halves
        // swapped. A rest of 6 takes bytes 0, 1, 4, 5, 6, 7 of the word; a rest of 3 takes 4, 5,
        // 6.
        const uint32_t w = n / 8 * 8;
        const uint32_t r = n % 8;
        for (uint32_t k = 0; k < w; k++) {
            take(base, s + k);
        }
        const uint32_t t = s + w;
        if (r >= 5 && r <= 7) {
            for (uint32_t k = 0; k < r - 4; k++) {
                take(base, t + k);
            }
            for (uint32_t k = 0; k < 4; k++) {
                take(base, t + 4 + k);
            }
        } else if (r >= 1 && r <= 4) {
            for (uint32_t k = 0; k < r; k++) {
                take(base, t + 4 + k);
            }
        }
    };

    if (version <= 1 || stride <= rowBytes) {
        const uint32_t length = stride * (uint32_t(height) - 1u) + rowBytes;
        run(start, length, 0, false);
        if (bothHalves) {
            run(start, length, 2048, false);
        }
    } else {
        for (uint32_t i = 0; i < height; i++) {
            run((start + i * stride) & mask, rowBytes, 0, i % 2 == 1);
        }
        if (bothHalves) {
            for (uint32_t i = 0; i < height; i++) {
                run((start + i * stride) & mask, rowBytes, 2048, i % 2 == 1);
            }
        }
    }

    std::vector<uint8_t> bytes;
    std::set<uint32_t> values;
    for (uint32_t address : addresses) {
        bytes.push_back(tmem[address]);
        values.insert(tmem[address]);
    }

    if (paletted) {
        const uint32_t offset = tile.siz == 0 ? 2048u + 128u * (tile.palette % 16u) : 2048u;
        if (version <= 4) {
            const uint32_t count = tile.siz == 0 ? 128u : 2048u;
            bytes.insert(bytes.end(), tmem + offset, tmem + offset + count);
        } else {
            // Sorted sets put each used entry in once, in ascending index order. At siz 0 a byte
            // 0x21 uses entries 1 and 2, whichever texel comes first.
            std::set<uint32_t> indices;
            for (uint32_t v : values) {
                if (tile.siz == 0) {
                    indices.insert(v >> 4);
                    indices.insert(v & 15);
                } else {
                    indices.insert(v);
                }
            }
            for (uint32_t index : indices) {
                bytes.insert(bytes.end(), tmem + offset + 8 * index, tmem + offset + 8 * index + 8);
            }
        }
    }

    // Written low byte first by hand, so the bytes don't depend on the host's byte order.
    const uint8_t trailer[12] = {uint8_t(width & 0xFF),
                                 uint8_t(width >> 8),
                                 uint8_t(height & 0xFF),
                                 uint8_t(height >> 8),
                                 uint8_t(tlut & 0xFF),
                                 uint8_t((tlut >> 8) & 0xFF),
                                 uint8_t((tlut >> 16) & 0xFF),
                                 uint8_t(tlut >> 24),
                                 uint8_t(tile.line & 0xFF),
                                 uint8_t(tile.line >> 8),
                                 tile.siz,
                                 tile.fmt};
    bytes.insert(bytes.end(), trailer, trailer + 12);
    return bytes;
}

uint64_t plainHash(const std::vector<uint8_t>& bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

uint64_t referenceHash(const uint8_t* tmem, const TileDescriptor& tile, uint16_t width, uint16_t height, uint32_t tlut,
                       uint32_t version) {
    return plainHash(referenceHashedBytes(tmem, tile, width, height, tlut, version));
}

} // namespace Vexil::test
