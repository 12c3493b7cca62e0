// The texture hash. Every byte address below is an offset inside one half of TMEM (or the whole
// of it when `half` is 4096) plus the half's base. Runs start on 8-byte words and wrap inside
// their half, so even the swapped last word of an odd row lies inside it, and no run hashes a
// byte twice.
//
// Speed: the hash runs on the display-list thread for every texture drawn, and the one-shot XXH3
// it ends in reads well over 10 bytes per cycle. So texels that lie in one run a half of 1 KiB
// or more are not copied at all on processors with AVX2: the runs, the palette entries and the
// trailer are hashed where they lie as pieces of one sequence (xxh3_pieces.h), at the width the
// one-shot hash takes (AVX-512 where it can); so are 1 KiB or more of rows that each make a
// stripe of the hash or more, or two rows one, as long as no row wraps. Otherwise
// the selected bytes go straight into the hasher's staging buffer through a cursor, with
// fixed-size vector moves (the body and the row loop are compiled for AVX-512, AVX2 and the
// baseline and picked at run time; long copies load four vectors, then store them); rows that do
// not wrap are copied by a loop of their own, which for rows of up to 64 bytes is, on AVX2 and
// AVX-512 processors alike, one or two 32-byte moves a row that may reach past it, four rows at a
// time (a masked load and store a row measured slower on AVX-512 processors whose masked stores
// are slow); where two rows lie in 64 bytes and the processor has AVX-512 VBMI, a pair of rows is
// one 64-byte load, one byte permutation (which also swaps an odd row's word) and one store, and
// on AVX-512 processors rows of 32 bytes go two to a 64-byte store, which the hash's 64-byte loads
// then read whole (row_moves.h). A texture without a palette whose rows all go in such pairs takes
// a short path before any of this set-up: its pairs go into a buffer of that path's own, placed
// so that no pair's load waits on an earlier pair's store; so does a version-5 texture with a
// palette whose rows hold 32 bytes, on processors with AVX-512 VBMI and GFNI: the value scan reads
// its rows where they lie, two to a stripe put together in registers, and hashes each stripe as it
// loads it, and its used palette entries are hashed where they lie. Version 5's palette scan runs once
// over the staged texels, or over the runs in TMEM (palette_scan.h); an 8-bit texture's run of
// whole stripes, on processors with AVX-512 VBMI and GFNI, is hashed stripe by stripe as the scan
// reads it, and when it does not wrap it goes there before any of the set-up above.

#include "vexil/texture_hash.h"

#include "byte_moves.h"
#include "palette_scan.h"
#include "row_moves.h"
#include "xxh3_pieces.h"

#include <immintrin.h>
#include <xxh_x86dispatch.h>

#include <algorithm>
#include <bit>

