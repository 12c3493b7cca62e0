#pragma once
// The GPU half of a workload: its draw buffers (the GPU copies of the ranged draw data arrays,
// uploaded through a buffer uploader range by range) and the seven output buffers of the
// vertex-processing pass, and the construction and destruction of a workload slot in place.
//
// Called on the thread that owns the workload (the Gfx Thread at the full sync). Buffers grow
// geometrically and are never shrunk; a buffer is replaced only after the fence of the last
// submission that used the workload, which the ring's hand-over guarantees.

#include <cstdint>

#include "trelm/render_interface.h"
#include "vexil/workload.h"

namespace Vexil {

class BufferUploader;
struct RenderWorker;

class DrawBuffers {
public:
    explicit DrawBuffers(Workload& owner) : workload(owner) {}

    // Each ranged array's element count becomes its range end.
    void recordCounts();
    // Hands every array this code uploads to the uploader with its range, element size, buffer
    // flags, view formats and slot; the arrays stay unchanged until the uploader's wait.
    void upload(RenderWorker* worker, BufferUploader& uploader);
    // Grows the output buffers to the workload's vertex and second-index counts.
    void ensureCapacity(trelm::RenderDevice* device);
    // Every range start becomes its end: the next upload copies only what was appended.
    void commitRanges();

    // Bytes output buffer `index` needs for `vertices` vertices and `secondIndices` indices: the
    // first three are the transformed positions, texture coordinates and colours the draws read as
    // vertex buffers, the next three the vertex-processing pass's further outputs, the seventh the
    // second index buffer.
    static uint64_t outputBufferNeed(uint32_t index, uint64_t vertices, uint64_t secondIndices);
    // 1.5 times the need, rounded up to a multiple of 256.
    static uint64_t outputBufferCapacity(uint64_t need);

    Workload& workload;
};

// A workload slot of the ring, constructed and destroyed in place.
struct WorkloadSlot {
    // Constructs an empty workload in `storage` (sizeof(Workload) bytes aligned for it).
    static Workload* init(void* storage);
    // Destroys it, releasing every array and GPU buffer it owns.
    static void destroy(Workload* slot);
};

} // namespace Vexil
