/*
 * Presents rendered images in an SDL window through a Vulkan surface. The constructor creates the
 * surface and picks alpha mode, image count, format and present mode, but builds no swap chain;
 * the first successful resize does that and wraps the images as textures. From then on a frame
 * acquires an image, renders into it and presents it, while needsResize tells the caller when
 * resize is due again. An out-of-date result from acquire or present reaches needsResize through
 * the atomic outOfDate flag.
 */
#include "platform/log.h"
#include "trelm/render_texture_desc.h"
#include "vulkan_private.h"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace trelm {

// Fits the requested image count into the surface's limits: 2 requested with limits 3 to 8 gives
// 3, and 10 requested with a maximum of 0 stays 10. The larger of the two limits serves as the
// upper one because std::clamp is undefined when low exceeds high.
uint32_t swapChainTextureCount(uint32_t requested, uint32_t minImageCount, uint32_t maxImageCount) {
    // A maximum of 0 is the surface's way of saying there is no upper limit.
    const uint32_t upper = maxImageCount == 0 ? UINT32_MAX : std::max(minImageCount, maxImageCount);
    return std::clamp(requested, minImageCount, upper);
}

namespace {

// The two-call surface queries, repeated while the list grows between the calls.
VkResult surfaceFormats(VkPhysicalDevice physicalDevice, VkSurfaceKHR surface,
                        std::vector<VkSurfaceFormatKHR>& formats) {
    VkResult result;
    do {
        uint32_t count = 0;
        result = vkGetPhysicalDeviceSurfaceFormatsKHR(physicalDevice, surface, &count, nullptr);
        if (result != VK_SUCCESS) {
            return result;
        }
        formats.resize(count);
        result = vkGetPhysicalDeviceSurfaceFormatsKHR(physicalDevice, surface, &count, formats.data());
        // The second call writes back how many entries it filled, which may be fewer than the
        // first call announced, so the unused tail is cut off.
        formats.resize(count);
    } while (result == VK_INCOMPLETE);
    return result;
}

VkResult surfacePresentModes(VkPhysicalDevice physicalDevice, VkSurfaceKHR surface,
                             std::vector<VkPresentModeKHR>& modes) {
    VkResult result;
    do {
        uint32_t count = 0;
        result = vkGetPhysicalDeviceSurfacePresentModesKHR(physicalDevice, surface, &count, nullptr);
        if (result != VK_SUCCESS) {
            return result;
        }
        modes.resize(count);
        result = vkGetPhysicalDeviceSurfacePresentModesKHR(physicalDevice, surface, &count, modes.data());
        modes.resize(count);
    } while (result == VK_INCOMPLETE);
    return result;
}

} // namespace

