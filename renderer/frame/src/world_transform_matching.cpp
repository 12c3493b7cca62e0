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
#include "vexil/workload.h"

namespace Vexil {

namespace {

// The settings of a matrix whose group record is missing: those of a group the game never set.
constexpr TransformGroup UnsetGroup{};
// A screen position is divided by its w only when w is at least this large.
constexpr float SmallestW = 1e-6f;

// The vertices whose positions and texture coordinates can be read.
size_t readableVertices(const Workload& workload) {
    return std::min({workload.srcWorldIndices.size(), workload.srcPos.size() / 3, workload.srcTc.size() / 2});
}

// The vertices whose deltas can be written as well.
size_t writableVertices(const Workload& workload) {
    return std::min({readableVertices(workload), workload.srcVel.size() / 3, workload.srcTcVel.size() / 2});
}

struct VertexRange {
    size_t first = 0;
    size_t count = 0;
};

VertexRange vertexRange(const Workload& workload, uint32_t matrix, size_t vertices) {
    const std::vector<uint32_t>& firsts = workload.worldFirstVertices;
    const size_t first = matrix < firsts.size() ? std::min<size_t>(firsts[matrix], vertices) : vertices;
    const size_t next = size_t(matrix) + 1;
    size_t end = next < firsts.size() && next < workload.worldTransforms.size() ? firsts[next] : vertices;
    end = std::clamp(end, first, vertices);
    return {first, end - first};
}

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
        const float period = current.texcoordWrapPeriod[i & 1];
        float d = now[i] - before[i];
        if (std::isfinite(period) && period > 0.0f && std::fabs(d) > 0.5f * period) {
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
    Float4 out;
    for (int c = 0; c < 4; c++) {
        float sum = 0.0f;
        for (int k = 0; k < 4; k++) {
            sum += matrix.m[3][k] * projection.m[k][c];
        }
        out[c] = sum;
    }
    if (std::fabs(out.w) >= SmallestW) {
        out.x /= out.w;
        out.y /= out.w;
        out.z /= out.w;
    }
    return out;
}

} // namespace

const TransformGroup& worldMatrixGroup(const Workload& workload, uint32_t matrix) {
    if (matrix < workload.modelGroupIndices.size()) {
        const uint32_t index = workload.modelGroupIndices[matrix];
        if (index < workload.transformGroups.size()) {
            return workload.transformGroups[index];
        }
    }
    return UnsetGroup;
}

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

bool continueWorldTransformState(const Workload& current, const Workload& previous, WorkloadInterpolation& record,
                                 const WorkloadInterpolation* previousRecord, uint32_t index, uint32_t previousIndex,
                                 const Matrix3Rows* axes, const Matrix3Rows* previousAxes,
                                 std::vector<DecompositionJob>* decompositions) {
    if (index >= record.transformStates.size() || index >= current.worldTransforms.size() ||
        previousIndex >= previous.worldTransforms.size()) {
        return false;
    }
    TransformInterpolationState& state = record.transformStates[index];
    if (previousRecord != nullptr && previousIndex < previousRecord->transformStates.size()) {
        // Its previous index and matched flag are set below.
        state = previousRecord->transformStates[previousIndex];
    }
    const TransformGroup& group = worldMatrixGroup(current, index);
    const Matrix4& now = current.worldTransforms[index];
    const Matrix4& before = previous.worldTransforms[previousIndex];
    state.setTranslationMode(before, now, group.positionInterpolation);
    if (axes != nullptr && previousAxes != nullptr) {
        state.setRotationModeFromAxes(*previousAxes, *axes, group.rotationInterpolation, group.scaleInterpolation,
                                      group.skewInterpolation);
    } else {
        state.setRotationMode(before, now, group.rotationInterpolation, group.scaleInterpolation,
                              group.skewInterpolation);
    }
    state.setPerspectiveMode(group.perspectiveInterpolation);
    if (decompositions == nullptr) {
        state.decompose(now, group.decompose);
    } else {
        DecomposedTransform& slot = state.advanceSlot(group.decompose);
        if (group.decompose == 1) {
            decompositions->push_back({&now, &slot});
        }
    }
    state.previousIndex = previousIndex;
    state.matched = 1;
    if (previousIndex < record.usedPreviousTransforms.size()) {
        record.usedPreviousTransforms[previousIndex] = true;
    }
    return true;
}

void writeWorldTransformDeltas(Workload& current, const Workload& previous, uint32_t index, uint32_t previousIndex,
                               DeltaUploadFlags& flags) {
    const TransformGroup& group = worldMatrixGroup(current, index);
    const VertexRange a = vertexRange(current, index, writableVertices(current));
    const VertexRange b = vertexRange(previous, previousIndex, readableVertices(previous));
    const bool sameLength = a.count == b.count;
    const uint8_t vert = group.vertexInterpolation;
    const uint8_t tc = group.texcoordInterpolation;

    bool positionsUnchanged = true;
    if (sameLength && (vert != 0 || tc == 2)) {
        positionsUnchanged = hashFloats(current.srcPos.data() + a.first * 3, a.count * 3) ==
                             hashFloats(previous.srcPos.data() + b.first * 3, b.count * 3);
    }
    if (vert != 0 && !positionsUnchanged) {
        writePositionDeltas(current, previous, a, b);
        flags.positions = 1;
    }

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
        if (motion.largestMove > 0.0f && motion.largestMove <= motion.largestExtent) {
            writePositionDeltas(current, previous, a, b);
            flags.positions = 1;
        }
    }
}

