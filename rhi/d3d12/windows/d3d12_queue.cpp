// Queues, fences and semaphores, all three built on ID3D12Fence values. A fence's value grows by one
// per submission that signals it and wakes one CPU wait through its auto-reset event; a
// semaphore's value grows by one per signal, and waits are for the value it has now.
#include "d3d12_commands.h"
#include "platform/log.h"

namespace trelm {

// Submits command lists to D3D12 and orders them on the GPU and against the CPU. A submission
// queues semaphore waits, then the lists, then the semaphore signals and the fence signal, and
// D3D12 runs a queue's operations in that order. A copy queue may first send barriers through
// D3D12HandOverQueue, a direct queue whose fence the copy queue then waits for. Objects whose
// creation failed have a null d3d, which the submission path checks. waitForCommandFence is the
// CPU side: it sleeps on the event that a submission armed.
D3D12CommandQueue::D3D12CommandQueue(D3D12Device* owner, RenderCommandListType queueType)
    : device(owner), type(queueType) {
    D3D12_COMMAND_QUEUE_DESC queueDesc = {};
    switch (type) {
    case RenderCommandListType::DIRECT: queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT; break;
    case RenderCommandListType::COMPUTE: queueDesc.Type = D3D12_COMMAND_LIST_TYPE_COMPUTE; break;
    case RenderCommandListType::COPY: queueDesc.Type = D3D12_COMMAND_LIST_TYPE_COPY; break;
    // Any other type creates no D3D12 queue.
    default: return;
    }
    queueDesc.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
    queueDesc.Flags = D3D12_COMMAND_QUEUE_FLAG_NONE;
    queueDesc.NodeMask = 0;
    const HRESULT result = device->d3d->CreateCommandQueue(&queueDesc, IID_PPV_ARGS(&d3d));
    if (FAILED(result)) {
        printD3D12Error("CreateCommandQueue", result);
        d3d = nullptr;
    }
}

D3D12CommandQueue::~D3D12CommandQueue() { releaseCom(d3d); }

std::unique_ptr<RenderCommandList> D3D12CommandQueue::createCommandList() {
    return std::make_unique<D3D12CommandList>(this);
}

std::unique_ptr<RenderSwapChain> D3D12CommandQueue::createSwapChain(const RenderSwapChainDesc& desc) {
    return std::make_unique<D3D12SwapChain>(this, desc);
}

void D3D12CommandQueue::executeCommandLists(const RenderCommandList** commandLists, uint32_t commandListCount,
                                            RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount,
                                            RenderCommandSemaphore** signalSemaphores, uint32_t signalSemaphoreCount,
                                            RenderCommandFence* signalFence) {
    if (d3d == nullptr) {
        // The flag keeps an unusable queue from logging again on every submission.
        if (!unusableReported_) {
            platform::log_error("d3d12", "A command queue whose creation failed was given work; it is dropped.");
            unusableReported_ = true;
        }
        // Nothing will signal the fence: its wait returns at once rather than never.
        auto* fence = static_cast<D3D12CommandFence*>(signalFence);
        if (fence != nullptr && fence->event != nullptr) {
            SetEvent(fence->event);
        }
        return;
    }
    for (uint32_t i = 0; waitSemaphores != nullptr && i < waitSemaphoreCount; i++) {
        const auto* semaphore = static_cast<const D3D12CommandSemaphore*>(waitSemaphores[i]);
        if (semaphore->d3d != nullptr) {
            // The wait is queued on the GPU and does not block this thread. The signalling
            // submission has to be made first: once it has raised the value from 4 to 5 this waits
            // for 5, but before that it would wait only for 4.
            d3d->Wait(semaphore->d3d, semaphore->value);
        }
    }

    // Textures that copy lists received in a state only a direct queue can leave go back to COMMON
    // there first.
    if (type == RenderCommandListType::COPY) {
        // Kept per thread so that its storage is reused; it still holds the previous call's
        // barriers until cleared.
        thread_local std::vector<D3D12_RESOURCE_BARRIER> handOver;
        handOver.clear();
        for (uint32_t i = 0; commandLists != nullptr && i < commandListCount; i++) {
            const auto* list = static_cast<const D3D12CommandList*>(commandLists[i]);
            const std::vector<D3D12_RESOURCE_BARRIER>& transitions = list->recording.handOver();
            handOver.insert(handOver.end(), transitions.begin(), transitions.end());
        }
        if (!handOver.empty()) {
            // This has to precede the execute call below: handOver adds a wait to the copy queue,
            // and that wait holds back the lists until the barriers have run.
            device->handOverQueue().handOver(handOver, waitSemaphores, waitSemaphoreCount, d3d);
        }
    }

    thread_local std::vector<ID3D12CommandList*> lists;
    lists.clear();
    for (uint32_t i = 0; commandLists != nullptr && i < commandListCount; i++) {
        const auto* list = static_cast<const D3D12CommandList*>(commandLists[i]);
        if (list->d3d != nullptr) {
            lists.push_back(list->d3d);
        }
    }
    // With no usable list the execute call is skipped, but the signals below still go out, so
    // whoever waits for this submission is released.
    if (!lists.empty()) {
        d3d->ExecuteCommandLists(static_cast<UINT>(lists.size()), lists.data());
    }

    for (uint32_t i = 0; signalSemaphores != nullptr && i < signalSemaphoreCount; i++) {
        auto* semaphore = static_cast<D3D12CommandSemaphore*>(signalSemaphores[i]);
        if (semaphore->d3d != nullptr) {
            // Raised before the signal so that the value sent is a new one and later waits pick it
            // up: from 4, this stores 5 and signals 5.
            semaphore->value++;
            d3d->Signal(semaphore->d3d, semaphore->value);
        }
    }

    auto* fence = static_cast<D3D12CommandFence*>(signalFence);
    if (fence != nullptr && fence->d3d != nullptr) {
        // The same value is signalled and tied to the event before it advances. With nextValue at
        // 7, the GPU sets the fence to 7, the event fires at 7 and the next submission uses 8.
        d3d->Signal(fence->d3d, fence->nextValue);
        // Without an event D3D12 would block this thread here until the value is reached.
        if (fence->event != nullptr) {
            const HRESULT result = fence->d3d->SetEventOnCompletion(fence->nextValue, fence->event);
            if (FAILED(result)) {
                printD3D12Error("SetEventOnCompletion", result);
            }
        }
        fence->nextValue++;
    }
}

// Waits on the event alone, without looking at the fence's value. The event resets itself when a
// wait returns, so one submission allows one wait, and a second wait without a new submission does
// not return. A fence that has no event returns at once; fence itself must not be null.
void D3D12CommandQueue::waitForCommandFence(RenderCommandFence* fence) {
    const auto* d3d12Fence = static_cast<const D3D12CommandFence*>(fence);
    if (d3d12Fence->event != nullptr) {
        WaitForSingleObjectEx(d3d12Fence->event, INFINITE, FALSE);
    }
}

// Creates the objects in order of dependence and stops at the first failure. handOver checks all
// five before using them.
D3D12HandOverQueue::D3D12HandOverQueue(D3D12Device* device) {
    D3D12_COMMAND_QUEUE_DESC queueDesc = {};
    queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    queueDesc.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
    HRESULT result = device->d3d->CreateCommandQueue(&queueDesc, IID_PPV_ARGS(&queue_));
    if (FAILED(result)) {
        printD3D12Error("CreateCommandQueue", result);
        queue_ = nullptr;
        return;
    }
    result = device->d3d->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator_));
    if (FAILED(result)) {
        printD3D12Error("CreateCommandAllocator", result);
        allocator_ = nullptr;
        return;
    }
    result =
        device->d3d->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator_, nullptr, IID_PPV_ARGS(&list_));
    if (FAILED(result)) {
        printD3D12Error("CreateCommandList", result);
        list_ = nullptr;
        return;
    }
    // A new command list starts out open, while handOver begins with Reset, which needs a closed
    // one.
    list_->Close();
    result = device->d3d->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence_));
    if (FAILED(result)) {
        printD3D12Error("CreateFence", result);
        fence_ = nullptr;
        return;
    }
    event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (event_ == nullptr) {
        printD3D12Error("CreateEventA", HRESULT_FROM_WIN32(GetLastError()));
    }
}

