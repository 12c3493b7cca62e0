/*
 * Finds the draw calls under a point of the picture and lists them nearest first, and also places
 * the picture and builds labels. Picking walks the frame in draw order, tests rectangles by their
 * bounds and other calls triangle by triangle, and gives each hit a depth to sort by. The
 * debugger's call list is replaced only when something was hit.
 */
#include "vexil/picking.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "vexil/workload.h"

namespace Vexil::Inspector {

namespace {

// A smaller depth puts the call earlier in the list.
struct Hit {
    CallIndices indices;
    float depth = 0.0f;
};

struct PickVertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// Vertex `index` of a four-float array; false when the array does not hold it.
bool readVertex(const VertexArray<float>& positions, uint64_t index, PickVertex& out) {
    // A vertex takes four floats, so 8 floats hold vertices 0 and 1. Testing the end of the vertex
    // also rejects a partly stored last one.
    if ((index + 1) * 4 > positions.size()) {
        return false;
    }
    const float* p = positions.data() + index * 4;
    out = {p[0], p[1], p[2]};
    return true;
}

// The depth at which the triangle's x-y plane holds the point, when it does.
bool triangleDepth(const PickVertex& a, const PickVertex& b, const PickVertex& c, float x, float y, float& depth) {
    // Twice the signed area of the triangle. The numerators of u and w change sign with it, so
    // both winding orders are accepted.
    const float d = (c.x - b.x) * a.y - c.x * b.y + (b.y - c.y) * a.x + b.x * c.y;
    const float u = (c.x * a.y - c.y * a.x + (c.y - a.y) * x + (a.x - c.x) * y) / d;
    const float w = (b.y * a.x - b.x * a.y + (a.y - b.y) * x + (b.x - a.x) * y) / d;
    // A degenerate triangle divides by zero: its weights are infinite or NaN and fail every test.
    if (!(u >= 0.0f && w >= 0.0f && u + w <= 1.0f)) {
        return false;
    }
    // u is the weight of b and w that of c. For a = (0, 0, 0.2), b = (4, 0, 0.6), c = (0, 4, 0.2)
    // and the point (1, 1), d is 16, u and w are 0.25, and the depth is 0.2 + 0.4 * 0.25 = 0.3.
    depth = a.z + (b.z - a.z) * u + (c.z - a.z) * w;
    return true;
}

// The triangle's vertices: screen positions through the face indices for the signal processor's
// projections, the raw triangle vertices otherwise.
bool triangleVertices(const Workload& workload, const Projection& projection, const DrawCall& call, uint32_t t,
                      PickVertex (&vertices)[3]) {
    for (uint32_t k = 0; k < 3; k++) {
        if (projection.usesRSPTransforms()) {
            // Three indices per triangle: with a start of 30, corner 1 of triangle 2 is entry 30 +
            // 6 + 1 = 37. The 64-bit sum cannot wrap back into the valid range.
            const uint64_t face = uint64_t(call.faceIndicesStart) + 3ull * t + k;
            if (face >= workload.srcFaceIndices.size() ||
                !readVertex(workload.screenPositions, workload.srcFaceIndices[face], vertices[k])) {
                return false;
            }
        } else if (!readVertex(workload.rdpPositions, uint64_t(call.rdpFaceIndicesStart) + 3ull * t + k, vertices[k])) {
            return false;
        }
    }
    return true;
}

} // namespace

// Returns false when no layout can be made and then leaves viewport and scissor as they were, so
// use them only after a true result.
bool placePicture(uint32_t swapChainWidth, uint32_t swapChainHeight, const VI& vi, const float pictureScale[2],
                  uint32_t divisor, bool useVI, trelm::RenderViewport& viewport, trelm::RenderRect& scissor) {
    VIOutputInput input;
    input.vi = vi;
    input.removeBlackBorders = useVI;
    input.resolutionScale[0] = pictureScale[0];
    input.resolutionScale[1] = pictureScale[1];
    input.downsampleFactor = divisor;
    input.swapChainWidth = swapChainWidth;
    input.swapChainHeight = swapChainHeight;
    const std::optional<VIOutputLayout> layout = viOutputLayout(input);
    if (!layout) {
        return false;
    }
    viewport = layout->viewport;
    scissor = layout->scissor;
    return true;
}

bool pickDrawCalls(DebuggerState& debugger, const Workload& workload, float x, float y) {
    // Rectangles are tested in quarter pixels, so x = 10.3 becomes 41. Triangles use the unscaled
    // x and y.
    const int32_t px = int32_t(std::lroundf(x * 4.0f));
    const int32_t py = int32_t(std::lroundf(y * 4.0f));
    const uint32_t total = workload.drawCallCount;
    std::vector<Hit> hits;
    // Counts draw calls over the whole frame. It advances in the loop header so that the continue
    // for rectangles cannot skip it.
    uint32_t n = 0;
    const uint32_t pairCount = std::min<uint32_t>(workload.fbPairs.count, uint32_t(workload.fbPairs.pairs.size()));
    for (uint32_t p = 0; p < pairCount; p++) {
        const FramebufferPair& pair = workload.fbPairs.pairs[p];
        const uint32_t projectionCount = std::min<uint32_t>(pair.projectionCount, uint32_t(pair.projections.size()));
        for (uint32_t j = 0; j < projectionCount; j++) {
            const Projection& projection = pair.projections[j];
            const uint32_t callCount =
                std::min<uint32_t>(projection.drawCallCount, uint32_t(projection.drawCalls.size()));
            for (uint32_t i = 0; i < callCount; i++, n++) {
                const DrawCall& call = projection.drawCalls[i];
                if (projection.type == ProjectionType::Rectangle) {
                    // Without a draw-call count there is no depth to give a rectangle.
                    if (total != 0 && call.rect.containsPoint(px, py)) {
                        // Later rectangles get smaller depths and so come out nearer: with 4 calls
                        // in total, call 0 gets 1.0 and call 3 gets 0.25.
                        hits.push_back({{p, j, i}, 1.0f - float(n) / float(total)});
                    }
                    continue;
                }
                for (uint32_t t = 0; t < call.triangleCount; t++) {
                    PickVertex vertices[3];
                    float depth = 0.0f;
                    if (!triangleVertices(workload, projection, call, t, vertices)) {
                        break;
                    }
                    if (triangleDepth(vertices[0], vertices[1], vertices[2], x, y, depth) && depth >= 0.0f &&
                        depth <= 1.0f) {
                        // The call's first triangle to pass supplies its depth, and the rest are
                        // skipped. The range test before it also rejects NaN, which would break
                        // the ordering the sort needs.
                        hits.push_back({{p, j, i}, depth});
                        break;
                    }
                }
            }
        }
    }
    if (hits.empty()) {
        return false;
    }
    // A stable sort keeps hits of equal depth in draw order.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.depth < b.depth; });
    debugger.callList.clear();
    std::set<CallIndices> listed;
    for (const Hit& hit : hits) {
        if (listed.insert(hit.indices).second) {
            debugger.callList.push_back(hit.indices);
        }
    }
    return true;
}

std::string framebufferLabel(uint32_t pairIndex) { return "Framebuffers #" + std::to_string(pairIndex); }

std::string callTypeName(const Workload& workload, uint32_t pairIndex, uint32_t projectionIndex) {
    const char* name = "Unknown";
    // Both indices are checked against count and array size, so a stale selection reads "Unknown
    // #" with its projection index.
    if (pairIndex < workload.fbPairs.count && pairIndex < workload.fbPairs.pairs.size()) {
        const FramebufferPair& pair = workload.fbPairs.pairs[pairIndex];
        if (projectionIndex < pair.projectionCount && projectionIndex < pair.projections.size()) {
            switch (pair.projections[projectionIndex].type) {
            case ProjectionType::Perspective: name = "Perspective"; break;
            case ProjectionType::Orthographic: name = "Orthographic"; break;
            case ProjectionType::Rectangle: name = "Rectangle"; break;
            case ProjectionType::Triangle: name = "Triangle"; break;
            default: break;
            }
        }
    }
    return std::string(name) + " #" + std::to_string(projectionIndex);
}

} // namespace Vexil::Inspector
