// The matrix side of the RSP: the model-view stack, the projection stack with its view and
// projection parts, the directly written combined matrix, single-element writes, the extension's
// float and world-space matrices, and the transform groups the frame side interpolates with.

#include <bit>
#include <cmath>
#include <immintrin.h>

#include "matrix_pair.h"
#include "rsp_addressing.h"
#include "tavric/rdram.h"
#include "vexil/rsp.h"
#include "vexil/state.h"

namespace Vexil {

namespace {

// Decodes matrices from game memory, composes them on a model stack and a projection stack, and
// derives the combined matrix from the two tops. A matrix command checks its address, decodes 64
// bytes, then loads or multiplies into a top entry and raises flags; updateModelViewProj forms the
// product later. New matrices multiply from the left, so vertices are row vectors and the newest
// matrix acts on them first. The combined matrix can also be written directly, which
// modelViewProjInserted records. Transform groups sit on separate stacks with their own sizes and
// flags.
constexpr uint32_t MatrixBytes = 64;

// The element as s15.16, truncated towards zero; out-of-range values saturate and NaN reads as 0.
uint32_t toFixedPoint(float element) {
    // Double holds the scaled float exactly, so truncation is the one loss: 1.5 becomes
    // 0x00018000, and -0.00001 becomes 0.
    const double scaled = std::trunc(double(element) * 65536.0);
    // Tested first, because NaN fails both comparisons below and would reach the integer cast,
    // where its result is undefined.
    if (std::isnan(scaled)) {
        return 0;
    }
    // The limits are tested before the cast because converting an out-of-range double to an
    // integer is undefined.
    if (scaled >= 2147483647.0) {
        return 0x7FFFFFFFu;
    }
    if (scaled <= -2147483648.0) {
        return 0x80000000u;
    }
    return uint32_t(int32_t(scaled));
}

// 0xFFFF8000 is -32768 and gives -0.5. A float holds 24 significant bits, so larger fixed-point
// values lose their lowest bits here.
float fromFixedPoint(uint32_t value) { return float(int32_t(value)) / 65536.0f; }

} // namespace

namespace {

// The matrix at `offset` into `m`. Game memory keeps host-order words, each holding two halves of
// the console's stream, the first in its high half: the words of the integer and fraction halves
// give elements 2k and 2k + 1 four words at a time. Scaling by 2^-16 is exact, as the division by
// 65536 is.
[[gnu::always_inline]] inline void readFixedPointMatrix(const uint8_t* rdram, uint32_t offset, Matrix4& m) {
    // No range check is made here: the caller must have established that 64 bytes from this offset
    // lie in memory.
    const uint8_t* block = rdram + tavric::rdram::offset(tavric::rdram::base_address + offset);
    float* elements = &m.m[0][0];
    const __m128i highHalves = _mm_set1_epi32(int32_t(0xFFFF0000u));
    const __m128i lowHalves = _mm_set1_epi32(0xFFFF);
    const __m128 scale = _mm_set1_ps(1.0f / 65536.0f);
    // One pass decodes two rows: 16 bytes of integer halves from the first 32 bytes and the
    // matching fractions from 32 bytes further on.
    for (uint32_t i = 0; i < 2; i++) {
        const __m128i integers = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i * 16));
        const __m128i fractions = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32 + i * 16));
        // Integer word 0x0001FFFE with fraction word 0x80004000 gives an even element of
        // 0x00018000, or 1.5.
        const __m128i even = _mm_or_si128(_mm_and_si128(integers, highHalves), _mm_srli_epi32(fractions, 16));
        // From the same two words the odd element is 0xFFFE4000, or -1.75; the shift pushes the
        // even element's integer half out.
        const __m128i odd = _mm_or_si128(_mm_slli_epi32(integers, 16), _mm_and_si128(fractions, lowHalves));
        // Even and odd elements were gathered apart, so interleaving restores column order: the
        // low halves make the first row of the pass and the high halves the second.
        _mm_storeu_ps(elements + i * 8, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi32(even, odd)), scale));
        _mm_storeu_ps(elements + i * 8 + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi32(even, odd)), scale));
    }
}

} // namespace

Matrix4 matrixFromFixedPoint(const uint8_t* rdram, uint32_t offset) {
    Matrix4 m;
    readFixedPointMatrix(rdram, offset, m);
    return m;
}

