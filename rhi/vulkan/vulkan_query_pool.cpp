/*
 * Wraps a Vulkan timestamp query pool. The constructor creates it with a fixed number of queries,
 * queryResults copies the raw ticks to the CPU and turns them into nanoseconds in place, and the
 * getters expose that same array. The array stays empty when creation fails, which makes
 * queryResults do nothing and the count read as zero.
 */
#include "vulkan_private.h"

namespace trelm {

uint64_t timestampTicksToNanoseconds(uint64_t ticks, float timestampPeriod) {
    // The period becomes fixed point with 16 fractional bits: 0.5 gives 32768, so 1001 ticks
    // become 500 ns. The 128-bit product keeps large tick counts from overflowing before the
    // shift.
    const uint64_t factor = static_cast<uint64_t>(double(timestampPeriod) * 65536.0);
    return static_cast<uint64_t>((static_cast<unsigned __int128>(ticks) * factor) >> 16);
}

VulkanQueryPool::VulkanQueryPool(VulkanDevice* owner, uint32_t queryCount) : device(owner) {
    VkQueryPoolCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    createInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
    createInfo.queryCount = queryCount;
    const VkResult result = vkCreateQueryPool(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateQueryPool", result);
        vk = VK_NULL_HANDLE;
        return;
    }
    results.assign(queryCount, 0);
}

VulkanQueryPool::~VulkanQueryPool() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyQueryPool(device->vk, vk, nullptr);
    }
}

void VulkanQueryPool::queryResults() {
    if (results.empty()) {
        return;
    }
    // No wait flag is passed, so unfinished queries give VK_NOT_READY and the conversion below is
    // skipped.
    const VkResult result = vkGetQueryPoolResults(device->vk, vk, 0, static_cast<uint32_t>(results.size()),
                                                  results.size() * sizeof(uint64_t), results.data(), sizeof(uint64_t),
                                                  VK_QUERY_RESULT_64_BIT);
    if (result != VK_SUCCESS) {
        printVulkanError("vkGetQueryPoolResults", result);
        return;
    }
    const float period = device->physicalDeviceProperties.limits.timestampPeriod;
    for (uint64_t& value : results) {
        value = timestampTicksToNanoseconds(value, period);
    }
}

const uint64_t* VulkanQueryPool::getResults() const { return results.data(); }

uint32_t VulkanQueryPool::getCount() const { return static_cast<uint32_t>(results.size()); }

} // namespace trelm
