/*
 * Makes a Vulkan interface whose validation messages collect in one global list, and runs the GPU
 * work of tests built on VulkanTest. SetUp empties the list before a test and TearDown turns
 * whatever arrived since into failures. Interface, device and queue are static, made in that order
 * once per suite and released in reverse. Texture readback records its copy through run(), which
 * returns only after the fence wait, so the buffer can then be mapped.
 */
#include "vulkan_test_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace trelm::test {

namespace {

std::mutex gMessagesMutex;
std::vector<std::string> gMessages; // guarded by gMessagesMutex
// One handle for the whole process: an interface must be destroyed before the next one is created,
// or its messenger is lost.
VkDebugUtilsMessengerEXT gMessenger = VK_NULL_HANDLE;

// Runs on whichever thread made the Vulkan call, hence the lock. Returning VK_FALSE lets that call
// carry on.
VKAPI_ATTR VkBool32 VKAPI_CALL recordMessage(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                             const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    std::lock_guard lock(gMessagesMutex);
    // A message without text is still recorded, because the tests fail on the presence of an
    // entry.
    gMessages.emplace_back(data != nullptr && data->pMessage != nullptr ? data->pMessage : "(no text)");
    return VK_FALSE;
}

} // namespace

std::vector<std::string> takeValidationMessages() {
    std::lock_guard lock(gMessagesMutex);
    // Taking and emptying happen under one lock, so a message arriving meanwhile lands in the next
    // take.
    return std::exchange(gMessages, {});
}

std::unique_ptr<VulkanInterface> createValidatedInterface() {
    VulkanInstanceOptions options;
    options.layers = {"VK_LAYER_KHRONOS_validation"};
    options.extensions = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME, VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME};
    // Synchronisation validation catches what the software driver forgives: missing or too narrow
    // barriers and semaphore waits, which corrupt images on real GPUs.
    static constexpr VkValidationFeatureEnableEXT kEnables[] = {
        VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
    VkValidationFeaturesEXT features = {};
    features.sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT;
    features.enabledValidationFeatureCount = 1;
    features.pEnabledValidationFeatures = kEnables;
    // `features` lives in this function's frame, so the pointer is valid only until it returns.
    options.next = &features;
    auto renderInterface = createVulkanInterface(options);
    if (!renderInterface) {
        return nullptr;
    }
    VkDebugUtilsMessengerCreateInfoEXT createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    // Information and verbose messages are left out, since anything recorded during a test fails
    // it.
    createInfo.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    createInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                             VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                             VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    createInfo.pfnUserCallback = recordMessage;
    if (vkCreateDebugUtilsMessengerEXT(renderInterface->instance, &createInfo, nullptr, &gMessenger) != VK_SUCCESS) {
        return nullptr;
    }
    return renderInterface;
}

void destroyValidatedInterface(std::unique_ptr<VulkanInterface>& renderInterface) {
    // The messenger belongs to the instance and must go first. A null interface is accepted, and
    // the caller's pointer is null afterwards.
    if (renderInterface && gMessenger != VK_NULL_HANDLE) {
        vkDestroyDebugUtilsMessengerEXT(renderInterface->instance, gMessenger, nullptr);
        gMessenger = VK_NULL_HANDLE;
    }
    renderInterface.reset();
}

std::unique_ptr<VulkanInterface> VulkanTest::interface_;
std::unique_ptr<VulkanDevice> VulkanTest::device_;
std::unique_ptr<RenderCommandQueue> VulkanTest::queue_;

// A failure here only leaves pointers null; the assertions in SetUp then fail each test with a
// reason.
void VulkanTest::SetUpTestSuite() {
    interface_ = createValidatedInterface();
    if (!interface_) {
        return;
    }
    std::unique_ptr<RenderDevice> created = interface_->createDevice("");
    device_.reset(static_cast<VulkanDevice*>(created.release()));
    if (device_) {
        queue_ = device_->createCommandQueue(RenderCommandListType::DIRECT);
    }
}

void VulkanTest::TearDownTestSuite() {
    queue_.reset();
    device_.reset();
    destroyValidatedInterface(interface_);
    // Taken after the release, so objects still alive when the device is destroyed are reported
    // for the suite.
    for (const std::string& message : takeValidationMessages()) {
        ADD_FAILURE() << "Validation message during teardown: " << message;
    }
}

void VulkanTest::SetUp() {
    ASSERT_NE(interface_, nullptr) << "the Vulkan interface with validation could not be made";
    ASSERT_NE(device_, nullptr) << "no Vulkan device";
    // Drops messages from suite setup, so they are not blamed on the first test.
    takeValidationMessages();
}

void VulkanTest::TearDown() {
    for (const std::string& message : takeValidationMessages()) {
        ADD_FAILURE() << "Validation message: " << message;
    }
}

void VulkanTest::run(const std::function<void(RenderCommandList&)>& record) {
    std::unique_ptr<RenderCommandList> list = queue_->createCommandList();
    std::unique_ptr<RenderCommandFence> fence = device_->createCommandFence();
    list->begin();
    record(*list);
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    queue_->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    // The wait is needed because the list and fence are destroyed on return, and callers read
    // results straight away.
    Watchdog watchdog("waiting for a submission");
    queue_->waitForCommandFence(fence.get());
}

std::vector<uint8_t> VulkanTest::readTexture(RenderTexture* texture, uint32_t mipLevel) {
    auto* vulkanTexture = static_cast<VulkanTexture*>(texture);
    // Each level halves the size, but never below 1: a width of 5 gives 2 at level 1 and 1 at
    // level 3, where the shift alone gives 0.
    const uint32_t width = std::max(1u, vulkanTexture->desc.width >> mipLevel);
    const uint32_t height = std::max(1u, vulkanTexture->desc.height >> mipLevel);
    // Widened before multiplying, so large textures do not overflow 32 bits.
    const uint64_t size = uint64_t(width) * height * RenderFormatSize(vulkanTexture->desc.format);
    RenderBufferDesc bufferDesc;
    bufferDesc.size = size;
    bufferDesc.heapType = RenderHeapType::READBACK;
    std::unique_ptr<RenderBuffer> buffer = device_->createBuffer(bufferDesc);
    run([&](RenderCommandList& list) {
        const RenderTextureBarrier barrier = {texture, RenderTextureLayout::COPY_SOURCE};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
        // The zeroed row length and image height mean tightly packed rows, which is what `size`
        // assumes.
        VkBufferImageCopy region = {};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mipLevel, 0, 1};
        region.imageExtent = {width, height, 1};
        vkCmdCopyImageToBuffer(static_cast<VulkanCommandList&>(list).vk, vulkanTexture->vk,
                               VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, static_cast<VulkanBuffer*>(buffer.get())->vk, 1,
                               &region);
        // Makes the copy's writes visible to the read through map().
        const RenderBufferBarrier bufferBarrier = {buffer.get(), RenderBufferAccess::READ};
        list.barriers(RenderBarrierStage::COPY, &bufferBarrier, 1, nullptr, 0);
    });
    // Starts zero-filled, so a failed map() yields zeros at full size.
    std::vector<uint8_t> texels(size);
    const void* mapped = buffer->map();
    if (mapped != nullptr) {
        memcpy(texels.data(), mapped, size);
        buffer->unmap();
    }
    return texels;
}

} // namespace trelm::test