// Sixteen 32-bit words, row by row, taken as float bit patterns. NaN and infinity pass through
// unchanged, and the caller must have checked the range.
Matrix4 matrixFromFloat(const uint8_t* rdram, uint32_t offset) {
    const uint32_t console = tavric::rdram::base_address + offset;
    Matrix4 m;
    for (uint32_t i = 0; i < 16; i++) {
        m.m[i / 4][i % 4] = std::bit_cast<float>(tavric::rdram::read_u32(rdram, console + i * 4));
    }
    return m;
}

// Keeps the low 16 bits of the two's complement form, not the decimal fraction: -1.25 is
// 0xFFFEC000, so writing integer 3 gives 3.75. Row and column wrap at 4.
void setMatrixElementInteger(Matrix4& matrix, uint32_t row, uint32_t column, uint16_t value) {
    float& element = matrix.m[row & 3][column & 3];
    element = fromFixedPoint((uint32_t(value) << 16) | (toFixedPoint(element) & 0xFFFFu));
}

// The counterpart for the low half: 1.5 with fraction 0x4000 becomes 1.25, while -1.25 becomes
// -1.75 because its integer half is -2.
void setMatrixElementFraction(Matrix4& matrix, uint32_t row, uint32_t column, uint16_t value) {
    float& element = matrix.m[row & 3][column & 3];
    element = fromFixedPoint((toFixedPoint(element) & 0xFFFF0000u) | value);
}

Matrix4 multiplyMatrix(const Matrix4& a, const Matrix4& b) {
    // Built in a local, so callers may assign the product to one of the operands, as the matrix
    // stacks do.
    Matrix4 result;
    for (uint32_t r = 0; r < 4; r++) {
        for (uint32_t c = 0; c < 4; c++) {
            result.m[r][c] =
                a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c] + a.m[r][3] * b.m[3][c];
        }
    }
    return result;
}

namespace {

// Row k of b in the low half and row k of c in the high half of one register.
[[gnu::always_inline, gnu::target("avx2")]] inline __m256 sideBySideRows(const Matrix4& b, const Matrix4& c,
                                                                         uint32_t k) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(b.m[k])), _mm_loadu_ps(c.m[k]), 1);
}

// A row of a times the side-by-side rows: the row of both products, summed as the four-wide steps
// sum it.
[[gnu::always_inline, gnu::target("avx2")]] inline __m256
sideBySideProductRow(const float (&row)[4], __m256 rows0, __m256 rows1, __m256 rows2, __m256 rows3) {
    // Terms are added in the same order as in multiplyMatrix; float addition is not associative,
    // so regrouping them could change the lowest bits.
    const __m256 sum = _mm256_add_ps(_mm256_mul_ps(_mm256_broadcast_ss(&row[0]), rows0),
                                     _mm256_mul_ps(_mm256_broadcast_ss(&row[1]), rows1));
    return _mm256_add_ps(_mm256_add_ps(sum, _mm256_mul_ps(_mm256_broadcast_ss(&row[2]), rows2)),
                         _mm256_mul_ps(_mm256_broadcast_ss(&row[3]), rows3));
}

// The pair with the rows of b and c side by side: one multiply and one add form a row of both
// products. Written out row by row: as loops over arrays the compiler keeps the rows in memory.
[[gnu::target("avx2")]] void multiplyMatrixPairSideBySide(const Matrix4& a, const Matrix4& b, const Matrix4& c,
                                                          Matrix4& ab, Matrix4& ac) {
    // Both operands are read completely into registers before the first store below.
    const __m256 rows0 = sideBySideRows(b, c, 0);
    const __m256 rows1 = sideBySideRows(b, c, 1);
    const __m256 rows2 = sideBySideRows(b, c, 2);
    const __m256 rows3 = sideBySideRows(b, c, 3);
    const __m256 result0 = sideBySideProductRow(a.m[0], rows0, rows1, rows2, rows3);
    const __m256 result1 = sideBySideProductRow(a.m[1], rows0, rows1, rows2, rows3);
    const __m256 result2 = sideBySideProductRow(a.m[2], rows0, rows1, rows2, rows3);
    const __m256 result3 = sideBySideProductRow(a.m[3], rows0, rows1, rows2, rows3);
    // Stored only now: either result may be one of the operands.
    _mm_storeu_ps(ab.m[0], _mm256_castps256_ps128(result0));
    _mm_storeu_ps(ab.m[1], _mm256_castps256_ps128(result1));
    _mm_storeu_ps(ab.m[2], _mm256_castps256_ps128(result2));
    _mm_storeu_ps(ab.m[3], _mm256_castps256_ps128(result3));
    // The upper lanes hold a times c, as the lower ones held a times b.
    _mm_storeu_ps(ac.m[0], _mm256_extractf128_ps(result0, 1));
    _mm_storeu_ps(ac.m[1], _mm256_extractf128_ps(result1, 1));
    _mm_storeu_ps(ac.m[2], _mm256_extractf128_ps(result2, 1));
    _mm_storeu_ps(ac.m[3], _mm256_extractf128_ps(result3, 1));
}

} // namespace

