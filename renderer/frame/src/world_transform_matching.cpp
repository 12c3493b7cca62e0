// World transforms matched by matrix group, the vertex deltas of the vertices they place, and the
// difference measure by which scene matching ranks candidate transforms.
//
// The vertices of world matrix i are those from its first vertex to the next matrix's first vertex
// (to the workload's vertex count for the last one). Two ranges of equal length are compared by
// the XXH3 hashes of their positions and texture coordinates first, so unchanged geometry costs
// one pass over each range and no writes.
#include <immintrin.h>
#include <xxh_x86dispatch.h>

#include <algorithm>
#include <cmath>

#include "vexil/frame_matching.h"
#include "vexil/matching_sorts.h"
#include "vexil/workload.h"

namespace Vexil {

namespace {

// A screen position is divided by its w only when w is at least this large.
constexpr float SmallestW = 1e-6f;

// The vertices whose positions and texture coordinates can be read.
size_t readableVertices(const Workload& workload) {
    // The shortest array decides, so a partly filled workload is read only as far as index,
    // position (3 floats) and texture coordinate (2 floats) all exist.
    return std::min({workload.srcWorldIndices.size(), workload.srcPos.size() / 3, workload.srcTc.size() / 2});
}

// The vertices whose deltas can be written as well.
size_t writableVertices(const Workload& workload) {
    // Adds the delta arrays to the limit; a range cut to this count can be written to srcVel and
    // srcTcVel without a further check.
    return std::min({readableVertices(workload), workload.srcVel.size() / 3, workload.srcTcVel.size() / 2});
}

struct VertexRange {
    size_t first = 0;
    size_t count = 0;
};

// Gives the vertices of one matrix, cut to the given count. With first vertices 0, 10 and 25,
// three matrices and 40 vertices, matrix 1 has 10 to 24 and matrix 2 has 25 to 39. A matrix
// without a first vertex gets an empty range at the end.
VertexRange vertexRange(const Workload& workload, uint32_t matrix, size_t vertices) {
    const std::vector<uint32_t>& firsts = workload.worldFirstVertices;
    const size_t first = matrix < firsts.size() ? std::min<size_t>(firsts[matrix], vertices) : vertices;
    const size_t next = size_t(matrix) + 1;
    size_t end = next < firsts.size() && next < workload.worldTransforms.size() ? firsts[next] : vertices;
    // A next matrix that starts before this one would give a negative length; the clamp turns that
    // into an empty range.
    end = std::clamp(end, first, vertices);
    return {first, end - first};
}

// Hashes the bytes, not the values: 0 and -0 count as different, which at worst costs a pass that
// writes zero deltas.
uint64_t hashFloats(const float* values, size_t count) { return XXH3_64bits(values, count * sizeof(float)); }

// Writes current - previous for every position of the two ranges (of equal length).
void writePositionDeltas(Workload& current, const Workload& previous, const VertexRange& a, const VertexRange& b) {
    float* out = current.srcVel.data() + a.first * 3;
    const float* now = current.srcPos.data() + a.first * 3;
    const float* before = previous.srcPos.data() + b.first * 3;
    for (size_t i = 0; i < a.count * 3; i++) {
        out[i] = now[i] - before[i];
    }
}

// Writes the texture-coordinate deltas, each folded to within half a wrap period of zero on an
// axis with a period (finite and above 0), so a scroll that wrapped moves the short way.
void writeTexcoordDeltas(Workload& current, const Workload& previous, const VertexRange& a, const VertexRange& b) {
    float* out = current.srcTcVel.data() + a.first * 2;
    const float* now = current.srcTc.data() + a.first * 2;
    const float* before = previous.srcTc.data() + b.first * 2;
    for (size_t i = 0; i < a.count * 2; i++) {
        // Even floats are the first texture axis and odd ones the second, so the low bit of i
        // picks the period.
        const float period = current.texcoordWrapPeriod[i & 1];
        float d = now[i] - before[i];
        if (std::isfinite(period) && period > 0.0f && std::fabs(d) > 0.5f * period) {
            // Takes off the nearest whole number of periods. With period 32, a move from 31 to 1
            // gives -30; -30 / 32 rounds to -1, and -30 + 32 leaves a step of 2. Moves of several
            // periods fold the same way.
            d -= float(std::lroundf(d / period)) * period;
        }
        out[i] = d;
    }
}

// The largest move of any coordinate between the two ranges, and the largest extent of the
// current range along x, y or z.
struct RangeMotion {
    float largestMove = 0.0f;
    float largestExtent = 0.0f;
};

// Needs at least one vertex, since the bounds start from the first one, and a previous range no
// shorter than the current one. The move is taken per coordinate, not as a length, so it compares
// directly with the extent along an axis.
RangeMotion rangeMotion(const Workload& current, const Workload& previous, const VertexRange& a, const VertexRange& b) {
    RangeMotion motion;
    const float* now = current.srcPos.data() + a.first * 3;
    const float* before = previous.srcPos.data() + b.first * 3;
    float low[3] = {now[0], now[1], now[2]};
    float high[3] = {now[0], now[1], now[2]};
    for (size_t v = 0; v < a.count; v++) {
        for (size_t k = 0; k < 3; k++) {
            const float p = now[v * 3 + k];
            motion.largestMove = std::max(motion.largestMove, std::fabs(p - before[v * 3 + k]));
            low[k] = std::min(low[k], p);
            high[k] = std::max(high[k], p);
        }
    }
    for (size_t k = 0; k < 3; k++) {
        motion.largestExtent = std::max(motion.largestExtent, high[k] - low[k]);
    }
    return motion;
}

// Expanded along the first row. The sign is what compareTraits uses: it differs between a
// transform and its mirror image.
float determinant3(const Matrix4& m) {
    return m.m[0][0] * (m.m[1][1] * m.m[2][2] - m.m[1][2] * m.m[2][1]) -
           m.m[0][1] * (m.m[1][0] * m.m[2][2] - m.m[1][2] * m.m[2][0]) +
           m.m[0][2] * (m.m[1][0] * m.m[2][1] - m.m[1][1] * m.m[2][0]);
}

float distance3(const float* a, const float* b) {
    const float x = a[0] - b[0];
    const float y = a[1] - b[1];
    const float z = a[2] - b[2];
    return std::sqrt(x * x + y * y + z * z);
}

// The matrix's translation row as a point through the projection, divided by its w where that is
// not too small.
Float4 projectedTranslation(const Matrix4& matrix, const Matrix4& projection) {
    // Row vector times matrix: the translation row, its own w included, is multiplied with the
    // columns of the projection.
    Float4 out;
    for (int c = 0; c < 4; c++) {
        float sum = 0.0f;
        for (int k = 0; k < 4; k++) {
            sum += matrix.m[3][k] * projection.m[k][c];
        }
        out[c] = sum;
    }
    // The size of w is tested, so points with a negative w are divided too. With a w near zero, or
    // NaN, the undivided values stay.
    if (std::fabs(out.w) >= SmallestW) {
        out.x /= out.w;
        out.y /= out.w;
        out.z /= out.w;
    }
    return out;
}

} // namespace

// Sorts the world matrices for matchTransformGroups. Automatic ones go into neither list, and
// neither do those with an id whose ordering is not 0.
void buildMatrixGroupMap(Workload& workload) {
    workload.groupMap.clear();
    workload.ungroupedTransforms.clear();
    for (uint32_t i = 0; i < workload.worldTransforms.size(); i++) {
        const TransformGroup& group = worldMatrixGroup(workload, i);
        if (group.matrixId == AutomaticMatrixGroup) {
            continue;
        }
        if (group.matrixId == NoMatrixGroup) {
            workload.ungroupedTransforms.push_back(i);
        } else if (group.ordering == 0) {
            // A multimap inserts after the equal keys it holds: ascending indices per id.
            workload.groupMap.emplace(group.matrixId, i);
        }
    }
}

// Carries one transform's state over from the previous frame and applies its group's modes. With a
// deferred record the costly parts are queued for DeferredTransformWork::run, and the state is
// complete only after that. The queue holds pointers into the state, the matrices and the axes, so
// none of these may move or go away before the run.
bool continueWorldTransformState(const Workload& current, const Workload& previous, WorkloadInterpolation& record,
                                 const WorkloadInterpolation* previousRecord, uint32_t index, uint32_t previousIndex,
                                 const Matrix3Rows* axes, const Matrix3Rows* previousAxes,
                                 DeferredTransformWork* deferred) {
    // Tested before anything is written, so a false return leaves the record as it was.
    if (index >= record.transformStates.size() || index >= current.worldTransforms.size() ||
        previousIndex >= previous.worldTransforms.size()) {
        return false;
    }
    // The copy must come before the mode calls: setTranslationMode compares the new step with the
    // copied previousTranslationDelta, and the slot change below keeps the copied decomposition as
    // the previous one. Without a record to copy from, the state continues from what it already
    // holds.
    TransformInterpolationState& state = record.transformStates[index];
    if (previousRecord != nullptr && previousIndex < previousRecord->transformStates.size()) {
        // Its previous index and matched flag are set below.
        state = previousRecord->transformStates[previousIndex];
    }
    const TransformGroup& group = worldMatrixGroup(current, index);
    const Matrix4& now = current.worldTransforms[index];
    const Matrix4& before = previous.worldTransforms[previousIndex];
    // Only mode 2 is worth queueing, as the other modes just set a flag and clear the stored step.
    if (deferred != nullptr && group.positionInterpolation == 2) {
        deferred->translations.push_back({&state, &before, &now});
    } else {
        state.setTranslationMode(before, now, group.positionInterpolation);
    }
    if (axes != nullptr && previousAxes != nullptr && deferred != nullptr && group.rotationInterpolation == 2) {
        // The flags are set now and the angle is zeroed; the queued job then writes the angle
        // through the pointer.
        state.setRotationModes(group.rotationInterpolation, group.scaleInterpolation, group.skewInterpolation);
        deferred->rotations.push_back({previousAxes, axes, &state.rotationAngle});
    } else if (axes != nullptr && previousAxes != nullptr) {
        state.setRotationModeFromAxes(*previousAxes, *axes, group.rotationInterpolation, group.scaleInterpolation,
                                      group.skewInterpolation);
    } else {
        // Without both sets of axes the state normalises the rows itself, and only for mode 2.
        state.setRotationMode(before, now, group.rotationInterpolation, group.scaleInterpolation,
                              group.skewInterpolation);
    }
    state.setPerspectiveMode(group.perspectiveInterpolation);
    if (deferred == nullptr) {
        state.decompose(now, group.decompose);
    } else {
        // advanceSlot hands out the slot already emptied, so with decomposing off it stays
        // invalid, as decompose would leave it, and interpolate falls back to blending the
        // matrices.
        DecomposedTransform& slot = state.advanceSlot(group.decompose);
        if (group.decompose == 1) {
            deferred->decompositions.push_back({&now, &slot});
        }
    }
    state.previousIndex = previousIndex;
    state.matched = 1;
    // Marks the previous transform as taken; the list may be shorter than the previous workload's
    // matrices, hence the test.
    if (previousIndex < record.usedPreviousTransforms.size()) {
        record.usedPreviousTransforms[previousIndex] = true;
    }
    return true;
}

namespace {

// writeWorldTransformDeltas with the workloads' vertex counts (writableVertices of `current`,
// readableVertices of `previous`), which writing deltas does not change.
void writeDeltas(Workload& current, const Workload& previous, uint32_t index, uint32_t previousIndex, size_t writable,
                 size_t readable, DeltaUploadFlags& flags) {
    const TransformGroup& group = worldMatrixGroup(current, index);
    // The current range is cut to what can be written, the previous one to what can be read. Where
    // that makes the lengths differ, no deltas are written.
    const VertexRange a = vertexRange(current, index, writable);
    const VertexRange b = vertexRange(previous, previousIndex, readable);
    const bool sameLength = a.count == b.count;
    const uint8_t vert = group.vertexInterpolation;
    const uint8_t tc = group.texcoordInterpolation;

    // Starts as true and can only turn false for ranges of equal length. The position write below
    // relies on this, as it does not test the lengths itself.
    bool positionsUnchanged = true;
    // The hash is also needed without vertex interpolation when the texture mode is 2, which
    // depends on whether the positions moved.
    if (sameLength && (vert != 0 || tc == 2)) {
        positionsUnchanged = hashFloats(current.srcPos.data() + a.first * 3, a.count * 3) ==
                             hashFloats(previous.srcPos.data() + b.first * 3, b.count * 3);
    }
    if (vert != 0 && !positionsUnchanged) {
        writePositionDeltas(current, previous, a, b);
        flags.positions = 1;
    }

    // The flag is raised for ranges of equal length even if the hashes then match and no delta is
    // written.
    if (sameLength && tc != 0) {
        flags.texcoords = 1;
        // TC 2 moves texture coordinates only where the positions stood still.
        if (!(tc == 2 && !positionsUnchanged) && a.count > 0 &&
            hashFloats(current.srcTc.data() + a.first * 2, a.count * 2) !=
                hashFloats(previous.srcTc.data() + b.first * 2, b.count * 2)) {
            writeTexcoordDeltas(current, previous, a, b);
        }
    }

    // The automatic group moves a run of vertices that moved by no more than its own size; one
    // that jumped further is taken for another object in the same place.
    if (group.matrixId == AutomaticMatrixGroup && sameLength && a.count > 0 && vert == 0) {
        const RangeMotion motion = rangeMotion(current, previous, a, b);
        // A run 2 units across whose farthest coordinate moved by 1.5 gets its deltas; one that
        // moved by 3 does not. A largest move of 0 has nothing to write.
        if (motion.largestMove > 0.0f && motion.largestMove <= motion.largestExtent) {
            writePositionDeltas(current, previous, a, b);
            flags.positions = 1;
        }
    }
}

} // namespace

void writeWorldTransformDeltas(Workload& current, const Workload& previous, uint32_t index, uint32_t previousIndex,
                               DeltaUploadFlags& flags) {
    writeDeltas(current, previous, index, previousIndex, writableVertices(current), readableVertices(previous), flags);
}

// Takes the vertex counts once for the whole list instead of once per pair; each 64-bit pair holds
// a current and a previous index.
void writeWorldTransformDeltas(Workload& current, const Workload& previous, std::span<const uint64_t> pairs,
                               DeltaUploadFlags& flags) {
    const size_t writable = writableVertices(current);
    const size_t readable = readableVertices(previous);
    for (const uint64_t pair : pairs) {
        writeDeltas(current, previous, pairCurrent(pair), pairPrevious(pair), writable, readable, flags);
    }
}

void matchWorldTransform(Workload& current, const Workload& previous, WorkloadInterpolation& record,
                         const WorkloadInterpolation* previousRecord, uint32_t index, uint32_t previousIndex,
                         DeltaUploadFlags& flags, const Matrix3Rows* axes, const Matrix3Rows* previousAxes) {
    // Deltas are written only when the state was continued, so a pair with an index out of range
    // changes neither the state nor the vertices.
    if (continueWorldTransformState(current, previous, record, previousRecord, index, previousIndex, axes,
                                    previousAxes)) {
        writeWorldTransformDeltas(current, previous, index, previousIndex, flags);
    }
}

// Walks the two id-ordered maps side by side and pairs equal ids in order of appearance. Only the
// current map is built here; the previous workload must still hold its own.
void matchTransformGroups(Workload& current, const Workload& previous, WorkloadInterpolation& record,
                          const WorkloadInterpolation* previousRecord, DeltaUploadFlags& flags) {
    buildMatrixGroupMap(current);
    auto a = current.groupMap.begin();
    auto b = previous.groupMap.begin();
    while (a != current.groupMap.end() && b != previous.groupMap.end()) {
        if (a->first < b->first) {
            ++a;
        } else if (a->first > b->first) {
            ++b;
        } else {
            // Both sides advance, so each entry is used once. If id 5 has matrices 2 and 7 now and
            // only matrix 1 before, 2 is paired with 1 and 7 stays unmatched.
            matchWorldTransform(current, previous, record, previousRecord, a->second, b->second, flags);
            ++a;
            ++b;
        }
    }
    // Matrices set to no group start afresh, so nothing from an earlier match is blended into
    // them.
    for (uint32_t index : current.ungroupedTransforms) {
        if (index < record.transformStates.size()) {
            record.transformStates[index].reset();
        }
    }
}

// Gathers what compareTraits needs of one matrix, so that a matrix compared with many candidates
// is measured once. The projection must be the one the matrix was drawn with.
MatrixTraits matrixTraits(const Matrix4& matrix, const Matrix4& projection) {
    MatrixTraits traits;
    traits.axes = normalizedRows3(matrix);
    traits.screen = projectedTranslation(matrix, projection);
    traits.determinant3 = determinant3(matrix);
    return traits;
}

// Gives the results of matrixTraits for many matrices under one projection. Floating-point sums
// depend on their order, so a change to one of the two must be made in the other, or a result
// would depend on its place in the list.
void matrixTraitsOfMany(std::span<const TraitsJob> jobs, const Matrix4& projection) {
    size_t i = 0;
    const __m128 signs = _mm_set1_ps(-0.0f);
    const __m128 smallestW = _mm_set1_ps(SmallestW);
    const auto mul = [](__m128 a, __m128 b) { return _mm_mul_ps(a, b); };
    const auto sub = [](__m128 a, __m128 b) { return _mm_sub_ps(a, b); };
    const auto add = [](__m128 a, __m128 b) { return _mm_add_ps(a, b); };
    // Four matrices side by side (lane l matrix l), each value by the operations of matrixTraits
    // in their order.
    for (; i + 4 <= jobs.size(); i += 4) {
        __m128 e[4][4];
        for (int r = 0; r < 4; r++) {
            // These loads, and the stores at the end, need rows aligned to 16 bytes.
            __m128 a = _mm_load_ps(jobs[i].matrix->m[r]);
            __m128 b = _mm_load_ps(jobs[i + 1].matrix->m[r]);
            __m128 c = _mm_load_ps(jobs[i + 2].matrix->m[r]);
            __m128 d = _mm_load_ps(jobs[i + 3].matrix->m[r]);
            _MM_TRANSPOSE4_PS(a, b, c, d);
            // After the transpose each vector holds one element of four matrices: e[r][c] is
            // element (r, c), with matrix i + l in lane l.
            e[r][0] = a;
            e[r][1] = b;
            e[r][2] = c;
            e[r][3] = d;
        }
        // normalizedRows3: per lane and row, x / length, y / length, z / length, length.
        __m128 axes[3][4];
        for (int row = 0; row < 3; row++) {
            const __m128 x = e[row][0];
            const __m128 y = e[row][1];
            const __m128 z = e[row][2];
            // A row of zeros has length 0 and gives NaN axes. compareTraits then leaves out its
            // scale term, and the cost drops the NaN rotation.
            const __m128 length = _mm_sqrt_ps(add(add(mul(x, x), mul(y, y)), mul(z, z)));
            axes[row][0] = _mm_div_ps(x, length);
            axes[row][1] = _mm_div_ps(y, length);
            axes[row][2] = _mm_div_ps(z, length);
            axes[row][3] = length;
        }
        // projectedTranslation: the sums start from 0, and x, y and z are divided by w where w
        // is large enough.
        __m128 screen[4];
        for (int c = 0; c < 4; c++) {
            __m128 sum = _mm_setzero_ps();
            for (int k = 0; k < 4; k++) {
                sum = add(sum, mul(e[3][k], _mm_set1_ps(projection.m[k][c])));
            }
            screen[c] = sum;
        }
        // Clearing the sign bit gives the absolute value of w; a NaN w compares false and is not
        // divided.
        const __m128 divide = _mm_cmpge_ps(_mm_andnot_ps(signs, screen[3]), smallestW);
        // Lanes that are not divided divide by 1 instead, raising nothing.
        const __m128 divisor = _mm_or_ps(_mm_and_ps(divide, screen[3]), _mm_andnot_ps(divide, _mm_set1_ps(1.0f)));
        for (int c = 0; c < 3; c++) {
            const __m128 quotient = _mm_div_ps(screen[c], divisor);
            screen[c] = _mm_or_ps(_mm_and_ps(divide, quotient), _mm_andnot_ps(divide, screen[c]));
        }
        // determinant3.
        const __m128(&m)[4][4] = e;
        const __m128 determinant = add(sub(mul(m[0][0], sub(mul(m[1][1], m[2][2]), mul(m[1][2], m[2][1]))),
                                           mul(m[0][1], sub(mul(m[1][0], m[2][2]), mul(m[1][2], m[2][0])))),
                                       mul(m[0][2], sub(mul(m[1][0], m[2][1]), mul(m[1][1], m[2][0]))));

        // Back to one matrix per vector: each row of the axes, and the screen position.
        for (int row = 0; row < 3; row++) {
            // The length travels as the fourth component, so each stored row is a unit axis
            // followed by its length, the layout compareTraits reads.
            _MM_TRANSPOSE4_PS(axes[row][0], axes[row][1], axes[row][2], axes[row][3]);
        }
        _MM_TRANSPOSE4_PS(screen[0], screen[1], screen[2], screen[3]);
        alignas(16) float determinants[4];
        _mm_store_ps(determinants, determinant);
        for (int l = 0; l < 4; l++) {
            // Fields are stored one at a time, which leaves the record's stamp untouched.
            MatrixTraits& traits = *jobs[i + l].out;
            for (int row = 0; row < 3; row++) {
                _mm_store_ps(traits.axes.m[row], axes[row][l]);
            }
            _mm_store_ps(&traits.screen.x, screen[l]);
            traits.determinant3 = determinants[l];
        }
    }
    for (; i < jobs.size(); i++) {
        // matrixTraits returns a whole new record, whose assignment would overwrite the stamp; it
        // is saved and put back so both loops treat it alike.
        const uint32_t stamp = jobs[i].out->stamp;
        *jobs[i].out = matrixTraits(*jobs[i].matrix, projection);
        jobs[i].out->stamp = stamp;
    }
}

// Finishes the states queued by continueWorldTransformState. The lists are emptied afterwards
// because a second run would take the step just stored for the previous one and judge the
// translation against itself.
void DeferredTransformWork::run() {
    continueTranslationSteps(translations);
    decomposeMatrices(decompositions);
    rotationAnglesBetween(rotations);
    translations.clear();
    decompositions.clear();
    rotations.clear();
}

// Measures how far apart two transforms are in position, rotation, scale and on screen. The result
// counts only once valid is set at the end.
TransformDifference compareTraits(const Matrix4& current, const MatrixTraits& currentTraits, const Matrix4& previous,
                                  const MatrixTraits& previousTraits,
                                  const TransformInterpolationState* previousState) {
    TransformDifference difference;
    // Opposite signs mean that one is mirrored, which no rotation can undo. A determinant of 0
    // makes the product 0 and passes.
    if (previousTraits.determinant3 * currentTraits.determinant3 < 0.0f) {
        return difference;
    }

    // Expects the transform to repeat its last step. From x = 10 with a last step of 2, a current
    // x of 12.5 is 0.5 away, not 2.5; without a state the previous position itself is expected.
    float expected[3] = {previous.m[3][0], previous.m[3][1], previous.m[3][2]};
    if (previousState != nullptr) {
        for (int k = 0; k < 3; k++) {
            expected[k] += previousState->previousTranslationDelta[k];
        }
    }
    difference.translation = distance3(current.m[3], expected);

    difference.rotation = 0.0f;
    difference.scale = 0.0f;
    for (int i = 0; i < 3; i++) {
        const float* u = currentTraits.axes.m[i];
        const float* v = previousTraits.axes.m[i];
        // Adds one minus the cosine for each axis: 0 if unchanged, 1 at a right angle, 2 if
        // reversed. A quarter turn about z gives 1 + 1 + 0 = 2.
        difference.rotation += 1.0f - (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]);
        const float length = u[3]; // the row's length
        const float previousLength = v[3];
        // Rows of length 0 or NaN are left out, as their ratio has no usable logarithm.
        if (length > 0.0f && previousLength > 0.0f) {
            // The logarithm makes growing and shrinking count alike: a row doubled or halved adds
            // about 0.69 either way.
            difference.scale += std::fabs(std::log(length / previousLength));
        }
    }