namespace Vexil {

void TMEMHasher::spill(const uint8_t* bytes, uint32_t count) {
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

#define VEXIL_INLINE inline __attribute__((always_inline))
#define VEXIL_INLINE_LAMBDA __attribute__((always_inline))

constexpr uint32_t PaletteStart = 2048;

// 32 bytes of any alignment: one vector move in the AVX2 and AVX-512 clones, two in the baseline.
typedef uint8_t Bytes32 __attribute__((vector_size(32), aligned(1), may_alias));

// Copies with moves of fixed sizes, the last one overlapping the previous, so the compiler emits
// vector moves of the target's width and no call. Long copies load four vectors, then store them.
VEXIL_INLINE void copyBytes(uint8_t* destination, const uint8_t* source, uint32_t count) {
    if (count >= 64) {
        uint32_t at = 0;
        for (; at + 128 <= count; at += 128) {
            const Bytes32 a = *reinterpret_cast<const Bytes32*>(source + at);
            const Bytes32 b = *reinterpret_cast<const Bytes32*>(source + at + 32);
            const Bytes32 c = *reinterpret_cast<const Bytes32*>(source + at + 64);
            const Bytes32 d = *reinterpret_cast<const Bytes32*>(source + at + 96);
            *reinterpret_cast<Bytes32*>(destination + at) = a;
            *reinterpret_cast<Bytes32*>(destination + at + 32) = b;
            *reinterpret_cast<Bytes32*>(destination + at + 64) = c;
            *reinterpret_cast<Bytes32*>(destination + at + 96) = d;
        }
        if (at + 64 <= count) {
            const Bytes32 a = *reinterpret_cast<const Bytes32*>(source + at);
            const Bytes32 b = *reinterpret_cast<const Bytes32*>(source + at + 32);
            *reinterpret_cast<Bytes32*>(destination + at) = a;
            *reinterpret_cast<Bytes32*>(destination + at + 32) = b;
            at += 64;
        }
        if (at < count) {
            const Bytes32 a = *reinterpret_cast<const Bytes32*>(source + count - 64);
            const Bytes32 b = *reinterpret_cast<const Bytes32*>(source + count - 32);
            *reinterpret_cast<Bytes32*>(destination + count - 64) = a;
            *reinterpret_cast<Bytes32*>(destination + count - 32) = b;
        }
    } else {
        detail::copyUpTo64(destination, source, count);
    }
}

VEXIL_INLINE void appendBytes(TMEMHasher& hasher, const uint8_t* bytes, uint32_t count) {
    uint8_t* space = hasher.appendSpace(count);
    if (space != nullptr) {
        copyBytes(space, bytes, count);
    } else {
        hasher.append(bytes, count);
    }
}

using detail::RowsCopied;

// The clones are picked by ifunc resolvers while the program is linked at start-up; under
// ThreadSanitizer those run before its runtime exists and crash, so its builds take the baseline.
// GCC names such a build with __SANITIZE_THREAD__, clang only through __has_feature.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HASH_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(HASH_THREAD_SANITIZER)
#define HASH_CLONES
#else
#define HASH_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#endif

// Copies rows `row` to `height` - 1 of `rowBytes` bytes, `stride` apart from `start` (masked into
// the half), until a row would pass the end of the half; with `swapsWords`, odd rows take the two
// halves of their partial last word exchanged. A loop of its own, so its values stay in registers.
HASH_CLONES RowsCopied copyRows(uint8_t* out, const uint8_t* texels, uint32_t start, uint32_t stride, uint32_t mask,
                                uint32_t rowBytes, uint32_t row, uint32_t height, uint32_t half, bool swapsWords) {
    const uint32_t whole = rowBytes & ~7u;
    const uint32_t rest = rowBytes - whole;
    for (; row < height; row++) {
        const uint32_t s = (start + row * stride) & mask;
        if (s + rowBytes > half) {
            break;
        }
        const uint8_t* source = texels + s;
        if (!swapsWords || (row & 1) == 0) {
            copyBytes(out, source, rowBytes);
        } else {
            copyBytes(out, source, whole);
            if (rest >= 5) {
                copyBytes(out + whole, source + whole, rest - 4);
                copyBytes(out + whole + rest - 4, source + whole + 4, 4);
            } else {
                copyBytes(out + whole, source + whole + 4, rest);
            }
        }
        out += rowBytes;
    }
    return {out, row};
}

// Shuffle indices for bytes at positions `at`: those from `begin` to `end` - 1 move `by` on, and
// all are taken inside their 16-byte lane.
__attribute__((target("avx2"))) inline __m256i oddRowIndices(__m256i at, uint32_t begin, uint32_t end, uint32_t by) {
    const __m256i moves = _mm256_and_si256(_mm256_cmpgt_epi8(at, _mm256_set1_epi8(char(begin - 1))),
                                           _mm256_cmpgt_epi8(_mm256_set1_epi8(char(end)), at));
    const __m256i from = _mm256_add_epi8(at, _mm256_and_si256(moves, _mm256_set1_epi8(char(by))));
    return _mm256_and_si256(from, _mm256_set1_epi8(15));
}

// copyRows for rows of at most 64 bytes on processors with AVX2: a row is one or two 32-byte moves
// that may reach past it, into bytes the next row or a later piece overwrites; an odd row's
// vectors are shuffled on the way, its partial last word lying inside one 16-byte lane. Stops at
// a row whose moves would read past the half or write past `limit`.
} // namespace

__attribute__((target("avx2"))) RowsCopied detail::copyShortRowsAVX2(uint8_t* out, const uint8_t* limit,
                                                                     const uint8_t* texels, uint32_t start,
                                                                     uint32_t stride, uint32_t mask, uint32_t rowBytes,
                                                                     uint32_t row, uint32_t height, uint32_t half,
                                                                     bool swapsWords) {
    const uint32_t moved = rowBytes <= 32 ? 32 : 64;
    // Byte i of an odd row: byte i of the TMEM row, or for the bytes of its partial last word past
    // the first rest - 4 (rests of 5 to 7; all of them for smaller rests) byte i + 4 - (rest - 4):
    // the word's second half. As shuffle indices inside the byte's 16-byte lane.
    const uint32_t wholeWords = rowBytes & ~7u;
    const uint32_t rest = rowBytes - wholeWords;
    const uint32_t kept = rest >= 5 ? rest - 4 : 0;
    const __m256i index = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                           22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i oddFirst = oddRowIndices(index, wholeWords + kept, rowBytes, 4 - kept);
    const __m256i oddSecond =
        oddRowIndices(_mm256_add_epi8(index, _mm256_set1_epi8(32)), wholeWords + kept, rowBytes, 4 - kept);
    // Four rows at a time: their loads first, then their stores.
    const auto rowAt = [&](uint32_t r) { return texels + ((start + r * stride) & mask); };
    const auto fits = [&](uint32_t r) { return ((start + r * stride) & mask) + moved <= half; };
    for (; row + 4 <= height && out + 3 * rowBytes + moved <= limit; row += 4) {
        if (!fits(row) || !fits(row + 1) || !fits(row + 2) || !fits(row + 3)) {
            break;
        }
        const uint8_t* sources[4] = {rowAt(row), rowAt(row + 1), rowAt(row + 2), rowAt(row + 3)};
        __m256i first[4];
        __m256i second[4];
#pragma GCC unroll 4
        for (uint32_t i = 0; i < 4; i++) {
            first[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sources[i]));
            if (moved == 64) {
                second[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sources[i] + 32));
            }
        }
        if (swapsWords) {
            // Rows 1 and 3 of the four are odd, or rows 0 and 2; constant indices keep the
            // vectors in registers.
            const bool evenStart = (row & 1) == 0;
#pragma GCC unroll 4
            for (uint32_t k = 0; k < 4; k++) {
                if (((k & 1) != 0) == evenStart) {
                    first[k] = _mm256_shuffle_epi8(first[k], oddFirst);
                    if (moved == 64) {
                        second[k] = _mm256_shuffle_epi8(second[k], oddSecond);
                    }
                }
            }
        }
#pragma GCC unroll 4
        for (uint32_t i = 0; i < 4; i++) {
            if (moved == 64) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * rowBytes + 32), second[i]);
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * rowBytes), first[i]);
        }
        out += 4 * rowBytes;
    }
    for (; row < height; row++) {
        const uint32_t s = (start + row * stride) & mask;
        if (s + moved > half || out + moved > limit) {
            break;
        }
        const uint8_t* source = texels + s;
        __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
        const bool odd = swapsWords && (row & 1) != 0;
        if (odd) {
            first = _mm256_shuffle_epi8(first, oddFirst);
        }
        if (moved == 64) {
            __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 32));
            if (odd) {
                second = _mm256_shuffle_epi8(second, oddSecond);
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), second);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), first);
        out += rowBytes;
    }
    return {out, row};
}

