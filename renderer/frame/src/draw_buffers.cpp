/*
 * Sends a workload's CPU arrays to the GPU in increments and sizes its output buffers. A table of
 * upload rules is matched against a visitor that pairs ranged arrays with their containers, so
 * counting and uploading walk the same list. The order of calls matters: recordCounts sets the
 * range ends, upload sends what lies between start and end, and commitRanges then moves each start
 * up to its end, so the next upload carries only appended elements. The ranges and buffers live in
 * the workload itself, which the slot functions at the end construct and destroy in storage
 * supplied by the caller.
 */
#include "vexil/draw_buffers.h"

#include <new>

#include "vexil/buffer_uploader.h"
#include "vexil/render_worker.h"

namespace Vexil {

namespace {

using trelm::RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT;
using trelm::RenderBufferFlag::FORMATTED;
using trelm::RenderBufferFlag::INDEX;
using trelm::RenderBufferFlag::STORAGE;
using trelm::RenderBufferFlag::UNORDERED_ACCESS;
using trelm::RenderBufferFlag::VERTEX;

// How DrawBuffers::upload hands an array to the uploader.
struct UploadRule {
    DrawArray array;
    trelm::RenderBufferFlags flags;
    trelm::RenderFormat formats[2]; // UNKNOWN ends the list
};

constexpr UploadRule UploadRules[] = {
    {DrawArray::Positions, FORMATTED, {trelm::R32_FLOAT}},
    {DrawArray::Velocities, FORMATTED, {trelm::R32_FLOAT}},
    {DrawArray::TexCoords, FORMATTED, {trelm::R32_FLOAT}},
    {DrawArray::TexCoordVelocities, FORMATTED, {trelm::R32_FLOAT}},
    {DrawArray::Colors, FORMATTED | STORAGE, {trelm::R8_UINT, trelm::R8_SINT}},
    {DrawArray::ViewProjIndices, FORMATTED | STORAGE, {trelm::R16_UINT}},
    {DrawArray::WorldIndices, FORMATTED | STORAGE, {trelm::R16_UINT}},
    {DrawArray::FogIndices, FORMATTED | STORAGE, {trelm::R16_UINT}},
    {DrawArray::LightIndices, FORMATTED | STORAGE, {trelm::R16_UINT}},
    {DrawArray::LightCounts, FORMATTED | STORAGE, {trelm::R8_UINT}},
    {DrawArray::LookAtIndices, FORMATTED | STORAGE, {trelm::R16_UINT}},
    {DrawArray::FaceIndices, INDEX | STORAGE, {}}, // plus acceleration-structure input with ray tracing
    {DrawArray::ModifyPositions, FORMATTED, {trelm::R32_UINT}},
    {DrawArray::RDPParams, STORAGE, {}},
    {DrawArray::RenderParams, STORAGE, {}},
    {DrawArray::RDPTiles, STORAGE, {}},
    {DrawArray::RSPViewports, STORAGE, {}},
    {DrawArray::RSPFogs, STORAGE, {}},
    {DrawArray::RSPLights, STORAGE, {}},
    {DrawArray::RSPLookAts, STORAGE, {}},
    {DrawArray::RDPPositions, VERTEX, {}},
    {DrawArray::RDPTexCoords, VERTEX, {}},
    {DrawArray::RDPColors, VERTEX, {}},
};

// Arrays with a GPU copy that other code uploads: the records of the full sync, the two transform
// arrays and the GPU tiles the framebuffer renderer fills.
constexpr DrawArray UploadedElsewhere[] = {DrawArray::Materials, DrawArray::ViewProjTransforms,
                                           DrawArray::WorldTransforms, DrawArray::GPUTiles};

// Counts, at compile time, how often each array occurs across the two tables: exactly once if it
// has a GPU copy, otherwise not at all. TextureTiles is in neither table, so hasGPUCopy must be
// false for it.
constexpr bool uploadRulesCoverTheSlots() {
    for (uint32_t i = 0; i < RangedArrayCount; i++) {
        uint32_t listed = 0;
        for (const UploadRule& rule : UploadRules) {
            listed += uint32_t(rule.array) == i ? 1 : 0;
        }
        for (DrawArray array : UploadedElsewhere) {
            listed += uint32_t(array) == i ? 1 : 0;
        }
        if (listed != (hasGPUCopy(DrawArray(i)) ? 1u : 0u)) {
            return false;
        }
    }
    return true;
}
static_assert(uploadRulesCoverTheSlots(), "every draw buffer slot is uploaded exactly once, here or by its own code");
// Ties the tables to the number of slots, so adding a slot without deciding who uploads it stops
// the build.
static_assert(std::size(UploadRules) + std::size(UploadedElsewhere) == DrawBufferCount);

// Calls visit(array, elements) for each of the ranged arrays, in range order.
template <typename Visitor>
void forEachRangedArray(Workload& w, Visitor&& visit) {
    // The pairing is written by hand, and the assertions above check the tables, not this list. An
    // array with an upload rule must also be visited here, or its request stays unfilled.
    visit(DrawArray::Positions, w.srcPos);
    visit(DrawArray::Velocities, w.srcVel);
    visit(DrawArray::TexCoords, w.srcTc);
    visit(DrawArray::TexCoordVelocities, w.srcTcVel);
    visit(DrawArray::Colors, w.srcCol);
    visit(DrawArray::ViewProjIndices, w.srcViewProjIndices);
    visit(DrawArray::WorldIndices, w.srcWorldIndices);
    visit(DrawArray::FogIndices, w.srcFogIndices);
    visit(DrawArray::LightIndices, w.srcLightIndices);
    visit(DrawArray::LightCounts, w.srcLightCounts);
    visit(DrawArray::LookAtIndices, w.srcLookAtIndices);
    visit(DrawArray::FaceIndices, w.srcFaceIndices);
    visit(DrawArray::ModifyPositions, w.srcModifyPos);
    visit(DrawArray::RDPParams, w.instanceRDPParams);
    visit(DrawArray::Materials, w.materials);
    visit(DrawArray::RenderParams, w.dynamicRenderParams);
    visit(DrawArray::ViewProjTransforms, w.viewProjTransforms);
    visit(DrawArray::WorldTransforms, w.worldTransforms);
    visit(DrawArray::RDPTiles, w.rdpTiles);
    visit(DrawArray::GPUTiles, w.gpuTiles);
    visit(DrawArray::TextureTiles, w.textureTiles);
    visit(DrawArray::RSPViewports, w.rspViewports);
    visit(DrawArray::RSPFogs, w.rspFogs);
    visit(DrawArray::RSPLights, w.rspLights);
    visit(DrawArray::RSPLookAts, w.rspLookAts);
    visit(DrawArray::LoadOperations, w.loadOperations);
    visit(DrawArray::RDPPositions, w.rdpPositions);
    visit(DrawArray::RDPTexCoords, w.rdpTexCoords);
    visit(DrawArray::RDPColors, w.rdpColors);
}

} // namespace

void DrawBuffers::recordCounts() {
    forEachRangedArray(workload, [&](DrawArray array, const auto& elements) {
        // The end is the total element count, not the number added; start stays where the last
        // commit left it.
        workload.drawRanges[uint32_t(array)].end = elements.size();
    });
}

void DrawBuffers::upload(RenderWorker* worker, BufferUploader& uploader) {
    const bool raytracing = worker->device->getCapabilities().raytracing;
    // One request per rule, at the rule's own index, so the requests follow the order of the table
    // rather than that of the ranges.
    std::vector<BufferUploader::Upload> uploads(std::size(UploadRules));
    forEachRangedArray(workload, [&](DrawArray array, const auto& elements) {
        for (size_t i = 0; i < std::size(UploadRules); i++) {
            const UploadRule& rule = UploadRules[i];
            if (rule.array != array) {
                continue;
            }
            BufferUploader::Upload& upload = uploads[i];
            const DrawRange& range = workload.drawRanges[uint32_t(array)];
            // The pointer is to the array's first element, while begin and end are element
            // indices. With 300 elements committed and 420 recorded, the request covers 300 to
            // 420.
            upload.data = elements.data();
            upload.begin = range.start;
            upload.end = range.end;
            upload.stride = sizeof(typename std::decay_t<decltype(elements)>::value_type);
            upload.bufferFlags = rule.flags;
            if (array == DrawArray::FaceIndices && raytracing) {
                upload.bufferFlags |= ACCELERATION_STRUCTURE_INPUT;
            }
            // Formats left out of a rule are skipped, so Colors asks for two, Positions for one
            // and RDPParams for none.
            for (trelm::RenderFormat format : rule.formats) {
                if (format != trelm::UNKNOWN) {
                    upload.formats.push_back(format);
                }
            }
            upload.target = &workload.drawBuffers[drawBufferSlot(array)];
        }
    });
    uploader.submit(worker, uploads);
}

// Bytes needed by one output buffer. For 100 vertices, buffer 1 needs 800 and the other per-vertex
// ones 1600; buffer 6 depends on the index count alone, at 4 bytes each.
uint64_t DrawBuffers::outputBufferNeed(uint32_t index, uint64_t vertices, uint64_t secondIndices) {
    if (index == 1) {
        return 8 * vertices;
    }
    return index == 6 ? 4 * secondIndices : 16 * vertices;
}

// Adds half as much again, then rounds up to a multiple of 256, so slow growth does not recreate
// the buffer each time: 1600 becomes 2400, then 2560.
uint64_t DrawBuffers::outputBufferCapacity(uint64_t need) { return (need + need / 2 + 255) & ~uint64_t(255); }

void DrawBuffers::ensureCapacity(trelm::RenderDevice* device) {
    const bool raytracing = device->getCapabilities().raytracing;
    const uint64_t vertices = workload.srcWorldIndices.size();
    for (uint32_t i = 0; i < OutputBufferCount; i++) {
        OutputBuffer& output = workload.outputBuffers[i];
        const uint64_t need = outputBufferNeed(i, vertices, workload.secondIndexCount);
        // Buffers only grow. A need of zero also ends here, so an unused output may have no buffer
        // at all.
        if (output.capacity >= need) {
            continue;
        }
        trelm::RenderBufferDesc desc;
        desc.size = outputBufferCapacity(need);
        desc.heapType = trelm::RenderHeapType::DEFAULT;
        if (i < 3) {
            desc.flags = VERTEX | STORAGE | UNORDERED_ACCESS;
        } else if (i < 6) {
            desc.flags = STORAGE | UNORDERED_ACCESS;
            if (i == 3 && raytracing) {
                desc.flags |= ACCELERATION_STRUCTURE_INPUT;
            }
        } else {
            desc.flags = INDEX | STORAGE | UNORDERED_ACCESS;
        }
        // The new buffer does not take over the old contents, so writtenBytes goes back to zero
        // with it.
        output.buffer = device->createBuffer(desc);
        output.capacity = desc.size;
        output.writtenBytes = 0;
    }
}

// Must follow upload: once start equals end, those elements are no longer part of any request.
void DrawBuffers::commitRanges() {
    for (DrawRange& range : workload.drawRanges) {
        range.start = range.end;
    }
}

// Constructs in place; the storage must be large enough and aligned for a Workload.
Workload* WorkloadSlot::init(void* storage) { return new (storage) Workload(); }

// Runs the destructor only. The storage stays with whoever provided it.
void WorkloadSlot::destroy(Workload* slot) { slot->~Workload(); }

} // namespace Vexil
