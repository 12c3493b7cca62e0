// The "Vexil Idle" thread: while the configuration asks for idle work, one work group on the
// workload's render worker whenever that worker is free, a millisecond apart, so that the GPU
// does not drop its clocks between the game's frames (never on a device that runs on the processor).

#include "vexil/render_worker.h"
#include "vexil/shader_library.h"
#include "vexil/thread.h"
#include "vexil/workload_queue.h"

namespace Vexil {

bool WorkloadQueue::idleStep() {
    {
        std::unique_lock lock(idleMutex);
        idleCondition.wait(lock, [&] { return idleWorkActive || !running.load(); });
    }
    if (!running.load()) {
        return false;
    }
    bool dispatched = false;
    if (worker != nullptr && shaderLibrary != nullptr && shaderLibrary->idle.getPipeline() != nullptr &&
        workerMutex.try_lock()) {
        std::lock_guard workerLock(workerMutex, std::adopt_lock);
        trelm::RenderCommandList* list = worker->commandList.get();
        list->begin();
        list->setPipeline(shaderLibrary->idle.getPipeline());
        list->setComputePipelineLayout(shaderLibrary->idle.pipelineLayout.get());
        list->dispatch(1, 1, 1);
        list->end();
        worker->execute();
        worker->wait();
        dispatched = true;
    }
    Thread::sleepMilliseconds(1);
    return dispatched;
}

} // namespace Vexil
