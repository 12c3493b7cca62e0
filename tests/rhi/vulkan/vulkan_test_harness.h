// Test harness for GPU tests: one Vulkan interface and device per test suite, made on the software
// driver with the validation layer and a debug messenger that records every message; each test fails
// when a message arrived during it. Blocking waits run under a watchdog.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vulkan_private.h"
#include "watchdog.h"

namespace trelm::test {

// Blocking waits of the GPU tests run under the shared watchdog.
using test_support::Watchdog;

// Messages recorded by the debug messenger since the last take. Any thread.
std::vector<std::string> takeValidationMessages();

// An interface with the validation layer and a recording messenger; null when it cannot be made.
std::unique_ptr<VulkanInterface> createValidatedInterface();
// Destroys the messenger of an interface made by createValidatedInterface, then the interface.
void destroyValidatedInterface(std::unique_ptr<VulkanInterface>& renderInterface);

class VulkanTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static VulkanDevice* device() { return device_.get(); }
    static VulkanInterface* renderInterface() { return interface_.get(); }
    static RenderCommandQueue* queue() { return queue_.get(); }

    // Records with `record` into a fresh list, submits it on the suite's direct queue and waits.
    void run(const std::function<void(RenderCommandList&)>& record);
    // Copies every texel of one mip level of layer 0 of a colour texture into memory (through the
    // back end's native handles: the interface has no texture-to-buffer copy). Leaves the texture in
    // COPY_SOURCE.
    std::vector<uint8_t> readTexture(RenderTexture* texture, uint32_t mipLevel = 0);

    static std::unique_ptr<VulkanInterface> interface_;
    static std::unique_ptr<VulkanDevice> device_;
    static std::unique_ptr<RenderCommandQueue> queue_;
};

} // namespace trelm::test
