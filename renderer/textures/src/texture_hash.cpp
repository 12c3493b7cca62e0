// The texture hash. Every byte address below is an offset inside one half of TMEM (or the whole
// of it when `half` is 4096) plus the half's base. Runs start on 8-byte words and wrap inside
// their half, so even the swapped last word of an odd row lies inside it, and no run hashes a
// byte twice.

#include "textures/texture_hash.h"

#include <xxh_x86dispatch.h>

#include <algorithm>

namespace Vexil {

void TMEMHasher::spill(const uint8_t *bytes, uint32_t count) {
    if (!streaming) {
        XXH3_64bits_reset(&state);
        streaming = true;
    }
    XXH3_64bits_update(&state, buffer, bufferSize);
    bufferSize = 0;
    if (count <= BufferCapacity) {
        std::memcpy(buffer, bytes, count);
        bufferSize = count;
    } else {
        XXH3_64bits_update(&state, bytes, count);
    }
}

uint64_t TMEMHasher::digest() {
    if (!streaming) {
        return XXH3_64bits(buffer, bufferSize);
    }
    XXH3_64bits_update(&state, buffer, bufferSize);
    bufferSize = 0;
    return XXH3_64bits_digest(&state);
}

namespace {

constexpr uint32_t PaletteStart = 2048;

// Feeds the selected texel bytes to the hasher and, for version-5 palette textures, notes which
// byte values occur.
class TexelSelector {
public:
    TexelSelector(const uint8_t *tmem, TMEMHasher &hasher, uint32_t half, uint32_t version, bool markValues)
        : tmem(tmem), hasher(hasher), half(half), version(version), markValues(markValues) {}

    // One run at `start` (below `half`) of `length` bytes inside the half that begins at `base`.
    void appendRun(uint32_t base, uint32_t start, uint32_t length, bool odd) {
        uint32_t s = start;
        uint32_t n = length;
        if (uint64_t(s) + n > half) {
            copy(base + s, half - s);
            // The wrapped part stops before the run's own first byte.
            n = std::min(n - (half - s), s);
            s = 0;
        }
        if (!odd || version <= 3) {
            copy(base + s, n);
            return;
        }
        // Odd rows keep the two 32-bit halves of their last, partial word exchanged.
        const uint32_t whole = n & ~7u;
        const uint32_t rest = n - whole;
        copy(base + s, whole);
        const uint32_t t = base + s + whole;
        if (rest >= 5) {
            copy(t, rest - 4);
            copy(t + 4, 4);
        } else if (rest >= 1) {
            copy(t + 4, rest);
        }
    }

    // The byte values seen so far as a 256-bit set.
    void valueSet(uint64_t words[4]) const {
        for (uint32_t w = 0; w < 4; w++) {
            uint64_t bits = 0;
            for (uint32_t b = 0; b < 64; b++) {
                bits |= uint64_t(seen[w * 64 + b]) << b;
            }
            words[w] = bits;
        }
    }

private:
    void copy(uint32_t address, uint32_t count) {
        const uint8_t *bytes = tmem + address;
        hasher.append(bytes, count);
        if (markValues) {
            for (uint32_t i = 0; i < count; i++) {
                seen[bytes[i]] = 1;
            }
        }
    }

    const uint8_t *tmem;
    TMEMHasher &hasher;
    const uint32_t half;
    const uint32_t version;
    const bool markValues;
    uint8_t seen[256] = {};
};

// Appends the 8-byte palette entries whose bit is set in `used` (bit i: entry i), consecutive
// entries in one piece.
void appendUsedEntries(TMEMHasher &hasher, const uint8_t *palette, const uint64_t *used, uint32_t entries) {
    uint32_t i = 0;
    while (i < entries) {
        if ((used[i / 64] >> (i % 64) & 1) == 0) {
            i++;
            continue;
        }
        uint32_t end = i + 1;
        while (end < entries && (used[end / 64] >> (end % 64) & 1) != 0) {
            end++;
        }
        hasher.append(palette + 8 * i, 8 * (end - i));
        i = end;
    }
}

}  // namespace

uint64_t hashTMEM(const uint8_t *tmem, const TileDescriptor &tile, uint16_t width, uint16_t height, uint32_t tlut, uint32_t version) {
    const bool rgba32 = tile.fmt == 0 && tile.siz == 3;
    const bool paletted = tlut != 0;
    const uint32_t half = (rgba32 || (paletted && version >= 3)) ? 2048 : 4096;
    const uint32_t mask = half - 1;
    // The RDP's size field has two bits; a larger value shifts as the processor would.
    const uint32_t shift = rgba32 ? 2 : (tile.siz & 31u);
    uint32_t rowBytes = (uint32_t(width) << shift) / 2;
    if (rowBytes == 0) {
        rowBytes = 1;
    }
    const uint32_t stride = uint32_t(tile.line) * 8;
    const uint32_t start = (uint32_t(tile.tmem) * 8) & mask;

    TMEMHasher hasher;
    TexelSelector texels(tmem, hasher, half, version, paletted && version >= 5);
    const uint32_t halves = rgba32 ? 2 : 1;
    if (version <= 1 || stride <= rowBytes) {
        // 32-bit arithmetic on purpose: a height of 0 gives a run that wraps to a whole half.
        const uint32_t length = stride * (uint32_t(height) - 1) + rowBytes;
        for (uint32_t h = 0; h < halves; h++) {
            texels.appendRun(h * 2048, start, length, false);
        }
    } else {
        for (uint32_t h = 0; h < halves; h++) {
            for (uint32_t row = 0; row < height; row++) {
                texels.appendRun(h * 2048, (start + row * stride) & mask, rowBytes, (row & 1) != 0);
            }
        }
    }

    if (paletted) {
        // The palette number has four bits on the RDP.
        const uint32_t offset = tile.siz == 0 ? PaletteStart + 128 * (tile.palette & 15u) : PaletteStart;
        if (version >= 5) {
            uint64_t values[4];
            texels.valueSet(values);
            if (tile.siz == 0) {
                // Each byte holds two 4-bit indices: the high nibbles present are the 16-bit
                // chunks of the value set that are not empty, the low nibbles the OR of all chunks.
                uint64_t nibbles = 0;
                for (uint32_t chunk = 0; chunk < 16; chunk++) {
                    const uint64_t lows = (values[chunk / 4] >> (16 * (chunk % 4))) & 0xFFFF;
                    nibbles |= lows;
                    nibbles |= uint64_t(lows != 0) << chunk;
                }
                appendUsedEntries(hasher, tmem + offset, &nibbles, 16);
            } else {
                appendUsedEntries(hasher, tmem + offset, values, 256);
            }
        } else {
            hasher.append(tmem + offset, tile.siz == 0 ? 128 : 2048);
        }
    }

    const uint8_t trailer[12] = {
        uint8_t(width),      uint8_t(width >> 8),  uint8_t(height),     uint8_t(height >> 8),
        uint8_t(tlut),       uint8_t(tlut >> 8),   uint8_t(tlut >> 16), uint8_t(tlut >> 24),
        uint8_t(tile.line),  uint8_t(tile.line >> 8), tile.siz,         tile.fmt,
    };
    hasher.append(trailer, sizeof(trailer));
    return hasher.digest();
}

}  // namespace Vexil