VulkanSwapChain::VulkanSwapChain(VulkanCommandQueue* queue, const RenderSwapChainDesc& description)
    : desc(description), commandQueue(queue) {
    VulkanDevice* device = commandQueue->device;
    auto* window = static_cast<SDL_Window*>(desc.window);
    if (window == nullptr ||
        SDL_Vulkan_CreateSurface(window, device->renderInterface->instance, &surface) != SDL_TRUE) {
        platform::log_error("vulkan", "SDL_Vulkan_CreateSurface failed: {}.",
                            window == nullptr ? "no window" : SDL_GetError());
        surface = VK_NULL_HANDLE;
        return;
    }

    // A swap chain that could not be set up keeps no surface, so that resize never builds one from
    // a half-chosen configuration and the swap chain stays empty.
    auto dropSurface = [&]() {
        vkDestroySurfaceKHR(device->renderInterface->instance, surface, nullptr);
        surface = VK_NULL_HANDLE;
    };

    VkBool32 presentSupported = VK_FALSE;
    // Present support belongs to the queue family and the surface together, so it can't be asked
    // before the surface exists.
    VkResult result = vkGetPhysicalDeviceSurfaceSupportKHR(device->physicalDevice, commandQueue->familyIndex, surface,
                                                           &presentSupported);
    if (result != VK_SUCCESS) {
        printVulkanError("vkGetPhysicalDeviceSurfaceSupportKHR", result);
        dropSurface();
        return;
    }
    if (!presentSupported) {
        platform::log_error("vulkan", "Command queue does not support present.");
        dropSurface();
        return;
    }

    VkSurfaceCapabilitiesKHR capabilities = {};
    result = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &capabilities);
    if (result != VK_SUCCESS) {
        printVulkanError("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", result);
        dropSurface();
        return;
    }
    // Opaque is preferred, as the window system then ignores the image's alpha; with inherit the
    // blending is decided by the platform's own window settings.
    if (capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) {
        pickedAlphaFlag = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    } else if (capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) {
        pickedAlphaFlag = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    } else {
        platform::log_error("vulkan", "No known supported alpha compositing mode");
        dropSurface();
        return;
    }
    // Only a lower bound for the driver: resize passes it as minImageCount and then replaces it
    // with the number of images really created.
    textureCount = swapChainTextureCount(desc.textureCount, capabilities.minImageCount, capabilities.maxImageCount);

    std::vector<VkSurfaceFormatKHR> formats;
    result = surfaceFormats(device->physicalDevice, surface, formats);
    if (result != VK_SUCCESS) {
        printVulkanError("vkGetPhysicalDeviceSurfaceFormatsKHR", result);
        dropSurface();
        return;
    }
    const VkFormat wanted = toVk(desc.format);
    // Only the pixel format has to match. The colour space comes from the first entry with that
    // format, and the two are kept as a pair because the surface supports just the combinations it
    // lists.
    auto found = std::find_if(formats.begin(), formats.end(),
                              [wanted](const VkSurfaceFormatKHR& format) { return format.format == wanted; });
    if (found == formats.end()) {
        platform::log_error("vulkan", "No compatible surface formats were found.");
        dropSurface();
        return;
    }
    pickedSurfaceFormat = *found;

    // Every surface offers FIFO, so without the list the swap chain still works, with vsync only.
    std::vector<VkPresentModeKHR> modes;
    result = surfacePresentModes(device->physicalDevice, surface, modes);
    if (result != VK_SUCCESS) {
        printVulkanError("vkGetPhysicalDeviceSurfacePresentModesKHR", result);
        modes.clear();
    }
    immediatePresentModeSupported = std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != modes.end();

    // Starts with FIFO, so the first resize builds a vsynced swap chain unless the caller asks for
    // something else before it.
    setVsyncEnabled(true);
    // Reached only when the whole setup succeeded. After an early return the queue never learns of
    // this object, and the erase in the destructor finds nothing to remove.
    commandQueue->swapChains.insert(this);
}

// Views go before the images they refer to, and the swap chain before its surface, as Vulkan
// demands. Clearing the textures last makes no Vulkan calls: their views are null by then and they
// don't own their images.
VulkanSwapChain::~VulkanSwapChain() {
    releaseImageViews();
    releaseSwapChain();
    if (surface != VK_NULL_HANDLE) {
        vkDestroySurfaceKHR(commandQueue->device->renderInterface->instance, surface, nullptr);
    }
    commandQueue->swapChains.erase(this);
    textures.clear();
}

// The drawable size is in pixels, which on high-DPI displays can be larger than the window's size
// in screen units. A missing or minimised window reports 0 x 0.
void VulkanSwapChain::getWindowSize(uint32_t& dstWidth, uint32_t& dstHeight) const {
    auto* window = static_cast<SDL_Window*>(desc.window);
    int w = 0;
    int h = 0;
    // A minimised window has no client area.
    if (window != nullptr && (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) == 0) {
        SDL_Vulkan_GetDrawableSize(window, &w, &h);
    }
    dstWidth = static_cast<uint32_t>(std::max(w, 0));
    dstHeight = static_cast<uint32_t>(std::max(h, 0));
}

