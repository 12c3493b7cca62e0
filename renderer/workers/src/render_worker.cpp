/*
 * Builds a queue, list and fence as one unit and runs the list to completion. The constructor sets
 * `valid_` only after all three exist, and the other methods and the scope guard do nothing
 * without it. The guard opens the list, its user records, and its destructor closes, submits and
 * blocks.
 */
#include "vexil/render_worker.h"
#include "platform/log.h"

#include <cstdio>

namespace Vexil {

namespace {

template <typename T>
bool created(const std::unique_ptr<T>& object, const char* call, const std::string& worker) {
    if (object && object->isValid()) {
        return true;
    }
    platform::log_error("renderer", "Vexil: {} failed for the render worker \"{}\".", call, worker.c_str());
    return false;
}

} // namespace

RenderWorker::RenderWorker(trelm::RenderDevice* owner, const std::string& workerName, trelm::RenderCommandListType type)
    : device(owner), name(workerName) {
    commandQueue = device->createCommandQueue(type);
    if (!created(commandQueue, "createCommandQueue", name)) {
        // Returning early leaves the later members null and `valid_` false; the list cannot be
        // made without the queue.
        return;
    }
    commandList = commandQueue->createCommandList();
    if (!created(commandList, "createCommandList", name)) {
        return;
    }
    commandFence = device->createCommandFence();
    if (!created(commandFence, "createCommandFence", name)) {
        return;
    }
    valid_ = true;
}

RenderWorker::~RenderWorker() {
    commandFence.reset();
    // The list was created from the queue, so it is released first.
    commandList.reset();
    commandQueue.reset();
}

bool RenderWorker::valid() const { return valid_; }

void RenderWorker::execute() {
    if (!valid_) {
        return;
    }
    const trelm::RenderCommandList* lists[] = {commandList.get()};
    commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, commandFence.get());
}

void RenderWorker::wait() {
    if (!valid_) {
        return;
    }
    commandQueue->waitForCommandFence(commandFence.get());
}

RenderWorkerExecution::RenderWorkerExecution(RenderWorker* worker) : worker_(worker) {
    // The pointer is used unchecked and must outlive the guard.
    if (worker_->valid()) {
        worker_->commandList->begin();
    }
}

RenderWorkerExecution::~RenderWorkerExecution() {
    if (!worker_->valid()) {
        return;
    }
    worker_->commandList->end();
    worker_->execute();
    // Because this blocks, resources used by the recorded commands must live until the scope ends,
    // but no longer.
    worker_->wait();
}

} // namespace Vexil
