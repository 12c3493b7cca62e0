#pragma once
// A named command queue with one command list and one fence, used in a strict
// record-execute-wait rhythm. No lock: one thread at a time records and executes on a worker
// (owners that share one guard it with their own mutex).

#include <memory>
#include <string>

#include "trelm/render_interface.h"

namespace Vexil {

struct RenderWorker {
    trelm::RenderDevice* device = nullptr; // not owned
    std::string name;
    std::unique_ptr<trelm::RenderCommandQueue> commandQueue;
    std::unique_ptr<trelm::RenderCommandList> commandList;
    std::unique_ptr<trelm::RenderCommandFence> commandFence;

    // Creates the queue, its list and the fence, in this order. A creation that fails is printed
    // ("Vexil: <call> failed for the render worker \"<name>\".") and leaves the worker invalid.
    RenderWorker(trelm::RenderDevice* device, const std::string& name, trelm::RenderCommandListType type);
    // Releases the fence, the list and the queue; does not wait for the fence.
    ~RenderWorker();
    RenderWorker(const RenderWorker&) = delete;
    RenderWorker& operator=(const RenderWorker&) = delete;

    bool valid() const;
    // Submits the one list, signalling the fence. Nothing happens on an invalid worker.
    void execute();
    // Blocks until the fence of the last execution was signalled.
    void wait();

private:
    bool valid_ = false;
};

// Begins the worker's list; at the end of the scope ends it, executes it and waits.
class RenderWorkerExecution {
public:
    explicit RenderWorkerExecution(RenderWorker* worker);
    ~RenderWorkerExecution();
    RenderWorkerExecution(const RenderWorkerExecution&) = delete;
    RenderWorkerExecution& operator=(const RenderWorkerExecution&) = delete;

private:
    RenderWorker* worker_;
};

} // namespace Vexil