// The wide path uses AVX2 instructions, so the caller may pass true only on a processor that has
// them. Both results may overlap the inputs on that path.
void multiplyMatrixPair(const Matrix4& a, const Matrix4& b, const Matrix4& c, Matrix4& ab, Matrix4& ac, bool wide) {
    if (wide) {
        multiplyMatrixPairSideBySide(a, b, c, ab, ac);
        return;
    }
    multiplyMatrixPairNarrow(a, b, c, ab, ac);
}

// Divides the adjugate by the determinant. A singular matrix is not reported: its determinant of
// zero makes the reciprocal infinite, and the elements come out infinite or NaN.
Matrix4 invertMatrix(const Matrix4& m) {
    const float(&a)[4][4] = m.m;
    // 2 x 2 minors of the upper and lower row pairs.
    const float s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
    const float s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
    const float s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
    const float s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
    const float s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
    const float s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    // These come from rows 2 and 3, numbered so that s and c indices adding up to 5 cover
    // complementary columns: s0 uses columns 0 and 1, c5 columns 2 and 3.
    const float c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
    const float c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
    const float c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
    const float c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
    const float c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
    const float c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
    // Expansion along the two row pairs. For a diagonal of 2, 4, 1, 1, s0 is 8, c5 is 1 and the
    // other products vanish, giving 8.
    const float determinant = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    const float inverse = 1.0f / determinant;
    Matrix4 r;
    // Cofactors are written transposed, with the lower minors in the first two columns and the
    // upper ones in the last two. In the diagonal example this element is 4 / 8 = 0.5.
    r.m[0][0] = (a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3) * inverse;
    r.m[0][1] = (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3) * inverse;
    r.m[0][2] = (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3) * inverse;
    r.m[0][3] = (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3) * inverse;
    r.m[1][0] = (-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1) * inverse;
    r.m[1][1] = (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1) * inverse;
    r.m[1][2] = (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1) * inverse;
    r.m[1][3] = (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1) * inverse;
    r.m[2][0] = (a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0) * inverse;
    r.m[2][1] = (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0) * inverse;
    r.m[2][2] = (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0) * inverse;
    r.m[2][3] = (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0) * inverse;
    r.m[3][0] = (-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0) * inverse;
    r.m[3][1] = (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0) * inverse;
    r.m[3][2] = (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0) * inverse;
    r.m[3][3] = (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0) * inverse;
    return r;
}

namespace {

// The other matrix commands' path, out of the model load's way: the matrix it builds keeps no
// frame in the command itself.
[[gnu::noinline]] void applyFixedPointMatrix(RSP& rsp, uint32_t address, uint32_t offset, uint8_t params) {
    rsp.applyMatrixAt(matrixFromFixedPoint(rsp.parentState.rdram, offset), address, offset, params);
}

} // namespace

void RSP::matrix(uint32_t address, uint8_t params) {
    uint32_t offset = 0;
    // A block outside memory drops the whole command, including any push it asked for.
    if (!blockAddress(address, MatrixBytes, offset)) {
        return;
    }
    if ((params & projectionMask) == 0 && (params & loadMask) != 0) {
        // A model matrix loaded (the common case), as applyMatrixAt loads it, read straight into
        // its place on the stack.
        if ((params & pushMask) != 0) {
            // Pushed before top is computed, since the push moves it. On a full stack the push
            // does nothing and the load replaces the current top.
            pushModelMatrix();
        }
        const uint32_t top = modelMatrixStackSize - 1;
        readFixedPointMatrix(parentState.rdram, offset, modelMatrixStack[top]);
        // Two addresses are kept beside the matrix: the segmented one as the command gave it, and
        // the offset it translated to.
        modelMatrixSegmentedAddressStack[top] = address;
        modelMatrixPhysicalAddressStack[top] = offset;
        modelViewProjChanged = 1;
        return;
    }
    applyFixedPointMatrix(*this, address, offset, params);
}

