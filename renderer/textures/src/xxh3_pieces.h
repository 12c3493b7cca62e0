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
// Whether hashPiecesLong reads as fast as the one-shot XXH3 runs here: AVX2 without AVX-512 F, on
// which the one-shot hash takes its AVX-512 form, twice as wide.
bool piecesHashKeepsPace();

// For pieces of more than 240 bytes in all, on processors where canHashPiecesLong.
uint64_t hashPiecesLong(const HashPiece* pieces, uint32_t count);

} // namespace Vexil::detail