__attribute__((target("avx512f"))) RowsCopied detail::copyRows32AVX512(uint8_t* out, const uint8_t* limit,
                                                                       const uint8_t* texels, uint32_t start,
                                                                       uint32_t stride, uint32_t mask, uint32_t row,
                                                                       uint32_t height, uint32_t half) {
    for (; row + 2 <= height && out + 64 <= limit; row += 2) {
        const uint32_t first = (start + row * stride) & mask;
        const uint32_t second = (start + (row + 1) * stride) & mask;
        if (first + 32 > half || second + 32 > half) {
            break;
        }
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + first));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + second));
        _mm512_storeu_si512(out, _mm512_maskz_inserti64x4(0xFF, _mm512_castsi256_si512(a), b, 1));
        out += 64;
    }
    return {out, row};
}

namespace {

// The byte permutation that makes a pair of rows out of the 64 bytes at its first row: byte i is
// byte i of the first row, or byte i - rowBytes of the second, which lies `stride` on; in an odd
// row, the bytes of the partial last word past the first rest - 4 (rests of 5 to 7; all of them
// for smaller rests) are taken 4 - (rest - 4) on, from the word's second half. With
// `firstRowOdd`, the pair's first row is the odd one.
__attribute__((target("avx512bw,avx512vbmi"))) inline __m512i rowPairIndex(uint32_t rowBytes, uint32_t stride,
                                                                           bool swapsWords, bool firstRowOdd) {
    const uint32_t wholeWords = rowBytes & ~7u;
    const uint32_t rest = rowBytes - wholeWords;
    const uint32_t kept = rest >= 5 ? rest - 4 : 0;
    const __m512i at =
        _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40,
                        39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                        15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    // Each mask straight from `at`, so the first permutation waits on few steps: the second
    // row's bytes, and the swapped bytes of the odd row (none without `swapsWords`).
    const uint32_t swapBegin = !swapsWords ? 0 : !firstRowOdd ? rowBytes + wholeWords + kept : wholeWords + kept;
    const uint32_t swapEnd = !swapsWords ? 0 : swapBegin + rowBytes - wholeWords - kept;
    const __mmask64 second = _mm512_cmpge_epu8_mask(at, _mm512_set1_epi8(char(rowBytes)));
    const __mmask64 swapped = _mm512_cmpge_epu8_mask(at, _mm512_set1_epi8(char(swapBegin))) &
                              _mm512_cmplt_epu8_mask(at, _mm512_set1_epi8(char(swapEnd)));
    const __m512i placed = _mm512_mask_add_epi8(at, second, at, _mm512_set1_epi8(char(stride - rowBytes)));
    return _mm512_mask_add_epi8(placed, swapped, placed, _mm512_set1_epi8(char(4 - kept)));
}

} // namespace

__attribute__((target("avx512bw,avx512vbmi"))) RowsCopied
detail::copyRowPairsVBMI(uint8_t* out, const uint8_t* limit, const uint8_t* texels, uint32_t start, uint32_t stride,
                         uint32_t mask, uint32_t rowBytes, uint32_t row, uint32_t height, uint32_t half,
                         bool swapsWords) {
    // Rows go in pairs, so the odd one is the same in every pair.
    const __m512i from = rowPairIndex(rowBytes, stride, swapsWords, (row & 1) != 0);
    for (; row + 2 <= height && out + 64 <= limit; row += 2) {
        const uint32_t s = (start + row * stride) & mask;
        if (s + 64 > half) {
            break;
        }
        const __m512i pair = _mm512_loadu_si512(texels + s);
        _mm512_storeu_si512(out, _mm512_maskz_permutexvar_epi8(~__mmask64(0), from, pair));
        out += 2 * rowBytes;
    }
    return {out, row};
}

namespace {

// Feeds the selected texel bytes to the hasher and, for version-5 palette textures, notes which
// values occur: the 4-bit indices of 4-bit texels, else the byte values. While the texels fit in
// the hasher's staging buffer they are written there through a cursor and scanned once at the end;
// otherwise each piece goes through `append` and is scanned on its way.
class TexelSelector {
public:
    enum class Marks { None, Nibbles, Bytes };

    // `direct`: room for every texel byte in the staging buffer, or null.
    VEXIL_INLINE TexelSelector(const uint8_t* tmemBytes, TMEMHasher& tmemHasher, uint32_t tmemHalf,
                               uint32_t hashVersion, Marks markKind, uint8_t* direct)
        : tmem(tmemBytes), hasher(tmemHasher), half(tmemHalf), version(hashVersion), marks(markKind), begin(direct),
          cursor(direct) {}

