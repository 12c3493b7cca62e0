#pragma once
// A recording-device test with the shader library's common shaders made on that device, for
// the passes and queues that draw with them.

#include <gtest/gtest.h>

#include <memory>

#include "recording_device.h"
#include "vexil/shader_library.h"

namespace Vexil::test {

class RecordingShaderLibraryTest : public RecordingDeviceTest {
protected:
    void SetUp() override {
        library = std::make_unique<ShaderLibrary>(false, false);
        ASSERT_TRUE(library->setupCommonShaders(&renderInterface, &device));
    }

    std::unique_ptr<ShaderLibrary> library;
};

} // namespace Vexil::test
