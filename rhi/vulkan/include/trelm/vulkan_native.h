#pragma once
// Native Vulkan objects of the render interface's Vulkan back end, for code that records into the
// renderer's command lists with a library of its own (the inspector's drawing library): the
// handles it needs, a render pass and a descriptor pool made the back end's way, and the entry
// points as the back end loaded them. Every function answers a null handle (or false) for an
// object of another back end.
//
// The handles are owned by the render interface; whatever `createRenderPass` and
// `createDescriptorPool` make belongs to the caller, who destroys it with the functions below
// before the device goes.

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <unordered_map>

#include "trelm/render_format.h"

namespace trelm {

struct RenderCommandList;
struct RenderCommandQueue;
struct RenderDevice;
struct RenderSwapChain;

namespace vulkan {

struct NativeDevice {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
};

struct NativeQueue {
    uint32_t familyIndex = 0;
    VkQueue queue = VK_NULL_HANDLE;
};

// False for a device of another back end (the record is left empty). Any thread.
bool nativeDevice(RenderDevice* device, NativeDevice& out);
// The hardware queue a command queue submits to. Submitting to it directly bypasses the queue's
// lock: record into the renderer's own command lists and submit through the command queue instead.
NativeQueue nativeQueue(RenderCommandQueue* queue);
// The swap chain's command queue (the one it was made on) and its image format.
RenderCommandQueue* swapChainQueue(RenderSwapChain* swapChain);
VkFormat swapChainFormat(RenderSwapChain* swapChain);
// The back end's format for a render interface format.
VkFormat nativeFormat(RenderFormat format);

// The command buffer of a recording list, inside the render pass of the list's framebuffer, for
// commands recorded by other code. The pass is begun when it is not active yet; the list forgets
// the pipeline layouts it had bound, so its own next draw binds everything again. Called on the
// thread recording the list.
VkCommandBuffer recordingCommandBuffer(RenderCommandList* commandList);

// One subpass over `colorFormatCount` colour attachments and an optional depth attachment
// (VK_FORMAT_UNDEFINED: none), each kept (loaded and stored); null, with the failed call printed,
// when it cannot be made.
VkRenderPass createRenderPass(RenderDevice* device, const VkFormat* colorFormats, uint32_t colorFormatCount,
                              VkFormat depthFormat, VkSampleCountFlagBits sampleCount);
// A pool for one set with these descriptor counts (with update-after-bind when asked); null, with
// "vkCreateDescriptorPool failed with error code 0x%X." printed, when it cannot be made.
VkDescriptorPool createDescriptorPool(RenderDevice* device,
                                      const std::unordered_map<VkDescriptorType, uint32_t>& counts,
                                      bool updateAfterBind);
void destroyRenderPass(RenderDevice* device, VkRenderPass renderPass);
void destroyDescriptorPool(RenderDevice* device, VkDescriptorPool pool);

// vkGetInstanceProcAddr as the back end loaded it (null before any Vulkan interface was made).
PFN_vkGetInstanceProcAddr instanceProcAddress();

} // namespace vulkan

} // namespace trelm
