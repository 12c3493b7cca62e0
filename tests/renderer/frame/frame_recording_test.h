#pragma once
// The fixture of the frame library's tests on the recording device: a shader library set up on
// the device (single-sampled multisampling pipelines), a direct render worker whose list is open,
// and helpers that pick lines out of the device's log.

#include <memory>
#include <string>
#include <vector>

#include "recording_device.h"
#include "vexil/render_worker.h"
#include "vexil/shader_library.h"

namespace Vexil::test {

class FrameRecordingTest : public RecordingDeviceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The log lines since the last take that contain `text`.
    std::vector<std::string> takeLinesWith(const std::string& text);
    // The log since the last take.
    std::vector<std::string> takeLines() { return device.log.takeLines(); }
    // How many lines contain `text`.
    static size_t countWith(const std::vector<std::string>& lines, const std::string& text);
    // The recording buffer behind a render-interface buffer (its memory is what map returns).
    static RecordingBuffer& recording(trelm::RenderBuffer* buffer);
    // The log name of an object.
    template <typename T>
    static std::string name(const T& object) {
        return nameOf(object.get());
    }

    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RenderWorker> worker;
};

} // namespace Vexil::test