void VulkanSwapChain::releaseImageViews() {
    VkDevice device = commandQueue->device->vk;
    for (auto& texture : textures) {
        if (texture->imageView != VK_NULL_HANDLE) {
            vkDestroyImageView(device, texture->imageView, nullptr);
            // Without the null, the texture's destructor would destroy the same view a second
            // time.
            texture->imageView = VK_NULL_HANDLE;
        }
    }
}

void VulkanSwapChain::releaseSwapChain() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroySwapchainKHR(commandQueue->device->vk, vk, nullptr);
        vk = VK_NULL_HANDLE;
    }
}

// Returns to the empty state. The outOfDate flag spoke of the swap chain that is now gone, so it
// is cleared too; needsResize still answers true because vk is null.
void VulkanSwapChain::dropSwapChain() {
    releaseImageViews();
    textures.clear();
    releaseSwapChain();
    outOfDate.store(false, std::memory_order_relaxed);
}

// Every way out of a failed resize leaves either the old swap chain with its textures (nothing was
// changed yet) or no swap chain and no textures, so isEmpty and needsResize are true and the next
// resize starts afresh; no texture or image of a retired swap chain is ever handed out.
bool VulkanSwapChain::resize() {
    // The size is stored before it is tested. For a minimised window both become 0, so isEmpty is
    // true although the old swap chain still exists, and needsResize turns true as soon as the
    // window has an area again.
    getWindowSize(width, height);
    if (width == 0 || height == 0 || surface == VK_NULL_HANDLE) {
        return false;
    }
    VulkanDevice* device = commandQueue->device;
    VkSurfaceCapabilitiesKHR capabilities = {};
    VkResult result = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &capabilities);
    if (result != VK_SUCCESS) {
        printVulkanError("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", result);
        dropSwapChain();
        return false;
    }
    // The surface's limits win over the window's size: a width of 800 with limits 1024 to 4096
    // becomes 1024. The inner max keeps the range valid for std::clamp should the reported maximum
    // lie below the minimum.
    width = std::clamp(width, capabilities.minImageExtent.width,
                       std::max(capabilities.minImageExtent.width, capabilities.maxImageExtent.width));
    height = std::clamp(height, capabilities.minImageExtent.height,
                        std::max(capabilities.minImageExtent.height, capabilities.maxImageExtent.height));
    if (width == 0 || height == 0) {
        // The surface has no area for now (some platforms report a minimised window so): like a
        // window without area, the swap chain is empty until it has one.
        return false;
    }

    // The textures wrap the images of the swap chain being replaced, which creation retires.
    releaseImageViews();
    textures.clear();
    VkSwapchainCreateInfoKHR createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    createInfo.surface = surface;
    createInfo.minImageCount = textureCount;
    createInfo.imageFormat = pickedSurfaceFormat.format;
    createInfo.imageColorSpace = pickedSurfaceFormat.colorSpace;
    createInfo.imageExtent = {width, height};
    createInfo.imageArrayLayers = 1;
    createInfo.imageUsage =
        VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    createInfo.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    createInfo.compositeAlpha = pickedAlphaFlag;
    createInfo.presentMode = requiredPresentMode;
    createInfo.clipped = VK_TRUE;
    // Null on the first build. Otherwise it lets the driver reuse resources of the old swap chain,
    // which must therefore stay alive until creation has returned.
    createInfo.oldSwapchain = vk;
    VkSwapchainKHR created = VK_NULL_HANDLE;
    result = vkCreateSwapchainKHR(device->vk, &createInfo, nullptr, &created);
    // Passed as the old swap chain, the current one is retired whatever the outcome: it can present
    // what it already acquired but never acquire again, so it goes either way.
    releaseSwapChain();
    // Left set, the flag of the replaced swap chain would make needsResize ask for another resize
    // at once.
    outOfDate.store(false, std::memory_order_relaxed);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateSwapchainKHR", result);
        return false;
    }
    // Recorded only after a successful creation, so it names the mode in use and needsResize can
    // compare it with the wanted one.
    createdPresentMode = requiredPresentMode;
    vk = created;

    uint32_t imageCount = 0;
    result = vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, nullptr);
    if (result != VK_SUCCESS) {
        dropSwapChain();
        printVulkanError("vkGetSwapchainImagesKHR", result);
        return false;
    }
    if (imageCount < textureCount) {
        dropSwapChain();
        platform::log_error("vulkan", "Image count differs from the texture count.");
        return false;
    }
    // The driver may create more images than the minimum: with 2 asked for and 3 made, three
    // textures follow, and the next resize asks for 3.
    textureCount = imageCount;
    std::vector<VkImage> images(imageCount);
    result = vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, images.data());
    if (result != VK_SUCCESS) {
        dropSwapChain();
        printVulkanError("vkGetSwapchainImagesKHR", result);
        return false;
    }

    const RenderTextureDesc textureDesc = texture2DDesc(width, height, desc.format, RenderTextureFlag::RENDER_TARGET);
    for (VkImage image : images) {
        // This constructor leaves the image with the swap chain, which destroys it along with
        // itself. It makes no view either, so that is done in the next step.
        auto texture = std::make_unique<VulkanTexture>(device, textureDesc, image);
        texture->createImageView(pickedSurfaceFormat.format);
        textures.push_back(std::move(texture));
    }
    return true;
}