void RSP::matrixFloat(uint32_t address, uint8_t params) {
    uint32_t offset = 0;
    if (!blockAddress(address, MatrixBytes, offset)) {
        return;
    }
    // Shares applyMatrixAt with the fixed-point path, so the load, push and projection bits mean
    // the same for both formats.
    applyMatrixAt(matrixFromFloat(parentState.rdram, offset), address, offset, params);
}

// The matrix comes from the caller, so nothing is read at the address. It is translated and
// recorded to identify the matrix, and is not range-checked.
void RSP::applyMatrix(const Matrix4& m, uint32_t address, uint8_t params) {
    const uint32_t physical = maskedSegmentAddress(segments, parentState.extendedAddressing, address);
    if ((params & projectionMask) == 0 && (params & loadMask) != 0 && (params & pushMask) == 0) {
        // A model matrix loaded in place of the top (the common case), as applyMatrixAt loads it,
        // without its other paths around it.
        const uint32_t top = modelMatrixStackSize - 1;
        modelMatrixStack[top] = m;
        modelMatrixSegmentedAddressStack[top] = address;
        modelMatrixPhysicalAddressStack[top] = physical;
        modelViewProjChanged = 1;
        return;
    }
    applyMatrixAt(m, address, physical, params);
}

// The push bit is consulted for model matrices alone; the projection stack grows through
// pushProjection instead.
void RSP::applyMatrixAt(const Matrix4& m, uint32_t address, uint32_t physical, uint8_t params) {
    const bool load = (params & loadMask) != 0;
    if ((params & projectionMask) != 0) {
        const uint32_t top = projectionMatrixStackSize - 1;
        if (load) {
            viewProjMatrixStack[top] = m;
            // A matrix mixing camera and projection is split into its two parts. Otherwise the
            // whole matrix counts as projection and the view part returns to identity, dropping
            // whatever an earlier load left there.
            if (isMixedProjection(m)) {
                splitViewProjection(m, viewMatrixStack[top], projMatrixStack[top]);
            } else {
                projMatrixStack[top] = m;
                viewMatrixStack[top] = IdentityMatrix;
            }
        } else {
            // The combined product takes the new matrix whichever part receives it below.
            viewProjMatrixStack[top] = multiplyMatrix(m, viewProjMatrixStack[top]);
            // A matrix with projective terms, or the identity, belongs to the projection; an affine
            // one moves the camera.
            if (!isAffineMatrix(m) || isIdentityMatrix(m)) {
                projMatrixStack[top] = multiplyMatrix(m, projMatrixStack[top]);
            } else {
                viewMatrixStack[top] = multiplyMatrix(m, viewMatrixStack[top]);
            }
        }
        projectionMatrixSegmentedAddressStack[top] = address;
        projectionMatrixPhysicalAddressStack[top] = physical;
        projectionChanged = 1;
        // The stored inverse belongs to the previous matrix, so it must not be used until it is
        // computed again.
        projectionInverseValid = 0;
    } else {
        if ((params & pushMask) != 0) {
            pushModelMatrix();
        }
        const uint32_t top = modelMatrixStackSize - 1;
        // Multiplying from the left makes the new matrix act before those already on the stack, as
        // a child transform within its parent.
        modelMatrixStack[top] = load ? m : multiplyMatrix(m, modelMatrixStack[top]);
        modelMatrixSegmentedAddressStack[top] = address;
        modelMatrixPhysicalAddressStack[top] = physical;
    }
    // Either branch changed one of the two factors of the combined matrix.
    modelViewProjChanged = 1;
}

// Copies the addresses along with the matrix, so the new top keeps its identity until something is
// loaded over it. The top's value is unchanged, so no flag is raised.
void RSP::pushModelMatrix() {
    if (modelMatrixStackSize > ModelStackDepth - 1) {
        return;
    }
    const uint32_t below = modelMatrixStackSize - 1;
    modelMatrixStack[below + 1] = modelMatrixStack[below];
    modelMatrixSegmentedAddressStack[below + 1] = modelMatrixSegmentedAddressStack[below];
    modelMatrixPhysicalAddressStack[below + 1] = modelMatrixPhysicalAddressStack[below];
    modelMatrixStackSize++;
}

void RSP::popMatrix(uint32_t count) {
    // Stops at the bottom entry whatever the count: popping 5 from a stack of 3 removes 2. The
    // flag is raised only if something was removed.
    for (uint32_t i = 0; i < count && modelMatrixStackSize > 1; i++) {
        modelMatrixStackSize--;
        modelViewProjChanged = 1;
    }
}

