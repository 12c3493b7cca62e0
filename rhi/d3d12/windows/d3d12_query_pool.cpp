// Timestamp queries: the command list resolves each query into the pool's readback buffer at 8
// bytes per query; queryResults reads them back as nanoseconds.
#include <cstring>

#include "d3d12_commands.h"

namespace trelm {

// Turns GPU timestamps into nanoseconds on the CPU side. Construction makes the query heap and a
// readback buffer for the same number of queries; queryResults copies that buffer into results and
// converts it there. A failed heap leaves results empty, so a later read does nothing. The GPU
// must have finished the resolve before queryResults is called.
D3D12QueryPool::D3D12QueryPool(D3D12Device* owner, uint32_t queryCount) : device(owner) {
    D3D12_QUERY_HEAP_DESC heapDesc = {};
    heapDesc.Type = D3D12_QUERY_HEAP_TYPE_TIMESTAMP;
    heapDesc.Count = queryCount;
    heapDesc.NodeMask = 0;
    const HRESULT result = device->d3d->CreateQueryHeap(&heapDesc, IID_PPV_ARGS(&d3d));
    if (FAILED(result)) {
        printD3D12Error("CreateQueryHeap", result);
        d3d = nullptr;
        return;
    }
    RenderBufferDesc bufferDesc;
    bufferDesc.size = uint64_t(queryCount) * 8;
    bufferDesc.heapType = RenderHeapType::READBACK;
    bufferDesc.flags = RenderBufferFlag::NONE;
    readbackBuffer = device->createBuffer(bufferDesc);
    results.assign(queryCount, 0);
}

D3D12QueryPool::~D3D12QueryPool() {
    readbackBuffer.reset();
    releaseCom(d3d);
}

void D3D12QueryPool::queryResults() {
    if (d3d == nullptr || readbackBuffer == nullptr || results.empty()) {
        return;
    }
    const RenderRange readRange = {0, results.size() * sizeof(uint64_t)};
    const void* ticks = readbackBuffer->map(0, &readRange);
    if (ticks == nullptr) {
        return;
    }
    memcpy(results.data(), ticks, results.size() * sizeof(uint64_t));
    // The empty range tells D3D12 that the CPU changed nothing in the buffer.
    const RenderRange nothingWritten = {0, 0};
    readbackBuffer->unmap(0, &nothingWritten);
    // Raw ticks are copied afresh by each call, so no value is converted twice. At 10 MHz, 25
    // ticks become 2500 ns.
    for (uint64_t& value : results) {
        value = d3d12TimestampNanoseconds(value, device->timestampFrequency);
    }
}

} // namespace trelm
