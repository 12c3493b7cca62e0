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

} // namespace Vexil::detail