void RSP::pushProjection() {
    if (projectionMatrixStackSize > ProjectionStackDepth - 1) {
        return;
    }
    const uint32_t below = projectionMatrixStackSize - 1;
    viewMatrixStack[below + 1] = viewMatrixStack[below];
    projMatrixStack[below + 1] = projMatrixStack[below];
    viewProjMatrixStack[below + 1] = viewProjMatrixStack[below];
    // The inverse is copied too, so projectionInverseValid stays true of the new top without being
    // touched.
    invViewProjMatrixStack[below + 1] = invViewProjMatrixStack[below];
    projectionMatrixSegmentedAddressStack[below + 1] = projectionMatrixSegmentedAddressStack[below];
    projectionMatrixPhysicalAddressStack[below + 1] = projectionMatrixPhysicalAddressStack[below];
    projectionMatrixStackSize++;
}

void RSP::popProjection() {
    if (projectionMatrixStackSize > 1) {
        projectionMatrixStackSize--;
        modelViewProjChanged = 1;
        projectionChanged = 1;
        // One flag serves the whole stack and cannot tell whether the uncovered entry's inverse
        // was up to date, so it is cleared.
        projectionInverseValid = 0;
    }
}

void RSP::loadMatrix(uint32_t address) {
    uint32_t offset = 0;
    if (!blockAddress(address, MatrixBytes, offset)) {
        return;
    }
    modelViewProjMatrix = matrixFromFixedPoint(parentState.rdram, offset);
    // Cleared because the matrix just read stands in for the product. The stacks are untouched,
    // and a later matrix command raises the flag again.
    modelViewProjChanged = 0;
    modelViewProjInserted = 1;
}

// Model on the left and view-projection on the right, as row vectors need. This overwrites a
// matrix inserted by loadMatrix or setMatrixElement, hence the cleared flag.
void RSP::updateModelViewProj() {
    modelViewProjMatrix =
        multiplyMatrix(modelMatrixStack[modelMatrixStackSize - 1], viewProjMatrixStack[projectionMatrixStackSize - 1]);
    modelViewProjChanged = 0;
    modelViewProjInserted = 0;
}

void RSP::setMatrixElement(uint16_t offset, uint32_t value) {
    // A word holds two elements; an offset between words would write past the end of a row.
    if ((offset & 3) != 0) {
        return;
    }
    // Adding 128 in 16 bits brings three 64-byte matrices into one range from 0: offset 0xFF80
    // becomes 0 (model), 0xFFC0 becomes 64 (view-projection) and 0 becomes 128 (combined).
    const uint32_t u = (uint32_t(offset) + 128) & 0xFFFF;
    if (u > 191) {
        return;
    }
    Matrix4* target = nullptr;
    uint32_t d = 0;
    if (u >= 128) {
        target = &modelViewProjMatrix;
        // The combined matrix now differs from the product of the stacks, which the flag records.
        modelViewProjInserted = 1;
        d = u - 128;
    } else if (u >= 64) {
        target = &viewProjMatrixStack[projectionMatrixStackSize - 1];
        projectionChanged = 1;
        projectionInverseValid = 0;
        d = u - 64;
    } else {
        target = &modelMatrixStack[modelMatrixStackSize - 1];
        d = u;
    }
    // The first 32 bytes hold integer halves and the last 32 fractions, in the same element order.
    // Offset 36 gives d = 36 and e = 4: the fractions of row 0, columns 2 and 3.
    const uint32_t e = d < 32 ? d : d - 32;
    const uint32_t row = e >> 3;
    // Comes out as 0 or 2, since e is a multiple of 4, so column + 1 stays within the row.
    const uint32_t column = (e >> 1) & 3;
    if (d < 32) {
        // The high half of the word belongs to the earlier column, matching the console's order in
        // memory.
        setMatrixElementInteger(*target, row, column, uint16_t(value >> 16));
        setMatrixElementInteger(*target, row, column + 1, uint16_t(value));
    } else {
        setMatrixElementFraction(*target, row, column, uint16_t(value >> 16));
        setMatrixElementFraction(*target, row, column + 1, uint16_t(value));
    }
}

