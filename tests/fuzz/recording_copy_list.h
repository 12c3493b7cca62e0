#pragma once
// A copy list of the recording render device (tests/renderer/support), for the harnesses of the
// texture loaders: the device keeps buffers in host memory and logs every call, and the log is
// emptied after each input so that it does not grow from run to run.

#include <memory>

#include "recording_device.h"

namespace fuzz {

class RecordingCopyList {
public:
    RecordingCopyList() : queue_(device_.createCommandQueue(trelm::RenderCommandListType::COPY)) {}

    trelm::RenderDevice* device() { return &device_; }
    // A list open for recording.
    trelm::RenderCommandList* begin() {
        list_ = queue_->createCommandList();
        list_->begin();
        return list_.get();
    }
    // Closes and drops the list, and empties the log.
    void end() {
        list_->end();
        list_.reset();
        device_.log.takeLines();
        device_.log.takeRefusals();
    }

private:
    Vexil::test::RecordingDevice device_;
    std::unique_ptr<trelm::RenderCommandQueue> queue_;
    std::unique_ptr<trelm::RenderCommandList> list_;
};

} // namespace fuzz
