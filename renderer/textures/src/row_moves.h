#pragma once
// Staging of texel rows of up to 64 bytes by whole-vector moves for the texture hash: each row goes
// to `out` one after the other, and moves may write past the rows copied, up to `limit`. Odd rows
// with `swapsWords` take the two halves of their partial last word exchanged. The forms are picked
// at run time and declared here so the tests can check each against the bytes of the rows.

#include <cstdint>

namespace Vexil::detail {

struct RowsCopied {
    uint8_t* end;
    uint32_t row; // the first row not copied
};

// Copies rows `row` to `height` - 1 of `rowBytes` bytes (at most 64), `stride` apart from `start`
// (masked into the half), until a row's moves would read past the end of the half or write past
// `limit`. Only on processors with AVX2.
RowsCopied copyShortRowsAVX2(uint8_t* out, const uint8_t* limit, const uint8_t* texels, uint32_t start, uint32_t stride,
                             uint32_t mask, uint32_t rowBytes, uint32_t row, uint32_t height, uint32_t half,
                             bool swapsWords);

// Whether copyRowPairsVBMI takes rows of this size and stride: two rows, the second one's partial
// last word included, lie in 64 bytes.
constexpr bool rowPairsFit(uint32_t rowBytes, uint32_t stride) {
    return rowBytes <= stride && stride + ((rowBytes + 7) & ~7u) <= 64;
}

// The same for rows where rowPairsFit, two rows a move: one 64-byte load, one byte permutation and
// one store a pair. Stops before a pair whose load would pass the end of the half or whose store
// would pass `limit`, and before a last lone row. Only on processors with AVX-512 BW and VBMI.
RowsCopied copyRowPairsVBMI(uint8_t* out, const uint8_t* limit, const uint8_t* texels, uint32_t start, uint32_t stride,
                            uint32_t mask, uint32_t rowBytes, uint32_t row, uint32_t height, uint32_t half,
                            bool swapsWords);

// Rows of 32 bytes two at a time: two 32-byte loads and one 64-byte store a pair, so that the
// hash's 64-byte loads of the staged bytes each find one store to take their bytes from. Stops
// before a pair with a row that would pass the end of the half or whose store would pass `limit`,
// and before a last lone row. Only on processors with AVX-512 F.
RowsCopied copyRows32AVX512(uint8_t* out, const uint8_t* limit, const uint8_t* texels, uint32_t start, uint32_t stride,
                            uint32_t mask, uint32_t row, uint32_t height, uint32_t half);

} // namespace Vexil::detail
