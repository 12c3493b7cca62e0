// Lines, drawn as two triangles, and the vertex depth test's start and end around the triangles
// it covers.

#include <cstdint>

#include "vexil/rsp.h"
#include "vexil/state.h"

namespace Vexil {

// Turns a line into a quad of four copied vertices and brackets depth-tested triangles with
// degenerate ones that carry the test's state. Both jobs go through drawIndexedTri, whose last
// argument marks indices as workload vertices instead of slots. Mode bits and test flags are
// changed before the triangles and put back after them, so that the draws see them and later draws
// do not.
void RSP::drawIndexedLine(uint32_t a, uint32_t b, uint8_t width) {
    Workload* target = parentState.currentWorkload();
    // An OR is at least as large as either operand, so this one comparison catches an index past
    // the last slot in a or b.
    if ((a | b) > VertexCount - 1 || target == nullptr) {
        return;
    }
    Workload& workload = *target;
    uint32_t ends[2] = {};
    if (!workloadVertex(workload, a, ends[0]) || !workloadVertex(workload, b, ends[1])) {
        return;
    }
    // Marked used after both lookups have succeeded, so a line dropped above leaves no mark.
    setUsed(b);
    setUsed(a);

    // The quad's half width in pixels.
    const float half = (float(width) * 0.5f + 1.5f) * 0.5f;
    uint32_t corners[4];
    for (uint32_t k = 0; k < 4; k++) {
        const uint32_t end = ends[k < 2 ? 0 : 1];
        const uint32_t other = ends[k < 2 ? 1 : 0];
        corners[k] = copyVertex(end);
        // The entry's first word packs the vertex number above a two-bit kind; the second packs
        // the far end, the side bit and the 8-bit width.
        workload.srcModifyPos.push_back(corners[k] * 4 + uint32_t(ModifyPositionKind::LineExpand));
        workload.srcModifyPos.push_back((other << 9) | ((k & 1) << 8) | width);
        const float endX = workload.screenPositions[size_t(end) * 4];
        const float endY = workload.screenPositions[size_t(end) * 4 + 1];
        const float dx = workload.screenPositions[size_t(other) * 4] - endX;
        const float dy = workload.screenPositions[size_t(other) * 4 + 1] - endY;
        const float lengthSquared = dx * dx + dy * dy;
        // This default direction serves a line of no length, which would otherwise divide by zero.
        float ux = 1.0f;
        float uy = 0.0f;
        if (lengthSquared > 0.0f) {
            const float length = std::sqrt(lengthSquared);
            ux = dx / length;
            uy = dy / length;
        }
        // The direction reverses at the second end, so the same k & 1 falls on the other side
        // there and the corners run round the quad. From (0, 0) to (10, 0) with width 1, half is 1
        // and the corners are (0, 1), (0, -1), (10, -1), (10, 1).
        const float side = (k & 1) != 0 ? -half : half;
        workload.screenPositions[size_t(corners[k]) * 4] = endX - uy * side;
        workload.screenPositions[size_t(corners[k]) * 4 + 1] = endY + ux * side;
        if (corners[k] < workload.vertexStatus.size()) {
            workload.vertexStatus[corners[k]] = VertexStatus::of(workload.clipPositions[size_t(corners[k]) * 4 + 3],
                                                                 workload.screenPositions[size_t(corners[k]) * 4],
                                                                 workload.screenPositions[size_t(corners[k]) * 4 + 1]);
        }
    }

    // Lines are never culled.
    const uint32_t cullBits = geometryMode() & cullBothMask;
    // Just the bits found set are cleared, so setting them again afterwards restores the mode
    // exactly.
    if (cullBits != 0) {
        clearGeometryMode(cullBits);
    }
    drawIndexedTri(corners[0], corners[1], corners[2], true);
    drawIndexedTri(corners[0], corners[2], corners[3], true);
    if (cullBits != 0) {
        setGeometryMode(cullBits);
    }
}

void RSP::startVertexTestZ(uint8_t index) {
    vertexTestZ = 1;
    // The workload index is kept because the slot may be loaded with another vertex before
    // endVertexTestZ runs.
    vertexTestIndex = vertexIndices[index];
    parentState.markChange(DrawAttribute::Extended);
    drawIndexedTri(index, index, index);
    // The flag drops back at once, so that the opening triangle alone carries the value 1.
    vertexTestZ = 0;
    parentState.markChange(DrawAttribute::Extended);
}

void RSP::endVertexTestZ() {
    vertexTestZ = 2;
    parentState.markChange(DrawAttribute::Extended);
    // Passes the index saved by startVertexTestZ, which is a workload index already, hence the
    // final true.
    drawIndexedTri(vertexTestIndex, vertexTestIndex, vertexTestIndex, true);
    vertexTestZ = 0;
    parentState.markChange(DrawAttribute::Extended);
}

} // namespace Vexil
