// Swap chains on an SDL window under the X server the test run provides (xvfb-run).
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "vulkan_test_harness.h"
#include "x11_video.h"
#include "x11_window_state.h"

namespace trelm::test {
namespace {

constexpr int kWindowX = 40;
constexpr int kWindowY = 30;
constexpr int kWidth = 160;
constexpr int kHeight = 120;

// Gives each test its own window, interface, device and queue, unlike VulkanTest, which shares
// them across a suite. The tests replace global Vulkan entry points and hide the window, so
// nothing of one test's setup is carried into the next.
class VulkanSwapChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so the test body does not run, but TearDown still does.
        // It has to cope with a null window, interface, device and queue.
        const char* display = getenv("DISPLAY");
        if (display == nullptr || display[0] == '\0') {
            GTEST_SKIP() << "no DISPLAY is set: the window tests need an X server (run them under xvfb-run)";
        }
        ASSERT_EQ(test_support::init_x11_video(), 0) << SDL_GetError();
        window = SDL_CreateWindow("swap chain test", kWindowX, kWindowY, kWidth, kHeight,
                                  SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        pumpEvents();
        renderInterface = createValidatedInterface();
        ASSERT_NE(renderInterface, nullptr);
        std::unique_ptr<RenderDevice> created = renderInterface->createDevice("");
        ASSERT_NE(created, nullptr);
        // The unchecked downcast relies on the interface being the Vulkan one. Ownership passes
        // from one unique_ptr to the other through release.
        device.reset(static_cast<VulkanDevice*>(created.release()));
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        // Messages from making the device and queue are dropped here, so TearDown reports only
        // those from the test body and the teardown itself.
        takeValidationMessages();
    }

    void TearDown() override {
        // Children go before their parents: queue, device, interface, then the window they drew
        // to. Swap chains are locals of the test bodies and are already gone. The messages are
        // taken last so that complaints about destroying the queue and device also count.
        queue.reset();
        device.reset();
        destroyValidatedInterface(renderInterface);
        if (window != nullptr) {
            SDL_DestroyWindow(window);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
        for (const std::string& message : takeValidationMessages()) {
            ADD_FAILURE() << "Validation message: " << message;
        }
    }

    void pumpEvents() {
        // The events themselves are thrown away. Reading them is what lets SDL bring its own
        // window state up to date, such as the flags that setMinimised looks at.
        SDL_PumpEvents();
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
        }
    }

    std::unique_ptr<VulkanSwapChain> makeSwapChain(uint32_t textureCount) {
        RenderSwapChainDesc desc;
        desc.window = window;
        desc.format = device->getCapabilities().preferredSwapChainFormat;
        desc.textureCount = textureCount;
        desc.maxFrameLatency = 1;
        std::unique_ptr<RenderSwapChain> swapChain = queue->createSwapChain(desc);
        // The tests need the concrete type because they read members such as vk and
        // immediatePresentModeSupported.
        return std::unique_ptr<VulkanSwapChain>(static_cast<VulkanSwapChain*>(swapChain.release()));
    }