    difference.screen = distance3(&currentTraits.screen.x, &previousTraits.screen.x);
    difference.valid = 1;
    return difference;
}

// Appends a candidate with its cost for each comparison that is not mirrored, in the order of the
// comparisons. The groups of four and the loop for the rest must agree in every operation, as the
// costs are ranked against each other.
void appendComparedCandidates(std::span<const TraitsComparison> comparisons, std::vector<MatchCandidate>& candidates) {
    const auto mul = [](__m128 a, __m128 b) { return _mm_mul_ps(a, b); };
    const auto sub = [](__m128 a, __m128 b) { return _mm_sub_ps(a, b); };
    const auto add = [](__m128 a, __m128 b) { return _mm_add_ps(a, b); };
    const auto select = [](__m128 mask, __m128 a, __m128 b) {
        return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
    };
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 largest = _mm_set1_ps(FLT_MAX);
    const __m128 signs = _mm_set1_ps(-0.0f);
    size_t i = 0;
    // Four comparisons side by side (lane l comparison l), each value by the operations of
    // compareTraits in their order; a value it does not add is added here as +0, which changes
    // no sum (the sums start from +0 and never hold -0).
    for (; i + 4 <= comparisons.size(); i += 4) {
        const TraitsComparison* c = &comparisons[i];
        // Per row of the axes and for the translations and screen positions: component k of
        // the four lanes.
        const auto gather = [](const float* a, const float* b, const float* cc, const float* d, __m128(&out)[4]) {
            // Reads four floats from each address without needing alignment; after the transpose,
            // out[k] holds component k of the four sources.
            out[0] = _mm_loadu_ps(a);
            out[1] = _mm_loadu_ps(b);
            out[2] = _mm_loadu_ps(cc);
            out[3] = _mm_loadu_ps(d);
            _MM_TRANSPOSE4_PS(out[0], out[1], out[2], out[3]);
        };
        __m128 u[3][4];
        __m128 v[3][4];
        for (int row = 0; row < 3; row++) {
            gather(c[0].currentTraits->axes.m[row], c[1].currentTraits->axes.m[row], c[2].currentTraits->axes.m[row],
                   c[3].currentTraits->axes.m[row], u[row]);
            gather(c[0].previousTraits->axes.m[row], c[1].previousTraits->axes.m[row], c[2].previousTraits->axes.m[row],
                   c[3].previousTraits->axes.m[row], v[row]);
        }
        __m128 now[4];
        __m128 before[4];
        __m128 screen[4];
        __m128 previousScreen[4];
        gather(c[0].current->m[3], c[1].current->m[3], c[2].current->m[3], c[3].current->m[3], now);
        gather(c[0].previous->m[3], c[1].previous->m[3], c[2].previous->m[3], c[3].previous->m[3], before);
        gather(&c[0].currentTraits->screen.x, &c[1].currentTraits->screen.x, &c[2].currentTraits->screen.x,
               &c[3].currentTraits->screen.x, screen);
        gather(&c[0].previousTraits->screen.x, &c[1].previousTraits->screen.x, &c[2].previousTraits->screen.x,
               &c[3].previousTraits->screen.x, previousScreen);
        // Stands in where there is no previous state, so the four loads have an address to read.
        const Float4 noStep;
        __m128 step[4];
        gather(c[0].previousState != nullptr ? &c[0].previousState->previousTranslationDelta.x : &noStep.x,
               c[1].previousState != nullptr ? &c[1].previousState->previousTranslationDelta.x : &noStep.x,
               c[2].previousState != nullptr ? &c[2].previousState->previousTranslationDelta.x : &noStep.x,
               c[3].previousState != nullptr ? &c[3].previousState->previousTranslationDelta.x : &noStep.x, step);
        // Lanes with a state are all ones. The select below uses this to keep the bare previous
        // translation elsewhere, as compareTraits does.
        const __m128 withState = _mm_castsi128_ps(
            _mm_setr_epi32(c[0].previousState != nullptr ? -1 : 0, c[1].previousState != nullptr ? -1 : 0,
                           c[2].previousState != nullptr ? -1 : 0, c[3].previousState != nullptr ? -1 : 0));
        const __m128 determinants = _mm_setr_ps(c[0].currentTraits->determinant3, c[1].currentTraits->determinant3,
                                                c[2].currentTraits->determinant3, c[3].currentTraits->determinant3);
        const __m128 previousDeterminants =
            _mm_setr_ps(c[0].previousTraits->determinant3, c[1].previousTraits->determinant3,
                        c[2].previousTraits->determinant3, c[3].previousTraits->determinant3);
        // One bit per lane; a NaN product compares false and counts as not mirrored, as in
        // compareTraits.
        const uint32_t mirrored =
            uint32_t(_mm_movemask_ps(_mm_cmplt_ps(mul(previousDeterminants, determinants), zero)));

        const auto distance = [&](const __m128(&a)[4], const __m128(&b)[3]) {
            const __m128 x = sub(a[0], b[0]);
            const __m128 y = sub(a[1], b[1]);
            const __m128 z = sub(a[2], b[2]);
            return _mm_sqrt_ps(add(add(mul(x, x), mul(y, y)), mul(z, z)));
        };
        const __m128 expected[3] = {select(withState, add(before[0], step[0]), before[0]),
                                    select(withState, add(before[1], step[1]), before[1]),
                                    select(withState, add(before[2], step[2]), before[2])};
        const __m128 translation = distance(now, expected);

        __m128 rotation = zero;
        alignas(16) float ratios[3][4];
        __m128 scaled[3];
        for (int row = 0; row < 3; row++) {
            const __m128 dot =
                add(add(mul(u[row][0], v[row][0]), mul(u[row][1], v[row][1])), mul(u[row][2], v[row][2]));
            rotation = add(rotation, sub(one, dot));
            const __m128 length = u[row][3];
            const __m128 previousLength = v[row][3];
            scaled[row] = _mm_and_ps(_mm_cmpgt_ps(length, zero), _mm_cmpgt_ps(previousLength, zero));
            // Divides in lanes with a length of 0 too; the mask keeps those results out of the
            // sum.
            const __m128 ratio = _mm_div_ps(length, previousLength);
            // A ratio of exactly 1 adds log(1), +0: nothing to take.
            scaled[row] = _mm_and_ps(scaled[row], _mm_cmpneq_ps(ratio, one));
            _mm_store_ps(ratios[row], ratio);
        }
        // The logarithms of the lanes that add them only.
        alignas(16) float logs[3][4];
        for (int row = 0; row < 3; row++) {
            // The logarithm is taken by the same library call as in compareTraits, lane by lane,
            // and the remaining lanes add 0.
            const uint32_t active = uint32_t(_mm_movemask_ps(scaled[row]));
            for (int l = 0; l < 4; l++) {
                logs[row][l] = (active & (1u << l)) != 0 ? std::log(ratios[row][l]) : 0.0f;
            }
        }
        __m128 scale = zero;
        for (int row = 0; row < 3; row++) {
            // The absolute value is taken here, after the logarithm, by clearing the sign bit.
            scale = add(scale, _mm_andnot_ps(signs, _mm_load_ps(logs[row])));
        }
        const __m128 screenDistance = distance(screen, {previousScreen[0], previousScreen[1], previousScreen[2]});

        __m128 cost = zero;
        // Infinite and NaN measures, and FLT_MAX itself, fail the comparison and add nothing to
        // the cost. The order of the four values matches the loop below, so the rounding is the
        // same.
        for (const __m128 value : {translation, rotation, screenDistance, scale}) {
            cost = add(cost, _mm_and_ps(_mm_cmplt_ps(value, largest), value));
        }
        alignas(16) float costs[4];
        _mm_store_ps(costs, cost);
        for (int l = 0; l < 4; l++) {
            // Mirrored lanes were computed along with the others and are dropped only here.
            if ((mirrored & (1u << l)) == 0) {
                candidates.push_back({c[l].currentIndex, c[l].previousIndex, costs[l]});
            }
        }
    }
    // The last comparisons, at most three, go through compareTraits itself.
    for (; i < comparisons.size(); i++) {
        const TraitsComparison& c = comparisons[i];
        const TransformDifference d =
            compareTraits(*c.current, *c.currentTraits, *c.previous, *c.previousTraits, c.previousState);
        // Still 0 when compareTraits returned early for a mirrored pair.
        if (d.valid == 0) {
            continue;
        }
        float cost = 0.0f;
        for (float value : {d.translation, d.rotation, d.screen, d.scale}) {
            if (value < FLT_MAX) {
                cost += value;
            }
        }
        candidates.push_back({c.currentIndex, c.previousIndex, cost});
    }
}

// For a single pair without stored traits. Each matrix is measured under its own frame's
// projection, so the screen distance compares where the two were really seen.
TransformDifference compareWorldTransforms(const Matrix4& current, const Matrix4& currentProjection,
                                           const Matrix4& previous, const Matrix4& previousProjection,
                                           const TransformInterpolationState* previousState) {
    return compareTraits(current, matrixTraits(current, currentProjection), previous,
                         matrixTraits(previous, previousProjection), previousState);
}

} // namespace Vexil