D3D12HandOverQueue::~D3D12HandOverQueue() {
    // The last hand-over finishes before its list and allocator go.
    if (fence_ != nullptr && event_ != nullptr && fence_->GetCompletedValue() < value_ &&
        SUCCEEDED(fence_->SetEventOnCompletion(value_, event_))) {
        WaitForSingleObjectEx(event_, INFINITE, FALSE);
    }
    if (event_ != nullptr) {
        CloseHandle(event_);
    }
    releaseCom(fence_);
    releaseCom(list_);
    releaseCom(allocator_);
    releaseCom(queue_);
}

// Runs the barriers on the direct queue and makes copyQueue wait for them on the GPU. One
// allocator and one list serve every call, so a call blocks the CPU until the previous hand-over
// is done. When a step fails before the submission, copyQueue gets no wait.
void D3D12HandOverQueue::handOver(const std::vector<D3D12_RESOURCE_BARRIER>& barriers,
                                  RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount,
                                  ID3D12CommandQueue* copyQueue) {
    // Copy queues on different threads can share this object. The lock covers the list and
    // allocator, and keeps the values signalled on the fence in rising order.
    std::lock_guard lock(mutex_);
    if (queue_ == nullptr || allocator_ == nullptr || list_ == nullptr || fence_ == nullptr || event_ == nullptr) {
        return; // its creation printed why; the copy runs without the hand-over
    }
    // D3D12 does not allow an allocator to be reset while the GPU still runs its commands. With
    // value_ at 3 and the fence at 2, the last hand-over is unfinished and the thread sleeps until
    // 3 is signalled.
    if (fence_->GetCompletedValue() < value_) {
        const HRESULT waited = fence_->SetEventOnCompletion(value_, event_);
        if (FAILED(waited)) {
            printD3D12Error("SetEventOnCompletion", waited);
            return;
        }
        WaitForSingleObjectEx(event_, INFINITE, FALSE);
    }
    HRESULT result = allocator_->Reset();
    if (SUCCEEDED(result)) {
        result = list_->Reset(allocator_, nullptr);
    }
    if (FAILED(result)) {
        printD3D12Error("Reset", result);
        return;
    }
    list_->ResourceBarrier(static_cast<UINT>(barriers.size()), barriers.data());
    result = list_->Close();
    if (FAILED(result)) {
        printD3D12Error("Close", result);
        return;
    }
    // The barriers touch the same textures as the copy, so they wait for the same semaphores. A
    // wait does not use up a fence value, so both queues can wait for it.
    for (uint32_t i = 0; waitSemaphores != nullptr && i < waitSemaphoreCount; i++) {
        const auto* semaphore = static_cast<const D3D12CommandSemaphore*>(waitSemaphores[i]);
        if (semaphore->d3d != nullptr) {
            queue_->Wait(semaphore->d3d, semaphore->value);
        }
    }
    ID3D12CommandList* lists[] = {list_};
    queue_->ExecuteCommandLists(1, lists);
    // Signal and wait share the new value: from 3, the direct queue signals 4 and the copy queue
    // waits for 4.
    value_++;
    queue_->Signal(fence_, value_);
    copyQueue->Wait(fence_, value_);
}

// The event is auto-reset and starts unsignalled, as the two FALSE arguments say, so a wait sleeps
// until a submission's value is reached. If only the event fails, the GPU signal still works but
// CPU waits return at once.
D3D12CommandFence::D3D12CommandFence(D3D12Device* owner) : device(owner) {
    const HRESULT result = device->d3d->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&d3d));
    if (FAILED(result)) {
        printD3D12Error("CreateFence", result);
        d3d = nullptr;
        return;
    }
    event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) {
        printD3D12Error("CreateEventA", HRESULT_FROM_WIN32(GetLastError()));
    }
}

D3D12CommandFence::~D3D12CommandFence() {
    releaseCom(d3d);
    if (event != nullptr) {
        CloseHandle(event);
    }
}

// The D3D12 fence starts at the semaphore's own value, so a wait made before the first signal is
// already satisfied.
D3D12CommandSemaphore::D3D12CommandSemaphore(D3D12Device* owner) : device(owner) {
    const HRESULT result = device->d3d->CreateFence(value, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&d3d));
    if (FAILED(result)) {
        printD3D12Error("CreateFence", result);
        d3d = nullptr;
    }
}

D3D12CommandSemaphore::~D3D12CommandSemaphore() { releaseCom(d3d); }

} // namespace trelm