    // Acquires a texture, clears it to `color`, presents it and waits for the GPU.
    void presentColor(VulkanSwapChain& swapChain, RenderColor color) {
        // The acquire signals `acquired`, the submission waits on it and signals `drawn`, and the
        // present waits on `drawn`. A failed ASSERT leaves only this helper, so the calling test
        // goes on with its next line.
        std::unique_ptr<RenderCommandSemaphore> acquired = device->createCommandSemaphore();
        std::unique_ptr<RenderCommandSemaphore> drawn = device->createCommandSemaphore();
        std::unique_ptr<RenderCommandFence> fence = device->createCommandFence();
        uint32_t index = 0;
        {
            // The inner scope ends this watchdog after the acquire, so it does not also time the
            // recording below.
            Watchdog watchdog("acquiring a swap-chain texture");
            ASSERT_TRUE(swapChain.acquireTexture(acquired.get(), &index));
        }
        RenderTexture* texture = swapChain.getTexture(index);
        ASSERT_NE(texture, nullptr);
        const RenderTexture* colors[] = {texture};
        RenderFramebufferDesc framebufferDesc;
        framebufferDesc.colorAttachments = colors;
        framebufferDesc.colorAttachmentsCount = 1;
        std::unique_ptr<RenderFramebuffer> framebuffer = device->createFramebuffer(framebufferDesc);
        EXPECT_EQ(framebuffer->getWidth(), swapChain.getWidth());
        std::unique_ptr<RenderCommandList> list = queue->createCommandList();
        list->begin();
        // The render context's path: from the layout the last frame left (present) to colour and back.
        const RenderTextureBarrier toColor = {texture, RenderTextureLayout::COLOR_WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        list->setFramebuffer(framebuffer.get());
        list->clearColor(0, color);
        const RenderTextureBarrier toPresent = {texture, RenderTextureLayout::PRESENT};
        // No later command in this list touches the texture, so no stage has to wait here. The
        // `drawn` semaphore orders the present after the clear.
        list->barriers(RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        RenderCommandSemaphore* waits[] = {acquired.get()};
        RenderCommandSemaphore* signals[] = {drawn.get()};
        queue->executeCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
        // EXPECT rather than ASSERT: a failed present must still reach the waits below, because
        // the list, framebuffer and semaphores are destroyed on return while the GPU could be
        // using them.
        EXPECT_TRUE(swapChain.present(index, signals, 1));
        Watchdog watchdog("presenting a frame");
        queue->waitForCommandFence(fence.get());
        // The fence covers only the submitted list, not the present that waits on `drawn` after
        // it. The queue is therefore drained before the semaphores go out of scope.
        vkQueueWaitIdle(static_cast<VulkanCommandQueue*>(queue.get())->queue->queue);
    }

    // The colour of one pixel of the X root window, as "#RRGGBB".
    std::string screenPixel(int x, int y) {
        // ImageMagick's import grabs the whole root window, and convert cuts out one pixel and
        // prints it as text. Error output is discarded, so a missing tool shows up as empty
        // output.
        const std::string command = "import -window root png:- 2>/dev/null | convert - -crop 1x1+" + std::to_string(x) +
                                    "+" + std::to_string(y) + " txt:- 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return "";
        }
        std::string output;
        char buffer[256];
        while (fgets(buffer, sizeof(buffer), pipe) != nullptr) {
            output += buffer;
        }
        pclose(pipe);
        // The first line of the text is a header that itself starts with '#', so the search begins
        // at the first newline. From a second line such as "0,0: (0,0,255)  #0000FF  blue" the
        // seven characters "#0000FF" are returned. Without a match the raw output is returned,
        // which then appears in the failed comparison.
        const size_t hash = output.find('#', output.find('\n'));
        return hash == std::string::npos ? output : output.substr(hash, 7);
    }

    // Marks the window hidden the way a window manager does when it minimises it, and waits (bounded)
    // for SDL to see the change.
    bool setMinimised(bool minimised) {
        if (!setX11WindowHidden(window, minimised)) {
            return false;
        }
        // The change reaches SDL as an X event, so the flag is polled: at most 100 rounds of 10
        // ms, about one second.
        for (int i = 0; i < 100 && ((SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0) != minimised; i++) {
            pumpEvents();
            SDL_Delay(10);
        }
        // The loop also ends when its rounds run out, so the flag is read once more to tell
        // success from a timeout.
        return ((SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0) == minimised;
    }

    // A raw pointer that TearDown destroys. The members below are declared from parent to child,
    // so their implicit destruction would also run queue, device, interface.
    SDL_Window* window = nullptr;
    std::unique_ptr<VulkanInterface> renderInterface;
    std::unique_ptr<VulkanDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
};

TEST_F(VulkanSwapChainTest, PresentsFramesOfKnownColours) {
    // Away from the windows of the other window tests, which may run at the same time on this server.
    constexpr int kShotX = 700;
    constexpr int kShotY = 500;
    SDL_SetWindowPosition(window, kShotX, kShotY);
    pumpEvents();
    std::unique_ptr<VulkanSwapChain> swapChain = makeSwapChain(3);
    // A new swap chain has no images yet. The first resize() makes them, which is why every test
    // calls it before presenting.
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->isEmpty());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_EQ(swapChain->getWidth(), uint32_t(kWidth));
    EXPECT_EQ(swapChain->getHeight(), uint32_t(kHeight));
    // Vulkan reports a maximum image count of 0 to mean "no limit", so clamping 3 to it would
    // wrongly give 0. More than 3 is accepted because a surface may demand a higher minimum.
    EXPECT_GE(swapChain->getTextureCount(), 3u) << "a maximum image count of 0 does not lower the request";
    EXPECT_TRUE(swapChain->isVsyncEnabled());
    EXPECT_EQ(swapChain->getWindow(), window);
    EXPECT_EQ(swapChain->getRefreshRate(), 0u) << "no display timing on this driver";

    // Three different colours, with blue last: a stale frame on screen would read as #FF0000 or
    // #00FF00 and not pass for the final one.
    presentColor(*swapChain, {1.0f, 0.0f, 0.0f, 1.0f});
    presentColor(*swapChain, {0.0f, 1.0f, 0.0f, 1.0f});
    presentColor(*swapChain, {0.0f, 0.0f, 1.0f, 1.0f});
    swapChain->wait();
    // Another program's window may have covered ours for a moment, and an X server without backing
    // store forgets covered pixels: then the window is raised and the last frame presented again.
    std::string shown;
    for (int attempt = 0; attempt < 5; attempt++) {
        SDL_RaiseWindow(window);
        pumpEvents();
        SDL_Delay(50);
        // Samples the middle of the window, (700 + 80, 500 + 60) = (780, 560), well away from its
        // edges.
        shown = screenPixel(kShotX + kWidth / 2, kShotY + kHeight / 2);
        if (shown == "#0000FF") {
            break;
        }
        presentColor(*swapChain, {0.0f, 0.0f, 1.0f, 1.0f});
    }
    EXPECT_EQ(shown, "#0000FF");
}

TEST_F(VulkanSwapChainTest, VsyncOffNeedsAResize) {
    std::unique_ptr<VulkanSwapChain> swapChain = makeSwapChain(2);
    ASSERT_TRUE(swapChain->resize());
    // The present mode is fixed when a Vulkan swap chain is created, so a change of vsync takes
    // effect only through the next resize.
    swapChain->setVsyncEnabled(false);
    if (!swapChain->immediatePresentModeSupported) {
        EXPECT_FALSE(swapChain->needsResize()) << "without immediate mode FIFO stays";
        GTEST_SKIP() << "the surface has no immediate present mode";
    }
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->isVsyncEnabled());
    EXPECT_FALSE(swapChain->needsResize());
    presentColor(*swapChain, {1.0f, 1.0f, 0.0f, 1.0f});
    // Switching back also needs a new swap chain. The test ends with that resize still pending.
    swapChain->setVsyncEnabled(true);
    EXPECT_TRUE(swapChain->needsResize());
}

TEST_F(VulkanSwapChainTest, WindowWithoutAreaEmptiesTheSwapChainUntilItHasOneAgain) {
    std::unique_ptr<VulkanSwapChain> swapChain = makeSwapChain(2);
    ASSERT_TRUE(swapChain->resize());
    presentColor(*swapChain, {1.0f, 0.0f, 1.0f, 1.0f});
    if (!setMinimised(true)) {
        GTEST_SKIP() << "the X server did not report the window minimised";
    }
    // A minimised window counts as having no area: resize() reports failure and drops the images
    // instead of keeping the old ones.
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_FALSE(swapChain->resize());
    EXPECT_TRUE(swapChain->isEmpty());
    ASSERT_TRUE(setMinimised(false));
    // Nothing but the window's state changed here, so needsResize() has to notice by itself that
    // the area is back.
    ASSERT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->isEmpty());
    presentColor(*swapChain, {0.0f, 1.0f, 1.0f, 1.0f});
}

// The replacements below are lambdas turned into plain function pointers, which cannot capture.
// The real entry points are therefore kept at namespace scope, saved just before each replacement.
PFN_vkGetSwapchainImagesKHR gRealGetSwapchainImages = nullptr;
PFN_vkCreateSwapchainKHR gRealCreateSwapchain = nullptr;
PFN_vkAcquireNextImageKHR gRealAcquire = nullptr;
PFN_vkGetPhysicalDeviceSurfaceFormatsKHR gRealSurfaceFormats = nullptr;
PFN_vkGetPhysicalDeviceSurfacePresentModesKHR gRealPresentModes = nullptr;

// Failures the driver does not produce on demand are injected through the loaded entry points.
TEST_F(VulkanSwapChainTest, FailedResizeLeavesNoDeadTextures) {
    std::unique_ptr<VulkanSwapChain> swapChain = makeSwapChain(2);
    ASSERT_TRUE(swapChain->resize());
    presentColor(*swapChain, {1.0f, 0.0f, 0.0f, 1.0f});
    ASSERT_NE(swapChain->getTexture(0), nullptr);

    // The driver takes the request, retires the old swap chain as Vulkan says it does, then fails.
    gRealCreateSwapchain = vkCreateSwapchainKHR;
    // The real call receives the old swap chain through `info` and retires it. The new one is
    // destroyed at once, so the caller is left with a failure and an old handle that can no longer
    // be used.
    vkCreateSwapchainKHR = [](VkDevice vkDevice, const VkSwapchainCreateInfoKHR* info,
                              const VkAllocationCallbacks* allocator, VkSwapchainKHR* swapchain) {
        VkSwapchainKHR made = VK_NULL_HANDLE;
        if (gRealCreateSwapchain(vkDevice, info, allocator, &made) == VK_SUCCESS) {
            vkDestroySwapchainKHR(vkDevice, made, allocator);
        }
        *swapchain = VK_NULL_HANDLE;
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    };
    testing::internal::CaptureStderr();
    const bool created = swapChain->resize();
    std::string output = testing::internal::GetCapturedStderr();
    // The real function is put back before anything is checked, so a failing assertion cannot
    // leave the replacement in place for later tests.
    vkCreateSwapchainKHR = gRealCreateSwapchain;
    EXPECT_FALSE(created);
    // VK_ERROR_OUT_OF_DEVICE_MEMORY is -2, which prints as 0xFFFFFFFE when taken as an unsigned
    // 32-bit number.
    EXPECT_NE(output.find("vkCreateSwapchainKHR failed with error code 0xFFFFFFFE."), std::string::npos) << output;
    EXPECT_EQ(swapChain->vk, VK_NULL_HANDLE) << "the retired swap chain is gone";
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_EQ(swapChain->getTextureCount(), 0u);
    EXPECT_EQ(swapChain->getTexture(0), nullptr) << "no texture outlives its view";
    // The render context's frame on an empty swap chain acquires nothing and hands out nothing.
    std::unique_ptr<RenderCommandSemaphore> acquired = device->createCommandSemaphore();
    uint32_t index = 0;
    // With no images left, both calls must return false by themselves rather than reach the driver
    // with a null swap chain.
    EXPECT_FALSE(swapChain->acquireTexture(acquired.get(), &index));
    EXPECT_FALSE(swapChain->present(0, nullptr, 0));

    // The next resize recovers and presents.
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_GE(swapChain->getTextureCount(), 2u);
    presentColor(*swapChain, {0.0f, 1.0f, 0.0f, 1.0f});

    // The new swap chain has fewer images than asked for.
    gRealGetSwapchainImages = vkGetSwapchainImagesKHR;
    // The function is called once with null `images` to get the count and again to fetch the
    // handles. Only the count query is altered, so resize() is told of 1 image after asking for 2.
    vkGetSwapchainImagesKHR = [](VkDevice vkDevice, VkSwapchainKHR swapchain, uint32_t* count, VkImage* images) {
        const VkResult result = gRealGetSwapchainImages(vkDevice, swapchain, count, images);
        if (images == nullptr) {
            *count = 1;
        }
        return result;
    };
    testing::internal::CaptureStderr();
    // Creation succeeds this time and the failure comes afterwards, yet the swap chain must end up
    // just as empty as after the failed creation.
    const bool shortResize = swapChain->resize();
    output = testing::internal::GetCapturedStderr();
    vkGetSwapchainImagesKHR = gRealGetSwapchainImages;
    EXPECT_FALSE(shortResize);
    EXPECT_NE(output.find("Image count differs from the texture count."), std::string::npos) << output;
    EXPECT_EQ(swapChain->getTexture(0), nullptr);
    EXPECT_EQ(swapChain->getTextureCount(), 0u);
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_TRUE(swapChain->needsResize());

    ASSERT_TRUE(swapChain->resize());
    presentColor(*swapChain, {1.0f, 1.0f, 1.0f, 1.0f});
}

TEST_F(VulkanSwapChainTest, OutOfDateSwapChainAsksForAResize) {
    std::unique_ptr<VulkanSwapChain> swapChain = makeSwapChain(2);
    ASSERT_TRUE(swapChain->resize());
    gRealAcquire = vkAcquireNextImageKHR;
    // The replacement touches neither the semaphore nor the index, so `acquired` stays unsignalled
    // and nothing may wait on it.
    vkAcquireNextImageKHR = [](VkDevice, VkSwapchainKHR, uint64_t, VkSemaphore, VkFence, uint32_t*) {
        return VK_ERROR_OUT_OF_DATE_KHR;
    };
    std::unique_ptr<RenderCommandSemaphore> acquired = device->createCommandSemaphore();
    uint32_t index = 0;
    const bool acquiredImage = swapChain->acquireTexture(acquired.get(), &index);
    vkAcquireNextImageKHR = gRealAcquire;
    EXPECT_FALSE(acquiredImage);
    // Comparing sizes would find no difference here, so the result of the acquire itself must be
    // remembered until the next resize.
    EXPECT_TRUE(swapChain->needsResize()) << "the window kept its size, yet the swap chain must be made anew";
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->needsResize());
    presentColor(*swapChain, {0.0f, 0.0f, 1.0f, 1.0f});
}

