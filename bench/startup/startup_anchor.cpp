// The start-up benchmark's anchor: the least a Vulkan program does before its first frame. It
// opens an SDL window, creates the instance, surface, device and swap chain, clears one image,
// presents it, prints "First frame presented" to standard error and waits to be ended.
#include <SDL.h>
#include <SDL_vulkan.h>
#include <volk.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// _Exit ends the process at once with status 2, without running destructors or exit handlers, so
// no window or Vulkan object is torn down. Standard error is unbuffered, so the message is already
// out.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "startup anchor: %s\n", what);
    std::_Exit(2);
}

// Anything other than VK_SUCCESS ends the program. That includes the positive status codes, such
// as VK_SUBOPTIMAL_KHR from acquiring or presenting.
void check(VkResult result, const char* what) {
    if (result != VK_SUCCESS) {
        fail(what);
    }
}

} // namespace

int main() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fail("SDL_Init");
    }
    // The Vulkan flag is needed for the extension query and the surface creation below, both of
    // which take this window.
    SDL_Window* window = SDL_CreateWindow("Start-up anchor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720,
                                          SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);
    if (window == nullptr) {
        fail("SDL_CreateWindow");
    }
    // volk finds the Vulkan loader here. Until this has run, the vk functions are null pointers,
    // so it has to come before the first Vulkan call.
    check(volkInitialize(), "volkInitialize");
    unsigned extensionCount = 0;
    // The first call only gets the count, the second fills the array. The extensions are the ones
    // SDL needs to make a surface for this window, so they must be enabled on the instance.
    SDL_Vulkan_GetInstanceExtensions(window, &extensionCount, nullptr);
    std::vector<const char*> extensions(extensionCount);
    SDL_Vulkan_GetInstanceExtensions(window, &extensionCount, extensions.data());
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_2;
    VkInstanceCreateInfo instanceInfo{};
    instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instanceInfo.pApplicationInfo = &app;
    instanceInfo.enabledExtensionCount = extensionCount;
    instanceInfo.ppEnabledExtensionNames = extensions.data();
    VkInstance instance = VK_NULL_HANDLE;
    check(vkCreateInstance(&instanceInfo, nullptr, &instance), "vkCreateInstance");
    // Loads the functions that need an instance. The surface and device calls below depend on it.
    volkLoadInstance(instance);
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (!SDL_Vulkan_CreateSurface(window, instance, &surface)) {
        fail("SDL_Vulkan_CreateSurface");
    }

    uint32_t deviceCount = 0;
    // Asks for the count first, so that a machine without a device is reported before devices[0]
    // is read.
    vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
    if (deviceCount == 0) {
        fail("no Vulkan device");
    }
    std::vector<VkPhysicalDevice> devices(deviceCount);
    vkEnumeratePhysicalDevices(instance, &deviceCount, devices.data());
    // Takes the first device listed, with no ranking of discrete against integrated ones.
    VkPhysicalDevice physical = devices[0];
    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &familyCount, families.data());
    // The count itself stands for "not found", as valid indices end one below it: with 3 families
    // the indices are 0 to 2 and 3 means none.
    uint32_t family = familyCount;
    for (uint32_t i = 0; i < familyCount; i++) {
        VkBool32 present = VK_FALSE;
        // Support for presenting depends on the surface as well as the device, which is why the
        // surface is created before a family is chosen.
        vkGetPhysicalDeviceSurfaceSupportKHR(physical, i, surface, &present);
        // One family has to do both jobs, so a single queue serves the clear and the present and
        // the image never changes owner between families.
        if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0 && present == VK_TRUE) {
            family = i;
            break;
        }
    }
    if (family == familyCount) {
        fail("no queue family draws and presents");
    }
    // The queue info stores only a pointer to this value, so it must stay alive until
    // vkCreateDevice returns.
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{};
    queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queueInfo.queueFamilyIndex = family;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    // The swap chain is a device extension, so it is enabled here and not with the instance
    // extensions from SDL.
    const char* deviceExtensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    VkDeviceCreateInfo deviceInfo{};
    deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    deviceInfo.enabledExtensionCount = 1;
    deviceInfo.ppEnabledExtensionNames = deviceExtensions;
    VkDevice device = VK_NULL_HANDLE;
    check(vkCreateDevice(physical, &deviceInfo, nullptr, &device), "vkCreateDevice");
    // Points volk's global functions straight at this device's driver, skipping the loader's
    // dispatch. This works because the program has only one device.
    volkLoadDevice(device);
    VkQueue queue = VK_NULL_HANDLE;
    vkGetDeviceQueue(device, family, 0, &queue);

    VkSurfaceCapabilitiesKHR capabilities{};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface, &capabilities);
    uint32_t formatCount = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &formatCount, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(formatCount);
    vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &formatCount, formats.data());
    if (formats.empty()) {
        fail("no surface format");
    }
    VkSwapchainCreateInfoKHR swapInfo{};
    swapInfo.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    swapInfo.surface = surface;
    // Asks for one image above the minimum, within the surface's limit. A maximum of 0 means no
    // limit. With a minimum of 2 and a maximum of 3 this gives 3; with both at 2, the 3 is cut
    // back to 2.
    swapInfo.minImageCount = capabilities.minImageCount + 1;
    if (capabilities.maxImageCount != 0 && swapInfo.minImageCount > capabilities.maxImageCount) {
        swapInfo.minImageCount = capabilities.maxImageCount;
    }
    swapInfo.imageFormat = formats[0].format;
    swapInfo.imageColorSpace = formats[0].colorSpace;
    // A current width of 0xFFFFFFFF means the surface takes its size from the swap chain, so the
    // size requested for the window is used. Otherwise the extent must follow the surface.
    swapInfo.imageExtent =
        capabilities.currentExtent.width != 0xFFFFFFFFu ? capabilities.currentExtent : VkExtent2D{1280, 720};
    swapInfo.imageArrayLayers = 1;
    // Clearing with vkCmdClearColorImage is a transfer operation, so the images need the transfer
    // destination usage.
    swapInfo.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    swapInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    swapInfo.preTransform = capabilities.currentTransform;
    swapInfo.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    // FIFO is the one present mode that every Vulkan implementation with surfaces must support, so
    // no query is needed.
    swapInfo.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    swapInfo.clipped = VK_TRUE;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    check(vkCreateSwapchainKHR(device, &swapInfo, nullptr, &swapchain), "vkCreateSwapchainKHR");
    // The driver may create more images than minImageCount asked for, so the real count is read
    // back.
    uint32_t imageCount = 0;
    vkGetSwapchainImagesKHR(device, swapchain, &imageCount, nullptr);
    std::vector<VkImage> images(imageCount);
    vkGetSwapchainImagesKHR(device, swapchain, &imageCount, images.data());

    VkSemaphoreCreateInfo semaphoreInfo{};

    semaphoreInfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    // The first semaphore makes the clear wait for the acquired image, the second makes the
    // present wait for the clear.
    VkSemaphore acquired = VK_NULL_HANDLE, rendered = VK_NULL_HANDLE;
    check(vkCreateSemaphore(device, &semaphoreInfo, nullptr, &acquired), "vkCreateSemaphore");
    check(vkCreateSemaphore(device, &semaphoreInfo, nullptr, &rendered), "vkCreateSemaphore");
    uint32_t index = 0;
    // Waits without a time limit. The index returned can be any image, so the clear and the
    // present both use it instead of assuming 0.
    check(vkAcquireNextImageKHR(device, swapchain, UINT64_MAX, acquired, VK_NULL_HANDLE, &index),
          "vkAcquireNextImageKHR");

    VkCommandPoolCreateInfo poolInfo{};

    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Command buffers from this pool can only be submitted to queues of this family, so it must
    // match the device's queue.
    poolInfo.queueFamilyIndex = family;
    VkCommandPool pool = VK_NULL_HANDLE;
    check(vkCreateCommandPool(device, &poolInfo, nullptr, &pool), "vkCreateCommandPool");
    VkCommandBufferAllocateInfo allocateInfo{};
    allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocateInfo.commandPool = pool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    check(vkAllocateCommandBuffers(device, &allocateInfo, &commands), "vkAllocateCommandBuffers");
    VkCommandBufferBeginInfo beginInfo{};
    beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(commands, &beginInfo);
    // The colour aspect of one mip level and one layer, which is the whole of a swap chain image
    // here.
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageMemoryBarrier toClear{};
    toClear.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    toClear.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // Undefined as the old layout lets the driver discard the previous contents, which is harmless
    // because the clear overwrites the whole image.
    toClear.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    toClear.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    toClear.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toClear.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toClear.image = images[index];
    toClear.subresourceRange = range;
    // The source stage is the one the submit waits at for the acquire semaphore. This chains the
    // layout change after the acquire; an earlier source stage would let it start before the image
    // is available.
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &toClear);
    const VkClearColorValue black{{0.0f, 0.0f, 0.0f, 1.0f}};
    vkCmdClearColorImage(commands, images[index], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
    // Copies the image, range and ignored queue families, so only the access masks and layouts
    // have to change.
    VkImageMemoryBarrier toPresent = toClear;
    toPresent.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // No destination access is needed, because the semaphore that the present waits on makes the
    // written image visible to it.
    toPresent.dstAccessMask = 0;
    toPresent.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    toPresent.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr,
                         0, nullptr, 1, &toPresent);
    vkEndCommandBuffer(commands);
    // Holds back only the transfer stage until the image is acquired. It must stay in step with
    // the source stage of the first barrier.
    const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &acquired;
    submit.pWaitDstStageMask = &waitStage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &rendered;
    // No fence is passed, because vkQueueWaitIdle below does the waiting for this single submit.
    check(vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE), "vkQueueSubmit");
    VkPresentInfoKHR presentInfo{};
    presentInfo.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    presentInfo.waitSemaphoreCount = 1;
    presentInfo.pWaitSemaphores = &rendered;
    presentInfo.swapchainCount = 1;
    presentInfo.pSwapchains = &swapchain;
    presentInfo.pImageIndices = &index;
    check(vkQueuePresentKHR(queue, &presentInfo), "vkQueuePresentKHR");
    // Returns once the queue has finished the clear, so the line below is not printed while the
    // work is still pending.
    vkQueueWaitIdle(queue);
    // startup_bench.cpp searches the output for exactly this text with its newline and stops its
    // timer there, so the two must change together.
    std::fprintf(stderr, "First frame presented\n");
    std::fflush(stderr);
    // Ended by the benchmark (SIGTERM); the process's end releases everything.
    for (;;) {
        ::pause();
    }
}
