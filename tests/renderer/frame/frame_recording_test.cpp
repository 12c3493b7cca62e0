/*
 * Runs the frame tests against a device that logs calls instead of drawing. SetUp builds the
 * shader library first, then a direct worker, and leaves that worker's command list open so tests
 * record straight into it; TearDown closes it again. The log helpers split drained lines by
 * substring.
 */
#include "frame_recording_test.h"

namespace Vexil::test {

void FrameRecordingTest::SetUp() {
    library = std::make_unique<ShaderLibrary>(false, false);
    ASSERT_TRUE(library->setupCommonShaders(&renderInterface, &device));
    ASSERT_TRUE(library->setupMultisamplingShaders(&renderInterface, &device, trelm::RenderMultisampling()));
    worker = std::make_unique<RenderWorker>(&device, "Frame Worker", trelm::RenderCommandListType::DIRECT);
    ASSERT_TRUE(worker->valid());
    worker->commandList->begin();
    // Drops the lines logged by the setup, so a test's first take starts with its own calls.
    device.log.takeLines();
}

void FrameRecordingTest::TearDown() {
    worker->commandList->end();
    RecordingDeviceTest::TearDown();
}

std::vector<std::string> FrameRecordingTest::takeLinesWith(const std::string& text) {
    std::vector<std::string> matching;
    for (std::string& line : device.log.takeLines()) {
        if (line.find(text) != std::string::npos) {
            // Lines without the text have left the log too; a later call cannot find them.
            matching.push_back(std::move(line));
        }
    }
    return matching;
}

size_t FrameRecordingTest::countWith(const std::vector<std::string>& lines, const std::string& text) {
    size_t count = 0;
    for (const std::string& line : lines) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

RecordingBuffer& FrameRecordingTest::recording(trelm::RenderBuffer* buffer) {
    return dynamic_cast<RecordingBuffer&>(*buffer);
}

} // namespace Vexil::test