// The stored size is compared with the window's current one, and the wanted present mode with the
// one in use. A suboptimal acquire or present alone doesn't count; only an out-of-date result sets
// the flag.
bool VulkanSwapChain::needsResize() const {
    uint32_t windowWidth = 0;
    uint32_t windowHeight = 0;
    getWindowSize(windowWidth, windowHeight);
    if (vk == VK_NULL_HANDLE || outOfDate.load(std::memory_order_relaxed) || windowWidth != width ||
        windowHeight != height) {
        return true;
    }
    return requiredPresentMode != createdPresentMode;
}

// Takes effect at the next successful resize. Only the wanted mode changes here, so isVsyncEnabled
// goes on reporting the mode in use until then. Without immediate support, switching vsync off
// leaves FIFO in place.
void VulkanSwapChain::setVsyncEnabled(bool vsyncEnabled) {
    requiredPresentMode =
        (vsyncEnabled || !immediatePresentModeSupported) ? VK_PRESENT_MODE_FIFO_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
}

bool VulkanSwapChain::isVsyncEnabled() const {
    return createdPresentMode == VK_PRESENT_MODE_FIFO_KHR || createdPresentMode == VK_PRESENT_MODE_MAILBOX_KHR;
}

uint32_t VulkanSwapChain::getWidth() const { return width; }

uint32_t VulkanSwapChain::getHeight() const { return height; }