TEST_F(VulkanSwapChainTest, FailedSurfaceQueriesArePrinted) {
    // Without the format list there is no format to make images in: the swap chain stays empty.
    gRealSurfaceFormats = vkGetPhysicalDeviceSurfaceFormatsKHR;
    vkGetPhysicalDeviceSurfaceFormatsKHR = [](VkPhysicalDevice, VkSurfaceKHR, uint32_t*, VkSurfaceFormatKHR*) {
        return VK_ERROR_SURFACE_LOST_KHR;
    };
    testing::internal::CaptureStderr();
    std::unique_ptr<VulkanSwapChain> withoutFormats = makeSwapChain(2);
    std::string output = testing::internal::GetCapturedStderr();
    vkGetPhysicalDeviceSurfaceFormatsKHR = gRealSurfaceFormats;
    // VK_ERROR_SURFACE_LOST_KHR is -1000000000, which is 0xC4653600 as an unsigned 32-bit number.
    EXPECT_NE(output.find("vkGetPhysicalDeviceSurfaceFormatsKHR failed with error code 0xC4653600."), std::string::npos)
        << output;
    // The real query is already back, yet resize() fails: the formats are read when the swap chain
    // is made, not at each resize.
    EXPECT_FALSE(withoutFormats->resize());
    EXPECT_TRUE(withoutFormats->isEmpty());
    // Released first so that two swap chains never hold the same window at once.
    withoutFormats.reset();

    // Without the present-mode list FIFO, which every surface has, is all there is.
    gRealPresentModes = vkGetPhysicalDeviceSurfacePresentModesKHR;
    vkGetPhysicalDeviceSurfacePresentModesKHR = [](VkPhysicalDevice, VkSurfaceKHR, uint32_t*, VkPresentModeKHR*) {
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    };
    testing::internal::CaptureStderr();
    std::unique_ptr<VulkanSwapChain> fifoOnly = makeSwapChain(2);
    output = testing::internal::GetCapturedStderr();
    vkGetPhysicalDeviceSurfacePresentModesKHR = gRealPresentModes;
    // VK_ERROR_OUT_OF_HOST_MEMORY is -1, hence 0xFFFFFFFF.
    EXPECT_NE(output.find("vkGetPhysicalDeviceSurfacePresentModesKHR failed with error code 0xFFFFFFFF."),
              std::string::npos)
        << output;
    EXPECT_FALSE(fifoOnly->immediatePresentModeSupported);
    ASSERT_TRUE(fifoOnly->resize());
    // Vsync off has no mode to switch to, so the request leaves FIFO in use and asks for no
    // resize.
    fifoOnly->setVsyncEnabled(false);
    EXPECT_FALSE(fifoOnly->needsResize());
    presentColor(*fifoOnly, {1.0f, 0.0f, 1.0f, 1.0f});
}

} // namespace
} // namespace trelm::test
