/*
 * Makes the fake device's objects and plays recorded command lists on the CPU. Queue, buffer,
 * fence and list creations consult a Failure setting and give back null, an object marked invalid
 * or a working one; queues and buffers are also noted in the device under its mutex. A list's
 * recorded copies move bytes between host vectors when the queue executes it, before the fence is
 * marked signalled.
 */
#include "fake_render_device.h"

#include <cstring>

namespace vexil_test {

namespace {

template <typename Fake>
std::unique_ptr<Fake> makeWith(Failure failure) {
    if (failure == Failure::Null) {
        return nullptr;
    }
    auto object = std::make_unique<Fake>();
    // Invalid still yields an object, so a caller has to test isValid() as well as the pointer.
    object->valid = failure != Failure::Invalid;
    return object;
}

} // namespace

std::unique_ptr<RenderCommandList> FakeCommandQueue::createCommandList() {
    return makeWith<FakeCommandList>(listFailure);
}

void FakeCommandQueue::executeCommandLists(const RenderCommandList** commandLists, uint32_t commandListCount,
                                           RenderCommandSemaphore**, uint32_t, RenderCommandSemaphore**, uint32_t,
                                           RenderCommandFence* signalFence) {
    executions++;
    for (uint32_t i = 0; i < commandListCount; i++) {
        const auto* list = static_cast<const FakeCommandList*>(commandLists[i]);
        for (const FakeCommand& command : list->commands) {
            if (command.kind != FakeCommand::Kind::Copy) {
                continue;
            }
            auto* dst = static_cast<FakeBuffer*>(command.dst);
            auto* src = static_cast<FakeBuffer*>(command.src);
            // A copy that would pass the end of either buffer is dropped whole, not clipped: in
            // 16-byte buffers, offset 8 with size 8 fits (16 <= 16), while size 9 moves nothing.
            if (command.dstOffset + command.size <= dst->memory.size() &&
                command.srcOffset + command.size <= src->memory.size()) {
                std::memcpy(dst->memory.data() + command.dstOffset, src->memory.data() + command.srcOffset,
                            command.size);
            }
        }
    }
    if (signalFence != nullptr) {
        static_cast<FakeCommandFence*>(signalFence)->signalled = true;
    }
}

void FakeCommandQueue::waitForCommandFence(RenderCommandFence* fence) {
    waits++;
    // Never blocks, since the copies ran inside executeCommandLists; the fence goes back to
    // unsignalled, ready for another submission.
    static_cast<FakeCommandFence*>(fence)->signalled = false;
}

std::unique_ptr<RenderCommandQueue> FakeRenderDevice::createCommandQueue(RenderCommandListType type) {
    std::unique_ptr<FakeCommandQueue> queue = makeWith<FakeCommandQueue>(queueFailure);
    if (queue) {
        queue->type = type;
        // The queue keeps its own copy, so a later change of the device's setting reaches only
        // queues made afterwards.
        queue->listFailure = listFailure;
        std::lock_guard lock(mutex);
        queues.push_back(queue.get());
    }
    return queue;
}

std::unique_ptr<RenderBuffer> FakeRenderDevice::createBuffer(const RenderBufferDesc& desc) {
    if (bufferFailure == Failure::Null) {
        return nullptr;
    }
    // makeWith default-constructs its object, but FakeBuffer needs the description to size its
    // memory, so the failure cases are spelled out here.
    auto buffer = std::make_unique<FakeBuffer>(desc);
    buffer->valid = bufferFailure != Failure::Invalid;
    buffer->failMap = failMaps;
    std::lock_guard lock(mutex);
    buffers.push_back(buffer.get());
    return buffer;
}

std::unique_ptr<RenderCommandFence> FakeRenderDevice::createCommandFence() {
    return makeWith<FakeCommandFence>(fenceFailure);
}

} // namespace vexil_test