void matchWorldTransform(Workload& current, const Workload& previous, WorkloadInterpolation& record,
                         const WorkloadInterpolation* previousRecord, uint32_t index, uint32_t previousIndex,
                         DeltaUploadFlags& flags, const Matrix3Rows* axes, const Matrix3Rows* previousAxes) {
    if (continueWorldTransformState(current, previous, record, previousRecord, index, previousIndex, axes,
                                    previousAxes)) {
        writeWorldTransformDeltas(current, previous, index, previousIndex, flags);
    }
}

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
            matchWorldTransform(current, previous, record, previousRecord, a->second, b->second, flags);
            ++a;
            ++b;
        }
    }
    for (uint32_t index : current.ungroupedTransforms) {
        if (index < record.transformStates.size()) {
            record.transformStates[index].reset();
        }
    }
}

MatrixTraits matrixTraits(const Matrix4& matrix, const Matrix4& projection) {
    MatrixTraits traits;
    traits.axes = normalizedRows3(matrix);
    traits.screen = projectedTranslation(matrix, projection);
    traits.determinant3 = determinant3(matrix);
    return traits;
}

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
            __m128 a = _mm_load_ps(jobs[i].matrix->m[r]);
            __m128 b = _mm_load_ps(jobs[i + 1].matrix->m[r]);
            __m128 c = _mm_load_ps(jobs[i + 2].matrix->m[r]);
            __m128 d = _mm_load_ps(jobs[i + 3].matrix->m[r]);
            _MM_TRANSPOSE4_PS(a, b, c, d);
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
        const __m128 divide = _mm_cmpge_ps(_mm_andnot_ps(signs, screen[3]), smallestW);
        for (int c = 0; c < 3; c++) {
            const __m128 quotient = _mm_div_ps(screen[c], screen[3]);
            screen[c] = _mm_or_ps(_mm_and_ps(divide, quotient), _mm_andnot_ps(divide, screen[c]));
        }
        // determinant3.
        const __m128(&m)[4][4] = e;
        const __m128 determinant = add(sub(mul(m[0][0], sub(mul(m[1][1], m[2][2]), mul(m[1][2], m[2][1]))),
                                           mul(m[0][1], sub(mul(m[1][0], m[2][2]), mul(m[1][2], m[2][0])))),
                                       mul(m[0][2], sub(mul(m[1][0], m[2][1]), mul(m[1][1], m[2][0]))));

        // Back to one matrix per vector: each row of the axes, and the screen position.
        for (int row = 0; row < 3; row++) {
            _MM_TRANSPOSE4_PS(axes[row][0], axes[row][1], axes[row][2], axes[row][3]);
        }
        _MM_TRANSPOSE4_PS(screen[0], screen[1], screen[2], screen[3]);
        alignas(16) float determinants[4];
        _mm_store_ps(determinants, determinant);
        for (int l = 0; l < 4; l++) {
            MatrixTraits& traits = *jobs[i + l].out;
            for (int row = 0; row < 3; row++) {
                _mm_store_ps(traits.axes.m[row], axes[row][l]);
            }
            _mm_store_ps(&traits.screen.x, screen[l]);
            traits.determinant3 = determinants[l];
        }
    }
    for (; i < jobs.size(); i++) {
        const uint32_t stamp = jobs[i].out->stamp;
        *jobs[i].out = matrixTraits(*jobs[i].matrix, projection);
        jobs[i].out->stamp = stamp;
    }
}

TransformDifference compareTraits(const Matrix4& current, const MatrixTraits& currentTraits, const Matrix4& previous,
                                  const MatrixTraits& previousTraits,
                                  const TransformInterpolationState* previousState) {
    TransformDifference difference;
    if (previousTraits.determinant3 * currentTraits.determinant3 < 0.0f) {
        return difference;
    }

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
        difference.rotation += 1.0f - (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]);
        const float length = u[3]; // the row's length
        const float previousLength = v[3];
        if (length > 0.0f && previousLength > 0.0f) {
            difference.scale += std::fabs(std::log(length / previousLength));
        }
    }

    difference.screen = distance3(&currentTraits.screen.x, &previousTraits.screen.x);
    difference.valid = 1;
    return difference;
}

TransformDifference compareWorldTransforms(const Matrix4& current, const Matrix4& currentProjection,
                                           const Matrix4& previous, const Matrix4& previousProjection,
                                           const TransformInterpolationState* previousState) {
    return compareTraits(current, matrixTraits(current, currentProjection), previous,
                         matrixTraits(previous, previousProjection), previousState);
}

} // namespace Vexil