    // One run at `start` (below `half`) of `length` bytes inside the half that begins at `base`.
    VEXIL_INLINE void appendRun(uint32_t base, uint32_t start, uint32_t length, bool odd) {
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

    // Rows one after the other; while the texels are staged, copyRows takes every row that does
    // not wrap.
    VEXIL_INLINE void appendRows(uint32_t base, uint32_t start, uint32_t stride, uint32_t mask, uint32_t rowBytes,
                                 uint32_t height) {
        const bool swapsWords = version >= 4 && (rowBytes & 7) != 0;
        const bool shortRowsAVX2 = rowBytes <= 64 && __builtin_cpu_supports("avx2") != 0;
        const bool rowPairs = detail::rowPairsFit(rowBytes, stride) && __builtin_cpu_supports("avx512bw") != 0 &&
                              __builtin_cpu_supports("avx512vbmi") != 0;
        const bool rows32 = rowBytes == 32 && __builtin_cpu_supports("avx512f") != 0;
        uint32_t row = 0;
        while (row < height) {
            if (cursor != nullptr) {
                if (rows32) {
                    const RowsCopied pairs = detail::copyRows32AVX512(cursor, hasher.spaceEnd(), tmem + base, start,
                                                                      stride, mask, row, height, half);
                    cursor = pairs.end;
                    row = pairs.row;
                    if (row == height) {
                        break;
                    }
                }
                if (rowPairs) {
                    const RowsCopied pairs =
                        detail::copyRowPairsVBMI(cursor, hasher.spaceEnd(), tmem + base, start, stride, mask, rowBytes,
                                                 row, height, half, swapsWords);
                    cursor = pairs.end;
                    row = pairs.row;
                    if (row == height) {
                        break;
                    }
                }
                const RowsCopied copied =
                    shortRowsAVX2
                        ? detail::copyShortRowsAVX2(cursor, hasher.spaceEnd(), tmem + base, start, stride, mask,
                                                    rowBytes, row, height, half, swapsWords)
                        : copyRows(cursor, tmem + base, start, stride, mask, rowBytes, row, height, half, swapsWords);
                cursor = copied.end;
                row = copied.row;
                if (row == height) {
                    break;
                }
            }
            appendRun(base, (start + row * stride) & mask, rowBytes, (row & 1) != 0);
            row++;
        }
    }

    // Bytes written through the cursor; scans them when the marks wait for the end.
    VEXIL_INLINE uint32_t finishDirect() {
        const uint32_t written = uint32_t(cursor - begin);
        if (marks == Marks::Nibbles) {
            nibbles |= detail::nibblesPresent(begin, written);
        } else if (marks == Marks::Bytes) {
            markBytes(begin, written);
        }
        return written;
    }

    // The byte values seen as a 256-bit set (bit v % 64 of word v / 64: value v).
    const uint64_t* valueSet() const { return values; }

    // The 4-bit indices seen (bit i: index i).
    uint64_t nibbleSet() const { return nibbles; }

private:
    VEXIL_INLINE void copy(uint32_t address, uint32_t count) {
        const uint8_t* bytes = tmem + address;
        if (cursor != nullptr) {
            copyBytes(cursor, bytes, count);
            cursor += count;
            return;
        }
        appendBytes(hasher, bytes, count);
        if (marks == Marks::Nibbles) {
            nibbles |= detail::nibblesPresent(bytes, count);
        } else if (marks == Marks::Bytes) {
            markBytes(bytes, count);
        }
    }

    VEXIL_INLINE void markBytes(const uint8_t* bytes, uint32_t count) { detail::addValues(bytes, count, values); }

    const uint8_t* tmem;
    TMEMHasher& hasher;
    const uint32_t half;
    const uint32_t version;
    const Marks marks;
    uint8_t* const begin;
    uint8_t* cursor;
    uint64_t nibbles = 0;
    uint64_t values[4] = {};
};

// Calls `run(first, entries)` for each run of consecutive palette entries whose bit is set in
// `used` (bit i: entry i).
template <class Run>
VEXIL_INLINE void forUsedEntries(const uint64_t* used, uint32_t words, Run run) {
    for (uint32_t w = 0; w < words; w++) {
        uint64_t bits = used[w];
        while (bits != 0) {
            const uint32_t first = uint32_t(__builtin_ctzll(bits));
            const uint64_t shifted = bits >> first;
            const uint32_t entries = shifted == ~uint64_t(0) ? 64 - first : uint32_t(__builtin_ctzll(~shifted));
            run(64 * w + first, entries);
            bits = entries + first >= 64 ? 0 : bits & (~uint64_t(0) << (first + entries));
        }
    }
}

// Appends the 8-byte palette entries whose bit is set in `used`, consecutive entries in one piece.
VEXIL_INLINE void appendUsedEntries(TMEMHasher& hasher, const uint8_t* palette, const uint64_t* used, uint32_t words) {
    // Inlined, so the copies take the vector width of the caller's clone.
    forUsedEntries(used, words, [&](uint32_t first, uint32_t entries) VEXIL_INLINE_LAMBDA {
        appendBytes(hasher, palette + 8 * first, 8 * entries);
    });
}

// The two words of the trailer: width, height and palette mode, then line, size and format.
struct Trailer {
    uint64_t low;
    uint32_t high;
};

VEXIL_INLINE Trailer trailerOf(const TileDescriptor& tile, uint16_t width, uint16_t height, uint32_t tlut) {
    return {uint64_t(width) | uint64_t(height) << 16 | uint64_t(tlut) << 32,
            uint32_t(tile.line) | uint32_t(tile.siz) << 16 | uint32_t(tile.fmt) << 24};
}

// Where a texture's texels lie. 32-bit RGBA and 16-bit YUV tiles lie split over the two halves of
// TMEM, the same bytes of each row in both: two bytes a texel in each half for RGBA (red and green,
// blue and alpha), one for YUV (U or V, and Y).
struct TexelLayout {
    uint32_t half;   // 2048 or 4096: runs and rows wrap inside it
    uint32_t halves; // 2 for split tiles, from 0 and 2048
    uint32_t rowBytes;
    uint32_t stride;
    uint32_t start; // inside the half
};

VEXIL_INLINE TexelLayout texelLayoutOf(const TileDescriptor& tile, uint16_t width, uint32_t tlut, uint32_t version) {
    const bool rgba32 = tile.fmt == 0 && tile.siz == 3;
    const bool yuv16 = tile.fmt == 1 && tile.siz == 2;
    const bool split = rgba32 || yuv16;
    const uint32_t half = (split || (tlut != 0 && version >= 3)) ? 2048 : 4096;
    // The RDP's size field has two bits; a larger value shifts as the processor would.
    const uint32_t shift = rgba32 ? 2 : yuv16 ? 1 : (tile.siz & 31u);
    const uint32_t rowBytes = std::max((uint32_t(width) << shift) / 2, 1u);
    return {half, split ? 2u : 1u, rowBytes, uint32_t(tile.line) * 8, (uint32_t(tile.tmem) * 8) & (half - 1)};
}

// For hashScanningValues: the pieces of the used palette entries, consecutive entries in one, then
// the 12-byte trailer; `context` points to the palette, then the trailer.
uint32_t usedEntriesThenTrailer(void* context, const uint64_t used[4], detail::HashPiece* more) {
    const uint8_t* const* paletteThenTrailer = static_cast<const uint8_t* const*>(context);
    uint32_t count = 0;
    forUsedEntries(used, 4, [&](uint32_t first, uint32_t entries) {
        more[count++] = {paletteThenTrailer[0] + 8 * first, 8 * entries};
    });
    more[count++] = {paletteThenTrailer[1], 12};
    return count;
}

// Fewer texel bytes are staged and hashed in one shot: for them that is faster than the pieces hash
// (a tile of 512 bytes and a 128-byte palette measured about a fifth slower read in place).
constexpr uint32_t InPlaceTexelBytes = 1024;

// The hash of a texture whose texels are one run a half (in two pieces where it wraps), read where
// it lies: the texel runs, the palette entries hashed and the trailer go to the long-input XXH3 as
// pieces of one sequence, and the palette scan reads the runs in TMEM. False, and nothing done,
// when the texels are fewer than InPlaceTexelBytes.
bool hashRunsInPlace(const uint8_t* tmem, const TileDescriptor& tile, uint16_t width, uint16_t height, uint32_t tlut,
                     uint32_t version, uint32_t half, uint32_t halves, uint32_t start, uint32_t length,
                     uint64_t& hash) {
    // Two pieces a half, 128 runs of palette entries at most (every other one of 256), the trailer.
    detail::HashPiece pieces[4 + 128 + 1];
    uint32_t count = 0;
    uint32_t texelBytes = 0;
    for (uint32_t h = 0; h < halves; h++) {
        const uint8_t* base = tmem + h * 2048;
        uint32_t s = start;
        uint32_t n = length;
        if (uint64_t(s) + n > half) {
            pieces[count++] = {base + s, half - s};
            texelBytes += half - s;
            // The wrapped part stops before the run's own first byte.
            n = std::min(n - (half - s), s);
            s = 0;
        }
        if (n != 0) {
            pieces[count++] = {base + s, n};
            texelBytes += n;
        }
    }
    if (texelBytes < InPlaceTexelBytes) {
        return false;
    }
    const uint32_t texelPieces = count;
    const Trailer trailer = trailerOf(tile, width, height, tlut);
    uint8_t trailerBytes[12];
    __builtin_memcpy(trailerBytes, &trailer.low, 8);
    __builtin_memcpy(trailerBytes + 8, &trailer.high, 4);
    if (tlut != 0) {
        // The palette number has four bits on the RDP.
        const uint32_t offset = tile.siz == 0 ? PaletteStart + 128 * (tile.palette & 15u) : PaletteStart;
        const uint8_t* palette = tmem + offset;
        if (version >= 5 && tile.siz != 0 && texelPieces == 1 && pieces[0].count % 64 == 0 &&
            detail::canHashScanningValues()) {
            // One run of whole stripes: hashed as the scan reads it, then the used entries.
            const uint8_t* after[2] = {palette, trailerBytes};
            hash = detail::hashScanningValues(pieces[0].bytes, pieces[0].count, usedEntriesThenTrailer, after);
            return true;
        }
        if (version >= 5) {
            uint64_t used[4] = {};
            if (tile.siz == 0) {
                for (uint32_t i = 0; i < texelPieces; i++) {
                    used[0] |= detail::nibblesPresent(pieces[i].bytes, pieces[i].count);
                }
            } else {
                for (uint32_t i = 0; i < texelPieces; i++) {
                    detail::addValues(pieces[i].bytes, pieces[i].count, used);
                }
            }
            forUsedEntries(used, tile.siz == 0 ? 1 : 4, [&](uint32_t first, uint32_t entries) {
                pieces[count++] = {palette + 8 * first, 8 * entries};
            });
        } else {
            pieces[count++] = {palette, tile.siz == 0 ? 128u : 2048u};
        }
    }
    pieces[count++] = {trailerBytes, 12};
    hash = detail::hashPiecesLong(pieces, count);
    return true;
}

// Fewer texel bytes in rows are staged.
constexpr uint32_t InPlaceRowBytes = 1024;

// Whether hashRowsInPlace may take a texture's rows: rows that make whole stripes of the hash,
// alone (a multiple of 64 bytes, so no odd-row word swap either) or in pairs (32 bytes), at least
// InPlaceRowBytes of them, and the whole palette if any (before version 5). Rows of other sizes
// leave stripes to be put together from several rows: read in place, that measured about twice as
// slow as staging them.
VEXIL_INLINE bool rowsMayBeReadInPlace(uint32_t halves, uint16_t height, uint32_t rowBytes, uint32_t tlut,
                                       uint32_t version) {
    const bool wholeStripes = rowBytes % 64 == 0 || (rowBytes == 32 && (halves == 1 || height % 2 == 0));
    return wholeStripes && uint64_t(halves) * height * rowBytes >= InPlaceRowBytes && (tlut == 0 || version <= 4);
}

// The hash of a texture read row by row where rowsMayBeReadInPlace, hashed where its rows lie like
// hashRunsInPlace's runs: the rows of each half in turn, then the palette and the trailer. False,
// and nothing done, when a row wraps in its half.
bool hashRowsInPlace(const uint8_t* tmem, const TileDescriptor& tile, uint16_t width, uint16_t height, uint32_t tlut,
                     uint32_t half, uint32_t halves, uint32_t start, uint32_t stride, uint32_t rowBytes,
                     uint64_t& hash) {
    const uint32_t mask = half - 1;
    // Rows that do not wrap at all, else each row.
    if (start + uint64_t(height - 1) * stride + rowBytes > half) {
        uint32_t at = start;
        for (uint32_t row = 0; row < height; row++) {
            if (at + rowBytes > half) {
                return false;
            }
            at = (at + stride) & mask;
        }
    }
    const detail::PieceRows rows = {{tmem, tmem + 2048}, halves, start, stride, mask, rowBytes, height};
    // The palette, the trailer.
    detail::HashPiece pieces[2];
    uint32_t count = 0;
    if (tlut != 0) {
        const uint32_t offset = tile.siz == 0 ? PaletteStart + 128 * (tile.palette & 15u) : PaletteStart;
        pieces[count++] = {tmem + offset, tile.siz == 0 ? 128u : 2048u};
    }
    const Trailer trailer = trailerOf(tile, width, height, tlut);
    uint8_t trailerBytes[12];
    __builtin_memcpy(trailerBytes, &trailer.low, 8);
    __builtin_memcpy(trailerBytes + 8, &trailer.high, 4);
    pieces[count++] = {trailerBytes, 12};
    hash = detail::hashRowsLong(rows, pieces, count);
    return true;
}

// Whether hashRowPairs takes a texture: no palette, read row by row (not one run), rows where
// rowPairsFit, and the 64 bytes at each pair's first row inside the half (at an odd height the
// last pair's second row is the bytes after the last row), on processors with AVX-512 BW and VBMI.
VEXIL_INLINE bool rowPairsHashedAlone(const TexelLayout& layout, uint16_t height, uint32_t tlut, uint32_t version) {
    return tlut == 0 && version >= 2 && height != 0 && layout.stride > layout.rowBytes &&
           detail::rowPairsFit(layout.rowBytes, layout.stride) &&
           layout.start + (uint32_t(height) - 1) / 2 * 2 * layout.stride + 64 <= layout.half &&
           __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vbmi") != 0;
}

// The hash of a texture where rowPairsHashedAlone, with none of the general path's set-up: each
// half's rows are staged a pair at a time (one load, one byte permutation, one store; the odd
// row's word swap is in the permutation) into a buffer of the function's own, the second row of
// a last lone pair to be overwritten by the next half's rows or the trailer, and the whole is
// hashed in one shot. No row wraps, so a half's rows hold at most the half's bytes: 4 KiB in all.
__attribute__((target("avx512bw,avx512vbmi"))) uint64_t hashRowPairs(const uint8_t* tmem, const TileDescriptor& tile,
                                                                     uint16_t width, uint16_t height,
                                                                     const TexelLayout& layout, bool swapsWords) {
    // The staged bytes start a little below the first pair modulo 4 KiB. Placed up to 1 KiB
    // after it, a pair's load would find an earlier pair's store to the same low 12 address bits
    // still in flight and wait for it to leave (a fifth slower in all). Room for 4 KiB and the
    // last store's 64 bytes past them, at any 64-byte offset.
    alignas(64) uint8_t area[4096 - 64 + 4096 + 64];
    uint8_t* const staged = area + ((uintptr_t(tmem + layout.start) - 128 - uintptr_t(area)) & (4096 - 64));
    const __m512i from = rowPairIndex(layout.rowBytes, layout.stride, swapsWords, false);
    // Worked out before the stores: loads after them could wait on one to the same low 12 bits.
    const Trailer trailer = trailerOf(tile, width, height, 0);
    const uint32_t pairs = (uint32_t(height) + 1) / 2;
    uint8_t* out = staged;
    for (uint32_t h = 0; h < layout.halves; h++) {
        const uint8_t* pair = tmem + h * 2048 + layout.start;
        uint8_t* to = out;
        for (uint32_t p = 0; p < pairs; p++) {
            _mm512_storeu_si512(to, _mm512_maskz_permutexvar_epi8(~__mmask64(0), from, _mm512_loadu_si512(pair)));
            pair += 2 * layout.stride;
            to += 2 * layout.rowBytes;
        }
        out += uint32_t(height) * layout.rowBytes;
    }
    __builtin_memcpy(out, &trailer.low, 8);
    __builtin_memcpy(out + 8, &trailer.high, 4);
    return XXH3_64bits(staged, size_t(out + 12 - staged));
}

// Whether hashPaletteRowPairs takes a texture: texels of a byte or more with a palette under
// version 5, in one half, read row by row in rows of 32 bytes, an even count of at least 8 (whole
// stripes, and with an entry and the trailer more than 240 bytes), none of which wraps in its half,
// on processors where hashScanningValues runs.
VEXIL_INLINE bool paletteRowPairsHashedAlone(const TexelLayout& layout, const TileDescriptor& tile, uint16_t height,
                                             uint32_t tlut, uint32_t version) {
    return tlut != 0 && version >= 5 && tile.siz != 0 && layout.halves == 1 && layout.rowBytes == 32 &&
           layout.stride > 32 && height >= 8 && height % 2 == 0 &&
           layout.start + (uint32_t(height) - 1) * layout.stride + 32 <= layout.half && detail::canHashScanningValues();
}

// The hash of a texture where paletteRowPairsHashedAlone (`stride` its rows' stride, `count` their
// pairs) or paletteRunHashedAlone (`stride` 0, `count` the run's length) from its texels in TMEM:
// its rows are read where they lie, two to a stripe put together in registers, or its run, and
// hashed as the value scan loads them; the used palette entries and the trailer are hashed where
// they lie too.
__attribute__((noinline)) uint64_t hashPaletteTexelsScanned(const uint8_t* palette, const uint8_t* texels,
                                                            uint32_t stride, uint32_t count, uint64_t trailerLow,
                                                            uint32_t trailerHigh) {
    uint8_t trailerBytes[12];
    __builtin_memcpy(trailerBytes, &trailerLow, 8);
    __builtin_memcpy(trailerBytes + 8, &trailerHigh, 4);
    const uint8_t* after[2] = {palette, trailerBytes};
    return stride != 0 ? detail::hashScanningRowPairs(texels, stride, count, usedEntriesThenTrailer, after)
                       : detail::hashScanningValues(texels, count, usedEntriesThenTrailer, after);
}

HASH_CLONES uint64_t hashTexels(const uint8_t* tmem, const TileDescriptor& tile, uint16_t width, uint16_t height,
                                uint32_t tlut, uint32_t version) {
    const TexelLayout layout = texelLayoutOf(tile, width, tlut, version);
    const bool paletted = tlut != 0;
    const uint32_t half = layout.half;
    const uint32_t mask = half - 1;
    const uint32_t rowBytes = layout.rowBytes;
    const uint32_t stride = layout.stride;
    const uint32_t start = layout.start;
    const uint32_t halves = layout.halves;
    const bool oneRun = version <= 1 || stride <= rowBytes;
    // 32-bit arithmetic on purpose: a height of 0 gives a run that wraps to a whole half.
    const uint32_t length = stride * (uint32_t(height) - 1) + rowBytes;
    uint64_t inPlace = 0;
    // A run a half takes min(length, half) bytes of it, the wrapped part included.
    if (oneRun && uint64_t(halves) * std::min(length, half) >= InPlaceTexelBytes && detail::piecesHashKeepsPace() &&
        hashRunsInPlace(tmem, tile, width, height, tlut, version, half, halves, start, length, inPlace)) {
        return inPlace;
    }
    if (!oneRun && rowsMayBeReadInPlace(halves, height, rowBytes, tlut, version) && detail::piecesHashKeepsPace() &&
        hashRowsInPlace(tmem, tile, width, height, tlut, half, halves, start, stride, rowBytes, inPlace)) {
        return inPlace;
    }

    TMEMHasher hasher;
    TexelSelector::Marks marks = TexelSelector::Marks::None;
    if (paletted && version >= 5) {
        marks = tile.siz == 0 ? TexelSelector::Marks::Nibbles : TexelSelector::Marks::Bytes;
    }
    // No run passes its half, so this bounds the texel bytes.
    const uint64_t bound = oneRun ? uint64_t(halves) * half : uint64_t(halves) * height * std::min(rowBytes, half);
    uint8_t* direct = bound <= TMEMHasher::BufferCapacity ? hasher.appendSpace(uint32_t(bound)) : nullptr;
    TexelSelector texels(tmem, hasher, half, version, marks, direct);
    if (oneRun) {
        for (uint32_t h = 0; h < halves; h++) {
            texels.appendRun(h * 2048, start, length, false);
        }
    } else {
        for (uint32_t h = 0; h < halves; h++) {
            texels.appendRows(h * 2048, start, stride, mask, rowBytes, height);
        }
    }
    if (direct != nullptr) {
        hasher.giveBack(uint32_t(bound) - texels.finishDirect());
    }

    if (paletted) {
        // The palette number has four bits on the RDP.
        const uint32_t offset = tile.siz == 0 ? PaletteStart + 128 * (tile.palette & 15u) : PaletteStart;
        if (version >= 5) {
            if (tile.siz == 0) {
                const uint64_t used = texels.nibbleSet();
                appendUsedEntries(hasher, tmem + offset, &used, 1);
            } else {
                appendUsedEntries(hasher, tmem + offset, texels.valueSet(), 4);
            }
        } else {
            appendBytes(hasher, tmem + offset, tile.siz == 0 ? 128 : 2048);
        }
    }

    // The trailer goes in as two little-endian words: byte stores read back by the hash's wide
    // loads would stall it.
    static_assert(std::endian::native == std::endian::little);
    const Trailer trailerWords = trailerOf(tile, width, height, tlut);
    const uint64_t trailerLow = trailerWords.low;
    const uint32_t trailerHigh = trailerWords.high;
    uint8_t trailer[12];
    __builtin_memcpy(trailer, &trailerLow, 8);
    __builtin_memcpy(trailer + 8, &trailerHigh, 4);
    uint8_t* space = hasher.appendSpace(sizeof(trailer));
    if (space != nullptr) {
        __builtin_memcpy(space, &trailerLow, 8);
        __builtin_memcpy(space + 8, &trailerHigh, 4);
    } else {
        hasher.append(trailer, sizeof(trailer));
    }
    return hasher.digest();
}

// Whether a texture with a palette under version 5 is one run where hashRunsInPlace hashes it as
// the value scan reads it: texels of a byte or more, in one half, rows no further apart than they
// are long, at least InPlaceTexelBytes of whole stripes that do not wrap in the half, on processors
// where hashScanningValues runs. The run's length in 32 bits, as hashTexels works it out.
VEXIL_INLINE bool paletteRunHashedAlone(const TexelLayout& layout, const TileDescriptor& tile, uint16_t height,
                                        uint32_t tlut, uint32_t version, uint32_t& length) {
    if (tlut == 0 || version < 5 || tile.siz == 0 || layout.halves != 1 || layout.stride > layout.rowBytes) {
        return false;
    }
    length = layout.stride * (uint32_t(height) - 1) + layout.rowBytes;
    return length >= InPlaceTexelBytes && length % 64 == 0 && uint64_t(layout.start) + length <= layout.half &&
           detail::canHashScanningValues();
}

// For hashTMEM: version 5's textures with a palette of a byte or more a texel, in a function of
// their own, so that hashTMEM saves no registers for the other textures; those that
// paletteRowPairsHashedAlone or paletteRunHashedAlone take skip hashTexels' set-up (its frame holds
// the hasher's staging buffer).
__attribute__((noinline)) uint64_t hashPaletteRowsOrTexels(const uint8_t* tmem, const TileDescriptor& tile,
                                                           uint16_t width, uint16_t height, uint32_t tlut,
                                                           uint32_t version) {
    const TexelLayout layout = texelLayoutOf(tile, width, tlut, version);
    uint32_t length = 0;
    if (paletteRowPairsHashedAlone(layout, tile, height, tlut, version)) {
        const Trailer trailer = trailerOf(tile, width, height, tlut);
        return hashPaletteTexelsScanned(tmem + PaletteStart, tmem + layout.start, layout.stride, uint32_t(height) / 2,
                                        trailer.low, trailer.high);
    }
    if (paletteRunHashedAlone(layout, tile, height, tlut, version, length)) {
        const Trailer trailer = trailerOf(tile, width, height, tlut);
        return hashPaletteTexelsScanned(tmem + PaletteStart, tmem + layout.start, 0, length, trailer.low, trailer.high);
    }
    return hashTexels(tmem, tile, width, height, tlut, version);
}

} // namespace

uint64_t hashTMEM(const uint8_t* tmem, const TileDescriptor& tile, uint16_t width, uint16_t height, uint32_t tlut,
                  uint32_t version) {
    // Rows that go two to 64 bytes lie at most 56 bytes apart: most textures go on at once.
    if (tlut == 0 && tile.line <= 7) {
        const TexelLayout layout = texelLayoutOf(tile, width, tlut, version);
        if (rowPairsHashedAlone(layout, height, tlut, version)) {
            return hashRowPairs(tmem, tile, width, height, layout, version >= 4 && (layout.rowBytes & 7) != 0);
        }
    }
    // Rows of 32 bytes (as texelLayoutOf works them out for a texture in one half) read row by row
    // lie more than 32 bytes apart; a run of 1 KiB or more has rows of at least 1 KiB in all.
    if (tlut != 0 && version >= 5 && tile.siz != 0) {
        const uint32_t rowBytes = (uint32_t(width) << (tile.siz & 31u)) / 2;
        if ((tile.line > 4 && rowBytes == 32) || rowBytes * height >= InPlaceTexelBytes) {
            return hashPaletteRowsOrTexels(tmem, tile, width, height, tlut, version);
        }
    }
    return hashTexels(tmem, tile, width, height, tlut, version);
}

} // namespace Vexil
