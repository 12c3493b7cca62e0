#pragma once
// XXH3-64 (seed 0, default secret) of byte pieces taken as one sequence, read where they lie: the
// long-input form's stripes are read in place inside a piece, and only a stripe that straddles two
// pieces is gathered first. Same values as XXH3 of the pieces laid out one after the other.

#include <cstdint>

namespace Vexil::detail {

struct HashPiece {
    const uint8_t* bytes;
    uint32_t count;
};

// Whether this processor runs hashPiecesLong (AVX2).
bool canHashPiecesLong();
// Whether hashPiecesLong reads as fast as the one-shot XXH3 runs here: it takes the same width,
// AVX2, or AVX-512 where the processor has AVX-512 BW too.
bool piecesHashKeepsPace();

// For pieces of more than 240 bytes in all, on processors where canHashPiecesLong: the widest form
// this processor runs. The forms are declared so the tests can check each.
uint64_t hashPiecesLong(const HashPiece* pieces, uint32_t count);
uint64_t hashPiecesAVX2(const HashPiece* pieces, uint32_t count);
// Only on processors with AVX-512 F and BW.
uint64_t hashPiecesAVX512(const HashPiece* pieces, uint32_t count);

// Whether this processor runs hashScanningValues: AVX-512 BW, VBMI, GFNI and BITALG.
bool canHashScanningValues();
// hashPiecesLong of `length` texel bytes (a multiple of 64) and then of the pieces that `more`
// writes (at most MaxPiecesForValues, at least one byte; it returns how many) from the set of the
// texels' byte values (addValuesGFNI into an empty set), for more than 240 bytes in all. Each
// stripe of the texels is hashed when the scan's first pass over it loads it, so that hashing the
// texels overlaps the scan instead of following it.
constexpr uint32_t MaxPiecesForValues = 128 + 1;
using PiecesForValues = uint32_t (*)(void* context, const uint64_t set[4], HashPiece* more);
uint64_t hashScanningValues(const uint8_t* texels, uint32_t length, PiecesForValues more, void* context);
// The same for texels in `pairs` pairs of rows of 32 bytes, `stride` apart from `first` (more than
// 32), each pair one stripe put together in registers as the scan loads it.
uint64_t hashScanningRowPairs(const uint8_t* first, uint32_t stride, uint32_t pairs, PiecesForValues more,
                              void* context);

// Rows of `rowBytes` bytes: row r of part p starts at part[p] + ((start + r * stride) & mask), for
// r below `rows`; the parts in turn, each row by row.
struct PieceRows {
    const uint8_t* part[2];
    uint32_t parts;
    uint32_t start;
    uint32_t stride;
    uint32_t mask;
    uint32_t rowBytes;
    uint32_t rows;
};

// hashPiecesLong of the rows, then the pieces, with no list of the rows: rows of 64 bytes, or a
// multiple, are whole stripes, and rows of 32 bytes go two to a stripe, put together in registers;
// rows of other sizes are added one by one as pieces. For more than 240 bytes in all, the pieces
// holding at least one byte. The forms as for hashPiecesLong.
uint64_t hashRowsLong(const PieceRows& rows, const HashPiece* pieces, uint32_t count);
uint64_t hashRowsAVX2(const PieceRows& rows, const HashPiece* pieces, uint32_t count);
uint64_t hashRowsAVX512(const PieceRows& rows, const HashPiece* pieces, uint32_t count);

} // namespace Vexil::detail