// The swap chain keeps ownership, and the pointer is valid only until a resize replaces or drops
// the textures. An index out of range gives null.
RenderTexture* VulkanSwapChain::getTexture(uint32_t textureIndex) {
    return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

uint32_t VulkanSwapChain::getTextureCount() const {
    // The textures there are: none while the swap chain is empty after a failed resize.
    return static_cast<uint32_t>(textures.size());
}

// Waits without a time limit for an image and writes its index. The call may return before the
// image is free to be written, so rendering into it has to wait for signalSemaphore.
bool VulkanSwapChain::acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) {
    if (vk == VK_NULL_HANDLE) {
        return false;
    }
    const VkSemaphore semaphore =
        signalSemaphore != nullptr ? static_cast<VulkanCommandSemaphore*>(signalSemaphore)->vk : VK_NULL_HANDLE;
    const VkResult result =
        vkAcquireNextImageKHR(commandQueue->device->vk, vk, UINT64_MAX, semaphore, VK_NULL_HANDLE, textureIndex);
    if (result == VK_ERROR_OUT_OF_DATE_KHR) {
        outOfDate.store(true, std::memory_order_relaxed);
    }
    // With a suboptimal result the image is acquired all the same and the semaphore gets
    // signalled, so the frame must go on as after a success.
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

bool VulkanSwapChain::present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                              uint32_t waitSemaphoreCount) {
    if (vk == VK_NULL_HANDLE) {
        return false;
    }
    // Kept per thread so that its capacity is reused from one present to the next; it still holds
    // the handles of the last call and has to be cleared first.
    thread_local std::vector<VkSemaphore> waits;
    waits.clear();
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        waits.push_back(static_cast<VulkanCommandSemaphore*>(waitSemaphores[i])->vk);
    }
    VkPresentInfoKHR presentInfo = {};
    presentInfo.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    presentInfo.waitSemaphoreCount = static_cast<uint32_t>(waits.size());
    presentInfo.pWaitSemaphores = waits.empty() ? nullptr : waits.data();
    presentInfo.swapchainCount = 1;
    presentInfo.pSwapchains = &vk;
    presentInfo.pImageIndices = &textureIndex;
    VkPresentIdKHR presentId = {};
    // Each present gets the next higher id, as Vulkan wants ids to increase within a swap chain,
    // and wait uses it to name a frame. Both presentId and presentCount are read through pointers,
    // so they must stay in place until vkQueuePresentKHR returns.
    if (desc.presentWaitEnabled) {
        presentCount++;
        presentId.sType = VK_STRUCTURE_TYPE_PRESENT_ID_KHR;
        presentId.swapchainCount = 1;
        presentId.pPresentIds = &presentCount;
        presentInfo.pNext = &presentId;
    }
    VkResult result;
    {
        // Vulkan leaves it to the caller to keep two threads from using one VkQueue at the same
        // time. The lock covers just the call that touches the queue.
        std::lock_guard lock(*commandQueue->queue->mutex);
        result = vkQueuePresentKHR(commandQueue->queue->queue, &presentInfo);
    }
    if (result == VK_ERROR_OUT_OF_DATE_KHR) {
        outOfDate.store(true, std::memory_order_relaxed);
    }
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

// Holds the caller back until an earlier frame was shown. With a latency of 2 and presentCount 10
// it waits for id 9, so only frame 10 may be outstanding; with a latency of 1 it waits for id 10.
// The early return while presentCount is below the latency keeps the computed id at 1 or more. The
// count grows only with presentWaitEnabled.
void VulkanSwapChain::wait() {
    const uint64_t latency = desc.maxFrameLatency;
    if (latency == 0 || presentCount < latency) {
        return;
    }
    if (vkWaitForPresentKHR == nullptr) {
        return;
    }
    // This is 100 ms. The result of the wait is ignored, so a window that shows no frames delays
    // the caller by that time instead of blocking it.
    constexpr uint64_t kTimeoutNs = 100000000ull;
    vkWaitForPresentKHR(commandQueue->device->vk, vk, presentCount - (latency - 1), kTimeoutNs);
}

RenderWindow VulkanSwapChain::getWindow() const { return desc.window; }

bool VulkanSwapChain::isEmpty() const { return vk == VK_NULL_HANDLE || width == 0 || height == 0; }

uint32_t VulkanSwapChain::getRefreshRate() const {
    if (!commandQueue->device->capabilities.displayTiming) {
        return 0;
    }
    VkRefreshCycleDurationGOOGLE duration = {};
    const VkResult result = vkGetRefreshCycleDurationGOOGLE(commandQueue->device->vk, vk, &duration);
    if (result != VK_SUCCESS) {
        printVulkanError("vkGetRefreshCycleDurationGOOGLE", result);
        return 0;
    }
    // The duration is in nanoseconds: 16666667 gives 1e9 / 16666667, just under 60, which lround
    // turns into 60 Hz. A duration of 0 would divide by zero and yields 0, the same answer as for
    // a missing extension or a failed query.
    return duration.refreshDuration == 0 ? 0
                                         : static_cast<uint32_t>(std::lround(1e9 / double(duration.refreshDuration)));
}

} // namespace trelm