// The target has to be extraMatrixA or extraMatrixB, because the combined matrix is rebuilt from
// those two members once the target is stored.
void RSP::loadExtraMatrix(Matrix4& target, Matrix4& inverse, uint32_t address) {
    uint32_t offset = 0;
    if (!blockAddress(address, MatrixBytes, offset)) {
        return;
    }
    target = matrixFromFloat(parentState.rdram, offset);
    inverse = invertMatrix(target);
    extraMatrix = multiplyMatrix(extraMatrixA, extraMatrixB);
    extraMatrixRows = unpackMatrix(extraMatrix);
    // The first three rows take their last column straight from extraMatrix, replacing what
    // unpackMatrix put there; the fourth row stays as unpacked.
    for (uint32_t r = 0; r < 3; r++) {
        extraMatrixRows.m[r][3] = extraMatrix.m[r][3];
    }
    extraMatrixInverse = invertMatrix(extraMatrix);
    // The extra matrix feeds more than positions, so lights and look-at vectors are marked stale
    // along with the projection and the combined matrix.
    projectionChanged = 1;
    modelViewProjChanged = 1;
    lightsChanged = 1;
    lookAtChanged = 1;
}

void RSP::loadExtraMatrixA(uint32_t address) { loadExtraMatrix(extraMatrixA, extraMatrixAInverse, address); }

void RSP::loadExtraMatrixB(uint32_t address) { loadExtraMatrix(extraMatrixB, extraMatrixBInverse, address); }

void RSP::pushMatrixGroup(uint32_t id, bool push, bool projection, uint8_t decompose, uint8_t pos, uint8_t rot,
                          uint8_t scale, uint8_t skew, uint8_t persp, uint8_t vert, uint8_t tc, uint8_t tile,
                          uint8_t lookAtMode, uint8_t order, uint8_t aspect, uint8_t edit, bool byAddress) {
    // Shared by the by-address and stack paths. It leaves matrixId out, so editing an existing
    // group does not change its identity.
    const auto applySettings = [&](TransformGroup& group) {
        group.decompose = decompose;
        group.positionInterpolation = pos;
        group.rotationInterpolation = rot;
        group.scaleInterpolation = scale;
        group.skewInterpolation = skew;
        group.perspectiveInterpolation = persp;
        group.vertexInterpolation = vert;
        group.texcoordInterpolation = tc;
        group.tileInterpolation = tile;
        group.lookAtInterpolation = lookAtMode;
        group.ordering = order;
        group.aspect = aspect;
        group.editable = edit;
    };

    if (byAddress) {
        // Groups already copied into the workload change after the fact; the stacks stay.
        Workload* workload = parentState.currentWorkload();
        if (workload == nullptr) {
            return;
        }
        // Here id is an address, masked the same way as the matrix commands mask theirs so that
        // the two can match.
        const uint32_t address = fromSegmentedMasked(id);
        // One address may have several entries, for instance when a matrix is loaded from it
        // repeatedly, so the whole range is visited.
        const auto [first, last] = workload->matrixAddressMap.equal_range(address);
        for (auto entry = first; entry != last; ++entry) {
            const uint32_t index = entry->second;
            uint32_t groupIndex = 0;
            if (projection && index < workload->projGroupIndices.size()) {
                groupIndex = workload->projGroupIndices[index];
            } else if (index < workload->modelGroupIndices.size()) {
                groupIndex = workload->modelGroupIndices[index];
            } else {
                continue;
            }
            // Groups not marked editable are passed over. The new settings include that mark, so
            // an edit can close a group to later ones.
            if (groupIndex < workload->transformGroups.size() && workload->transformGroups[groupIndex].editable == 1) {
                applySettings(workload->transformGroups[groupIndex]);
            }
        }
        return;
    }

    TransformGroup* stack = projection ? projGroupStack : modelGroupStack;
    uint32_t& size = projection ? projGroupStackSize : modelGroupStackSize;
    // Without a push, or when the stack is full, the current top is overwritten instead.
    if (push && size < GroupStackDepth) {
        size++;
    }
    TransformGroup& top = stack[size - 1];
    // A pushed group is not a copy of the one below: its id and settings come from this command.
    top.matrixId = id;
    applySettings(top);
    (projection ? projGroupChanged : modelGroupChanged) = 1;
}

void RSP::popMatrixGroup(uint8_t count, bool projection) {
    uint32_t& size = projection ? projGroupStackSize : modelGroupStackSize;
    // The bottom group remains however large the count, and the changed flag is raised only when a
    // group is removed.
    for (uint32_t i = 0; i < count && size >= 2; i++) {
        size--;
        (projection ? projGroupChanged : modelGroupChanged) = 1;
    }
}

} // namespace Vexil
